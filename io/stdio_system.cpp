// stdio_system: the io_system over the C standard I/O library and heap.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/io_system.h"

namespace {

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
    return reinterpret_cast<io_file>(record);
}

void stdio_close(io_file file) {
    if (!file) return;
    std::fclose(as_stdio(file)->fp);
    std::free(as_stdio(file));
}

int32_t stdio_read(io_file file, void* buffer, int32_t bytes) {
    if (!file || bytes < 0) return -1;
    FILE* fp = as_stdio(file)->fp;
    size_t n = std::fread(buffer, 1, static_cast<size_t>(bytes), fp);
    if (std::ferror(fp)) return -1;
    return static_cast<int32_t>(n);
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
    return std::malloc(static_cast<size_t>(bytes));
}

void stdio_free(void* pointer) {
    std::free(pointer);
}

void stdio_copy(const void* source, void* destination, int32_t bytes) {
    if (bytes > 0) std::memcpy(destination, source, static_cast<size_t>(bytes));
}

}  // namespace

const io_system stdio_system = {
    stdio_open, stdio_close, stdio_read, stdio_write, stdio_seek,
    stdio_tell, stdio_message, stdio_alloc, stdio_free, stdio_copy,
};
