// Writes streams of the decoder's format for hand-made fixtures: bit fields
// packed most significant bit first into 16-bit little-endian words, plain
// bytes, and word alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct bit_writer {
    std::vector<uint8_t> bytes;
    uint32_t pending = 0;      // bits not yet in a whole word, at the bottom
    int32_t pending_bits = 0;  // 0 .. 15
};

// Appends an n-bit field (0 .. 32 bits), most significant bit first.
void bit_writer_put(bit_writer* w, uint32_t value, int32_t n);
// Pads with zero bits to the next word boundary (nothing when already on one).
void bit_writer_align(bit_writer* w);
// Appends plain bytes; the bit stream must be on a word boundary.
void bit_writer_raw(bit_writer* w, const uint8_t* data, size_t size);
void bit_writer_raw_u32(bit_writer* w, uint32_t value);  // little-endian
// Pads to a word boundary and returns the stream.
std::vector<uint8_t> bit_writer_finish(bit_writer* w);
