// The lzx program end to end, run through the shell in a scratch directory:
// round trips through files and pipes at several window sizes and reset
// intervals (exact bytes with --size, whole frames without), the E8
// translation of a short last frame, and every refusal and
// failure: one line on stderr naming the file, status 1, and no output file
// (nor a temporary one) left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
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
#include "tests/support/poison.h"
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
        std::string line = "cd " + quoted(dir.string()) + " && export LZX=" + quoted(LZX_PATH) +
#ifdef LZXENC_PATH
                           " LZXENC=" + quoted(LZXENC_PATH) +
#endif
                           " && { " + command + "; } 2> " + quoted(err_path().string());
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
        {"--sync", 100000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.options) + ", " + std::to_string(r.size) + " bytes");
        const std::vector<uint8_t> data = sample(r.size, static_cast<uint32_t>(r.size));
        std::error_code ignored;
        fs::remove(dir / "in.lzx", ignored);
        write_file(dir / "in", data);
        run_result res = sh("$LZX -F raw " + std::string(r.options) + " in");
        ASSERT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(res.err, "");
        EXPECT_EQ(read_file(dir / "in"), data);
        fs::remove(dir / "in");

        // The encoder's options are ignored when decoding; the window's are needed.
        res = sh("$LZX -d -F raw " + std::string(r.options) + " --size " + std::to_string(r.size) + " in.lzx");
        ASSERT_EQ(res.status, 0) << res.err;
        EXPECT_TRUE(read_file(dir / "in") == data);
        EXPECT_EQ(names(), (names_t{"in", "in.lzx"}));

        // Without the size, whole frames, and a warning when a last frame
        // was not written.
        res = sh("$LZX -dc -F raw " + std::string(r.options) + " in.lzx > whole");
        ASSERT_EQ(res.status, r.size % FRAME ? 2 : 0) << res.err;
        EXPECT_TRUE(read_file(dir / "whole") == prefix(data, r.size / FRAME * FRAME));
        fs::remove(dir / "whole");
    }
}

// .lzx files record how they were written: every byte comes back without
// options, whatever the length and the window; concatenated files decode to
// their contents; a file that is damaged, cut short or not of this format
// fails with a message that says which, and leaves no output.
TEST_F(Cli, LzxFilesDescribeThemselves) {
    const std::vector<uint8_t> a = sample(100000, 21), b = sample(1075, 22), c = sample(2 * FRAME + 32760, 23);
    write_file(dir / "a", a);
    write_file(dir / "b", b);
    write_file(dir / "c", c);
    ASSERT_EQ(sh("$LZX -k a && $LZX -w 21 b && $LZX -9 --e8 100000 c").status, 0);
    for (const char* name : {"a", "b", "c"}) fs::rename(dir / name, dir / (std::string(name) + ".orig"));
    run_result r = sh("$LZX -d a.lzx b.lzx c.lzx");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir / "a") == a);
    EXPECT_TRUE(read_file(dir / "b") == b);
    EXPECT_TRUE(read_file(dir / "c") == c);

    r = sh("cat a.lzx b.lzx | $LZX -dc > ab");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_TRUE(read_file(dir / "ab") == ab);

    // -t reads and checks, -l lists; neither writes a file.
    r = sh("$LZX -t a.lzx b.lzx && $LZX -l a.lzx b.lzx > list");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> list = read_file(dir / "list");
    const std::string listed(list.begin(), list.end());
    EXPECT_NE(listed.find(" 100000 "), std::string::npos) << listed;
    EXPECT_NE(listed.find(" 1075 "), std::string::npos) << listed;
    EXPECT_NE(listed.find("2^21"), std::string::npos) << listed;

    const std::vector<uint8_t> file = read_file(dir / "a.lzx");
    std::vector<uint8_t> flipped = file;
    flipped[flipped.size() / 2] ^= 0x20;
    std::vector<uint8_t> garbage = file;
    garbage.insert(garbage.end(), {'x', 'y', 'z'});
    write_file(dir / "half.lzx", prefix(file, file.size() / 2));
    write_file(dir / "flipped.lzx", flipped);
    write_file(dir / "garbage.lzx", garbage);
    write_file(dir / "plain.lzx", a);
    ASSERT_EQ(sh("$LZX -F raw -c a.orig > raw.lzx").status, 0);
    struct row {
        const char* command;
        const char* message;
    };
    const row rows[] = {
        {"$LZX -d half.lzx", "lzx: half.lzx: truncated file: the input ends inside it\n"},
        {"$LZX -d flipped.lzx", "lzx: flipped.lzx: corrupt file"},
        {"$LZX -t flipped.lzx", "lzx: flipped.lzx: corrupt file"},
        {"$LZX -d garbage.lzx", "lzx: garbage.lzx: trailing garbage after the data\n"},
        {"$LZX -d plain.lzx", "lzx: plain.lzx: not an .lzx file (a bare LZX stream is read with --format=raw)\n"},
        {"$LZX -d raw.lzx", "lzx: raw.lzx: not an .lzx file (a bare LZX stream is read with --format=raw)\n"},
        {"$LZX -d --size 100000 a.lzx", "lzx: --size: an .lzx file records it"},
        {"$LZX -l -F raw raw.lzx", "lzx: -l: a raw stream records nothing to list"},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.command);
        fs::remove(dir / "a");
        for (const char* out : {"half", "flipped", "garbage", "plain", "raw"}) fs::remove(dir / out);
        const run_result res = sh(w.command);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err.rfind(w.message, 0), 0u) << res.err;
        EXPECT_EQ(res.err_lines(), 1u) << res.err;
        for (const char* out : {"a", "half", "flipped", "garbage", "plain", "raw"})
            EXPECT_FALSE(fs::exists(dir / out)) << out;
    }
    // The raw stream with its options gives the file back.
    r = sh("$LZX -d -F raw --size 100000 -c raw.lzx > back");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir / "back") == a);
}

// Standard input to standard output, and - as either name.
TEST_F(Cli, PipeRoundTrips) {
    const std::vector<uint8_t> data = sample(70000, 3);
    write_file(dir / "in", data);

    run_result r = sh("$LZX -F raw -w 21 < in | $LZX -d -F raw -w 21 --size 70000 > out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(dir / "out") == data);

    r = sh("$LZX -F raw -c -3 --e8 70000 - < in > s && $LZX -d -F raw -o out2 - < s");
    ASSERT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(read_file(dir / "out2") == prefix(data, 2 * FRAME));
    // A warning says that the last frame's bytes were not written, and how
    // to get them; -q keeps it quiet, with the same status.
    EXPECT_EQ(r.err_lines(), 1u);
    EXPECT_NE(r.err.find("--size 70000 brings them back"), std::string::npos) << r.err;
    r = sh("$LZX -d -q -F raw -c - < s > /dev/null");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");

    // Input after what the length takes is ignored, where the bytes before
    // it are the stream's own: a stream whose calls are translated goes on
    // past a size inside a frame, whose last bytes it would translate by
    // that frame's size, and is refused.
    r = sh("$LZX -F raw -c in > plain && cat plain in | $LZX -d -F raw -v --size 70000 -c - > out3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir / "out3") == data);
    EXPECT_EQ(r.err.find("--size"), std::string::npos) << r.err;
    r = sh("cat s in | $LZX -d -F raw --size 70000 -c - > out4");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ends inside a frame of a translated stream"), std::string::npos) << r.err;
}

// The thread count changes nothing of the bytes: the same file from every
// encoding, the same content from every decoding, through pipes too, where
// the per-span records say where each span ends. A damaged file fails
// alike, and leaves no output.
TEST_F(Cli, ThreadsGiveTheSameBytes) {
    const std::vector<uint8_t> data = sample(40 * FRAME + 1234, 31);
    write_file(dir / "in", data);
    const char* const encodings[] = {"-T1", "-T2", "--threads=0", "-T 7"};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(encodings[i]);
        const run_result r = sh("$LZX -c -1 --reset-interval 2 --e8 1000000 " + std::string(encodings[i]) +
                                " in > in." + std::to_string(i) + ".lzx");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::vector<uint8_t> file = read_file(dir / "in.0.lzx");
    for (const char* name : {"in.1.lzx", "in.2.lzx", "in.3.lzx"}) EXPECT_TRUE(read_file(dir / name) == file);
    for (const char* t : {"-T1", "-T3", "-T0"}) {
        SCOPED_TRACE(t);
        run_result r = sh("$LZX -dc " + std::string(t) + " in.0.lzx > out && cat in.0.lzx | $LZX -dc " + t +
                          " > piped && $LZX -t " + t + " in.0.lzx");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_file(dir / "out") == data);
        EXPECT_TRUE(read_file(dir / "piped") == data);
    }
    std::vector<uint8_t> broken = file;
    broken[broken.size() / 2] ^= 4;
    write_file(dir / "broken.lzx", broken);
    for (const char* t : {"-T1", "-T3"}) {
        const run_result r = sh("$LZX -d " + std::string(t) + " broken.lzx");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("lzx: broken.lzx: corrupt file", 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(dir / "broken"));
    }
}

// Raw streams with reset points decode on several threads with -T: the
// same bytes, messages and status as on one, from a file (mapped) or a
// pipe, with a size, without one (the warning of an incomplete last frame
// included) and for a broken stream.
TEST_F(Cli, RawStreamsOnSeveralThreads) {
    const std::vector<uint8_t> data = sample(30 * FRAME + 500, 17);
    write_file(dir / "in", data);
    ASSERT_EQ(sh("$LZX -F raw -c --reset-interval 2 --e8 1000000 in > s.raw").status, 0);
    const std::vector<uint8_t> stream = read_file(dir / "s.raw");
    std::vector<uint8_t> broken = stream;
    broken[broken.size() / 2] ^= 0x21;
    write_file(dir / "broken.raw", broken);
    const std::string size = " --size " + std::to_string(data.size());
    const std::string cases[] = {
        "-dc -F raw --reset-interval 2" + size + " s.raw",     "-dc -F raw --reset-interval 2 s.raw",
        "-dc -F raw --reset-interval 2" + size + " < s.raw",   "-dc -F raw --reset-interval 2" + size + " broken.raw",
        "-t -F raw --reset-interval 2" + size + " broken.raw", "-t -F raw --reset-interval 2" + size + " s.raw"};
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        const run_result one = sh("$LZX -T1 " + c + " > one");
        const std::vector<uint8_t> one_out = read_file(dir / "one");
        for (const char* t : {"-T3", "-T0"}) {
            const run_result many = sh("$LZX " + std::string(t) + " " + c + " > many");
            EXPECT_EQ(many.status, one.status);
            EXPECT_EQ(many.err, one.err);
            EXPECT_TRUE(read_file(dir / "many") == one_out);
        }
    }
    const run_result whole = sh("$LZX -dc -T4 -F raw --reset-interval 2" + size + " s.raw > out");
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(read_file(dir / "out") == data);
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
    r = sh("$LZX -d a.lzx && $LZX -d b.lzx");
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

    run_result r = sh("$LZX -d -F raw --reset-interval 1 s.lzx");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir / "s") == data);
    r = sh("$LZX -dc -F raw --size 98304 s.lzx > plain");
    EXPECT_FALSE(r.status == 0 && read_file(dir / "plain") == data);
}

// Options out of range are refused before any file is touched, never clamped.
TEST_F(Cli, RefusesBadOptions) {
    write_file(dir / "in", sample(1000, 1));
    const char* const args[] = {
        "-w 22",
        "-w 14",
        "--window-bits=x",
        "-w",
        "--size -1",
        "--size 9223372036854775808",
        "--size 1e3",
        "--level 10",
        "-10",
        "--level=-1",
        "--reset-interval 4294967296",
        "--e8 2147483648",
        "--e8 0x",
        "--types 4",
        "--types ''",
        "--block-size 0",
        "--block-size 16777216",
        "--verbose=1",
        "--bogus",
        "-x",
        "-c -o x",
        "-o x in in",
        "-T 4097",
        "--threads x",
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
        {"$LZX in", "in.lzx"},          {"$LZX -o other in", "other"},
        {"$LZX -d -o in in.lzx", "in"}, {"$LZX -d other", "other"},  // no .lzx to take off
        {"$LZX in.lzx", "in.lzx"},                                   // already has it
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

    run_result res = sh("$LZX -f in && $LZX -df in.lzx");
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_NE(read_file(dir / "in.lzx"), old);
    EXPECT_TRUE(read_file(dir / "in") == data);
}

// A broken or truncated stream: status 1, one line naming the input and the
// cause, and no output file, whole or temporary.
TEST_F(Cli, BrokenAndTruncatedStreams) {
    const std::vector<uint8_t> data = sample(100000, 4);
    write_file(dir / "in", data);
    ASSERT_EQ(sh("$LZX -F raw -c in > full && $LZX -F raw -c --types 3 in > stored").status, 0);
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
        {"invalid block type, with a size",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "--size 10",
         "corrupt stream after 0 bytes of output"},
        // The count is of the output written: the three whole frames before
        // the block header that the extra bytes complete as type 7.
        {"ones after the end", with_ones(full), "", "corrupt stream after 98304 bytes of output\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_file(dir / "s.lzx", r.stream);
        const run_result res = sh("$LZX -d -F raw " + std::string(r.options) + " s.lzx");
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

// ---- Around the bytes: special files, links, the input as the output,
// attributes, signals and limits.

bool names_a_fifo(const fs::path& p) {
    return fs::is_fifo(fs::symlink_status(p));
}

// Runs a command with a reader on the FIFO "fifo" in the background, which
// writes what it reads to "got". The reader gives up after a while, so that
// a FIFO replaced by a regular file fails the test instead of hanging it.
std::string with_fifo_reader(const std::string& command) {
    return "timeout 20 cat fifo > got & " + command + "; s=$?; wait; exit $s";
}

// A device or FIFO under the output name is written in place, with or
// without -f, and never replaced by a regular file: as root, -df -o
// /dev/null once replaced the device. A failure leaves it where it is.
TEST_F(Cli, DevicesAndFifosAreWrittenInPlace) {
    const std::vector<uint8_t> data = sample(70000, 9);
    write_file(dir / "in", data);
    ASSERT_EQ(sh("$LZX -c in > in.lzx").status, 0);
    const std::vector<uint8_t> stream = read_file(dir / "in.lzx");
    write_file(dir / "bad.lzx", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);

    struct row {
        const char* command;
        int status;
        std::vector<uint8_t> want;  // what the reader gets
    };
    const row rows[] = {
        {"$LZX -o fifo in", 0, stream},      {"$LZX -f --sync -o fifo in", 0, stream},
        {"$LZX -d -o fifo in.lzx", 0, data}, {"$LZX -df --sync -o fifo in.lzx", 0, data},
        {"$LZX -df -o fifo bad.lzx", 1, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        const run_result res = sh(with_fifo_reader(r.command));
        EXPECT_EQ(res.status, r.status) << res.err;
        EXPECT_TRUE(names_a_fifo(dir / "fifo"));
        EXPECT_TRUE(read_file(dir / "got") == r.want);
    }

    // A device of its own, with the null device's numbers, where this user
    // may make one.
    if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod is not permitted here: the device rows were not run";
    for (const char* command : {"$LZX -o null in", "$LZX -df --sync -o null in.lzx"}) {
        SCOPED_TRACE(command);
        const run_result res = sh(command);
        EXPECT_EQ(res.status, 0) << res.err;
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status(dir / "null")));
    }
}

// A symbolic link as the output name is refused without -f; with -f the
// link itself is replaced and its target left as it was, so that a link is
// never followed to overwrite another file. A link to a FIFO or device is
// written through, as the FIFO itself is.
TEST_F(Cli, SymbolicLinkAsOutput) {
    const std::vector<uint8_t> data = sample(20000, 10);
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    write_file(dir / "in", data);
    ASSERT_EQ(sh("$LZX -c in > want").status, 0);
    const std::vector<uint8_t> want = read_file(dir / "want");

    struct row {
        const char* target;
        const char* command;
        bool replaced;
    };
    const row rows[] = {
        {"target", "$LZX -o link in", false},
        {"target", "$LZX -f -o link in", true},
        {"nowhere", "$LZX -o link in", false},
        {"nowhere", "$LZX -f -o link in", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.command) + ", link to " + r.target);
        std::error_code ignored;
        fs::remove(dir / "link", ignored);
        write_file(dir / "target", old);
        fs::create_symlink(r.target, dir / "link");
        const run_result res = sh(r.command);
        EXPECT_EQ(read_file(dir / "target"), old);
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
        if (r.replaced) {
            EXPECT_EQ(res.status, 0) << res.err;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "link")));
            EXPECT_TRUE(read_file(dir / "link") == want);
        } else {
            EXPECT_EQ(res.status, 1);
            EXPECT_EQ(res.err, "lzx: link: already exists (-f replaces it)\n");
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link")));
        }
    }

    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_symlink("fifo", dir / "to-fifo");
    const run_result res = sh(with_fifo_reader("$LZX -o to-fifo in"));
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "to-fifo")));
    EXPECT_TRUE(names_a_fifo(dir / "fifo"));
    EXPECT_TRUE(read_file(dir / "got") == want);
}

// The output is never the input, however it is named, with or without -f:
// -f -o x x once replaced the input with its own encoding, and -d -f -o
// x.lzx x.lzx with its decoding, both with status 0.
TEST_F(Cli, OutputIsNeverTheInput) {
    const std::vector<uint8_t> data = sample(40000, 11);
    write_file(dir / "in", data);
    ASSERT_EQ(sh("$LZX in").status, 0);
    const std::vector<uint8_t> stream = read_file(dir / "in.lzx");
    fs::create_hard_link(dir / "in", dir / "hard");
    fs::create_symlink("in", dir / "soft");
    fs::create_hard_link(dir / "in.lzx", dir / "x.lzx");
    fs::create_hard_link(dir / "in.lzx", dir / "x");
    const names_t before = names();

    struct row {
        const char* command;
        const char* named;
    };
    const row rows[] = {
        {"$LZX -f -o in in", "in"},
        {"$LZX -o in in", "in"},
        {"$LZX -f -o hard in", "hard"},
        {"$LZX -f -o soft in", "soft"},
        {"$LZX -d -f -o in.lzx in.lzx", "in.lzx"},
        {"$LZX -df x.lzx", "x"},  // the name it derives is a hard link to the input
        {"$LZX -c in >> in", "(stdout)"},
        {"$LZX -dc < in.lzx >> in.lzx", "(stdout)"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        const run_result res = sh(r.command);
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, "lzx: " + std::string(r.named) + ": is the input file (nothing written)\n");
        EXPECT_TRUE(read_file(dir / "in") == data);
        EXPECT_TRUE(read_file(dir / "in.lzx") == stream);
        EXPECT_EQ(names(), before);
    }
}

// A new output file gets its input's permission bits, owner and group, and
// its times to the nanosecond, both ways; set-id bits come along where the
// owner and group are kept (root keeps any). A 0600 file once gave a 0644
// .lzx and back, dated when it was written. From a pipe there is nothing to
// copy: the usual mode under the umask.
TEST_F(Cli, OutputKeepsModeOwnerAndTimes) {
    const bool root = geteuid() == 0;
    const std::vector<uint8_t> data = sample(30000, 12);
    struct row {
        mode_t mode;
        bool needs_root;  // gives the input another owner and group
    };
    const row rows[] = {{0600, false}, {0640, false}, {0444, false}, {04755, true}, {02750, true}};
    const struct timespec times[2] = {{1000000000, 5}, {1234567890, 123456789}};  // access, modification
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.mode));
        if (r.needs_root && !root) {
            std::printf("skipped mode %o: only root can give the input another owner\n", r.mode);
            continue;
        }
        std::error_code ignored;
        fs::remove(dir / "in", ignored);
        fs::remove(dir / "in.lzx", ignored);
        write_file(dir / "in", data);
        if (r.needs_root) {
            ASSERT_EQ(chown((dir / "in").c_str(), 1234, 5678), 0);
        }
        ASSERT_EQ(chmod((dir / "in").c_str(), r.mode), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / "in").c_str(), times, 0), 0);
        struct stat want;
        ASSERT_EQ(stat((dir / "in").c_str(), &want), 0);

        for (const char* command : {"$LZX in && rm in", "$LZX -d in.lzx"}) {
            SCOPED_TRACE(command);
            ASSERT_EQ(sh(command).status, 0);
            struct stat got;
            ASSERT_EQ(stat((dir / (fs::exists(dir / "in") ? "in" : "in.lzx")).c_str(), &got), 0);
            EXPECT_EQ(got.st_mode & 07777, r.mode);
            EXPECT_EQ(got.st_uid, want.st_uid);
            EXPECT_EQ(got.st_gid, want.st_gid);
            EXPECT_EQ(got.st_mtim.tv_sec, times[1].tv_sec);
            EXPECT_EQ(got.st_mtim.tv_nsec, times[1].tv_nsec);
            EXPECT_EQ(got.st_atim.tv_sec, times[0].tv_sec);
            EXPECT_EQ(got.st_atim.tv_nsec, times[0].tv_nsec);
        }
        EXPECT_TRUE(read_file(dir / "in") == data);
    }

    write_file(dir / "plain", data);
    ASSERT_EQ(chmod((dir / "plain").c_str(), 0600), 0);
    ASSERT_EQ(sh("umask 027 && $LZX -o piped < plain").status, 0);
    struct stat piped;
    ASSERT_EQ(stat((dir / "piped").c_str(), &piped), 0);
    EXPECT_EQ(piped.st_mode & 07777, 0640u);
}

// Starts lzx in dir with standard input from a pipe whose write end goes to
// *feed, and stdout and stderr on /dev/null. The child gets the signals as a
// shell gives them to a job in the foreground (default actions, nothing
// blocked), except ignored, which it gets ignored, as nohup leaves SIGHUP.
pid_t start_lzx(const fs::path& dir, const std::vector<std::string>& args, int ignored, int* feed) {
    std::vector<char*> argv = {const_cast<char*>(LZX_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int p[2];
    if (pipe(p) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (dup2(p[0], STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(127);
        close(p[0]);
        close(p[1]);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
        if (ignored) signal(ignored, SIG_IGN);
        execv(LZX_PATH, argv.data());
        _exit(127);
    }
    close(p[0]);
    *feed = p[1];
    return pid;
}

// SIGINT, SIGTERM and SIGHUP to lzx while it reads a slow pipe: it removes its
// temporary file and ends by the signal, which a shell shows as status 128 +
// the signal; such files were once left behind. A signal ignored from the
// start (nohup) stays ignored, and the run completes.
TEST_F(Cli, SignalsRemoveTheTemporaryFile) {
    const std::vector<uint8_t> data = sample(5000, 13);
    write_file(dir / "in", data);
    ASSERT_EQ(sh("$LZX -c in > in.lzx").status, 0);
    const std::vector<uint8_t> stream = read_file(dir / "in.lzx");
    fs::remove(dir / "in");
    fs::remove(dir / "in.lzx");
    struct row {
        int sig;
        std::vector<std::string> args;
        int ignored;
    };
    const row rows[] = {
        {SIGINT, {"-o", "out"}, 0},
        {SIGTERM, {"-d", "-o", "out", "-"}, 0},
        {SIGHUP, {"-9", "-o", "out"}, 0},
        {SIGHUP, {"-o", "out"}, SIGHUP},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(strsignal(r.sig)) + (r.ignored ? ", ignored" : "") + ", " + r.args[0]);
        std::error_code ignored;
        fs::remove(dir / "out", ignored);
        int feed = -1;
        const pid_t pid = start_lzx(dir, r.args, r.ignored, &feed);
        ASSERT_GT(pid, 0);
        // Part of the input, so that the program waits for the rest.
        const std::vector<uint8_t>& input = r.args[0] == "-d" ? stream : data;
        ASSERT_EQ(write(feed, input.data(), 1000), 1000);
        // The temporary file exists from before the first read.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool temp_seen = false;
        while (!temp_seen && std::chrono::steady_clock::now() < deadline) {
            for (const std::string& name : names()) temp_seen = temp_seen || name.rfind("out.", 0) == 0;
            if (!temp_seen) usleep(10000);
        }
        EXPECT_TRUE(temp_seen);
        kill(pid, r.sig);
        if (r.ignored) {
            ASSERT_EQ(write(feed, data.data() + 1000, data.size() - 1000), static_cast<ssize_t>(data.size() - 1000));
        }
        close(feed);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (r.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(names(), names_t{"out"});
            EXPECT_EQ(sh("$LZX -dc out > back").status, 0);
            EXPECT_TRUE(read_file(dir / "back") == data);
            fs::remove(dir / "back");
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.sig) << status;
            EXPECT_EQ(names(), names_t{});
        }
    }
}

// A file-size limit and a closed pipe make the write fail, and that is
// reported: one line, status 1, no temporary file. They once killed the
// program (status 153, a temporary file left; status 141) although the
// manual promises 0 or 1.
TEST_F(Cli, FileSizeLimitAndClosedPipe) {
    const std::vector<uint8_t> data = sample(300000, 14);
    write_file(dir / "in", data);
    ASSERT_EQ(sh("$LZX -0 in").status, 0);
    const std::vector<uint8_t> stream = read_file(dir / "in.lzx");
    struct row {
        const char* command;
        const char* message;
    };
    const row rows[] = {
        // 20 blocks of 512 bytes (the shell's unit for -f) are far less
        // than either output.
        {"ulimit -f 20 && $LZX -f in", "lzx: in.lzx: write error: File too large\n"},
        {"ulimit -f 20 && $LZX -d -o out in.lzx", "lzx: out: write error: File too large\n"},
        // Both outputs are larger than a pipe holds: the reader leaves
        // while they are written.
        {"{ $LZX -0 -c in; echo $? > status; } | head -c 1 > /dev/null", "lzx: (stdout): write error: Broken pipe\n"},
        {"{ $LZX -dc in.lzx; echo $? > status; } | head -c 1 > /dev/null", "lzx: (stdout): write error: Broken pipe\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        run_result res = sh(r.command);
        if (fs::exists(dir / "status")) {
            const std::vector<uint8_t> status = read_file(dir / "status");
            res.status = std::atoi(std::string(status.begin(), status.end()).c_str());
            fs::remove(dir / "status");
        }
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.err, r.message);
        EXPECT_EQ(names(), (names_t{"in", "in.lzx"}));
        EXPECT_TRUE(read_file(dir / "in.lzx") == stream);
    }
}

// Out of memory is one line and status 1, with no temporary file left; it
// once aborted on std::bad_alloc (status 134, a temporary file left). A
// sparse file larger than the address space allowed makes the input of a raw
// stream without reset points, which is encoded whole, fail to fit (a .lzx
// file goes span by span, in bounded memory).
TEST_F(Cli, OutOfMemory) {
    if (POISON_CHECKS) GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
    write_file(dir / "big", {});
    fs::resize_file(dir / "big", 1u << 30);
    const run_result res = sh("ulimit -v 200000 && $LZX -F raw big");
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "lzx: big: out of memory\n");
    EXPECT_EQ(names(), names_t{"big"});
}

// Descriptors 0 to 2 closed at the start are not taken by the files the
// program opens: with standard input and standard error closed, -v's summary
// was once written into the output file. With standard output closed, -c
// fails instead of writing nowhere.
TEST_F(Cli, ClosedStandardDescriptors) {
    const std::vector<uint8_t> data = sample(20000, 15);
    write_file(dir / "in", data);
    ASSERT_EQ(sh("$LZX -c in > want").status, 0);
    run_result res = sh("$LZX -v -o out in 0<&- 2>&-");
    EXPECT_EQ(res.status, 0);
    EXPECT_TRUE(read_file(dir / "out") == read_file(dir / "want"));
    res = sh("$LZX -d -v -o back out 0<&- 2>&-");
    EXPECT_EQ(res.status, 0);
    EXPECT_TRUE(read_file(dir / "back") == data);
    res = sh("$LZX -c in >&-");
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "lzx: (stdout): write error: Bad file descriptor\n");
}

// Names as long as the directory takes: the temporary name beside the output
// is shortened, never the output's own name. An input of 251 characters
// once failed with "File name too long".
TEST_F(Cli, LongestNames) {
    const long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max < 16 || name_max > 4096) GTEST_SKIP() << "no usable name limit: " << name_max;
    const std::string name(static_cast<size_t>(name_max) - 4, 'n');
    const std::vector<uint8_t> data = sample(10000, 16);
    write_file(dir / name, data);
    run_result res = sh("$LZX " + name);  // the output's name is the longest there is
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(names(), (names_t{name, name + ".lzx"}));
    res = sh("$LZX -df " + name + ".lzx");  // replacing the input's name
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(names(), (names_t{name, name + ".lzx"}));
    EXPECT_TRUE(read_file(dir / name) == data);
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

// --help and --version whose text cannot be written: status 1 and a line
// that says so; both once ended with status 0.
TEST_F(Cli, HelpAndVersionReportWriteFailures) {
    struct row {
        const char* command;
        const char* message;
    };
    const row rows[] = {
        {"$LZX -V >&-", "lzx: (stdout): write error: Bad file descriptor\n"},
        {"$LZX --help >&-", "lzx: (stdout): write error: Bad file descriptor\n"},
        {"$LZX --version > /dev/full", "lzx: (stdout): write error: No space left on device\n"},
        {"$LZX -h > /dev/full", "lzx: (stdout): write error: No space left on device\n"},
#ifdef LZXENC_PATH
        {"$LZXENC --help >&-", "lzxenc: (stdout): write error: Bad file descriptor\n"},
#endif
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
    }
}

}  // namespace
