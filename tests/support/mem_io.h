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

// One whole run of a fresh decoder over a stream, as the program makes it: a
// single request of LZX_REQUEST_BYTES through a memory system whose reads
// deliver at most chunk bytes (0: all that is asked). careful forces the
// careful decoding path.
struct mem_decode_result {
    int32_t result = -1;        // -1: the decoder could not be created
    uint8_t read_failed = 0;
    std::vector<uint8_t> output;
    std::string calls;          // the I/O calls made, in order (see mem_io::calls)
    int32_t live_allocs = 0;    // allocations left unfreed after destroy
};
mem_decode_result mem_io_decode(const std::vector<uint8_t>& stream, int32_t chunk = 0, bool careful = false);
