// Output of finished frames and E8 call translation. The window keeps the
// bytes as decoded (later matches copy untranslated data); only a copy of the
// frame in e8_buffer is translated.
#include <cstdint>
#include <cstring>

#include "lzx/decoder.h"

// Frames past this number are never translated.
constexpr uint32_t LZX_E8_LAST_FRAME = 32768;
// The last 10 bytes of a buffer are never looked at as opcodes, so every
// operand that is looked at lies wholly inside the buffer.
constexpr int32_t LZX_E8_TAIL = 10;

void lzx_e8_translate(uint8_t* buffer, int32_t size, int32_t position, int32_t translation_size) {
    // The running position is kept unsigned so that it wraps instead of
    // overflowing; it is compared and subtracted as the signed value it stands for.
    uint32_t cur = static_cast<uint32_t>(position);
    int32_t limit = size - LZX_E8_TAIL;
    int32_t i = 0;
    while (i < limit) {
        // Jump to the next opcode byte; every byte passed over counts one.
        const void* hit = std::memchr(buffer + i, 0xE8, static_cast<size_t>(limit - i));
        if (!hit) break;
        int32_t at = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - buffer);
        cur += static_cast<uint32_t>(at - i);
        i = at + 1;
        uint8_t* op = buffer + i;
        int32_t value = static_cast<int32_t>(static_cast<uint32_t>(op[0]) | static_cast<uint32_t>(op[1]) << 8 |
                                             static_cast<uint32_t>(op[2]) << 16 |
                                             static_cast<uint32_t>(op[3]) << 24);
        int32_t neg_cur = static_cast<int32_t>(0u - cur);
        if (value >= neg_cur && value < translation_size) {
            uint32_t v = static_cast<uint32_t>(value);
            uint32_t out = value < 0 ? v + static_cast<uint32_t>(translation_size) : v - cur;
            op[0] = static_cast<uint8_t>(out);
            op[1] = static_cast<uint8_t>(out >> 8);
            op[2] = static_cast<uint8_t>(out >> 16);
            op[3] = static_cast<uint8_t>(out >> 24);
        }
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
