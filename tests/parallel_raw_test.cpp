// Raw streams with reset points decoded on several cores
// (lzx_decode_threads, lzx_decode_memory_threads) against the sequential
// decoder, lzx_decode_memory: the same bytes and result on valid streams,
// broken and truncated ones, streams that copy across reset points, streams
// whose headers change between intervals, and data made to look like span
// starts; and, for the encoder's streams, every interval found by the scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "encoder/encoder.h"
#include "lzx/decoder.h"
#include "lzx/lzx.h"
#include "lzx/memory_decode.h"
#include "lzx/parallel_raw.h"
#include "lzx/stream.h"
#include "tests/support/bit_writer.h"
#include "tests/support/sample_data.h"
#include "tests/support/stored_blocks.h"

namespace {

constexpr uint32_t FRAME = LZX_FRAME_SIZE;

// ---------------------------------------------------------------- data

std::vector<uint8_t> text_like(size_t size, uint32_t seed) {
    return sample_text(size, seed);
}

std::vector<uint8_t> machine_code_like(size_t size, uint32_t seed) {
    return sample_machine_code(size, seed);
}

std::vector<uint8_t> noise(size_t size, uint32_t seed) {
    return sample_noise(size, seed);
}

struct encoding {
    uint32_t window_bits = 15;
    uint32_t reset_interval = 1;
    uint32_t e8_size = 0;
    int32_t level = 3;
    uint32_t block_types = 0;  // LZX_ENCODE_* bits; 0: all
    bool cross_reset = false;
    uint64_t first_frame = 0;
    bool more = false;
};

std::vector<uint8_t> encode(const std::vector<uint8_t>& data, const encoding& how) {
    lzx_encoder_options o;
    o.level = how.level;
    o.window_bits = how.window_bits;
    o.reset_interval = how.reset_interval;
    o.e8 = how.e8_size != 0;
    o.e8_size = how.e8_size;
    o.cross_reset = how.cross_reset;
    o.first_frame = how.first_frame;
    o.more = how.more;
    if (how.block_types != 0) o.types = how.block_types;
    std::vector<uint8_t> stream;
    EXPECT_EQ(lzx_encode(data.data(), data.size(), &o, &stream, nullptr), LZXENC_OK);
    return stream;
}

lzx_config config_of(uint32_t window_bits, uint32_t reset_interval, int64_t length) {
    lzx_config c = LZX_DEFAULT_CONFIG;
    c.window_bits = window_bits;
    c.reset_interval = reset_interval;
    c.length = length;
    return c;
}

// ---------------------------------------------------------------- the comparison

struct decoded {
    int32_t rc = LZX_OK;
    std::vector<uint8_t> out;
    lzx_decode_info info = {};
};

decoded sequential(const std::vector<uint8_t>& stream, const lzx_config& config, size_t capacity) {
    decoded d;
    d.out.resize(capacity);
    size_t n = 0;
    d.rc = lzx_decode_memory(stream.data(), stream.size(), d.out.data(), d.out.size(), &config, &n);
    d.out.resize(n);
    return d;
}

struct collected {
    std::vector<uint8_t> bytes;
    size_t fail_at = SIZE_MAX;  // the write that reaches this many bytes fails
};

int32_t collect(void* opaque, const void* bytes, size_t size) {
    auto* c = static_cast<collected*>(opaque);
    if (c->bytes.size() + size > c->fail_at) return 1;
    const auto* b = static_cast<const uint8_t*>(bytes);
    c->bytes.insert(c->bytes.end(), b, b + size);
    return 0;
}

decoded threaded(const std::vector<uint8_t>& stream, const lzx_config& config, uint32_t threads) {
    decoded d;
    collected c;
    const lzx_callbacks io = {nullptr, collect, &c};
    d.rc = lzx_decode_threads(stream.data(), stream.size(), &config, threads, &io, &d.info);
    d.out = std::move(c.bytes);
    EXPECT_EQ(d.info.output_bytes, d.out.size());
    return d;
}

decoded threaded_memory(const std::vector<uint8_t>& stream, const lzx_config& config, uint32_t threads,
                        size_t capacity) {
    decoded d;
    d.out.resize(capacity);
    size_t n = 0;
    d.rc = lzx_decode_memory_threads(stream.data(), stream.size(), d.out.data(), d.out.size(), &config, threads, &n);
    d.out.resize(n);
    return d;
}

// Both multi-core calls agree with the sequential decoder on stream, with
// room for capacity bytes; returns the callback call's record.
decoded expect_sequential(const std::vector<uint8_t>& stream, const lzx_config& config, uint32_t threads = 4,
                          size_t capacity = 0) {
    const size_t room =
        capacity != 0 ? capacity
                      : (config.length != 0 ? static_cast<size_t>(config.length) : 0) + 64 * FRAME + stream.size() * 8;
    const decoded want = sequential(stream, config, room);
    const decoded got = threaded(stream, config, threads);
    EXPECT_EQ(got.rc, want.rc == LZX_ERR_WRITE ? got.rc : want.rc);
    if (want.rc != LZX_ERR_WRITE) {
        EXPECT_TRUE(got.out == want.out) << got.out.size() << " vs " << want.out.size();
    }
    const decoded in_memory = threaded_memory(stream, config, threads, room);
    EXPECT_EQ(in_memory.rc, want.rc);
    EXPECT_TRUE(in_memory.out == want.out) << in_memory.out.size() << " vs " << want.out.size();
    return got;
}

// ---------------------------------------------------------------- valid streams

struct valid_case {
    const char* name;
    std::vector<uint8_t> (*data)(size_t, uint32_t);
    size_t size;
    encoding how;
    bool with_length;
};

const valid_case VALID_CASES[] = {
    {"text, window 15, a frame an interval, length", text_like, 40 * FRAME + 777, {15, 1}, true},
    {"text, window 15, a frame an interval, no length", text_like, 40 * FRAME, {15, 1}, false},
    {"text, window 15, 4 frames, length inside the last interval", text_like, 37 * FRAME + 5, {15, 4}, true},
    {"text, window 15, 3 frames, no length, ends inside a frame", text_like, 31 * FRAME + 100, {15, 3}, false},
    {"machine code, window 15, translated, length", machine_code_like, 30 * FRAME + 4321, {15, 2, 12000000}, true},
    {"machine code, window 15, translated, no length", machine_code_like, 30 * FRAME, {15, 2, 12000000}, false},
    {"machine code, window 21, translated, 2 frames", machine_code_like, 48 * FRAME, {21, 2, 12000000}, true},
    {"text, window 21, a frame an interval", text_like, 70 * FRAME + 3, {21, 1}, true},
    {"text, window 21, 8 frames, no length", text_like, 64 * FRAME, {21, 8}, false},
    {"noise, stored blocks", noise, 20 * FRAME + 1, {15, 1, 0, 3, LZX_ENCODE_UNCOMPRESSED}, true},
    {"text, aligned offset blocks only", text_like, 20 * FRAME, {16, 2, 0, 5, LZX_ENCODE_ALIGNED}, true},
    {"machine code, verbatim blocks only, translated", machine_code_like, 24 * FRAME, {17, 1, 30000, 1, 2}, false},
    {"one interval", text_like, 3 * FRAME + 9, {15, 4}, true},
    {"one interval, exactly", text_like, 4 * FRAME, {15, 4}, false},
    {"less than a frame", text_like, 1000, {15, 1}, true},
    {"nothing", text_like, 0, {15, 1}, false},
};

TEST(ParallelRaw, ValidStreamsDecodeAsSequentially) {
    for (const valid_case& c : VALID_CASES) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> data = c.data(c.size, 7);
        const std::vector<uint8_t> stream = encode(data, c.how);
        const lzx_config config =
            config_of(c.how.window_bits, c.how.reset_interval, c.with_length ? static_cast<int64_t>(data.size()) : 0);
        for (uint32_t threads : {2u, 3u, 8u}) {
            SCOPED_TRACE(threads);
            const decoded got = expect_sequential(stream, config, threads);
            if (c.with_length) {
                EXPECT_TRUE(got.out == data);
            }
            // Every interval of the encoder's streams is found by the scan:
            // only a last one that the length ends inside is decoded in
            // order.
            const uint64_t span_bytes = uint64_t{c.how.reset_interval} * FRAME;
            const bool short_last = c.with_length && data.size() % span_bytes != 0;
            EXPECT_LE(got.info.spans_in_order, short_last ? 1u : 0u) << got.info.spans << " spans";
        }
    }
}

// ---------------------------------------------------------------- broken streams

// A stream of several intervals of each kind, to break.
struct broken_base {
    const char* name;
    std::vector<uint8_t> (*data)(size_t, uint32_t);
    encoding how;
};

const broken_base BROKEN_BASES[] = {
    {"text, window 15, a frame an interval", text_like, {15, 1}},
    {"machine code, window 16, translated, 2 frames", machine_code_like, {16, 2, 12000000}},
    {"noise, stored, window 15, 2 frames", noise, {15, 2, 0, 3, LZX_ENCODE_UNCOMPRESSED}},
};

// Every kind of damage at offsets spread over the stream, the intervals'
// starts among them (where the scan looks), with and without a length:
// the frames before the damage and the same failure, or the same bytes
// where the damage decodes all the same.
TEST(ParallelRaw, BrokenStreamsFailAsSequentially) {
    for (const broken_base& b : BROKEN_BASES) {
        SCOPED_TRACE(b.name);
        const std::vector<uint8_t> data = b.data(12 * FRAME + 321, 3);
        const std::vector<uint8_t> stream = encode(data, b.how);
        std::vector<size_t> at = {0, 1, 2, 5, stream.size() / 3, stream.size() / 2, stream.size() - 3};
        for (size_t k = 1; k < 12; k++) at.push_back(stream.size() * k / 12 & ~size_t{1});
        for (bool with_length : {true, false}) {
            const lzx_config config =
                config_of(b.how.window_bits, b.how.reset_interval, with_length ? static_cast<int64_t>(data.size()) : 0);
            for (size_t where : at) {
                SCOPED_TRACE(where);
                std::vector<uint8_t> flipped = stream;
                flipped[where] ^= 0x5A;
                expect_sequential(flipped, config);
                std::vector<uint8_t> zeroed = stream;
                std::fill(zeroed.begin() + static_cast<ptrdiff_t>(where),
                          zeroed.begin() + static_cast<ptrdiff_t>(std::min(stream.size(), where + 64)), 0);
                expect_sequential(zeroed, config);
                const std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(where));
                expect_sequential(cut, config);
            }
            // A length past the stream's, and one short of it.
            lzx_config longer = config;
            longer.length = static_cast<int64_t>(data.size()) + 5 * FRAME;
            expect_sequential(stream, longer);
            lzx_config shorter = config;
            shorter.length = static_cast<int64_t>(data.size()) - 3 * FRAME - 7;
            expect_sequential(stream, shorter);
        }
    }
}

// Random streams: no interval to be found, nothing but failures.
TEST(ParallelRaw, NoiseFailsAsSequentially) {
    for (uint32_t seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE(seed);
        const std::vector<uint8_t> stream = noise(4000 * seed, seed);
        expect_sequential(stream, config_of(15, 1, 0));
        expect_sequential(stream, config_of(21, 2, 5 * FRAME));
    }
}

// ---------------------------------------------------------------- what a span alone does not know

// Matches that reach back across reset points: the spans that do are
// decoded again in order with the bytes before them, those that do not
// are taken as the workers decoded them.
TEST(ParallelRaw, MatchesAcrossResetPointsDecodeAsSequentially) {
    for (uint32_t window_bits : {15u, 17u, 21u}) {
        SCOPED_TRACE(window_bits);
        for (uint32_t e8 : {0u, 12000000u}) {
            encoding how = {window_bits, 1, e8, 5};
            how.cross_reset = true;
            const std::vector<uint8_t> data = machine_code_like(30 * FRAME + 11, window_bits);
            const std::vector<uint8_t> stream = encode(data, how);
            const decoded got = expect_sequential(stream, config_of(window_bits, 1, static_cast<int64_t>(data.size())));
            EXPECT_TRUE(got.out == data);
            // A chain's later spans have their predecessors' bytes; the
            // first span of a part has none, and with a small window its
            // matches across the reset point are the rule.
            if (window_bits < 21) {
                EXPECT_GT(got.info.spans_in_order, 1u) << "the stream reaches back: the test sees what it looks for";
            }
        }
    }
}

// Intervals whose stream headers differ (translation on in some, off in
// others, or another size): the translation position counts only the
// frames of intervals with a translation size, as the sequential decoder
// counts it; the scan looks only for the first interval's header, so the
// others are decoded in order.
TEST(ParallelRaw, HeadersThatChangeBetweenIntervals) {
    const uint32_t sizes[][4] = {{0, 12000000, 0, 12000000}, {12000000, 0, 0, 30000}, {30000, 12000000, 30000, 30000}};
    for (const auto& row : sizes) {
        std::vector<uint8_t> stream, data;
        const uint32_t r = 2;
        for (uint32_t k = 0; k < 4; k++) {
            const bool last = k == 3;
            std::vector<uint8_t> piece = machine_code_like(last ? r * FRAME - 100 : r * FRAME, k + 1);
            encoding how = {15, r, row[k], 4};
            how.first_frame = uint64_t{k} * r;
            how.more = !last;
            const std::vector<uint8_t> coded = encode(piece, how);
            stream.insert(stream.end(), coded.begin(), coded.end());
            data.insert(data.end(), piece.begin(), piece.end());
        }
        for (int64_t length : {static_cast<int64_t>(data.size()), int64_t{0}}) {
            SCOPED_TRACE(length);
            expect_sequential(stream, config_of(15, r, length));
        }
    }
}

// A raw stream stored inside another's uncompressed blocks, both with the
// same header and reset interval: the inner stream's intervals are
// starts the scan finds and that decode, but not where the outer stream's
// intervals begin. And the inner stream after the outer one's end, as
// trailing data.
TEST(ParallelRaw, StreamsInsideStoredBlocksDoNotMislead) {
    for (uint32_t interval : {1u, 2u}) {
        SCOPED_TRACE(interval);
        const std::vector<uint8_t> text = text_like(24 * FRAME, 5);
        const std::vector<uint8_t> inner = encode(text, {15, interval});
        std::vector<uint8_t> payload = inner;
        payload.insert(payload.end(), inner.begin(), inner.end());  // two copies, to be sure of a whole interval
        const std::vector<uint8_t> outer = encode(payload, {15, interval, 0, 3, LZX_ENCODE_UNCOMPRESSED});
        for (int64_t length : {static_cast<int64_t>(payload.size()), int64_t{0}}) {
            SCOPED_TRACE(length);
            const decoded got = expect_sequential(outer, config_of(15, interval, length));
            if (length != 0) {
                EXPECT_TRUE(got.out == payload);
            }
        }
        std::vector<uint8_t> trailing = encode(text_like(6 * FRAME, 9), {15, interval});
        trailing.insert(trailing.end(), inner.begin(), inner.end());
        expect_sequential(trailing, config_of(15, interval, 0));
        expect_sequential(trailing, config_of(15, interval, 6 * FRAME));
    }
}

// ---------------------------------------------------------------- the scan and the spans' decoding

// Every even offset lzx_span_scanner_find stops at, from start to the end.
std::vector<uint64_t> found_by_find(lzx_span_scanner* s, uint64_t start, uint64_t to) {
    std::vector<uint64_t> hits;
    uint64_t at = 0;
    for (uint64_t pos = start; pos < to && lzx_span_scanner_find(s, pos, to, &at); pos = at + 2) hits.push_back(at);
    return hits;
}

// What checking each even offset in turn finds.
std::vector<uint64_t> found_by_check(lzx_span_scanner* s, uint64_t start, uint64_t to) {
    std::vector<uint64_t> hits;
    for (uint64_t pos = start & ~uint64_t{1}; pos < to; pos += 2)
        if (lzx_span_scanner_check(s, pos)) hits.push_back(pos);
    return hits;
}

// The scan's filter in front of the check leaves out only offsets the check
// refuses: on streams with and without translation, on their stored blocks
// of other streams, and on bytes made of the first four bytes of a start at
// both parities; from odd and even offsets, up to the input's last bytes.
TEST(ParallelRaw, ScanFindsWhatCheckingEveryOffsetFinds) {
    for (uint32_t e8 : {0u, 12000000u}) {
        SCOPED_TRACE(e8);
        const std::vector<uint8_t> data = machine_code_like(12 * FRAME + 77, 3);
        const std::vector<uint8_t> inner = encode(data, {15, 1, e8});
        std::vector<std::vector<uint8_t>> inputs = {inner, encode(inner, {15, 1, e8, 3, LZX_ENCODE_UNCOMPRESSED})};
        // A start's first bytes over and over, shifted by a byte every so
        // often, with a real start among them.
        std::vector<uint8_t> mimic;
        for (size_t k = 0; mimic.size() < 6000; k++) {
            mimic.insert(mimic.end(), inner.begin(), inner.begin() + 4);
            if (k % 5 == 0) mimic.push_back(static_cast<uint8_t>(k));
        }
        mimic.insert(mimic.end(), inner.begin(), inner.begin() + 5000);
        inputs.push_back(mimic);
        const lzx_config config = config_of(15, 1, 0);
        for (size_t i = 0; i < inputs.size(); i++) {
            SCOPED_TRACE(i);
            const std::vector<uint8_t>& in = inputs[i];
            lzx_span_scanner* s = lzx_span_scanner_create(&config, in.data(), in.size());
            ASSERT_NE(s, nullptr);
            for (uint64_t start : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{in.size() - 5}}) {
                for (uint64_t to : {uint64_t{in.size()}, uint64_t{in.size() / 2 + 1}, uint64_t{in.size() + 8}}) {
                    const std::vector<uint64_t> want = found_by_check(s, start, to);
                    EXPECT_EQ(found_by_find(s, start, to), want) << start << " to " << to;
                    if (start == 0 && to == in.size()) {
                        // The mimicry holds one real start, the streams many.
                        EXPECT_GT(want.size(), i < 2 ? 1u : 0u) << "starts to find";
                    }
                }
            }
            lzx_span_scanner_destroy(s);
        }
    }
}

// A span decoded straight into a buffer with the bytes before it in front
// (what the workers do) against the push decoder given them as its start
// point's history (what defines the result), at every reset point of
// streams whose matches cross them: the same bytes, input used, reach-back,
// and last block's state; with the whole window before, part of it, and
// none, the input going on past the span.
TEST(ParallelRaw, SpansDecodedDirectlyAsOnThePushDecoder) {
    for (uint32_t window_bits : {15u, 17u}) {
        SCOPED_TRACE(window_bits);
        const uint32_t window = 1u << window_bits;
        for (uint32_t types : {0u, uint32_t{LZX_ENCODE_UNCOMPRESSED}}) {
            encoding how = {window_bits, 2, 0, 5, types};
            how.cross_reset = true;
            const std::vector<uint8_t> data = machine_code_like(21 * FRAME + 999, window_bits + types);
            const std::vector<uint8_t> stream = encode(data, how);
            const uint64_t span_bytes = 2 * FRAME;
            uint64_t offset = 0;
            size_t reached = 0;
            for (uint64_t first = 0; first * FRAME < data.size(); first += 2) {
                SCOPED_TRACE(first);
                const uint64_t start = first * FRAME;
                const uint64_t end = std::min<uint64_t>(data.size(), start + span_bytes);
                lzx_config c = config_of(window_bits, 2, static_cast<int64_t>(end));
                uint64_t next = 0;  // where the next span begins
                for (uint64_t before : {uint64_t{0}, uint64_t{300}, uint64_t{window}}) {
                    SCOPED_TRACE(before);
                    const uint64_t held = std::min(before, start);
                    // The push decoder, given the history as a start point.
                    lzx_start_point p = LZX_START_POINT_INIT;
                    p.frame = first;
                    p.input_offset = offset;
                    p.history = held ? data.data() + start - held : nullptr;
                    p.history_bytes = held;
                    c.in_buf_size = LZX_STREAM_MAX_IN_BUF_SIZE;
                    lzx_stream* st = nullptr;
                    ASSERT_EQ(lzx_stream_create_at(&c, &p, &st), LZX_OK);
                    lzx_stream_watch_reach(st);
                    std::vector<uint8_t> pushed(static_cast<size_t>(end - start));
                    size_t used = 0, written = 0;
                    ASSERT_EQ(lzx_stream_decode(st, stream.data() + offset, stream.size() - offset, &used,
                                                pushed.data(), pushed.size(), &written, 1),
                              LZX_STREAM_END);
                    ASSERT_EQ(written, pushed.size());
                    // Straight into a buffer with the history in front.
                    std::vector<uint8_t> buffer(window + pushed.size(), 0xAA);
                    uint8_t* out = buffer.data() + window;
                    if (held) std::memcpy(out - held, data.data() + start - held, held);
                    lzx_direct_span d = {};
                    d.config = &c;
                    d.first_frame = first;
                    d.in = stream.data() + offset;
                    d.in_bytes = stream.size() - offset;
                    d.out = out;
                    d.watch = true;
                    d.before = held;
                    ASSERT_EQ(lzx_decode_span_direct(&d), LZX_OK);
                    EXPECT_EQ(d.out_bytes, pushed.size());
                    EXPECT_TRUE(std::equal(pushed.begin(), pushed.end(), out));
                    EXPECT_EQ(offset + d.in_used, lzx_stream_total_in(st));
                    EXPECT_EQ(d.reached_back, lzx_stream_reached_back(st) != 0);
                    reached += d.reached_back;
                    const lzx_decoder* k = st->decoder;
                    EXPECT_EQ(d.block_remaining, k->block_remaining);
                    EXPECT_EQ(d.odd_stored_block, k->block_type == 3 && (k->block_length & 1));
                    EXPECT_EQ(d.input_end, k->input_end != 0);
                    EXPECT_EQ(d.translation_size, k->e8_file_size);
                    if (before == window) {
                        // Given the whole window, the span is the stream's.
                        EXPECT_TRUE(std::equal(pushed.begin(), pushed.end(), data.begin() + start));
                    }
                    next = lzx_stream_total_in(st);
                    lzx_stream_destroy(st);
                }
                offset = next;
            }
            if (types == 0) {
                EXPECT_GT(reached, 0u) << "matches reach back before the history: the watch is seen to work";
            }
        }
    }
}

// One-frame spans of another stream in the plain bytes of this one's,
// each followed by bytes that end its chain: each decodes as a whole span
// ending past this stream's next reset point, which the scan must still
// find once the chain has broken.
TEST(ParallelRaw, GuessesThatCoverStartsDoNotHideThem) {
    // Every two frames: zeros (no start), a span of the other stream half
    // a frame on, zeros after it (a start to the scan, no block to decode).
    std::vector<uint8_t> payload;
    for (uint32_t seed = 1; payload.size() < 40 * FRAME; seed++) {
        const std::vector<uint8_t> inner = encode(noise(FRAME, seed), {15, 1, 0, 3, LZX_ENCODE_UNCOMPRESSED});
        const size_t pair_start = payload.size();
        payload.resize(pair_start + FRAME / 2);
        payload.insert(payload.end(), inner.begin(), inner.end());
        payload.resize(pair_start + 2 * FRAME);
    }
    const std::vector<uint8_t> outer = encode(payload, {15, 1, 0, 3, LZX_ENCODE_UNCOMPRESSED});
    for (uint32_t threads : {3u, 4u, 8u}) {
        SCOPED_TRACE(threads);
        const decoded got = expect_sequential(outer, config_of(15, 1, static_cast<int64_t>(payload.size())), threads);
        EXPECT_TRUE(got.out == payload);
        EXPECT_EQ(got.info.spans_in_order, 0u);
    }
}

// Uncompressed blocks at the reset points that set repeated offsets past
// the window, which the format allows but the scan does not take for a
// start: the stream decodes as sequentially, its intervals in order; with
// offsets within the window every one is found.
TEST(ParallelRaw, StartsTheScanDoesNotTakeDecodeInOrder) {
    for (uint32_t r0 : {uint32_t{100}, (1u << 15) + 7}) {
        SCOPED_TRACE(r0);
        bit_writer w;
        std::vector<uint8_t> data;
        for (uint32_t k = 0; k < 12; k++) {
            const std::vector<uint8_t> frame = noise(FRAME, k + 1);
            put_stream_header(&w, false);
            put_uncompressed_block(&w, frame, {r0, 1, 1});
            data.insert(data.end(), frame.begin(), frame.end());
        }
        const std::vector<uint8_t> stream = bit_writer_finish(&w);
        const decoded got = expect_sequential(stream, config_of(15, 1, static_cast<int64_t>(data.size())));
        EXPECT_TRUE(got.out == data);
        // (The first part's chain from offset 0 needs no scan.)
        if (r0 > (1u << 15)) {
            EXPECT_GE(got.info.spans_in_order, 6u);
        } else {
            EXPECT_EQ(got.info.spans_in_order, 0u);
        }
    }
}

// ---------------------------------------------------------------- the sinks

// A write that fails stops everything: nothing after it, LZX_ERR_WRITE;
// a buffer too small takes the whole frames that fit, as the sequential
// decoder's.
TEST(ParallelRaw, SinkFailuresAreWriteErrors) {
    const std::vector<uint8_t> data = text_like(20 * FRAME + 5, 2);
    const std::vector<uint8_t> stream = encode(data, {15, 2});
    const lzx_config config = config_of(15, 2, static_cast<int64_t>(data.size()));
    for (size_t fail_at : {size_t{0}, size_t{FRAME}, size_t{5 * FRAME + 3}, data.size() - 1}) {
        SCOPED_TRACE(fail_at);
        collected c;
        c.fail_at = fail_at;
        const lzx_callbacks io = {nullptr, collect, &c};
        EXPECT_EQ(lzx_decode_threads(stream.data(), stream.size(), &config, 4, &io, nullptr), LZX_ERR_WRITE);
        EXPECT_LE(c.bytes.size(), fail_at);
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), data.begin()));
    }
    for (size_t capacity : {size_t{1}, size_t{FRAME}, size_t{7 * FRAME + 9}, data.size() - 1, data.size()}) {
        SCOPED_TRACE(capacity);
        expect_sequential(stream, config, 4, capacity);
    }
    // A null write takes everything: a test of the stream alone.
    const lzx_callbacks none = {nullptr, nullptr, nullptr};
    lzx_decode_info info;
    EXPECT_EQ(lzx_decode_threads(stream.data(), stream.size(), &config, 3, &none, &info), LZX_OK);
    EXPECT_EQ(info.output_bytes, data.size());
}

TEST(ParallelRaw, ThreadCountsAndArguments) {
    const std::vector<uint8_t> data = text_like(9 * FRAME, 4);
    const std::vector<uint8_t> stream = encode(data, {15, 1});
    const lzx_config config = config_of(15, 1, static_cast<int64_t>(data.size()));
    for (uint32_t threads : {0u, 1u, 2u, 64u}) {
        SCOPED_TRACE(threads);
        const decoded got = expect_sequential(stream, config, threads);
        EXPECT_TRUE(got.out == data);
    }
    // No reset points: one span, in order.
    const std::vector<uint8_t> plain = encode(data, {15, 0});
    expect_sequential(plain, config_of(15, 0, static_cast<int64_t>(data.size())));
    const lzx_callbacks io = {nullptr, collect, nullptr};
    lzx_config bad = config;
    bad.window_bits = 22;
    EXPECT_EQ(lzx_decode_threads(stream.data(), stream.size(), &bad, 2, &io, nullptr), LZX_ERR_CONFIG);
    EXPECT_EQ(lzx_decode_threads(stream.data(), stream.size(), nullptr, 2, &io, nullptr), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_decode_threads(stream.data(), stream.size(), &config, 2, nullptr, nullptr), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_decode_threads(nullptr, 5, &config, 2, &io, nullptr), LZX_ERR_ARGS);
    size_t n = 7;
    EXPECT_EQ(lzx_decode_memory_threads(stream.data(), stream.size(), nullptr, 5, &config, 2, &n), LZX_ERR_ARGS);
    EXPECT_EQ(n, 0u);
}

}  // namespace
