// Canonical Huffman decode tables.
//
// Layout of a table with B index bits over N symbols (2^B + 2N entries):
//
//  - Direct part, entries 0 .. 2^B - 1, indexed by the next B bits of the
//    stream. A code of length L <= B owns 2^(B - L) consecutive entries, all
//    holding its symbol.
//  - Node part, from entry 2^B on, in pairs. A code longer than B bits starts
//    at the direct entry of its first B bits, which holds a node number n;
//    node n is entries 2n (next bit 0) and 2n + 1 (next bit 1). Node numbers
//    are given out upwards from 2^(B - 1), so the first node is entries 2^B and
//    2^B + 1. A complete code needs at most N - 1 nodes; there is room for N.
//
// An entry holds a symbol (below N), a node number (2^(B - 1) and up, which
// for every tree of this format lies above N), or HUFFMAN_EMPTY.
#include "lzx/huffman.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "lzx/bit_input.h"

// Symbols grouped by code length, ascending within each length: the
// canonical order in which codes are given out. The codes of len bits are
// sorted[start[len]] .. sorted[start[len + 1] - 1]. count[0] counts the zero
// lengths and count[17] those above 16, which have no code but still count as
// present for the completeness rule of huffman_build_table.
struct canonical_order {
    uint32_t count[HUFFMAN_MAX_CODE_BITS + 2];
    uint32_t start[HUFFMAN_MAX_CODE_BITS + 2];
    uint16_t sorted[LZX_MAIN_SYMBOLS];
};
static_assert(LZX_MAIN_SYMBOLS >= LZX_LENGTH_SYMBOLS && LZX_MAIN_SYMBOLS >= LZX_PRETREE_SYMBOLS,
              "the sort buffer holds the largest tree");

// symbol_count is at most LZX_MAIN_SYMBOLS.
//
// A counting sort, done in four quarters of the symbols side by side: each
// quarter has its own counts and its own next places, so that neighbours of
// the same length (runs of zeros, above all) do not wait for each other's
// increment, and quarter by quarter the places keep the symbols ascending.
// Every symbol is placed, those without a code (lengths 0 and above 16)
// after the coded ones, where nothing reads them: no branch per symbol.
static void sort_canonically(uint32_t symbol_count, const uint8_t* lengths, canonical_order* o) {
    constexpr uint32_t NO_CODE = HUFFMAN_MAX_CODE_BITS + 1;  // the group of lengths above 16
    constexpr uint32_t GROUPS = NO_CODE + 1;
    constexpr uint32_t PARTS = 4;
    auto group = [](uint32_t len) { return len < NO_CODE ? len : NO_CODE; };
    const uint32_t quarter = symbol_count / PARTS;  // the last part also takes the rest
    const uint32_t last_part = symbol_count - (PARTS - 1) * quarter;

    uint32_t next[PARTS][GROUPS] = {};
    for (uint32_t i = 0; i < quarter; i++)
        for (uint32_t q = 0; q < PARTS; q++) next[q][group(lengths[q * quarter + i])]++;
    for (uint32_t i = quarter; i < last_part; i++) next[PARTS - 1][group(lengths[(PARTS - 1) * quarter + i])]++;
    for (uint32_t g = 0; g < GROUPS; g++) o->count[g] = next[0][g] + next[1][g] + next[2][g] + next[3][g];
    o->start[1] = 0;
    for (uint32_t len = 1; len <= HUFFMAN_MAX_CODE_BITS; len++) o->start[len + 1] = o->start[len] + o->count[len];

    // The counts become each part's first place in each group.
    uint32_t place = 0;
    auto give_places = [&](uint32_t g) {
        for (uint32_t q = 0; q < PARTS; q++) {
            const uint32_t n = next[q][g];
            next[q][g] = place;
            place += n;
        }
    };
    for (uint32_t len = 1; len <= HUFFMAN_MAX_CODE_BITS; len++) give_places(len);
    give_places(0);
    give_places(NO_CODE);

    for (uint32_t i = 0; i < quarter; i++)
        for (uint32_t q = 0; q < PARTS; q++) {
            const uint32_t sym = q * quarter + i;
            o->sorted[next[q][group(lengths[sym])]++] = static_cast<uint16_t>(sym);
        }
    for (uint32_t i = quarter; i < last_part; i++) {
        const uint32_t sym = (PARTS - 1) * quarter + i;
        o->sorted[next[PARTS - 1][group(lengths[sym])]++] = static_cast<uint16_t>(sym);
    }
}

// Fills a span of entries, a power of two long, with one value: 16 bytes a
// store where the span is that long.
template <typename T>
static inline void fill_span(T* p, uint32_t count, T value) {
    constexpr uint32_t per_store = 16 / sizeof(T);
    typedef T chunk __attribute__((vector_size(16)));
    if (count >= per_store) {
        const chunk v = chunk{} + value;
        for (uint32_t i = 0; i < count; i += per_store) std::memcpy(p + i, &v, 16);
    } else {
        for (uint32_t i = 0; i < count; i++) p[i] = value;
    }
}

static int32_t build_node_table(uint32_t symbol_count, uint32_t table_bits, const canonical_order& order,
                                uint16_t* table) {
    const uint32_t size = 1u << table_bits;
    const uint32_t* const count = order.count;
    const uint32_t* const start = order.start;
    const uint16_t* const sorted = order.sorted;

    // Codes of 1 .. table_bits bits.
    uint32_t pos = 0;
    uint32_t span = size >> 1;
    for (uint32_t len = 1; len <= table_bits; len++, span >>= 1) {
        for (uint32_t k = start[len]; k < start[len + 1]; k++) {
            if (pos + span > size) return 1;  // over-subscribed
            fill_span(table + pos, span, sorted[k]);
            pos += span;
        }
    }
    // A full direct part decodes every bit string; longer codes, if any, can
    // never be reached and are not looked at.
    if (pos == size) return 0;
    std::fill(table + pos, table + size, HUFFMAN_EMPTY);

    // Longer codes. Positions are now in 65536ths of a direct entry: the 16
    // bits below a direct index pick the way through the nodes.
    pos <<= 16;
    const uint32_t limit = size << 16;
    const uint32_t node_end = (size >> 1) + symbol_count;
    uint32_t next_node = size >> 1;
    span = 1u << 15;
    for (uint32_t len = table_bits + 1; len <= HUFFMAN_MAX_CODE_BITS; len++, span >>= 1) {
        for (uint32_t k = start[len]; k < start[len + 1]; k++) {
            // A code that starts where the code space ends is over-subscribed.
            // (Positions are multiples of the current span, and so is the
            // limit: a code that starts inside the space also ends inside it.)
            if (pos >= limit) return 1;
            uint32_t e = pos >> 16;
            for (uint32_t j = 0; j < len - table_bits; j++) {
                if (table[e] == HUFFMAN_EMPTY) {
                    if (next_node >= node_end) return 1;  // more nodes than any complete code needs
                    uint32_t n = next_node++;
                    table[2 * n] = HUFFMAN_EMPTY;
                    table[2 * n + 1] = HUFFMAN_EMPTY;
                    table[e] = static_cast<uint16_t>(n);
                }
                e = 2u * table[e] + ((pos >> (15 - j)) & 1);
            }
            table[e] = sorted[k];
            pos += span;
        }
    }
    if (pos == limit) return 0;

    // Part of the code space is uncovered: only an all-zero tree is accepted.
    return count[0] == symbol_count ? 0 : 1;
}

int32_t huffman_build_table(uint32_t symbol_count, uint32_t table_bits, const uint8_t* lengths, uint16_t* table) {
    if (symbol_count > LZX_MAIN_SYMBOLS) return 1;
    canonical_order order;
    sort_canonically(symbol_count, lengths, &order);
    return build_node_table(symbol_count, table_bits, order, table);
}

static void build_fast_table(uint32_t table_bits, const canonical_order& order, const uint32_t* payloads,
                             uint32_t* table) {
    const uint32_t size = 1u << table_bits;
    const uint32_t sub_bits = HUFFMAN_MAX_CODE_BITS - table_bits;

    const uint32_t* const end = order.start + 1;  // end[len]: past the codes of len bits
    const uint16_t* const sorted = order.sorted;
    if (end[HUFFMAN_MAX_CODE_BITS] == 0) {
        // Accepted without a single code: the empty tree.
        std::fill_n(table, size, HUFFMAN_FAST_EXCEPTIONAL);
        return;
    }
    auto entry_of = [&](uint32_t s, uint32_t len) {
        assert(!payloads || (payloads[s] & ~HUFFMAN_FAST_PAYLOAD_BITS) == 0);
        return (payloads ? payloads[s] : s << HUFFMAN_FAST_SYMBOL_SHIFT) | len;
    };

    // Positions in 65536ths of the code space, as 16 stream bits.
    uint32_t pos = 0;
    uint32_t k = 0;
    for (uint32_t len = 1; len <= table_bits; len++) {
        const uint32_t span = 1u << (table_bits - len);
        for (; k < end[len]; k++) {
            // With more index bits than the node table, codes of up to
            // table_bits bits may come after a full code space (which the
            // node table's direct part holds): it ignores them too.
            if (pos >= 1u << HUFFMAN_MAX_CODE_BITS) return;
            fill_span(table + (pos >> sub_bits), span, entry_of(sorted[k], len));
            pos += 1u << (HUFFMAN_MAX_CODE_BITS - len);
        }
    }
    // Short codes that fill the direct part leave the longer ones unreachable.
    if (pos == 1u << HUFFMAN_MAX_CODE_BITS) return;

    // Otherwise the code is complete: every prefix left over leads to a
    // subtable that its codes fill exactly.
    uint32_t prefix = size;  // none yet
    uint32_t sub = size;     // first entry of the current subtable
    uint32_t next_sub = size;
    for (uint32_t len = table_bits + 1; len <= HUFFMAN_MAX_CODE_BITS; len++) {
        const uint32_t span = 1u << (HUFFMAN_MAX_CODE_BITS - len);
        for (; k < end[len]; k++) {
            // The code space is full: the node table ignores the codes left,
            // whose direct part its own short codes filled.
            if (pos >= 1u << HUFFMAN_MAX_CODE_BITS) return;
            if ((pos >> sub_bits) != prefix) {
                prefix = pos >> sub_bits;
                sub = next_sub;
                next_sub += 1u << sub_bits;
                assert(sub <= HUFFMAN_FAST_INDEX_MASK);
                table[prefix] = HUFFMAN_FAST_SUBTABLE | sub << HUFFMAN_FAST_INDEX_SHIFT;
            }
            fill_span(table + sub + (pos & ((1u << sub_bits) - 1)), span, entry_of(sorted[k], len));
            pos += span;
        }
    }
}

void huffman_build_fast_table(uint32_t symbol_count, uint32_t table_bits, const uint8_t* lengths,
                              const uint32_t* payloads, uint32_t* table) {
    if (symbol_count > LZX_MAIN_SYMBOLS) return;  // never accepted: no table to build
    canonical_order order;
    sort_canonically(symbol_count, lengths, &order);
    build_fast_table(table_bits, order, payloads, table);
}

int32_t huffman_build_tables(uint32_t symbol_count, uint32_t table_bits, uint32_t fast_bits, const uint8_t* lengths,
                             const uint32_t* payloads, uint16_t* table, uint32_t* fast) {
    if (symbol_count > LZX_MAIN_SYMBOLS) return 1;
    canonical_order order;
    sort_canonically(symbol_count, lengths, &order);
    if (build_node_table(symbol_count, table_bits, order, table) != 0) return 1;
    build_fast_table(fast_bits, order, payloads, fast);
    return 0;
}

int32_t decode_symbol(lzx_decoder* d, const huffman_tree* tree, uint32_t* symbol) {
    int32_t rc = need_bits(d, static_cast<int32_t>(HUFFMAN_LOOKUP_BITS));
    if (rc != LZX_OK) return rc;
    const uint32_t bits = tree->table_bits;
    const uint32_t first_node = 1u << (bits - 1);
    uint32_t v = tree->table[peek_bits(d, static_cast<int32_t>(bits))];
    uint32_t examined = bits;
    while (v >= tree->symbol_count) {
        // The empty marker (an all-zero tree) names no node; neither does any
        // value outside the node part. Fail without consuming anything.
        if (v - first_node >= tree->symbol_count || examined >= 32) return lzx_fail(d, LZX_ERR_DECODE);
        uint32_t bit = (d->bit_buffer >> (31 - examined)) & 1;
        examined++;
        v = tree->table[2 * v + bit];
    }
    drop_bits(d, tree->lengths[v]);
    *symbol = v;
    return LZX_OK;
}
