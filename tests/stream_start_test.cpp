// Push decoders started at a reset point (lzx_stream_create_at) and the
// watch for matches that reach back before the bytes they hold
// (lzx_stream_watch_reach): spans of one stream decoded alone, fresh and
// watched, or chained with their predecessor's history and call translation
// state, against the stream decoded from its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/encoder.h"
#include "lzx/decoder.h"
#include "lzx/stream.h"
#include "tests/support/bit_writer.h"
#include "tests/support/canonical.h"
#include "tests/support/sample_data.h"
#include "tests/support/stored_blocks.h"

namespace {

constexpr uint32_t FRAME = LZX_FRAME_SIZE;

lzx_config config_of(uint32_t window_bits, uint32_t reset_interval, int64_t length) {
    lzx_config c = LZX_DEFAULT_CONFIG;
    c.window_bits = window_bits;
    c.reset_interval = reset_interval;
    c.length = length;
    c.in_buf_size = LZX_STREAM_MIN_IN_BUF_SIZE;
    return c;
}

std::vector<uint8_t> sequential(const std::vector<uint8_t>& stream, const lzx_config& config) {
    std::vector<uint8_t> out(static_cast<size_t>(config.length));
    size_t n = 0;
    EXPECT_EQ(lzx_decode_memory(stream.data(), stream.size(), out.data(), out.size(), &config, &n), LZX_OK);
    out.resize(n);
    return out;
}

// What a push decoder gave for one span, and what it leaves for the next.
struct span_run {
    int32_t code = LZX_OK;
    std::vector<uint8_t> out;
    bool reached_back = false;
    uint64_t total_in = 0;  // where the next span's bits begin
    std::vector<uint8_t> history;
    bool armed = false;
};

struct span_how {
    bool watch = true;
    bool careful = false;  // the careful path only, never the fast loop
    size_t piece = SIZE_MAX;
};

// Decodes the span from at up to the output position end (config.length),
// the stream's bytes from at.input_offset on given piece bytes at a time.
span_run decode_span(const std::vector<uint8_t>& stream, lzx_config config, uint64_t end, const lzx_start_point& at,
                     span_how how) {
    span_run r;
    config.length = static_cast<int64_t>(end);
    lzx_stream* s = nullptr;
    r.code = lzx_stream_create_at(&config, &at, &s);
    if (r.code != LZX_OK) return r;
    if (how.watch) lzx_stream_watch_reach(s);
    s->decoder->careful_only = how.careful ? 1 : 0;
    r.out.resize(static_cast<size_t>(end - at.frame * FRAME));
    size_t at_in = static_cast<size_t>(at.input_offset), at_out = 0;
    for (;;) {
        const size_t n = std::min(how.piece, stream.size() - at_in);
        size_t used = 0, written = 0;
        r.code = lzx_stream_decode(s, stream.data() + at_in, n, &used, r.out.data() + at_out, r.out.size() - at_out,
                                   &written, at_in + n == stream.size());
        at_in += used;
        at_out += written;
        if (r.code != LZX_OK || (used == 0 && written == 0)) break;
    }
    r.out.resize(at_out);
    r.reached_back = lzx_stream_reached_back(s) != 0;
    r.total_in = lzx_stream_total_in(s);
    r.history.resize(size_t{1} << config.window_bits);
    r.history.resize(lzx_stream_history(s, r.history.data(), static_cast<uint32_t>(r.history.size())));
    r.armed = lzx_stream_e8_armed(s) != 0;
    lzx_stream_destroy(s);
    return r;
}

// Every span of a stream decoded twice: alone by a fresh watched decoder,
// and chained, started with what the decoder of the span before leaves.
struct span_pair {
    span_run fresh, chained;
    std::vector<uint8_t> want;  // the span's bytes of the sequential decode
};

std::vector<span_pair> decode_spans(const std::vector<uint8_t>& stream, const lzx_config& config, span_how how) {
    const std::vector<uint8_t> whole = sequential(stream, config);
    const uint64_t span_bytes = uint64_t{config.reset_interval} * FRAME;
    const auto length = static_cast<uint64_t>(config.length);
    std::vector<span_pair> spans;
    lzx_start_point next = LZX_START_POINT_INIT;
    for (uint64_t pos = 0; pos < length; pos += span_bytes) {
        const uint64_t end = std::min(pos + span_bytes, length);
        span_pair p;
        lzx_start_point fresh = LZX_START_POINT_INIT;
        fresh.frame = next.frame;
        fresh.input_offset = next.input_offset;
        p.fresh = decode_span(stream, config, end, fresh, how);
        p.chained = decode_span(stream, config, end, next, how);
        p.want.assign(whole.begin() + static_cast<ptrdiff_t>(pos), whole.begin() + static_cast<ptrdiff_t>(end));
        next.frame = end / FRAME;
        next.input_offset = p.chained.total_in;
        next.e8_armed = p.chained.armed;
        spans.push_back(std::move(p));
        next.history = spans.back().chained.history.data();
        next.history_bytes = spans.back().chained.history.size();
    }
    return spans;
}

// ---------------------------------------------------------------- data

// No zero bytes: a match that reads the zeros below a span's floor then
// always changes the span's output.
std::vector<uint8_t> text_like(size_t size, uint32_t seed) {
    return sample_text(size, seed, 1);
}

std::vector<uint8_t> machine_code_like(size_t size, uint32_t seed) {
    return sample_machine_code(size, seed, 1);
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& data, lzx_encoder_options o) {
    std::vector<uint8_t> stream;
    EXPECT_EQ(lzx_encode(data.data(), data.size(), &o, &stream, nullptr), LZXENC_OK);
    return stream;
}

// ---------------------------------------------------------------- encoded streams

struct stream_case {
    const char* name;
    std::vector<uint8_t> (*data)(size_t, uint32_t);
    size_t size;
    uint32_t window_bits, reset_interval;
    uint32_t e8_size;  // 0: no translation
    int32_t level;
};

const stream_case STREAM_CASES[] = {
    {"text, window 15, a frame an interval", text_like, 8 * FRAME + 777, 15, 1, 0, 5},
    {"text, window 15, optimal parse", text_like, 6 * FRAME, 15, 2, 0, 8},
    {"text, window 16", text_like, 8 * FRAME + 10, 16, 1, 0, 3},
    {"machine code, window 16, two frames an interval", machine_code_like, 8 * FRAME, 16, 2, 0, 5},
    {"machine code, window 15, translated", machine_code_like, 8 * FRAME + 4321, 15, 1, 12000000, 5},
    {"text, window 21, translated", text_like, 24 * FRAME + 99, 21, 4, 30000, 5},
    {"machine code, window 21, translated", machine_code_like, 20 * FRAME, 21, 2, 12000000, 6},
    {"machine code, window 21, a frame an interval", machine_code_like, 12 * FRAME, 21, 1, 0, 5},
};

lzx_encoder_options options_of(const stream_case& c, bool cross_reset) {
    lzx_encoder_options o;
    o.level = c.level;
    o.window_bits = c.window_bits;
    o.reset_interval = c.reset_interval;
    o.e8 = c.e8_size != 0;
    o.e8_size = c.e8_size;
    o.cross_reset = cross_reset;
    return o;
}

// Matches across reset points: the sequential decoder has the bytes; a
// span alone does not, and its watched decoder says so for every span whose
// output differs (for these data, exactly those: no zeros are copied). A
// span started with its predecessor's history and translation state is the
// sequential decode, on both paths of the decoder.
TEST(StreamStart, CrossResetSpansAreFlaggedWhereTheyDiffer) {
    for (const stream_case& c : STREAM_CASES) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> data = c.data(c.size, 11);
        const std::vector<uint8_t> stream = encode(data, options_of(c, true));
        const lzx_config config = config_of(c.window_bits, c.reset_interval, static_cast<int64_t>(data.size()));
        ASSERT_TRUE(sequential(stream, config) == data) << "a cross-reset stream decodes from its start";
        for (bool careful : {false, true}) {
            SCOPED_TRACE(careful ? "careful path" : "fast loop");
            span_how how;
            how.careful = careful;
            const std::vector<span_pair> spans = decode_spans(stream, config, how);
            size_t differing = 0;
            for (size_t k = 0; k < spans.size(); k++) {
                SCOPED_TRACE(k);
                const span_pair& p = spans[k];
                ASSERT_EQ(p.fresh.code, LZX_STREAM_END);
                ASSERT_EQ(p.chained.code, LZX_STREAM_END);
                EXPECT_EQ(p.fresh.total_in, p.chained.total_in) << "the bits a span takes do not depend on history";
                EXPECT_TRUE(p.chained.out == p.want);
                EXPECT_FALSE(p.chained.reached_back) << "a decoder given a whole window has nothing to watch";
                const bool differs = p.fresh.out != p.want;
                EXPECT_EQ(p.fresh.reached_back, differs);
                differing += differs;
            }
            EXPECT_GT(differing, spans.size() / 2) << "the streams reach back: the test sees what it looks for";
        }
    }
}

// The encoder's usual streams code each interval as a stream of its own: no
// span is ever flagged, whatever pieces the input comes in (a step tried on
// too little input, and undone, leaves no flag behind).
TEST(StreamStart, SelfContainedSpansAreNeverFlagged) {
    for (const stream_case& c : STREAM_CASES) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> data = c.data(c.size, 12);
        const std::vector<uint8_t> stream = encode(data, options_of(c, false));
        const lzx_config config = config_of(c.window_bits, c.reset_interval, static_cast<int64_t>(data.size()));
        for (size_t piece : {size_t{1}, size_t{7}, SIZE_MAX}) {
            SCOPED_TRACE(piece);
            span_how how;
            how.piece = piece;
            for (const span_pair& p : decode_spans(stream, config, how)) {
                EXPECT_EQ(p.fresh.code, LZX_STREAM_END);
                EXPECT_FALSE(p.fresh.reached_back);
                EXPECT_TRUE(p.fresh.out == p.want);
            }
        }
    }
}

// ---------------------------------------------------------------- fixtures

// A verbatim block of ops at output position *pos for a window of slots
// position slots, each op a literal (slot < 0) or a match; the bits realign
// at each frame's end.
struct element {
    int32_t slot;  // -1: the literal byte
    uint32_t length_or_byte;
    uint32_t offset_bits;
};

void put_verbatim(bit_writer* w, held_lengths* held, uint64_t* pos, uint32_t slots, const std::vector<element>& ops) {
    std::vector<uint32_t> main, footers;
    uint32_t bytes = 0;
    auto add = [](std::vector<uint32_t>* v, uint32_t s) {
        if (std::find(v->begin(), v->end(), s) == v->end()) v->push_back(s);
    };
    for (const element& e : ops) {
        if (e.slot < 0) {
            add(&main, e.length_or_byte);
            bytes += 1;
        } else {
            add(&main, match_element(static_cast<uint32_t>(e.slot), e.length_or_byte));
            if (e.length_or_byte >= 9) add(&footers, e.length_or_byte - 9);
            bytes += e.length_or_byte;
        }
    }
    // A complete code needs two symbols.
    for (uint32_t s = 1; main.size() < 2; s++) add(&main, s);
    for (uint32_t s = 0; footers.size() < 2; s++) add(&footers, s);
    block_trees t;
    t.position_slots = slots;
    const std::vector<uint8_t> m = canonical_complete_lengths(FIXTURE_MAIN_SYMBOLS, main, 0, 16);
    const std::vector<uint8_t> l = canonical_complete_lengths(FIXTURE_LENGTH_SYMBOLS, footers, 0, 16);
    std::copy(m.begin(), m.end(), t.main);
    std::copy(l.begin(), l.end(), t.length);
    put_block_header(w, held, t, bytes, true);
    const block_codes codes = block_codes_from(t);
    for (const element& e : ops) {
        if (e.slot < 0) {
            put_literal(w, codes, static_cast<uint8_t>(e.length_or_byte));
            *pos += 1;
        } else {
            put_match(w, codes, static_cast<uint32_t>(e.slot), e.length_or_byte, e.offset_bits);
            *pos += e.length_or_byte;
        }
        if (*pos % FRAME == 0) bit_writer_align(w);
    }
}

element literal(uint8_t byte) {
    return {-1, byte, 0};
}
element explicit_match(uint32_t offset, uint32_t length) {
    const uint32_t slot = fixture_offset_slot(offset);
    return {static_cast<int32_t>(slot), length, offset + 2 - fixture_slot_base(slot)};
}
element repeat_match(uint32_t r, uint32_t length) {
    return {static_cast<int32_t>(r), length, 0};
}

// A window of 2^16 and spans of span_frames frames. The first span is one
// uncompressed block of its bytes (before). The second: an uncompressed
// block of own bytes that sets the repeated offsets, then a verbatim block
// of one match of 8 bytes and literals to the span's end.
struct two_spans {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> before;
    uint64_t span_input = 0;  // where the second span's bits begin
};

two_spans reaching_fixture(uint32_t span_frames, uint32_t own, stored_offsets r, element match) {
    two_spans f;
    f.before = fixture_bytes(span_frames * FRAME, 21);
    bit_writer w;
    put_stream_header(&w, false);
    put_uncompressed_block(&w, f.before);
    f.span_input = w.bytes.size();
    put_stream_header(&w, false);
    put_uncompressed_block(&w, fixture_bytes(own, 22), r);
    held_lengths held;
    uint64_t pos = span_frames * FRAME + own;
    std::vector<element> ops = {match};
    const std::vector<uint8_t> tail = fixture_bytes(2 * span_frames * FRAME - pos - 8, 23);
    for (uint8_t b : tail) ops.push_back(literal(b));
    put_verbatim(&w, &held, &pos, 32, ops);
    f.stream = bit_writer_finish(&w);
    return f;
}

// One match at output position 32868 (ring position 32868 of 65536) in a
// span from frame 1, with the history the span is started with: flagged
// exactly where it reads before the history, the repeated offsets that
// alias in the ring included. The decoder holds 100 bytes of its own there,
// and the history's more. Or the same in the second frame of a span of two:
// the watch lasts until a whole window lies above the span's start.
TEST(StreamStart, WhereAMatchReadsDecidesTheFlag) {
    constexpr uint32_t W = 1u << 16;
    const struct row {
        const char* name;
        stored_offsets r;
        element match;
        uint32_t history;
        bool flagged, same;
        uint32_t span_frames = 1, own = 100;
    } rows[] = {
        {"explicit offset into its own bytes", {}, explicit_match(100, 8), 0, false, true},
        {"explicit offset one byte before them", {}, explicit_match(101, 8), 0, true, false},
        {"explicit offset within the history", {}, explicit_match(1000, 8), 900, false, true},
        {"explicit offset one byte before the history", {}, explicit_match(1000, 8), 899, true, false},
        {"explicit offset, the history from the stream's start", {}, explicit_match(30000, 8), FRAME, false, true},
        {"R0 into its own bytes", {60, 1, 1}, repeat_match(0, 8), 0, false, true},
        {"R1 before them", {1, 4000, 1}, repeat_match(1, 8), 0, true, false},
        {"R2 past the window, aliasing into its own bytes", {1, 1, W + 90}, repeat_match(2, 8), 0, false, true},
        {"R0 past the window, aliasing into frame 0", {W + 32800, 1, 1}, repeat_match(0, 8), 0, true, false},
        {"the same, within the history", {W + 32800, 1, 1}, repeat_match(0, 8), 32700, false, true},
        // Offset 0 copies the bytes a window back in place: zeros in every
        // decoder here, as the ring has not come round; flagged all the same
        // unless the decoder holds everything back to the stream's start.
        {"R0 of 0, a window back", {0, 1, 1}, repeat_match(0, 8), 32000, true, true},
        {"R0 of 0, the history from the stream's start", {0, 1, 1}, repeat_match(0, 8), FRAME, false, true},
        {"second frame, into the span's bytes", {}, explicit_match(FRAME + 100, 8), 0, false, true, 2, FRAME + 100},
        {"second frame, before them", {}, explicit_match(FRAME + 101, 8), 0, true, false, 2, FRAME + 100},
        {"second frame, within the history", {}, explicit_match(FRAME + 200, 8), 100, false, true, 2, FRAME + 100},
    };
    for (const row& row : rows) {
        SCOPED_TRACE(row.name);
        const two_spans f = reaching_fixture(row.span_frames, row.own, row.r, row.match);
        const uint64_t span = uint64_t{row.span_frames} * FRAME;
        const lzx_config config = config_of(16, row.span_frames, static_cast<int64_t>(2 * span));
        const std::vector<uint8_t> whole = sequential(f.stream, config);
        ASSERT_EQ(whole.size(), 2 * span);
        const std::vector<uint8_t> want(whole.begin() + static_cast<ptrdiff_t>(span), whole.end());
        for (bool careful : {false, true}) {
            lzx_start_point at = LZX_START_POINT_INIT;
            at.frame = row.span_frames;
            at.input_offset = f.span_input;
            at.history = f.before.data() + f.before.size() - row.history;
            at.history_bytes = row.history;
            span_how how;
            how.careful = careful;
            const span_run got = decode_span(f.stream, config, 2 * span, at, how);
            ASSERT_EQ(got.code, LZX_STREAM_END);
            EXPECT_EQ(got.reached_back, row.flagged) << (careful ? "careful path" : "fast loop");
            EXPECT_EQ(got.out == want, row.same);
        }
    }
}

// Below the floor a span reads zeros, as in a fresh decoder, wherever its
// start lies in the ring (twice the window, 2^17 here): from frame 1 and
// frame 2 the byte before the span's start lies in the ring's lower half,
// which only the start zeroes. A decoder of the same shape given the whole
// history first leaves those bytes in memory the next one may be given.
TEST(StreamStart, BelowTheFloorAreZerosWhereverTheSpanStarts) {
    for (uint32_t span_frames : {1u, 2u}) {
        SCOPED_TRACE(span_frames);
        const uint32_t own = (span_frames - 1) * FRAME + 100;
        const two_spans f = reaching_fixture(span_frames, own, {}, explicit_match(own + 1, 8));
        const uint64_t span = uint64_t{span_frames} * FRAME;
        const lzx_config config = config_of(16, span_frames, static_cast<int64_t>(2 * span));
        lzx_start_point at = LZX_START_POINT_INIT;
        at.frame = span_frames;
        at.input_offset = f.span_input;
        at.history = f.before.data();
        at.history_bytes = f.before.size();
        const span_run full = decode_span(f.stream, config, 2 * span, at, span_how());
        ASSERT_EQ(full.code, LZX_STREAM_END);
        ASSERT_NE(full.out[own], 0);  // the history's last byte
        at.history = nullptr;
        at.history_bytes = 0;
        const span_run got = decode_span(f.stream, config, 2 * span, at, span_how());
        ASSERT_EQ(got.code, LZX_STREAM_END);
        EXPECT_TRUE(got.reached_back);
        EXPECT_EQ(got.out[own], 0);
        EXPECT_TRUE(std::equal(got.out.begin() + own + 1, got.out.begin() + own + 8, got.out.begin()));
    }
}

// The history goes where the decoder that read the frames before holds it,
// wrapping at the ring's end: the ring is twice the window of 2^16, and
// frame 3 starts three quarters of the way round it, the history in the
// half before; frame 5 a quarter of the way, the history wrapping from the
// ring's end to its start. The span copies from the history's fourth byte
// (almost a window back) and its last. The history after the span is the
// last window of the history's bytes and the span's.
TEST(StreamStart, HistoryWrapsInTheRingAndChains) {
    const std::vector<uint8_t> before = fixture_bytes(2 * FRAME, 31);
    bit_writer w;
    put_stream_header(&w, false);
    held_lengths held;
    uint64_t pos = 3 * FRAME;
    put_verbatim(&w, &held, &pos, 32, {explicit_match(2 * FRAME - 3, 9), explicit_match(10, 5), literal(7)});
    const std::vector<uint8_t> stream = bit_writer_finish(&w);
    std::vector<uint8_t> want(before.begin() + 3, before.begin() + 12);
    want.insert(want.end(), before.end() - 1, before.end());  // offset 10 from 9: the history's last byte,
    want.insert(want.end(), want.begin(), want.begin() + 4);  // then four of the span's own
    want.push_back(7);
    std::vector<uint8_t> history(before.begin() + 15, before.end());
    history.insert(history.end(), want.begin(), want.end());
    for (uint64_t frame : {3u, 5u}) {
        SCOPED_TRACE(frame);
        lzx_start_point at = LZX_START_POINT_INIT;
        at.frame = frame;
        at.history = before.data();
        at.history_bytes = before.size();
        const uint64_t end = frame * FRAME + 15;
        const span_run got = decode_span(stream, config_of(16, 1, static_cast<int64_t>(end)), end, at, span_how());
        ASSERT_EQ(got.code, LZX_STREAM_END);
        EXPECT_TRUE(got.out == want);
        EXPECT_FALSE(got.reached_back);
        EXPECT_TRUE(got.history == history);
    }
}

// Translation armed in frame 0 by an uncompressed block with calls; frame
// 1, after a reset point, is matches alone into frame 0, its main tree
// without the byte 0xE8. Its calls come only through the matches, and only
// the state carried from frame 0 translates them.
TEST(StreamStart, ArmedTranslationCarriesAcrossTheResetPoint) {
    constexpr uint32_t TRANSLATION = 12000000;
    std::vector<uint8_t> frame0 = fixture_bytes(FRAME, 41);
    for (uint8_t& b : frame0)
        if (b == 0xE8) b = 0;
    for (uint32_t at = 16; at + 5 < FRAME - 16; at += 97) {
        frame0[at] = 0xE8;  // a call to a nearby target, in range wherever it lands
        frame0[at + 1] = static_cast<uint8_t>(at);
        frame0[at + 2] = 1;
        frame0[at + 3] = 0;
        frame0[at + 4] = 0;
    }
    bit_writer w;
    put_stream_header(&w, true, TRANSLATION);
    put_uncompressed_block(&w, frame0);
    const uint64_t frame1_input = w.bytes.size();
    put_stream_header(&w, true, TRANSLATION);
    held_lengths held;
    uint64_t pos = FRAME;
    std::vector<element> ops = {explicit_match(FRAME, 257)};
    while (pos + ops.size() * 257 + 257 <= 2 * FRAME) ops.push_back(repeat_match(0, 257));
    ops.push_back(repeat_match(0, static_cast<uint32_t>(2 * FRAME - pos - ops.size() * 257)));
    put_verbatim(&w, &held, &pos, 32, ops);
    const std::vector<uint8_t> stream = bit_writer_finish(&w);

    const lzx_config config = config_of(16, 1, 2 * FRAME);
    const std::vector<uint8_t> whole = sequential(stream, config);
    ASSERT_EQ(whole.size(), 2 * FRAME);
    const std::vector<uint8_t> want(whole.begin() + FRAME, whole.end());
    ASSERT_FALSE(want == frame0) << "frame 1 is translated";

    lzx_start_point at = LZX_START_POINT_INIT;
    const span_run first = decode_span(stream, config, FRAME, at, span_how());
    ASSERT_EQ(first.code, LZX_STREAM_END);
    EXPECT_EQ(first.total_in, frame1_input);
    EXPECT_TRUE(first.armed);
    EXPECT_TRUE(first.history == frame0) << "the window's bytes, before translation";

    at.frame = 1;
    at.input_offset = first.total_in;
    const span_run alone = decode_span(stream, config, 2 * FRAME, at, span_how());
    EXPECT_TRUE(alone.reached_back);
    EXPECT_FALSE(alone.armed) << "nothing in frame 1 arms translation";
    at.history = first.history.data();
    at.history_bytes = first.history.size();
    const span_run unarmed = decode_span(stream, config, 2 * FRAME, at, span_how());
    EXPECT_TRUE(unarmed.out == frame0) << "the history copied, and not translated";
    at.e8_armed = first.armed;
    const span_run armed = decode_span(stream, config, 2 * FRAME, at, span_how());
    EXPECT_TRUE(armed.out == want);
    EXPECT_TRUE(armed.armed);
}

// Translation's position counts only the frames of intervals whose stream
// header gave a size: after an interval without one, a point's position is
// not frame x 32768, and only the position given makes its calls come out
// as the stream's.
TEST(StreamStart, TranslationPositionCountsTranslatedIntervalsOnly) {
    constexpr uint32_t TRANSLATION = 12000000;
    std::vector<uint8_t> frame = fixture_bytes(FRAME, 43);
    for (uint32_t at = 16; at + 5 < FRAME - 16; at += 89) {
        frame[at] = 0xE8;  // calls to targets that turn out otherwise at another position
        frame[at + 1] = static_cast<uint8_t>(at);
        frame[at + 2] = static_cast<uint8_t>(at >> 8);
        frame[at + 3] = 0;
        frame[at + 4] = 0;
    }
    bit_writer w;
    put_stream_header(&w, false);
    put_uncompressed_block(&w, frame);
    const uint64_t frame1_input = w.bytes.size();
    put_stream_header(&w, true, TRANSLATION);
    put_uncompressed_block(&w, frame);
    const std::vector<uint8_t> stream = bit_writer_finish(&w);
    const lzx_config config = config_of(15, 1, 2 * FRAME);
    const std::vector<uint8_t> whole = sequential(stream, config);
    ASSERT_EQ(whole.size(), 2 * FRAME);
    const std::vector<uint8_t> want(whole.begin() + FRAME, whole.end());

    lzx_start_point at = LZX_START_POINT_INIT;
    const span_run first = decode_span(stream, config, FRAME, at, span_how());
    ASSERT_EQ(first.code, LZX_STREAM_END);
    at.frame = 1;
    at.input_offset = frame1_input;
    const span_run by_frame = decode_span(stream, config, 2 * FRAME, at, span_how());
    EXPECT_FALSE(by_frame.out == want) << "frame x 32768 is not this stream's position";
    at.e8_position = 0;  // frame 0 had no translation size
    const span_run given = decode_span(stream, config, 2 * FRAME, at, span_how());
    EXPECT_TRUE(given.out == want);
}

// ---------------------------------------------------------------- arguments

TEST(StreamStart, CreateAtArguments) {
    const std::vector<uint8_t> bytes(1u << 16, 1);
    auto point = [&](uint64_t frame, size_t history_bytes, uint64_t input_offset = 0) {
        lzx_start_point at = LZX_START_POINT_INIT;
        at.frame = frame;
        at.input_offset = input_offset;
        at.history = bytes.data();
        at.history_bytes = history_bytes;
        return at;
    };
    auto with_position = [](lzx_start_point at, int64_t position) {
        at.e8_position = position;
        return at;
    };
    lzx_start_point no_history = point(4, 10);
    no_history.history = nullptr;
    const struct row {
        const char* name;
        lzx_config config;
        lzx_start_point at;
        int32_t code;
    } rows[] = {
        {"a reset point with history", config_of(15, 4, 0), point(8, 32768, 1234), LZX_OK},
        {"the stream's start", config_of(15, 0, 0), point(0, 0), LZX_OK},
        {"history of fewer bytes than the window", config_of(16, 4, 0), point(4, 5), LZX_OK},
        {"a length ending at the point", config_of(15, 4, 4 * FRAME), point(4, 0), LZX_OK},
        {"a frame that is no reset point", config_of(15, 4, 0), point(6, 0), LZX_ERR_ARGS},
        {"a frame past 0 without reset points", config_of(15, 0, 0), point(1, 0), LZX_ERR_ARGS},
        {"a length before the point", config_of(15, 4, 4 * FRAME - 1), point(4, 0), LZX_ERR_ARGS},
        {"history longer than the window", config_of(15, 4, 0), point(8, 32769), LZX_ERR_ARGS},
        {"history longer than the bytes before the point", config_of(16, 1, 0), point(1, 32769), LZX_ERR_ARGS},
        {"history at the stream's start", config_of(15, 4, 0), point(0, 1), LZX_ERR_ARGS},
        {"history bytes without history", config_of(15, 4, 0), no_history, LZX_ERR_ARGS},
        {"an odd input offset", config_of(15, 4, 0), point(4, 0, 7), LZX_ERR_ARGS},
        {"a frame past any position", config_of(15, 1, 0), point(UINT64_MAX, 0), LZX_ERR_ARGS},
        {"a configuration out of range", config_of(22, 4, 0), point(4, 0), LZX_ERR_CONFIG},
        {"a translation position of 2^32 - 1", config_of(15, 4, 0), with_position(point(4, 0), UINT32_MAX), LZX_OK},
        {"a translation position past 2^32 - 1", config_of(15, 4, 0),
         with_position(point(4, 0), int64_t{UINT32_MAX} + 1), LZX_ERR_ARGS},
        {"a translation position below -1", config_of(15, 4, 0), with_position(point(4, 0), -2), LZX_ERR_ARGS},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        lzx_stream* s = reinterpret_cast<lzx_stream*>(1);
        EXPECT_EQ(lzx_stream_create_at(&r.config, &r.at, &s), r.code);
        EXPECT_EQ(s != nullptr, r.code == LZX_OK);
        if (s) {
            EXPECT_EQ(lzx_stream_total_out(s), static_cast<int64_t>(r.at.frame * FRAME));
            EXPECT_EQ(lzx_stream_total_in(s), r.at.input_offset);
        }
        lzx_stream_destroy(s);
    }
    lzx_stream* s = nullptr;
    const lzx_config c = config_of(15, 4, 0);
    const lzx_start_point at = point(4, 0);
    EXPECT_EQ(lzx_stream_create_at(nullptr, &at, &s), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_stream_create_at(&c, nullptr, &s), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_stream_create_at(&c, &at, nullptr), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_stream_total_in(nullptr), 0u);
}

}  // namespace
