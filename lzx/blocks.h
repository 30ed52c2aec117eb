// Verbatim and aligned offset blocks: their trees, and the runs of elements
// that the frame loop hands over. A run is a part of the block within one
// frame; its elements are decoded into the window at window_pos.
#pragma once

#include <cstdint>

#include "lzx/decoder.h"

// Reads the trees of a verbatim or aligned offset block (the aligned offset
// tree first, for an aligned offset block, then the main and length trees)
// and builds their tables.
[[nodiscard]] int32_t lzx_read_trees(lzx_decoder* d);

// Decode up to run bytes of the current block into the window. *leftover is
// what remains of run afterwards: 0, or -1 .. -257 when the last match ran past.
[[nodiscard]] int32_t lzx_decode_verbatim(lzx_decoder* d, int32_t run, int32_t* leftover);
[[nodiscard]] int32_t lzx_decode_aligned(lzx_decoder* d, int32_t run, int32_t* leftover);
