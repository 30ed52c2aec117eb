// An in-memory io_system for tests, fuzz targets and benchmarks: input from a
// byte buffer delivered in reads of chosen sizes, output captured, and
// failures injected at the k-th read, write, close or alloc. Every call is
// recorded. A program that wants more checks of its own (a fuzz target, say)
// copies ops after mem_io_init, puts its own functions in the table and calls
// the copied ones from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/io_system.h"

// Blocks of this many bytes or more are kept for reuse after free (see
// mem_io::keep_from_bytes): the decoder's 100 MiB input buffer, not its
// record or window.
constexpr int32_t MEM_IO_KEEP_LARGE = 1 << 20;

struct mem_io {
    io_system ops;  // first member: the decoder's sys pointer is this record

    // Input. Read k (1-based) delivers at most chunks[(k - 1) % chunks.size()]
    // bytes; an entry of 0, or no entry at all: as many as asked.
    std::vector<uint8_t> input;
    size_t input_pos = 0;
    std::vector<int32_t> chunks;
    int32_t fail_read_at = 0;  // 1-based read call that returns -1; 0: none

    // Output.
    std::vector<uint8_t> output;
    int32_t fail_write_at = 0;   // 1-based write call that returns -1
    int32_t short_write_at = 0;  // 1-based write call that takes fewer bytes than asked:
    int32_t short_write_by = 1;  // this many fewer (all of them at the most)

    // Files. open gives the input handle for IO_OPEN_READ and the output
    // handle otherwise; seek fails and tell answers 0.
    int32_t fail_close_at = 0;  // 1-based close call that returns -1

    // Memory.
    int32_t fail_alloc_at = 0;  // 1-based alloc call that returns null
    // Freed blocks of at least this many bytes stay mapped and go to the next
    // request of the same size (0: every block), so that runs after the first
    // pay neither page faults nor, under the address sanitizer, a fresh
    // shadow for each 100 MiB buffer. Their contents are as undefined to the
    // decoder as fresh ones.
    int32_t keep_from_bytes = MEM_IO_KEEP_LARGE;
    // Under the address sanitizer the bytes of a kept block that a read
    // filled, behind what the read delivered, are unaddressable until the
    // next read: the next 4096 of them, or with poison_whole_input all the
    // rest of the block, which is then also handed out with no byte
    // addressable (so the decoder must not touch its input buffer before
    // reading into it). The decoder's own two zero bytes at the end of the
    // input stay addressable; after a failed read none is.
    bool poison_whole_input = false;
    // Where nonzero, only kept blocks of this size are handed out with no
    // byte addressable: the input buffer's size, where other blocks (a large
    // window) are kept as well.
    int32_t input_buffer_bytes = 0;
    int32_t live_allocs = 0;    // allocations not yet freed
    std::vector<void*> live;    // the same, by address
    int32_t foreign_frees = 0;  // frees of a pointer not live here (released all the same, unless kept already)

    // Calls, in order: 'o' open, 'x' close, 'r' read, 'w' write, 's' seek,
    // 't' tell, 'm' message, 'a' alloc, 'f' free, 'c' copy.
    std::string calls;
    int32_t reads = 0, writes = 0, closes = 0, allocs = 0, frees = 0;
    std::vector<int32_t> write_sizes;
    std::vector<int32_t> alloc_sizes;
    std::vector<void*> freed;  // pointers passed to free, in order
};

// Sets up the operation table and makes m the system that free and copy
// (which receive none) report to; input and the settings may be changed
// afterwards. chunk: the most bytes every read delivers (0: as many as asked).
void mem_io_init(mem_io* m, std::vector<uint8_t> input = {}, int32_t chunk = 0);
// For another run over the same input: back to its start, the output emptied
// (its capacity kept), the counts and the record of calls cleared, and m the
// system that free and copy report to again. Settings and live blocks stay.
void mem_io_rewind(mem_io* m);

// File handles to hand to lzx_create (the record itself stands behind both).
io_file mem_io_input(mem_io* m);
io_file mem_io_output(mem_io* m);

// One whole run of a fresh decoder over a stream, as the program makes it: a
// single request of LZX_REQUEST_BYTES through a memory system whose reads
// deliver at most chunk bytes (0: all that is asked). careful forces the
// careful decoding path. With a configuration the decoder is made by
// lzx_create_with_config instead of lzx_create, and request (when not 0)
// takes the place of the program's.
struct mem_decode_result {
    int32_t result = -1;  // -1: the decoder could not be created
    uint8_t read_failed = 0;
    std::vector<uint8_t> output;
    std::string calls;        // the I/O calls made, in order (see mem_io::calls)
    int32_t live_allocs = 0;  // allocations left unfreed after destroy
};
struct lzx_config;
mem_decode_result mem_io_decode(const std::vector<uint8_t>& stream, int32_t chunk = 0, bool careful = false,
                                const lzx_config* config = nullptr, int32_t request = 0);
