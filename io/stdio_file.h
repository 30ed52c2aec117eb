// The record behind each io_file of stdio_system: private to the library and
// the program, which looks through it at the stream of an open file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "io/io_system.h"

// It comes from the C heap directly (not through alloc) and is released by
// close, or by open when opening fails. The name is kept as given, not
// copied.
struct stdio_file {
    FILE* fp;
    const char* name;
    // Files opened for writing collect what is written into pieces, each
    // written by one system call; close writes the last one. Null where no
    // buffer could be had: every write then goes to the file at once.
    uint8_t* piece;
    size_t piece_bytes;
};
