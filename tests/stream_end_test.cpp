// How the encoder's streams end, through every way into the decoder: the
// real lzxdec program (no length), lzx_decode_memory and lzx_decode over the
// in-memory io_system. A stream carries its input exactly and ends in a
// block header that the input cannot complete, so:
//  - told no length, the decoder runs out of input after every whole frame
//    (lzxdec: status 0), never on a decode error;
//  - told the exact length, it gives back all of the input, a short last
//    frame too, E8 translation included, and LZX_OK;
//  - told one or two bytes more, it runs out of input (LZX_ERR_READ, not a
//    read failure) with every whole frame written and nothing made up.
// Last frames of every kind of length: empty, of 1, 10, 11 and 12 bytes
// (around the shortest the decoder translates), 16 and 17, a few bytes short
// of whole, whole frames at a reset point and off one, and the empty input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "lzx/decoder.h"
#include "tests/support/files.h"
#include "tests/support/mem_io.h"

// The encoder library is linked in only where the tools are built, which is
// also where LZXENC_PATH is defined.
#ifdef LZXENC_PATH

namespace fs = std::filesystem;

namespace {

constexpr size_t FRAME = 32768;

// Text with x86 calls whose small operands E8 translation changes, and a
// call at every frame's start, so that a last frame of 11 bytes or more
// holds one that the decoder translates.
std::vector<uint8_t> sample(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    const std::string text = "a frame of the window, its last block; ";
    std::vector<uint8_t> out;
    while (out.size() < size) {
        if (rng() % 3 == 0) {
            const uint32_t operand = rng() % 50000;
            out.push_back(0xE8);
            for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(operand >> (8 * i)));
        } else {
            out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(1 + rng() % text.size()));
        }
    }
    out.resize(size);
    for (size_t at = 0; at + 5 <= size; at += FRAME) {
        out[at] = 0xE8;
        out[at + 1] = 0x40;
        out[at + 2] = out[at + 3] = out[at + 4] = 0;
    }
    return out;
}

std::vector<uint8_t> prefix(const std::vector<uint8_t>& bytes, size_t size) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

// lzxdec run in a fresh directory on the stream: its exit status and output.
struct program_result {
    int status = -1;
    std::vector<uint8_t> output;
};
program_result run_lzxdec(const std::vector<uint8_t>& stream) {
    program_result r;
    std::string pattern = (fs::temp_directory_path() / "lzx_stream_end_XXXXXX").string();
    if (!mkdtemp(pattern.data())) return r;
    const fs::path dir = pattern;
    write_file(dir / "input.bin", stream);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl(LZXDEC_PATH, "lzxdec", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.output = read_file(dir / "output.bin");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return r;
}

struct setting {
    const char* name;
    lzx_encoder_options options;
};

std::vector<setting> settings() {
    std::vector<setting> out;
    auto add = [&](const char* name, auto change) {
        lzx_encoder_options o;
        change(&o);
        out.push_back({name, o});
    };
    add("level 0", [](lzx_encoder_options* o) { o->level = 0; });
    add("lazy, level 3", [](lzx_encoder_options* o) { o->level = 3; });
    add("optimal, level 9", [](lzx_encoder_options* o) { o->level = 9; });
    add("uncompressed only", [](lzx_encoder_options* o) { o->types = LZXENC_UNCOMPRESSED; });
    add("aligned only, e8", [](lzx_encoder_options* o) {
        o->types = LZXENC_ALIGNED;
        o->e8 = true;
        o->e8_size = 12000000;
    });
    add("chaos, e8", [](lzx_encoder_options* o) {
        o->chaos = true;
        o->seed = 5;
        o->e8 = true;
        o->e8_size = 1000000;
    });
    add("reset every 2 frames", [](lzx_encoder_options* o) { o->reset_interval = 2; });
    add("reset every frame, e8, window 2^17", [](lzx_encoder_options* o) {
        o->reset_interval = 1;
        o->window_bits = 17;
        o->e8 = true;
        o->e8_size = 12000000;
    });
    add("chaos, reset every 3 frames, window 2^21", [](lzx_encoder_options* o) {
        o->chaos = true;
        o->seed = 9;
        o->reset_interval = 3;
        o->window_bits = 21;
    });
    return out;
}

// Input sizes: last frames of each length after two whole frames, and in
// the first frame; one and two whole frames (a reset point or not, by the
// interval); the empty input.
std::vector<size_t> sizes() {
    std::vector<size_t> out = {0, 1, 11, FRAME - 1, FRAME, 2 * FRAME};
    for (size_t tail : {1, 10, 11, 12, 16, 17, 32751, 32752, 32766, 32767}) out.push_back(2 * FRAME + tail);
    return out;
}

}  // namespace

TEST(StreamEnd, EveryTailEndsByTheRulesEveryWayIn) {
    uint32_t seed = 1;
    for (const setting& s : settings()) {
        for (size_t size : sizes()) {
            SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(size) + " bytes");
            const std::vector<uint8_t> data = sample(size, seed++);
            std::vector<uint8_t> stream;
            ASSERT_EQ(lzx_encode(data.data(), data.size(), &s.options, &stream, nullptr), LZXENC_OK);
            const size_t whole = size / FRAME * FRAME;
            const int64_t length = static_cast<int64_t>(size);

            // The program decodes only the default window without resets.
            if (s.options.window_bits == LZX_MIN_WINDOW_BITS && s.options.reset_interval == 0) {
                SCOPED_TRACE("lzxdec");
                const program_result r = run_lzxdec(stream);
                EXPECT_EQ(r.status, 0);
                EXPECT_TRUE(r.output == prefix(data, whole)) << r.output.size() << " bytes written";
            }

            // lzx_decode_memory and lzx_decode over the memory io_system,
            // with one request as a program makes it (the length, or without
            // one the program's own), on the fast and the careful path. Told
            // no length, lzx_decode_memory counts running out as the end.
            const struct {
                const char* name;
                int64_t length;  // 0: none
                size_t written;
                int32_t memory_result, request_result;
            } rows[] = {
                {"no length", 0, whole, LZX_OK, LZX_ERR_READ},
                {"the exact length", length, size, LZX_OK, LZX_OK},
                {"one byte more", length + 1, whole, LZX_ERR_READ, LZX_ERR_READ},
                {"two bytes more", length + 2, whole, LZX_ERR_READ, LZX_ERR_READ},
            };
            for (const auto& row : rows) {
                if (row.length == 0 && row.request_result == LZX_OK) continue;  // the empty input has no length
                SCOPED_TRACE(row.name);
                const lzx_config config = {s.options.window_bits, s.options.reset_interval, row.length,
                                           LZX_DEFAULT_IN_BUF_SIZE};
                {
                    SCOPED_TRACE("lzx_decode_memory");
                    std::vector<uint8_t> output(size + 2 * FRAME);  // room for more than is asked
                    size_t written = 0;
                    EXPECT_EQ(lzx_decode_memory(stream.data(), stream.size(), output.data(), output.size(), &config,
                                                &written),
                              row.memory_result);
                    output.resize(written);
                    EXPECT_TRUE(output == prefix(data, row.written)) << written << " bytes written";
                }
                for (bool careful : {false, true}) {
                    SCOPED_TRACE(careful ? "lzx_decode, careful path" : "lzx_decode");
                    const mem_decode_result r =
                        mem_io_decode(stream, 0, careful, &config, static_cast<int32_t>(row.length));
                    EXPECT_EQ(r.result, row.request_result);
                    EXPECT_EQ(r.read_failed, 0);  // ran out of input, never a failed read
                    EXPECT_TRUE(r.output == prefix(data, row.written)) << r.output.size() << " bytes written";
                }
            }
        }
    }
}

#else

TEST(StreamEnd, NeedsTheEncoder) {
    GTEST_SKIP() << "the tools are not built";
}

#endif  // LZXENC_PATH
