// Decode tables and symbol lookup: table contents for known length sets
// (including what a refused or partial build leaves), lookups through
// direct entries and node walks, the 16-bit request before every lookup, the
// empty table, and canonical codes of random complete length sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lzx/decoder.h"
#include "lzx/huffman.h"
#include "tests/support/bit_writer.h"
#include "tests/support/canonical.h"
#include "tests/support/mem_io.h"

namespace {

// Table entries that the build must not touch keep this value.
constexpr uint16_t CANARY = 0xBEEF;
constexpr uint16_t EMPTY = 0xFFFF;

struct tree_shape {
    uint32_t symbols;
    uint32_t bits;
};
constexpr tree_shape PRETREE{20, 6};
constexpr tree_shape MAIN{656, 12};
constexpr tree_shape LENGTH{250, 12};
constexpr tree_shape ALIGNED{8, 7};

// A decoder whose bit input is a given byte string, delivered by one read.
struct bit_source {
    mem_io m;
    lzx_decoder* d = nullptr;
    bit_source() {
        mem_io_init(&m);
        d = lzx_create(&m.ops, mem_io_input(&m), mem_io_output(&m));
    }
    ~bit_source() { lzx_destroy(d); }
    bit_source(const bit_source&) = delete;
    bit_source& operator=(const bit_source&) = delete;

    // Starts over on new input, as a fresh decoder's bit reader would.
    void load(std::vector<uint8_t> bytes) {
        m.input = std::move(bytes);
        m.input_pos = 0;
        m.reads = 0;
        d->in_ptr = d->in_end = d->in_buf;
        d->bit_buffer = 0;
        d->bits_left = 0;
        d->input_end = 0;
        d->error = LZX_OK;
    }
    // Holds exactly these 16 bits, as a decoder does after a request for 16
    // with no more input behind them.
    void hold16(uint32_t bits) {
        load({});
        d->bit_buffer = bits << 16;
        d->bits_left = 16;
    }
    // Bits consumed since load, while the input has not run out.
    int32_t consumed() const { return static_cast<int32_t>((d->in_ptr - d->in_buf) * 8) - d->bits_left; }
};

std::vector<uint8_t> stream_of_bits(const std::string& bits) {
    bit_writer w;
    for (char c : bits) bit_writer_put(&w, c == '1' ? 1 : 0, 1);
    bit_writer_put(&w, 0, 16);  // the lookup asks for 16 bits whatever the code's length
    return bit_writer_finish(&w);
}

struct entry_range {
    uint32_t first, last;  // inclusive
    uint16_t value;
};
struct lookup {
    const char* bits;
    uint32_t symbol;
    int32_t consumed;
};
struct build_case {
    const char* name;
    tree_shape shape;
    std::vector<std::pair<uint32_t, uint8_t>> lengths;  // (symbol, length); all others 0
    int32_t result;
    std::vector<entry_range> entries;
    uint32_t unwritten_from;  // entries from here on keep the canary; 0: those past the table
    std::vector<lookup> lookups;
};

std::vector<entry_range> pretree_ladder_entries() {
    return {{0, 31, 0},   {32, 47, 1}, {48, 55, 2},  {56, 59, 3}, {60, 61, 4}, {62, 62, 5},
            {63, 63, 32}, {64, 64, 6}, {65, 65, 33}, {66, 66, 7}, {67, 67, 8}};
}
std::vector<lookup> pretree_ladder_lookups() {
    return {{"0", 0, 1},
            {"0111111111111111", 0, 1},
            {"10", 1, 2},
            {"110", 2, 3},
            {"1110", 3, 4},
            {"11110", 4, 5},
            {"111110", 5, 6},
            {"1111110", 6, 7},
            {"11111110", 7, 8},
            {"11111111", 8, 8},
            {"1111111011111111", 7, 8}};
}

std::vector<build_case> build_cases() {
    std::vector<build_case> cases;
    const std::vector<std::pair<uint32_t, uint8_t>> ladder = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5},
                                                              {5, 6}, {6, 7}, {7, 8}, {8, 8}};
    cases.push_back({"pretree 1,2,3,4,5,6,7,8,8: two nodes, nothing written behind them", PRETREE, ladder, 0,
                     pretree_ladder_entries(), 68, pretree_ladder_lookups()});

    auto with_17 = ladder;
    with_17.push_back({15, 17});
    cases.push_back({"complete code plus a length of 17: accepted, the 17 gets no code", PRETREE, with_17, 0,
                     pretree_ladder_entries(), 68, pretree_ladder_lookups()});

    {
        std::vector<std::pair<uint32_t, uint8_t>> all3;
        std::vector<entry_range> entries;
        for (uint32_t s = 0; s < 8; s++) {
            all3.push_back({s, 3});
            entries.push_back({16 * s, 16 * s + 15, static_cast<uint16_t>(s)});
        }
        cases.push_back({"all eight aligned lengths 3: direct only",
                         ALIGNED,
                         all3,
                         0,
                         entries,
                         128,
                         {{"000", 0, 3}, {"101", 5, 3}, {"111", 7, 3}, {"0111111", 3, 3}}});
    }

    cases.push_back({"pretree symbols 4 and 9 of length 1",
                     PRETREE,
                     {{4, 1}, {9, 1}},
                     0,
                     {{0, 31, 4}, {32, 63, 9}},
                     64,
                     {{"0", 4, 1}, {"1", 9, 1}, {"01", 4, 1}}});

    cases.push_back({"one symbol of length 1: half the code space uncovered", PRETREE, {{7, 1}}, 1, {}, 0, {}});

    cases.push_back({"2, 4 and 9 of length 1: refused at 9 after 2 and 4 are written",
                     PRETREE,
                     {{2, 1}, {4, 1}, {9, 1}},
                     1,
                     {{0, 31, 2}, {32, 63, 4}},
                     0,
                     {}});

    cases.push_back({"4 and 9 of length 1 plus 2 of length 9: direct part full, 2 never decoded",
                     PRETREE,
                     {{4, 1}, {9, 1}, {2, 9}},
                     0,
                     {{0, 31, 4}, {32, 63, 9}},
                     64,
                     {{"0", 4, 1}, {"111111111", 9, 1}, {"0000000000000000", 4, 1}}});

    cases.push_back({"pretree all zero: every direct entry empty", PRETREE, {}, 0, {{0, 63, EMPTY}}, 64, {}});
    cases.push_back({"main tree all zero: every direct entry empty", MAIN, {}, 0, {{0, 4095, EMPTY}}, 4096, {}});

    cases.push_back({"main tree with only 300 and 301 of length 13: one node, then refused",
                     MAIN,
                     {{300, 13}, {301, 13}},
                     1,
                     {{0, 0, 2048}, {1, 4095, EMPTY}, {4096, 4096, 300}, {4097, 4097, 301}},
                     4098,
                     {}});

    {
        std::vector<std::pair<uint32_t, uint8_t>> all15;
        for (uint32_t s = 0; s < 20; s++) all15.push_back({s, 15});
        cases.push_back(
            {"all 20 pretree lengths 15: would need 25 nodes, refused within the table", PRETREE, all15, 1, {}, 0, {}});
    }

    cases.push_back({"over-subscribed among the long codes",
                     PRETREE,
                     {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 7}, {8, 7}},
                     1,
                     {},
                     0,
                     {}});

    cases.push_back(
        {"only a length above 16: counts as present, so the code is incomplete", PRETREE, {{3, 17}}, 1, {}, 0, {}});
    cases.push_back({"incomplete code with a length above 16", PRETREE, {{0, 1}, {1, 2}, {3, 20}}, 1, {}, 0, {}});

    {
        // Symbol 40k has length k for k = 1..16, and 655 is the second 16-bit code.
        std::vector<std::pair<uint32_t, uint8_t>> lengths;
        for (uint32_t k = 1; k <= 16; k++) lengths.push_back({40 * k, static_cast<uint8_t>(k)});
        lengths.push_back({655, 16});
        cases.push_back({"main tree with codes of 13 to 16 bits: a chain of four nodes",
                         MAIN,
                         lengths,
                         0,
                         {{0, 2047, 40},
                          {2048, 3071, 80},
                          {3072, 3583, 120},
                          {4088, 4091, 400},
                          {4094, 4094, 480},
                          {4095, 4095, 2048},
                          {4096, 4096, 520},
                          {4097, 4097, 2049},
                          {4098, 4098, 560},
                          {4099, 4099, 2050},
                          {4100, 4100, 600},
                          {4101, 4101, 2051},
                          {4102, 4102, 640},
                          {4103, 4103, 655}},
                         4104,
                         {{"0", 40, 1},
                          {"10", 80, 2},
                          {"111111111110", 480, 12},
                          {"1111111111110", 520, 13},
                          {"11111111111110", 560, 14},
                          {"111111111111110", 600, 15},
                          {"1111111111111110", 640, 16},
                          {"1111111111111111", 655, 16}}});
    }
    return cases;
}

TEST(HuffmanBuild, TableContentsAndLookups) {
    bit_source src;
    ASSERT_NE(src.d, nullptr);
    for (const build_case& c : build_cases()) {
        SCOPED_TRACE(c.name);
        const uint32_t entries = lzx_table_entries(c.shape.symbols, c.shape.bits);
        // The build reads only the first symbol_count lengths: the spare
        // entries behind them would wreck any table if they were read.
        std::vector<uint8_t> lengths(c.shape.symbols + 64, 1);
        for (uint32_t s = 0; s < c.shape.symbols; s++) lengths[s] = 0;
        for (auto [s, len] : c.lengths) lengths[s] = len;
        std::vector<uint16_t> table(entries + 64, CANARY);

        EXPECT_EQ(huffman_build_table(c.shape.symbols, c.shape.bits, lengths.data(), table.data()), c.result);
        // The decoder builds node and fast tables together from one sort:
        // the same verdict and the same node table.
        {
            std::vector<uint16_t> together(entries + 64, CANARY);
            std::vector<uint32_t> fast(lzx_fast_table_entries(c.shape.symbols, c.shape.bits));
            EXPECT_EQ(huffman_build_tables(c.shape.symbols, c.shape.bits, c.shape.bits, lengths.data(), nullptr,
                                           together.data(), fast.data()),
                      c.result);
            EXPECT_TRUE(together == table);
        }

        for (const entry_range& r : c.entries) {
            for (uint32_t i = r.first; i <= r.last; i++) {
                if (table[i] != r.value) {
                    ADD_FAILURE() << "entry " << i << " holds " << table[i] << ", expected " << r.value;
                    break;
                }
            }
        }
        const uint32_t from = c.unwritten_from ? c.unwritten_from : entries;
        for (uint32_t i = from; i < table.size(); i++) {
            if (table[i] != CANARY) {
                ADD_FAILURE() << "entry " << i << " was written";
                break;
            }
        }

        const huffman_tree tree = {table.data(), lengths.data(), c.shape.symbols, c.shape.bits};
        for (const lookup& l : c.lookups) {
            SCOPED_TRACE(l.bits);
            src.load(stream_of_bits(l.bits));
            uint32_t symbol = 0;
            ASSERT_EQ(decode_symbol(src.d, &tree, &symbol), LZX_OK);
            EXPECT_EQ(symbol, l.symbol);
            EXPECT_EQ(src.consumed(), l.consumed);
        }
    }
}

// Every lookup first makes sure of 16 bits, so at the end of the input it
// can fail although the code itself would fit in the bits still held.
TEST(HuffmanLookup, AsksForSixteenBitsEvenForOneBitCodes) {
    uint8_t lengths[20] = {};
    lengths[4] = 1;
    lengths[9] = 1;
    uint16_t table[lzx_table_entries(20, 6)];
    ASSERT_EQ(huffman_build_table(20, 6, lengths, table), 0);
    const huffman_tree tree = {table, lengths, 20, 6};

    bit_source src;
    ASSERT_NE(src.d, nullptr);
    bit_writer w;
    bit_writer_put(&w, 0xAAAA, 16);  // 1010...: 9, 4, 9, 4, ...
    src.load(bit_writer_finish(&w));

    // 16 symbols from the word and one from the zero word that stands for
    // the end of the input: each lookup at bit position p needs p + 16 <= 32.
    for (int32_t i = 0; i < 17; i++) {
        SCOPED_TRACE(i);
        uint32_t symbol = 0;
        ASSERT_EQ(decode_symbol(src.d, &tree, &symbol), LZX_OK);
        EXPECT_EQ(symbol, i < 16 && i % 2 == 0 ? 9u : 4u);
    }
    EXPECT_EQ(src.d->bits_left, 15);
    uint32_t symbol = 0;
    EXPECT_EQ(decode_symbol(src.d, &tree, &symbol), LZX_ERR_READ);
    EXPECT_EQ(src.d->error, LZX_ERR_READ);
    EXPECT_EQ(src.m.reads, 3);  // the data, the end (zero word supplied), the end again
}

TEST(HuffmanLookup, EmptyTableFailsWithoutConsuming) {
    struct shape_case {
        const char* name;
        tree_shape shape;
    };
    for (const shape_case& c : {shape_case{"pretree", PRETREE}, shape_case{"main", MAIN}, shape_case{"length", LENGTH},
                                shape_case{"aligned", ALIGNED}}) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> lengths(c.shape.symbols, 0);
        std::vector<uint16_t> table(lzx_table_entries(c.shape.symbols, c.shape.bits));
        ASSERT_EQ(huffman_build_table(c.shape.symbols, c.shape.bits, lengths.data(), table.data()), 0);
        const huffman_tree tree = {table.data(), lengths.data(), c.shape.symbols, c.shape.bits};

        bit_source src;
        ASSERT_NE(src.d, nullptr);
        bit_writer w;
        bit_writer_put(&w, 0x8421, 16);
        src.load(bit_writer_finish(&w));
        uint32_t symbol = 12345;
        EXPECT_EQ(decode_symbol(src.d, &tree, &symbol), LZX_ERR_DECODE);
        EXPECT_EQ(src.d->error, LZX_ERR_DECODE);
        EXPECT_EQ(src.consumed(), 0);
        EXPECT_EQ(src.d->bit_buffer, 0x84210000u);
        EXPECT_EQ(symbol, 12345u);
    }
}

// A random complete code over n_symbols (Kraft sum exactly 1, lengths up to
// max_bits), grown by splitting random leaves of a two-leaf tree and dealt
// to symbols in a random order, which *order receives: its first entries are
// the symbols that have codes.
std::vector<uint8_t> random_complete_lengths(std::mt19937& rng, uint32_t n_symbols, uint32_t max_bits,
                                             std::vector<uint32_t>* order) {
    const uint32_t target = 2 + static_cast<uint32_t>(rng() % (n_symbols - 1));
    std::vector<uint32_t> depths = {1, 1};
    while (depths.size() < target) {
        size_t i = rng() % depths.size();
        if (depths[i] >= max_bits) continue;
        depths[i]++;
        depths.push_back(depths[i]);
    }
    order->resize(n_symbols);
    for (uint32_t s = 0; s < n_symbols; s++) (*order)[s] = s;
    std::shuffle(order->begin(), order->end(), rng);
    std::vector<uint8_t> lengths(n_symbols, 0);
    for (size_t k = 0; k < depths.size(); k++) lengths[(*order)[k]] = static_cast<uint8_t>(depths[k]);
    return lengths;
}

// Random complete codes (Kraft sum exactly 1, lengths up to 16, up to 7 for
// the aligned tree): the build accepts them, and every symbol's canonical
// code, followed by the codes of other symbols, decodes to that symbol and
// consumes exactly its length.
TEST(HuffmanProperty, CanonicalCodesOfCompleteSetsDecode) {
    struct shape_case {
        tree_shape shape;
        uint32_t max_bits;
        int32_t trials;
    };
    std::mt19937 rng(20240611);
    bit_source src;
    ASSERT_NE(src.d, nullptr);
    for (const shape_case& c : {shape_case{PRETREE, 16, 300}, shape_case{MAIN, 16, 40}, shape_case{LENGTH, 16, 40},
                                shape_case{ALIGNED, 7, 200}}) {
        const uint32_t n_symbols = c.shape.symbols;
        for (int32_t trial = 0; trial < c.trials; trial++) {
            SCOPED_TRACE(::testing::Message() << "symbols " << n_symbols << " trial " << trial);
            std::vector<uint32_t> order;
            const std::vector<uint8_t> lengths = random_complete_lengths(rng, n_symbols, c.max_bits, &order);
            const size_t coded_count = static_cast<size_t>(
                std::count_if(lengths.begin(), lengths.end(), [](uint8_t len) { return len != 0; }));

            std::vector<uint16_t> table(lzx_table_entries(n_symbols, c.shape.bits));
            ASSERT_EQ(huffman_build_table(n_symbols, c.shape.bits, lengths.data(), table.data()), 0);
            const huffman_tree tree = {table.data(), lengths.data(), n_symbols, c.shape.bits};

            const canonical_code code = canonical_from_lengths(lengths);
            std::vector<uint32_t> coded(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(coded_count));
            std::shuffle(coded.begin(), coded.end(), rng);
            bit_writer w;
            for (uint32_t s : coded) canonical_put(&w, code, s);
            bit_writer_put(&w, 0, 16);
            src.load(bit_writer_finish(&w));

            int32_t expected_consumed = 0;
            for (uint32_t s : coded) {
                uint32_t symbol = 0;
                ASSERT_EQ(decode_symbol(src.d, &tree, &symbol), LZX_OK);
                ASSERT_EQ(symbol, s);
                expected_consumed += lengths[s];
                ASSERT_EQ(src.consumed(), expected_consumed);
            }
        }
    }
}

// Fast tables against the node tables they are built beside: for every 16
// bits that can follow, the fast table must give the symbol and the length
// that decode_symbol gives (or fail where it fails), with the decoder's pair
// of index sizes for each tree. A fast table may index fewer bits than its
// node table, so lengths that fill the node table's direct part can still
// put codes in the fast table's subtables.
struct fast_layout {
    const char* name;
    tree_shape node;
    uint32_t bits;     // the fast table's direct index bits
    uint32_t entries;  // the room the decoder gives the fast table
    bool payloads;     // the decoder passes a payload array (main tree) or null
};
constexpr fast_layout MAIN_FAST{"main",
                                {LZX_MAIN_SYMBOLS, LZX_MAIN_TABLE_BITS},
                                LZX_MAIN_FAST_BITS,
                                lzx_fast_table_entries(LZX_MAIN_SYMBOLS, LZX_MAIN_FAST_BITS),
                                true};
constexpr fast_layout LENGTH_FAST{"length",
                                  {LZX_LENGTH_SYMBOLS, LZX_LENGTH_TABLE_BITS},
                                  LZX_LENGTH_FAST_BITS,
                                  lzx_fast_table_entries(LZX_LENGTH_SYMBOLS, LZX_LENGTH_FAST_BITS),
                                  false};
// The pretree's fast table has more index bits than its node table.
constexpr fast_layout PRETREE_FAST{"pretree",
                                   {LZX_PRETREE_SYMBOLS, LZX_PRETREE_TABLE_BITS},
                                   LZX_PRETREE_FAST_BITS,
                                   lzx_fast_table_entries(LZX_PRETREE_SYMBOLS, LZX_PRETREE_FAST_BITS),
                                   false};
constexpr fast_layout ALIGNED_FAST{"aligned",
                                   {LZX_ALIGNED_SYMBOLS, LZX_ALIGNED_TABLE_BITS},
                                   LZX_ALIGNED_TABLE_BITS,
                                   1u << LZX_ALIGNED_TABLE_BITS,
                                   false};

// Payloads that symbol << 16 would not give: a distinct value in bits 16 to
// 28 for every symbol, and patterns in bits 6 to 15 and 31, which payloads
// may use too.
const uint32_t* distinctive_payloads() {
    static const std::vector<uint32_t> payloads = [] {
        std::vector<uint32_t> p(LZX_MAIN_SYMBOLS);
        for (uint32_t s = 0; s < LZX_MAIN_SYMBOLS; s++)
            p[s] = ((s * 2731 + 1234) & 0x1FFF) << 16 | ((s * 37) & 0x3FF) << 6 | (s & 1) << 31;
        return p;
    }();
    return payloads.data();
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Builds both tables of lengths (which the node builder must accept) and
// compares their decodes of every 16-bit window. The fast table starts out
// full of a plausible but wrong code, as a previous block would leave it, and
// has canaries behind the room the decoder gives it.
::testing::AssertionResult fast_table_matches_nodes(bit_source& src, const fast_layout& layout,
                                                    const std::vector<uint8_t>& lengths) {
    constexpr uint32_t STALE = 5u << 16 | 3;
    constexpr uint32_t FAST_CANARY = 0xBEEFBEEF;
    const uint32_t n = layout.node.symbols;
    std::vector<uint16_t> nodes(lzx_table_entries(n, layout.node.bits));
    if (huffman_build_table(n, layout.node.bits, lengths.data(), nodes.data()) != 0)
        return ::testing::AssertionFailure() << "the node builder refuses these lengths";
    const uint32_t* payloads = layout.payloads ? distinctive_payloads() : nullptr;
    std::vector<uint32_t> fast(layout.entries + 1024, FAST_CANARY);
    std::fill_n(fast.begin(), layout.entries, STALE);
    huffman_build_fast_table(n, layout.bits, lengths.data(), payloads, fast.data());
    for (size_t i = layout.entries; i < fast.size(); i++)
        if (fast[i] != FAST_CANARY)
            return ::testing::AssertionFailure() << "entry " << i << ", past the table's room, was written";
    {
        // Built together from one sort, as the decoder does: the same tables.
        std::vector<uint16_t> nodes_together(nodes.size());
        std::vector<uint32_t> fast_together(fast.size(), FAST_CANARY);
        std::fill_n(fast_together.begin(), layout.entries, STALE);
        if (huffman_build_tables(n, layout.node.bits, layout.bits, lengths.data(), payloads, nodes_together.data(),
                                 fast_together.data()) != 0)
            return ::testing::AssertionFailure() << "built together, the lengths are refused";
        if (nodes_together != nodes || fast_together != fast)
            return ::testing::AssertionFailure() << "built together, the tables differ from those built apart";
    }

    const huffman_tree tree = {nodes.data(), lengths.data(), n, layout.node.bits};
    const uint32_t sub_bits = HUFFMAN_MAX_CODE_BITS - layout.bits;
    for (uint32_t w = 0; w < 1u << 16; w++) {
        src.hold16(w);
        uint32_t symbol = 0;
        const int32_t rc = decode_symbol(src.d, &tree, &symbol);
        const uint32_t consumed = static_cast<uint32_t>(16 - src.d->bits_left);

        const uint32_t direct = fast[w >> sub_bits];
        uint32_t entry = direct;
        const bool fails = (entry & HUFFMAN_FAST_EXCEPTIONAL) == HUFFMAN_FAST_EXCEPTIONAL;
        if ((entry & HUFFMAN_FAST_SUBTABLE) && !fails) {
            const uint32_t sub = entry >> 8 & 0x3FFFFF;
            if (sub < (1u << layout.bits) || sub + (1u << sub_bits) > layout.entries)
                return ::testing::AssertionFailure() << "window " << hex(w) << ": direct entry " << hex(direct)
                                                     << " names a subtable outside the subtable room";
            entry = fast[sub + (w & ((1u << sub_bits) - 1))];
            if (entry & HUFFMAN_FAST_EXCEPTIONAL)
                return ::testing::AssertionFailure()
                       << "window " << hex(w) << ": subtable entry " << hex(entry) << " is not a code";
        }

        if (rc != LZX_OK) {
            if (rc == LZX_ERR_DECODE && fails) continue;
            return ::testing::AssertionFailure() << "window " << hex(w) << ": the node table gives result " << rc
                                                 << ", the fast table entry " << hex(entry);
        }
        const uint32_t want = (payloads ? payloads[symbol] : symbol << 16) | consumed;
        if (fails || entry != want)
            return ::testing::AssertionFailure()
                   << "window " << hex(w) << ": the node table decodes symbol " << symbol << " of " << consumed
                   << " bits (entry " << hex(want) << "), the fast table " << hex(entry) << " (direct entry "
                   << hex(direct) << ")";
    }
    return ::testing::AssertionSuccess();
}

struct length_run {
    uint32_t count;
    uint8_t length;
};
// The runs' lengths dealt to symbols in a scattered order (k * stride mod the
// symbol count), so that canonical order differs from symbol order. The
// spare lengths behind the symbols are 1, which would wreck any table that
// read them.
std::vector<uint8_t> lengths_of_runs(uint32_t symbols, const std::vector<length_run>& runs) {
    uint32_t stride = symbols / 3 + 1;
    while (std::gcd(stride, symbols) != 1) stride++;
    std::vector<uint8_t> lengths(symbols + LZX_LENGTHS_SPARE, 1);
    std::fill_n(lengths.begin(), symbols, 0);
    uint32_t k = 0;
    for (const length_run& r : runs)
        for (uint32_t i = 0; i < r.count; i++, k++) lengths[(k * stride) % symbols] = r.length;
    EXPECT_LE(k, symbols) << "more lengths than symbols";
    return lengths;
}
// One code of each length from 1 to longest - 1 and two of longest: complete.
std::vector<length_run> ladder(uint8_t longest) {
    std::vector<length_run> runs;
    for (uint8_t len = 1; len < longest; len++) runs.push_back({1, len});
    runs.push_back({2, longest});
    return runs;
}
std::vector<length_run> operator+(std::vector<length_run> a, const std::vector<length_run>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Codes of up to `bits` bits covering `units` of the 2^bits direct entries,
// as few as can: one per set bit of units.
std::vector<length_run> direct_fill(uint32_t units, uint32_t bits) {
    std::vector<length_run> runs;
    for (uint32_t j = bits; j-- > 0;)
        if (units & (1u << j)) runs.push_back({1, static_cast<uint8_t>(bits - j)});
    return runs;
}

// The cases are stated in terms of the decoder's index sizes, so that they
// keep their point when those change: subtables with codes of table_bits + 1
// and 16 bits, the most subtables a tree's symbols can make, and short codes
// that fill a direct part while longer ones are present.
struct fast_case {
    std::string name;
    const fast_layout* layout;
    std::vector<length_run> runs;
};
std::vector<fast_case> fast_cases() {
    std::vector<fast_case> cases;
    for (const fast_layout* layout : {&MAIN_FAST, &LENGTH_FAST}) {
        const uint32_t b = layout->bits, nb = layout->node.bits, n = layout->node.symbols;
        const auto longer = [](uint32_t bits) { return static_cast<uint8_t>(bits + 1); };
        cases.push_back(
            {"ladder to 16 bits: one subtable holds every code longer than the direct part", layout, ladder(16)});

        const uint32_t sixteens = 1u << (16 - b);
        const uint32_t pairs = (n - sixteens - 16) / 4;
        cases.push_back(
            {"many subtables of two codes of table_bits + 1 bits, and one of 16-bit codes only", layout,
             direct_fill((1u << b) - pairs - 1, b) + std::vector<length_run>{{2 * pairs, longer(b)}, {sixteens, 16}}});

        // Each subtable takes two symbols, and the direct codes around them
        // one per set bit of what is left of the direct part.
        uint32_t most = n / 2;
        while (2 * most + static_cast<uint32_t>(std::popcount((1u << b) - most)) > n) most--;
        cases.push_back({"as many subtables as the symbols can make: " + std::to_string(most), layout,
                         direct_fill((1u << b) - most, b) + std::vector<length_run>{{2 * most, longer(b)}}});

        cases.push_back({"node table's direct part full; codes longer than it present and ignored", layout,
                         ladder(static_cast<uint8_t>(nb)) +
                             std::vector<length_run>{{3, longer(nb)}, {1, longer(nb + 1)}, {2, 16}}});
        cases.push_back({"four direct indices full of codes as long as the node table's index, then ignored codes",
                         layout,
                         direct_fill((1u << b) - 4, b) +
                             std::vector<length_run>{{4u << (nb - b), static_cast<uint8_t>(nb)}, {8, longer(nb)}}});
        cases.push_back(
            {"fast table's direct part full; codes longer than the node table's index ignored", layout,
             ladder(static_cast<uint8_t>(b)) + std::vector<length_run>{{2, longer(nb)}, {1, longer(nb + 2)}}});
        cases.push_back({"complete code and lengths of 17 and 200, which get no code", layout,
                         ladder(16) + std::vector<length_run>{{1, 17}, {1, 200}}});
    }
    for (const fast_layout* layout : {&MAIN_FAST, &LENGTH_FAST, &PRETREE_FAST, &ALIGNED_FAST}) {
        // Every symbol coded: 2^L - n codes of L - 1 bits and the rest of L.
        const uint32_t n = layout->node.symbols;
        const uint32_t l = static_cast<uint32_t>(std::bit_width(n - 1));
        cases.push_back({"every symbol coded",
                         layout,
                         {{(1u << l) - n, static_cast<uint8_t>(l - 1)}, {2 * n - (1u << l), static_cast<uint8_t>(l)}}});
        cases.push_back({"all zero", layout, {}});
    }
    cases.push_back({"pretree ladder to 15 bits", &PRETREE_FAST, ladder(15)});
    cases.push_back({"pretree: the node table's direct part full, longer codes within the fast index ignored",
                     &PRETREE_FAST,
                     ladder(static_cast<uint8_t>(LZX_PRETREE_TABLE_BITS)) +
                         std::vector<length_run>{{3, static_cast<uint8_t>(LZX_PRETREE_TABLE_BITS + 1)},
                                                 {1, static_cast<uint8_t>(LZX_PRETREE_FAST_BITS)},
                                                 {2, 15}}});
    cases.push_back({"aligned ladder to 7 bits", &ALIGNED_FAST, ladder(7)});
    cases.push_back({"two aligned codes of 1 bit, six symbols unused", &ALIGNED_FAST, {{2, 1}}});
    return cases;
}

TEST(HuffmanFastTable, DecodesLikeTheNodeTable) {
    bit_source src;
    ASSERT_NE(src.d, nullptr);
    for (const fast_case& c : fast_cases()) {
        SCOPED_TRACE(::testing::Message() << c.layout->name << " (" << c.layout->bits << " index bits): " << c.name);
        EXPECT_TRUE(fast_table_matches_nodes(src, *c.layout, lengths_of_runs(c.layout->node.symbols, c.runs)));
    }
}

TEST(HuffmanFastTable, RandomCompleteCodesDecodeLikeTheNodeTable) {
    struct shape_case {
        const fast_layout& layout;
        uint32_t max_bits;
        int32_t trials;
    };
    std::mt19937 rng(20250107);
    bit_source src;
    ASSERT_NE(src.d, nullptr);
    for (const shape_case& c : {shape_case{MAIN_FAST, 16, 120}, shape_case{LENGTH_FAST, 16, 120},
                                shape_case{PRETREE_FAST, 15, 120}, shape_case{ALIGNED_FAST, 7, 60}}) {
        for (int32_t trial = 0; trial < c.trials; trial++) {
            SCOPED_TRACE(::testing::Message() << c.layout.name << " trial " << trial);
            std::vector<uint32_t> order;
            const std::vector<uint8_t> lengths =
                random_complete_lengths(rng, c.layout.node.symbols, c.max_bits, &order);
            ASSERT_TRUE(fast_table_matches_nodes(src, c.layout, lengths));
        }
    }
}

// The builders as they were before they sorted by groups, passed over
// runs of zero lengths and filled a length's codes with stores of one width:
// the reference that the builders must match entry for entry, refusals and
// what they leave included.
namespace reference {

struct canonical_order {
    uint32_t count[HUFFMAN_MAX_CODE_BITS + 2];
    uint32_t start[HUFFMAN_MAX_CODE_BITS + 2];
    uint16_t sorted[LZX_MAIN_SYMBOLS];
};

void sort_canonically(uint32_t symbol_count, const uint8_t* lengths, canonical_order* o) {
    constexpr uint32_t NO_CODE = HUFFMAN_MAX_CODE_BITS + 1;
    auto group = [](uint32_t len) { return len < NO_CODE ? len : NO_CODE; };
    std::fill(std::begin(o->count), std::end(o->count), 0u);
    for (uint32_t s = 0; s < symbol_count; s++) o->count[group(lengths[s])]++;
    o->start[1] = 0;
    for (uint32_t len = 1; len <= HUFFMAN_MAX_CODE_BITS; len++) o->start[len + 1] = o->start[len] + o->count[len];
    uint32_t next[NO_CODE + 1];
    std::copy(std::begin(o->start), std::end(o->start), next);
    for (uint32_t s = 0; s < symbol_count; s++) {
        const uint32_t g = group(lengths[s]);
        if (g != 0 && g != NO_CODE) o->sorted[next[g]++] = static_cast<uint16_t>(s);
    }
}

int32_t build_node_table(uint32_t symbol_count, uint32_t table_bits, const canonical_order& order, uint16_t* table) {
    const uint32_t size = 1u << table_bits;
    const uint32_t* const count = order.count;
    const uint32_t* const start = order.start;
    const uint16_t* const sorted = order.sorted;
    uint32_t pos = 0;
    uint32_t span = size >> 1;
    for (uint32_t len = 1; len <= table_bits; len++, span >>= 1) {
        for (uint32_t k = start[len]; k < start[len + 1]; k++) {
            if (pos + span > size) return 1;
            std::fill_n(table + pos, span, sorted[k]);
            pos += span;
        }
    }
    if (pos == size) return 0;
    std::fill(table + pos, table + size, HUFFMAN_EMPTY);
    pos <<= 16;
    const uint32_t limit = size << 16;
    const uint32_t node_end = (size >> 1) + symbol_count;
    uint32_t next_node = size >> 1;
    span = 1u << 15;
    for (uint32_t len = table_bits + 1; len <= HUFFMAN_MAX_CODE_BITS; len++, span >>= 1) {
        for (uint32_t k = start[len]; k < start[len + 1]; k++) {
            if (pos >= limit) return 1;
            uint32_t e = pos >> 16;
            for (uint32_t j = 0; j < len - table_bits; j++) {
                if (table[e] == HUFFMAN_EMPTY) {
                    if (next_node >= node_end) return 1;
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
    return count[0] == symbol_count ? 0 : 1;
}

void build_fast_table(uint32_t table_bits, const canonical_order& order, const uint32_t* payloads, uint32_t* table) {
    const uint32_t size = 1u << table_bits;
    const uint32_t sub_bits = HUFFMAN_MAX_CODE_BITS - table_bits;
    const uint32_t* const end = order.start + 1;
    const uint16_t* const sorted = order.sorted;
    if (end[HUFFMAN_MAX_CODE_BITS] == 0) {
        std::fill_n(table, size, HUFFMAN_FAST_EXCEPTIONAL);
        return;
    }
    auto entry_of = [&](uint32_t s, uint32_t len) {
        return (payloads ? payloads[s] : s << HUFFMAN_FAST_SYMBOL_SHIFT) | len;
    };
    uint32_t pos = 0;
    uint32_t k = 0;
    for (uint32_t len = 1; len <= table_bits; len++) {
        const uint32_t span = 1u << (table_bits - len);
        for (; k < end[len]; k++) {
            if (pos >= 1u << HUFFMAN_MAX_CODE_BITS) return;
            std::fill_n(table + (pos >> sub_bits), span, entry_of(sorted[k], len));
            pos += 1u << (HUFFMAN_MAX_CODE_BITS - len);
        }
    }
    if (pos == 1u << HUFFMAN_MAX_CODE_BITS) return;
    uint32_t prefix = size;
    uint32_t sub = size;
    uint32_t next_sub = size;
    for (uint32_t len = table_bits + 1; len <= HUFFMAN_MAX_CODE_BITS; len++) {
        const uint32_t span = 1u << (HUFFMAN_MAX_CODE_BITS - len);
        for (; k < end[len]; k++) {
            if (pos >= 1u << HUFFMAN_MAX_CODE_BITS) return;
            if ((pos >> sub_bits) != prefix) {
                prefix = pos >> sub_bits;
                sub = next_sub;
                next_sub += 1u << sub_bits;
                table[prefix] = HUFFMAN_FAST_SUBTABLE | sub << HUFFMAN_FAST_INDEX_SHIFT;
            }
            std::fill_n(table + sub + (pos & ((1u << sub_bits) - 1)), span, entry_of(sorted[k], len));
            pos += span;
        }
    }
}

}  // namespace reference

// Length sets of every kind, most of them refused: complete codes, the same
// with one length changed, lengths above 16 or a tail of zeros (as the main
// tree has past a small window's position slots), sparse and dense random
// lengths, and short codes that fill the direct part ahead of longer ones.
std::vector<uint8_t> random_length_set(std::mt19937& rng, uint32_t n, uint32_t max_bits) {
    std::vector<uint32_t> order;
    std::vector<uint8_t> lengths;
    switch (rng() % 6) {
        case 0: lengths = random_complete_lengths(rng, n, max_bits, &order); break;
        case 1: {
            lengths = random_complete_lengths(rng, n, max_bits, &order);
            const uint32_t s = order[rng() % 2];  // a coded symbol
            lengths[s] = static_cast<uint8_t>(rng() % 3 == 0 ? lengths[s] - 1 : lengths[s] + 1);
            break;
        }
        case 2: {
            lengths = random_complete_lengths(rng, n, max_bits, &order);
            lengths[rng() % n] = static_cast<uint8_t>(17 + rng() % 239);
            break;
        }
        case 3: {
            // A complete code over the first symbols only, the rest 0.
            const uint32_t used = std::max<uint32_t>(2, static_cast<uint32_t>(rng() % n) + 1);
            lengths = random_complete_lengths(rng, used, max_bits, &order);
            lengths.resize(n, 0);
            break;
        }
        case 4: {
            lengths.assign(n, 0);
            const uint32_t percent = rng() % 101;
            for (uint8_t& len : lengths)
                if (rng() % 100 < percent) len = static_cast<uint8_t>(rng() % 20 == 0 ? rng() % 256 : 1 + rng() % 16);
            break;
        }
        default: {
            // A few codes of up to 3 bits, possibly filling the direct part,
            // and longer ones behind them.
            lengths.assign(n, 0);
            const uint32_t shorts = 1 + static_cast<uint32_t>(rng() % std::min<uint32_t>(n, 9));
            for (uint32_t k = 0; k < shorts; k++) lengths[rng() % n] = static_cast<uint8_t>(1 + rng() % 3);
            const uint32_t longs = static_cast<uint32_t>(rng() % 8);
            for (uint32_t k = 0; k < longs; k++) lengths[rng() % n] = static_cast<uint8_t>(4 + rng() % 13);
            break;
        }
    }
    return lengths;
}

TEST(HuffmanBuild, RandomLengthSetsBuildAsTheReferenceBuilders) {
    constexpr uint16_t NODE_CANARY = 0xA55A;
    constexpr uint32_t FAST_CANARY = 0xC3A5C3A5;
    struct shape_case {
        const fast_layout& layout;
        uint32_t max_bits;
    };
    std::mt19937 rng(20250301);
    int32_t accepted = 0, refused = 0;
    for (const shape_case& c : {shape_case{MAIN_FAST, 16}, shape_case{LENGTH_FAST, 16}, shape_case{PRETREE_FAST, 15},
                                shape_case{ALIGNED_FAST, 7}}) {
        const uint32_t n = c.layout.node.symbols;
        const uint32_t node_bits = c.layout.node.bits;
        const uint32_t node_entries = lzx_table_entries(n, node_bits) + 64;
        const uint32_t fast_entries = c.layout.entries + 64;
        const uint32_t* const payloads = c.layout.payloads ? distinctive_payloads() : nullptr;
        for (int32_t trial = 0; trial < 3000; trial++) {
            SCOPED_TRACE(::testing::Message() << c.layout.name << " trial " << trial);
            const std::vector<uint8_t> lengths = random_length_set(rng, n, c.max_bits);

            std::vector<uint16_t> want_node(node_entries, NODE_CANARY);
            std::vector<uint32_t> want_fast(fast_entries, FAST_CANARY);
            reference::canonical_order order;
            reference::sort_canonically(n, lengths.data(), &order);
            const int32_t want = reference::build_node_table(n, node_bits, order, want_node.data());
            if (want == 0) reference::build_fast_table(c.layout.bits, order, payloads, want_fast.data());
            (want == 0 ? accepted : refused)++;

            std::vector<uint16_t> node(node_entries, NODE_CANARY);
            std::vector<uint32_t> fast(fast_entries, FAST_CANARY);
            ASSERT_EQ(
                huffman_build_tables(n, node_bits, c.layout.bits, lengths.data(), payloads, node.data(), fast.data()),
                want);
            ASSERT_TRUE(node == want_node);
            ASSERT_TRUE(fast == want_fast);

            std::vector<uint16_t> alone(node_entries, NODE_CANARY);
            ASSERT_EQ(huffman_build_table(n, node_bits, lengths.data(), alone.data()), want);
            ASSERT_TRUE(alone == want_node);
            if (want == 0) {
                std::vector<uint32_t> fast_alone(fast_entries, FAST_CANARY);
                huffman_build_fast_table(n, c.layout.bits, lengths.data(), payloads, fast_alone.data());
                ASSERT_TRUE(fast_alone == want_fast);
            }
        }
    }
    // The sets reach both verdicts often enough to mean something.
    EXPECT_GT(accepted, 3000);
    EXPECT_GT(refused, 3000);
}

}  // namespace
