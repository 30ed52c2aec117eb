// Output of finished frames, with E8 call translation where the stream asks
// for it: beside the decoding stages, on the frames they finish.
#pragma once

#include <cstdint>

#include "lzx/decoder.h"

// Points out_ptr .. out_end at the finished frame's bytes, translated or not.
void lzx_prepare_frame(lzx_decoder* d, uint32_t frame_size);
// Turns the absolute call operands of one buffer back into relative ones.
void lzx_e8_translate(uint8_t* buffer, int32_t size, int32_t position, int32_t translation_size);
