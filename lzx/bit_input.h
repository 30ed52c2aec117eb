// Bit input over 16-bit little-endian words, most significant bit first.
// Owns the refill and the end of input; knows nothing of trees or blocks.
//
// The end of the input reads once as two zero bytes (one word of zero bits);
// needing input after that fails with LZX_ERR_READ. The input is one
// continuous byte sequence: a word (or a two-byte padding skip) that straddles
// the end of what one read delivered takes its second byte from the next read.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "lzx/decoder.h"

// Refills in_buf from the start with one read of in_buf_size bytes.
[[nodiscard]] int32_t lzx_fill_input(lzx_decoder* d);

// need_bits once the bits held fall short: takes words until they do not.
[[nodiscard]] int32_t lzx_take_words(lzx_decoder* d, int32_t n);

// Makes sure at least n bits (1 to 17) are in the bit buffer.
[[nodiscard]] inline int32_t need_bits(lzx_decoder* d, int32_t n) {
    if (d->bits_left >= n) [[likely]] return LZX_OK;
    return lzx_take_words(d, n);
}

// The next n (1 to 17) bits, which need_bits made sure of; nothing consumed.
inline uint32_t peek_bits(const lzx_decoder* d, int32_t n) {
    return d->bit_buffer >> (32 - n);
}

// Consumes n bits, 0 .. bits_left.
inline void drop_bits(lzx_decoder* d, int32_t n) {
    // A shift by 32 is undefined; n is 32 only when the whole buffer goes.
    d->bit_buffer = n >= 32 ? 0 : d->bit_buffer << n;
    d->bits_left -= n;
}

// Reads and consumes an n-bit field (1 to 17) into *value.
[[nodiscard]] inline int32_t get_bits(lzx_decoder* d, int32_t n, uint32_t* value) {
    int32_t rc = need_bits(d, n);
    if (rc != LZX_OK) return rc;
    *value = peek_bits(d, n);
    drop_bits(d, n);
    return LZX_OK;
}

// Discards the rest of the current 16-bit word (end of every frame).
[[nodiscard]] int32_t align_to_word(lzx_decoder* d);

// Skips the padding before the plain bytes of an uncompressed block and
// empties the bit buffer.
[[nodiscard]] int32_t align_for_raw_bytes(lzx_decoder* d);

// Takes one plain byte into *value.
[[nodiscard]] int32_t read_raw_byte(lzx_decoder* d, uint8_t* value);

// For the fast readers, which keep the bits in a 64-bit local: four input
// words in stream order, the first word's top bit at bit 63.
static_assert(std::endian::native == std::endian::little, "the fast readers load input words as little-endian");
inline uint64_t lzx_load_words(const uint8_t* p) {
    uint32_t hi, lo;
    std::memcpy(&hi, p, 4);
    std::memcpy(&lo, p + 4, 4);
    return static_cast<uint64_t>(std::rotl(hi, 16)) << 32 | std::rotl(lo, 16);
}
