// File handling for the programs of tools/: what happens around the bytes,
// not the bytes themselves. It opens inputs and outputs, writes a new output
// under a temporary name beside it and renames it into place, refuses an
// output that is the input, writes into devices and FIFOs instead of
// replacing them, gives the output the input's mode, owner and times, removes
// the temporary file when a signal ends the program, and reads numbers and
// prints messages the same way for every program. Encoding, decoding and the
// options of each program are left to the programs.
#pragma once

#include <sys/stat.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Result codes. FIO_ERR_SYSTEM leaves errno saying why.
constexpr int32_t FIO_OK = 0;
constexpr int32_t FIO_ERR_SYSTEM = 1;
constexpr int32_t FIO_ERR_EXISTS = 2;  // an output would be replaced, and replacing was not asked for
constexpr int32_t FIO_ERR_SAME = 3;    // the output is the input (after links are followed)

// ---- The process ------------------------------------------------------------

// Call first in main. Descriptors 0 to 2 that are closed are opened on
// /dev/null against their use (standard input for writing, the others for
// reading), so that a file the program opens never takes their place and
// their use fails as it would on a closed descriptor. SIGINT, SIGTERM and
// SIGHUP, unless they were ignored when the program started, remove the
// temporary output and then end the program as the signal would have;
// SIGPIPE and SIGXFSZ are ignored, so that the write meeting a closed pipe
// or the file-size limit fails and is reported.
[[nodiscard]] int32_t fio_start();

// Removes the temporary output, if one exists. For a program's last resort
// (an exception about to end it); every other path removes it itself.
void fio_remove_temp();

// ---- Messages and numbers ---------------------------------------------------

// "program: name: message" on stderr, as one line (no name: "program: message").
void fio_message(const char* program, const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
void fio_vmessage(const char* program, const char* name, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Prints to standard output and flushes it, for --help and --version; a
// failed write is reported ("program: (stdout): write error: ...") and
// returns false.
[[nodiscard]] bool fio_print(const char* program, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A number as every program reads it: decimal (a leading 0 too), or
// hexadecimal after 0x; no sign, no blanks, at most max.
[[nodiscard]] bool fio_parse_number(const char* text, uint64_t max, uint64_t* value);

// ---- Input ------------------------------------------------------------------

struct fio_input {
    int fd = -1;
    bool is_stdin = false;
    bool has_stat = false;  // st holds the open file's status
    struct stat st = {};
};

// Opens a named input, or standard input for a null name; a directory is
// refused (EISDIR).
[[nodiscard]] int32_t fio_open_input(fio_input* in, const char* name);
// Closes a named input; st stays for fio_finish_output.
void fio_close_input(fio_input* in);

// Reads the rest of fd into *data (appended). False with errno on failure.
[[nodiscard]] bool fio_read_all(int fd, std::vector<uint8_t>* data);

// The whole of an input in one buffer, for a decoder that needs all of it
// at once; its bytes are not set first.
struct fio_bytes {
    uint8_t* data = nullptr;  // std::free
    size_t size = 0;
    size_t capacity = 0;
};
void fio_bytes_free(fio_bytes* b);
// Reads the rest of fd into *out (empty before), as fio_read_all does. A
// regular file of more than a few dozen MiB is read on up to threads
// threads at once (0: one a CPU this process may run on), each with pread
// over its own stretch into its own part of the buffer, which faults fresh
// pages in on all of them (on one thread that took longer than decoding
// the bytes on all of them); then on as it comes, should the file have
// grown, and fd's offset is left where reading it through would leave it.
// False with errno on failure.
[[nodiscard]] bool fio_read_whole(int fd, uint32_t threads, fio_bytes* out);
// Writes all of it, in as many writes as it takes, and adds what was
// written to *written (may be null). False with errno on failure.
[[nodiscard]] bool fio_write_all(int fd, const void* data, size_t size, uint64_t* written);

// ---- Output -----------------------------------------------------------------

enum fio_output_kind : uint8_t {
    FIO_OUT_NONE,    // nothing open
    FIO_OUT_STDOUT,  // standard output, written as the output is produced
    FIO_OUT_TEMP,    // a new regular file: temp, renamed to name when finished
    FIO_OUT_DIRECT,  // an existing device or FIFO under name, written in place
};

struct fio_output {
    fio_output_kind kind = FIO_OUT_NONE;
    int fd = -1;
    std::string name;  // the output's name; empty for standard output
    std::string temp;  // the temporary file's name while kind is FIO_OUT_TEMP
};

// Standard output as the output; FIO_ERR_SAME when it is the input's regular
// file (a redirection that appends to the input). in may be null.
[[nodiscard]] int32_t fio_open_stdout(fio_output* out, const fio_input* in);

// Opens the output named name, before any of it is written:
// - a name that does not exist: a temporary file beside it (FIO_OUT_TEMP);
// - a device or FIFO, or a symbolic link to one: opened and written in
//   place (FIO_OUT_DIRECT), with or without force, and never replaced (a
//   socket, which open refuses, fails with its error);
// - a regular file, a symbolic link to one, or one that leads nowhere:
//   FIO_ERR_EXISTS without force; with force a temporary file that replaces
//   the name itself when finished, so that a link is replaced, not followed;
// - a directory: FIO_ERR_SYSTEM with EISDIR;
// - the input itself, through any links: FIO_ERR_SAME, with or without force.
// in may be null (no input to compare with).
[[nodiscard]] int32_t fio_open_output(fio_output* out, const char* name, const fio_input* in, bool force);

// Completes an output that was written whole. A temporary file gets the
// input's permission bits, owner, group and times where the input is a named
// regular file (set-id bits only where the owner or group they belong to
// could be kept), or the usual mode (0666 less the umask) otherwise; with
// sync it is written to the device, then renamed into place, and the
// directory written to the device too. Without force a name that appeared
// meanwhile is not replaced (FIO_ERR_EXISTS). Any failure removes the
// temporary file. Other outputs are synced (with sync) and closed.
[[nodiscard]] int32_t fio_finish_output(fio_output* out, const fio_input* in, bool force, bool sync);

// Gives up an output after a failure: a temporary file is removed, an output
// written in place is closed and left as it is. Keeps errno.
void fio_discard_output(fio_output* out);

// The temporary name for an output: "NAME.XXXXXX" beside it (for mkstemp),
// with NAME cut short where the whole would pass name_max bytes, the longest
// name its directory takes; the user's name itself is never shortened.
std::string fio_temp_name(const std::string& name, int64_t name_max);
