// lzx: encodes files into raw LZX streams and decodes them again, with the
// conventions of gzip, xz and zstd (see doc/lzx.1).
//
//   lzx [options] [FILE...]      FILE -> FILE.lzx
//   lzx -d [options] [FILE...]   FILE.lzx -> FILE
//
// Standard input to standard output when no file is named or the name is -.
// Encoding reads the whole input into memory, since the encoder works on a
// buffer; decoding streams through the library's decoder with an io_system
// over file descriptors. What happens around the bytes is the file-handling
// unit's (tools/file_io.h): an output file is written to a temporary file
// beside it and renamed into place once complete, so a failure or a signal
// never leaves a partial file under the final name; a device or FIFO is
// written in place; the output is never the input; a new file gets the
// input's mode, owner and times. Every failure is one line on stderr and
// exit status 1.
//
// A raw stream carries no length. A decoder without one writes whole frames
// of 32768 bytes only; with --size it writes exactly that many bytes. The
// encoder's streams end exactly with their input: that length gives it all
// back, and a longer one finds the stream truncated. Every stream is decoded
// once in memory with the input's length and compared with the input before
// it is written out.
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
#include <new>
#include <string>
#include <vector>

#include "lzx/format.h"
#include "lzx/lzx.h"
#include "tools/file_io.h"

namespace {

// Output bytes asked of one lzx_decode call: lengths beyond 2^31 need no
// 64-bit count, and the progress line is redrawn between calls.
constexpr int32_t DECODE_STEP = 4 << 20;
// Bytes asked of every read of the input.
constexpr uint32_t READ_SIZE = 1 << 20;
// The slowest level of lzx_encode_options.
constexpr uint64_t MAX_LEVEL = 9;
// lzx_decode result for a stream with a known length that ended first.
constexpr int32_t TRUNCATED = -1;

const char* const USAGE =
    "usage: lzx [options] [FILE...]\n"
    "Encode each FILE into a raw LZX stream FILE.lzx, or with -d decode FILE.lzx into FILE;\n"
    "with no FILE, or when FILE is -, from standard input to standard output.\n"
    "\n"
    "  -d, --decode            decode\n"
    "  -c, --stdout            write to standard output\n"
    "  -o, --output FILE       write to FILE (one input only; - for standard output)\n"
    "  -f, --force             replace existing output files; write or read compressed\n"
    "                          data on a terminal; encode a name ending in .lzx\n"
    "  -k, --keep              keep the input files (always done)\n"
    "  -v, --verbose           progress on a terminal, and a summary line per file\n"
    "      --sync              write each output file to the device before going on\n"
    "  -w, --window-bits N     window of 2^N bytes, 15 to 21 (default 15)\n"
    "      --reset-interval N  frames of 32768 bytes between reset points (default 0: none)\n"
    "      --size N            decoding: the exact output length, 0 to 9223372036854775807 bytes;\n"
    "                          without it the output is whole 32768-byte frames only\n"
    "  -0 ... -9, --level N    encoding: faster ... smaller (default 5)\n"
    "      --e8 SIZE           encoding: x86 call translation with this size, 0 to 2147483647\n"
    "      --types LIST        encoding: block types to use, digits 1 (verbatim), 2 (aligned\n"
    "                          offset), 3 (uncompressed); default 123\n"
    "      --block-size N      encoding: blocks of about N bytes, 4096 to 16777215 (default: where\n"
    "                          the data changes)\n"
    "  -h, --help              this text\n"
    "  -V, --version           the version\n"
    "Numbers are decimal, or hexadecimal after 0x. The exit status is 0 on success, 1 on any failure.\n";

struct settings {
    bool decode = false;
    bool to_stdout = false;
    bool force = false;
    bool verbose = false;
    bool sync = false;
    const char* output = nullptr;
    uint32_t window_bits = LZX_MIN_WINDOW_BITS;
    uint32_t reset_interval = 0;
    bool has_size = false;
    int64_t size = 0;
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
    OPT_DECODE, OPT_STDOUT, OPT_OUTPUT, OPT_FORCE, OPT_KEEP, OPT_VERBOSE, OPT_SYNC, OPT_HELP, OPT_VERSION,
    OPT_WINDOW, OPT_SIZE, OPT_RESET, OPT_E8, OPT_LEVEL, OPT_TYPES, OPT_BLOCK,
};

struct option_name {
    const char* name;
    char letter;  // 0: long only
    option_id id;
    bool takes_value;
};

const option_name OPTIONS[] = {
    {"decode", 'd', OPT_DECODE, false},       {"decompress", 0, OPT_DECODE, false},
    {"stdout", 'c', OPT_STDOUT, false},       {"to-stdout", 0, OPT_STDOUT, false},
    {"output", 'o', OPT_OUTPUT, true},        {"force", 'f', OPT_FORCE, false},
    {"keep", 'k', OPT_KEEP, false},           {"verbose", 'v', OPT_VERBOSE, false},
    {"help", 'h', OPT_HELP, false},           {"version", 'V', OPT_VERSION, false},
    {"window-bits", 'w', OPT_WINDOW, true},   {"size", 0, OPT_SIZE, true},
    {"reset-interval", 0, OPT_RESET, true},   {"e8", 0, OPT_E8, true},
    {"level", 0, OPT_LEVEL, true},            {"types", 0, OPT_TYPES, true},
    {"block-size", 0, OPT_BLOCK, true},      {"sync", 0, OPT_SYNC, false},
};

enum parse_outcome { PARSE_RUN, PARSE_DONE, PARSE_FAILED };

parse_outcome usage_error(const char* option, const char* value, const char* problem) {
    std::fprintf(stderr, "lzx: %s%s%s: %s (see lzx --help)\n", option, value ? " " : "", value ? value : "",
                 problem);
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
    // A help or version text that could not be written is a failure.
    case OPT_HELP:
        *done = PARSE_DONE;
        return fio_print("lzx", "%s", USAGE);
    case OPT_VERSION:
        *done = PARSE_DONE;
        return fio_print("lzx", "lzx %s\n", lzx_version());
    case OPT_OUTPUT:
        if (!*value) return refuse(shown, "\"\"", "an empty file name");
        s->output = value;
        return true;
    case OPT_WINDOW:
        if (!parse_number(value, LZX_MAX_WINDOW_BITS, &v) || v < LZX_MIN_WINDOW_BITS)
            return refuse(shown, value, "window bits must be 15 to 21");
        s->window_bits = static_cast<uint32_t>(v);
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
            const char* problem = !o                       ? "unknown option"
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

// ---- I/O over file descriptors and memory ----------------------------------

// The record behind an io_file of fd_system: a descriptor, the bytes moved
// and the errno of the first failure.
struct fd_file {
    int fd;
    uint64_t bytes;
    int error;
};

fd_file* as_fd(io_file f) {
    return reinterpret_cast<fd_file*>(f);
}

io_file cli_open(const io_system*, const char*, int32_t) {
    return nullptr;
}
int32_t cli_close(io_file) {
    return 0;
}
int32_t cli_seek(io_file, int32_t, int32_t) {
    return -1;
}
int32_t cli_tell(io_file) {
    return 0;
}
void cli_message(io_file, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}
void* cli_alloc(const io_system*, int32_t bytes) {
    return bytes > 0 ? std::malloc(static_cast<size_t>(bytes)) : nullptr;
}
void cli_free(void* pointer) {
    std::free(pointer);
}
void cli_copy(const void* source, void* destination, int32_t bytes) {
    if (bytes > 0) std::memcpy(destination, source, static_cast<size_t>(bytes));
}

int32_t fd_read(io_file file, void* buffer, int32_t bytes) {
    fd_file* f = as_fd(file);
    for (;;) {
        const ssize_t got = read(f->fd, buffer, static_cast<size_t>(bytes));
        if (got >= 0) {
            f->bytes += static_cast<uint64_t>(got);
            return static_cast<int32_t>(got);
        }
        if (errno != EINTR) {
            f->error = errno;
            return -1;
        }
    }
}

// Writes all of it: a pipe or a signal may take a write in parts.
bool write_all(fd_file* f, const uint8_t* data, size_t size) {
    if (fio_write_all(f->fd, data, size, &f->bytes)) return true;
    f->error = errno;
    return false;
}

int32_t fd_write(io_file file, const void* buffer, int32_t bytes) {
    if (bytes <= 0) return 0;
    return write_all(as_fd(file), static_cast<const uint8_t*>(buffer), static_cast<size_t>(bytes)) ? bytes : -1;
}

const io_system fd_system = {cli_open, cli_close, fd_read, fd_write, cli_seek,
                             cli_tell, cli_message, cli_alloc, cli_free, cli_copy};

// The check of a new stream: it is read from memory, and what the decoder
// writes is compared with what it should be instead of being kept.
struct memory_source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

struct compare_sink {
    const uint8_t* want;
    size_t size;
    size_t pos;
};

int32_t memory_read(io_file file, void* buffer, int32_t bytes) {
    auto* m = reinterpret_cast<memory_source*>(file);
    const size_t n = std::min(m->size - m->pos, static_cast<size_t>(bytes));
    if (n) std::memcpy(buffer, m->data + m->pos, n);
    m->pos += n;
    return static_cast<int32_t>(n);
}

int32_t compare_write(io_file file, const void* buffer, int32_t bytes) {
    auto* c = reinterpret_cast<compare_sink*>(file);
    const size_t n = bytes > 0 ? static_cast<size_t>(bytes) : 0;
    if (n > c->size - c->pos) return -1;
    if (n && std::memcmp(buffer, c->want + c->pos, n) != 0) return -1;
    c->pos += n;
    return bytes;
}

const io_system compare_system = {cli_open, cli_close, memory_read, compare_write, cli_seek,
                                  cli_tell, cli_message, cli_alloc, cli_free, cli_copy};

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

// ---- Decoding --------------------------------------------------------------

// Runs a decoder over input and output until the expected length is written
// (length > 0) or the input runs out (length 0). Returns LZX_OK for either,
// TRUNCATED when the input ran out before the length, or the decoder's code.
int32_t decode_all(const io_system* sys, io_file input, io_file output, const settings& s, int64_t length,
                   progress* p, const fd_file* in_count, const fd_file* out_count) {
    const lzx_config config = {s.window_bits, s.reset_interval, length, READ_SIZE};
    lzx_decoder* d = nullptr;
    int32_t rc = lzx_create_with_config(sys, input, output, &config, &d);
    if (rc != LZX_OK) return rc;
    int64_t left = length;
    while (rc == LZX_OK && (length == 0 || left > 0)) {
        const int32_t step = length == 0 ? DECODE_STEP : static_cast<int32_t>(std::min<int64_t>(left, DECODE_STEP));
        rc = lzx_decode(d, step);
        left -= step;
        if (p && in_count && out_count) progress_show(p, "decoding", in_count->bytes, out_count->bytes);
    }
    if (rc == LZX_ERR_READ && lzx_input_ran_out(d)) rc = length == 0 ? LZX_OK : TRUNCATED;
    lzx_destroy(d);
    return rc;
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

// ---- Encoding --------------------------------------------------------------

bool read_input(fd_file* in, std::vector<uint8_t>* data, progress* p) {
    struct stat st;
    if (fstat(in->fd, &st) == 0 && S_ISREG(st.st_mode)) data->reserve(static_cast<size_t>(st.st_size));
    std::vector<uint8_t> chunk(READ_SIZE);
    for (;;) {
        const int32_t got = fd_read(reinterpret_cast<io_file>(in), chunk.data(), static_cast<int32_t>(chunk.size()));
        if (got < 0) return false;
        if (got == 0) return true;
        data->insert(data->end(), chunk.data(), chunk.data() + got);
        progress_show(p, "reading", in->bytes, 0);
    }
}

// Decodes the stream in memory with the input's length (none for an empty
// input, which is the same) and compares what comes out with the input.
bool stream_decodes_back(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& input, const settings& s) {
    memory_source source = {stream.data(), stream.size(), 0};
    compare_sink sink = {input.data(), input.size(), 0};
    const int32_t rc = decode_all(&compare_system, reinterpret_cast<io_file>(&source),
                                  reinterpret_cast<io_file>(&sink), s, static_cast<int64_t>(input.size()), nullptr,
                                  nullptr, nullptr);
    return rc == LZX_OK && sink.pos == sink.size;
}

bool encode_file(const settings& s, fd_file* in, const char* in_shown, output_file* out, const char* out_shown,
                 progress* p) {
    std::vector<uint8_t> data;
    if (!read_input(in, &data, p)) {
        progress_end(p);
        fail_line(in_shown, "read error: %s", std::strerror(in->error));
        return false;
    }
    const size_t input_size = data.size();
    if (p->on && input_size >= (16u << 20)) {
        std::fprintf(stderr, "\rlzx: %s: encoding %zu bytes\033[K", in_shown, input_size);
        p->drawn = true;
    }
    std::vector<uint8_t> stream(lzx_encode_bound(data.size()));
    size_t stream_size = 0;
    const int32_t rc = lzx_encode_memory(data.data(), data.size(), stream.data(), stream.size(), &s.encoder, &stream_size);
    stream.resize(stream_size);
    progress_end(p);
    if (rc == LZX_ERR_MEMORY) {
        fail_line(in_shown, "out of memory");
        return false;
    }
    if (rc != LZX_OK || !stream_decodes_back(stream, data, s)) {
        fail_line(in_shown, "the stream does not decode back to the input (a fault of lzx); nothing written");
        return false;
    }
    data.clear();
    data.shrink_to_fit();
    if (!write_all(&out->f, stream.data(), stream.size())) {
        fail_line(out_shown, "write error: %s", std::strerror(out->f.error));
        return false;
    }
    if (s.verbose) {
        const double t = seconds_since(p->start);
        const double ratio = input_size ? 100.0 * static_cast<double>(stream.size()) / static_cast<double>(input_size) : 0;
        std::fprintf(stderr, "lzx: %s: %zu -> %zu bytes (%.2f%%), %.3f s, %.1f MB/s, into %s", in_shown, input_size,
                     stream.size(), ratio, t, t > 0 ? static_cast<double>(input_size) / 1e6 / t : 0.0, out_shown);
        if (input_size % LZX_FRAME_SIZE) std::fprintf(stderr, "; decode with --size %zu", input_size);
        std::fputc('\n', stderr);
    }
    return true;
}

bool decode_file(const settings& s, fd_file* in, const char* in_shown, output_file* out, const char* out_shown,
                 progress* p) {
    int32_t rc = LZX_OK;
    if (!s.has_size || s.size > 0)
        rc = decode_all(&fd_system, reinterpret_cast<io_file>(in), reinterpret_cast<io_file>(&out->f), s,
                        s.has_size ? s.size : 0, p, in, &out->f);
    progress_end(p);
    const uint64_t written = out->f.bytes;
    switch (rc) {
    case LZX_OK: break;
    case TRUNCATED:
        fail_line(in_shown, "truncated stream: the input ended after %" PRIu64 " of %" PRId64 " bytes", written, s.size);
        return false;
    case LZX_ERR_DECODE:
        fail_line(in_shown, "corrupt stream after %" PRIu64 " bytes of output", written);
        return false;
    case LZX_ERR_READ: fail_line(in_shown, "read error: %s", std::strerror(in->error)); return false;
    case LZX_ERR_WRITE: fail_line(out_shown, "write error: %s", std::strerror(out->f.error)); return false;
    case LZX_ERR_MEMORY: fail_line(in_shown, "out of memory"); return false;
    default: fail_line(in_shown, "decoder failure %" PRId32, rc); return false;
    }
    if (s.verbose) {
        const double t = seconds_since(p->start);
        std::fprintf(stderr, "lzx: %s: %" PRIu64 " -> %" PRIu64 " bytes, %.3f s, %.1f MB/s, into %s", in_shown,
                     in->bytes, written, t, t > 0 ? static_cast<double>(written) / 1e6 / t : 0.0, out_shown);
        if (!s.has_size) std::fprintf(stderr, "; output is whole 32768-byte frames; give --size for the exact length");
        std::fputc('\n', stderr);
    }
    return true;
}

bool ends_with_suffix(const std::string& name) {
    const size_t n = name.size();
    return n > 4 && name.compare(n - 4, 4, ".lzx") == 0 && name[n - 5] != '/';
}

// One input: names, refusals, then the work. Returns whether it succeeded.
bool process(const settings& s, const char* in_name) {
    const bool in_stdin = std::strcmp(in_name, "-") == 0;
    const char* in_shown = in_stdin ? "(stdin)" : in_name;
    output_file out;
    out.is_stdout = s.to_stdout || (s.output ? std::strcmp(s.output, "-") == 0 : in_stdin);
    if (!out.is_stdout) {
        if (s.output) {
            out.name = s.output;
        } else if (s.decode) {
            if (!ends_with_suffix(in_name)) {
                fail_line(in_name, "the name does not end in .lzx (give -o FILE or -c)");
                return false;
            }
            out.name.assign(in_name, std::strlen(in_name) - 4);
        } else {
            if (ends_with_suffix(in_name) && !s.force) {
                fail_line(in_name, "already ends in .lzx (-f encodes it again)");
                return false;
            }
            out.name = std::string(in_name) + ".lzx";
        }
    }
    const char* out_shown = out.is_stdout ? "(stdout)" : out.name.c_str();
    if (!s.decode && out.is_stdout && !s.force && isatty(STDOUT_FILENO)) {
        fail_line(out_shown, "compressed data not written to a terminal (-f forces it)");
        return false;
    }
    if (s.decode && in_stdin && !s.force && isatty(STDIN_FILENO)) {
        fail_line(in_shown, "compressed data not read from a terminal (-f forces it)");
        return false;
    }

    fio_input input;
    if (fio_open_input(&input, in_stdin ? nullptr : in_name) != FIO_OK) {
        fail_line(in_shown, "%s", std::strerror(errno));
        return false;
    }
    fd_file in = {input.fd, 0, 0};
    bool ok = output_ready(out.is_stdout ? fio_open_stdout(&out.file, &input)
                                         : fio_open_output(&out.file, out.name.c_str(), &input, s.force),
                           out_shown);
    // A terminal named as the output is refused as standard output is.
    if (ok && !s.decode && out.file.kind == FIO_OUT_DIRECT && !s.force && isatty(out.file.fd)) {
        fail_line(out_shown, "compressed data not written to a terminal (-f forces it)");
        ok = false;
    }
    if (ok) {
        out.f.fd = out.file.fd;
        progress p;
        progress_start(&p, s.verbose, in_shown);
        try {
            ok = s.decode ? decode_file(s, &in, in_shown, &out, out_shown, &p)
                          : encode_file(s, &in, in_shown, &out, out_shown, &p);
        } catch (const std::bad_alloc&) {
            progress_end(&p);
            fail_line(in_shown, "out of memory");
            ok = false;
        }
        if (ok) ok = output_ready(fio_finish_output(&out.file, &input, s.force, s.sync), out_shown);
    }
    fio_discard_output(&out.file);
    fio_close_input(&input);
    return ok;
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
    if (files.empty()) files.push_back("-");
    bool ok = true;
    for (const char* name : files) ok = process(s, name) && ok;
    return ok ? 0 : 1;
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
