// Uncompressed blocks, for fixtures of the frame loop, of the program and of
// mixed streams: the stream header, the uncompressed block header with its
// padding and repeated offsets, the plain bytes and the padding byte that
// follows a block of odd length. Header-only, written from the stream format
// and sharing nothing with the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/bit_writer.h"

// The translation flag and, when it is set, the 32-bit translation size,
// high half first.
inline void put_stream_header(bit_writer* w, bool translate, uint32_t translation_size = 0) {
    bit_writer_put(w, translate ? 1 : 0, 1);
    if (translate) {
        bit_writer_put(w, translation_size >> 16, 16);
        bit_writer_put(w, translation_size & 0xFFFF, 16);
    }
}

struct stored_offsets {
    uint32_t r0 = 1, r1 = 1, r2 = 1;
};

// Block type 3 and its 24-bit length, then the padding up to the next word
// boundary (a whole word when the length already ends on one) and R0..R2 as
// little-endian plain bytes. The data follows as plain bytes.
inline void put_uncompressed_header(bit_writer* w, uint32_t length, stored_offsets r = {}) {
    bit_writer_put(w, 3, 3);
    bit_writer_put(w, length >> 8, 16);
    bit_writer_put(w, length & 0xFF, 8);
    if (w->pending_bits == 0)
        bit_writer_put(w, 0, 16);
    else
        bit_writer_align(w);
    bit_writer_raw_u32(w, r.r0);
    bit_writer_raw_u32(w, r.r1);
    bit_writer_raw_u32(w, r.r2);
}

// A whole uncompressed block: header, data and, for an odd length, the
// padding byte (given a nonzero value, since its value must not matter).
inline void put_uncompressed_block(bit_writer* w, const uint8_t* data, size_t size, stored_offsets r = {}) {
    put_uncompressed_header(w, static_cast<uint32_t>(size), r);
    bit_writer_raw(w, data, size);
    if (size & 1) {
        const uint8_t pad = 0xA5;
        bit_writer_raw(w, &pad, 1);
    }
}

inline void put_uncompressed_block(bit_writer* w, const std::vector<uint8_t>& data, stored_offsets r = {}) {
    put_uncompressed_block(w, data.data(), data.size(), r);
}

// Deterministic filler that differs from one position (and one seed) to the
// next, so that a misplaced, repeated or missing byte shows in a comparison.
inline std::vector<uint8_t> fixture_bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; i++) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// A stream header without translation and one uncompressed block per entry
// of sizes (filled from seed on), with the data they decode to.
struct plain_stream {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> data;
};

inline plain_stream blocks_stream(const std::vector<size_t>& sizes, uint32_t seed = 1) {
    bit_writer w;
    plain_stream s;
    put_stream_header(&w, false);
    for (size_t size : sizes) {
        std::vector<uint8_t> block = fixture_bytes(size, seed++);
        put_uncompressed_block(&w, block);
        s.data.insert(s.data.end(), block.begin(), block.end());
    }
    s.stream = bit_writer_finish(&w);
    return s;
}
