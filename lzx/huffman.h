// Canonical Huffman decode tables and symbol lookup.
#pragma once

#include <cstdint>

#include "lzx/decoder.h"

constexpr uint16_t HUFFMAN_EMPTY = 0xFFFF;  // no code reaches this entry
constexpr uint32_t HUFFMAN_MAX_CODE_BITS = 16;

// One tree as the lookup sees it.
struct huffman_tree {
    const uint16_t* table;
    const uint8_t* lengths;
    uint32_t symbol_count;
    uint32_t table_bits;
};

// Builds the decode table of a tree from its code lengths. 0: ready for
// lookups; 1: the code lengths are refused. See huffman.cpp for the layout.
[[nodiscard]] int32_t huffman_build_table(uint32_t symbol_count, uint32_t table_bits,
                                          const uint8_t* lengths, uint16_t* table);

// Reads one symbol with a tree's table, consuming exactly its code length.
[[nodiscard]] int32_t decode_symbol(lzx_decoder* d, const huffman_tree* tree, uint32_t* symbol);
