// Streams that are cut short or corrupted, and runs whose I/O or memory
// fails: every one ends with a result the rules allow, writes only whole
// frames that are a prefix of the true output, and never crashes or reads
// past its input (the memory system makes the bytes behind each read
// unaddressable under the address sanitizer).
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "lzx/decoder.h"
#include "tests/support/mem_io.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t FRAME = 32768;

mem_decode_result decode(const std::vector<uint8_t>& stream, int32_t chunk = 0) {
    mem_decode_result r = mem_io_decode(stream, chunk);
    EXPECT_EQ(r.live_allocs, 0);
    return r;
}

std::vector<uint8_t> sample_data(size_t size, uint32_t seed) {
    // Words, runs and noise, with call opcodes among them.
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        switch (rng() % 4) {
            case 0: {
                const char* w = rng() % 2 ? "frame window " : "offset match bits ";
                out.insert(out.end(), w, w + std::strlen(w));
                break;
            }
            case 1: out.insert(out.end(), 1 + rng() % 40, static_cast<uint8_t>(rng())); break;
            case 2: out.push_back(0xE8); break;
            default: out.push_back(static_cast<uint8_t>(rng())); break;
        }
    }
    out.resize(size);
    return out;
}

struct stream_kind {
    const char* name;
    lzx_encoder_options options;
};

std::vector<stream_kind> stream_kinds() {
    std::vector<stream_kind> kinds;
    lzx_encoder_options o;
    o.types = LZXENC_VERBATIM;
    kinds.push_back({"verbatim", o});
    o.types = LZXENC_ALIGNED;
    kinds.push_back({"aligned offset", o});
    o.types = LZXENC_UNCOMPRESSED;
    kinds.push_back({"uncompressed", o});
    o = {};
    o.e8 = true;
    o.e8_size = 1u << 20;
    kinds.push_back({"all types with E8", o});
    o = {};
    o.chaos = true;
    o.seed = 7;
    kinds.push_back({"chaos", o});
    return kinds;
}

// The stream and what it decodes to when whole.
struct valid_stream {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> full;
};

valid_stream make_stream(const stream_kind& kind, uint32_t seed) {
    std::vector<uint8_t> data = sample_data(3 * FRAME + 1234, seed);
    valid_stream v;
    EXPECT_EQ(lzx_encode(data.data(), data.size(), &kind.options, &v.stream, nullptr), LZXENC_OK);
    mem_decode_result whole = decode(v.stream);
    EXPECT_EQ(whole.result, LZX_ERR_READ);
    EXPECT_EQ(whole.output.size(), 3 * FRAME);
    EXPECT_TRUE(std::equal(whole.output.begin(), whole.output.end(), data.begin()));
    v.full = std::move(whole.output);
    return v;
}

// What every damaged run must still satisfy.
void expect_allowed(const mem_decode_result& o, const std::vector<uint8_t>& full) {
    EXPECT_TRUE(o.result == LZX_ERR_READ || o.result == LZX_ERR_DECODE) << "result " << o.result;
    EXPECT_EQ(o.read_failed, 0);
    EXPECT_EQ(o.output.size() % FRAME, 0u);
    ASSERT_LE(o.output.size(), full.size());
}

}  // namespace

TEST(HostileInput, TruncatedStreamsEndByTheRules) {
    uint32_t seed = 1;
    for (const stream_kind& kind : stream_kinds()) {
        SCOPED_TRACE(kind.name);
        valid_stream v = make_stream(kind, seed++);
        const size_t n = v.stream.size();
        std::vector<size_t> cuts;
        for (size_t cut = n > 256 ? n - 256 : 0; cut < n; cut++) cuts.push_back(cut);
        for (size_t cut = 0; cut + 256 < n; cut += n / 64 + 1) cuts.push_back(cut);
        for (size_t cut : cuts) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(n));
            std::vector<uint8_t> part(v.stream.begin(), v.stream.begin() + static_cast<ptrdiff_t>(cut));
            mem_decode_result o = decode(part);
            expect_allowed(o, v.full);
            // A cut stream is a prefix of the whole one, so what it writes is
            // exactly a prefix of the true output.
            EXPECT_TRUE(std::equal(o.output.begin(), o.output.end(), v.full.begin()));
        }
    }
}

TEST(HostileInput, CorruptedStreamsNeverCrashOrLie) {
    std::mt19937 rng(5);
    uint32_t seed = 50;
    for (const stream_kind& kind : stream_kinds()) {
        SCOPED_TRACE(kind.name);
        valid_stream v = make_stream(kind, seed++);
        for (int i = 0; i < 150; i++) {
            std::vector<uint8_t> bad = v.stream;
            size_t at = rng() % bad.size();
            bad[at] = static_cast<uint8_t>(bad[at] ^ (1u << (rng() % 8)));
            SCOPED_TRACE("bit flip at byte " + std::to_string(at));
            mem_decode_result o = decode(bad, i % 3 == 0 ? 7 : 0);
            expect_allowed(o, v.full);
        }
    }
}

// A write that fails or comes up short at the k-th frame: the frames before
// are intact, nothing after is written, and the failed decoder stays failed
// without touching its files again.
TEST(HostileInput, WriteFailuresAtEachFrame) {
    valid_stream v = make_stream(stream_kinds()[3], 99);
    for (int32_t k = 1; k <= 3; k++) {
        for (bool short_write : {false, true}) {
            SCOPED_TRACE("write " + std::to_string(k) + (short_write ? " short" : " failing"));
            mem_io m;
            mem_io_init(&m, v.stream);
            (short_write ? m.short_write_at : m.fail_write_at) = k;
            lzx_decoder* d = lzx_create(&m.ops, mem_io_input(&m), mem_io_output(&m));
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_WRITE);
            const size_t intact = static_cast<size_t>(k - 1) * FRAME;
            ASSERT_EQ(m.output.size(), intact + (short_write ? FRAME - 1 : 0));
            EXPECT_TRUE(std::equal(m.output.begin(), m.output.end(), v.full.begin()));
            const int32_t reads = m.reads, writes = m.writes;
            EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_WRITE);
            EXPECT_EQ(m.reads, reads);
            EXPECT_EQ(m.writes, writes);
            lzx_destroy(d);
            EXPECT_EQ(m.live_allocs, 0);
        }
    }
}

// The real program on damaged streams: the status follows the decoder's
// result (0 only for running out of input) and output.bin holds what the
// decoder wrote.
TEST(HostileInput, ProgramOnTruncatedStreams) {
    valid_stream v = make_stream(stream_kinds()[3], 123);
    std::string pattern = (fs::temp_directory_path() / "lzx_hostile_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const size_t n = v.stream.size();
    for (size_t cut : {size_t{0}, size_t{1}, n / 3, n / 2, n - 17, n - 2, n - 1, n}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        std::vector<uint8_t> part(v.stream.begin(), v.stream.begin() + static_cast<ptrdiff_t>(cut));
        {
            std::ofstream in(dir / "input.bin", std::ios::binary);
            in.write(reinterpret_cast<const char*>(part.data()), static_cast<std::streamsize>(part.size()));
        }
        const std::string command = "cd '" + dir.string() + "' && '" LZXDEC_PATH "'";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        mem_decode_result o = decode(part);
        EXPECT_EQ(WEXITSTATUS(raw), o.result == LZX_ERR_READ ? 0 : 4);
        std::ifstream out(dir / "output.bin", std::ios::binary);
        std::vector<uint8_t> written{std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>()};
        EXPECT_TRUE(written == o.output);
    }
    fs::remove_all(dir);
}

// With too little address space for its buffers the program cannot create
// its decoder: status 3, and output.bin exists and is empty.
TEST(HostileInput, ProgramWithoutMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
    std::string pattern = (fs::temp_directory_path() / "lzx_nomem_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    { std::ofstream(dir / "input.bin", std::ios::binary) << "some input"; }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Enough for the program itself, far too little for a 100 MiB buffer.
        rlimit limit{64u << 20, 64u << 20};
        if (setrlimit(RLIMIT_AS, &limit) != 0 || chdir(dir.c_str()) != 0) _exit(126);
        execl(LZXDEC_PATH, "lzxdec", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(fs::exists(dir / "output.bin"));
    EXPECT_EQ(fs::file_size(dir / "output.bin"), 0u);
    fs::remove_all(dir);
#endif
}

// A file that may not be written is not an output: status 2, and the file
// keeps its contents. Root may write any file, so as root the program runs
// as the unprivileged user "nobody" (uid 65534), from a copy in the scratch
// directory: the build tree may lie under a directory that user cannot
// enter (a clone in root's home, say).
TEST(HostileInput, ProgramWithReadOnlyOutput) {
    std::string pattern = (fs::temp_directory_path() / "lzx_readonly_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const fs::path program = dir / "lzxdec";
    fs::copy_file(LZXDEC_PATH, program);
    { std::ofstream(dir / "input.bin", std::ios::binary) << "x"; }
    { std::ofstream(dir / "output.bin", std::ios::binary) << "keep"; }
    const fs::perms read = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms read_exec = read | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(dir, read_exec | fs::perms::owner_write);
    fs::permissions(program, read_exec);
    fs::permissions(dir / "input.bin", read);
    fs::permissions(dir / "output.bin", read);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Root's supplementary groups go too, or a group bit could let it in.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
        if (chdir(dir.c_str()) != 0) _exit(125);
        execl(program.c_str(), "lzxdec", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2)
        << "125: the scratch directory is out of reach; 127: the program could not be run";
    EXPECT_EQ(fs::file_size(dir / "output.bin"), 4u);
    fs::permissions(dir / "output.bin", fs::perms::owner_all);
    fs::remove_all(dir);
}
