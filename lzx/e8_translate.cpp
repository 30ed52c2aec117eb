// Output of finished frames and E8 call translation. The window keeps the
// bytes as decoded (later matches copy untranslated data); only a copy of the
// frame in e8_buffer is translated.
#include "lzx/e8_translate.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Frames past this number are never translated.
constexpr uint32_t LZX_E8_LAST_FRAME = 32768;
// The last 10 bytes of a buffer are never looked at as opcodes, so every
// operand that is looked at lies wholly inside the buffer.
constexpr int32_t LZX_E8_TAIL = 10;

// The first 0xE8 in buffer[i, limit), or limit if there is none. Calls are
// common in machine code (one every few dozen bytes), so the search is done
// here, 16 bytes at a time, rather than by a library call per opcode.
static inline int32_t next_opcode(const uint8_t* buffer, int32_t i, int32_t limit) {
#if defined(__SSE2__)
    const __m128i opcode = _mm_set1_epi8(static_cast<char>(0xE8));
    for (; i + 16 <= limit; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + i));
        const uint32_t hits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, opcode)));
        if (hits != 0) return i + std::countr_zero(hits);
    }
    for (; i < limit; i++)
        if (buffer[i] == 0xE8) return i;
    return limit;
#else
    const void* hit = std::memchr(buffer + i, 0xE8, static_cast<size_t>(limit - i));
    return hit ? static_cast<int32_t>(static_cast<const uint8_t*>(hit) - buffer) : limit;
#endif
}

void lzx_e8_translate(uint8_t* buffer, int32_t size, int32_t position, int32_t translation_size) {
    // The running position is kept unsigned so that it wraps instead of
    // overflowing; it is compared and subtracted as the signed value it stands for.
    uint32_t cur = static_cast<uint32_t>(position);
    int32_t limit = size - LZX_E8_TAIL;
    int32_t i = 0;
    while (i < limit) {
        // Jump to the next opcode byte; every byte passed over counts one.
        const int32_t at = next_opcode(buffer, i, limit);
        if (at == limit) break;
        cur += static_cast<uint32_t>(at - i);
        i = at + 1;
        uint8_t* op = buffer + i;
        int32_t value = static_cast<int32_t>(static_cast<uint32_t>(op[0]) | static_cast<uint32_t>(op[1]) << 8 |
                                             static_cast<uint32_t>(op[2]) << 16 |
                                             static_cast<uint32_t>(op[3]) << 24);
        int32_t neg_cur = static_cast<int32_t>(0u - cur);
        // Whether an operand is in range follows no pattern a predictor could
        // learn: the operand is chosen by masks and always stored back.
        const uint32_t v = static_cast<uint32_t>(value);
        const uint32_t out = value < 0 ? v + static_cast<uint32_t>(translation_size) : v - cur;
        const uint32_t in_range = 0u - static_cast<uint32_t>((value >= neg_cur) & (value < translation_size));
        const uint32_t w = (out & in_range) | (v & ~in_range);
        op[0] = static_cast<uint8_t>(w);
        op[1] = static_cast<uint8_t>(w >> 8);
        op[2] = static_cast<uint8_t>(w >> 16);
        op[3] = static_cast<uint8_t>(w >> 24);
        i += 4;
        cur += 5;
    }
}

void lzx_prepare_frame(lzx_decoder* d, uint32_t frame_size) {
    uint8_t* frame_start = d->window + d->frame_pos;
    bool translate = d->e8_started != 0 && d->e8_file_size != 0 && d->frame <= LZX_E8_LAST_FRAME &&
                     frame_size > static_cast<uint32_t>(LZX_E8_TAIL);
    if (translate) {
        d->out_ptr = d->e8_buffer;
        d->sys->copy(frame_start, d->e8_buffer, static_cast<int32_t>(frame_size));
        lzx_e8_translate(d->e8_buffer, static_cast<int32_t>(frame_size), d->e8_cur_pos, d->e8_file_size);
    } else {
        d->out_ptr = frame_start;
    }
    // The position counts through every frame of a stream that has a
    // translation size, translated or not.
    if (d->e8_file_size != 0)
        d->e8_cur_pos = static_cast<int32_t>(static_cast<uint32_t>(d->e8_cur_pos) + frame_size);
    d->out_end = d->out_ptr + frame_size;
}
