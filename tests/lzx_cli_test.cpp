// The lzx program end to end, run through the shell in a scratch directory:
// round trips through files and pipes at several window sizes and reset
// intervals (exact bytes with --size, whole frames without), the E8
// translation of a short last frame, and every refusal and
// failure: one line on stderr naming the file, status 1, and no output file
// (nor a temporary one) left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lzx/lzx.h"
#include "tests/support/files.h"
#include "tests/support/stored_blocks.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t FRAME = 32768;

// Text, x86 calls with small operands (which E8 translation changes) and
// noise, so that the encoder finds matches and calls alike.
std::vector<uint8_t> sample(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    const std::string text = "the quick brown fox jumps over the lazy dog; ";
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const uint32_t kind = rng() % 3;
        if (kind == 0) {
            out.insert(out.end(), text.begin(), text.end());
        } else if (kind == 1) {
            const uint32_t operand = rng() % 60000;
            out.push_back(0xE8);
            for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(operand >> (8 * i)));
        } else {
            for (uint32_t n = rng() % 40; n > 0; n--) out.push_back(static_cast<uint8_t>(rng()));
        }
    }
    out.resize(size);
    // A call among the last 10 bytes: a decoder told the length never
    // translates it, one that writes the frame whole may.
    if (size >= 20) {
        out[size - 9] = 0xE8;
        out[size - 8] = 5;
        out[size - 7] = out[size - 6] = out[size - 5] = 0;
    }
    return out;
}

std::vector<uint8_t> prefix(const std::vector<uint8_t>& bytes, size_t size) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

std::vector<uint8_t> with_ones(std::vector<uint8_t> bytes) {
    bytes.insert(bytes.end(), 8, 0xFF);
    return bytes;
}

struct run_result {
    int status;
    std::string err;
    size_t err_lines() const { return static_cast<size_t>(std::count(err.begin(), err.end(), '\n')); }
};

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lzx_cli_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        fs::remove(err_path(), ignored);
    }

    fs::path err_path() const { return dir.parent_path() / (dir.filename().string() + ".stderr"); }

    // Runs a shell command in the directory with $LZX standing for the
    // program and stderr captured; the exit status, or -1.
    run_result sh(const std::string& command) const {
        std::string line = "cd " + quoted(dir.string()) + " && export LZX=" + quoted(LZX_PATH) + " && { " + command +
                           "; } 2> " + quoted(err_path().string());
        const int raw = std::system(line.c_str());
        run_result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}};
        const std::vector<uint8_t> bytes = read_file(err_path());
        r.err.assign(bytes.begin(), bytes.end());
        return r;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir;
};

using names_t = std::vector<std::string>;

// Encoding FILE writes FILE.lzx and keeps FILE; decoding FILE.lzx writes
// FILE: with --size exactly the input, without it whole frames. Last frames
// a few bytes short of whole were once carried padded to a whole frame, and
// came back so without --size.
TEST_F(Cli, FileRoundTrips) {
    struct row {
        const char* options;
        size_t size;
    };
    const row rows[] = {
        {"", 100000},
        {"", 3 * FRAME},
        {"", 2 * FRAME + 32760},
        {"--e8 1000000", 100000},
        {"--e8 1000000 -9 --types 23 --block-size 5000", 2 * FRAME + 32767},
        {"-0", 50},
        {"", 0},
        {"-w 16", 100000},
        {"-w21 --reset-interval 2 --e8 1000000", 3 * FRAME + 5000},
        {"--window-bits=18 --reset-interval=1", 2 * FRAME + 32760},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.options) + ", " + std::to_string(r.size) + " bytes");
        const std::vector<uint8_t> data = sample(r.size, static_cast<uint32_t>(r.size));
        std::error_code ignored;
        fs::remove(dir / "in.lzx", ignored);
        write_file(dir / "in", data);
        run_result res = sh("$LZX " + std::string(r.options) + " in");
        ASSERT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(read_file(dir / "in"), data);
        fs::remove(dir / "in");

        // The encoder's options are ignored when decoding; the window's are needed.
        res = sh("$LZX -d " + std::string(r.options) + " --size " + std::to_string(r.size) + " in.lzx");
        ASSERT_EQ(res.status, 0) << res.err;
        EXPECT_TRUE(read_file(dir / "in") == data);
        EXPECT_EQ(names(), (names_t{"in", "in.lzx"}));

        res = sh("$LZX -dc " + std::string(r.options) + " in.lzx > whole");
        ASSERT_EQ(res.status, 0) << res.err;
        EXPECT_TRUE(read_file(dir / "whole") == prefix(data, r.size / FRAME * FRAME));
        fs::remove(dir / "whole");
    }
}

// Standard input to standard output, and - as either name.
TEST_F(Cli, PipeRoundTrips) {
    const std::vector<uint8_t> data = sample(70000, 3);
    write_file(dir / "in", data);

    run_result r = sh("$LZX -w 21 < in | $LZX -d -w 21 --size 70000 > out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(dir / "out") == data);

    r = sh("$LZX -c -3 --e8 70000 - < in > s && $LZX -d -v -o out2 - < s");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir / "out2") == prefix(data, 2 * FRAME));
    // The summary says that the length was not given.
    EXPECT_EQ(r.err_lines(), 1u);
    EXPECT_NE(r.err.find("whole 32768-byte frames; give --size"), std::string::npos) << r.err;

    // Input after what the length takes is ignored.
    r = sh("cat s in | $LZX -d -v --size 70000 -c - > out3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir / "out3") == data);
    EXPECT_EQ(r.err.find("give --size"), std::string::npos) << r.err;
}

// Each file is done on its own: a failure is reported and the rest go on.
TEST_F(Cli, SeveralFiles) {
    const std::vector<uint8_t> a = sample(40000, 7), b = sample(1000, 8);
    write_file(dir / "a", a);
    write_file(dir / "b", b);
    run_result r = sh("$LZX a missing b");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lzx: missing: No such file or directory\n");
    fs::remove(dir / "a");
    fs::remove(dir / "b");
    r = sh("$LZX -d --size 40000 a.lzx && $LZX -d --size 1000 b.lzx");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir / "a") == a);
    EXPECT_TRUE(read_file(dir / "b") == b);
}

// The reset interval reaches the decoder: a stream with a reset point at
// every frame (a stream header before each frame's block) decodes only with it.
TEST_F(Cli, ResetIntervalReachesTheDecoder) {
    bit_writer w;
    std::vector<uint8_t> data;
    for (uint32_t frame = 0; frame < 3; frame++) {
        const std::vector<uint8_t> block = fixture_bytes(FRAME, frame + 1);
        put_stream_header(&w, false);
        put_uncompressed_block(&w, block);
        data.insert(data.end(), block.begin(), block.end());
    }
    write_file(dir / "s.lzx", bit_writer_finish(&w));

    run_result r = sh("$LZX -d --reset-interval 1 s.lzx");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir / "s") == data);
    r = sh("$LZX -dc --size 98304 s.lzx > plain");
    EXPECT_FALSE(r.status == 0 && read_file(dir / "plain") == data);
}

// Options out of range are refused before any file is touched, never clamped.
TEST_F(Cli, RefusesBadOptions) {
    write_file(dir / "in", sample(1000, 1));
    const char* const args[] = {
        "-w 22", "-w 14", "--window-bits=x", "-w", "--size -1", "--size 9223372036854775808", "--size 1e3",
        "--level 10", "-10", "--level=-1", "--reset-interval 4294967296", "--e8 2147483648", "--e8 0x",
        "--types 4", "--types ''", "--block-size 0", "--block-size 16777216", "--verbose=1", "--bogus", "-x",
        "-c -o x", "-o x in in",
    };
    for (const char* a : args) {
        SCOPED_TRACE(a);
        const run_result r = sh("$LZX " + std::string(a) + " in");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err_lines(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("lzx: ", 0), 0u) << r.err;
        EXPECT_EQ(names(), names_t{"in"});
    }
}

// An existing output is refused without -f and left as it was; with -f it
// is replaced. Names that give no output name are refused.
TEST_F(Cli, RefusesToOverwriteOrGuessNames) {
    const std::vector<uint8_t> data = sample(40000, 2);
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    write_file(dir / "in", data);
    write_file(dir / "in.lzx", old);
    write_file(dir / "other", data);

    struct row {
        const char* command;
        const char* named;  // the file the message names
    };
    const row rows[] = {
        {"$LZX in", "in.lzx"},
        {"$LZX -o other in", "other"},
        {"$LZX -d -o in --size 3 in.lzx", "in"},
        {"$LZX -d other", "other"},   // no .lzx to take off
        {"$LZX in.lzx", "in.lzx"},    // already has it
        {"$LZX -d .lzx", ".lzx"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        const run_result res = sh(r.command);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err_lines(), 1u) << res.err;
        EXPECT_EQ(res.err.rfind("lzx: " + std::string(r.named) + ": ", 0), 0u) << res.err;
        EXPECT_EQ(read_file(dir / "in.lzx"), old);
        EXPECT_EQ(read_file(dir / "in"), data);
        EXPECT_EQ(read_file(dir / "other"), data);
        EXPECT_EQ(names(), (names_t{"in", "in.lzx", "other"}));
    }

    run_result res = sh("$LZX -f in && $LZX -df --size 40000 in.lzx");
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_NE(read_file(dir / "in.lzx"), old);
    EXPECT_TRUE(read_file(dir / "in") == data);
}

// A broken or truncated stream: status 1, one line naming the input and the
// cause, and no output file, whole or temporary.
TEST_F(Cli, BrokenAndTruncatedStreams) {
    const std::vector<uint8_t> data = sample(100000, 4);
    write_file(dir / "in", data);
    ASSERT_EQ(sh("$LZX -c in > full && $LZX -c --types 3 in > stored").status, 0);
    const std::vector<uint8_t> full = read_file(dir / "full"), stored = read_file(dir / "stored");
    fs::remove(dir / "in");
    fs::remove(dir / "full");
    fs::remove(dir / "stored");

    struct row {
        const char* name;
        std::vector<uint8_t> stream;
        const char* options;
        const char* cause;
    };
    const row rows[] = {
        {"truncated", prefix(full, full.size() / 2), "--size 100000", "truncated stream"},
        // The stream ends exactly with its input: a byte or two more were
        // once decoded from the zero bytes past its end (in a last block
        // declared longer than its data), as an uncompressed one always did.
        {"a size one byte past the input's", full, "--size 100001", "truncated stream"},
        {"a size one byte past the input's, uncompressed", stored, "--size 100001", "truncated stream"},
        {"a size two bytes past the input's, uncompressed", stored, "--size 100002", "truncated stream"},
        // Sizes are 64-bit: one past 2^32 is a length like any other.
        {"a size past 2^32", full, "--size 4294967297", "truncated stream: the input ended after 98304 of 4294967297"},
        {"empty", {}, "--size 10", "truncated stream"},
        // Translation flag 1, a size, then block type 7. The message says
        // what was found and guesses at no option.
        {"invalid block type", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "", "corrupt stream after 0 bytes of output\n"},
        {"invalid block type, with a size", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "--size 10",
         "corrupt stream after 0 bytes of output\n"},
        // The count is of the output written: the three whole frames before
        // the block header that the extra bytes complete as type 7.
        {"ones after the end", with_ones(full), "", "corrupt stream after 98304 bytes of output\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_file(dir / "s.lzx", r.stream);
        const run_result res = sh("$LZX -d " + std::string(r.options) + " s.lzx");
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err_lines(), 1u) << res.err;
        EXPECT_EQ(res.err.rfind("lzx: s.lzx: " + std::string(r.cause), 0), 0u) << res.err;
        EXPECT_EQ(names(), names_t{"s.lzx"});
    }
}

// Read and write failures name the file and the system's reason; an output
// that cannot be created is found before any work.
TEST_F(Cli, ReadAndWriteFailures) {
    fs::create_directory(dir / "d");
    write_file(dir / "in", sample(5000, 5));
    struct row {
        const char* command;
        const char* message;
    };
    const row rows[] = {
        {"$LZX missing", "lzx: missing: No such file or directory\n"},
        {"$LZX d", "lzx: d: Is a directory\n"},
        {"$LZX -d -c d.lzx", "lzx: d.lzx: No such file or directory\n"},
        {"$LZX -c in > /dev/full", "lzx: (stdout): write error: No space left on device\n"},
        // -f would not replace a directory either, so it is not offered.
        {"$LZX -o d in", "lzx: d: Is a directory\n"},
        {"$LZX -f -o d in", "lzx: d: Is a directory\n"},
        {"$LZX -o nowhere/x in", "lzx: nowhere/x: No such file or directory\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        if (std::strstr(r.command, "/dev/full") && !dev_full_usable()) {
            std::printf("skipped %s: /dev/full is not a character device\n", r.command);
            continue;
        }
        const run_result res = sh(r.command);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, r.message);
        EXPECT_EQ(names(), (names_t{"d", "in"}));
        EXPECT_TRUE(fs::is_empty(dir / "d"));
    }
}

// Compressed data is neither written to nor read from a terminal unless -f.
TEST_F(Cli, RefusesTerminals) {
    if (std::system("script -qec true /dev/null > /dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a pty";
    write_file(dir / "in", sample(5000, 6));
    struct row {
        const char* inner;  // run with standard input and output on a terminal
        const char* message;
    };
    const row rows[] = {
        {"$LZX -c in 2>err", "lzx: (stdout): compressed data not written to a terminal (-f forces it)\n"},
        {"$LZX 2>err", "lzx: (stdout): compressed data not written to a terminal (-f forces it)\n"},
        {"$LZX -d >out 2>err", "lzx: (stdin): compressed data not read from a terminal (-f forces it)\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.inner);
        const run_result res = sh("script -qec " + quoted(r.inner) + " /dev/null > /dev/null");
        EXPECT_EQ(res.status, 1);
        const std::vector<uint8_t> err = read_file(dir / "err");
        EXPECT_EQ(std::string(err.begin(), err.end()), r.message);
        std::error_code ignored;
        fs::remove(dir / "err", ignored);
        fs::remove(dir / "out", ignored);
    }
    const run_result forced = sh("script -qec " + quoted("$LZX -fc in 2>err") + " /dev/null > /dev/null");
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(fs::file_size(dir / "err"), 0u);
}

TEST_F(Cli, VersionAndHelp) {
    run_result r = sh("$LZX -V > out");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<uint8_t> version = read_file(dir / "out");
    EXPECT_EQ(std::string(version.begin(), version.end()), "lzx " + std::string(lzx_version()) + "\n");

    r = sh("$LZX --help > out");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<uint8_t> help = read_file(dir / "out");
    const std::string text(help.begin(), help.end());
    EXPECT_EQ(text.rfind("usage: lzx ", 0), 0u);
    for (const char* option : {"--decode", "--stdout", "--output", "--force", "--window-bits", "--size",
                               "--reset-interval", "--e8", "--level", "--types", "--block-size", "--version"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

}  // namespace
