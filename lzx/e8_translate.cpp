// Output of finished frames and E8 call translation. The window keeps the
// bytes as decoded (later matches copy untranslated data); only a copy of the
// frame in e8_buffer is translated.
#include "lzx/e8_translate.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Frames past LZX_E8_LAST_FRAME are never translated, and the last
// LZX_E8_TAIL bytes of a buffer are never looked at as opcodes (format.h).

// Turns the operand at op, of the opcode at running position cur, back into
// a relative one if it is in range: value >= -cur and value < the
// translation size, compared signed. The running position is unsigned so
// that it wraps instead of overflowing; it is compared and subtracted as the
// signed value it stands for.
//
// Unwrapped: every running position of the buffer lies in [0, 2^31) and the
// translation size T is positive, as in any stream shorter than 2 GiB with a
// sensible size. Then -cur <= 0 < T, and the range is one unsigned compare:
// value + cur in [0, T + cur), where T + cur < 2^32, and a value below -cur
// (at least -2^31) makes value + cur wrap to 2^31 + cur or more, above
// T + cur. Otherwise both signed compares are made.
//
// Whether an operand is in range follows no pattern a predictor could
// learn, so the result is chosen by masks (a compiler turns a plain choice
// into a branch) and always stored back.
template <bool Unwrapped>
static inline void translate_operand(uint8_t* op, uint32_t cur, int32_t translation_size) {
    const uint32_t v = static_cast<uint32_t>(op[0]) | static_cast<uint32_t>(op[1]) << 8 |
                       static_cast<uint32_t>(op[2]) << 16 | static_cast<uint32_t>(op[3]) << 24;
    const auto value = static_cast<int32_t>(v);
    const auto size = static_cast<uint32_t>(translation_size);
    const uint32_t out = value < 0 ? v + size : v - cur;
    bool in_range;
    if constexpr (Unwrapped) {
        in_range = v + cur < size + cur;
    } else {
        in_range = (value >= static_cast<int32_t>(0u - cur)) & (value < translation_size);
    }
    const uint32_t take = 0u - static_cast<uint32_t>(in_range);
    const uint32_t w = (out & take) | (v & ~take);
    op[0] = static_cast<uint8_t>(w);
    op[1] = static_cast<uint8_t>(w >> 8);
    op[2] = static_cast<uint8_t>(w >> 16);
    op[3] = static_cast<uint8_t>(w >> 24);
}

#if defined(__SSE2__)

// Calls are common in machine code (one every few dozen bytes), so a scan
// that stops at each opcode and starts again behind it pays a load and a
// compare per call on top of the search. Instead each 64-byte block is
// compared once and its opcodes are taken from the mask, lowest first.
constexpr size_t LZX_E8_BLOCK = 64;

// The compares of a block's four 16-byte quarters with the opcode.
struct block_compares {
    __m128i quarter[4];
};
static inline block_compares compare_block(const uint8_t* block) {
    const __m128i opcode = _mm_set1_epi8(static_cast<char>(0xE8));
    const auto* p = reinterpret_cast<const __m128i*>(block);
    block_compares b;
    for (int q = 0; q < 4; q++) b.quarter[q] = _mm_cmpeq_epi8(_mm_loadu_si128(p + q), opcode);
    return b;
}

// Bit k set where byte k of the block is 0xE8.
static inline uint64_t opcode_bits(const block_compares& b) {
    uint64_t bits = 0;
    for (int q = 0; q < 4; q++)
        bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(b.quarter[q]))) << (16 * q);
    return bits;
}

// Translates the opcodes whose bits are set in hits, bit k standing for
// buffer[at + k]. Returns the position behind the last operand translated
// (at itself if there was none).
template <bool Unwrapped>
static inline size_t translate_hits(uint8_t* buffer, size_t at, uint64_t hits, uint32_t position,
                                    int32_t translation_size) {
    while (hits != 0) {
        const auto k = static_cast<unsigned>(std::countr_zero(hits));
        at += k;
        // Every byte counts one, so the running position of an opcode is the
        // buffer's start position plus its index.
        translate_operand<Unwrapped>(buffer + at + 1, position + static_cast<uint32_t>(at), translation_size);
        // The opcode and its 4 operand bytes leave the mask, so a 0xE8 among
        // the operand bytes is never taken. Two shifts, as k + 5 may be 64
        // or more.
        hits >>= k;
        hits >>= 5;
        at += 5;
    }
    return at;
}

template <bool Unwrapped>
static void translate_buffer(uint8_t* buffer, size_t limit, uint32_t position, int32_t translation_size) {
    size_t block = 0;
    // Whole blocks of positions that may hold opcodes. Most blocks of
    // machine code have no call in them, so the four compares are merged
    // into one test before the mask is built.
    while (block + LZX_E8_BLOCK <= limit) {
        const block_compares b = compare_block(buffer + block);
        const __m128i any =
            _mm_or_si128(_mm_or_si128(b.quarter[0], b.quarter[1]), _mm_or_si128(b.quarter[2], b.quarter[3]));
        if (_mm_movemask_epi8(any) == 0) {
            block += LZX_E8_BLOCK;
            continue;
        }
        const size_t next = translate_hits<Unwrapped>(buffer, block, opcode_bits(b), position, translation_size);
        // An operand may reach up to 4 bytes past the block; the next block
        // then starts behind it, so nothing carries over from this one.
        block = std::max(block + LZX_E8_BLOCK, next);
    }
    if (block >= limit) return;
    // The last positions, fewer than a block, through a copy padded with
    // bytes that are not 0xE8: no block is read past the limit, and the
    // padding holds no opcodes.
    alignas(16) uint8_t last[LZX_E8_BLOCK] = {};
    std::memcpy(last, buffer + block, limit - block);
    translate_hits<Unwrapped>(buffer, block, opcode_bits(compare_block(last)), position, translation_size);
}

#else

// Without SSE2 the library's search finds each opcode.
template <bool Unwrapped>
static void translate_buffer(uint8_t* buffer, size_t limit, uint32_t position, int32_t translation_size) {
    size_t i = 0;
    while (i < limit) {
        const void* hit = std::memchr(buffer + i, 0xE8, limit - i);
        if (hit == nullptr) break;
        const auto at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buffer);
        translate_operand<Unwrapped>(buffer + at + 1, position + static_cast<uint32_t>(at), translation_size);
        i = at + 5;
    }
}

#endif

void lzx_e8_translate(uint8_t* buffer, int32_t size, int32_t position, int32_t translation_size) {
    if (size <= LZX_E8_TAIL) return;
    // Opcodes are looked at in [0, limit).
    const int32_t limit = size - LZX_E8_TAIL;
    const auto start = static_cast<uint32_t>(position);
    const bool unwrapped =
        position >= 0 && static_cast<int64_t>(position) + limit <= int64_t{1} << 31 && translation_size > 0;
    if (unwrapped) {
        translate_buffer<true>(buffer, static_cast<size_t>(limit), start, translation_size);
    } else {
        translate_buffer<false>(buffer, static_cast<size_t>(limit), start, translation_size);
    }
}

void lzx_prepare_frame(lzx_decoder* d, uint32_t frame_size) {
    uint8_t* frame_start = d->window + d->frame_pos;
    if (lzx_frame_translates(d, frame_size)) {
        d->out_ptr = d->e8_buffer;
        d->sys->copy(frame_start, d->e8_buffer, static_cast<int32_t>(frame_size));
        lzx_e8_translate(d->e8_buffer, static_cast<int32_t>(frame_size), d->e8_cur_pos, d->e8_file_size);
    } else {
        d->out_ptr = frame_start;
    }
    lzx_count_frame(d, frame_size);
    d->out_end = d->out_ptr + frame_size;
}
