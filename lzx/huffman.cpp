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
// codes[len][0] .. codes[len][count[len] - 1]. Lengths of 0 and above 16 have
// no code; present is one past the last length that is not 0, so that it is 0
// exactly for the empty tree (a length above 16 counts as present for the
// completeness rule of huffman_build_table).
struct canonical_order {
    uint32_t count[HUFFMAN_MAX_CODE_BITS + 1];
    uint32_t present;
    uint16_t codes[HUFFMAN_MAX_CODE_BITS + 1][LZX_MAIN_SYMBOLS];
};
static_assert(LZX_MAIN_SYMBOLS >= LZX_LENGTH_SYMBOLS && LZX_MAIN_SYMBOLS >= LZX_PRETREE_SYMBOLS,
              "each group holds the largest tree");

// The group of each length: the length itself where it has a code, else 0,
// whose symbols nothing reads. A table, so that no length costs a comparison.
struct length_groups {
    uint8_t of[256];
};
static constexpr length_groups GROUP = [] {
    length_groups g{};
    for (uint32_t len = 1; len <= HUFFMAN_MAX_CODE_BITS; len++) g.of[len] = static_cast<uint8_t>(len);
    return g;
}();

static inline uint64_t load_word(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// symbol_count is at most LZX_MAIN_SYMBOLS.
//
// One pass over the lengths up to the last one that is not 0 (the main
// tree's arrays cover 50 position slots, and a window with fewer leaves the
// rest 0) appends each symbol to its length's group, so that the groups need
// no counting pass first. Eight lengths that are all 0 are passed over with
// one test (unused bytes and match headers come in runs); every other symbol
// is appended without a branch of its own, those without a code to group 0.
static void sort_canonically(uint32_t symbol_count, const uint8_t* lengths, canonical_order* o) {
    uint32_t n = symbol_count;
    while (n >= 8 && load_word(lengths + n - 8) == 0) n -= 8;
    while (n > 0 && lengths[n - 1] == 0) n--;
    o->present = n;

    // Each group's next place, kept as a pointer: one load and one store
    // per symbol, with no index arithmetic.
    uint16_t* next[HUFFMAN_MAX_CODE_BITS + 1];
    for (uint32_t g = 0; g <= HUFFMAN_MAX_CODE_BITS; g++) next[g] = o->codes[g];
    auto place = [&](uint32_t s) { *next[GROUP.of[lengths[s]]]++ = static_cast<uint16_t>(s); };
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (load_word(lengths + i) != 0)
            for (uint32_t j = i; j < i + 8; j++) place(j);
    for (; i < n; i++) place(i);
    for (uint32_t g = 0; g <= HUFFMAN_MAX_CODE_BITS; g++) o->count[g] = static_cast<uint32_t>(next[g] - o->codes[g]);
}

// Writes the entries of count codes that each own span entries (a power of
// two), one after the other from p, value(k) being the k-th code's entry, and
// returns the entry after them. Each span is filled with stores as wide as it
// is, up to 16 bytes, a span of 64 with four such stores, and longer spans
// eight at a time: a span width for all the codes of one length, so that the
// loop per code does not branch on it.
template <typename T, typename Value>
static inline T* fill_codes(T* p, uint32_t span, uint32_t count, Value value) {
    typedef T chunk __attribute__((vector_size(16)));
    auto each = [&](auto store) {
        for (uint32_t k = 0; k < count; k++, p += span) store(p, value(k));
    };
    switch (span * sizeof(T)) {
        case 2:
        case 4:
            if constexpr (sizeof(T) == 2) {
                if (span == 2) {
                    each([](T* q, T v) { q[0] = q[1] = v; });
                    break;
                }
            }
            each([](T* q, T v) { q[0] = v; });
            break;
        case 8:
            each([](T* q, T v) {
                const uint64_t w = v * (sizeof(T) == 2 ? 0x0001000100010001u : 0x0000000100000001u);
                std::memcpy(q, &w, 8);
            });
            break;
        case 16:
            each([](T* q, T v) {
                const chunk c = chunk{} + v;
                std::memcpy(q, &c, 16);
            });
            break;
        case 32:
            each([](T* q, T v) {
                const chunk c = chunk{} + v;
                std::memcpy(q, &c, 16);
                std::memcpy(q + 16 / sizeof(T), &c, 16);
            });
            break;
        case 64:
            each([](T* q, T v) {
                const chunk c = chunk{} + v;
                for (uint32_t b = 0; b < 64; b += 16) std::memcpy(q + b / sizeof(T), &c, 16);
            });
            break;
        default:
            // 128 bytes and more: the direct parts of short codes in the
            // larger tables run to kilobytes, and their loop then costs a
            // test and a step per eight stores.
            each([span](T* q, T v) {
                const chunk c = chunk{} + v;
                for (T* const end = q + span; q < end; q += 128 / sizeof(T))
                    for (uint32_t b = 0; b < 128; b += 16) std::memcpy(q + b / sizeof(T), &c, 16);
            });
            break;
    }
    return p;
}

static int32_t build_node_table(uint32_t symbol_count, uint32_t table_bits, const canonical_order& order,
                                uint16_t* table) {
    const uint32_t size = 1u << table_bits;
    const uint32_t* const counts = order.count;

    // Codes of 1 .. table_bits bits, length by length: those that fit are
    // written; one that would end beyond the direct part is over-subscribed.
    uint32_t pos = 0;
    for (uint32_t len = 1; len <= table_bits; len++) {
        const uint32_t count = counts[len];
        if (count == 0) continue;
        const uint32_t shift = table_bits - len;
        const uint32_t fits = std::min(count, (size - pos) >> shift);
        const uint16_t* const codes = order.codes[len];
        fill_codes(table + pos, 1u << shift, fits, [codes](uint32_t k) { return codes[k]; });
        pos += fits << shift;
        if (fits < count) return 1;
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
    uint32_t span = 1u << 15;
    for (uint32_t len = table_bits + 1; len <= HUFFMAN_MAX_CODE_BITS; len++, span >>= 1) {
        for (uint32_t k = 0; k < counts[len]; k++) {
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
            table[e] = order.codes[len][k];
            pos += span;
        }
    }
    if (pos == limit) return 0;

    // Part of the code space is uncovered: only an all-zero tree is accepted.
    return order.present == 0 ? 0 : 1;
}

int32_t huffman_build_table(uint32_t symbol_count, uint32_t table_bits, const uint8_t* lengths, uint16_t* table) {
    if (symbol_count > LZX_MAIN_SYMBOLS) return 1;
    canonical_order order;
    sort_canonically(symbol_count, lengths, &order);
    return build_node_table(symbol_count, table_bits, order, table);
}

// entry(symbol, length) makes a code's entry: with the main tree's payloads
// or with the symbol itself, chosen once per table.
template <typename Entry>
static void fill_fast_table(uint32_t table_bits, const canonical_order& order, Entry entry, uint32_t* table) {
    const uint32_t size = 1u << table_bits;
    const uint32_t sub_bits = HUFFMAN_MAX_CODE_BITS - table_bits;
    const uint32_t* const counts = order.count;

    // Positions in 65536ths of the code space, as 16 stream bits.
    uint32_t pos = 0;
    for (uint32_t len = 1; len <= table_bits; len++) {
        const uint32_t count = counts[len];
        if (count == 0) continue;
        // With more index bits than the node table, codes of up to
        // table_bits bits may come after a full code space (which the node
        // table's direct part holds): it ignores them too.
        const uint32_t unit = HUFFMAN_MAX_CODE_BITS - len;
        const uint32_t fits = std::min(count, ((1u << HUFFMAN_MAX_CODE_BITS) - pos) >> unit);
        const uint16_t* const codes = order.codes[len];
        fill_codes(table + (pos >> sub_bits), 1u << (table_bits - len), fits,
                   [&](uint32_t k) { return entry(codes[k], len); });
        pos += fits << unit;
        if (fits < count) return;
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
        for (uint32_t k = 0; k < counts[len]; k++) {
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
            const uint32_t e = entry(order.codes[len][k], len);
            fill_codes(table + sub + (pos & ((1u << sub_bits) - 1)), span, 1, [e](uint32_t) { return e; });
            pos += span;
        }
    }
}

static void build_fast_table(uint32_t table_bits, const canonical_order& order, const uint32_t* payloads,
                             uint32_t* table) {
    uint32_t coded = 0;
    for (uint32_t len = 1; len <= HUFFMAN_MAX_CODE_BITS; len++) coded += order.count[len];
    if (coded == 0) {
        // Accepted without a single code: the empty tree.
        std::fill_n(table, 1u << table_bits, HUFFMAN_FAST_EXCEPTIONAL);
        return;
    }
    if (payloads) {
        fill_fast_table(
            table_bits, order,
            [payloads](uint32_t s, uint32_t len) {
                assert((payloads[s] & ~HUFFMAN_FAST_PAYLOAD_BITS) == 0);
                return payloads[s] | len;
            },
            table);
    } else {
        fill_fast_table(
            table_bits, order, [](uint32_t s, uint32_t len) { return s << HUFFMAN_FAST_SYMBOL_SHIFT | len; }, table);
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
