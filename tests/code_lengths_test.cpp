// Code-length sections: the pretree is read and built, changes apply mod 17
// against the current lengths, runs are written whole (past last too), a run
// of 19 takes one value from its first position, and the section stops with
// the right code when the pretree is refused or empty, or the input ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "lzx/bit_input.h"
#include "lzx/code_lengths.h"
#include "lzx/decoder.h"
#include "tests/support/bit_writer.h"
#include "tests/support/canonical.h"
#include "tests/support/mem_io.h"

namespace {

// Written after each section: reading it back proves the section consumed
// exactly its own bits.
constexpr uint32_t MARKER = 0x5A3;
constexpr int32_t MARKER_BITS = 12;

// A complete pretree over all 20 symbols: 0..11 of length 4, 12..19 of length 5.
constexpr uint8_t FULL_PRETREE[20] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5};

struct decoder_on {
    mem_io m;
    lzx_decoder* d = nullptr;
    explicit decoder_on(std::vector<uint8_t> input) {
        mem_io_init(&m, std::move(input));
        d = lzx_create(&m.ops, mem_io_input(&m), mem_io_output(&m));
    }
    ~decoder_on() { lzx_destroy(d); }
    decoder_on(const decoder_on&) = delete;
    decoder_on& operator=(const decoder_on&) = delete;

    uint32_t marker() {
        uint32_t v = 0;
        EXPECT_EQ(get_bits(d, MARKER_BITS, &v), LZX_OK);
        return v;
    }
};

std::vector<uint8_t> section(const uint8_t* pretree, const std::vector<pretree_code>& codes) {
    bit_writer w;
    put_pretree_section(&w, pretree, codes);
    bit_writer_put(&w, MARKER, MARKER_BITS);
    bit_writer_put(&w, 0, 16);
    return bit_writer_finish(&w);
}

TEST(ReadLengths, FirstEqualsLastReadsAndBuildsThePretreeOnly) {
    // Pretree 1, 2, 3, 4, 5, 6, 7, 8, 8: a build leaves nodes 32 and 33 at 63 and 65.
    const uint8_t ladder[20] = {1, 2, 3, 4, 5, 6, 7, 8, 8};
    std::vector<uint8_t> lengths(100, 7);
    {
        decoder_on t(section(ladder, {}));
        ASSERT_NE(t.d, nullptr);
        EXPECT_EQ(lzx_read_lengths(t.d, lengths.data(), 30, 30), LZX_OK);
        EXPECT_EQ(t.marker(), MARKER);  // exactly 80 bits read
        for (uint32_t i = 0; i < 20; i++) EXPECT_EQ(t.d->pretree_lengths[i], ladder[i]) << i;
        EXPECT_EQ(t.d->pretree_table[0], 0);
        EXPECT_EQ(t.d->pretree_table[63], 32);
        EXPECT_EQ(t.d->pretree_table[65], 33);
        EXPECT_EQ(t.d->pretree_table[67], 8);
        EXPECT_EQ(lengths, std::vector<uint8_t>(100, 7));
    }

    // One test system at a time: the decoder above is gone before this one.
    const uint8_t refused[20] = {0, 0, 0, 0, 0, 0, 0, 1};  // one code of length 1: incomplete
    decoder_on r(section(refused, {}));
    ASSERT_NE(r.d, nullptr);
    EXPECT_EQ(lzx_read_lengths(r.d, lengths.data(), 30, 30), LZX_ERR_DECODE);
    EXPECT_EQ(r.d->error, LZX_ERR_DECODE);
}

struct range {
    uint32_t first, last;  // inclusive
    uint8_t value;
};
struct lengths_case {
    const char* name;
    std::vector<uint8_t> current;  // from position 0; every other position holds FILL
    uint32_t first, last;
    std::vector<pretree_code> codes;
    std::vector<range> changed;  // what differs from the array before the call
};
constexpr uint8_t FILL = 7;
constexpr uint32_t ARRAY = 128;  // at least last + 50

std::vector<pretree_code> keep(uint32_t n) {
    return std::vector<pretree_code>(n, pretree_code{0});
}

TEST(ReadLengths, ChangesAndRuns) {
    std::vector<lengths_case> cases = {
        {"changes at 5, 16 and 0",
         {5, 5, 5, 16, 0},
         0,
         5,
         {{7}, {3}, {0}, {16}, {1}},
         {{0, 0, 15}, {1, 1, 2}, {3, 3, 0}, {4, 4, 16}}},
        {"current lengths above 16 take the correction only when negative",
         {255, 255, 20, 17},
         0,
         4,
         {{3}, {0}, {16}, {1}},
         {{0, 0, 252}, {2, 2, 4}, {3, 3, 16}}},
        {"17 with V = 0: four zeros", {}, 2, 6, {{17, 0}}, {{2, 5, 0}}},
        {"17 with V = 15: nineteen zeros", {}, 0, 19, {{17, 15}}, {{0, 18, 0}}},
        {"18 with V = 0: twenty zeros", {}, 0, 20, {{18, 0}}, {{0, 19, 0}}},
        {"18 with V = 31 at last - 1: 51 zeros up to last + 49, and the call ends",
         {},
         0,
         10,
         [] {
             auto c = keep(9);
             c.push_back({18, 31});
             return c;
         }(),
         {{9, 59, 0}}},
        {"19 with V = 1, S = 2 over 3, 9, 9, 9, 9: one value from the first position",
         {3, 9, 9, 9, 9},
         0,
         5,
         {{19, 1, 2}},
         {{0, 4, 1}}},
        {"19 with S = 17 keeps the first length for the whole run", {6, 1, 2, 3}, 0, 4, {{19, 0, 17}}, {{1, 3, 6}}},
        {"19 with S = 18 at 0 gives 255", {0, 4, 4, 4, 4}, 0, 5, {{19, 1, 18}}, {{0, 4, 255}}},
        {"19 with S = 19 at 0 gives 254", {0}, 0, 4, {{19, 0, 19}}, {{0, 3, 254}}},
        {"19 with S = 19 at 1 gives 255", {1}, 0, 4, {{19, 0, 19}}, {{0, 3, 255}}},
        {"runs move the position on to the next code",
         {},
         3,
         30,
         {{0}, {18, 5}, {2}},
         {{4, 28, 0}, {29, 29, FILL - 2}}},
    };
    for (const lengths_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> before(ARRAY, FILL);
        std::copy(c.current.begin(), c.current.end(), before.begin());
        std::vector<uint8_t> expected = before;
        for (const range& r : c.changed)
            for (uint32_t i = r.first; i <= r.last; i++) expected[i] = r.value;

        decoder_on t(section(FULL_PRETREE, c.codes));
        ASSERT_NE(t.d, nullptr);
        std::vector<uint8_t> lengths = before;
        EXPECT_EQ(lzx_read_lengths(t.d, lengths.data(), c.first, c.last), LZX_OK);
        EXPECT_EQ(t.marker(), MARKER);
        EXPECT_EQ(lengths, expected);
    }
}

TEST(ReadLengths, AllZeroPretree) {
    const uint8_t empty[20] = {};
    std::vector<uint8_t> lengths(ARRAY, FILL);

    {
        decoder_on nothing_to_read(section(empty, {}));
        ASSERT_NE(nothing_to_read.d, nullptr);
        EXPECT_EQ(lzx_read_lengths(nothing_to_read.d, lengths.data(), 5, 5), LZX_OK);
        EXPECT_EQ(nothing_to_read.marker(), MARKER);
    }

    // With a position to read, the first lookup is made in an empty table;
    // so too with input to spare for the fast reader, which must leave such
    // a section to the careful one.
    std::vector<uint8_t> padded = section(empty, {});
    padded.resize(padded.size() + 4096, 0xA5);
    for (const std::vector<uint8_t>& input : {section(empty, {}), padded}) {
        for (const uint32_t last : {6u, 70u}) {
            SCOPED_TRACE(::testing::Message() << input.size() << " input bytes, lengths 5 .. " << last);
            decoder_on lookup(input);
            ASSERT_NE(lookup.d, nullptr);
            EXPECT_EQ(lzx_read_lengths(lookup.d, lengths.data(), 5, last), LZX_ERR_DECODE);
            EXPECT_EQ(lookup.d->error, LZX_ERR_DECODE);
            EXPECT_EQ(lengths, std::vector<uint8_t>(ARRAY, FILL));
        }
    }
}

// The two main-tree sections of a block share one array: a run of the
// first that passes 255 sets the lengths against which the second changes.
TEST(ReadLengths, RunCrossesFromFirstMainSectionIntoSecond) {
    bit_writer w;
    auto first = keep(250);
    first.push_back({18, 0});  // 20 zeros at 250 .. 269
    put_pretree_section(&w, FULL_PRETREE, first);
    std::vector<pretree_code> second = {{16}};  // 256: 0 - 16 + 17 = 1 (8 if made against the old 7)
    for (uint32_t x = 257; x < 270; x++) second.push_back({0});
    second.push_back({16});  // 270, not reached by the run: 7 - 16 + 17 = 8
    for (uint32_t x = 271; x < 496; x++) second.push_back({0});
    put_pretree_section(&w, FULL_PRETREE, second);
    bit_writer_put(&w, MARKER, MARKER_BITS);
    bit_writer_put(&w, 0, 16);

    decoder_on t(bit_writer_finish(&w));
    ASSERT_NE(t.d, nullptr);
    // As a previous block may have left them.
    for (uint32_t x = 240; x < 300; x++) t.d->main_lengths[x] = 7;
    ASSERT_EQ(lzx_read_lengths(t.d, t.d->main_lengths, 0, 256), LZX_OK);
    ASSERT_EQ(lzx_read_lengths(t.d, t.d->main_lengths, 256, 496), LZX_OK);
    EXPECT_EQ(t.marker(), MARKER);
    EXPECT_EQ(t.d->main_lengths[249], 7);
    for (uint32_t x = 250; x < 256; x++) EXPECT_EQ(t.d->main_lengths[x], 0) << x;
    EXPECT_EQ(t.d->main_lengths[256], 1);
    for (uint32_t x = 257; x < 270; x++) EXPECT_EQ(t.d->main_lengths[x], 0) << x;
    EXPECT_EQ(t.d->main_lengths[270], 8);
    for (uint32_t x = 271; x < 300; x++) EXPECT_EQ(t.d->main_lengths[x], 7) << x;
}

// The input ends right after the pretree: its end reads once as 16 zero
// bits, enough for one lookup; the next lookup wants input again.
TEST(ReadLengths, InputEndsInsideSection) {
    // Pretree: 1 -> 0, 0 -> 10, 17 -> 110, 18 -> 111. Zero bits decode as
    // symbol 1, a change of one.
    uint8_t pretree[20] = {};
    pretree[1] = 1;
    pretree[0] = 2;
    pretree[17] = 3;
    pretree[18] = 3;
    bit_writer w;
    put_pretree_section(&w, pretree, {});
    ASSERT_EQ(w.pending_bits, 0);  // 80 bits: five whole words

    decoder_on t(bit_writer_finish(&w));
    ASSERT_NE(t.d, nullptr);
    std::vector<uint8_t> lengths(ARRAY, 5);
    EXPECT_EQ(lzx_read_lengths(t.d, lengths.data(), 0, 60), LZX_ERR_READ);
    EXPECT_EQ(t.d->error, LZX_ERR_READ);
    EXPECT_EQ(t.m.reads, 3);  // the pretree, the end (zero word supplied), the end again
    EXPECT_EQ(lengths[0], 4);
    EXPECT_EQ(lengths[1], 5);
}

// With enough input buffered, a section is read by the fast reader, which
// must leave exactly what the careful reader leaves: the lengths, and the
// bit state (position, bits held, their values) that decides every later
// read. Random sections of every kind of code, over pretrees with codes of
// up to 15 bits, starting at every bit position (with 16 more bits held
// before the pretree or not).
TEST(ReadLengths, FastReaderLeavesTheCarefulReadersState) {
    std::mt19937 rng(20261222);
    for (int32_t trial = 0; trial < 300; trial++) {
        std::vector<uint32_t> coded(20);
        std::iota(coded.begin(), coded.end(), 0u);
        std::shuffle(coded.begin(), coded.end(), rng);
        coded.resize(2 + rng() % 19);
        // Every other section ends on a run of zeros with one of the longest
        // codes: its extra bits then reach past what its lookup asked for,
        // and no later request covers them.
        const bool end_on_run = trial % 2 == 0;
        if (end_on_run) {
            for (uint32_t run : {17u, 18u}) {
                coded.erase(std::remove(coded.begin(), coded.end(), run), coded.end());
                coded.push_back(run);
            }
        }
        const auto deep = static_cast<uint32_t>(rng() % coded.size());
        const std::vector<uint8_t> pretree = canonical_complete_lengths(20, coded, deep, 15);

        const uint32_t first = rng() % 40;
        const uint32_t last = first + 1 + rng() % 300;
        std::vector<pretree_code> codes;
        for (uint32_t x = first; x < last;) {
            pretree_code c{coded[rng() % coded.size()]};
            if (end_on_run && last - x <= 4) c.symbol = rng() % 2 != 0 ? 17 : 18;
            if (c.symbol == 17) {
                c.extra = rng() % 16;
                x += c.extra + 4;
            } else if (c.symbol == 18) {
                c.extra = rng() % 32;
                x += c.extra + 20;
            } else if (c.symbol == 19) {
                c.extra = rng() % 2;
                c.change = coded[rng() % coded.size()];
                x += c.extra + 4;
            } else {
                x += 1;
            }
            codes.push_back(c);
        }

        const auto lead = static_cast<int32_t>(rng() % 48);
        const bool hold_more = rng() % 2 != 0;
        bit_writer w;
        for (int32_t left = lead; left > 0; left -= 16) bit_writer_put(&w, rng(), std::min(left, 16));
        put_pretree_section(&w, pretree.data(), codes);
        bit_writer_put(&w, MARKER, MARKER_BITS);
        std::vector<uint8_t> stream = bit_writer_finish(&w);
        stream.resize(stream.size() + 4096, 0);  // room for the fast reader

        std::vector<uint8_t> before(last + 64);
        for (uint8_t& l : before) l = static_cast<uint8_t>(rng() % 8 == 0 ? rng() : rng() % 17);

        struct state {
            ptrdiff_t in_pos;
            int32_t bits_left;
            uint32_t bit_buffer;
            std::vector<uint8_t> lengths;
        } states[2];
        for (const uint8_t careful : {1, 0}) {
            SCOPED_TRACE(::testing::Message() << "trial " << trial << (careful ? ", careful" : ", fast") << ", lead "
                                              << lead << ", sections " << first << " .. " << last);
            decoder_on t(stream);
            ASSERT_NE(t.d, nullptr);
            t.d->careful_only = careful;
            uint32_t ignored;
            for (int32_t left = lead; left > 0; left -= 16) {
                ASSERT_EQ(get_bits(t.d, std::min(left, 16), &ignored), LZX_OK);
            }
            if (hold_more) {
                ASSERT_EQ(need_bits(t.d, 17), LZX_OK);
            }
            std::vector<uint8_t> lengths = before;
            ASSERT_EQ(lzx_read_lengths(t.d, lengths.data(), first, last), LZX_OK);
            states[careful] = {t.d->in_ptr - t.d->in_buf, t.d->bits_left, t.d->bit_buffer, lengths};
            EXPECT_EQ(t.marker(), MARKER);
        }
        EXPECT_EQ(states[0].in_pos, states[1].in_pos) << "trial " << trial;
        EXPECT_EQ(states[0].bits_left, states[1].bits_left) << "trial " << trial;
        EXPECT_EQ(states[0].bit_buffer, states[1].bit_buffer) << "trial " << trial;
        EXPECT_TRUE(states[0].lengths == states[1].lengths) << "trial " << trial;
    }
}

// A section whose every length costs the longest pretree code (15 bits), in
// input delivered in reads of every size around the section's end: where
// the section crosses the end of a read, the careful reader has to take its
// last words from the next read, and a fast reader whose input margin
// undercounts would take them from behind in_end instead.
TEST(ReadLengths, DenseSectionAcrossTheEndOfARead) {
    std::vector<uint32_t> coded;
    for (uint32_t s = 1; s <= 15; s++) coded.push_back(s);
    coded.push_back(0);  // the 15-bit code: a change of 0
    const std::vector<uint8_t> pretree = canonical_complete_lengths(20, coded, 16, 15);
    ASSERT_EQ(pretree[0], 15);
    constexpr uint32_t COUNT = 64;
    std::mt19937 rng(7);
    std::vector<uint8_t> stream = section(pretree.data(), keep(COUNT));
    for (int32_t i = 0; i < 2048; i++) stream.push_back(static_cast<uint8_t>(rng()));
    std::vector<uint8_t> before(COUNT + 64);
    for (uint8_t& l : before) l = static_cast<uint8_t>(rng() % 17);

    for (int32_t chunk = 12; chunk < 400; chunk++) {
        struct state {
            ptrdiff_t in_pos;
            int32_t reads, bits_left;
            uint32_t bit_buffer, marker;
            std::vector<uint8_t> lengths;
        } states[2];
        for (const uint8_t careful : {1, 0}) {
            SCOPED_TRACE(::testing::Message() << "reads of " << chunk << (careful ? ", careful" : ", fast"));
            decoder_on t(stream);
            ASSERT_NE(t.d, nullptr);
            t.m.chunks = {chunk};
            t.d->careful_only = careful;
            std::vector<uint8_t> lengths = before;
            ASSERT_EQ(lzx_read_lengths(t.d, lengths.data(), 0, COUNT), LZX_OK);
            states[careful] = {t.d->in_ptr - t.d->in_buf, t.m.reads, t.d->bits_left, t.d->bit_buffer, 0, lengths};
            states[careful].marker = t.marker();
        }
        EXPECT_EQ(states[1].lengths, before);
        EXPECT_EQ(states[1].marker, MARKER);
        EXPECT_TRUE(states[0].in_pos == states[1].in_pos && states[0].reads == states[1].reads &&
                    states[0].bits_left == states[1].bits_left && states[0].bit_buffer == states[1].bit_buffer &&
                    states[0].marker == states[1].marker && states[0].lengths == states[1].lengths)
            << "reads of " << chunk << " bytes";
    }
}

}  // namespace
