// An in-memory io_system for tests: input from a byte buffer delivered in
// reads of a chosen size, output captured, and failures injected at the k-th
// read, write or alloc. Every call is counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/io_system.h"

struct mem_io {
    io_system ops;  // first member: the decoder's sys pointer is this record

    // Input.
    std::vector<uint8_t> input;
    size_t input_pos = 0;
    int32_t chunk = 0;        // most bytes one read delivers; 0: as many as asked
    int32_t fail_read_at = 0; // 1-based read call that returns -1; 0: none

    // Output.
    std::vector<uint8_t> output;
    int32_t fail_write_at = 0;   // 1-based write call that fails
    int32_t short_write_at = 0;  // 1-based write call that reports one byte fewer than asked

    // Memory.
    int32_t fail_alloc_at = 0;   // 1-based alloc call that returns null
    int32_t live_allocs = 0;     // allocations not yet freed

    // Calls, in order: 'r' read, 'w' write, 'a' alloc, 'f' free, 'c' copy.
    std::string calls;
    int32_t reads = 0, writes = 0, allocs = 0, frees = 0;
    std::vector<int32_t> write_sizes;
    std::vector<int32_t> alloc_sizes;
    std::vector<void*> freed;  // pointers passed to free, in order
};

// Sets up the operation table; input and failure settings may be changed afterwards.
void mem_io_init(mem_io* m, std::vector<uint8_t> input = {}, int32_t chunk = 0);

// File handles to hand to lzx_create (the record itself stands behind both).
io_file mem_io_input(mem_io* m);
io_file mem_io_output(mem_io* m);
