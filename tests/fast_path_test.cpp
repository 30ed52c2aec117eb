// The fast loop against the careful path: on the same streams, however they
// are cut, corrupted or delivered, both must write the same bytes, end with
// the same result and make the same calls on the I/O table in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "lzx/decoder.h"
#include "tests/support/mem_io.h"
#include "tests/support/sample_data.h"

namespace {

// Decodes through both paths and reports the first difference.
void expect_same(const std::vector<uint8_t>& stream, int32_t chunk, const std::string& what) {
    SCOPED_TRACE(what + ", read chunk " + std::to_string(chunk));
    mem_decode_result careful = mem_io_decode(stream, chunk, true);
    mem_decode_result fast = mem_io_decode(stream, chunk, false);
    EXPECT_EQ(fast.result, careful.result);
    EXPECT_EQ(fast.read_failed, careful.read_failed);
    EXPECT_EQ(fast.output.size(), careful.output.size());
    EXPECT_TRUE(fast.output == careful.output);
    EXPECT_TRUE(fast.calls == careful.calls) << "the I/O calls differ";
}

std::vector<uint8_t> text_like(size_t size, uint32_t seed) {
    return sample_text(size, seed);
}

std::vector<uint8_t> machine_code_like(size_t size, uint32_t seed) {
    // Call opcodes with nearby targets among random bytes, so that E8
    // translation has operands both in and out of range.
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; i++) out[i] = static_cast<uint8_t>(rng() % 5 == 0 ? 0xE8 : rng() % 64);
    return out;
}

struct stream_case {
    const char* name;
    std::vector<uint8_t> (*data)(size_t, uint32_t);
    size_t size;
    lzx_encoder_options options;
};

std::vector<stream_case> stream_cases() {
    std::vector<stream_case> cases;
    auto add = [&](const char* name, std::vector<uint8_t> (*data)(size_t, uint32_t), size_t size,
                   lzx_encoder_options o) {
        cases.push_back({name, data, size, o});
    };
    lzx_encoder_options o;
    add("text, default", text_like, 150000, o);
    o.types = LZXENC_VERBATIM;
    add("text, verbatim only", text_like, 99999, o);
    o.types = LZXENC_ALIGNED;
    add("text, aligned only", text_like, 131072, o);
    o = {};
    o.e8 = true;
    o.e8_size = 12000000;
    add("machine code, e8", machine_code_like, 140001, o);
    o = {};
    o.level = 1;
    add("text, level 1", text_like, 70000, o);
    for (uint64_t seed = 1; seed <= 6; seed++) {
        o = {};
        o.chaos = true;
        o.seed = seed;
        if (seed % 2) {
            o.e8 = true;
            o.e8_size = static_cast<uint32_t>(seed * 1000003);
        }
        add("chaos", seed % 3 ? text_like : machine_code_like, 100000 + seed * 7777, o);
    }
    return cases;
}

std::vector<uint8_t> encode(const stream_case& c, uint32_t seed) {
    std::vector<uint8_t> data = c.data(c.size, seed);
    std::vector<uint8_t> stream;
    EXPECT_EQ(lzx_encode(data.data(), data.size(), &c.options, &stream, nullptr), LZXENC_OK);
    return stream;
}

}  // namespace

TEST(FastPath, WholeStreamsInEveryChunking) {
    uint32_t seed = 1;
    for (const stream_case& c : stream_cases()) {
        std::vector<uint8_t> stream = encode(c, seed++);
        for (int32_t chunk : {0, 1, 2, 3, 7, 4096}) expect_same(stream, chunk, c.name);
    }
}

TEST(FastPath, TruncatedStreams) {
    uint32_t seed = 100;
    size_t index = 0;
    for (const stream_case& c : stream_cases()) {
        std::vector<uint8_t> stream = encode(c, seed++);
        // Cuts among the last 256 bytes, where the end-of-input rules decide:
        // every one of them for every third stream, a spread for the rest
        // (each cut is two whole decodes); and a spread through the rest.
        size_t n = stream.size();
        size_t step = index++ % 3 == 0 ? 1 : 7;
        for (size_t cut = n > 256 ? n - 256 : 0; cut < n; cut += step) {
            std::vector<uint8_t> part(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut));
            expect_same(part, 0, std::string(c.name) + ", cut at " + std::to_string(cut));
        }
        for (size_t cut = 0; cut + 256 < n; cut += n / 37 + 1) {
            std::vector<uint8_t> part(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut));
            expect_same(part, cut % 2 ? 0 : 5, std::string(c.name) + ", cut at " + std::to_string(cut));
        }
    }
}

TEST(FastPath, CorruptedStreams) {
    uint32_t seed = 200;
    std::mt19937 rng(99);
    for (const stream_case& c : stream_cases()) {
        std::vector<uint8_t> stream = encode(c, seed++);
        for (int i = 0; i < 40; i++) {
            std::vector<uint8_t> bad = stream;
            size_t at = rng() % bad.size();
            bad[at] = static_cast<uint8_t>(bad[at] ^ (1u << (rng() % 8)));
            expect_same(bad, 0, std::string(c.name) + ", bit flip at byte " + std::to_string(at));
        }
    }
}

// Windows above 2^16 bytes run a build of the loop of their own, whose
// aligned offsets may take 14 plain bits before their aligned code. Pieces of
// random bytes copied from 2^18 to nearly 2^21 bytes back (offsets of 17
// extra bits), each after one literal, in aligned offset blocks of the
// largest window with the encoder's chaos choices, whose codes of up to 16
// bits leave few bits counted before some offsets: whole, in chunks, and cut.
TEST(FastPath, AlignedOffsetsOfTheLargestWindow) {
    constexpr uint32_t BITS = 21;
    std::mt19937 rng(21);
    std::vector<uint8_t> data(1u << 20);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    while (data.size() < (5u << 19)) {
        data.push_back(static_cast<uint8_t>(rng()));
        const size_t back = std::min<size_t>(data.size(), (1u << 18) + rng() % ((1u << BITS) - (1u << 18) - 300));
        const size_t from = data.size() - back;
        const size_t length = 3 + rng() % 200;
        for (size_t i = 0; i < length; i++) data.push_back(data[from + i]);
    }
    lzx_encoder_options options;
    options.window_bits = BITS;
    options.types = LZXENC_ALIGNED;
    options.chaos = true;
    options.seed = 5;
    std::vector<uint8_t> stream;
    lzx_encoder_stats stats;
    ASSERT_EQ(lzx_encode(data.data(), data.size(), &options, &stream, &stats), LZXENC_OK);
    ASSERT_GT(stats.matches, 10000u);  // the far pieces were found
    ASSERT_EQ(stats.longest_code, 16u);
    ASSERT_EQ(stats.blocks[1] + stats.blocks[3], 0u);

    lzx_config config = LZX_DEFAULT_CONFIG;
    config.window_bits = BITS;
    config.length = static_cast<int32_t>(data.size());
    auto check = [&](const std::vector<uint8_t>& s, int32_t chunk, const std::string& what) {
        SCOPED_TRACE(what + ", read chunk " + std::to_string(chunk));
        const mem_decode_result careful = mem_io_decode(s, chunk, true, &config, config.length);
        const mem_decode_result fast = mem_io_decode(s, chunk, false, &config, config.length);
        EXPECT_EQ(fast.result, careful.result);
        EXPECT_TRUE(fast.output == careful.output);
        EXPECT_TRUE(fast.calls == careful.calls) << "the I/O calls differ";
        return fast;
    };
    for (int32_t chunk : {0, 4096}) {
        const mem_decode_result whole = check(stream, chunk, "whole");
        EXPECT_EQ(whole.result, LZX_OK);
        EXPECT_TRUE(whole.output == data);
    }
    for (size_t cut = stream.size() / 2; cut < stream.size(); cut += stream.size() / 23 + 1)
        check(std::vector<uint8_t>(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(cut)), 0,
              "cut at " + std::to_string(cut));
}
