// stdio_system: the io_system over the C standard I/O library, the heap and,
// for large blocks and large reads, memory mappings.
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/io_system.h"

namespace {

// Large blocks (the decoder's input buffer above all) are mappings of their
// own, so that a large read from a regular file can map the file's pages in
// place of the block's instead of copying them into fresh memory, which costs
// a page fault, a zeroed page and a copy for every 4 KiB read. The first page
// of such a mapping is a header; a small header also precedes every block
// from the heap, so that free can tell the two apart.
constexpr size_t LARGE_BLOCK = size_t{1} << 20;

struct block_header {
    uint64_t tag;   // address-dependent: mapped_tag or heap_tag of the block
    uint64_t size;  // of the whole mapping, header page included
    uint64_t spare[2];  // keeps heap blocks 16-byte aligned
};
static_assert(sizeof(block_header) == 32);

uint64_t mapped_tag(const void* block) {
    return reinterpret_cast<uintptr_t>(block) ^ 0x6C7A786D61707065ull;
}
uint64_t heap_tag(const void* block) {
    return reinterpret_cast<uintptr_t>(block) ^ 0x6C7A786865617021ull;
}

size_t page_size() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

block_header* header_of(void* block) {
    return reinterpret_cast<block_header*>(static_cast<uint8_t*>(block) - sizeof(block_header));
}

// Whether [buffer, buffer + bytes) lies inside one mapped block of ours. A
// caller's own buffer may sit right behind memory it cannot read (a guard
// page, say), so the header is fetched by the kernel, which reports such
// memory as an error rather than raising a signal; where the kernel will not
// fetch it at all, the block counts as not ours and is read the ordinary way.
bool is_mapped_block(void* buffer, size_t bytes) {
    const size_t page = page_size();
    if (reinterpret_cast<uintptr_t>(buffer) % page != 0) return false;
    block_header h;
    iovec local = {&h, sizeof h};
    iovec remote = {header_of(buffer), sizeof h};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof h)) return false;
    return h.tag == mapped_tag(buffer) && h.size >= bytes + page;
}

stdio_file* as_stdio(io_file file) {
    return reinterpret_cast<stdio_file*>(file);
}

io_file stdio_open(const io_system*, const char* name, int32_t mode) {
    static const char* const mode_text[] = {"rb", "wb", "r+b", "ab"};
    // A negative mode becomes a large unsigned one and is refused with the rest.
    if (static_cast<uint32_t>(mode) > static_cast<uint32_t>(IO_OPEN_APPEND)) return nullptr;
    auto* record = static_cast<stdio_file*>(std::malloc(sizeof(stdio_file)));
    if (!record) return nullptr;
    record->name = name;
    record->fp = std::fopen(name, mode_text[mode]);
    if (!record->fp) {
        std::free(record);
        return nullptr;
    }
    // Writes are flushed one by one anyway (see stdio_write); without a
    // stream buffer each is a single system call rather than a partial
    // buffer fill followed by the rest.
    if (mode != IO_OPEN_READ) std::setvbuf(record->fp, nullptr, _IONBF, 0);
    return reinterpret_cast<io_file>(record);
}

int32_t stdio_close(io_file file) {
    if (!file) return 0;
    const int status = std::fclose(as_stdio(file)->fp);
    std::free(as_stdio(file));
    return status == 0 ? 0 : -1;
}

constexpr size_t MAP_BROKEN = ~size_t{0};

// Maps the whole pages of a large read from a regular file over the block
// that receives it (copy-on-write, so the block stays writable), and moves the
// stream past them. Returns how many bytes it mapped: 0 where it cannot (and
// then nothing has changed), MAP_BROKEN where the block lost pages that could
// not be put back.
size_t map_file_pages(FILE* fp, void* buffer, size_t bytes) {
    if (bytes < LARGE_BLOCK || !is_mapped_block(buffer, bytes)) return 0;
    const int fd = fileno(fp);
    struct stat st;
    const off_t at = ftello(fp);
    const size_t page = page_size();
    if (fd < 0 || at < 0 || static_cast<size_t>(at) % page != 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size <= at)
        return 0;
    size_t n = static_cast<size_t>(st.st_size - at);
    if (n > bytes) n = bytes;
    n -= n % page;
    if (n == 0 || fseeko(fp, at + static_cast<off_t>(n), SEEK_SET) != 0) return 0;
    if (mmap(buffer, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, at) != buffer) {
        // A failed fixed mapping may have taken the old pages with it: put
        // fresh ones back, and read the ordinary way.
        if (mmap(buffer, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS, -1, 0) != buffer)
            return MAP_BROKEN;
        return fseeko(fp, at, SEEK_SET) == 0 ? 0 : MAP_BROKEN;
    }
    return n;
}

int32_t stdio_read(io_file file, void* buffer, int32_t bytes) {
    if (!file || bytes < 0) return -1;
    FILE* fp = as_stdio(file)->fp;
    const size_t mapped = map_file_pages(fp, buffer, static_cast<size_t>(bytes));
    if (mapped == MAP_BROKEN) return -1;
    size_t n = std::fread(static_cast<uint8_t*>(buffer) + mapped, 1, static_cast<size_t>(bytes) - mapped, fp);
    if (std::ferror(fp)) return -1;
    return static_cast<int32_t>(mapped + n);
}

// The stream is flushed after every write, so that a failure to put the bytes
// on disk (a full device, say) is reported here, by the write that caused it,
// rather than lost in the flush at process exit after the status is decided.
int32_t stdio_write(io_file file, const void* buffer, int32_t bytes) {
    if (!file || bytes < 0) return -1;
    FILE* fp = as_stdio(file)->fp;
    size_t n = std::fwrite(buffer, 1, static_cast<size_t>(bytes), fp);
    if (std::fflush(fp) != 0 || std::ferror(fp)) return -1;
    return static_cast<int32_t>(n);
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
    return std::fseek(as_stdio(file)->fp, offset, origin);
}

int32_t stdio_tell(io_file file) {
    if (!file) return 0;
    return static_cast<int32_t>(std::ftell(as_stdio(file)->fp));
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
    if (size >= LARGE_BLOCK) {
        const size_t page = page_size();
        const size_t total = page + (size + page - 1) / page * page;
        void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        void* block = static_cast<uint8_t*>(base) + page;
        *header_of(block) = {mapped_tag(block), total, {0, 0}};
        return block;
    }
    auto* raw = static_cast<uint8_t*>(std::malloc(sizeof(block_header) + size));
    if (!raw) return nullptr;
    void* block = raw + sizeof(block_header);
    *header_of(block) = {heap_tag(block), 0, {0, 0}};
    return block;
}

void stdio_free(void* pointer) {
    if (!pointer) return;
    block_header* h = header_of(pointer);
    if (h->tag == mapped_tag(pointer)) {
        munmap(static_cast<uint8_t*>(pointer) - page_size(), h->size);
    } else {
        std::free(h);
    }
}

void stdio_copy(const void* source, void* destination, int32_t bytes) {
    if (bytes > 0) std::memcpy(destination, source, static_cast<size_t>(bytes));
}

}  // namespace

const io_system stdio_system = {
    stdio_open, stdio_close, stdio_read, stdio_write, stdio_seek,
    stdio_tell, stdio_message, stdio_alloc, stdio_free, stdio_copy,
};
