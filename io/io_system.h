/* The table of file, memory and copy operations through which the program and
 * the decoder do all their input, output and allocation, and its one built-in
 * instance over the C standard I/O library and heap.
 *
 * Plain C (C99 and later) and C++: every name has C linkage. */
#ifndef LZX_IO_SYSTEM_H
#define LZX_IO_SYSTEM_H

#include <stddef.h>
#include <stdint.h>

/* Marks the names that the shared library exports; everything else in it is
 * hidden. The library's own build defines it; for its users it is empty. */
#ifndef LZX_API
#define LZX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque file handle. Each io_system defines what lies behind it; callers only
 * pass it back to the same system's file operations. Null stands for no file. */
typedef struct io_file_opaque* io_file;

#define IO_OPEN_READ 0   /* "rb" */
#define IO_OPEN_WRITE 1  /* "wb": creates or truncates */
#define IO_OPEN_UPDATE 2 /* "r+b" */
#define IO_OPEN_APPEND 3 /* "ab" */

#define IO_SEEK_START 0
#define IO_SEEK_CUR 1
#define IO_SEEK_END 2

typedef struct io_system io_system;

/* Ten operations in a fixed order. Byte counts, offsets and integer results
 * are signed 32-bit. Only open and alloc receive the system itself, so that a
 * system with state of its own (a test double, say) can find it. */
struct io_system {
    io_file (*open)(const io_system* sys, const char* name, int32_t mode); /* null on failure */
    int32_t (*close)(io_file file);                                        /* 0, or -1 when a failure surfaced */
    int32_t (*read)(io_file file, void* buffer, int32_t bytes);            /* count, 0 at end, -1 on failure */
    int32_t (*write)(io_file file, const void* buffer, int32_t bytes);     /* count, -1 on failure */
    int32_t (*seek)(io_file file, int32_t offset, int32_t mode);           /* 0 on success */
    int32_t (*tell)(io_file file);                                         /* position; 0 for a null file */
    void (*message)(io_file file, const char* format, ...);                /* one line on stderr */
    void* (*alloc)(const io_system* sys, int32_t bytes);                   /* uninitialised memory or null */
    void (*free)(void* pointer);                                           /* null is ignored */
    void (*copy)(const void* source, void* destination, int32_t bytes);    /* ranges never overlap */
};

/* The built-in system: files through the C library's streams, memory from
 * the C heap. */
extern LZX_API const io_system stdio_system;

#ifdef __cplusplus
}
#endif

#endif
