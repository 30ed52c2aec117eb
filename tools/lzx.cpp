// lzx: encodes files into .lzx files and decodes them again, with the
// conventions of gzip, xz and zstd (see doc/lzx.1); with --format=raw, bare
// LZX streams.
//
//   lzx [options] [FILE...]      FILE -> FILE.lzx
//   lzx -d [options] [FILE...]   FILE.lzx -> FILE
//   lzx -t | -l [FILE...]        test, list
//
// Standard input to standard output when no file is named or the name is -.
// Both directions stream through the library's push calls in pieces, so
// memory stays bounded whatever the input's size: a .lzx file is encoded
// span by span (lzx_file_encode) and read member by member
// (lzx_file_decode); a raw stream is decoded by the push decoder, and
// encoded one span of reset intervals at a time (all at once without reset
// points). What happens around the bytes is the file-handling unit's
// (tools/file_io.h): an output file is written to a temporary file beside it
// and renamed into place once complete, so a failure or a signal never
// leaves a partial file under the final name; a device or FIFO is written in
// place; the output is never the input; a new file gets the input's mode,
// owner and times. Every failure is one line on stderr and exit status 1; a
// warning, status 2.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "lzx/format.h"
#include "lzx/lzx.h"
#include "tools/file_io.h"

namespace {

// Bytes asked of every read of the input.
constexpr uint32_t READ_SIZE = 1 << 20;
// The slowest level of lzx_encode_options.
constexpr uint64_t MAX_LEVEL = 9;
// Bytes of output room each push call is given.
constexpr size_t WRITE_SIZE = 1 << 20;

const char* const USAGE =
    "usage: lzx [options] [FILE...]\n"
    "Encode each FILE into FILE.lzx, or with -d decode FILE.lzx into FILE; with no FILE,\n"
    "or when FILE is -, from standard input to standard output.\n"
    "\n"
    "  -d, --decode            decode\n"
    "  -t, --test              decode and check, writing nothing\n"
    "  -l, --list              list sizes, ratio, window, reset interval, spans and check\n"
    "  -c, --stdout            write to standard output\n"
    "  -o, --output FILE       write to FILE (one input only; - for standard output)\n"
    "  -f, --force             replace existing output files; write or read compressed\n"
    "                          data on a terminal; encode a name ending in .lzx\n"
    "  -k, --keep              keep the input files (always done)\n"
    "  -q, --quiet             no warnings\n"
    "  -v, --verbose           progress on a terminal, and a summary line per file\n"
    "      --sync              write each output file to the device before going on\n"
    "  -F, --format FORMAT     lzx (default): .lzx files; raw: bare LZX streams, which\n"
    "                          record nothing, so that decoding needs -w, --reset-interval\n"
    "                          and --size as they were written\n"
    "  -w, --window-bits N     window of 2^N bytes, 15 to 21 (default 15)\n"
    "      --reset-interval N  frames of 32768 bytes between reset points (.lzx files: the\n"
    "                          span, default 256; raw: default 0, none)\n"
    "      --size N            raw decoding: the exact output length, 0 to 9223372036854775807\n"
    "                          bytes; without it the output is whole 32768-byte frames only\n"
    "  -0 ... -9, --level N    encoding: faster ... smaller (default 5)\n"
    "      --e8 SIZE           encoding: x86 call translation with this size, 0 to 2147483647\n"
    "      --types LIST        encoding: block types to use, digits 1 (verbatim), 2 (aligned\n"
    "                          offset), 3 (uncompressed); default 123\n"
    "      --block-size N      encoding: blocks of about N bytes, 4096 to 16777215 (default: where\n"
    "                          the data changes)\n"
    "  -T, --threads N         threads to encode, decode and test .lzx files with, and raw\n"
    "                          streams with reset points; 0 (the default) one per\n"
    "                          CPU this process may run on, 1 one thread\n"
    "  -h, --help              this text\n"
    "  -V, --version           the version\n"
    "Numbers are decimal, or hexadecimal after 0x. The exit status is 0 on success, 1 on a\n"
    "failure, 2 on a warning.\n";

struct settings {
    bool decode = false;
    bool to_stdout = false;
    bool force = false;
    bool verbose = false;
    bool sync = false;
    bool test = false;
    bool list = false;
    bool quiet = false;
    bool raw = false;
    bool has_window = false;
    bool has_reset = false;
    const char* output = nullptr;
    uint32_t window_bits = LZX_MIN_WINDOW_BITS;
    uint32_t reset_interval = 0;
    bool has_size = false;
    int64_t size = 0;
    uint32_t threads = 0;  // 0: one per CPU
    lzx_encode_options encoder = LZX_ENCODE_OPTIONS_INIT;
};

void fail_line(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
void fail_line(const char* name, const char* format, ...) {
    va_list args;
    va_start(args, format);
    fio_vmessage("lzx", name, format, args);
    va_end(args);
}

// ---- Options ---------------------------------------------------------------

// Numbers as every program of the project reads them: decimal, or
// hexadecimal after 0x.
bool parse_number(const char* text, uint64_t max, uint64_t* value) {
    return fio_parse_number(text, max, value);
}

enum option_id {
    OPT_DECODE,
    OPT_STDOUT,
    OPT_OUTPUT,
    OPT_FORCE,
    OPT_KEEP,
    OPT_VERBOSE,
    OPT_SYNC,
    OPT_HELP,
    OPT_VERSION,
    OPT_WINDOW,
    OPT_SIZE,
    OPT_RESET,
    OPT_E8,
    OPT_LEVEL,
    OPT_TYPES,
    OPT_BLOCK,
    OPT_TEST,
    OPT_LIST,
    OPT_QUIET,
    OPT_FORMAT,
    OPT_THREADS,
};

struct option_name {
    const char* name;
    char letter;  // 0: long only
    option_id id;
    bool takes_value;
};

const option_name OPTIONS[] = {
    {"decode", 'd', OPT_DECODE, false},     {"decompress", 0, OPT_DECODE, false},
    {"stdout", 'c', OPT_STDOUT, false},     {"to-stdout", 0, OPT_STDOUT, false},
    {"output", 'o', OPT_OUTPUT, true},      {"force", 'f', OPT_FORCE, false},
    {"keep", 'k', OPT_KEEP, false},         {"verbose", 'v', OPT_VERBOSE, false},
    {"help", 'h', OPT_HELP, false},         {"version", 'V', OPT_VERSION, false},
    {"window-bits", 'w', OPT_WINDOW, true}, {"size", 0, OPT_SIZE, true},
    {"reset-interval", 0, OPT_RESET, true}, {"e8", 0, OPT_E8, true},
    {"level", 0, OPT_LEVEL, true},          {"types", 0, OPT_TYPES, true},
    {"block-size", 0, OPT_BLOCK, true},     {"sync", 0, OPT_SYNC, false},
    {"test", 't', OPT_TEST, false},         {"list", 'l', OPT_LIST, false},
    {"quiet", 'q', OPT_QUIET, false},       {"format", 'F', OPT_FORMAT, true},
    {"threads", 'T', OPT_THREADS, true},
};

enum parse_outcome { PARSE_RUN, PARSE_DONE, PARSE_FAILED };

parse_outcome usage_error(const char* option, const char* value, const char* problem) {
    std::fprintf(stderr, "lzx: %s%s%s: %s (see lzx --help)\n", option, value ? " " : "", value ? value : "", problem);
    return PARSE_FAILED;
}

// For apply_option: refuses the value.
bool refuse(const char* option, const char* value, const char* problem) {
    usage_error(option, value, problem);
    return false;
}

// Applies one option; shown is how it was written, for messages.
bool apply_option(settings* s, option_id id, const char* shown, const char* value, parse_outcome* done) {
    uint64_t v = 0;
    switch (id) {
        case OPT_DECODE: s->decode = true; return true;
        case OPT_STDOUT: s->to_stdout = true; return true;
        case OPT_FORCE: s->force = true; return true;
        case OPT_KEEP: return true;
        case OPT_VERBOSE: s->verbose = true; return true;
        case OPT_SYNC: s->sync = true; return true;
        case OPT_TEST: s->test = true; return true;
        case OPT_LIST: s->list = true; return true;
        case OPT_QUIET: s->quiet = true; return true;
        case OPT_FORMAT:
            if (std::strcmp(value, "raw") == 0)
                s->raw = true;
            else if (std::strcmp(value, "lzx") == 0)
                s->raw = false;
            else
                return refuse(shown, value, "the format is lzx or raw");
            return true;
        // A help or version text that could not be written is a failure.
        case OPT_HELP: *done = PARSE_DONE; return fio_print("lzx", "%s", USAGE);
        case OPT_VERSION: *done = PARSE_DONE; return fio_print("lzx", "lzx %s\n", lzx_version());
        case OPT_OUTPUT:
            if (!*value) return refuse(shown, "\"\"", "an empty file name");
            s->output = value;
            return true;
        case OPT_WINDOW:
            if (!parse_number(value, LZX_MAX_WINDOW_BITS, &v) || v < LZX_MIN_WINDOW_BITS)
                return refuse(shown, value, "window bits must be 15 to 21");
            s->window_bits = static_cast<uint32_t>(v);
            s->has_window = true;
            return true;
        case OPT_SIZE:
            if (!parse_number(value, INT64_MAX, &v))
                return refuse(shown, value, "the size must be 0 to 9223372036854775807");
            s->has_size = true;
            s->size = static_cast<int64_t>(v);
            return true;
        case OPT_RESET:
            if (!parse_number(value, UINT32_MAX, &v))
                return refuse(shown, value, "the reset interval must be 0 to 4294967295 frames");
            s->reset_interval = static_cast<uint32_t>(v);
            s->has_reset = true;
            return true;
        case OPT_E8:
            if (!parse_number(value, INT32_MAX, &v))
                return refuse(shown, value, "the translation size must be 0 to 2147483647");
            s->encoder.e8_size = static_cast<uint32_t>(v);
            return true;
        case OPT_LEVEL:
            if (!parse_number(value, MAX_LEVEL, &v)) return refuse(shown, value, "the level must be 0 to 9");
            s->encoder.level = static_cast<int32_t>(v);
            return true;
        case OPT_TYPES: {
            uint32_t types = 0;
            for (const char* c = value; *c; c++) {
                if (*c < '1' || *c > '3') return refuse(shown, value, "block types are digits 1, 2 and 3");
                types |= 1u << (*c - '0');
            }
            if (!types) return refuse(shown, "\"\"", "block types are digits 1, 2 and 3");
            s->encoder.block_types = types;
            return true;
        }
        case OPT_THREADS:
            if (!parse_number(value, 4096, &v)) return refuse(shown, value, "the thread count must be 0 to 4096");
            s->threads = static_cast<uint32_t>(v);
            return true;
        case OPT_BLOCK:
            if (!parse_number(value, LZX_MAX_BLOCK_LENGTH, &v) || v < LZX_ENCODE_MIN_BLOCK_SIZE)
                return refuse(shown, value, "the block size must be 4096 to 16777215");
            s->encoder.block_size = static_cast<uint32_t>(v);
            return true;
    }
    return false;
}

parse_outcome parse_arguments(int argc, char** argv, settings* s, std::vector<const char*>* files) {
    parse_outcome outcome = PARSE_RUN;
    bool only_files = false;
    for (int i = 1; i < argc && outcome == PARSE_RUN; i++) {
        const char* a = argv[i];
        if (only_files || a[0] != '-' || a[1] == '\0') {
            files->push_back(a);
            continue;
        }
        if (std::strcmp(a, "--") == 0) {
            only_files = true;
            continue;
        }
        if (a[1] == '-') {
            const char* eq = std::strchr(a, '=');
            const std::string name(a + 2, eq ? static_cast<size_t>(eq - a - 2) : std::strlen(a + 2));
            const option_name* o = nullptr;
            for (const option_name& candidate : OPTIONS)
                if (name == candidate.name) o = &candidate;
            const std::string shown = "--" + name;
            const char* value = eq ? eq + 1 : nullptr;
            if (o && o->takes_value && !value) value = i + 1 < argc ? argv[++i] : nullptr;
            const char* problem = !o                         ? "unknown option"
                                  : o->takes_value && !value ? "needs a value"
                                  : !o->takes_value && value ? "takes no value"
                                                             : nullptr;
            if (problem) return usage_error(shown.c_str(), nullptr, problem);
            if (!apply_option(s, o->id, shown.c_str(), value, &outcome)) return PARSE_FAILED;
            continue;
        }
        // A cluster of short options: -dcv, -9, -w16, -o FILE.
        for (const char* c = a + 1; *c && outcome == PARSE_RUN; c++) {
            if (*c >= '0' && *c <= '9') {
                // A run of digits is one level, so that -10 is refused, not taken as -1 -0.
                const char* start = c;
                while (c[1] >= '0' && c[1] <= '9') c++;
                const std::string digits(start, static_cast<size_t>(c - start + 1));
                const std::string shown = "-" + digits;
                if (!apply_option(s, OPT_LEVEL, shown.c_str(), digits.c_str(), &outcome)) return PARSE_FAILED;
                continue;
            }
            const option_name* o = nullptr;
            for (const option_name& candidate : OPTIONS)
                if (candidate.letter == *c) o = &candidate;
            const char shown[3] = {'-', *c, '\0'};
            if (!o) return usage_error(shown, nullptr, "unknown option");
            const char* value = nullptr;
            if (o->takes_value) {
                value = c[1] ? c + 1 : (i + 1 < argc ? argv[++i] : nullptr);
                if (!value) return usage_error(shown, nullptr, "needs a value");
            }
            if (!apply_option(s, o->id, shown, value, &outcome)) return PARSE_FAILED;
            if (o->takes_value) break;
        }
    }
    return outcome;
}

// ---- Descriptors -------------------------------------------------------------

// A descriptor, the bytes moved and the errno of the first failure.
struct fd_file {
    int fd;
    uint64_t bytes;
    int error;
};

// Reads what is there, up to size bytes: 0 at the end, -1 on a failure.
ssize_t read_some(fd_file* f, uint8_t* buffer, size_t size) {
    for (;;) {
        const ssize_t got = read(f->fd, buffer, size);
        if (got >= 0) {
            f->bytes += static_cast<uint64_t>(got);
            return got;
        }
        if (errno != EINTR) {
            f->error = errno;
            return -1;
        }
    }
}

// Reads until size bytes are there or the input ends; false on a failure.
bool read_full(fd_file* f, uint8_t* buffer, size_t size, size_t* got) {
    *got = 0;
    while (*got < size) {
        const ssize_t n = read_some(f, buffer + *got, size - *got);
        if (n < 0) return false;
        if (n == 0) break;
        *got += static_cast<size_t>(n);
    }
    return true;
}

// Writes all of it: a pipe or a signal may take a write in parts.
bool write_all(fd_file* f, const uint8_t* data, size_t size) {
    if (fio_write_all(f->fd, data, size, &f->bytes)) return true;
    f->error = errno;
    return false;
}

// ---- Progress --------------------------------------------------------------

struct progress {
    bool on = false;  // -v and stderr is a terminal
    bool drawn = false;
    const char* name = nullptr;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point shown;
};

void progress_start(progress* p, bool verbose, const char* name) {
    p->on = verbose && isatty(STDERR_FILENO);
    p->name = name;
    p->start = p->shown = std::chrono::steady_clock::now();
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Redraws the line at most four times a second, and only once a run has
// taken a second.
void progress_show(progress* p, const char* what, uint64_t in, uint64_t out) {
    if (!p->on) return;
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - p->start).count();
    if (elapsed < 1.0 || std::chrono::duration<double>(now - p->shown).count() < 0.25) return;
    p->shown = now;
    p->drawn = true;
    std::fprintf(stderr, "\rlzx: %s: %s %" PRIu64 " -> %" PRIu64 " bytes, %.1f MB/s\033[K", p->name, what, in, out,
                 static_cast<double>(std::max(in, out)) / 1e6 / elapsed);
}

void progress_end(progress* p) {
    if (p->drawn) std::fputs("\r\033[K", stderr);
    p->drawn = false;
}

// ---- Output files ----------------------------------------------------------

// Where one input's output goes: the unit's record, and the descriptor as
// the decoder's io_system and the encoder's writes see it.
struct output_file {
    std::string name;
    bool is_stdout = false;
    fio_output file;
    fd_file f = {-1, 0, 0};
};

// Says why an output could not be opened or completed. False for a failure.
bool output_ready(int32_t rc, const char* out_shown) {
    switch (rc) {
        case FIO_OK: return true;
        case FIO_ERR_EXISTS: fail_line(out_shown, "already exists (-f replaces it)"); break;
        case FIO_ERR_SAME: fail_line(out_shown, "is the input file (nothing written)"); break;
        default: fail_line(out_shown, "%s", std::strerror(errno)); break;
    }
    return false;
}

// ---- Pushing the bytes through ----------------------------------------------

// The library's push calls, all of one shape.
using push_call = int32_t (*)(void* handle, const void* input, size_t input_bytes, size_t* input_used, void* output,
                              size_t output_capacity, size_t* output_written, int input_ends);

int32_t push_file_encode(void* h, const void* in, size_t n, size_t* used, void* out, size_t cap, size_t* written,
                         int ends) {
    return lzx_file_encode(static_cast<lzx_file_encoder*>(h), in, n, used, out, cap, written, ends);
}
int32_t push_file_decode(void* h, const void* in, size_t n, size_t* used, void* out, size_t cap, size_t* written,
                         int ends) {
    return lzx_file_decode(static_cast<lzx_file_decoder*>(h), in, n, used, out, cap, written, ends);
}
int32_t push_stream_decode(void* h, const void* in, size_t n, size_t* used, void* out, size_t cap, size_t* written,
                           int ends) {
    return lzx_stream_decode(static_cast<lzx_stream*>(h), in, n, used, out, cap, written, ends);
}

// How a run of a push call ended: its result (LZX_STREAM_END at the end),
// or a read or write failure (the errno in the fd_file).
enum pump_outcome { PUMP_END, PUMP_FAILED, PUMP_READ_ERROR, PUMP_WRITE_ERROR };

struct pump_result {
    pump_outcome outcome;
    int32_t rc;           // the call's result when it failed
    uint64_t out_bytes;   // what the call gave, written or not
    uint64_t input_left;  // bytes of input after the point where the call ended (of those read)
    bool more_input;      // and the input had not ended there
    uint8_t first[2];     // the input's first bytes
    size_t first_size;
};

// Reads the input in pieces and hands them to the call, and writes what it
// gives to out (null: nothing is written, as for -t), until the call ends.
pump_result pump(void* handle, push_call call, fd_file* in, fd_file* out, progress* p, const char* what) {
    std::vector<uint8_t> input(READ_SIZE), output(WRITE_SIZE);
    size_t have = 0, at = 0;
    bool ended = false;
    pump_result r = {};
    r.outcome = PUMP_END;
    for (;;) {
        if (at == have && !ended) {
            const ssize_t got = read_some(in, input.data(), input.size());
            if (got < 0) return r.outcome = PUMP_READ_ERROR, r;
            have = static_cast<size_t>(got);
            at = 0;
            ended = got == 0;
            for (size_t i = 0; i < have && r.first_size < sizeof r.first; i++) r.first[r.first_size++] = input[i];
        }
        size_t used = 0, written = 0;
        const int32_t rc =
            call(handle, input.data() + at, have - at, &used, output.data(), output.size(), &written, ended);
        at += used;
        r.out_bytes += written;
        if (written && out && !write_all(out, output.data(), written)) return r.outcome = PUMP_WRITE_ERROR, r;
        progress_show(p, what, in->bytes, r.out_bytes);
        if (rc == LZX_STREAM_END) {
            r.input_left = have - at;
            r.more_input = !ended;
            return r;
        }
        if (rc != LZX_OK) return r.outcome = PUMP_FAILED, r.rc = rc, r;
        // The calls make progress whenever they are given input or room; a
        // call that made none with both would go round for ever.
        if (used == 0 && written == 0 && (at < have || ended))
            return r.outcome = PUMP_FAILED, r.rc = LZX_ERR_INTERNAL, r;
    }
}

// Says what went wrong in a pump; false.
bool pump_failed(const pump_result& r, const fd_file* in, const char* in_shown, const fd_file* out,
                 const char* out_shown) {
    switch (r.outcome) {
        case PUMP_READ_ERROR: fail_line(in_shown, "read error: %s", std::strerror(in->error)); return false;
        case PUMP_WRITE_ERROR: fail_line(out_shown, "write error: %s", std::strerror(out->error)); return false;
        default: break;
    }
    switch (r.rc) {
        case LZX_ERR_MEMORY: fail_line(in_shown, "out of memory"); break;
        case LZX_ERR_FORMAT:
            fail_line(in_shown, "not an .lzx file (a bare LZX stream is read with --format=raw)");
            break;
        case LZX_ERR_UNSUPPORTED:
            fail_line(in_shown, "made with a version or feature of the .lzx format that this lzx does not know");
            break;
        case LZX_ERR_CORRUPT:
            fail_line(in_shown, "corrupt file: its sizes or checks disagree, after %" PRIu64 " bytes of output",
                      r.out_bytes);
            break;
        case LZX_ERR_TRUNCATED: fail_line(in_shown, "truncated file: the input ends inside it"); break;
        case LZX_ERR_TRAILING: fail_line(in_shown, "trailing garbage after the data"); break;
        case LZX_ERR_DECODE:
            fail_line(in_shown, "corrupt stream after %" PRIu64 " bytes of output", r.out_bytes);
            break;
        case LZX_ERR_READ:
            fail_line(in_shown, "truncated stream: the input ended after %" PRIu64 " bytes of output", r.out_bytes);
            break;
        case LZX_ERR_INTERNAL:
            fail_line(in_shown, "a stream did not decode back to its input (a fault of lzx); nothing kept");
            break;
        default: fail_line(in_shown, "%s", lzx_strerror(r.rc)); break;
    }
    return false;
}

// The outcome of one input: 0 done, 1 failed, 2 done with a warning.
constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = 1;
constexpr int STATUS_WARNING = 2;

void summary(const settings& s, const char* in_shown, uint64_t in_bytes, uint64_t out_bytes, const progress& p,
             const char* out_shown) {
    if (!s.verbose) return;
    const double t = seconds_since(p.start);
    const uint64_t larger = std::max(in_bytes, out_bytes);
    const uint64_t coded = s.decode || s.test ? in_bytes : out_bytes;
    const uint64_t plain = s.decode || s.test ? out_bytes : in_bytes;
    std::fprintf(stderr, "lzx: %s: %" PRIu64 " -> %" PRIu64 " bytes (%.2f%%), %.3f s, %.1f MB/s%s%s\n", in_shown,
                 in_bytes, out_bytes, plain ? 100.0 * static_cast<double>(coded) / static_cast<double>(plain) : 0.0, t,
                 t > 0 ? static_cast<double>(larger) / 1e6 / t : 0.0, out_shown ? ", into " : "",
                 out_shown ? out_shown : "");
}

// ---- .lzx files --------------------------------------------------------------

// The threaded calls' callbacks over the descriptors: the same reads and
// writes as a pump's, with the progress line.
struct threaded_files {
    fd_file* in;
    fd_file* out;  // null: nothing is written (-t)
    progress* p;
    const char* what;
    uint64_t out_bytes;
};

int64_t threaded_read(void* opaque, void* buffer, size_t capacity) {
    auto* t = static_cast<threaded_files*>(opaque);
    const ssize_t got = read_some(t->in, static_cast<uint8_t*>(buffer), capacity);
    progress_show(t->p, t->what, t->in->bytes, t->out_bytes);
    return got;
}

int32_t threaded_write(void* opaque, const void* bytes, size_t size) {
    auto* t = static_cast<threaded_files*>(opaque);
    t->out_bytes += size;
    if (t->out && !write_all(t->out, static_cast<const uint8_t*>(bytes), size)) return 1;
    progress_show(t->p, t->what, t->in->bytes, t->out_bytes);
    return 0;
}

// A threaded call's result as a pump's.
pump_result threaded_result(int32_t rc, const threaded_files& t) {
    pump_result r = {};
    r.out_bytes = t.out_bytes;
    r.outcome = PUMP_END;
    if (rc == LZX_ERR_READ && t.in->error != 0)
        r.outcome = PUMP_READ_ERROR;
    else if (rc == LZX_ERR_WRITE)
        r.outcome = PUMP_WRITE_ERROR;
    else if (rc != LZX_OK)
        r.outcome = PUMP_FAILED, r.rc = rc;
    return r;
}

lzx_file_options file_options(const settings& s) {
    lzx_file_options o = LZX_FILE_OPTIONS_INIT;
    o.level = s.encoder.level;
    o.window_bits = s.window_bits;
    o.e8_size = s.encoder.e8_size;
    o.reset_interval = s.reset_interval;
    o.block_types = s.encoder.block_types;
    o.block_size = s.encoder.block_size;
    return o;
}

int encode_lzx(const settings& s, fd_file* in, const char* in_shown, fd_file* out, const char* out_shown, progress* p) {
    const lzx_file_options options = file_options(s);
    lzx_file_encoder* e = nullptr;
    const int32_t rc = lzx_file_encoder_create(&options, &e);
    if (rc != LZX_OK) {
        fail_line(in_shown, "%s", rc == LZX_ERR_MEMORY ? "out of memory" : "these encoding options do not go together");
        return STATUS_FAILED;
    }
    pump_result r;
    if (s.threads == 1) {
        r = pump(e, push_file_encode, in, out, p, "encoding");
    } else {
        threaded_files t = {in, out, p, "encoding", 0};
        const lzx_callbacks io = {threaded_read, threaded_write, &t};
        r = threaded_result(lzx_file_encode_threads(&options, s.threads, &io), t);
    }
    lzx_file_encoder_destroy(e);
    progress_end(p);
    if (r.outcome != PUMP_END) return pump_failed(r, in, in_shown, out, out_shown), STATUS_FAILED;
    summary(s, in_shown, in->bytes, r.out_bytes, *p, out_shown);
    return STATUS_OK;
}

int decode_lzx(const settings& s, fd_file* in, const char* in_shown, fd_file* out, const char* out_shown, progress* p) {
    const char* what = s.test ? "testing" : "decoding";
    pump_result r;
    if (s.threads == 1) {
        lzx_file_decoder* d = nullptr;
        if (lzx_file_decoder_create(0, &d) != LZX_OK) return fail_line(in_shown, "out of memory"), STATUS_FAILED;
        r = pump(d, push_file_decode, in, out, p, what);
        lzx_file_decoder_destroy(d);
    } else {
        threaded_files t = {in, out, p, what, 0};
        const lzx_callbacks io = {threaded_read, threaded_write, &t};
        r = threaded_result(lzx_file_decode_threads(s.threads, &io, nullptr), t);
    }
    progress_end(p);
    if (r.outcome != PUMP_END) return pump_failed(r, in, in_shown, out, out_shown), STATUS_FAILED;
    summary(s, in_shown, in->bytes, r.out_bytes, *p, out_shown);
    return STATUS_OK;
}

// Prints one line of the list for the file's members; the header line
// comes first, once.
int list_lzx(fd_file* in, const char* in_shown, bool* header_shown) {
    lzx_file_decoder* d = nullptr;
    if (lzx_file_decoder_create(LZX_FILE_LIST, &d) != LZX_OK)
        return fail_line(in_shown, "out of memory"), STATUS_FAILED;
    progress quiet;
    const pump_result r = pump(d, push_file_decode, in, nullptr, &quiet, "listing");
    lzx_file_info info;
    lzx_file_decoder_info(d, &info);
    lzx_file_decoder_destroy(d);
    if (r.outcome != PUMP_END) return pump_failed(r, in, in_shown, nullptr, nullptr), STATUS_FAILED;
    if (!*header_shown) {
        std::printf("%9s %7s %15s %15s %7s %7s %6s %-21s %s\n", "members", "spans", "compressed", "uncompressed",
                    "ratio", "window", "reset", "check", "name");
        *header_shown = true;
    }
    const double ratio =
        info.decoded_size ? 100.0 * static_cast<double>(info.encoded_size) / static_cast<double>(info.decoded_size) : 0;
    std::printf("%9" PRIu64 " %7" PRIu64 " %15" PRIu64 " %15" PRIu64 " %6.1f%% %4s%-3" PRIu32 " %6" PRIu32
                " XXH3:%016" PRIx64 " %s\n",
                info.members, info.spans, info.encoded_size, info.decoded_size, ratio, "2^", info.window_bits,
                info.reset_interval, info.content_check, in_shown);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail_line("(stdout)", "write error: %s", std::strerror(errno)), STATUS_FAILED;
    return STATUS_OK;
}

// ---- Raw streams ---------------------------------------------------------------

// A raw stream with reset points on several threads (lzx_decode_threads):
// the whole input in memory, since the threads look for where its spans
// start. It is read (on several threads, for a large file), not mapped: a
// mapped file that another process cuts short turns the reads past its new
// end into a signal.
pump_result decode_raw_threads(const settings& s, const lzx_config& config, fd_file* in, fd_file* out, progress* p,
                               int64_t* incomplete) {
    pump_result r = {};
    fio_bytes input;
    if (!fio_read_whole(in->fd, s.threads, &input)) {
        in->error = errno;
        fio_bytes_free(&input);
        r.outcome = PUMP_READ_ERROR;
        return r;
    }
    in->bytes = input.size;
    threaded_files t = {in, out, p, s.test ? "testing" : "decoding", 0};
    const lzx_callbacks io = {nullptr, threaded_write, &t};
    lzx_decode_info info;
    const int32_t rc = lzx_decode_threads(input.data, input.size, &config, s.threads, &io, &info);
    fio_bytes_free(&input);
    *incomplete = info.incomplete_bytes;
    return threaded_result(rc, t);
}

int decode_raw(const settings& s, fd_file* in, const char* in_shown, fd_file* out, const char* out_shown, progress* p) {
    if (s.has_size && s.size == 0) return summary(s, in_shown, 0, 0, *p, out_shown), STATUS_OK;
    lzx_config config = LZX_DEFAULT_CONFIG;
    config.window_bits = s.window_bits;
    config.reset_interval = s.reset_interval;
    config.length = s.has_size ? s.size : 0;
    config.in_buf_size = LZX_STREAM_MAX_IN_BUF_SIZE;
    pump_result r;
    int64_t incomplete = 0;
    // On several threads where there are reset points to share out; a size
    // that ends inside a frame needs the checks of the input's end below,
    // which the push decoder's pump gives.
    if (s.threads != 1 && s.reset_interval != 0 && !(s.has_size && s.size % LZX_FRAME_SIZE != 0)) {
        r = decode_raw_threads(s, config, in, out, p, &incomplete);
    } else {
        lzx_stream* d = nullptr;
        if (lzx_stream_create(&config, &d) != LZX_OK) return fail_line(in_shown, "out of memory"), STATUS_FAILED;
        r = pump(d, push_stream_decode, in, out, p, s.test ? "testing" : "decoding");
        incomplete = lzx_stream_incomplete_bytes(d);
        lzx_stream_destroy(d);
    }
    progress_end(p);
    if (r.outcome == PUMP_FAILED && r.rc == LZX_ERR_DECODE && s.has_size && s.size % LZX_FRAME_SIZE != 0) {
        fail_line(in_shown,
                  "corrupt stream after %" PRIu64 " bytes of output, or --size %" PRId64
                  " ends inside a frame of a "
                  "longer stream (only a multiple of 32768 or the stream's own length gives its bytes exactly)",
                  r.out_bytes, s.size);
        return STATUS_FAILED;
    }
    if (r.outcome == PUMP_FAILED && r.rc == LZX_ERR_READ && s.has_size) {
        fail_line(in_shown, "truncated stream: the input ended after %" PRIu64 " of %" PRId64 " bytes", r.out_bytes,
                  s.size);
        return STATUS_FAILED;
    }
    if (r.outcome != PUMP_END) return pump_failed(r, in, in_shown, out, out_shown), STATUS_FAILED;
    // With a size that ends inside a frame, the bytes before it are the
    // stream's own unless the stream goes on past it with calls translated:
    // translation looks at a frame by its size, so the last 10 bytes before
    // the cut may come out otherwise. A stream from the encoder that ends
    // there is followed by the unfinished block header that ends a stream.
    if (s.has_size && s.size % LZX_FRAME_SIZE != 0) {
        // What can follow the last word the decoder took: the rest of that
        // header, at most two words.
        constexpr uint64_t ENDING_BYTES = 4;
        uint64_t after = r.input_left;
        if (after <= ENDING_BYTES && r.more_input) {
            uint8_t more[ENDING_BYTES + 1];
            size_t got = 0;
            if (!read_full(in, more, sizeof more, &got))
                return fail_line(in_shown, "read error: %s", std::strerror(in->error)), STATUS_FAILED;
            after += got;
        }
        const bool ends_here = after <= ENDING_BYTES;
        const bool translated = r.first_size == 2 && (r.first[1] & 0x80) != 0;
        if (!ends_here && translated) {
            fail_line(in_shown,
                      "--size %" PRId64
                      " ends inside a frame of a translated stream that goes on: only a multiple "
                      "of 32768 or the stream's own length gives its bytes exactly",
                      s.size);
            return STATUS_FAILED;
        }
    }
    summary(s, in_shown, in->bytes, r.out_bytes, *p, out_shown);
    if (incomplete > 0) {
        if (!s.quiet)
            fail_line(in_shown,
                      "warning: the last %" PRId64 " bytes, an incomplete frame, were not written; --size %" PRIu64
                      " brings them back",
                      incomplete, r.out_bytes + static_cast<uint64_t>(incomplete));
        return STATUS_WARNING;
    }
    return STATUS_OK;
}

// Encodes one piece of the input (a span of reset intervals, or all of it
// without reset points) and writes it; false, with *r saying why, on a
// failure.
bool encode_raw_piece(const settings& s, const std::vector<uint8_t>& data, uint64_t first_frame, bool final,
                      fd_file* out, pump_result* r) {
    lzx_encode_options options = s.encoder;
    options.first_frame = first_frame;
    options.flags = final ? 0 : LZX_ENCODE_MORE;
    std::vector<uint8_t> stream(lzx_encode_bound(data.size()));
    size_t stream_size = 0;
    r->rc = lzx_encode_memory(data.data(), data.size(), stream.data(), stream.size(), &options, &stream_size);
    if (r->rc != LZX_OK) return r->outcome = PUMP_FAILED, false;
    if (!write_all(out, stream.data(), stream_size)) return r->outcome = PUMP_WRITE_ERROR, false;
    r->out_bytes += stream_size;
    return true;
}

int encode_raw(const settings& s, fd_file* in, const char* in_shown, fd_file* out, const char* out_shown, progress* p) {
    pump_result r = {};
    if (s.reset_interval != 0) {
        // With reset points the input goes a span of whole reset intervals
        // at a time, to the threads.
        threaded_files t = {in, out, p, "encoding", 0};
        const lzx_callbacks io = {threaded_read, threaded_write, &t};
        const int32_t rc = lzx_encode_threads(&s.encoder, s.threads, &io);
        progress_end(p);
        if (rc == LZX_ERR_ARGS) return fail_line(in_shown, "the reset interval is too long to encode"), STATUS_FAILED;
        r = threaded_result(rc, t);
    } else {
        // Without, a stream has no points to cut it at and is encoded whole
        // in memory.
        std::vector<uint8_t> data;
        const bool read = fio_read_all(in->fd, &data);
        in->bytes += data.size();
        if (!read) {
            in->error = errno;
            r.outcome = PUMP_READ_ERROR;
        } else if (encode_raw_piece(s, data, 0, true, out, &r)) {
            r.outcome = PUMP_END;
        }
        progress_end(p);
    }
    if (r.outcome != PUMP_END) return pump_failed(r, in, in_shown, out, out_shown), STATUS_FAILED;
    summary(s, in_shown, in->bytes, out->bytes, *p, out_shown);
    return STATUS_OK;
}

bool ends_with_suffix(const std::string& name) {
    const size_t n = name.size();
    return n > 4 && name.compare(n - 4, 4, ".lzx") == 0 && name[n - 5] != '/';
}

// One input: names, refusals, then the work. Test and list write nothing.
int process(const settings& s, const char* in_name, bool* header_shown) {
    const bool in_stdin = std::strcmp(in_name, "-") == 0;
    const char* in_shown = in_stdin ? "(stdin)" : in_name;
    const bool writes = !s.test && !s.list;
    output_file out;
    out.is_stdout = s.to_stdout || (s.output ? std::strcmp(s.output, "-") == 0 : in_stdin);
    if (writes && !out.is_stdout) {
        if (s.output) {
            out.name = s.output;
        } else if (s.decode) {
            if (!ends_with_suffix(in_name)) {
                fail_line(in_name, "the name does not end in .lzx (give -o FILE or -c)");
                return STATUS_FAILED;
            }
            out.name.assign(in_name, std::strlen(in_name) - 4);
        } else {
            if (ends_with_suffix(in_name) && !s.force) {
                fail_line(in_name, "already ends in .lzx (-f encodes it again)");
                return STATUS_FAILED;
            }
            out.name = std::string(in_name) + ".lzx";
        }
    }
    const char* out_shown = !writes ? nullptr : out.is_stdout ? "(stdout)" : out.name.c_str();
    if (!s.decode && out.is_stdout && !s.force && isatty(STDOUT_FILENO)) {
        fail_line(out_shown, "compressed data not written to a terminal (-f forces it)");
        return STATUS_FAILED;
    }
    if (s.decode && in_stdin && !s.force && isatty(STDIN_FILENO)) {
        fail_line(in_shown, "compressed data not read from a terminal (-f forces it)");
        return STATUS_FAILED;
    }

    fio_input input;
    if (fio_open_input(&input, in_stdin ? nullptr : in_name) != FIO_OK) {
        fail_line(in_shown, "%s", std::strerror(errno));
        return STATUS_FAILED;
    }
    fd_file in = {input.fd, 0, 0};
    bool ok = !writes || output_ready(out.is_stdout ? fio_open_stdout(&out.file, &input)
                                                    : fio_open_output(&out.file, out.name.c_str(), &input, s.force),
                                      out_shown);
    // A terminal named as the output is refused as standard output is.
    if (ok && !s.decode && out.file.kind == FIO_OUT_DIRECT && !s.force && isatty(out.file.fd)) {
        fail_line(out_shown, "compressed data not written to a terminal (-f forces it)");
        ok = false;
    }
    int status = ok ? STATUS_OK : STATUS_FAILED;
    if (ok) {
        out.f.fd = out.file.fd;
        fd_file* to = writes ? &out.f : nullptr;
        progress p;
        progress_start(&p, s.verbose, in_shown);
        try {
            if (s.list)
                status = list_lzx(&in, in_shown, header_shown);
            else if (s.decode)
                status = s.raw ? decode_raw(s, &in, in_shown, to, out_shown, &p)
                               : decode_lzx(s, &in, in_shown, to, out_shown, &p);
            else
                status = s.raw ? encode_raw(s, &in, in_shown, to, out_shown, &p)
                               : encode_lzx(s, &in, in_shown, to, out_shown, &p);
        } catch (const std::bad_alloc&) {
            progress_end(&p);
            fail_line(in_shown, "out of memory");
            status = STATUS_FAILED;
        }
        if (writes && status != STATUS_FAILED &&
            !output_ready(fio_finish_output(&out.file, &input, s.force, s.sync), out_shown))
            status = STATUS_FAILED;
    }
    fio_discard_output(&out.file);
    fio_close_input(&input);
    return status;
}

int run(int argc, char** argv) {
    settings s;
    std::vector<const char*> files;
    const parse_outcome parsed = parse_arguments(argc, argv, &s, &files);
    if (parsed != PARSE_RUN) return parsed == PARSE_DONE ? 0 : 1;
    if (s.output && (files.size() > 1 || s.to_stdout)) {
        std::fprintf(stderr, "lzx: -o: %s (see lzx --help)\n",
                     s.to_stdout ? "not together with -c" : "names the output of one input only");
        return 1;
    }
    s.encoder.window_bits = s.window_bits;
    s.encoder.reset_interval = s.reset_interval;
    if (s.test || s.list) s.decode = true;
    if (s.list && s.raw) {
        std::fprintf(stderr, "lzx: -l: a raw stream records nothing to list (see lzx --help)\n");
        return 1;
    }
    // A file records how it was written.
    if (s.decode && !s.raw && (s.has_size || s.has_window || s.has_reset)) {
        std::fprintf(stderr,
                     "lzx: %s: an .lzx file records it; only raw streams (--format=raw) need it (see lzx --help)\n",
                     s.has_size     ? "--size"
                     : s.has_window ? "-w"
                                    : "--reset-interval");
        return 1;
    }
    if (files.empty()) files.push_back("-");
    int status = STATUS_OK;
    bool header_shown = false;
    for (const char* name : files) {
        const int one = process(s, name, &header_shown);
        // A failure outweighs a warning, a warning success.
        if (one == STATUS_FAILED || (one == STATUS_WARNING && status == STATUS_OK)) status = one;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (fio_start() != FIO_OK) return 1;
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Beyond what process() catches for each file: nothing is left to do.
        fio_remove_temp();
        fio_message("lzx", nullptr, "out of memory");
        return 1;
    }
}
