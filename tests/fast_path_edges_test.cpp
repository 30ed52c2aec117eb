// The fast loop's rare paths against the careful path, on hand-made streams
// that go to them on purpose: short and overlapping copies, sources in the
// previous frame and around the window's end, offsets beyond the window size,
// repeated offsets, length footers and main codes reached through subtables,
// aligned offsets, and trees that make one element fail.
//
// Random streams reach these paths rarely, if ever: the encoder's chaos mode
// may set odd repeated offsets but uses one only where the data match, so
// not 0 or one above 32768, and it writes no tree with unreachable codes.
// So each case plans its elements one by one. The plan is applied to
// a model of the window, one byte at a time, which gives the expected output;
// the stream is written from the same plan with the shared fixture writers.
// Each stream is decoded by both paths in several read chunkings, and both
// must match the model and each other, I/O calls included. The fast loop
// runs only while the buffered input holds 32 bytes and the run has room, so
// only whole-input and 4096-byte reads let it run; the small chunkings check
// that the careful path gives the same results however the input is cut.
//
// Each case is its own test, so that a case that crashes one path does not
// hide what the others show. Each is decoded by lzx_decode_memory as well,
// straight into its output buffer (whose history is linear, so every ring
// effect above is emulated there), on the fast loop and the careful path,
// into a buffer of exactly the output's size and into a larger one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "lzx/blocks.h"
#include "lzx/decoder.h"
#include "lzx/memory_decode.h"
#include "tests/support/bit_writer.h"
#include "tests/support/canonical.h"
#include "tests/support/mem_io.h"
#include "tests/support/reader_state.h"
#include "tests/support/stored_blocks.h"

namespace {

constexpr uint32_t FRAME = 32768;
constexpr uint32_t WINDOW = 32768;
// The largest offset a slot can send (slot 29: 24574 + 8191); larger ones
// only come from the repeated offsets of an uncompressed block header.
constexpr uint32_t MAX_EXPLICIT_OFFSET = 32765;

// ---------------------------------------------------------------- plan

struct op {
    bool literal;
    uint8_t byte;
    uint32_t slot, length, offset_bits;
};

uint32_t element_of(const op& o) {
    return o.literal ? o.byte : match_element(o.slot, o.length);
}

enum class length_tree {
    fitted,    // a complete code over the footers used, short codes
    deep,      // a ladder down to 16 bits, the highest footers deepest
    empty,     // no codes at all: a footer cannot be decoded
    overfull,  // codes of up to 12 bits fill the code space, and four more
               // symbols have 13 to 16 bits (accepted; those are unreachable)
};

struct block_plan {
    uint32_t type = 1;  // 1 verbatim, 2 aligned offset, 3 uncompressed
    std::vector<op> ops;
    std::vector<uint8_t> data;  // type 3
    stored_offsets r;           // type 3
    // A main tree laddered down to 16 bits, with these elements listed last
    // so that they get the longest codes (through the fast table's subtables).
    bool deep_main = false;
    std::vector<uint32_t> deepest;
    // A main tree whose codes of up to 12 bits fill the code space, with
    // four unused elements of 13 to 16 bits on top (accepted; unreachable).
    // The deepest elements get the 12-bit codes.
    bool main_overfull = false;
    length_tree lengths = length_tree::fitted;
    bool aligned_empty = false;
    // An all-zero main tree: accepted, but no element can be decoded. The
    // ops only give the block its length; none of them is written.
    bool main_empty = false;

    uint32_t length() const {
        if (type == 3) return static_cast<uint32_t>(data.size());
        uint32_t n = 0;
        for (const op& o : ops) n += o.literal ? 1 : o.length;
        return n;
    }
};

// The output as the format defines it: a 32 KB ring that every byte goes
// through, matches copied one byte at a time from offset bytes back (modulo
// the ring), and refused when the offset reaches further back than the
// window holds, which is window + position in the frame.
struct window_model {
    std::vector<uint8_t> ring = std::vector<uint8_t>(WINDOW, 0);
    std::vector<uint8_t> out;
    uint32_t r[3] = {1, 1, 1};
    bool failed = false;
    size_t failed_at = 0;

    void put(uint8_t byte) {
        ring[out.size() % WINDOW] = byte;
        out.push_back(byte);
    }
    void fail() {
        failed = true;
        failed_at = out.size();
    }
    void copy(uint32_t offset, uint32_t length) {
        const uint64_t wp = out.size() % WINDOW;
        if (offset > wp + WINDOW) return fail();
        for (uint64_t k = 0; k < length; k++) put(ring[(wp + k + 2 * WINDOW - offset) % WINDOW]);
    }
    // The offset of a match, with the repeated offsets updated.
    uint32_t offset_of(const op& o) {
        uint32_t offset;
        if (o.slot <= 2) {
            offset = r[o.slot];
            r[o.slot] = r[0];
        } else {
            offset = o.slot == 3 ? 1 : fixture_slot_base(o.slot) - 2 + o.offset_bits;
            r[2] = r[1];
            r[1] = r[0];
        }
        r[0] = offset;
        return offset;
    }
};

// Builds a stream plan element by element, applying each to the model as it
// goes, so that a case can place an element by the position it will land on.
class planner {
public:
    explicit planner(uint32_t seed) : rng_(seed) {}

    std::vector<block_plan> blocks;
    window_model m;

    uint64_t pos() const { return pos_; }
    uint32_t frame_pos() const { return static_cast<uint32_t>(pos_ % FRAME); }
    uint32_t room() const { return FRAME - frame_pos(); }
    uint32_t rand(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

    block_plan& compressed(uint32_t type) {
        blocks.emplace_back();
        blocks.back().type = type;
        return blocks.back();
    }
    void stored(size_t size, stored_offsets r) {
        block_plan b;
        b.type = 3;
        b.r = r;
        for (size_t i = 0; i < size; i++) b.data.push_back(static_cast<uint8_t>(rng_()));
        if (!m.failed) {
            for (uint8_t byte : b.data) m.put(byte);
            m.r[0] = r.r0;
            m.r[1] = r.r1;
            m.r[2] = r.r2;
        }
        pos_ += size;
        blocks.push_back(std::move(b));
    }
    void literal(uint8_t byte) {
        add({true, byte, 0, 0, 0});
        pos_ += 1;
        if (m.failed) return;
        if (blocks.back().main_empty) return m.fail();
        m.put(byte);
    }
    void literals(size_t n) {
        for (size_t i = 0; i < n; i++) literal(static_cast<uint8_t>(rng_()));
    }
    void match(uint32_t slot, uint32_t length, uint32_t offset_bits) {
        if (length > room() || length < 2 || length > 257) {
            ADD_FAILURE() << "a planned match of " << length << " does not fit at " << pos_;
            return;
        }
        const op o{false, 0, slot, length, offset_bits};
        add(o);
        pos_ += length;
        if (m.failed) return;
        const block_plan& b = blocks.back();
        // What the decoder meets first fails first; the output is the same.
        const bool footer = length >= 9;
        const bool aligned = b.type == 2 && slot >= 4 && fixture_slot_extra(slot) >= 3;
        const uint32_t offset = m.offset_of(o);
        if (b.main_empty || (footer && b.lengths == length_tree::empty) || (aligned && b.aligned_empty))
            return m.fail();
        m.copy(offset, length);
    }
    // A match with an explicitly sent offset, 1 .. 32765.
    void at(uint32_t offset, uint32_t length) {
        if (offset < 1 || offset > MAX_EXPLICIT_OFFSET) {
            ADD_FAILURE() << "offset " << offset << " cannot be sent explicitly";
            return;
        }
        const uint32_t slot = fixture_offset_slot(offset);
        match(slot, length, slot == 3 ? 0 : offset + 2 - fixture_slot_base(slot));
    }
    void rep(uint32_t slot, uint32_t length) { match(slot, length, 0); }

    // Varied bytes up to the end of the frame (a whole frame when at its
    // start): literals of any value and matches from up to 30000 bytes back.
    void fill_frame() { fill_to(FRAME); }
    // Varied bytes up to a position in the current frame.
    void fill_to(uint32_t frame_position) {
        const uint64_t end = pos_ - frame_pos() + frame_position;
        while (pos_ < end) {
            const uint32_t left = static_cast<uint32_t>(end - pos_);
            if (left >= 2 && pos_ >= 1 && rand(4) == 0) {
                const uint32_t back = static_cast<uint32_t>(std::min<uint64_t>(pos_, 30000));
                at(1 + rand(back), 2 + rand(std::min(left - 1, 19u)));
            } else {
                literal(static_cast<uint8_t>(rng_()));
            }
        }
    }
    // Ends the frame early when what follows needs more room than it has.
    void make_room(uint32_t need) {
        if (room() < need) fill_frame();
    }
    // The same with literals only, for blocks whose trees cannot take the
    // matches of fill_frame, or whose repeated offsets must stay.
    void make_room_with_literals(uint32_t need) {
        if (room() < need) literals(room());
    }

private:
    void add(const op& o) {
        if (blocks.empty() || blocks.back().type == 3) {
            ADD_FAILURE() << "an element outside a compressed block";
            compressed(1);
        }
        blocks.back().ops.push_back(o);
    }

    std::mt19937 rng_;
    uint64_t pos_ = 0;
};

// ---------------------------------------------------------------- stream

void use(std::vector<uint32_t>& list, uint32_t s) {
    if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

// Unused symbols from 0 up put in front of the list until it has n, so that
// the symbols of the plan keep their places at its end.
void pad_front(std::vector<uint32_t>& list, size_t n, uint32_t count) {
    std::vector<uint32_t> padding;
    for (uint32_t s = 0; s < count && list.size() + padding.size() < n; s++)
        if (std::find(list.begin(), list.end(), s) == list.end() && s != 249) padding.push_back(s);
    list.insert(list.begin(), padding.begin(), padding.end());
}

block_trees trees_for(const block_plan& b) {
    block_trees t;
    t.type = b.type;

    std::vector<uint32_t> main;
    if (!b.main_empty) {
        for (const op& o : b.ops)
            if (std::find(b.deepest.begin(), b.deepest.end(), element_of(o)) == b.deepest.end())
                use(main, element_of(o));
        for (uint32_t s : b.deepest) use(main, s);
        pad_front(main, 2, 256);
        const bool deep = b.deep_main || b.main_overfull;
        const uint32_t ladder = deep ? std::min<uint32_t>(15, static_cast<uint32_t>(main.size()) - 2) : 0;
        auto main_lengths = canonical_complete_lengths(FIXTURE_MAIN_SYMBOLS, main, ladder, b.main_overfull ? 12 : 16);
        if (b.main_overfull) {
            uint8_t extra = 13;
            for (uint32_t s = FIXTURE_MAIN_SENT - 1; extra <= 16; s--)
                if (main_lengths[s] == 0) main_lengths[s] = extra++;
        }
        std::copy(main_lengths.begin(), main_lengths.end(), t.main);
    }

    std::vector<uint32_t> footers;
    for (const op& o : b.ops)
        if (!o.literal && o.length >= 9) use(footers, o.length - 9);
    std::vector<uint8_t> length_lengths(FIXTURE_LENGTH_SYMBOLS, 0);
    switch (b.lengths) {
        case length_tree::fitted:
            pad_front(footers, 2, FIXTURE_LENGTH_SENT);
            length_lengths = canonical_complete_lengths(FIXTURE_LENGTH_SYMBOLS, footers, 0, 16);
            break;
        case length_tree::deep:
            std::sort(footers.begin(), footers.end());
            pad_front(footers, 18, FIXTURE_LENGTH_SENT);
            length_lengths = canonical_complete_lengths(FIXTURE_LENGTH_SYMBOLS, footers, 15, 16);
            break;
        case length_tree::empty: break;
        case length_tree::overfull: {
            std::sort(footers.begin(), footers.end());
            pad_front(footers, 13, FIXTURE_LENGTH_SENT);
            length_lengths = canonical_complete_lengths(FIXTURE_LENGTH_SYMBOLS, footers, 11, 12);
            uint8_t extra = 13;
            for (uint32_t s = 100; extra <= 16; s++)
                if (length_lengths[s] == 0) length_lengths[s] = extra++;
            break;
        }
    }
    std::copy(length_lengths.begin(), length_lengths.end(), t.length);

    if (b.type == 2 && !b.aligned_empty) {
        // Lengths 1 .. 7, 7: every low-bits value has a code, most of them
        // longer than three plain bits would be.
        const uint8_t ladder_lengths[8] = {1, 2, 3, 4, 5, 6, 7, 7};
        std::copy(ladder_lengths, ladder_lengths + 8, t.aligned);
    }
    return t;
}

void put_op(bit_writer* w, const block_codes& codes, const op& o) {
    if (o.literal) return put_literal(w, codes, o.byte);
    const bool footer_missing = o.length >= 9 && codes.length.lengths[o.length - 9] == 0;
    const uint32_t extra = o.slot >= 3 ? fixture_slot_extra(o.slot) : 0;
    const bool aligned_missing = codes.type == 2 && extra >= 3 && codes.aligned.lengths[o.offset_bits & 7] == 0;
    if (!footer_missing && !aligned_missing) return put_match(w, codes, o.slot, o.length, o.offset_bits);
    // An element that the decoder must refuse at its missing code: what
    // comes before that code, then nothing of it.
    canonical_put(w, codes.main, match_element(o.slot, o.length));
    if (footer_missing) return;
    if (o.length >= 9) canonical_put(w, codes.length, o.length - 9);
    if (extra > 3) bit_writer_put(w, o.offset_bits >> 3, static_cast<int32_t>(extra - 3));
}

// The stream of a plan, realigned to a word at every frame's end, where the
// decoder realigns.
std::vector<uint8_t> write_stream(const std::vector<block_plan>& blocks) {
    bit_writer w;
    put_stream_header(&w, false);
    held_lengths held;
    uint64_t pos = 0;
    auto advance = [&](uint32_t n) {
        for (uint32_t i = 0; i < n; i++)
            if (++pos % FRAME == 0) bit_writer_align(&w);
    };
    for (const block_plan& b : blocks) {
        if (b.type == 3) {
            put_uncompressed_block(&w, b.data, b.r);
            advance(b.length());
            continue;
        }
        const block_trees trees = trees_for(b);
        put_block_header(&w, &held, trees, b.length(), true);
        const block_codes codes = block_codes_from(trees);
        if (b.main_empty) {
            // Input enough for the fast loop to start on the first element.
            for (int i = 0; i < 32; i++) bit_writer_put(&w, 0, 16);
            continue;
        }
        for (const op& o : b.ops) {
            put_op(&w, codes, o);
            advance(o.literal ? 1 : o.length);
        }
    }
    return bit_writer_finish(&w);
}

// ---------------------------------------------------------------- cases

// Matches with offsets 1 .. 40 and lengths 2 .. 40, with a literal or three
// between them: short copies (the bytes behind them must stay), long ones,
// and every overlapping pattern, where source and destination are closer
// than any chunk the copy may move (8, 16 or 32 bytes) or just that far
// apart. First in a verbatim block, then in an aligned one, where offsets
// from 14 on take their low bits from the aligned tree and the others send
// theirs plainly.
void short_offsets(planner& p) {
    for (uint32_t type : {1u, 2u}) {
        p.compressed(type);
        p.literals(64);
        for (uint32_t offset = 1; offset <= 40; offset++)
            for (uint32_t length = 2; length <= 40; length++) {
                p.make_room(length + 3);
                p.literals(1 + p.rand(3));
                p.at(offset, length);
            }
        p.fill_frame();
    }
}

// Offsets of 32730 to 32768 in later frames: sources in the previous frame
// 0 to 38 bytes ahead of the destination (32768 copies each byte onto
// itself), closer than a chunk of the copy or just that far. Up to 32765
// sent explicitly; 32766 to 32768 as repeated offsets from an uncompressed
// block header, swapped through R0 by slots 1 and 2.
void near_window_size(planner& p) {
    p.compressed(1);
    p.fill_frame();
    for (uint32_t type : {1u, 2u}) {
        p.compressed(type);
        for (uint32_t offset = 32730; offset <= MAX_EXPLICIT_OFFSET; offset++)
            for (uint32_t length = 2; length <= 40; length += type) {
                p.make_room(length + 1);
                p.literals(p.rand(2));
                p.at(offset, length);
            }
        p.make_room(4000);
        p.stored(3, {32766, 32767, 32768});
        p.compressed(type);
        p.literals(8);
        for (uint32_t length = 2; length <= 40 && p.frame_pos() < 31000; length++) {
            // R0, R1, R2 = 32766, 32767, 32768 at the start of each round.
            p.rep(0, length);
            p.rep(1, 42 - length);  // 32767; R0 and R1 swapped
            p.literal('.');
            p.rep(1, 2 + length % 7);  // 32766 again
            p.rep(2, length);          // 32768
            p.rep(2, 3);               // 32766: R0 and R2 back
        }
        p.fill_frame();
    }
}

// At the start of later frames, sources that end exactly at the window's end
// (distance = length), 1 to 40 bytes before it, and that run over it into
// the frame being decoded, down to the bytes the match itself is writing
// (distance < length).
void around_window_end(planner& p) {
    p.compressed(1);
    p.fill_frame();
    for (uint32_t frame = 1; frame <= 4; frame++) {
        p.compressed(frame <= 2 ? 1 : 2);
        for (uint32_t length : {2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 31u, 32u, 33u, 40u, 100u, 257u}) {
            for (int32_t over : {-40, -33, -32, -31, -17, -16, -15, -8, -1, 0, 1, 2, 7, 8, 15, 16, 31, 32, 33}) {
                if (over >= static_cast<int32_t>(length)) continue;
                const uint32_t offset = p.frame_pos() + length - over;  // distance = length - over
                if (offset > MAX_EXPLICIT_OFFSET || length > p.room()) continue;
                p.at(offset, length);
                if (p.rand(3) == 0) p.literal(static_cast<uint8_t>(p.rand(256)));
            }
        }
        p.fill_frame();
    }
}

// A short match from behind, then at once a match that reads the previous
// frame's bytes just behind its end: a short copy that writes whole chunks
// must have put back what was there. Short matches of 2 to 32 bytes at
// offsets from 1 to 100, each followed by a read from 3 or more bytes ahead
// (explicit offsets from 32765 down), up to and just past the end of a
// 16- or 32-byte chunk laid from the short match's start; then short
// matches of 2 to 15 bytes followed by reads from 1 and 2 bytes ahead
// (32767, 32766), which only repeated offsets can send.
void behind_a_short_match(planner& p) {
    p.compressed(1);
    p.fill_frame();
    p.compressed(1);
    uint32_t n = 0;
    for (uint32_t length = 2; length <= 32; length++)
        for (uint32_t offset : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 20u, 31u, 32u, 33u, 40u, 100u}) {
            std::vector<uint32_t> aheads;
            for (int32_t a : {3, 4, 5, 8, 13, 15 - static_cast<int32_t>(length), 16 - static_cast<int32_t>(length),
                              17 - static_cast<int32_t>(length), 31 - static_cast<int32_t>(length),
                              32 - static_cast<int32_t>(length), 33 - static_cast<int32_t>(length)})
                if (a >= 3 && a + static_cast<int32_t>(length) <= 34) use(aheads, static_cast<uint32_t>(a));
            for (uint32_t ahead : aheads) {
                p.make_room(length + 42);
                p.literal(static_cast<uint8_t>(p.rand(256)));
                p.at(offset, length);
                p.at(WINDOW - ahead, 2 + n++ % 39);
            }
        }
    p.fill_frame();
    for (uint32_t offset : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 20u}) {
        p.make_room(3500);
        // Even offsets give an empty block, odd ones a block of one byte
        // and its padding byte.
        p.stored(offset % 2, {offset, 32767, 32766});
        p.compressed(offset % 3 ? 1 : 2);
        p.literals(24);
        for (uint32_t length = 2; length <= 15 * 3; length++) {
            // R0, R1, R2 = offset, 32767, 32766 at the start of each round.
            const uint32_t short_length = 2 + length % 14;
            p.rep(0, short_length);       // short, from behind
            p.rep(1, 2 + n++ % 39);       // 1 byte ahead
            p.rep(1, 17 - short_length);  // short again
            p.rep(2, 2 + n++ % 39);       // 2 bytes ahead
            p.rep(2, 2 + length % 5);     // back to the start
        }
    }
    p.fill_frame();
}

// Offsets of 32769 to 32789 from uncompressed block headers: sources 1 to 21
// bytes back in the frame being decoded, reached the long way round. Slots
// 0, 1 and 2 pass three of them around. Then an offset of exactly 32768 plus
// the position, which reads from the frame's start.
void beyond_window_size(planner& p) {
    p.compressed(1);
    p.fill_to(20000);
    for (uint32_t k = 1; k <= 20; k += 3) {
        p.make_room(4000);
        p.stored(3, {WINDOW + k, WINDOW + k + 1, WINDOW + k + 2});
        p.compressed(k % 2 ? 1 : 2);
        p.literals(30);
        const uint64_t start = p.pos();
        for (uint32_t i = 0; p.pos() < start + 3000; i++) {
            p.literal(static_cast<uint8_t>(p.rand(256)));
            p.rep(i % 3, 2 + (i * 7) % 39);
        }
    }
    for (uint32_t at : {40u, 1000u, 9000u}) {
        p.compressed(1);
        if (p.frame_pos() + 2 > at) p.fill_frame();
        p.literals(at - 2 - p.frame_pos());
        p.stored(2, {WINDOW + at, 5, WINDOW + 20});
        p.compressed(2);
        p.rep(0, 40);  // at position at: distance exactly 32768, from the frame's first byte
        p.literals(8);
        p.rep(1, 30);  // offset 5
        p.rep(2, 17);  // 20 bytes back
        p.literals(2500);
    }
    p.fill_frame();
}

// Repeated offsets of 0 and 32768 in later frames: both copy each byte onto
// itself, so the bytes of the previous frame stay where they are.
void offsets_zero_and_window(planner& p) {
    p.compressed(1);
    p.fill_frame();
    for (uint32_t type : {1u, 2u}) {
        p.compressed(type);
        p.fill_to(3000);
        p.stored(1, {0, WINDOW, 5});
        p.compressed(type);
        p.literals(10);
        for (uint32_t length = 2; length <= 40; length++) {
            // R0, R1, R2 = 0, 32768, 5 at the start of each round.
            p.rep(0, length);
            p.literal(static_cast<uint8_t>(p.rand(256)));
            p.rep(1, 42 - length);
            p.rep(1, 2 + length % 9);
            p.rep(2, length);
            p.rep(2, 3);
        }
        p.fill_frame();
    }
}

// Slots 0, 1 and 2 in random order among explicit offsets (short ones, mid
// ones, and ones into the previous frame), in both block types.
void repeated_offsets(planner& p) {
    p.compressed(1);
    p.fill_to(5000);
    for (uint32_t block = 0; block < 6; block++) {
        p.compressed(block % 2 ? 2 : 1);
        for (uint32_t i = 0; i < 400; i++) {
            const uint32_t length = 2 + p.rand(39);
            p.make_room(length + 1);
            if (p.rand(3) == 0) p.literal(static_cast<uint8_t>(p.rand(256)));
            const uint32_t pick = p.rand(8);
            if (pick < 4)
                p.rep(std::min(pick, 2u), length);
            else if (pick == 4)
                p.at(1 + p.rand(20), length);
            else if (pick == 5)
                p.at(21 + p.rand(5000), length);
            else
                p.at(32750 + p.rand(16), length);
        }
    }
    p.fill_frame();
}

// Matches of 9 to 40 bytes, and some of 100, 200 and 257, with a length tree
// laddered down to 16 bits: the higher footers have codes of 11 to 16 bits,
// longer than the fast length table's direct part, and come out of its
// subtables.
void deep_length_tree(planner& p) {
    for (uint32_t type : {1u, 2u}) {
        p.compressed(type).lengths = length_tree::deep;
        p.literals(64);
        for (uint32_t round = 0; round < 12; round++)
            for (uint32_t length = 9; length <= 40; length++) {
                p.make_room(260);
                p.literals(p.rand(3));
                const uint32_t offsets[] = {1 + length % 20, 100, 32760, 24000};
                p.at(offsets[(length + round) % 4], length);
                if (length % 8 == 0) p.at(1 + p.rand(30), length % 16 == 0 ? 257 : 100 + p.rand(101));
            }
        p.fill_frame();
    }
}

// A length tree whose codes of up to 12 bits fill the code space while four
// more symbols have lengths of 13 to 16: the tree is accepted, and the longer
// codes can never be read. Footers 0 to 12 get codes of 1 to 12 bits; footer
// 10 (a match of 19) has the only 11-bit code. Matches of 19 are followed by
// offsets whose first five bits sent are zeros (62: slot 12, bits 0, in the
// verbatim block; 24575: slot 29, bits 1, whose ten high bits go plainly in
// both), among other lengths and offsets.
void overfull_length_tree(planner& p) {
    for (uint32_t type : {1u, 2u}) {
        p.compressed(type).lengths = length_tree::overfull;
        p.literals(300);
        for (uint32_t i = 0; p.frame_pos() < 24000; i++) {
            p.literal(static_cast<uint8_t>(p.rand(256)));
            const uint32_t offsets[] = {62, 256, 24575, 1 + i % 20, 3000};
            p.at(offsets[i % 5], i % 2 ? 19 : 2 + (i / 2) % 20);
        }
        p.fill_frame();
    }
}

// The same for the main tree: codes of up to 12 bits fill the code space and
// four unused elements have 13 to 16 bits. Where the fast table's direct part
// is narrower than 12 bits, the 12-bit codes come out of its subtables, where
// those unreachable codes must not have been laid: they would land on the
// first entries of the first subtable, the first 12-bit code followed by
// zeros. So the 12-bit codes go to matches into slots 16 to 25, without a
// footer, whose 7 to 11 extra bits start with four zeros or more (plain, or
// high bits before the aligned symbol), among literals and short matches.
void overfull_main_tree(planner& p) {
    for (uint32_t type : {1u, 2u}) {
        block_plan& b = p.compressed(type);
        b.main_overfull = true;
        for (uint32_t slot = 16; slot <= 25; slot++) b.deepest.push_back(match_element(slot, 3));
        p.literals(64);
        for (uint32_t i = 0; p.frame_pos() < 30000; i++) {
            p.literals(1 + i % 3);
            p.at(1 + p.rand(40), 2 + p.rand(7));
            p.match(16 + i % 10, 3, p.rand(8));
        }
        p.fill_frame();
    }
}

// Main trees laddered down to 16 bits, with literals and matches (repeated,
// explicit, with and without a footer) among the deepest codes, of 13 to 16
// bits: longer than the direct part of either of the main tree's tables.
void deep_main_tree(planner& p) {
    for (uint32_t type : {1u, 2u}) {
        block_plan& b = p.compressed(type);
        b.deep_main = true;
        b.deepest = {0xF1, match_element(0, 3),  0xF2, match_element(fixture_offset_slot(7), 12),
                     0xF3, match_element(29, 5), 0xF4, match_element(2, 9)};
        p.literals(64);
        for (uint32_t i = 0; p.frame_pos() < 30000; i++) {
            for (uint32_t k = 0; k < 1 + i % 3; k++) p.literal(static_cast<uint8_t>('a' + p.rand(16)));
            p.at(1 + p.rand(40), 2 + p.rand(7));
            switch (i % 8) {
                case 0: p.literal(0xF1); break;
                case 1: p.rep(0, 3); break;
                case 2: p.literal(0xF2); break;
                case 3: p.at(7, 12); break;
                case 4: p.literal(0xF3); break;
                case 5: p.match(29, 5, p.rand(8192)); break;
                case 6: p.literal(0xF4); break;
                default: p.rep(2, 9); break;
            }
        }
        p.fill_frame();
    }
}

// Aligned offset blocks whose matches into slots 28 and 29 have main codes
// of 16 bits and footers of up to 16 bits, with 9 or 10 plain offset bits
// behind them: one element can use up nearly all the bits of a top-up before
// its aligned symbol.
void long_codes_before_aligned(planner& p) {
    p.compressed(1);
    p.fill_frame();
    for (uint32_t block = 0; block < 2; block++) {
        block_plan& b = p.compressed(2);
        b.deep_main = true;
        b.deepest = {match_element(28, 9), match_element(29, 9)};
        b.lengths = length_tree::deep;
        for (uint32_t i = 0; p.frame_pos() < 16000 * (block + 1); i++) {
            p.literals(p.rand(3));
            if (i % 2)
                p.at(24574 + p.rand(8192), 30 + p.rand(11));
            else
                p.at(16382 + p.rand(8192), 30 + p.rand(11));
            p.at(1 + p.rand(40), 2 + p.rand(7));
        }
    }
    p.fill_frame();
}

// An offset one beyond window + position, from a repeated offset, in the
// middle of the third frame after 13000 bytes of the block have decoded
// (one match at exactly window + position among them). Both paths must stop
// there; the first two frames are written.
void fails_beyond_window_mid_frame(planner& p) {
    p.compressed(1);
    p.fill_frame();
    p.fill_frame();
    p.fill_to(2000);
    const uint32_t boundary = p.frame_pos() + 2 + 50;
    const uint32_t failing = 15000;
    p.stored(2, {WINDOW + boundary, WINDOW + failing + 1, 5});
    p.compressed(1);
    p.literals(50);
    p.rep(0, 20);  // distance exactly 32768
    p.rep(2, 3);   // R0 = 5
    while (p.frame_pos() + 41 < failing) {
        p.literal(static_cast<uint8_t>(p.rand(256)));
        p.rep(0, 2 + p.rand(39));
    }
    while (p.frame_pos() < failing) p.literal(static_cast<uint8_t>(p.rand(256)));
    p.rep(1, 10);  // offset 32768 + 15001 at 15000: refused
    p.literals(400);
}

// The same at the very start of the second frame, in an aligned block that
// runs across the frame's end: offset 32769 at position 0.
void fails_beyond_window_at_frame_start(planner& p) {
    p.compressed(1);
    p.fill_to(20000);
    p.stored(1, {5, WINDOW + 1, 9});
    p.compressed(2);
    while (p.room() > 42) {
        p.literal(static_cast<uint8_t>(p.rand(256)));
        if (p.rand(5) == 0) {
            p.rep(2, 2 + p.rand(39));  // offset 9; R0 and R2 swapped
            p.rep(2, 2);               // offset 5; back
        } else {
            p.rep(0, 2 + p.rand(39));
        }
    }
    while (p.room() < FRAME) p.literal(static_cast<uint8_t>(p.rand(256)));
    p.rep(1, 4);  // refused
    p.literals(400);
}

// A block with an empty length tree whose main tree codes a match with a
// length footer: it decodes literals and short matches across the first
// frame's end, then fails at that match, 5000 bytes into the second frame.
void fails_empty_length_tree(planner& p) {
    p.compressed(1);
    p.fill_to(20000);
    p.compressed(1).lengths = length_tree::empty;
    while (p.pos() < FRAME + 4950) {
        p.make_room_with_literals(20);
        p.literals(1 + p.rand(3));
        p.at(1 + p.rand(5000), 2 + p.rand(7));
        p.rep(p.rand(3), 2 + p.rand(7));
    }
    while (p.pos() < FRAME + 5000) p.literal(static_cast<uint8_t>(p.rand(256)));
    p.at(300, 20);  // refused at its footer
    p.literals(400);
}

// An aligned offset block whose aligned tree is all zero: offsets with up to
// two extra bits (1 to 13) and repeated ones decode, across the first frame's
// end; the first offset with three or more (100: slot 10, 4 bits) fails.
void fails_empty_aligned_tree(planner& p) {
    p.compressed(1);
    p.fill_to(20000);
    p.compressed(2).aligned_empty = true;
    while (p.pos() < FRAME + 4950) {
        p.make_room_with_literals(90);
        p.literals(1 + p.rand(3));
        p.at(1 + p.rand(13), 2 + p.rand(39));
        p.rep(p.rand(3), 2 + p.rand(39));
    }
    while (p.pos() < FRAME + 5000) p.literal(static_cast<uint8_t>(p.rand(256)));
    p.at(100, 5);  // refused at its aligned symbol
    p.literals(400);
}

// Repeated offsets of 2^31 and more from an uncompressed block header, 20000
// bytes into the second frame: as signed numbers they would lie behind the
// position, but they reach back far beyond the window and are refused at
// once, R0 in a verbatim block, R2 in an aligned one.
void fails_huge_repeated_offset(planner& p, uint32_t type, stored_offsets r, uint32_t slot) {
    p.compressed(1);
    p.fill_frame();
    p.fill_to(20000);
    p.stored(2, r);
    p.compressed(type);
    p.literals(40);
    if (slot != 0) p.rep(0, 7);  // R0 is a small one then
    p.rep(slot, 20);             // refused
    p.literals(400);
}
void fails_huge_repeated_offset_r0(planner& p) {
    fails_huge_repeated_offset(p, 1, {0xFFFFFF00u, 5, 9}, 0);
}
void fails_huge_repeated_offset_r2(planner& p) {
    fails_huge_repeated_offset(p, 2, {5, 9, 0x80000000u + 20042}, 2);
}

// A block with an all-zero main tree, 20000 bytes into the second frame:
// its first element fails.
void fails_empty_main_tree(planner& p) {
    p.compressed(1);
    p.fill_frame();
    p.fill_to(20000);
    p.compressed(1).main_empty = true;
    p.literals(5000);
}

// Where runs end: the fast loop's tail decodes each element only once it
// knows it ends strictly before the run's end, and leaves the one that does
// not to the careful path. So, in both block types: blocks of 3 to 661 bytes
// ending inside a frame (the shorter ones are all tail), whose last element
// is a literal, a match ending at the block's end, or a match ending a byte
// before it and then a literal; then frames whose last 300 bytes are short
// matches from close and far offsets, ending in a match of 2 to 257 bytes at
// the frame's end or a byte before it. A frame's end is the window's end
// too, where the tail's copies must write nothing past the match.
uint32_t tail_offset(planner& p, uint32_t i) {
    const uint32_t back = static_cast<uint32_t>(std::min<uint64_t>(p.pos(), MAX_EXPLICIT_OFFSET));
    switch (i % 4) {
        case 0: return 1 + p.rand(std::min(back, 15u));
        case 1: return std::min(back, 16 + p.rand(30));
        case 2: return std::min(back, 46 + p.rand(2000));
        default: return 1 + p.rand(back);
    }
}
// Block i of 3 to 661 bytes, ending in the i-th way (of three).
void block_to_its_end(planner& p, uint32_t type, uint32_t i) {
    const uint32_t size = i % 4 == 3 ? 262 + p.rand(400) : 3 + p.rand(259);
    const uint32_t end = p.frame_pos() + size;
    const uint32_t kind = i % 3;
    const uint32_t last = 2 + p.rand(std::min(kind == 2 ? size - 1 : size, 40u) - 1);
    p.compressed(type);
    if (kind == 0) {
        p.fill_to(end - 1);
        p.literal(static_cast<uint8_t>(p.rand(256)));
    } else {
        p.fill_to(end - last - (kind == 2 ? 1 : 0));
        p.at(tail_offset(p, i), last);
        if (kind == 2) p.literal(static_cast<uint8_t>(p.rand(256)));
    }
    EXPECT_EQ(p.frame_pos(), end);
}
void ends_inside_frames(planner& p, uint32_t type) {
    p.compressed(type);
    p.fill_to(1000);
    for (uint32_t i = 0; p.frame_pos() < 30000; i++) block_to_its_end(p, type, i);
    p.fill_frame();
}
void ends_of_frames(planner& p, uint32_t type) {
    const uint32_t lasts[] = {2, 3, 8, 9, 16, 31, 32, 33, 40, 100, 257};
    for (uint32_t f = 0; f < 2 * std::size(lasts); f++) {
        const uint32_t last = lasts[f / 2], before = f % 2;
        p.compressed(type);
        p.fill_to(FRAME - 300 - last);
        for (uint32_t i = 0; p.room() > last + before + 42; i++) {
            p.literals(p.rand(3));
            p.at(tail_offset(p, i), 2 + p.rand(39));
        }
        p.literals(p.room() - last - before);
        p.at(tail_offset(p, f), last);
        p.literals(before);
    }
}
void run_tails(planner& p) {
    for (uint32_t type : {1u, 2u}) {
        ends_inside_frames(p, type);
        ends_of_frames(p, type);
    }
}

// In the first frame, matches whose sources start behind the output's
// start, which reads as zeros (the ring is zeroed), 1 to 40 bytes or far
// behind, and run on into the first bytes of the output (distance < length),
// down to the bytes the match itself writes; at the very first byte too.
void before_the_start(planner& p) {
    p.compressed(1);
    p.at(1, 40);  // 40 zeros, from before the start
    p.literals(3);
    for (uint32_t length : {2u, 3u, 8u, 16u, 17u, 32u, 33u, 100u, 257u})
        for (uint32_t behind : {1u, 2u, 7u, 15u, 16u, 31u, 40u, 300u, 20000u}) {
            const uint32_t offset = static_cast<uint32_t>(p.pos()) + behind;
            if (offset > MAX_EXPLICIT_OFFSET) continue;
            p.make_room(length + 1);
            p.at(offset, length);
            p.literal(static_cast<uint8_t>(p.rand(256)));
        }
    p.compressed(2);
    for (uint32_t i = 0; p.pos() < 30000; i++) {
        p.literals(1 + p.rand(3));
        p.at(std::min<uint32_t>(MAX_EXPLICIT_OFFSET, static_cast<uint32_t>(p.pos()) + 1 + p.rand(3000)),
             2 + p.rand(39));
    }
    p.fill_frame();
}

struct edge_case {
    const char* id;  // the test's name
    void (*build)(planner&);
    uint32_t seed;
};

const edge_case CASES[] = {
    {"ShortOffsetsAndLengths", short_offsets, 1},
    {"OffsetsNearTheWindowSize", near_window_size, 2},
    {"SourcesAroundTheWindowEnd", around_window_end, 3},
    {"PreviousFrameBytesBehindAShortMatch", behind_a_short_match, 4},
    {"OffsetsBeyondTheWindowSize", beyond_window_size, 5},
    {"OffsetsZeroAndWindowSize", offsets_zero_and_window, 6},
    {"RepeatedOffsetsAmongExplicitOnes", repeated_offsets, 7},
    {"LengthFootersThroughSubtables", deep_length_tree, 8},
    {"LengthTreeWithUnreachableLongCodes", overfull_length_tree, 9},
    {"MainTreeWithUnreachableLongCodes", overfull_main_tree, 10},
    {"MainCodesThroughSubtables", deep_main_tree, 11},
    {"AlignedSymbolsAfterLongCodes", long_codes_before_aligned, 12},
    {"RunsEndingAtBlockAndFrameEnds", run_tails, 21},
    {"FailsBeyondTheWindowMidFrame", fails_beyond_window_mid_frame, 13},
    {"FailsBeyondTheWindowAtAFramesStart", fails_beyond_window_at_frame_start, 14},
    {"FailsAtAFooterWithAnEmptyLengthTree", fails_empty_length_tree, 15},
    {"FailsAtAnAlignedSymbolWithAnEmptyTree", fails_empty_aligned_tree, 16},
    {"FailsAtTheFirstElementOfAnEmptyMainTree", fails_empty_main_tree, 17},
    {"FailsAtAHugeRepeatedR0", fails_huge_repeated_offset_r0, 19},
    {"FailsAtAHugeRepeatedR2", fails_huge_repeated_offset_r2, 20},
    {"SourcesBehindTheOutputsStart", before_the_start, 25},
};

// ---------------------------------------------------------------- test

// Failure messages name the case rather than dumping its bytes.
void PrintTo(const edge_case& c, std::ostream* os) {
    *os << c.id;
}

class FastPathEdges : public ::testing::TestWithParam<edge_case> {};

void expect_bytes(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
    EXPECT_EQ(actual.size(), expected.size());
    const size_t n = std::min(actual.size(), expected.size());
    const auto diff = std::mismatch(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(n), expected.begin());
    if (diff.first != actual.begin() + static_cast<std::ptrdiff_t>(n)) {
        const size_t at = static_cast<size_t>(diff.first - actual.begin());
        ADD_FAILURE() << "first difference at output byte " << at << " (frame " << at / FRAME << ", position "
                      << at % FRAME << "): " << int{actual[at]} << ", expected " << int{expected[at]};
    }
}

// What a case claims to reach, checked on the trees its blocks get: a
// fixture that stopped reaching the subtables would pass for nothing.
void expect_reaches(const std::vector<block_plan>& blocks) {
    for (const block_plan& b : blocks) {
        if (b.type == 3) continue;
        const block_codes codes = block_codes_from(trees_for(b));
        uint32_t deep_literals = 0, deep_matches = 0, deep_footers = 0, eleven_bit_footers = 0;
        for (const op& o : b.ops) {
            if (codes.main.lengths[element_of(o)] > 12) (o.literal ? deep_literals : deep_matches)++;
            if (o.literal || o.length < 9) continue;
            if (codes.length.lengths[o.length - 9] > 10) deep_footers++;
            if (codes.length.lengths[o.length - 9] == 11) eleven_bit_footers++;
        }
        if (b.deep_main) {
            EXPECT_GT(deep_literals, 0u) << "no literal with a main code above 12 bits";
            EXPECT_GT(deep_matches, 0u) << "no match with a main code above 12 bits";
        }
        if (b.main_overfull) {
            // The first 12-bit code (the lowest element of that length) is a
            // match whose offset bits start with at least four zeros.
            uint32_t first = 0;
            while (first < FIXTURE_MAIN_SENT && codes.main.lengths[first] != 12) first++;
            uint32_t followed_by_zeros = 0;
            for (const op& o : b.ops)
                if (!o.literal && element_of(o) == first && o.slot >= 16 && o.offset_bits < 8) followed_by_zeros++;
            EXPECT_GT(followed_by_zeros, 0u) << "the first 12-bit main code is not followed by zeros";
        }
        if (b.lengths == length_tree::deep || b.lengths == length_tree::overfull) {
            EXPECT_GT(deep_footers, 0u) << "no footer with a code above 10 bits";
        }
        // In the over-full tree the one 11-bit code shares its subtable
        // prefix with where the unreachable codes would go.
        if (b.lengths == length_tree::overfull) {
            EXPECT_GT(eleven_bit_footers, 0u) << "no footer with the 11-bit code";
        }
    }
}

TEST_P(FastPathEdges, BothPathsDecodeThePlan) {
    const edge_case& c = GetParam();
    planner p(c.seed);
    c.build(p);
    expect_reaches(p.blocks);

    // Whole frames only leave the decoder: up to the failing frame, or all
    // of them, after which the input runs out at the next block header.
    std::vector<uint8_t> expected = p.m.out;
    int32_t result = LZX_ERR_READ;
    if (p.m.failed) {
        expected.resize(p.m.failed_at / FRAME * FRAME);
        result = LZX_ERR_DECODE;
    } else {
        ASSERT_EQ(p.pos() % FRAME, 0u) << "the plan must end on a frame's end";
    }
    ASSERT_FALSE(expected.empty());
    const std::vector<uint8_t> stream = write_stream(p.blocks);

    for (int32_t chunk : {0, 1, 3, 7, 4096}) {
        SCOPED_TRACE(::testing::Message() << "read chunk " << chunk);
        const mem_decode_result careful = mem_io_decode(stream, chunk, true);
        const mem_decode_result fast = mem_io_decode(stream, chunk, false);
        {
            SCOPED_TRACE("careful path only");
            EXPECT_EQ(careful.result, result);
            expect_bytes(careful.output, expected);
        }
        {
            SCOPED_TRACE("fast loop allowed");
            EXPECT_EQ(fast.result, result);
            expect_bytes(fast.output, expected);
        }
        EXPECT_EQ(fast.result, careful.result);
        EXPECT_EQ(fast.read_failed, 0);
        EXPECT_EQ(careful.read_failed, 0);
        EXPECT_TRUE(fast.calls == careful.calls) << "the I/O calls differ";
        EXPECT_EQ(fast.live_allocs, 0);
        EXPECT_EQ(careful.live_allocs, 0);
    }

    // Without a length, running out of input is the stream's end.
    const int32_t memory_result = p.m.failed ? LZX_ERR_DECODE : LZX_OK;
    for (const bool careful : {false, true})
        for (const size_t room : {expected.size(), expected.size() + FRAME + 1000}) {
            SCOPED_TRACE(::testing::Message() << "direct, careful " << careful << ", room " << room);
            const lzx_config config = LZX_DEFAULT_CONFIG;
            const lzx_memory_paths direct = {false, careful};
            std::vector<uint8_t> out(room);
            size_t written = 0;
            EXPECT_EQ(
                lzx_decode_memory_on(&direct, stream.data(), stream.size(), out.data(), out.size(), &config, &written),
                memory_result);
            out.resize(written);
            expect_bytes(out, expected);
        }
}

INSTANTIATE_TEST_SUITE_P(HandMade, FastPathEdges, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<edge_case>& param) { return std::string(param.param.id); });

}  // namespace

namespace {

// The same run ends with the input ending inside them: one frame of short
// blocks and one of a verbatim block's frame end, cut at every seventh byte of
// the second half of their stream, decoded whole (so that the fast loop
// runs up to its input margin) by both paths.
TEST(FastPathTails, StreamsCutInsideTails) {
    planner p(22);
    ends_inside_frames(p, 1);
    p.compressed(1);
    p.fill_to(FRAME - 200);
    for (uint32_t i = 0; p.room() > 45; i++) {
        p.literals(p.rand(3));
        p.at(tail_offset(p, i), 2 + p.rand(39));
    }
    p.literals(p.room() - 20);
    p.at(tail_offset(p, 3), 20);
    const std::vector<uint8_t> stream = write_stream(p.blocks);
    for (size_t cut = stream.size() / 2; cut < stream.size(); cut += 7) {
        SCOPED_TRACE(::testing::Message() << "cut at " << cut << " of " << stream.size());
        const std::vector<uint8_t> part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        const mem_decode_result careful = mem_io_decode(part, 0, true);
        const mem_decode_result fast = mem_io_decode(part, 0, false);
        ASSERT_EQ(fast.result, careful.result);
        ASSERT_TRUE(fast.output == careful.output);
        ASSERT_TRUE(fast.calls == careful.calls) << "the I/O calls differ";
    }
}

// Where a run ends on a literal or a match, the bits after it read the same
// whether or not the reader holds a word more, so no output shows a tail
// that decodes the run's last element itself and hands back its lookahead;
// the reader's state does. So runs of such blocks are decoded on their own,
// as the frame loop hands them over, each from a fresh decoder (ending
// inside the window, and at its end): both paths must leave the same bits
// held from the same input position, the same window and the same repeated
// offsets.
TEST(FastPathTails, RunsLeaveTheCarefulReadersState) {
    planner p(24);
    p.compressed(1);
    p.fill_to(1000);
    for (uint32_t type : {1u, 2u})
        for (uint32_t i = 0; i < 48; i++) {
            if (p.room() < 700) {
                p.compressed(1);
                p.fill_frame();
            }
            block_to_its_end(p, type, i);
            const block_plan& b = p.blocks.back();
            const int32_t run = static_cast<int32_t>(b.length());
            for (const uint32_t run_end : {20000u, WINDOW}) {
                SCOPED_TRACE(::testing::Message()
                             << "block " << i << " of type " << type << ", " << run << " bytes up to " << run_end);
                bit_writer w;
                held_lengths held;
                const block_trees trees = trees_for(b);
                put_block_trees(&w, &held, trees, true);
                const block_codes codes = block_codes_from(trees);
                for (const op& o : b.ops) put_op(&w, codes, o);
                for (int k = 0; k < 32; k++) bit_writer_put(&w, 0, 16);  // the fast loop's input margin
                const std::vector<uint8_t> body = bit_writer_finish(&w);

                int32_t results[2], leftovers[2];
                reader_state states[2];
                for (const uint8_t careful : {0, 1}) {
                    mem_io m;
                    mem_io_init(&m, body);
                    lzx_decoder* d = lzx_create(&m.ops, mem_io_input(&m), mem_io_output(&m));
                    ASSERT_NE(d, nullptr);
                    d->careful_only = careful;
                    d->block_type = static_cast<uint8_t>(type);
                    EXPECT_EQ(lzx_read_trees(d), LZX_OK);
                    for (uint32_t k = 0; k < WINDOW; k++) d->window[k] = static_cast<uint8_t>(k * 31 + 7);
                    d->window_pos = run_end - static_cast<uint32_t>(run);
                    int32_t leftover = 1;
                    const int32_t rc =
                        type == 2 ? lzx_decode_aligned(d, run, &leftover) : lzx_decode_verbatim(d, run, &leftover);
                    results[careful] = rc;
                    leftovers[careful] = leftover;
                    states[careful] = reader_state_of(d);
                    lzx_destroy(d);
                }
                EXPECT_EQ(results[1], LZX_OK);
                EXPECT_EQ(leftovers[1], 0);
                EXPECT_EQ(results[0], results[1]);
                EXPECT_EQ(leftovers[0], leftovers[1]);
                expect_same_state(states[0], states[1]);
            }
        }
}

}  // namespace
