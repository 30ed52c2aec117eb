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

// Fast decode tables, for the decoder's fast loop (lzx_fast_table_entries
// gives their size). One 32-bit entry per
// index of table_bits stream bits, then subtables of 2^(16 - table_bits)
// entries for the codes longer than table_bits. An entry is
//  - a code: its symbol's payload (payloads[symbol], or symbol << 16 when
//    payloads is null) with the code's length in the low five bits, which
//    are the bits to consume;
//  - a subtable reference: HUFFMAN_FAST_SUBTABLE, the subtable's first entry
//    shifted left by 8, length 0; the subtable is indexed by the next
//    16 - table_bits bits, and its entries are codes with their whole length;
//  - HUFFMAN_FAST_FAIL (with HUFFMAN_FAST_SUBTABLE) for every index of an
//    empty tree, where every lookup fails.
// Payloads must keep bits 0 to 5 and 29 to 30 clear (bits 0 to 5 are what a
// 64-bit shift by the whole entry uses).
constexpr uint32_t HUFFMAN_FAST_LENGTH_MASK = 0x1F;
constexpr uint32_t HUFFMAN_FAST_SUBTABLE = 1u << 30;
constexpr uint32_t HUFFMAN_FAST_FAIL = 1u << 29;
constexpr uint32_t HUFFMAN_FAST_EXCEPTIONAL = HUFFMAN_FAST_SUBTABLE | HUFFMAN_FAST_FAIL;

// The entry that a subtable reference leads to, for the 16 stream bits on
// top of buf (the next bit at bit 63).
inline uint32_t huffman_fast_subentry(const uint32_t* table, uint32_t entry, uint64_t buf, uint32_t table_bits) {
    const uint32_t sub_bits = HUFFMAN_MAX_CODE_BITS - table_bits;
    const uint32_t index = static_cast<uint32_t>(buf >> (64 - HUFFMAN_MAX_CODE_BITS)) & ((1u << sub_bits) - 1);
    return table[(entry >> 8 & 0x3FFFFF) + index];
}

// Builds the fast table of lengths that huffman_build_table accepted (and
// only then: it relies on the code being complete, or empty, or filling its
// direct part with short codes). It decodes exactly what the node table
// decodes: the same symbol and length for every 16 bits, or failure.
void huffman_build_fast_table(uint32_t symbol_count, uint32_t table_bits, const uint8_t* lengths,
                              const uint32_t* payloads, uint32_t* table);

// Both tables of one tree from the same lengths, sorted once: the node table
// (the result is huffman_build_table's) and, where it accepts them, the fast
// table as huffman_build_fast_table builds it.
[[nodiscard]] int32_t huffman_build_tables(uint32_t symbol_count, uint32_t table_bits, uint32_t fast_bits,
                                           const uint8_t* lengths, const uint32_t* payloads, uint16_t* table,
                                           uint32_t* fast);

// Reads one symbol with a tree's table, consuming exactly its code length.
[[nodiscard]] int32_t decode_symbol(lzx_decoder* d, const huffman_tree* tree, uint32_t* symbol);
