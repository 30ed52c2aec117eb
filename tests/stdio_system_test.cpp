// stdio_system: open modes, the results that callers rely on (null, -1, 0 at
// end of file), the message line, and write failures that only a flush
// reveals.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/io_system.h"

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

// The bytes of a write reach the file before the write returns, so a failing
// device is reported by the write itself and not at the process's end.
TEST_F(StdioSystem, WriteToFullDeviceFailsAtOnceAndStaysFailed) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    io_file f = stdio_system.open(&stdio_system, "/dev/full", IO_OPEN_WRITE);
    ASSERT_NE(f, nullptr);
    const std::vector<char> bytes(100, 'x');  // far less than any stream buffer
    EXPECT_EQ(stdio_system.write(f, bytes.data(), 100), -1);
    EXPECT_EQ(stdio_system.write(f, bytes.data(), 1), -1);
    EXPECT_EQ(stdio_system.write(f, bytes.data(), 0), -1);  // error indicator kept
    stdio_system.close(f);
}

TEST_F(StdioSystem, WrittenBytesAreInTheFileBeforeClose) {
    const std::string name = path("output.bin");
    io_file f = stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_WRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(stdio_system.write(f, "frame", 5), 5);
    EXPECT_EQ(read_file(name), "frame");
    stdio_system.close(f);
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

// Large blocks take large reads of regular files by mapping the file's whole
// pages, the rest by copying; callers see only the bytes. Cases: sizes around
// the page and the mapping threshold, files shorter and longer than the
// request, a read that continues from an unaligned position, and a small
// block that never maps.
TEST_F(StdioSystem, LargeReadsGiveTheFileBytesWhateverTheirPath) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t mib = size_t{1} << 20;
    struct row {
        size_t file_size;
        size_t first_request;  // every read asks for this many
        size_t block_size;
    };
    const row rows[] = {
        {4 * mib, 4 * mib, 4 * mib},               // exactly whole pages
        {3 * mib + 123, 8 * mib, 8 * mib},         // a tail of less than a page
        {6 * mib + page + 1, 2 * mib + 5, 8 * mib},  // stops mid-page, then goes on unaligned
        {page - 1, 2 * mib, 2 * mib},              // shorter than a page
        {2 * mib, 2 * mib, 2 * mib + 17},          // block size not whole pages
        {300000, 200000, 200000},                  // small block: always copied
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
            // The block stays writable, and writing it leaves the file alone.
            block[0] ^= 0xFF;
            block[n - 1] ^= 0xFF;
        }
        EXPECT_EQ(got, contents);
        stdio_system.free(block);
        stdio_system.close(f);
        EXPECT_EQ(read_file(name), contents);
    }
}

// A large read into one of the system's own large blocks maps the file
// (seen in the process's memory map); into a caller's buffer that sits right
// behind memory nobody may read, it copies, and looks at nothing before the
// buffer.
TEST_F(StdioSystem, LargeReadsMapOnlyIntoTheirOwnBlocks) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = size_t{4} << 20;
    std::string contents(size, '\0');
    for (size_t i = 0; i < size; i++) contents[i] = static_cast<char>(i % 251);
    const std::string name = path("mapped.bin");
    write_file(name, contents);

    io_file f = stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_READ);
    ASSERT_NE(f, nullptr);
    auto* block = static_cast<uint8_t*>(stdio_system.alloc(&stdio_system, static_cast<int32_t>(size)));
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(stdio_system.read(f, block, static_cast<int32_t>(size)), static_cast<int32_t>(size));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), size), contents);
    // The system maps only where the kernel lets a process fetch its own
    // memory by system call (a container's filter may forbid it).
    uint64_t probe = 0, probed = 1;
    iovec local = {&probe, sizeof probe};
    iovec remote = {&probed, sizeof probed};
    const bool fetch_allowed = process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == sizeof probe;
    if (fetch_allowed) {
        std::ifstream maps("/proc/self/maps");
        if (maps) {
            char start[32];
            std::snprintf(start, sizeof start, "%lx-", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(block)));
            bool file_backed = false;
            for (std::string line; std::getline(maps, line);)
                if (line.rfind(start, 0) == 0 && line.find("mapped.bin") != std::string::npos) file_backed = true;
            EXPECT_TRUE(file_backed) << "the block should hold the file's own pages";
        }
    }
    stdio_system.free(block);
    stdio_system.close(f);

    // A guard page, then the caller's buffer.
    auto* area = static_cast<uint8_t*>(
        mmap(nullptr, page + size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area, page, PROT_NONE), 0);
    f = stdio_system.open(&stdio_system, name.c_str(), IO_OPEN_READ);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(stdio_system.read(f, area + page, static_cast<int32_t>(size)), static_cast<int32_t>(size));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(area + page), size), contents);
    stdio_system.close(f);
    munmap(area, page + size);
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
