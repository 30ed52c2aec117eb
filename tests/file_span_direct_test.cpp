// A span decoded straight into its buffer (lzx_file_decode_span's direct
// path) against the same span on the push decoder, which defines the
// results: the same code, bytes, input used, reach-back and what the next
// span takes from it, on whole spans of the writer's files, on spans that
// reach back before their reset points, on hand-made spans whose repeated
// offsets alias in the window, and on damaged and truncated spans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "container/file.h"
#include "container/records.h"
#include "tests/support/bit_writer.h"
#include "tests/support/canonical.h"
#include "tests/support/lzx_files.h"
#include "tests/support/reaching_files.h"
#include "tests/support/stored_blocks.h"

namespace {

using lzx_files::bytes;
constexpr uint32_t FRAME = LZX_FRAME_SIZE;

// The spans of a file's first member, where their bytes lie in it.
struct file_span {
    uint64_t first_frame;
    lzx_file_span span;
    size_t at;
};
struct member {
    lzx_file_header header{};
    std::vector<file_span> spans;
};

member split(const bytes& file) {
    member m;
    EXPECT_EQ(lzx_file_parse_header(file.data(), &m.header), LZX_OK);
    const uint64_t span_frames = lzx_file_span_bytes(&m.header) / FRAME;
    size_t at = LZX_FILE_HEADER_BYTES;
    for (;;) {
        file_span s{};
        bool end = false;
        lzx_file_parse_record(file.data() + at, &s.span, &end);
        if (end) break;
        at += LZX_FILE_RECORD_BYTES;
        s.first_frame = m.spans.size() * span_frames;
        s.at = at;
        at += static_cast<size_t>(s.span.encoded_size);
        m.spans.push_back(s);
    }
    return m;
}

// Everything lzx_file_decode_span tells of a span.
struct outcome {
    int32_t code = LZX_OK;
    bytes out;  // its out_bytes
    uint64_t in_used = 0;
    bool reached_back = false;
    bytes history;
    bool e8_armed = false;
    bool direct = false;
};

outcome decode(const lzx_file_header& h, uint64_t first_frame, const lzx_file_span& span, const uint8_t* in,
               size_t in_bytes, bool truncated, bool push_only) {
    outcome o;
    bytes out(static_cast<size_t>(span.decoded_size), 0xCC);
    bytes history(size_t{1} << h.window_bits, 0xCC);
    lzx_file_span_work w{};
    w.header = &h;
    w.first_frame = first_frame;
    w.span = span;
    w.in = in;
    w.in_bytes = in_bytes;
    w.truncated = truncated;
    w.watch = true;
    w.out = out.data();
    w.history = history.data();
    w.push_only = push_only;
    o.code = lzx_file_decode_span(&w);
    o.out.assign(out.begin(), out.begin() + static_cast<ptrdiff_t>(w.out_bytes));
    o.in_used = w.in_used;
    o.reached_back = w.reached_back;
    o.history.assign(history.begin(), history.begin() + w.history_bytes);
    o.e8_armed = w.e8_armed;
    o.direct = w.direct;
    return o;
}

// Decodes the span both ways and compares: the direct one, where taken.
outcome expect_same(const lzx_file_header& h, uint64_t first_frame, const lzx_file_span& span, const uint8_t* in,
                    size_t in_bytes, bool truncated = false) {
    const outcome push = decode(h, first_frame, span, in, in_bytes, truncated, true);
    const outcome got = decode(h, first_frame, span, in, in_bytes, truncated, false);
    EXPECT_FALSE(push.direct);
    EXPECT_EQ(got.code, push.code);
    EXPECT_TRUE(got.out == push.out) << got.out.size() << " bytes against " << push.out.size();
    EXPECT_EQ(got.in_used, push.in_used);
    EXPECT_EQ(got.reached_back, push.reached_back);
    EXPECT_TRUE(got.history == push.history) << got.history.size() << " bytes against " << push.history.size();
    EXPECT_EQ(got.e8_armed, push.e8_armed);
    return got;
}

outcome expect_same(const bytes& file, const member& m, const file_span& s) {
    return expect_same(m.header, s.first_frame, s.span, file.data() + s.at, static_cast<size_t>(s.span.encoded_size));
}

// The sample data with a call every 37 bytes to a place a few hundred bytes
// away, which translation turns into an absolute operand.
bytes with_calls(size_t size, uint32_t seed) {
    bytes data = lzx_files::sample_data(size, seed);
    for (size_t i = 0; i + 5 <= size; i += 37) {
        const auto rel = static_cast<uint32_t>(static_cast<int32_t>(i * 7919 % 2000) - 1000);
        data[i] = 0xE8;
        for (size_t k = 0; k < 4; k++) data[i + 1 + k] = static_cast<uint8_t>(rel >> (8 * k));
    }
    return data;
}

// The writer's files: every span, the short last one included, is decoded
// directly, to its data, with the push decoder's input used and history,
// over every window, with translation and without, for spans of one frame
// to 256.
TEST(FileSpanDirect, WholeSpansOfTheWritersFilesAreDecodedDirectly) {
    struct row {
        uint32_t window_bits, reset_interval, span_intervals, e8_size;
        size_t size;
    };
    const row rows[] = {
        {15, 1, 1, 0, 5 * FRAME + 777},  {15, 1, 3, 1 << 20, 10 * FRAME + 1},
        {16, 2, 1, 0, 9 * FRAME - 5},    {17, 1, 1, 12000000, 6 * FRAME + 7232},
        {18, 2, 2, 0, 13 * FRAME + 3},   {19, 2, 1, 1 << 20, 7 * FRAME},
        {20, 1, 1, 0, 4 * FRAME + 2},    {21, 1, 1, 12000000, 5 * FRAME + 31},
        {21, 3, 1, 0, 8 * FRAME + 9999}, {21, 256, 1, 12000000, 256 * FRAME + 12345},
        {15, 64, 4, 0, 300 * FRAME},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "window 2^" << r.window_bits << ", spans of " << r.reset_interval << " x "
                                        << r.span_intervals << " frames, translation " << r.e8_size);
        const bytes data = with_calls(r.size, r.window_bits + r.reset_interval);
        lzx_file_options o = lzx_files::small_spans(r.window_bits, r.e8_size);
        o.reset_interval = r.reset_interval;
        o.span_intervals = r.span_intervals;
        const lzx_files::result f = lzx_files::encode(data, o);
        ASSERT_EQ(f.code, LZX_STREAM_END);
        const member m = split(f.out);
        ASSERT_GE(m.spans.size(), 2u);
        size_t pos = 0;
        bool armed = false;
        for (const file_span& s : m.spans) {
            SCOPED_TRACE(s.first_frame);
            const outcome got = expect_same(f.out, m, s);
            EXPECT_EQ(got.code, LZX_OK);
            EXPECT_TRUE(got.direct);
            EXPECT_FALSE(got.reached_back);
            EXPECT_TRUE(std::equal(got.out.begin(), got.out.end(), data.begin() + static_cast<ptrdiff_t>(pos)));
            EXPECT_EQ(got.history.size(), std::min<size_t>(got.out.size(), size_t{1} << r.window_bits));
            // The bytes as decoded, before translation (where the span has
            // calls).
            const bool translated = !std::equal(got.history.begin(), got.history.end(),
                                                got.out.end() - static_cast<ptrdiff_t>(got.history.size()));
            EXPECT_EQ(translated, r.e8_size != 0 && got.out.size() > 100);
            armed |= got.e8_armed;
            pos += got.out.size();
        }
        EXPECT_EQ(pos, data.size());
        EXPECT_TRUE(armed) << "the data's calls arm translation";
    }
}

// Spans cut from one stream that copies across its reset points: decoded
// alone, most read before their start, and both paths say so of the same
// spans, with the same (zeros-filled) bytes and the same history.
TEST(FileSpanDirect, SpansThatReachBackAreFlaggedAlike) {
    struct row {
        uint32_t window_bits, span_frames, e8_size;
    };
    const row rows[] = {{15, 1, 0}, {16, 1, 1 << 20}, {17, 2, 1 << 20}, {19, 3, 0}, {21, 1, 12000000}, {21, 3, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "window 2^" << r.window_bits << ", spans of " << r.span_frames);
        const bytes data = lzx_files::sample_data(13 * FRAME + 700, r.window_bits);
        const reaching_file f = make_reaching_file(data, r.window_bits, r.span_frames, r.e8_size, 3);
        ASSERT_FALSE(f.file.empty());
        const member m = split(f.file);
        uint64_t flagged = 0;
        for (const file_span& s : m.spans) {
            SCOPED_TRACE(s.first_frame);
            const outcome got = expect_same(f.file, m, s);
            EXPECT_TRUE(got.direct);
            flagged += got.reached_back;
            // A span that reads before its start has other bytes than the
            // record's: its check fails, on both paths.
            EXPECT_EQ(got.code, got.reached_back ? LZX_ERR_CORRUPT : LZX_OK);
        }
        EXPECT_EQ(flagged, f.reaching);
        EXPECT_GT(flagged, m.spans.size() / 2);
    }
}

// ---------------------------------------------------------------- hand-made spans

// A verbatim block of literals and matches, each op a literal (slot < 0) or
// a match of a slot with its offset bits.
struct op {
    int32_t slot;
    uint32_t length_or_byte;
    uint32_t offset_bits;
};
op literal(uint8_t byte) {
    return {-1, byte, 0};
}
op explicit_match(uint32_t offset, uint32_t length) {
    const uint32_t slot = fixture_offset_slot(offset);
    return {static_cast<int32_t>(slot), length, offset + 2 - fixture_slot_base(slot)};
}
op repeat_match(uint32_t r, uint32_t length) {
    return {static_cast<int32_t>(r), length, 0};
}

void put_verbatim(bit_writer* w, uint32_t slots, const std::vector<op>& ops) {
    std::vector<uint32_t> main, footers;
    uint32_t bytes_out = 0;
    auto add = [](std::vector<uint32_t>* v, uint32_t s) {
        if (std::find(v->begin(), v->end(), s) == v->end()) v->push_back(s);
    };
    for (const op& e : ops) {
        const bool lit = e.slot < 0;
        add(&main, lit ? e.length_or_byte : match_element(static_cast<uint32_t>(e.slot), e.length_or_byte));
        if (!lit && e.length_or_byte >= 9) add(&footers, e.length_or_byte - 9);
        bytes_out += lit ? 1 : e.length_or_byte;
    }
    for (uint32_t s = 1; main.size() < 2; s++) add(&main, s);  // a complete code needs two symbols
    for (uint32_t s = 0; footers.size() < 2; s++) add(&footers, s);
    block_trees t;
    t.position_slots = slots;
    const bytes mains = canonical_complete_lengths(FIXTURE_MAIN_SYMBOLS, main, 0, 16);
    const bytes lengths = canonical_complete_lengths(FIXTURE_LENGTH_SYMBOLS, footers, 0, 16);
    std::copy(mains.begin(), mains.end(), t.main);
    std::copy(lengths.begin(), lengths.end(), t.length);
    held_lengths held;  // the span's stream starts afresh
    put_block_header(w, &held, t, bytes_out, true);
    const block_codes codes = block_codes_from(t);
    for (const op& e : ops) {
        if (e.slot < 0)
            put_literal(w, codes, static_cast<uint8_t>(e.length_or_byte));
        else
            put_match(w, codes, static_cast<uint32_t>(e.slot), e.length_or_byte, e.offset_bits);
    }
}

// The second span of a stream with a window of 2^16 and spans of one frame,
// which starts half way round the ring (position 32768): an uncompressed
// block of 100 bytes that sets the repeated offsets, one match of 8 bytes,
// literals to the frame's end, or (odd_end) literals and an uncompressed
// block of 7 bytes, whose padding byte ends the stream.
bytes second_span(stored_offsets r, op match, bool odd_end) {
    bit_writer w;
    put_stream_header(&w, false);
    put_uncompressed_block(&w, fixture_bytes(100, 5), r);
    std::vector<op> ops = {match};
    const uint32_t tail = odd_end ? 7 : 0;
    for (uint8_t b : fixture_bytes(FRAME - 100 - 8 - tail, 6)) ops.push_back(literal(b));
    put_verbatim(&w, 32, ops);
    if (odd_end) put_uncompressed_block(&w, fixture_bytes(tail, 7));
    return bit_writer_finish(&w);
}

// Where the match reads decides the flag, on both paths; offsets past the
// window alias in the ring to a window less, offset 0 reads the bytes a
// window back, which a fresh ring holds as zeros, and the direct buffer
// reads as zeros before its start. The stream ends on a word, or with a
// padding byte, and bytes after its end are used on neither path.
TEST(FileSpanDirect, RepeatedOffsetsThatAliasReadAlike) {
    constexpr uint32_t W = 1u << 16;
    const struct row {
        const char* name;
        stored_offsets r;
        op match;
        bool flagged;
    } rows[] = {
        {"explicit offset into its own bytes", {}, explicit_match(100, 8), false},
        {"explicit offset one byte before them", {}, explicit_match(101, 8), true},
        {"explicit offset a frame back", {}, explicit_match(FRAME, 8), true},
        {"R0 into its own bytes", {60, 1, 1}, repeat_match(0, 8), false},
        {"R1 before them", {1, 4000, 1}, repeat_match(1, 8), true},
        {"R2 past the window, aliasing into its own bytes", {1, 1, W + 90}, repeat_match(2, 8), false},
        {"R2 past the window, aliasing one byte before them", {1, 1, W + 101}, repeat_match(2, 8), true},
        {"R0 past the window, aliasing into frame 0", {W + 32800, 1, 1}, repeat_match(0, 8), true},
        {"R0 of 0, a window back", {0, 1, 1}, repeat_match(0, 8), true},
    };
    const lzx_file_header h = {LZX_FILE_VERSION, 0, 0, 16, 1, 1, 0};
    for (const row& row : rows) {
        for (bool odd_end : {false, true}) {
            SCOPED_TRACE(testing::Message() << row.name << (odd_end ? ", odd end" : ""));
            bytes in = second_span(row.r, row.match, odd_end);
            const size_t stream_bytes = in.size();
            for (size_t extra : {0, 1, 2, 5}) {
                SCOPED_TRACE(extra);
                in.resize(stream_bytes + extra, 0x5A);
                lzx_file_span s = {FRAME, in.size(), 0};
                const outcome got = expect_same(h, 1, s, in.data(), in.size());
                EXPECT_TRUE(got.direct);
                EXPECT_EQ(got.reached_back, row.flagged);
                // The stream's last word, its padding byte included; or all
                // of the input where the last code's look ahead ran into its
                // end (a word of one byte and the end's zeros).
                EXPECT_TRUE(got.in_used == stream_bytes || (extra == 1 && got.in_used == in.size())) << got.in_used;
                EXPECT_EQ(got.code, LZX_ERR_CORRUPT) << "the record's check is 0";
                // Its own check: bytes after the stream past the slack
                // are refused on both paths.
                s.check = lzx_file_hash(got.out.data(), got.out.size());
                EXPECT_EQ(expect_same(h, 1, s, in.data(), in.size()).code, extra > 4 ? LZX_ERR_CORRUPT : LZX_OK);
            }
        }
    }
    // An offset that aliases past the ring's start is refused: the direct
    // path gives the span to the push decoder.
    const bytes in = second_span({3 * W, 1, 1}, repeat_match(0, 8), false);
    const lzx_file_span s = {FRAME, in.size(), 0};
    const outcome got = expect_same(h, 1, s, in.data(), in.size());
    EXPECT_EQ(got.code, LZX_ERR_CORRUPT);
    EXPECT_FALSE(got.direct);
}

// ---------------------------------------------------------------- damage

// Spans with a bit flipped, cut short (the input ending there, or the
// record claiming only those bytes), or with bytes after them: the push
// decoder's results every time. Direct decoding takes those that still
// decode; the push decoder decodes the others again.
TEST(FileSpanDirect, DamagedAndTruncatedSpansGiveThePushResults) {
    const bytes data = with_calls(7 * FRAME + 3000, 21);
    lzx_file_options o = lzx_files::small_spans(16, 1 << 20);
    const lzx_files::result f = lzx_files::encode(data, o);
    ASSERT_EQ(f.code, LZX_STREAM_END);
    const member m = split(f.out);
    size_t direct = 0, pushed = 0;
    for (const file_span& fs : {m.spans[1], m.spans.back()}) {
        const bytes whole(f.out.begin() + static_cast<ptrdiff_t>(fs.at),
                          f.out.begin() + static_cast<ptrdiff_t>(fs.at + fs.span.encoded_size));
        const size_t n = whole.size();
        for (size_t at = 0; at < n; at += 1 + n / 97) {
            SCOPED_TRACE(at);
            bytes bad = whole;
            bad[at] ^= static_cast<uint8_t>(1u << (at % 8));
            const outcome flipped = expect_same(m.header, fs.first_frame, fs.span, bad.data(), n);
            (flipped.direct ? direct : pushed)++;
            // Cut short by the end of the input: the push decoder's.
            const outcome cut = expect_same(m.header, fs.first_frame, fs.span, whole.data(), at, true);
            EXPECT_EQ(cut.code, LZX_ERR_TRUNCATED);
            EXPECT_FALSE(cut.direct);
            // A record that claims fewer bytes: the stream runs out.
            lzx_file_span shorter = fs.span;
            shorter.encoded_size = at;
            expect_same(m.header, fs.first_frame, shorter, whole.data(), at);
        }
        for (size_t extra = 1; extra <= 6; extra++) {
            bytes longer = whole;
            longer.resize(n + extra, 0);
            lzx_file_span s = fs.span;
            s.encoded_size = longer.size();
            const outcome got = expect_same(m.header, fs.first_frame, s, longer.data(), longer.size());
            EXPECT_TRUE(got.direct);
            EXPECT_EQ(got.code, s.encoded_size - got.in_used > 4 ? LZX_ERR_CORRUPT : LZX_OK);
        }
    }
    EXPECT_GT(direct, 0u) << "flips that leave a stream that decodes, but not to its bytes";
    EXPECT_GT(pushed, 0u) << "flips that break the stream";
}

}  // namespace
