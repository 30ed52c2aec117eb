// The lzxdec program itself, run in a fresh directory: the exit status for
// each way a run can end, what "output.bin" holds afterwards, the output cap
// of 104857600 bytes, and E8 translation end to end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/bit_writer.h"
#include "tests/support/files.h"
#include "tests/support/stored_blocks.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t FRAME = 32768;
constexpr size_t OUTPUT_CAP = 104857600;  // the program's request: 3200 frames

class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lzx_driver_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Runs the program with the test directory as its current directory and
    // returns its exit status (-1 if it did not exit normally). In sanitizer
    // builds the program's own leak check runs too, and a leak changes the
    // status.
    int run() const {
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(126);
            execl(LZXDEC_PATH, "lzxdec", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path file(const char* name) const { return dir / name; }
    void write_file(const char* name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(file(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> read_file(const char* name) const {
        std::ifstream in(file(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir;
};

std::vector<uint8_t> prefix(const std::vector<uint8_t>& bytes, size_t size) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

const std::vector<uint8_t> SOME_BYTES = {'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's'};

TEST_F(Driver, MissingInputLeavesOutputAlone) {
    EXPECT_EQ(run(), 1);
    EXPECT_FALSE(fs::exists(file("output.bin")));  // not even created

    write_file("output.bin", SOME_BYTES);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(read_file("output.bin"), SOME_BYTES);
}

TEST_F(Driver, OutputNotCreatableLeavesInputAlone) {
    const plain_stream s = blocks_stream({40000}, 11);
    write_file("input.bin", s.stream);
    fs::create_directory(file("output.bin"));
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(read_file("input.bin"), s.stream);
    EXPECT_TRUE(fs::is_directory(file("output.bin")));
}

TEST_F(Driver, EmptyInputIsANormalEnd) {
    write_file("input.bin", {});
    write_file("output.bin", SOME_BYTES);  // truncated before decoding starts
    EXPECT_EQ(run(), 0);
    ASSERT_TRUE(fs::exists(file("output.bin")));
    EXPECT_EQ(fs::file_size(file("output.bin")), 0u);
}

// Streams of uncompressed blocks: whole frames only reach the file, and the
// status tells running out of input (0) from a broken stream (4).
TEST_F(Driver, UncompressedStreams) {
    struct row {
        const char* name;
        std::vector<size_t> blocks;
        std::vector<uint8_t> trailer;
        int status;
        size_t output;
    };
    const row rows[] = {
        {"odd blocks over several frames", {12345, 54321, 7, 40001}, {}, 0, 3 * FRAME},
        {"ends inside a frame", {40000}, {}, 0, FRAME},
        {"exactly one frame", {FRAME}, {}, 0, FRAME},
        {"ends on a frame boundary, odd blocks", {FRAME - 1, FRAME + 1}, {}, 0, 2 * FRAME},
        {"invalid block type after a frame", {40000}, {0xFF, 0xFF}, 4, FRAME},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        plain_stream s = blocks_stream(r.blocks, 11);
        s.stream.insert(s.stream.end(), r.trailer.begin(), r.trailer.end());
        write_file("input.bin", s.stream);
        EXPECT_EQ(run(), r.status);
        const std::vector<uint8_t> out = read_file("output.bin");
        ASSERT_EQ(out.size(), r.output);
        EXPECT_TRUE(out == prefix(s.data, r.output));
    }
}

// A genuine read failure is not the end of the input: a directory opens as a
// stream but cannot be read.
TEST_F(Driver, UnreadableInputIsAFailure) {
    fs::create_directory(file("input.bin"));
    EXPECT_EQ(run(), 4);
    EXPECT_EQ(fs::file_size(file("output.bin")), 0u);
}

// A full device shows in the status, whether a write or the close meets it.
TEST_F(Driver, FullOutputDeviceIsAFailure) {
    if (!dev_full_usable()) GTEST_SKIP() << "/dev/full is not a character device";
    write_file("input.bin", blocks_stream({40000}, 11).stream);
    fs::create_symlink("/dev/full", file("output.bin"));
    EXPECT_EQ(run(), 4);
}

// "output.bin" that is "input.bin" itself, through a symbolic or a hard link:
// opening it for writing would destroy the stream before a byte of it was
// read. The run ends with status 2 and both names keep the stream.
TEST_F(Driver, OutputThatIsTheInputIsRefused) {
    const plain_stream s = blocks_stream({40000}, 11);
    for (bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
        write_file("input.bin", s.stream);
        if (symbolic)
            fs::create_symlink("input.bin", file("output.bin"));
        else
            fs::create_hard_link(file("input.bin"), file("output.bin"));
        EXPECT_EQ(run(), 2);
        EXPECT_EQ(read_file("input.bin"), s.stream);
        fs::remove(file("output.bin"));
        fs::remove(file("input.bin"));
    }
    // A link to some other file is followed, as a shell redirection is.
    write_file("input.bin", s.stream);
    write_file("elsewhere.bin", SOME_BYTES);
    fs::create_symlink("elsewhere.bin", file("output.bin"));
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(read_file("elsewhere.bin"), prefix(s.data, FRAME));
}

// A run holds a lock on "output.bin" until it ends, so a second run in the
// same directory ends with status 2 at once instead of truncating the file
// under the first. The first run is held up in reading its input (a FIFO that
// the test feeds only after the second run has ended).
TEST_F(Driver, SecondRunFindsTheOutputInUse) {
    const plain_stream s = blocks_stream({12345, 54321, 7, 40001}, 5);
    ASSERT_EQ(mkfifo(file("input.bin").c_str(), 0600), 0);
    std::fflush(nullptr);
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl(LZXDEC_PATH, "lzxdec", static_cast<char*>(nullptr));
        _exit(127);
    }
    const int feed = open(file("input.bin").c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    // Wait until the first run holds the lock.
    bool locked = false;
    for (int i = 0; i < 1000 && !locked; i++) {
        const int probe = open(file("output.bin").c_str(), O_RDONLY);
        if (probe >= 0) {
            locked = flock(probe, LOCK_SH | LOCK_NB) != 0;
            close(probe);
        }
        if (!locked) usleep(10000);
    }
    ASSERT_TRUE(locked);

    EXPECT_EQ(run(), 2);  // the same FIFO as input: it opens, and is never read

    ASSERT_EQ(write(feed, s.stream.data(), s.stream.size()), static_cast<ssize_t>(s.stream.size()));
    close(feed);
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(read_file("output.bin") == prefix(s.data, 3 * FRAME));
}

// Writes that meet a limit fail as writes: status 4, not death by a signal,
// and "output.bin" ends on a frame boundary, with every frame in it correct.
// Here the limit is the file size (ulimit -f), set for the program alone.
TEST_F(Driver, FileSizeLimitLeavesWholeFrames) {
    const plain_stream s = blocks_stream({300001, 400001}, 17);  // 21 frames
    write_file("input.bin", s.stream);
    for (rlim_t limit : {rlim_t{FRAME / 2}, rlim_t{5 * FRAME + 100}, rlim_t{11 * FRAME - 1}}) {
        SCOPED_TRACE(limit);
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const rlimit r = {limit, limit};
            if (chdir(dir.c_str()) != 0 || setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(126);
            execl(LZXDEC_PATH, "lzxdec", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 4);
        const std::vector<uint8_t> out = read_file("output.bin");
        EXPECT_EQ(out.size() % FRAME, 0u);
        EXPECT_LE(out.size(), limit);
        EXPECT_TRUE(out == prefix(s.data, out.size()));
    }
}

// An output pipe whose reader goes away: the writes fail (status 4) rather
// than the process dying of SIGPIPE.
TEST_F(Driver, OutputPipeClosedByItsReaderIsAFailure) {
    write_file("input.bin", blocks_stream({300001, 400001}, 17).stream);
    ASSERT_EQ(mkfifo(file("output.bin").c_str(), 0600), 0);
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl(LZXDEC_PATH, "lzxdec", static_cast<char*>(nullptr));
        _exit(127);
    }
    const int reader = open(file("output.bin").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    char first[100];
    EXPECT_GT(read(reader, first, sizeof first), 0);
    close(reader);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

// Big streams for the output cap, written and checked in pieces. Output byte
// p is a function of p alone, so a lost, repeated or misplaced piece shows.
uint8_t big_byte(uint64_t p) {
    return static_cast<uint8_t>((p * 2654435761u) >> 21);
}

void fill_big(uint8_t* out, uint64_t first, size_t count) {
    for (size_t i = 0; i < count; i++) out[i] = big_byte(first + i);
}

// Uncompressed blocks as long as a header allows (2^24 - 1 bytes, odd, so
// each has a padding byte), written straight to the file.
bool write_big_stream(const fs::path& name, uint64_t total) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return false;
    std::vector<uint8_t> piece(1 << 20);
    uint64_t done = 0;
    bool first = true;
    bool ok = true;
    while (done < total && ok) {
        const uint64_t length = std::min<uint64_t>(total - done, 0xFFFFFF);
        bit_writer w;
        if (first) put_stream_header(&w, false);
        first = false;
        put_uncompressed_header(&w, static_cast<uint32_t>(length));
        ok = std::fwrite(w.bytes.data(), 1, w.bytes.size(), f) == w.bytes.size();
        for (uint64_t at = 0; at < length && ok; at += piece.size()) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), length - at));
            fill_big(piece.data(), done + at, n);
            ok = std::fwrite(piece.data(), 1, n, f) == n;
        }
        if (length & 1) ok = ok && std::fputc(0, f) == 0;
        done += length;
    }
    return std::fclose(f) == 0 && ok;
}

::testing::AssertionResult big_output_matches(const fs::path& name, uint64_t size) {
    std::error_code ec;
    const uint64_t actual = fs::file_size(name, ec);
    if (ec) return ::testing::AssertionFailure() << "no output";
    if (actual != size) return ::testing::AssertionFailure() << "output has " << actual << " bytes";
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return ::testing::AssertionFailure() << "output unreadable";
    std::vector<uint8_t> got(1 << 20), want(1 << 20);
    for (uint64_t at = 0; at < size; at += got.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(got.size(), size - at));
        fill_big(want.data(), at, n);
        if (std::fread(got.data(), 1, n, f) != n ||
            !std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(n), got.begin())) {
            std::fclose(f);
            return ::testing::AssertionFailure() << "output differs in the MiB at " << at;
        }
    }
    std::fclose(f);
    return ::testing::AssertionSuccess();
}

// The request is 3200 frames. Meeting it (the frame after them is complete as
// well) ends with status 4; running out inside that frame is the normal end.
// Either way exactly the first 104857600 bytes come out. Both inputs are
// larger than the input buffer, so they take two reads.
TEST_F(Driver, OutputCap) {
    struct row {
        const char* name;
        uint64_t total;
        int status;
    };
    const row rows[] = {
        {"3201 complete frames", 3201 * FRAME, 4},
        {"3200 frames and a few bytes", 3200 * FRAME + 1000, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(write_big_stream(file("input.bin"), r.total));
        EXPECT_EQ(run(), r.status);
        EXPECT_TRUE(big_output_matches(file("output.bin"), OUTPUT_CAP));
        fs::remove(file("input.bin"));
        fs::remove(file("output.bin"));
    }
}

// E8 translation as the stream format defines it, written separately from
// the decoder: each whole frame on its own, opcodes up to 10 bytes before
// the frame's end, positions counted from the start of the output.
void reference_translate(std::vector<uint8_t>& out, int64_t translation_size) {
    for (size_t start = 0; start + FRAME <= out.size(); start += FRAME) {
        size_t i = 0;
        while (i + 10 < FRAME) {
            if (out[start + i] != 0xE8) {
                i++;
                continue;
            }
            uint8_t* op = &out[start + i + 1];
            const auto value =
                static_cast<int32_t>(static_cast<uint32_t>(op[0]) | static_cast<uint32_t>(op[1]) << 8 |
                                     static_cast<uint32_t>(op[2]) << 16 | static_cast<uint32_t>(op[3]) << 24);
            const auto position = static_cast<int64_t>(start + i);
            if (value >= -position && value < translation_size) {
                const int64_t relative = value < 0 ? value + translation_size : value - position;
                const auto bits = static_cast<uint32_t>(relative);
                for (int k = 0; k < 4; k++) op[k] = static_cast<uint8_t>(bits >> (8 * k));
            }
            i += 5;
        }
    }
}

TEST_F(Driver, TranslatedStream) {
    const int64_t t = 3000001;
    // Code-like data: many call opcodes, their operands spread over the range
    // that is translated and a little beyond it on both sides.
    std::vector<uint8_t> data = fixture_bytes(3 * FRAME + 777, 21);
    uint32_t x = 99;
    for (size_t p = 0; p + 5 <= data.size(); p += 1 + (x >> 28)) {
        x = x * 1664525u + 1013904223u;
        if ((x & 3) != 0) continue;
        const int64_t operand = static_cast<int64_t>(x % static_cast<uint32_t>(t + static_cast<int64_t>(p) + 40)) -
                                static_cast<int64_t>(p) - 20;
        data[p] = 0xE8;
        for (int k = 0; k < 4; k++)
            data[p + 1 + static_cast<size_t>(k)] = static_cast<uint8_t>(static_cast<uint64_t>(operand) >> (8 * k));
    }
    std::vector<uint8_t> expected = prefix(data, 3 * FRAME);
    reference_translate(expected, t);
    ASSERT_FALSE(expected == prefix(data, 3 * FRAME));  // the fixture does exercise translation

    bit_writer w;
    put_stream_header(&w, true, static_cast<uint32_t>(t));
    size_t at = 0;
    for (size_t size : {size_t{1001}, size_t{50001}, size_t{48079}}) {
        put_uncompressed_block(&w, data.data() + at, size);
        at += size;
    }
    ASSERT_EQ(at, data.size());
    write_file("input.bin", bit_writer_finish(&w));
    EXPECT_EQ(run(), 0);
    const std::vector<uint8_t> out = read_file("output.bin");
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], expected[i]) << "at " << i;
}

}  // namespace
