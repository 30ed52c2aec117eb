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

// The three together, for the careful step.
struct lzx_block_trees {
    huffman_tree main, lengths, aligned;
};
inline lzx_block_trees lzx_trees_of(const lzx_decoder* d) {
    return {lzx_main_tree(d), lzx_length_tree(d), lzx_aligned_tree(d)};
}

// What the careful step decoded: an element with its footer and offset, for
// those that look at a stream element by element as well (the benchmarks'
// element counts).
struct lzx_element_info {
    uint32_t element;      // the main tree's symbol
    uint32_t footer;       // the length tree's symbol after header 7, else 0
    uint32_t offset_bits;  // what the extra bits (and the aligned symbol) add to the slot's base
    uint32_t offset;       // the match's offset; 0 for a literal
    int32_t length;        // the bytes it decodes to: 1 for a literal
};

// The careful step: one element of a verbatim (aligned false) or aligned
// offset block, every bit checked, decoded into the window at window_pos.
[[nodiscard]] int32_t lzx_careful_element(lzx_decoder* d, const lzx_block_trees* trees, bool aligned,
                                          lzx_element_info* info);

// Reads the trees of a verbatim or aligned offset block (the aligned offset
// tree first, for an aligned offset block, then the main and length trees)
// and builds their tables.
[[nodiscard]] int32_t lzx_read_trees(lzx_decoder* d);

// Decode up to run bytes of the current block into the window. *leftover is
// what remains of run afterwards: 0, or -1 .. -257 when the last match ran
// past, or what is left when the buffered input fell below run_stop_bytes.
[[nodiscard]] int32_t lzx_decode_verbatim(lzx_decoder* d, int32_t run, int32_t* leftover);
[[nodiscard]] int32_t lzx_decode_aligned(lzx_decoder* d, int32_t run, int32_t* leftover);
