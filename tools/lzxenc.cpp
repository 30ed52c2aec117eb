// lzxenc: encodes a file into one raw LZX stream of the form lzxdec reads.
//
//   lzxenc [options] IN OUT
//
// With --window-bits or --reset-interval the stream is for a decoder
// configured alike (lzxdec itself reads 2^15-byte windows without resets).
//
// The encoder's testing tool: it calls the encoder through its internal
// interface (encoder/encoder.h) for the knobs the public lzx_encode_memory
// does not offer: block types kept strictly (never stored where the public
// call would store a block), blocks of any size, --chaos and --seed, --pad,
// matches across reset points (--cross-reset), and the statistics of -v. Otherwise it runs the same encoder.
//
// The files are handled as lzx handles them (tools/file_io.h): the output is
// written to a temporary file beside OUT and renamed into place, so a failure
// or a signal never leaves a partial OUT behind; a device or FIFO is written
// in place; OUT is never IN. Every failure is reported as one line on stderr
// and a nonzero exit status (1: bad usage, out of memory, or the encoder's
// own checks refused the stream it made; 2: IN unreadable; 3: OUT
// unwritable).
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "lzx/format.h"
#include "tools/file_io.h"

namespace {

constexpr int EXIT_USAGE = 1;
constexpr int EXIT_ENCODER = 1;  // the encoder's own checks refused its stream
constexpr int EXIT_MEMORY = 1;
constexpr int EXIT_INPUT = 2;
constexpr int EXIT_OUTPUT = 3;
// lzxdec asks its decoder for this many bytes and stops there.
constexpr uint64_t LZXDEC_OUTPUT_LIMIT = 104857600;

const char* const USAGE =
    "usage: lzxenc [--level 0-9] [--window-bits|-w 15-21] [--reset-interval FRAMES] [--e8 SIZE] "
    "[--types 1|2|3|12|...] [--block-size N] [--seed N --chaos] [--pad] [--cross-reset] [-v] IN OUT";

// Returns the exit status, so that main can report and leave in one statement. A null arg, as when
// an option came last without its value, is left out of the message along with its space.
int usage_error(const char* what, const char* arg) {
    std::fprintf(stderr, "lzxenc: %s%s%s (%s)\n", what, arg ? " " : "", arg ? arg : "", USAGE);
    return EXIT_USAGE;
}

// Numbers as every program of the project reads them: decimal (a leading 0
// too), or hexadecimal after 0x.
bool parse_number(const char* text, uint64_t max, uint64_t* value) {
    return fio_parse_number(text, max, value);
}

// Turns each digit into the bit of that block type: "12" gives 1 << 1 | 1 << 2 = 6, verbatim and
// aligned. Order and repeats make no difference. On failure *types may be zero or partly filled,
// so the caller must not go on with it.
bool parse_types(const char* text, uint32_t* types) {
    *types = 0;
    if (!text || !*text) return false;
    for (const char* c = text; *c; c++) {
        if (*c < '1' || *c > '3') return false;
        *types |= 1u << (*c - '0');
    }
    return true;
}

// Reports an output that could not be opened or completed; false for a failure.
bool output_ready(int32_t rc, const char* name) {
    if (rc == FIO_OK) return true;
    if (rc == FIO_ERR_SAME)
        fio_message("lzxenc", name, "is the input file (nothing written)");
    else
        fio_message("lzxenc", name, "%s", std::strerror(errno));
    return false;
}

int run(int argc, char** argv) {
    lzx_encoder_options opt;
    bool verbose = false;
    const char* files[2] = {nullptr, nullptr};
    int file_count = 0;

    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        uint64_t v;
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (std::strcmp(a, "--level") == 0) {
            const char* t = value();
            if (!parse_number(t, LZXENC_MAX_LEVEL, &v)) return usage_error("bad --level", t);
            opt.level = static_cast<int32_t>(v);
        } else if (std::strcmp(a, "--window-bits") == 0 || std::strcmp(a, "-w") == 0) {
            const char* t = value();
            if (!parse_number(t, LZX_MAX_WINDOW_BITS, &v) || v < LZX_MIN_WINDOW_BITS)
                return usage_error("bad --window-bits", t);
            opt.window_bits = static_cast<uint32_t>(v);
        } else if (std::strcmp(a, "--reset-interval") == 0) {
            const char* t = value();
            if (!parse_number(t, UINT32_MAX, &v)) return usage_error("bad --reset-interval", t);
            opt.reset_interval = static_cast<uint32_t>(v);
        } else if (std::strcmp(a, "--e8") == 0) {
            const char* t = value();
            if (!parse_number(t, 0x7FFFFFFF, &v)) return usage_error("bad --e8 size", t);
            opt.e8 = true;
            opt.e8_size = static_cast<uint32_t>(v);
        } else if (std::strcmp(a, "--types") == 0) {
            const char* t = value();
            if (!parse_types(t, &opt.types)) return usage_error("bad --types", t);
        } else if (std::strcmp(a, "--block-size") == 0) {
            const char* t = value();
            if (!parse_number(t, LZX_MAX_BLOCK_LENGTH, &v) || v == 0) return usage_error("bad --block-size", t);
            opt.block_size = static_cast<uint32_t>(v);
        } else if (std::strcmp(a, "--seed") == 0) {
            const char* t = value();
            if (!parse_number(t, UINT64_MAX, &v)) return usage_error("bad --seed", t);
            opt.seed = v;
        } else if (std::strcmp(a, "--chaos") == 0) {
            opt.chaos = true;
        } else if (std::strcmp(a, "--pad") == 0) {
            opt.pad = true;
        } else if (std::strcmp(a, "--cross-reset") == 0) {
            opt.cross_reset = true;
        } else if (std::strcmp(a, "-v") == 0) {
            verbose = true;
        } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            return fio_print("lzxenc", "%s\n", USAGE) ? 0 : EXIT_USAGE;
        } else if (a[0] == '-' && a[1] != '\0') {
            return usage_error("unknown option", a);
        } else if (file_count < 2) {
            files[file_count++] = a;
        } else {
            return usage_error("too many arguments:", a);
        }
    }
    if (file_count != 2) return usage_error("need an input and an output file", nullptr);
    const char* in_name = files[0];
    const char* out_name = files[1];

    std::vector<uint8_t> data;
    fio_input in;
    const bool got_input = fio_open_input(&in, in_name) == FIO_OK && fio_read_all(in.fd, &data);
    if (!got_input) {
        fio_message("lzxenc", in_name, "%s", std::strerror(errno));
        fio_close_input(&in);
        return EXIT_INPUT;
    }
    fio_close_input(&in);
    // OUT is always replaced, as a shell redirection would replace it.
    fio_output out;
    if (!output_ready(fio_open_output(&out, out_name, &in, true), out_name)) return EXIT_OUTPUT;
    const uint64_t frame = LZX_FRAME_SIZE;
    if (!opt.pad && data.size() % frame != 0) {
        std::fprintf(stderr,
                     "lzxenc: warning: %s: %zu bytes is not a whole number of %" PRIu64
                     "-byte frames; lzxdec will not write the last %zu (use --pad)\n",
                     in_name, data.size(), frame, static_cast<size_t>(data.size() % frame));
    }
    const uint64_t padded = opt.pad ? (data.size() + frame - 1) / frame * frame : data.size();
    if (padded > LZXDEC_OUTPUT_LIMIT) {
        std::fprintf(stderr,
                     "lzxenc: warning: %s: lzxdec stops after %" PRIu64 " bytes; the other %" PRIu64
                     " will not come back\n",
                     in_name, LZXDEC_OUTPUT_LIMIT, padded - LZXDEC_OUTPUT_LIMIT);
    }

    std::vector<uint8_t> stream;
    lzx_encoder_stats stats;
    const auto t0 = std::chrono::steady_clock::now();
    const std::clock_t c0 = std::clock();
    const int32_t result = lzx_encode(data.data(), data.size(), &opt, &stream, &stats);
    if (result == LZXENC_ERR_CHECK) {
        fio_discard_output(&out);
        std::fprintf(stderr,
                     "lzxenc: %s: the encoder's checks refused its stream (a fault of lzxenc); nothing written\n",
                     in_name);
        return EXIT_ENCODER;
    }
    if (result == LZXENC_ERR_MEMORY) {
        fio_discard_output(&out);
        std::fprintf(stderr, "lzxenc: %s: out of memory\n", in_name);
        return EXIT_MEMORY;
    }
    if (result != LZXENC_OK) {
        // Every option was checked above; the encoder refuses nothing else.
        fio_discard_output(&out);
        std::fprintf(stderr, "lzxenc: %s: the encoder refused the options\n", in_name);
        return EXIT_USAGE;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu_seconds = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;

    if (!fio_write_all(out.fd, stream.data(), stream.size(), nullptr)) {
        fio_message("lzxenc", out_name, "write error: %s", std::strerror(errno));
        fio_discard_output(&out);
        return EXIT_OUTPUT;
    }
    if (!output_ready(fio_finish_output(&out, &in, true, false), out_name)) return EXIT_OUTPUT;
    if (verbose) {
        const double ratio =
            data.empty() ? 0 : 100.0 * static_cast<double>(stream.size()) / static_cast<double>(data.size());
        // On a shared machine the processor time is the steadier measure.
        const double mb = static_cast<double>(data.size()) / 1e6;
        std::fprintf(
            stderr,
            "lzxenc: %s: %zu -> %zu bytes (%.2f%%), %.3f s (%.1f MB/s), %.3f s CPU (%.1f MB/s); blocks: %" PRIu64
            " verbatim, %" PRIu64 " aligned, %" PRIu64 " uncompressed; %" PRIu64 " literals, %" PRIu64 " matches\n",
            in_name, data.size(), stream.size(), ratio, seconds, seconds > 0 ? mb / seconds : 0, cpu_seconds,
            cpu_seconds > 0 ? mb / cpu_seconds : 0, stats.blocks[1], stats.blocks[2], stats.blocks[3], stats.literals,
            stats.matches);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (fio_start() != FIO_OK) return EXIT_USAGE;
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        fio_remove_temp();
        fio_message("lzxenc", nullptr, "out of memory");
        return EXIT_MEMORY;
    }
}
