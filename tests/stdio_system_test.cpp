// stdio_system: open modes, the results that callers rely on (null, -1, 0 at
// end of file), the message line, collected writes and the failures they
// meet, writes that do not fit, and the lock of a file open for writing.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/io_system.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

class StdioSystem : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lzx_stdio_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::string path(const char* name) const { return (dir / name).string(); }

    static void write_file(const std::string& name, const std::string& contents) {
        std::ofstream out(name, std::ios::binary);
        out << contents;
    }
    static std::string read_file(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path dir;
};

TEST_F(StdioSystem, ModesOutsideTheTableGiveNullAndCreateNothing) {
    const std::string name = path("new.bin");
    for (int32_t mode : {4, -1, 1000, INT32_MIN}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(stdio_system.open(&stdio_system, name.c_str(), mode), nullptr);
        EXPECT_FALSE(fs::exists(name));
    }
}

TEST_F(StdioSystem, MissingFileOpensOnlyForCreatingModes) {
    struct row {
        int32_t mode;
        bool opens;
    };
    const row rows[] = {{IO_OPEN_READ, false}, {IO_OPEN_UPDATE, false}, {IO_OPEN_WRITE, true}, {IO_OPEN_APPEND, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        const std::string name = path("missing.bin");
        io_file f = stdio_system.open(&stdio_system, name.c_str(), r.mode);
        EXPECT_EQ(f != nullptr, r.opens);
        EXPECT_EQ(fs::exists(name), r.opens);
        stdio_system.close(f);
        fs::remove(name);
    }
}

// Each mode has its own stream mode text: read only, truncate, update in
// place, append. Writing "XY" through each shows which one it got.
TEST_F(StdioSystem, EachModeHasItsStreamMode) {
    struct row {
        int32_t mode;
        int32_t write_result;  // of writing "XY"
        const char* after;     // file contents afterwards
    };
    const row rows[] = {
        {IO_OPEN_READ, -1, "abcdef"},
        {IO_OPEN_WRITE, 2, "XY"},
        {IO_OPEN_UPDATE, 2, "XYcdef"},
        {IO_OPEN_APPEND, 2, "abcdefXY"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        const std::string name = path("existing.bin");
        write_file(name, "abcdef");
        io_file f = stdio_system.open(&stdio_system, name.c_str(), r.mode);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(stdio_system.write(f, "XY", 2), r.write_result);
        stdio_system.close(f);
        EXPECT_EQ(read_file(name), r.after);
    }
}

TEST_F(StdioSystem, WriteModeTruncatesBeforeAnythingIsWritten) {
    const std::string name = path("output.bin");
    write_file(name, "previous contents");
    io_file f = stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_WRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs::file_size(name), 0u);
    stdio_system.close(f);
}

TEST_F(StdioSystem, NullHandleResults) {
    char buffer[4] = {};
    EXPECT_EQ(stdio_system.read(nullptr, buffer, 4), -1);
    EXPECT_EQ(stdio_system.write(nullptr, buffer, 4), -1);
    EXPECT_EQ(stdio_system.write(nullptr, buffer, 0), -1);
    EXPECT_EQ(stdio_system.seek(nullptr, 0, IO_SEEK_START), -1);
    EXPECT_EQ(stdio_system.tell(nullptr), 0);
    stdio_system.close(nullptr);  // must do nothing
    stdio_system.free(nullptr);
}

TEST_F(StdioSystem, ReadReportsCountsAndZeroAtEnd) {
    const std::string name = path("input.bin");
    write_file(name, "hello");
    io_file f = stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_READ);
    ASSERT_NE(f, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(stdio_system.read(f, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "hel");
    EXPECT_EQ(stdio_system.read(f, buffer, 16), 2);  // short, not a failure
    EXPECT_EQ(std::string(buffer, 2), "lo");
    EXPECT_EQ(stdio_system.read(f, buffer, 16), 0);  // end of file, not -1
    EXPECT_EQ(stdio_system.read(f, buffer, 16), 0);
    stdio_system.close(f);
}

// A directory opens for reading on this platform, but reading it fails: that
// must come out as -1, not as an end of file, or the program would take a
// read failure for the normal end of a stream.
TEST_F(StdioSystem, ReadFailureIsMinusOneNotEndOfFile) {
    const std::string name = path("subdir");
    fs::create_directory(name);
    io_file f = stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_READ);
    if (!f) GTEST_SKIP() << "directories do not open as streams here";
    char buffer[16];
    EXPECT_EQ(stdio_system.read(f, buffer, 16), -1);
    EXPECT_EQ(stdio_system.read(f, buffer, 16), -1);  // the error indicator stays set
    stdio_system.close(f);
}

TEST_F(StdioSystem, WriteOfZeroBytesGivesZero) {
    const std::string name = path("output.bin");
    io_file f = stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_WRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(stdio_system.write(f, "", 0), 0);
    EXPECT_EQ(stdio_system.write(f, "abc", 3), 3);
    EXPECT_EQ(stdio_system.write(f, "abc", 0), 0);
    stdio_system.close(f);
    EXPECT_EQ(read_file(name), "abc");
}

// Writes are collected into pieces of up to a quarter megabyte; a write at
// least that large goes to the file at once. Whatever the sizes, the file
// gets every byte in order, the collected ones by close at the latest.
TEST_F(StdioSystem, CollectedWritesReachTheFileInOrder) {
    const size_t sizes[] = {5, 32768, 0, 200000, 40000, 300000, 1, 262144, 262143, 7};
    const std::string name = path("output.bin");
    io_file f = stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_WRITE);
    ASSERT_NE(f, nullptr);
    std::string expected;
    for (size_t size : sizes) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>((expected.size() + i) * 2654435761u >> 13);
        ASSERT_EQ(stdio_system.write(f, bytes.data(), static_cast<int32_t>(size)), static_cast<int32_t>(size));
        expected += bytes;
        EXPECT_LE(fs::file_size(name), expected.size());  // never ahead of what was written
        EXPECT_EQ(stdio_system.tell(f), static_cast<int32_t>(expected.size()));
    }
    EXPECT_EQ(stdio_system.close(f), 0);
    EXPECT_EQ(read_file(name), expected);
}

// On a file open for update, bytes written and not yet in the file (the
// collected piece) go there before a read, so the read sees them and they
// land where they were written.
TEST_F(StdioSystem, ReadAfterWriteOnAnUpdateStream) {
    const std::string name = path("update.bin");
    write_file(name, "0123456789");
    io_file f = stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_UPDATE);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(stdio_system.write(f, "XY", 2), 2);
    ASSERT_EQ(stdio_system.seek(f, 0, IO_SEEK_CUR), 0);  // C's rule between a write and a read
    char got[5] = {};
    EXPECT_EQ(stdio_system.read(f, got, 5), 5);
    EXPECT_EQ(std::string(got, 5), "23456");
    EXPECT_EQ(stdio_system.close(f), 0);
    EXPECT_EQ(read_file(name), "XY23456789");

    f = stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_UPDATE);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(stdio_system.write(f, "ab", 2), 2);  // and without the seek
    EXPECT_EQ(stdio_system.read(f, got, 3), 3);
    EXPECT_EQ(std::string(got, 3), "234");
    stdio_system.close(f);
    EXPECT_EQ(read_file(name), "ab23456789");
}

// A failing device is reported by the write that meets the failure: a small
// write by the close that writes it out, a large one at once; either way the
// failure sticks.
TEST_F(StdioSystem, WriteToFullDeviceFailsAndStaysFailed) {
    if (!dev_full_usable()) GTEST_SKIP() << "/dev/full is not a character device";
    const std::vector<char> bytes(300000, 'x');
    io_file f = stdio_system.open(&stdio_system, "/dev/full", IO_OPEN_WRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(stdio_system.write(f, bytes.data(), 100), 100);
    EXPECT_EQ(stdio_system.close(f), -1);

    f = stdio_system.open(&stdio_system, "/dev/full", IO_OPEN_WRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(stdio_system.write(f, bytes.data(), 300000), -1);
    EXPECT_EQ(stdio_system.write(f, bytes.data(), 1), -1);
    EXPECT_EQ(stdio_system.write(f, bytes.data(), 0), -1);  // error indicator kept
    EXPECT_EQ(stdio_system.close(f), -1);
}

// A write goes into the file whole or not at all: where the file takes only
// part of it (here a file-size limit, met in a child process so that the
// limit stays there), the part is cut off again and the file ends where the
// write began. The child's exit status names the step that misbehaved.
TEST_F(StdioSystem, WriteThatDoesNotFitIsTakenBack) {
    const std::string name = path("output.bin");
    constexpr rlim_t LIMIT = 700000;
    write_file(name + ".4", std::string(600000, 'z'));
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {LIMIT, LIMIT};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        const std::vector<char> bytes(300000, 'y');
        io_file f = stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_WRITE);
        if (!f) _exit(11);
        // Two large writes fit (600000 bytes), the third does not.
        if (stdio_system.write(f, bytes.data(), 300000) != 300000) _exit(12);
        if (stdio_system.write(f, bytes.data(), 300000) != 300000) _exit(13);
        if (stdio_system.write(f, bytes.data(), 300000) != -1) _exit(14);
        if (stdio_system.write(f, bytes.data(), 10) != -1) _exit(15);
        if (stdio_system.close(f) != -1) _exit(16);
        // Collected writes: the piece goes out before a large write that
        // does not fit, and a piece that does not fit is taken back whole.
        f = stdio_system.open(&stdio_system, (name + ".2").c_str(), IO_OPEN_WRITE);
        if (!f) _exit(17);
        if (stdio_system.write(f, bytes.data(), 300000) != 300000) _exit(18);
        if (stdio_system.write(f, bytes.data(), 300000) != 300000) _exit(19);
        for (int i = 0; i < 3; i++)
            if (stdio_system.write(f, bytes.data(), 32768) != 32768) _exit(20);  // collected: 698304
        if (stdio_system.write(f, bytes.data(), 262144) != -1) _exit(21);
        if (stdio_system.close(f) != -1) _exit(22);
        f = stdio_system.open(&stdio_system, (name + ".3").c_str(), IO_OPEN_WRITE);
        if (!f) _exit(23);
        if (stdio_system.write(f, bytes.data(), 300000) != 300000) _exit(24);
        if (stdio_system.write(f, bytes.data(), 300000) != 300000) _exit(25);
        for (int i = 0; i < 4; i++)
            if (stdio_system.write(f, bytes.data(), 32768) != 32768) _exit(26);  // collected: 731072
        if (stdio_system.close(f) != -1) _exit(27);
        // Appending: what the file held before stays, and only that.
        f = stdio_system.open(&stdio_system, (name + ".4").c_str(), IO_OPEN_APPEND);
        if (!f) _exit(28);
        if (stdio_system.write(f, bytes.data(), 300000) != -1) _exit(29);  // 600000 + 300000 > the limit
        if (stdio_system.close(f) != -1) _exit(30);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(fs::file_size(name), 600000u);
    EXPECT_EQ(fs::file_size(name + ".2"), 698304u);
    EXPECT_EQ(fs::file_size(name + ".3"), 600000u);
    EXPECT_EQ(read_file(name + ".4"), std::string(600000, 'z'));
}

// A file open for writing is locked from before it is truncated until it is
// closed: a second open for writing fails and leaves the file as it is, and
// so does an open for writing of a file that is open for reading (through
// another name, as a link gives it).
TEST_F(StdioSystem, WriteModeLocksTheFileBeforeTruncating) {
    const std::string name = path("output.bin");
    write_file(name, "first writer");
    io_file first = stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_WRITE);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(stdio_system.write(first, "kept", 4), 4);
    EXPECT_EQ(stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_WRITE), nullptr);
    EXPECT_EQ(stdio_system.close(first), 0);
    EXPECT_EQ(read_file(name), "kept");
    io_file again = stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_WRITE);  // free again
    EXPECT_NE(again, nullptr);
    stdio_system.close(again);

    const std::string input = path("input.bin");
    const std::string link = path("link.bin");
    write_file(input, "the stream");
    fs::create_hard_link(input, link);
    io_file reading = stdio_system.open(&stdio_system, input.c_str(), IO_OPEN_READ);
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(stdio_system.open(&stdio_system, link.c_str(), IO_OPEN_WRITE), nullptr);
    EXPECT_EQ(read_file(input), "the stream");
    stdio_system.close(reading);
}

TEST_F(StdioSystem, SeekModesAndTell) {
    const std::string name = path("input.bin");
    write_file(name, "0123456789");
    io_file f = stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(stdio_system.seek(f, 4, IO_SEEK_START), 0);
    EXPECT_EQ(stdio_system.tell(f), 4);
    EXPECT_EQ(stdio_system.seek(f, 2, IO_SEEK_CUR), 0);
    EXPECT_EQ(stdio_system.tell(f), 6);
    EXPECT_EQ(stdio_system.seek(f, -1, IO_SEEK_END), 0);
    EXPECT_EQ(stdio_system.tell(f), 9);

    // A mode outside the table is refused without moving the stream.
    EXPECT_EQ(stdio_system.seek(f, 0, 3), -1);
    EXPECT_EQ(stdio_system.seek(f, 0, -1), -1);
    EXPECT_EQ(stdio_system.tell(f), 9);
    char c = 0;
    EXPECT_EQ(stdio_system.read(f, &c, 1), 1);
    EXPECT_EQ(c, '9');

    EXPECT_NE(stdio_system.seek(f, -100, IO_SEEK_START), 0);  // fseek's own failure passes through
    stdio_system.close(f);
}

TEST_F(StdioSystem, MessageLinePrefixedWithTheNameAsGiven) {
    const std::string name = path("input.bin");
    write_file(name, "");
    io_file f = stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_READ);
    ASSERT_NE(f, nullptr);

    testing::internal::CaptureStderr();
    stdio_system.message(f, "bad block %d of %s", 7, "three");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), name + ": bad block 7 of three\n");

    testing::internal::CaptureStderr();
    stdio_system.message(nullptr, "%u%%", 50u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "50%\n");
    stdio_system.close(f);
}

// Large blocks are aligned for huge pages, small ones come from the heap;
// either way reads give the file's bytes. Cases: sizes around the page and
// the huge-page threshold, files shorter and longer than the request, a read
// that continues from an unaligned position, and a small block.
TEST_F(StdioSystem, LargeReadsGiveTheFileBytesWhateverTheirPath) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t mib = size_t{1} << 20;
    struct row {
        size_t file_size;
        size_t first_request;  // every read asks for this many
        size_t block_size;
    };
    const row rows[] = {
        {4 * mib, 4 * mib, 4 * mib},                 // exactly whole pages
        {3 * mib + 123, 8 * mib, 8 * mib},           // a tail of less than a page
        {6 * mib + page + 1, 2 * mib + 5, 8 * mib},  // stops mid-page, then goes on unaligned
        {page - 1, 2 * mib, 2 * mib},                // shorter than a page
        {2 * mib, 2 * mib, 2 * mib + 17},            // block size not whole pages
        {300000, 200000, 200000},                    // small block: always copied
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file_size);
        std::string contents(r.file_size, '\0');
        for (size_t i = 0; i < contents.size(); i++) contents[i] = static_cast<char>(i * 2654435761u >> 13);
        const std::string name = path("in.bin");
        write_file(name, contents);

        io_file f = stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_READ);
        ASSERT_NE(f, nullptr);
        auto* block = static_cast<uint8_t*>(stdio_system.alloc(&stdio_system, static_cast<int32_t>(r.block_size)));
        ASSERT_NE(block, nullptr);
        // Each read takes what is left, up to the request; the last one 0.
        std::string got;
        for (;;) {
            const size_t expected = std::min(r.first_request, r.file_size - got.size());
            int32_t n = stdio_system.read(f, block, static_cast<int32_t>(r.first_request));
            ASSERT_EQ(n, static_cast<int32_t>(expected));
            if (n == 0) break;
            got.append(reinterpret_cast<const char*>(block), static_cast<size_t>(n));
            // Writing the block leaves the file alone.
            block[0] ^= 0xFF;
            block[n - 1] ^= 0xFF;
        }
        EXPECT_EQ(got, contents);
        stdio_system.free(block);
        stdio_system.close(f);
        EXPECT_EQ(read_file(name), contents);
    }
}

TEST_F(StdioSystem, MemoryOperations) {
    auto* p = static_cast<uint8_t*>(stdio_system.alloc(&stdio_system, 64));
    ASSERT_NE(p, nullptr);
    const uint8_t source[5] = {1, 2, 3, 4, 5};
    p[5] = 0xEE;
    stdio_system.copy(source, p, 5);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xEE}));
    stdio_system.free(p);
}

}  // namespace
