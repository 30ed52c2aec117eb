// The library's configurations and its one-call decode from memory: what is
// refused, what each window size sets up, how the output's end is decided
// (whole frames, or a known length with a short last frame), the results for
// a full output buffer, a truncated and a broken stream, and the padding byte
// of an uncompressed block that ends at a reset point.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "lzx/decoder.h"
#include "tests/support/bit_writer.h"
#include "tests/support/mem_io.h"
#include "tests/support/stored_blocks.h"

namespace {

constexpr size_t FRAME = 32768;

lzx_config config_of(uint32_t window_bits, uint32_t reset_interval = 0, int64_t length = 0) {
    lzx_config c = LZX_DEFAULT_CONFIG;
    c.window_bits = window_bits;
    c.reset_interval = reset_interval;
    c.length = length;
    return c;
}

std::vector<uint8_t> prefix(const std::vector<uint8_t>& bytes, size_t size) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

TEST(Config, OutOfRangeIsRefusedNeverClamped) {
    struct row {
        const char* name;
        lzx_config config;
        int32_t result;
    };
    const row rows[] = {
        {"default", LZX_DEFAULT_CONFIG, LZX_OK},
        {"window bits 14", {14, 0, 0, 1 << 20}, LZX_ERR_CONFIG},
        {"window bits 21", {21, 7, 1000, 1 << 20}, LZX_OK},
        {"window bits 22", {22, 0, 0, 1 << 20}, LZX_ERR_CONFIG},
        {"negative length", {15, 0, -1, 1 << 20}, LZX_ERR_CONFIG},
        {"input buffer of 1 byte", {15, 0, 0, 1}, LZX_ERR_CONFIG},
        {"input buffer of 2 bytes", {15, 0, 0, 2}, LZX_OK},
        {"input buffer past a signed count", {15, 0, 0, 0x80000000u}, LZX_ERR_CONFIG},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(lzx_check_config(&r.config), r.result);
        int sentinel = 0;
        lzx_decoder* d = reinterpret_cast<lzx_decoder*>(&sentinel);  // must be overwritten
        EXPECT_EQ(lzx_create_with_config(&stdio_system, nullptr, nullptr, &r.config, &d), r.result);
        EXPECT_EQ(d == nullptr, r.result != LZX_OK);
        lzx_destroy(d);
        size_t written = 1;
        uint8_t out[1];
        if (r.result != LZX_OK) {
            EXPECT_EQ(lzx_decode_memory(out, 0, out, sizeof out, &r.config, &written), r.result);
            EXPECT_EQ(written, 0u);
        }
    }
    EXPECT_EQ(lzx_check_config(nullptr), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_create_with_config(&stdio_system, nullptr, nullptr, &LZX_DEFAULTS, nullptr), LZX_ERR_ARGS);
}

// Each window size sets its window and position slots; the default
// configuration is exactly what lzx_create sets up.
TEST(Config, WindowBitsSetTheWindowAndSlots) {
    const uint8_t slots[] = {30, 32, 34, 36, 38, 42, 50};
    for (uint32_t bits = 15; bits <= 21; bits++) {
        SCOPED_TRACE(bits);
        const lzx_config c = config_of(bits, 3, 123456);
        lzx_decoder* d = nullptr;
        ASSERT_EQ(lzx_create_with_config(&stdio_system, nullptr, nullptr, &c, &d), LZX_OK);
        EXPECT_EQ(d->window_size, 1u << bits);
        EXPECT_EQ(d->position_slots, slots[bits - 15]);
        EXPECT_EQ(d->reset_interval, 3u);
        EXPECT_EQ(d->length, 123456);
        // The window is cleared whole: a match may reach bytes not yet written.
        for (uint32_t i = 0; i < d->window_size; i += 4093) ASSERT_EQ(d->window[i], 0) << i;
        EXPECT_EQ(d->window[d->window_size - 1], 0);
        lzx_destroy(d);
    }
    lzx_decoder* d = lzx_create(&stdio_system, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->window_size, 32768u);
    EXPECT_EQ(d->position_slots, 30);
    EXPECT_EQ(d->reset_interval, 0u);
    EXPECT_EQ(d->length, 0);
    EXPECT_EQ(d->in_buf_size, 104857600u);
    lzx_destroy(d);
}

// How a decode from memory ends, on streams of uncompressed blocks.
TEST(DecodeMemory, Results) {
    const plain_stream s = blocks_stream({12345, 54321, 7, 40001}, 5);  // 106674 bytes
    const size_t total = s.data.size();
    std::vector<uint8_t> truncated = prefix(s.stream, s.stream.size() - 1000);
    std::vector<uint8_t> broken = s.stream;
    broken.push_back(0xFF);  // a block type of 7 after the last block
    broken.push_back(0xFF);
    struct row {
        const char* name;
        const std::vector<uint8_t>* stream;
        int32_t length;
        size_t capacity;
        int32_t result;
        size_t written;
    };
    const row rows[] = {
        {"no length: whole frames, then the input runs out", &s.stream, 0, 1 << 20, LZX_OK, 3 * FRAME},
        {"no length, room for two frames", &s.stream, 0, 3 * FRAME - 1, LZX_ERR_WRITE, 2 * FRAME},
        {"length: the short last frame comes out", &s.stream, static_cast<int32_t>(total), total, LZX_OK, total},
        {"length shorter than the stream", &s.stream, 40000, 1 << 20, LZX_OK, 40000},
        {"length of whole frames", &s.stream, 2 * FRAME, 2 * FRAME, LZX_OK, 2 * FRAME},
        {"length, output too small", &s.stream, static_cast<int32_t>(total), total - 1, LZX_ERR_WRITE, 3 * FRAME},
        {"length, truncated stream", &truncated, static_cast<int32_t>(total), total, LZX_ERR_READ, 3 * FRAME},
        {"broken stream", &broken, 0, 1 << 20, LZX_ERR_DECODE, 3 * FRAME},
        {"empty input", nullptr, 0, 1 << 20, LZX_OK, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> none;
        const std::vector<uint8_t>& in = r.stream ? *r.stream : none;
        const lzx_config c = config_of(15, 0, r.length);
        std::vector<uint8_t> out(r.capacity + 1, 0xEE);
        size_t written = 0;
        EXPECT_EQ(lzx_decode_memory(in.data(), in.size(), out.data(), r.capacity, &c, &written), r.result);
        ASSERT_EQ(written, r.written);
        EXPECT_TRUE(prefix(out, written) == prefix(s.data, written));
        EXPECT_EQ(out[r.capacity], 0xEE);  // nothing written past the capacity
    }
    size_t written = 0;
    const lzx_config c = LZX_DEFAULT_CONFIG;
    EXPECT_EQ(lzx_decode_memory(nullptr, 5, nullptr, 0, &c, &written), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_decode_memory(nullptr, 0, nullptr, 0, nullptr, &written), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_decode_memory(nullptr, 0, nullptr, 0, &c, nullptr), LZX_ERR_ARGS);
}

// At a reset point the stream header is read again, after the padding byte
// of an uncompressed block of odd length that ends there. Frame 0 is a block
// of 1 byte and one of 32767, both odd; frame 1 starts with a new stream
// header.
TEST(DecodeMemory, PaddingByteBeforeAResetPointIsSkipped) {
    const std::vector<uint8_t> data = fixture_bytes(2 * FRAME, 9);
    bit_writer w;
    put_stream_header(&w, false);
    put_uncompressed_block(&w, data.data(), 1);
    put_uncompressed_block(&w, data.data() + 1, FRAME - 1);
    put_stream_header(&w, false);
    put_uncompressed_block(&w, data.data() + FRAME, FRAME);
    const std::vector<uint8_t> stream = bit_writer_finish(&w);
    for (int32_t length : {0, static_cast<int32_t>(2 * FRAME)}) {
        SCOPED_TRACE(length);
        const lzx_config c = config_of(15, 1, length);
        std::vector<uint8_t> out(2 * FRAME);
        size_t written = 0;
        EXPECT_EQ(lzx_decode_memory(stream.data(), stream.size(), out.data(), out.size(), &c, &written), LZX_OK);
        EXPECT_EQ(written, 2 * FRAME);
        EXPECT_TRUE(out == data);
    }
}

// Every result code has its own text; anything else one text of its own.
// The version's three forms agree.
TEST(Library, ResultTextsAndVersion) {
    const int32_t codes[] = {LZX_OK,
                             LZX_STREAM_END,
                             LZX_ERR_ARGS,
                             LZX_ERR_READ,
                             LZX_ERR_WRITE,
                             LZX_ERR_DECODE,
                             LZX_ERR_CONFIG,
                             LZX_ERR_MEMORY,
                             LZX_ERR_INTERNAL,
                             LZX_ERR_FORMAT,
                             LZX_ERR_UNSUPPORTED,
                             LZX_ERR_CORRUPT,
                             LZX_ERR_TRUNCATED,
                             LZX_ERR_TRAILING};
    const std::string unknown = lzx_strerror(5);
    std::set<std::string> texts;
    for (int32_t code : codes) {
        SCOPED_TRACE(code);
        const std::string text = lzx_strerror(code);
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text, unknown);
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(codes));
    for (int32_t other : {-1, 6, 14, INT32_MIN, INT32_MAX}) EXPECT_EQ(lzx_strerror(other), unknown);

    const std::string numbers = std::to_string(LZX_VERSION_MAJOR) + "." + std::to_string(LZX_VERSION_MINOR) + "." +
                                std::to_string(LZX_VERSION_PATCH);
    EXPECT_EQ(numbers, LZX_VERSION_STRING);
    EXPECT_EQ(std::string(lzx_version()), LZX_VERSION_STRING);
}

// lzx_total_out counts what was written, a failing call's bytes included: a
// request that ends on a frame boundary decodes the next frame too, and a
// stream that ends there fails for want of input with all of the request
// written.
TEST(Library, TotalOutCountsTheBytesOfAFailingCall) {
    const plain_stream s = blocks_stream({2 * FRAME});
    mem_io m;
    mem_io_init(&m, s.stream);
    lzx_decoder* d = lzx_create(&m.ops, mem_io_input(&m), mem_io_output(&m));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(lzx_total_out(d), 0);
    EXPECT_EQ(lzx_decode(d, static_cast<int32_t>(2 * FRAME)), LZX_ERR_READ);  // a third frame was wanted
    EXPECT_TRUE(lzx_input_ran_out(d));
    EXPECT_EQ(lzx_total_out(d), static_cast<int64_t>(2 * FRAME));
    EXPECT_TRUE(m.output == s.data);
    lzx_destroy(d);
    EXPECT_EQ(lzx_total_out(nullptr), 0);
}

}  // namespace
