// stdio_system: the io_system over the C standard I/O library and the heap,
// with the few POSIX file calls that make output trustworthy: a lock against
// a second writer, and writes that go into the file whole or not at all.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/stdio_file.h"

namespace {

// Output is collected into pieces of this size and written one piece per
// system call: writes of a frame each cost the kernel noticeably more per
// byte than writes of a quarter megabyte. What is still collected is written
// by close, which reports a failure as a write would.
constexpr size_t STDIO_PIECE_BYTES = size_t{256} << 10;

// Blocks of at least one huge page are aligned to it and offered to the
// kernel for transparent huge pages: the decoder's input buffer is filled
// once, and faulting it in 4 KiB at a time costs more than reading the file.
constexpr size_t STDIO_HUGE_PAGE_BYTES = size_t{2} << 20;

stdio_file* as_stdio(io_file file) {
    return reinterpret_cast<stdio_file*>(file);
}

// Opens for IO_OPEN_WRITE without truncating first, so that the file can be
// locked before anything in it is lost: a second run writing the same file
// (or a file that this process holds open for reading, through another
// link) finds the lock taken and leaves the file alone. Where the file
// system has no locks at all, the file is written unlocked rather than not
// at all.
FILE* open_for_writing(const char* name) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return nullptr;
    }
    // Only a regular file has contents to cut; a pipe or a device is
    // written as it is, as "wb" does. An empty file is left alone: cutting it
    // changes nothing, and some file systems (ext4) take a truncation to
    // zero as the sign of a rewrite and start writing the file back when it
    // is closed, which the run would wait for.
    if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return nullptr;
    }
    FILE* fp = fdopen(fd, "wb");
    if (!fp) ::close(fd);
    return fp;
}

io_file stdio_open(const io_system*, const char* name, int32_t mode) {
    static const char* const mode_text[] = {"rb", "wb", "r+b", "ab"};
    // A negative mode becomes a large unsigned one and is refused with the rest.
    if (static_cast<uint32_t>(mode) > static_cast<uint32_t>(IO_OPEN_APPEND)) return nullptr;
    auto* record = static_cast<stdio_file*>(std::malloc(sizeof(stdio_file)));
    if (!record) return nullptr;
    *record = {nullptr, name, nullptr, 0};
    record->fp = mode == IO_OPEN_WRITE ? open_for_writing(name) : std::fopen(name, mode_text[mode]);
    if (!record->fp) {
        std::free(record);
        return nullptr;
    }
    if (mode == IO_OPEN_READ) {
        // A shared lock keeps writers that lock (this program's own output
        // among them) from truncating a file while it is being read. Best
        // effort: a file that cannot be locked is read all the same.
        (void)flock(fileno(record->fp), LOCK_SH | LOCK_NB);
    } else {
        // Writes go to the file as collected pieces, each one system call:
        // the stream's own buffer would split them at its own boundaries.
        std::setvbuf(record->fp, nullptr, _IONBF, 0);
        // Without a piece buffer every write goes straight to the file.
        record->piece = static_cast<uint8_t*>(std::malloc(STDIO_PIECE_BYTES));
    }
    return reinterpret_cast<io_file>(record);
}

// Puts bytes into the file whole or not at all: when the file takes only
// part of them (a full disk, a size limit), the part is cut off again, so
// that the file ends where it ended before this write (where the write
// began, when it goes on at the end, as output does). Bytes that reached a
// pipe or a device cannot be taken back; the failure is reported all the
// same.
bool put_whole(FILE* fp, const uint8_t* bytes, size_t count) {
    struct stat before;
    const bool regular = fstat(fileno(fp), &before) == 0 && S_ISREG(before.st_mode);
    if (std::fwrite(bytes, 1, count, fp) == count && !std::ferror(fp)) return true;
    struct stat after;
    if (regular && fstat(fileno(fp), &after) == 0 && after.st_size > before.st_size) {
        // The error indicator stays set, so every later write fails too.
        (void)ftruncate(fileno(fp), before.st_size);
        (void)fseeko(fp, before.st_size, SEEK_SET);
    }
    return false;
}

// Writes what is collected as one piece.
bool put_piece(stdio_file* f) {
    const size_t count = f->piece_bytes;
    f->piece_bytes = 0;
    return count == 0 || put_whole(f->fp, f->piece, count);
}

int32_t stdio_close(io_file file) {
    if (!file) return 0;
    stdio_file* f = as_stdio(file);
    // A failure at the close (the last piece, or one that the file system
    // reports only when the file is closed) is a failure of the writes.
    bool ok = std::ferror(f->fp) == 0 && put_piece(f);
    ok = std::fclose(f->fp) == 0 && ok;
    std::free(f->piece);
    std::free(f);
    return ok ? 0 : -1;
}

int32_t stdio_read(io_file file, void* buffer, int32_t bytes) {
    if (!file || bytes < 0) return -1;
    // On a file open for update, what was written comes before what is read.
    if (!put_piece(as_stdio(file))) return -1;
    FILE* fp = as_stdio(file)->fp;
    const size_t n = std::fread(buffer, 1, static_cast<size_t>(bytes), fp);
    if (std::ferror(fp)) return -1;
    return static_cast<int32_t>(n);
}

// Collects the bytes where they fit beside what is collected, and otherwise
// writes the collected piece first; a write as large as a piece goes to the
// file at once. Every failure is reported by the write that meets it, and
// sticks.
int32_t stdio_write(io_file file, const void* buffer, int32_t bytes) {
    if (!file || bytes < 0) return -1;
    stdio_file* f = as_stdio(file);
    if (std::ferror(f->fp)) return -1;
    const size_t count = static_cast<size_t>(bytes);
    if (f->piece && count <= STDIO_PIECE_BYTES - f->piece_bytes) {
        std::memcpy(f->piece + f->piece_bytes, buffer, count);
        f->piece_bytes += count;
        return bytes;
    }
    if (!put_piece(f)) return -1;
    if (f->piece && count < STDIO_PIECE_BYTES) {
        std::memcpy(f->piece, buffer, count);
        f->piece_bytes = count;
        return bytes;
    }
    return put_whole(f->fp, static_cast<const uint8_t*>(buffer), count) ? bytes : -1;
}

int32_t stdio_seek(io_file file, int32_t offset, int32_t mode) {
    if (!file) return -1;
    int origin;
    switch (mode) {
        case IO_SEEK_START: origin = SEEK_SET; break;
        case IO_SEEK_CUR: origin = SEEK_CUR; break;
        case IO_SEEK_END: origin = SEEK_END; break;
        default: return -1;
    }
    // Collected bytes belong where the stream stood when they were written.
    if (!put_piece(as_stdio(file))) return -1;
    return std::fseek(as_stdio(file)->fp, offset, origin);
}

int32_t stdio_tell(io_file file) {
    if (!file) return 0;
    const long at = std::ftell(as_stdio(file)->fp);
    if (at < 0) return -1;
    return static_cast<int32_t>(at + static_cast<long>(as_stdio(file)->piece_bytes));
}

void stdio_message(io_file file, const char* format, ...) {
    if (file) std::fprintf(stderr, "%s: ", as_stdio(file)->name);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void* stdio_alloc(const io_system*, int32_t bytes) {
    if (bytes < 0) return nullptr;
    const size_t size = static_cast<size_t>(bytes);
    if (size < STDIO_HUGE_PAGE_BYTES) return std::malloc(size);
    const size_t rounded = (size + STDIO_HUGE_PAGE_BYTES - 1) / STDIO_HUGE_PAGE_BYTES * STDIO_HUGE_PAGE_BYTES;
    void* block = std::aligned_alloc(STDIO_HUGE_PAGE_BYTES, rounded);
#ifdef MADV_HUGEPAGE
    // Only a hint: where the kernel declines, the block is ordinary memory.
    if (block) (void)madvise(block, rounded, MADV_HUGEPAGE);
#endif
    return block;
}

void stdio_free(void* pointer) {
    std::free(pointer);
}

void stdio_copy(const void* source, void* destination, int32_t bytes) {
    if (bytes > 0) std::memcpy(destination, source, static_cast<size_t>(bytes));
}

}  // namespace

const io_system stdio_system = {
    stdio_open, stdio_close,   stdio_read,  stdio_write, stdio_seek,
    stdio_tell, stdio_message, stdio_alloc, stdio_free,  stdio_copy,
};
