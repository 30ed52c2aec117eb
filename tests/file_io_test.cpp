// The file-handling unit of tools/ on its own: how numbers are read, how the
// temporary name is cut to a directory's name limit, and what finishing an
// output does when its name changed while it was written, which the
// programs' tests cannot time. What the programs do with the unit is tested
// through them (lzx_cli_test, lzxenc_test).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tools/file_io.h"

namespace fs = std::filesystem;

namespace {

TEST(FileIoNumbers, DecimalOrHexadecimalAndNothingElse) {
    struct row {
        const char* text;
        uint64_t max;
        bool ok;
        uint64_t value;
    };
    const row rows[] = {
        {"0", 9, true, 0},
        {"21", 21, true, 21},
        {"22", 21, false, 0},
        // A leading 0 is decimal: lzxenc once read 010 as 8 and refused 08.
        {"010", 99, true, 10},
        {"08", 99, true, 8},
        {"0x10", 99, true, 16},
        {"0X1f", 99, true, 31},
        {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, false, 0},
        {"0x10000000000000000", UINT64_MAX, false, 0},
        // strtoull would take each of these in part or whole.
        {"", 99, false, 0},
        {"0x", 99, false, 0},
        {"-1", UINT64_MAX, false, 0},
        {"+1", 99, false, 0},
        {" 1", 99, false, 0},
        {"0x 1", 99, false, 0},
        {"0x-1", UINT64_MAX, false, 0},
        {"1 ", 99, false, 0},
        {"1e3", 9999, false, 0},
        {"12abc", 99, false, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("\"") + r.text + "\"");
        uint64_t value = 12345;
        EXPECT_EQ(fio_parse_number(r.text, r.max, &value), r.ok);
        EXPECT_EQ(value, r.ok ? r.value : 12345u);
    }
    uint64_t value = 0;
    EXPECT_FALSE(fio_parse_number(nullptr, 99, &value));
}

// The temporary name beside the output fits the directory's limit, cut from
// its own last part only; the directory part is the output's.
TEST(FileIoTempName, FitsTheNameLimit) {
    const std::string longest(255, 'n');
    struct row {
        std::string name;
        int64_t name_max;
        std::string want;
    };
    const row rows[] = {
        {"out", 255, "out.XXXXXX"},
        {"dir/sub/out", 255, "dir/sub/out.XXXXXX"},
        {"/out", 255, "/out.XXXXXX"},
        {std::string(248, 'n'), 255, std::string(248, 'n') + ".XXXXXX"},  // exactly the limit
        {std::string(249, 'n'), 255, std::string(248, 'n') + ".XXXXXX"},
        {"d/" + longest, 255, "d/" + std::string(248, 'n') + ".XXXXXX"},
        {std::string(300, 'd') + "/x", 14, std::string(300, 'd') + "/x.XXXXXX"},
        {"abcdefghij", 14, "abcdefg.XXXXXX"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name.substr(0, 40) + ", limit " + std::to_string(r.name_max));
        EXPECT_EQ(fio_temp_name(r.name, r.name_max), r.want);
    }
}

class FileIoOutput : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "file_io_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    size_t entries() const {
        size_t n = 0;
        for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) n++;
        return n;
    }
    fs::path dir;
};

// A name that appears while the output is written: without force it is
// never replaced; with force a regular file is, but a FIFO is not. Either
// way the temporary file goes.
TEST_F(FileIoOutput, NameThatAppearsMeanwhile) {
    struct row {
        const char* what;
        bool force;
        bool fifo;
        int32_t rc;
        bool replaced;
    };
    const row rows[] = {
        {"a regular file, without force", false, false, FIO_ERR_EXISTS, false},
        {"a FIFO, without force", false, true, FIO_ERR_EXISTS, false},
        {"a regular file, with force", true, false, FIO_OK, true},
        {"a FIFO, with force", true, true, FIO_ERR_SYSTEM, false},
    };
    const std::vector<uint8_t> old = {'o', 'l', 'd'}, fresh = {'n', 'e', 'w'};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path name = dir / "out";
        std::error_code ignored;
        fs::remove(name, ignored);
        fio_output out;
        ASSERT_EQ(fio_open_output(&out, name.c_str(), nullptr, r.force), FIO_OK);
        ASSERT_EQ(out.kind, FIO_OUT_TEMP);
        ASSERT_TRUE(fio_write_all(out.fd, fresh.data(), fresh.size(), nullptr));
        if (r.fifo) {
            ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
        } else {
            write_file(name, old);
        }
        EXPECT_EQ(fio_finish_output(&out, nullptr, r.force, false), r.rc);
        fio_discard_output(&out);
        EXPECT_EQ(entries(), 1u);
        if (r.fifo) {
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(name)));
        } else {
            EXPECT_EQ(read_file(name), r.replaced ? fresh : old);
        }
    }
}

}  // namespace

// A whole input in one buffer: a large regular file read on several threads
// gives its bytes from the descriptor's offset on, and leaves the offset at
// the end as reading it through would; small files, empty ones and pipes
// read as they come.
TEST_F(FileIoOutput, WholeInputsOnSeveralThreads) {
    const size_t big = (size_t{70} << 20) + 12345;  // past the size that takes threads
    std::vector<uint8_t> data(big);
    uint64_t x = 88172645463325252u;
    for (uint8_t& b : data) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x);
    }
    const fs::path name = dir / "in";
    write_file(name, data);
    struct row {
        uint32_t threads;
        off_t skip;  // the descriptor's offset before
    };
    for (const row& r : {row{0, 0}, row{4, 0}, row{7, 1048579}, row{1, 0}, row{3, static_cast<off_t>(big) - 100}}) {
        SCOPED_TRACE(std::to_string(r.threads) + " threads, from " + std::to_string(r.skip));
        const int fd = open(name.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(lseek(fd, r.skip, SEEK_SET), r.skip);
        fio_bytes got;
        ASSERT_TRUE(fio_read_whole(fd, r.threads, &got));
        EXPECT_EQ(got.size, big - static_cast<size_t>(r.skip));
        EXPECT_TRUE(got.size == big - static_cast<size_t>(r.skip) &&
                    std::equal(data.begin() + r.skip, data.end(), got.data));
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(big));
        fio_bytes_free(&got);
        close(fd);
    }
    // Empty, and through a pipe.
    write_file(name, {});
    const int empty = open(name.c_str(), O_RDONLY);
    fio_bytes none;
    EXPECT_TRUE(fio_read_whole(empty, 4, &none));
    EXPECT_EQ(none.size, 0u);
    fio_bytes_free(&none);
    close(empty);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const std::vector<uint8_t> small(data.begin(), data.begin() + 5000);
    ASSERT_EQ(write(pipe_fds[1], small.data(), small.size()), static_cast<ssize_t>(small.size()));
    close(pipe_fds[1]);
    fio_bytes piped;
    EXPECT_TRUE(fio_read_whole(pipe_fds[0], 4, &piped));
    EXPECT_TRUE(piped.size == small.size() && std::equal(small.begin(), small.end(), piped.data));
    fio_bytes_free(&piped);
    close(pipe_fds[0]);
    // A descriptor that cannot be read fails with its errno.
    fio_bytes bad;
    errno = 0;
    EXPECT_FALSE(fio_read_whole(-1, 4, &bad));
    EXPECT_EQ(errno, EBADF);
    fio_bytes_free(&bad);
}
