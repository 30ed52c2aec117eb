// Output of finished frames, with E8 call translation where the stream asks
// for it: beside the decoding stages, on the frames they finish.
#pragma once

#include <cstdint>

#include "lzx/decoder.h"

// Points out_ptr .. out_end at the finished frame's bytes, translated or not.
void lzx_prepare_frame(lzx_decoder* d, uint32_t frame_size);

// The two questions lzx_prepare_frame answers for the frame just finished,
// of frame_size bytes, for direct decoding to answer them alike: whether it
// is translated (with e8_cur_pos and e8_file_size as they are), and the
// translation's position moved on past it.
inline bool lzx_frame_translates(const lzx_decoder* d, uint32_t frame_size) {
    return d->e8_started != 0 && d->e8_file_size != 0 && d->frame <= LZX_E8_LAST_FRAME &&
           frame_size > static_cast<uint32_t>(LZX_E8_TAIL);
}
inline void lzx_count_frame(lzx_decoder* d, uint32_t frame_size) {
    // The position counts through every frame of a stream that has a
    // translation size, translated or not.
    if (d->e8_file_size != 0) d->e8_cur_pos = static_cast<int32_t>(static_cast<uint32_t>(d->e8_cur_pos) + frame_size);
}
// Turns the absolute call operands of one buffer back into relative ones.
void lzx_e8_translate(uint8_t* buffer, int32_t size, int32_t position, int32_t translation_size);
