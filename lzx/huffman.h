// Canonical Huffman decode tables and symbol lookup.
#pragma once

#include <cstdint>

#include "lzx/decoder.h"

constexpr uint16_t HUFFMAN_EMPTY = 0xFFFF;  // no code reaches this entry
constexpr uint32_t HUFFMAN_MAX_CODE_BITS = 16;
// Bits decode_symbol makes sure of before every symbol, whatever its length:
// the request that the fast readers' hand-back accounts for.
constexpr uint32_t HUFFMAN_LOOKUP_BITS = HUFFMAN_MAX_CODE_BITS;

// One tree as the lookup sees it.
struct huffman_tree {
    const uint16_t* table;
    const uint8_t* lengths;
    uint32_t symbol_count;
    uint32_t table_bits;
};

// Builds the decode table of a tree from its code lengths. 0: ready for
// lookups; 1: the code lengths are refused. See huffman.cpp for the layout.
[[nodiscard]] int32_t huffman_build_table(uint32_t symbol_count, uint32_t table_bits, const uint8_t* lengths,
                                          uint16_t* table);

// Fast decode tables, for the fast loop and the fast code-length reader
// (lzx_fast_table_entries gives their size): a direct part of one 32-bit
// entry per value of the next table_bits stream bits, then subtables of
// 2^(16 - table_bits) entries, indexed by the 16 - table_bits bits after
// those, for the codes longer than table_bits. Every entry is one word:
//
//     31    30    29   28 ...... 8   7   6    5    4 ...... 0
//  +-----+-----+-----+----------------------+----+-----------+
//  |  P  |  S  |  F  |  P, or a subtable's    | 0  |code length|
//  |     |     |     |  first entry (8 to 28) |    |           |
//  +-----+-----+-----+----------------------+----+-----------+
//
//  - A code: S and F clear. The code length (bits 0 to 4) is the number of
//    bits to consume. The payload (bit 31 and bits 6 to 28) is
//    payloads[symbol], or the symbol at bit 16 when payloads is null.
//  - A subtable reference, in the direct part only: S set, F and P clear,
//    length 0; bits 8 to 28 are the index of the subtable's first entry. The
//    entries of a subtable are codes, with their whole length.
//  - The empty tree's: S and F set, for every index; every lookup fails.
//
// Bit 5 is always clear, so that the low six bits are a shift by the code
// length. The fast readers also subtract whole entries from a count of
// which they read only the low eight bits (bit_input.h): the payloads they
// decode keep bits 6 and 7 clear as well (elements.h; a plain symbol does).
constexpr uint32_t HUFFMAN_FAST_LENGTH_MASK = 0x1F;
constexpr uint32_t HUFFMAN_FAST_CLEAR_BIT = 0x20;
constexpr uint32_t HUFFMAN_FAST_PAYLOAD_BITS = 0x9FFFFFC0;  // bit 31, bits 6 to 28
constexpr uint32_t HUFFMAN_FAST_INDEX_SHIFT = 8;
constexpr uint32_t HUFFMAN_FAST_INDEX_MASK = 0x1FFFFF;  // 21 bits, at 8 to 28
constexpr uint32_t HUFFMAN_FAST_FAIL = 1u << 29;
constexpr uint32_t HUFFMAN_FAST_SUBTABLE = 1u << 30;
constexpr uint32_t HUFFMAN_FAST_EXCEPTIONAL = HUFFMAN_FAST_SUBTABLE | HUFFMAN_FAST_FAIL;
constexpr uint32_t HUFFMAN_FAST_SYMBOL_SHIFT = 16;  // where the symbol goes without payloads

// The fields tile the word exactly: none overlaps another, none is missing;
// the subtable index lies in the payload's place, above bit 7.
static_assert(uint64_t{HUFFMAN_FAST_LENGTH_MASK} + HUFFMAN_FAST_CLEAR_BIT + HUFFMAN_FAST_PAYLOAD_BITS +
                      HUFFMAN_FAST_FAIL + HUFFMAN_FAST_SUBTABLE ==
                  0xFFFFFFFFu,
              "fast entry fields overlap or leave a gap");
static_assert((HUFFMAN_FAST_INDEX_MASK << HUFFMAN_FAST_INDEX_SHIFT & ~HUFFMAN_FAST_PAYLOAD_BITS) == 0 &&
                  (HUFFMAN_FAST_INDEX_MASK << HUFFMAN_FAST_INDEX_SHIFT & 0xFFu) == 0 &&
                  HUFFMAN_FAST_INDEX_MASK << HUFFMAN_FAST_INDEX_SHIFT >> HUFFMAN_FAST_INDEX_SHIFT ==
                      HUFFMAN_FAST_INDEX_MASK,
              "the subtable index fits below the flags and above the low byte");
static_assert((HUFFMAN_FAST_LENGTH_MASK | HUFFMAN_FAST_CLEAR_BIT) == 63,
              "the low six bits hold the code length and nothing else");
static_assert(HUFFMAN_MAX_CODE_BITS <= HUFFMAN_FAST_LENGTH_MASK, "every code length fits its field");
static_assert((uint64_t{LZX_MAIN_SYMBOLS - 1} << HUFFMAN_FAST_SYMBOL_SHIFT & ~uint64_t{HUFFMAN_FAST_PAYLOAD_BITS}) ==
                      0 &&
                  HUFFMAN_FAST_SYMBOL_SHIFT >= 8,
              "a plain symbol lies within the payload bits, above the low byte");
static_assert(lzx_fast_table_entries(LZX_MAIN_SYMBOLS, LZX_MAIN_FAST_BITS) <= HUFFMAN_FAST_INDEX_MASK &&
                  lzx_fast_table_entries(LZX_LENGTH_SYMBOLS, LZX_LENGTH_FAST_BITS) <= HUFFMAN_FAST_INDEX_MASK &&
                  lzx_fast_table_entries(LZX_PRETREE_SYMBOLS, LZX_PRETREE_FAST_BITS) <= HUFFMAN_FAST_INDEX_MASK,
              "every subtable index fits its field");

// The symbol of a code entry built without payloads.
[[gnu::always_inline]] inline uint32_t huffman_fast_symbol(uint32_t entry) {
    return entry >> HUFFMAN_FAST_SYMBOL_SHIFT;
}

// The entry that a subtable reference leads to, for the 16 stream bits on
// top of buf (the next bit at bit 63).
[[gnu::always_inline]] inline uint32_t huffman_fast_subentry(const uint32_t* table, uint32_t entry, uint64_t buf,
                                                             uint32_t table_bits) {
    const uint32_t sub_bits = HUFFMAN_MAX_CODE_BITS - table_bits;
    const uint32_t index = static_cast<uint32_t>(buf >> (64 - HUFFMAN_MAX_CODE_BITS)) & ((1u << sub_bits) - 1);
    return table[(entry >> HUFFMAN_FAST_INDEX_SHIFT & HUFFMAN_FAST_INDEX_MASK) + index];
}

// Builds the fast table of lengths that huffman_build_table accepted (and
// only then: it relies on the code being complete, or empty, or filling its
// direct part with short codes). It decodes exactly what the node table
// decodes: the same symbol and length for every 16 bits, or failure.
// payloads (null, or one per symbol) may have bits only where
// HUFFMAN_FAST_PAYLOAD_BITS allows them.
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
