// The lzxenc program end to end: lzxenc, then the real lzxdec, in a scratch
// directory; its failures (one line on stderr, a nonzero status, no output
// file left behind); and the bundled sample stream in examples/.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

namespace fs = std::filesystem;

namespace {

constexpr size_t FRAME = 32768;

// A fresh directory, removed with everything in it at the end.
struct scratch_dir {
    fs::path path;
    scratch_dir() {
        std::string tmpl = (fs::temp_directory_path() / "lzxenc_test.XXXXXX").string();
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~scratch_dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

struct run_result {
    int status;
    std::string err;
};

// Runs a shell command in dir with stderr captured; the exit status, or -1.
run_result run_in(const scratch_dir& dir, const std::string& command) {
    const fs::path err = dir.path.parent_path() / (dir.path.filename().string() + ".stderr");
    const std::string line = "cd " + quoted(dir.path.string()) + " && " + command + " 2> " + quoted(err.string());
    const int raw = std::system(line.c_str());
    run_result r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}};
    const std::vector<uint8_t> bytes = read_file(err);
    r.err.assign(bytes.begin(), bytes.end());
    std::error_code ec;
    fs::remove(err, ec);
    return r;
}

#ifdef LZXENC_PATH
run_result lzxenc(const scratch_dir& dir, const std::string& args) {
    return run_in(dir, quoted(LZXENC_PATH) + " " + args);
}
#endif

int lzxdec(const scratch_dir& dir) {
    return run_in(dir, quoted(LZXDEC_PATH)).status;
}

std::vector<uint8_t> text_like(size_t n, uint32_t seed) {
    static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta, "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < n) {
        const char* w = words[rng() % 6];
        out.insert(out.end(), w, w + std::strlen(w));
        if (rng() % 40 == 0) out.push_back(static_cast<uint8_t>(rng()));
    }
    out.resize(n);
    return out;
}

}  // namespace

#ifdef LZXENC_PATH

// Every complete frame comes back, whatever the options; lzxdec ends with
// status 0 (the input ran out).
TEST(Lzxenc, ThenLzxdecGivesBackEveryFrame) {
    const struct {
        const char* args;
        size_t size;
        bool pad;
    } rows[] = {
        {"", 100000, false},
        {"--level 0", 70000, false},
        {"--level 9", 80000, false},
        {"--types 1", 100000, false},
        {"--types 2 --pad", 100000, true},
        {"--types 3", 3 * FRAME, false},
        {"--types 12 --block-size 5000", 90000, false},
        {"--e8 12000000", 4 * FRAME, false},
        {"--pad", 1, true},
        {"", 0, false},
        {"--seed 3 --chaos", 150000, false},
        {"--seed 4 --chaos --types 23 --pad --e8 77777", 99999, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args);
        scratch_dir dir;
        ASSERT_FALSE(dir.path.empty());
        const std::vector<uint8_t> data = text_like(row.size, 7);
        write_file(dir.path / "plain", data);
        run_result enc = lzxenc(dir, std::string(row.args) + " plain input.bin");
        ASSERT_EQ(enc.status, 0) << enc.err;
        EXPECT_EQ(lzxdec(dir), 0);
        std::vector<uint8_t> want = data;
        want.resize(row.pad ? (data.size() + FRAME - 1) / FRAME * FRAME : data.size() / FRAME * FRAME, 0);
        EXPECT_TRUE(read_file(dir.path / "output.bin") == want);
    }
}

TEST(Lzxenc, RealMachineCodeWithCallTranslation) {
    const char* candidates[] = {"/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/bin/cmake", LZXDEC_PATH};
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    std::vector<uint8_t> data;
    for (const char* c : candidates) {
        std::error_code ec;
        if (!fs::is_regular_file(c, ec)) continue;
        data = read_file(c);
        if (data.size() > (1u << 20)) data.resize(1u << 20);
        break;
    }
    if (data.size() < FRAME) GTEST_SKIP() << "no machine code found";
    write_file(dir.path / "code", data);
    run_result enc = lzxenc(dir, "--e8 12000000 --pad code input.bin");
    ASSERT_EQ(enc.status, 0) << enc.err;
    EXPECT_EQ(lzxdec(dir), 0);
    data.resize((data.size() + FRAME - 1) / FRAME * FRAME, 0);
    EXPECT_TRUE(read_file(dir.path / "output.bin") == data);
}

// The bytes of an incomplete last frame do not come back from lzxdec: the
// program says so, unless --pad makes the frames whole. -v reports sizes.
TEST(Lzxenc, WarnsAboutAnIncompleteLastFrame) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    write_file(dir.path / "plain", text_like(40000, 1));
    run_result r = lzxenc(dir, "plain out.lzx");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("plain"), std::string::npos) << r.err;
    r = lzxenc(dir, "--pad -v plain out.lzx");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("40000 ->"), std::string::npos) << r.err;
}

// Each failure: a nonzero status, one line on stderr that names what went
// wrong, and no output file (nor a temporary one) left in the directory.
TEST(Lzxenc, FailuresLeaveNoOutput) {
    const struct {
        const char* name;
        const char* args;
        const char* says;  // expected in the message
    } rows[] = {
        {"no arguments", "", "usage"},
        {"one file", "plain", "usage"},
        {"three files", "plain out.lzx more", "more"},
        {"unknown option", "--bogus plain out.lzx", "--bogus"},
        {"level too high", "--level 10 plain out.lzx", "--level"},
        {"level not a number", "--level x plain out.lzx", "--level"},
        {"level 010, which is ten", "--level 010 plain out.lzx", "--level"},
        {"no such type", "--types 4 plain out.lzx", "--types"},
        {"e8 without a size", "plain out.lzx --e8", "--e8"},
        {"e8 size too large", "--e8 2147483648 plain out.lzx", "--e8"},
        {"block size 0", "--block-size 0 plain out.lzx", "--block-size"},
        {"block size past 24 bits", "--block-size 16777216 plain out.lzx", "--block-size"},
        {"window below 2^15", "--window-bits 14 plain out.lzx", "--window-bits"},
        {"window above 2^21", "-w 22 plain out.lzx", "--window-bits"},
        {"window bits missing", "plain out.lzx -w", "--window-bits"},
        {"negative reset interval", "--reset-interval -1 plain out.lzx", "--reset-interval"},
        {"reset interval past 32 bits", "--reset-interval 4294967296 plain out.lzx", "--reset-interval"},
        {"missing input", "absent out.lzx", "absent"},
        {"input is a directory", "sub out.lzx", "sub"},
        {"output in a missing directory", "plain nowhere/out.lzx", "nowhere/out.lzx"},
        {"output is a directory", "plain sub", "sub"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        scratch_dir dir;
        ASSERT_FALSE(dir.path.empty());
        write_file(dir.path / "plain", text_like(5000, 2));
        fs::create_directory(dir.path / "sub");
        write_file(dir.path / "sub" / "kept", {1, 2, 3});
        const std::vector<std::string> before = dir.names();
        run_result r = lzxenc(dir, row.args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
        EXPECT_EQ(dir.names(), before);
        EXPECT_EQ(read_file(dir.path / "sub" / "kept"), (std::vector<uint8_t>{1, 2, 3}));
    }
}

// OUT is handled as lzx handles its output: OUT that is IN, through any
// link, is refused with status 3 and both are left as they were (IN was once
// replaced by its own encoding); a device under the name is written in
// place, never replaced; a new OUT gets IN's mode.
TEST(Lzxenc, OutputIsNeverTheInputNorAReplacedDevice) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::vector<uint8_t> data = text_like(5000, 3);
    write_file(dir.path / "plain", data);
    fs::create_hard_link(dir.path / "plain", dir.path / "hard");
    fs::create_symlink("plain", dir.path / "soft");
    for (const char* out : {"plain", "hard", "soft"}) {
        SCOPED_TRACE(out);
        const run_result r = lzxenc(dir, std::string("plain ") + out);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "lzxenc: " + std::string(out) + ": is the input file (nothing written)\n");
        EXPECT_TRUE(read_file(dir.path / "plain") == data);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"hard", "plain", "soft"}));
    }

    ASSERT_EQ(chmod((dir.path / "plain").c_str(), 0640), 0);
    ASSERT_EQ(lzxenc(dir, "--pad plain out.lzx").status, 0);
    struct stat st;
    ASSERT_EQ(stat((dir.path / "out.lzx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    if (mknod((dir.path / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod is not permitted here: the device case was not run";
    EXPECT_EQ(lzxenc(dir, "--pad plain null").status, 0);
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status(dir.path / "null")));
}

// Numbers are read as lzx reads them: decimal, a leading 0 too, or
// hexadecimal after 0x. A leading 0 was once octal here: -w 017 gave a
// 2^15-byte window, and --level 08 was refused.
TEST(Lzxenc, NumbersAreDecimalOrHexadecimal) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    // Random bytes repeated 40000 bytes on, further than 2^15 bytes reach.
    std::mt19937 rng(5);
    std::vector<uint8_t> data(3 * FRAME, 'x');
    for (size_t i = 0; i < 40000; i++) data[i] = data[40000 + i] = static_cast<uint8_t>(rng());
    write_file(dir.path / "plain", data);
    const run_result r = lzxenc(dir, "-w 017 --reset-interval 0x2 --level 08 plain out.lzx");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> stream = read_file(dir.path / "out.lzx");
    std::vector<uint8_t> output(data.size() + FRAME);
    size_t written = 0;
    const lzx_config config = {17, 2, 0, LZX_DEFAULT_IN_BUF_SIZE};
    EXPECT_EQ(lzx_decode_memory(stream.data(), stream.size(), output.data(), output.size(), &config, &written), LZX_OK);
    output.resize(written);
    EXPECT_TRUE(output == data);
}

// A failure does not touch an OUT that exists already.
TEST(Lzxenc, FailureKeepsAnExistingOutput) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    write_file(dir.path / "out.lzx", {9, 9, 9});
    run_result r = lzxenc(dir, "absent out.lzx");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(read_file(dir.path / "out.lzx"), (std::vector<uint8_t>{9, 9, 9}));
}

#endif  // LZXENC_PATH

// SHA-256 (FIPS 180-4), enough to check the sample's output.
namespace {

std::string sha256_hex(const std::vector<uint8_t>& data) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::vector<uint8_t> m = data;
    const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    for (int32_t i = 7; i >= 0; i--) m.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    auto rotr = [](uint32_t x, uint32_t n) { return (x >> n) | (x << (32 - n)); };
    for (size_t off = 0; off < m.size(); off += 64) {
        uint32_t w[64];
        for (int32_t i = 0; i < 16; i++)
            w[i] = static_cast<uint32_t>(m[off + 4 * i]) << 24 | static_cast<uint32_t>(m[off + 4 * i + 1]) << 16 |
                   static_cast<uint32_t>(m[off + 4 * i + 2]) << 8 | m[off + 4 * i + 3];
        for (int32_t i = 16; i < 64; i++) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int32_t i = 0; i < 64; i++) {
            const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    char out[65];
    for (int32_t i = 0; i < 8; i++) std::snprintf(out + 8 * i, 9, "%08x", h[i]);
    return std::string(out, 64);
}

}  // namespace

#ifdef LZXENC_PATH

// With the 32 KiB window and no reset points the streams are those the
// encoder wrote before it had other windows and reset intervals, whether the
// options are left out, given as the defaults, or give an interval that the
// input does not reach. (Hashes recorded from that encoder, and recorded
// again when streams came to end exactly with their data: from the last
// block's header on, these differ.)
TEST(Lzxenc, DefaultWindowStreamsAreUnchanged) {
    const struct {
        const char* args;
        const char* sha256;
    } rows[] = {
        {"", "3058bf70fc5d84b0c0689e20981bc713950a6f18da1b3cc3e9308837ebbf8a5c"},
        {"--level 9", "e2977a0ac93b11d18350db4fd43e9270140f7d04816071edaae3600f0b0c18ff"},
        {"--level 1 --e8 12000000 --types 2", "5af256422e879640a8a56761c5709afa50f3ace097e97f52e480f8cf6e5bd25a"},
        {"--chaos --seed 3", "fa8fce807aa693c34018625ebb2a27e3b7ab2a4d0468f63cac3cfde3971219af"},
    };
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    write_file(dir.path / "plain", text_like(200000, 15));  // 6.1 frames
    for (const auto& row : rows) {
        for (const char* more : {"", " -w 15 --reset-interval 0", " --window-bits 15 --reset-interval 7"}) {
            const std::string args = std::string(row.args) + more;
            SCOPED_TRACE(args);
            ASSERT_EQ(lzxenc(dir, args + " plain out.lzx").status, 0);
            EXPECT_EQ(sha256_hex(read_file(dir.path / "out.lzx")), row.sha256);
        }
    }
}

// --window-bits and --reset-interval reach the encoder: the stream decodes
// with a decoder configured alike, and not with either setting left at its
// default. The data repeats random bytes 40000 bytes on, further than a
// 32 KiB window reaches.
TEST(Lzxenc, WindowAndResetIntervalMakeTheStream) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    std::mt19937 rng(4);
    std::vector<uint8_t> data(3 * FRAME, 'x');
    for (size_t i = 0; i < 40000; i++) data[i] = data[40000 + i] = static_cast<uint8_t>(rng());
    write_file(dir.path / "plain", data);
    ASSERT_EQ(lzxenc(dir, "-w 17 --reset-interval 2 plain out.lzx").status, 0);
    const std::vector<uint8_t> stream = read_file(dir.path / "out.lzx");
    std::vector<uint8_t> output(data.size() + FRAME);
    size_t written = 0;
    const lzx_config config = {17, 2, 0, LZX_DEFAULT_IN_BUF_SIZE};
    EXPECT_EQ(lzx_decode_memory(stream.data(), stream.size(), output.data(), output.size(), &config, &written), LZX_OK);
    output.resize(written);
    EXPECT_TRUE(output == data);
    for (const lzx_config& other :
         {lzx_config{15, 2, 0, LZX_DEFAULT_IN_BUF_SIZE}, lzx_config{17, 0, 0, LZX_DEFAULT_IN_BUF_SIZE}}) {
        SCOPED_TRACE(std::to_string(other.window_bits) + " window bits, reset interval " +
                     std::to_string(other.reset_interval));
        output.assign(data.size() + FRAME, 0);
        const int32_t rc =
            lzx_decode_memory(stream.data(), stream.size(), output.data(), output.size(), &other, &written);
        output.resize(written);
        EXPECT_FALSE(rc == LZX_OK && output == data);
    }
}

#endif  // LZXENC_PATH

TEST(Sample, Sha256OfKnownStrings) {
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(sha256_hex(std::vector<uint8_t>(abc.begin(), abc.end())),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The bundled sample decodes with the real program to exactly the bytes
// whose hash examples/sample.sha256 holds: a licence text padded with zeros
// to whole frames.
TEST(Sample, DecodesToTheRecordedHash) {
    const fs::path examples = fs::path(LZX_SOURCE_DIR) / "examples";
    const std::vector<uint8_t> stream = read_file(examples / "sample.lzx");
    const std::vector<uint8_t> record = read_file(examples / "sample.sha256");
    ASSERT_FALSE(stream.empty());
    ASSERT_GE(record.size(), 64u);
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    write_file(dir.path / "input.bin", stream);
    EXPECT_EQ(lzxdec(dir), 0);
    const std::vector<uint8_t> output = read_file(dir.path / "output.bin");
    EXPECT_EQ(output.size() % FRAME, 0u);
    EXPECT_EQ(sha256_hex(output), std::string(record.begin(), record.begin() + 64));
    // Text, then zeros only.
    const auto text_end = std::find(output.begin(), output.end(), 0);
    EXPECT_TRUE(std::all_of(text_end, output.end(), [](uint8_t b) { return b == 0; }));
    const std::string text(output.begin(), text_end);
    EXPECT_EQ(text.find("GNU GENERAL PUBLIC LICENSE"), text.find_first_not_of(" \n"));
    // Where the machine has the licence the sample was made from, the text
    // is exactly that file.
    const std::vector<uint8_t> original = read_file("/usr/share/common-licenses/GPL-3");
    if (!original.empty()) {
        EXPECT_TRUE(std::vector<uint8_t>(output.begin(), text_end) == original);
    }
}
