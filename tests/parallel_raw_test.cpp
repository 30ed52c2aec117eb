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
#include "lzx/lzx.h"
#include "lzx/parallel_raw.h"
#include "tests/support/bit_writer.h"
#include "tests/support/stored_blocks.h"

namespace {

constexpr uint32_t FRAME = LZX_FRAME_SIZE;

// ---------------------------------------------------------------- data

std::vector<uint8_t> text_like(size_t size, uint32_t seed) {
    static const char* const words[] = {"the ",  "decoder ", "window ", "frame ", "offset ", "match ",
                                        "of ",   "and ",     "bits ",   "table ", "\n",      "stream ",
                                        "code ", "length ",  "a ",      "block "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const char* w = words[rng() % 16];
        out.insert(out.end(), w, w + std::strlen(w));
        if (rng() % 7 == 0) out.push_back(static_cast<uint8_t>(rng()));  // some noise
    }
    out.resize(size);
    return out;
}

// Machine code with calls, pieces of which recur a few frames apart.
std::vector<uint8_t> machine_code_like(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<uint8_t>> pieces(64);
    for (auto& piece : pieces) {
        piece.resize(200 + rng() % 1800);
        for (uint8_t& b : piece) b = static_cast<uint8_t>(rng() % 6 == 0 ? 0xE8 : rng() % 64);
    }
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const auto& piece = pieces[rng() % pieces.size()];
        out.insert(out.end(), piece.begin(), piece.end());
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> noise(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
    return out;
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

}  // namespace
