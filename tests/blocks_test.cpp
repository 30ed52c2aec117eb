// Compressed blocks: the window copy of a match, the offsets and repeated
// offsets of every slot form in both block types (on the careful path and
// through the fast loop, which must leave the careful reader's exact state),
// the leftover of a run, reading the trees (E8 arming, empty and refused
// trees), and blocks that a whole stream gets wrong when they are misread
// (huge R0, empty blocks).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lzx/blocks.h"
#include "lzx/decoder.h"
#include "lzx/window_copy.h"
#include "tests/support/bit_writer.h"
#include "tests/support/canonical.h"
#include "tests/support/mem_io.h"
#include "tests/support/reader_state.h"
#include "tests/support/stored_blocks.h"

namespace {

constexpr uint32_t WINDOW = 32768;

struct decoder_on {
    mem_io m;
    lzx_decoder* d = nullptr;
    explicit decoder_on(std::vector<uint8_t> input = {}) {
        mem_io_init(&m, std::move(input));
        d = lzx_create(&m.ops, mem_io_input(&m), mem_io_output(&m));
    }
    ~decoder_on() { lzx_destroy(d); }
    decoder_on(const decoder_on&) = delete;
    decoder_on& operator=(const decoder_on&) = delete;
};

void put_bytes(std::vector<uint8_t>& window, uint32_t pos, const std::string& bytes) {
    std::copy(bytes.begin(), bytes.end(), window.begin() + pos);
}

// ---------------------------------------------------------------- match copy

struct copy_case {
    const char* name;
    std::vector<std::pair<uint32_t, std::string>> before;  // window bytes set first (the rest is zero)
    uint32_t window_pos;
    uint32_t offset;
    int32_t length;
    int32_t result;
    std::vector<std::pair<uint32_t, std::string>> after;  // bytes that change; refused copies change none
};

TEST(CopyMatch, WindowCopies) {
    const std::vector<copy_case> cases = {
        {"offset 1 repeats the byte before", {{0, "a"}}, 1, 1, 10, LZX_OK, {{1, "aaaaaaaaaa"}}},
        {"offset 3, length 7 repeats three bytes", {{0, "abc"}}, 3, 3, 7, LZX_OK, {{3, "abcabca"}}},
        {"offset 2, length 5", {{10, "xy"}}, 12, 2, 5, LZX_OK, {{12, "xyxyx"}}},
        {"no overlap", {{0, "hello"}}, 100, 100, 5, LZX_OK, {{100, "hello"}}},
        {"offset 0 copies each byte onto itself", {{0, "abc"}}, 1, 0, 2, LZX_OK, {}},
        {"ends exactly at the window end", {{32760, "012"}}, 32763, 3, 5, LZX_OK, {{32763, "01201"}}},
        {"one byte past the window end: refused", {{32760, "012"}}, 32763, 3, 6, LZX_ERR_DECODE, {}},
        {"window_pos 5, offset 8: the window's last three bytes, then 0 .. 2",
         {{32765, "XYZ"}, {0, "abcde"}},
         5,
         8,
         6,
         LZX_OK,
         {{5, "XYZabc"}}},
        {"source wraps and then reads bytes the match has just written",
         {{32767, "Q"}, {0, "ab"}},
         2,
         3,
         10,
         LZX_OK,
         {{2, "QabQabQabQ"}}},
        {"window_pos 0, offset 32768: each byte copied onto itself",
         {{0, "some bytes here!"}},
         0,
         32768,
         16,
         LZX_OK,
         {}},
        {"window_pos 0, offset 32769: refused", {{0, "some bytes here!"}}, 0, 32769, 16, LZX_ERR_DECODE, {}},
        {"distance equal to the window size reads from position 0",
         {{0, "abcde"}},
         5,
         32773,
         10,
         LZX_OK,
         {{5, "abcdeabcde"}}},
        {"distance one above the window size: refused", {{0, "abcde"}}, 5, 32774, 10, LZX_ERR_DECODE, {}},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.name);
        decoder_on t;
        ASSERT_NE(t.d, nullptr);
        std::vector<uint8_t> expected(WINDOW, 0);
        for (const auto& [pos, bytes] : c.before) put_bytes(expected, pos, bytes);
        std::copy(expected.begin(), expected.end(), t.d->window);
        for (const auto& [pos, bytes] : c.after) put_bytes(expected, pos, bytes);
        t.d->window_pos = c.window_pos;

        EXPECT_EQ(lzx_copy_match(t.d, c.offset, c.length), c.result);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), t.d->window));
        if (c.result == LZX_OK) {
            EXPECT_EQ(t.d->window_pos, c.window_pos + static_cast<uint32_t>(c.length));
            EXPECT_EQ(t.d->error, LZX_OK);
        } else {
            EXPECT_EQ(t.d->window_pos, c.window_pos);
            EXPECT_EQ(t.d->error, c.result);
        }
    }
}

// ---------------------------------------------------------------- runs

struct element {
    bool literal;
    uint8_t byte;
    uint32_t slot, length, offset_bits;
};
element lit(uint8_t byte) {
    return {true, byte, 0, 0, 0};
}
element match(uint32_t slot, uint32_t length, uint32_t offset_bits = 0) {
    return {false, 0, slot, length, offset_bits};
}

// Aligned offset lengths 1..7, 7: the aligned symbol is a code of its own
// length, not three plain bits.
constexpr uint8_t ALIGNED_LADDER[8] = {1, 2, 3, 4, 5, 6, 7, 7};

// Trees in which every element that the block uses has a code.
block_trees trees_for(uint32_t type, const std::vector<element>& elements) {
    std::vector<uint32_t> main, footers;
    auto use = [](std::vector<uint32_t>& v, uint32_t s) {
        if (std::find(v.begin(), v.end(), s) == v.end()) v.push_back(s);
    };
    for (const element& e : elements) {
        if (e.literal) {
            use(main, e.byte);
        } else {
            use(main, match_element(e.slot, e.length));
            if (e.length >= 9) use(footers, e.length - 9);
        }
    }
    use(main, 'Z');
    use(main, 'Y');
    use(footers, 0);
    use(footers, 1);
    if (std::find(footers.begin(), footers.end(), 249) != footers.end()) {
        // Symbol 249 (a match of 258) is set by a run over 245 .. 249, so
        // those five need one length: a flat code over a power of two.
        for (uint32_t s = 245; s < 249; s++) use(footers, s);
        for (uint32_t s = 2; (footers.size() & (footers.size() - 1)) != 0; s++) use(footers, s);
    }
    block_trees t;
    t.type = type;
    if (type == 2) std::copy(ALIGNED_LADDER, ALIGNED_LADDER + 8, t.aligned);
    const auto main_lengths = canonical_complete_lengths(FIXTURE_MAIN_SYMBOLS, main, 0, 16);
    const auto length_lengths = canonical_complete_lengths(FIXTURE_LENGTH_SYMBOLS, footers, 0, 16);
    std::copy(main_lengths.begin(), main_lengths.end(), t.main);
    std::copy(length_lengths.begin(), length_lengths.end(), t.length);
    return t;
}

// The trees of one block followed by its elements, as lzx_read_trees and the
// run decoders read them.
std::vector<uint8_t> block_body(const block_trees& trees, const std::vector<element>& elements) {
    bit_writer w;
    held_lengths held;
    put_block_trees(&w, &held, trees, true);
    const block_codes codes = block_codes_from(trees);
    for (const element& e : elements) {
        if (e.literal)
            put_literal(&w, codes, e.byte);
        else
            put_match(&w, codes, e.slot, e.length, e.offset_bits);
    }
    bit_writer_put(&w, 0, 32);
    return bit_writer_finish(&w);
}

int32_t decode_run(lzx_decoder* d, int32_t run, int32_t* leftover) {
    return d->block_type == 2 ? lzx_decode_aligned(d, run, leftover) : lzx_decode_verbatim(d, run, leftover);
}

struct run_case {
    const char* name;
    uint32_t type;
    uint32_t r[3];
    std::vector<element> elements;  // a literal 'Z' follows them: it decodes only if they took exactly their bits
    std::vector<uint32_t> offsets;  // the offset of each match, in order
    uint32_t r_after[3];
};

// Literals behind the elements under test, so that the run is long enough
// (258 bytes or more) for the fast loop to take the elements when allowed.
constexpr uint32_t FILLER = 300;

TEST(Runs, OffsetsAndRepeatedOffsets) {
    const std::vector<run_case> cases = {
        {"literal 0x61, then offset 1 length 10", 1, {1, 1, 1}, {lit(0x61), match(3, 10)}, {1}, {1, 1, 1}},
        {"slot 0 uses R0 and keeps all three", 1, {5, 6, 7}, {match(0, 3)}, {5}, {5, 6, 7}},
        {"slot 1 swaps R0 and R1", 1, {5, 7, 9}, {match(1, 4)}, {7}, {7, 5, 9}},
        {"two slot 1 matches undo the swap", 1, {5, 7, 9}, {match(1, 4), match(1, 2)}, {7, 5}, {5, 7, 9}},
        {"slot 2 swaps R0 and R2", 2, {5, 7, 9}, {match(2, 8)}, {9}, {9, 7, 5}},
        {"slot 3, verbatim: offset 1, R1 -> R2, R0 -> R1", 1, {5, 6, 7}, {match(3, 2)}, {1}, {1, 5, 6}},
        {"slot 3, aligned: offset 1, R1 -> R2, R0 -> R1", 2, {5, 6, 7}, {match(3, 2)}, {1}, {1, 5, 6}},
        {"slot 4, verbatim: one extra bit", 1, {5, 6, 7}, {match(4, 5, 1)}, {3}, {3, 5, 6}},
        {"slot 5, aligned: one plain extra bit", 2, {5, 6, 7}, {match(5, 5, 1)}, {5}, {5, 5, 6}},
        {"slot 7, aligned: two plain extra bits", 2, {5, 6, 7}, {match(7, 5, 3)}, {13}, {13, 5, 6}},
        {"slot 8, verbatim: three extra bits", 1, {5, 6, 7}, {match(8, 6, 5)}, {19}, {19, 5, 6}},
        {"slot 8, aligned: the aligned symbol only", 2, {5, 6, 7}, {match(8, 6, 5)}, {19}, {19, 5, 6}},
        {"slot 10, verbatim: V = 0 gives 30", 1, {5, 6, 7}, {match(10, 9, 0)}, {30}, {30, 5, 6}},
        {"slot 10, verbatim: V = 13 gives 43", 1, {5, 6, 7}, {match(10, 9, 13)}, {43}, {43, 5, 6}},
        {"slot 10, verbatim: V = 15 gives 45", 1, {5, 6, 7}, {match(10, 9, 15)}, {45}, {45, 5, 6}},
        {"slot 10, aligned: V = 0, A = 0 gives 30", 2, {5, 6, 7}, {match(10, 9, 0)}, {30}, {30, 5, 6}},
        {"slot 10, aligned: V = 1, A = 5 gives 43", 2, {5, 6, 7}, {match(10, 9, 8 + 5)}, {43}, {43, 5, 6}},
        {"slot 10, aligned: V = 1, A = 7 gives 45", 2, {5, 6, 7}, {match(10, 9, 8 + 7)}, {45}, {45, 5, 6}},
        {"slot 29, verbatim: 13 extra bits, source behind the window's start",
         1,
         {5, 6, 7},
         {match(29, 257, 8191)},
         {32765},
         {32765, 5, 6}},
        {"slot 29, aligned: 10 plain bits and the aligned symbol",
         2,
         {5, 6, 7},
         {match(29, 100, 8190)},
         {32764},
         {32764, 5, 6}},
        {"offset 6, length 20: each byte copied after the one 6 before it is final",
         1,
         {5, 6, 7},
         {match(6, 20, 0)},
         {6},
         {6, 5, 6}},
        {"offset 8, length 30", 2, {5, 6, 7}, {match(6, 30, 2)}, {8}, {8, 5, 6}},
        {"three matches shift the repeated offsets through",
         1,
         {5, 6, 7},
         {match(4, 2, 0), match(6, 3, 2), match(2, 4)},
         {2, 8, 5},
         {5, 2, 8}},
    };
    for (const run_case& c : cases) {
        for (const uint8_t careful : {1, 0}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(careful ? "careful path only" : "fast loop allowed");
            std::vector<element> elements = c.elements;
            elements.push_back(lit('Z'));
            for (uint32_t i = 0; i < FILLER; i++) elements.push_back(lit('Y'));
            const block_trees trees = trees_for(c.type, elements);
            decoder_on t(block_body(trees, elements));
            ASSERT_NE(t.d, nullptr);
            t.d->careful_only = careful;
            t.d->block_type = static_cast<uint8_t>(c.type);
            ASSERT_EQ(lzx_read_trees(t.d), LZX_OK);

            // A window full of distinct-looking bytes, decoding from position 1000.
            std::vector<uint8_t> expected(WINDOW);
            for (uint32_t i = 0; i < WINDOW; i++) expected[i] = static_cast<uint8_t>(i * 31 + 7);
            std::copy(expected.begin(), expected.end(), t.d->window);
            t.d->window_pos = 1000;
            t.d->r0 = c.r[0];
            t.d->r1 = c.r[1];
            t.d->r2 = c.r[2];

            // What the window must hold: each byte copied from offset bytes back,
            // around the window's start where needed.
            uint32_t pos = 1000;
            int32_t run = 0;
            size_t next_offset = 0;
            for (const element& e : elements) {
                if (e.literal) {
                    expected[pos++] = e.byte;
                    run += 1;
                    continue;
                }
                ASSERT_LT(next_offset, c.offsets.size());
                const uint32_t offset = c.offsets[next_offset++];
                for (uint32_t i = 0; i < e.length; i++, pos++) expected[pos] = expected[(pos - offset) % WINDOW];
                run += static_cast<int32_t>(e.length);
            }

            int32_t leftover = 1;
            ASSERT_EQ(decode_run(t.d, run, &leftover), LZX_OK);
            EXPECT_EQ(leftover, 0);
            EXPECT_EQ(t.d->window_pos, pos);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), t.d->window));
            EXPECT_EQ(t.d->window[pos - FILLER - 1], 'Z');
            EXPECT_EQ(t.d->r0, c.r_after[0]);
            EXPECT_EQ(t.d->r1, c.r_after[1]);
            EXPECT_EQ(t.d->r2, c.r_after[2]);
        }
    }
}

// The fast loop keeps its own bit buffer and hands the careful reader the
// state that reader would have had; after a whole run that state must equal
// the careful path's, to the bit. The run ends on a match of 258 whose
// offset ends on plain bits, after which no later lookup would make up for a
// word the careful reader's count missed; its 16-bit length footer leaves few
// bits in hand before them, and the leading literals vary the bit alignment.
// Alone, that match starts past the fast loop's output guard and is decoded
// by the careful path; after three literals, the four would be one iteration
// of the fast loop that ends the run, after which the careful path makes no
// request at all: the loop must leave them to it.
TEST(Runs, FastLoopLeavesTheCarefulReadersState) {
    for (uint32_t type : {1u, 2u})
        for (uint32_t tail_literals : {0u, 3u})
            for (uint32_t lead = 0; lead < 8; lead++) {
                SCOPED_TRACE(::testing::Message() << (type == 1 ? "verbatim" : "aligned") << ", lead " << lead
                                                  << ", literals before the last match " << tail_literals);
                std::vector<element> elements(lead, lit('q'));
                for (uint32_t i = 0; i < 40; i++) {
                    elements.push_back(lit(static_cast<uint8_t>('a' + i % 7)));
                    const uint32_t slot = 4 + (i * 5) % 26;  // 1 to 13 extra bits
                    const uint32_t extra = fixture_slot_extra(slot);
                    elements.push_back(match(slot, 3 + i % 19, (i * 2654435761u) & ((1u << extra) - 1)));
                }
                for (uint32_t k = 0; k < tail_literals; k++) elements.push_back(lit('q'));
                // Slot 29: 13 plain bits in a verbatim block; in an aligned one
                // slot 7, whose 2 extra bits are plain there.
                elements.push_back(type == 1 ? match(29, 258, 4321) : match(7, 258, 2));
                block_trees trees = trees_for(type, elements);
                // Length tree: footers 0 .. 12 of lengths 1 .. 13, and 242 .. 249
                // (249 for the match of 258) of length 16.
                std::fill(trees.length, trees.length + FIXTURE_LENGTH_SYMBOLS, 0);
                for (uint32_t k = 0; k <= 12; k++) trees.length[k] = static_cast<uint8_t>(k + 1);
                for (uint32_t k = 242; k <= 249; k++) trees.length[k] = 16;
                std::vector<uint8_t> body = block_body(trees, elements);
                body.insert(body.end(), 64, 0);  // keeps the fast loop's input margin
                int32_t run = 0;
                for (const element& e : elements) run += e.literal ? 1 : static_cast<int32_t>(e.length);

                reader_state states[2];
                for (const uint8_t careful : {1, 0}) {
                    decoder_on t(body);
                    ASSERT_NE(t.d, nullptr);
                    t.d->careful_only = careful;
                    t.d->block_type = static_cast<uint8_t>(type);
                    ASSERT_EQ(lzx_read_trees(t.d), LZX_OK);
                    t.d->window_pos = 20000;  // every offset above lies inside what is behind
                    int32_t leftover = 1;
                    ASSERT_EQ(decode_run(t.d, run, &leftover), LZX_OK);
                    EXPECT_EQ(leftover, 0);
                    states[careful] = reader_state_of(t.d);
                }
                expect_same_state(states[0], states[1]);
            }
}

// A run ends once it is used up; the last match may pass its end.
TEST(Runs, LeftoverOfAMatchPastTheRunsEnd) {
    const std::vector<element> elements = {match(3, 257), lit('Y')};
    const block_trees trees = trees_for(1, elements);
    decoder_on t(block_body(trees, elements));
    ASSERT_NE(t.d, nullptr);
    t.d->block_type = 1;
    ASSERT_EQ(lzx_read_trees(t.d), LZX_OK);
    t.d->window_pos = 100;

    int32_t leftover = 1;
    ASSERT_EQ(lzx_decode_verbatim(t.d, 0, &leftover), LZX_OK);  // nothing to do, nothing read
    EXPECT_EQ(leftover, 0);
    EXPECT_EQ(t.d->window_pos, 100u);

    ASSERT_EQ(lzx_decode_verbatim(t.d, 1, &leftover), LZX_OK);
    EXPECT_EQ(leftover, -256);
    EXPECT_EQ(t.d->window_pos, 357u);

    // The element after the match is still where it should be.
    ASSERT_EQ(lzx_decode_verbatim(t.d, 1, &leftover), LZX_OK);
    EXPECT_EQ(leftover, 0);
    EXPECT_EQ(t.d->window[357], 'Y');
}

// ---------------------------------------------------------------- trees

TEST(ReadTrees, MainTreeWithE8ArmsTranslation) {
    // A main tree that gives 0xE8 a length arms translation even though no
    // 0xE8 is ever decoded; one without it leaves the flag as it was.
    const block_trees with_e8 = trees_for(1, {lit(0xE8), lit('a')});
    const block_trees without_e8 = trees_for(2, {lit('a'), lit('b')});
    bit_writer w;
    held_lengths held;
    put_block_trees(&w, &held, without_e8, true);
    put_block_trees(&w, &held, with_e8, true);
    put_block_trees(&w, &held, without_e8, false);
    bit_writer_put(&w, 0, 32);

    decoder_on t(bit_writer_finish(&w));
    ASSERT_NE(t.d, nullptr);
    t.d->block_type = 2;
    ASSERT_EQ(lzx_read_trees(t.d), LZX_OK);
    EXPECT_EQ(t.d->e8_started, 0);
    t.d->block_type = 1;
    ASSERT_EQ(lzx_read_trees(t.d), LZX_OK);
    EXPECT_EQ(t.d->e8_started, 1);
    t.d->block_type = 2;
    ASSERT_EQ(lzx_read_trees(t.d), LZX_OK);
    EXPECT_EQ(t.d->main_lengths[0xE8], 0);
    EXPECT_EQ(t.d->e8_started, 1);
}

TEST(ReadTrees, LengthAboveSixteenForE8ArmsToo) {
    // Main tree: literals 0 and 1 of length 1 (complete), and 0xE8 .. 0xEB
    // set to 255 by a run of 19 with S = 18 over zeros: no code, but nonzero.
    const uint8_t pretree[20] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5};
    bit_writer w;
    put_pretree_section(&w, pretree,
                        {{16}, {16}, {18, 31}, {18, 31}, {18, 31}, {18, 31}, {18, 6}, {19, 0, 18}, {18, 0}});
    put_pretree_section(&w, pretree, {{18, 31}, {18, 31}, {18, 31}, {18, 31}, {18, 16}});
    // Length tree: symbols 0 and 1 of length 1, the rest zero.
    put_pretree_section(&w, pretree, {{16}, {16}, {18, 31}, {18, 31}, {18, 31}, {18, 31}, {18, 23}});
    bit_writer_put(&w, 0, 32);

    decoder_on t(bit_writer_finish(&w));
    ASSERT_NE(t.d, nullptr);
    t.d->block_type = 1;
    ASSERT_EQ(lzx_read_trees(t.d), LZX_OK);
    EXPECT_EQ(t.d->main_lengths[0], 1);
    EXPECT_EQ(t.d->main_lengths[1], 1);
    EXPECT_EQ(t.d->main_lengths[0xE7], 0);
    for (uint32_t s = 0xE8; s <= 0xEB; s++) EXPECT_EQ(t.d->main_lengths[s], 255) << s;
    EXPECT_EQ(t.d->main_lengths[0xEC], 0);
    EXPECT_EQ(t.d->e8_started, 1);
}

TEST(ReadTrees, AllZeroTreesAreAccepted) {
    block_trees zero;
    zero.type = 2;
    bit_writer w;
    held_lengths held;
    put_block_trees(&w, &held, zero, true);
    bit_writer_put(&w, 0, 32);

    decoder_on t(bit_writer_finish(&w));
    ASSERT_NE(t.d, nullptr);
    t.d->block_type = 2;
    EXPECT_EQ(lzx_read_trees(t.d), LZX_OK);
    EXPECT_EQ(t.d->e8_started, 0);
    // Nothing can be decoded with an empty main tree.
    int32_t leftover = 0;
    EXPECT_EQ(lzx_decode_aligned(t.d, 1, &leftover), LZX_ERR_DECODE);
    EXPECT_EQ(t.d->error, LZX_ERR_DECODE);
}

TEST(ReadTrees, RefusedTreesFail) {
    struct refused_case {
        const char* name;
        block_trees trees;
    };
    std::vector<refused_case> cases;
    {
        block_trees t = trees_for(2, {lit('a'), lit('b')});
        std::fill(t.aligned, t.aligned + 8, 0);
        t.aligned[3] = 1;
        cases.push_back({"aligned tree of one length-1 code", t});
    }
    {
        block_trees t = trees_for(1, {lit('a'), lit('b')});
        t.main[uint8_t{'b'}] = 0;  // three codes of length 2 left
        cases.push_back({"main tree incomplete", t});
    }
    {
        block_trees t = trees_for(1, {lit('a'), lit('b')});
        t.length[2] = 1;  // a third code of length 1
        cases.push_back({"length tree over-subscribed", t});
    }
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        bit_writer w;
        held_lengths held;
        put_block_trees(&w, &held, c.trees, true);
        bit_writer_put(&w, 0, 32);
        decoder_on t(bit_writer_finish(&w));
        ASSERT_NE(t.d, nullptr);
        t.d->block_type = static_cast<uint8_t>(c.trees.type);
        EXPECT_EQ(lzx_read_trees(t.d), LZX_ERR_DECODE);
        EXPECT_EQ(t.d->error, LZX_ERR_DECODE);
    }
}

// ---------------------------------------------------------------- in a stream

// R0 from an uncompressed block header is taken as it is; a slot 0 match
// with it lies beyond any window and must not touch the window.
TEST(BlocksInStream, HugeR0FromUncompressedHeaderFailsASlot0Match) {
    bit_writer w;
    bit_writer_put(&w, 0, 1);  // no translation
    put_uncompressed_header(&w, 4, {0xFFFFFFFF, 1, 1});
    bit_writer_raw(&w, reinterpret_cast<const uint8_t*>("wxyz"), 4);
    const std::vector<element> elements = {match(0, 2)};
    const block_trees trees = trees_for(1, elements);
    held_lengths held;
    put_block_header(&w, &held, trees, 10, true);
    put_match(&w, block_codes_from(trees), 0, 2, 0);

    decoder_on t(bit_writer_finish(&w));
    ASSERT_NE(t.d, nullptr);
    EXPECT_EQ(lzx_decode(t.d, LZX_REQUEST_BYTES), LZX_ERR_DECODE);
    EXPECT_EQ(t.d->error, LZX_ERR_DECODE);
    EXPECT_EQ(t.d->r0, 0xFFFFFFFFu);
    std::vector<uint8_t> expected(WINDOW, 0);
    put_bytes(expected, 0, "wxyz");
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), t.d->window));
    EXPECT_TRUE(t.m.output.empty());
}

// Blocks of length 0 of both compressed types still send their trees: if
// they were not read, the next block header would be read from inside them.
TEST(BlocksInStream, EmptyCompressedBlocksReadTheirTrees) {
    bit_writer w;
    bit_writer_put(&w, 0, 1);  // no translation
    held_lengths held;
    put_block_header(&w, &held, trees_for(1, {lit(0xE8), lit('q')}), 0, true);
    put_block_header(&w, &held, trees_for(2, {lit('r'), lit('s')}), 0, false);
    const std::vector<element> hello = {lit('h'), lit('e'), lit('l'), lit('l'), lit('o')};
    const block_trees trees = trees_for(1, hello);
    put_block_header(&w, &held, trees, 5, true);
    const block_codes codes = block_codes_from(trees);
    for (const element& e : hello) put_literal(&w, codes, e.byte);
    bit_writer_put(&w, 0, 27);  // a block header of type 0

    decoder_on t(bit_writer_finish(&w));
    ASSERT_NE(t.d, nullptr);
    EXPECT_EQ(lzx_decode(t.d, LZX_REQUEST_BYTES), LZX_ERR_DECODE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.d->window), 5), "hello");
    EXPECT_EQ(t.d->e8_started, 1);  // armed by the first, empty block
    EXPECT_EQ(t.d->main_lengths[0xE8], 0);
    EXPECT_TRUE(t.m.output.empty());
}

}  // namespace
