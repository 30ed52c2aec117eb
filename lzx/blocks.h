// Verbatim and aligned offset blocks: their trees, and the runs of elements
// that the frame loop hands over. A run is a part of the block within one
// frame; its elements are decoded into the window at window_pos.
#pragma once

#include <cstdint>

#include "lzx/decoder.h"
#include "lzx/huffman.h"

// The block's trees as the careful lookup sees them.
inline huffman_tree lzx_main_tree(const lzx_decoder* d) {
    return {d->main_table, d->main_lengths, LZX_MAIN_SYMBOLS, LZX_MAIN_TABLE_BITS};
}
inline huffman_tree lzx_length_tree(const lzx_decoder* d) {
    return {d->length_table, d->length_lengths, LZX_LENGTH_SYMBOLS, LZX_LENGTH_TABLE_BITS};
}
inline huffman_tree lzx_aligned_tree(const lzx_decoder* d) {
    return {d->aligned_table, d->aligned_lengths, LZX_ALIGNED_SYMBOLS, LZX_ALIGNED_TABLE_BITS};
}

// Reads the trees of a verbatim or aligned offset block (the aligned offset
// tree first, for an aligned offset block, then the main and length trees)
// and builds their tables.
[[nodiscard]] int32_t lzx_read_trees(lzx_decoder* d);

// Decode up to run bytes of the current block into the window. *leftover is
// what remains of run afterwards: 0, or -1 .. -257 when the last match ran
// past, or what is left when the buffered input fell below run_stop_bytes.
[[nodiscard]] int32_t lzx_decode_verbatim(lzx_decoder* d, int32_t run, int32_t* leftover);
[[nodiscard]] int32_t lzx_decode_aligned(lzx_decoder* d, int32_t run, int32_t* leftover);
