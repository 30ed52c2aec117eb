// The decoder record's lifecycle: the three memory requests of lzx_create and
// how each failure is unwound, the order of release, the values at creation,
// what lzx_reset touches and what it must leave alone, and the slot tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "lzx/decoder.h"
#include "tests/support/mem_io.h"

namespace {

// mem_io's alloc, wrapped so that the tests know which pointer came from
// which request, and so that small allocations arrive full of a poison byte:
// a field or window byte that lzx_create forgets to set then shows.
void* (*mem_alloc_op)(const io_system*, int32_t) = nullptr;
std::vector<void*> alloc_results;

void* poisoning_alloc(const io_system* sys, int32_t bytes) {
    void* p = mem_alloc_op(sys, bytes);
    alloc_results.push_back(p);
    if (p && bytes <= 1 << 20) std::memset(p, 0xA5, static_cast<size_t>(bytes));
    return p;
}

class Decoder : public ::testing::Test {
protected:
    void SetUp() override {
        mem_io_init(&m);
        mem_alloc_op = m.ops.alloc;
        m.ops.alloc = poisoning_alloc;
        alloc_results.clear();
    }
    lzx_decoder* create() { return lzx_create(&m.ops, mem_io_input(&m), mem_io_output(&m)); }

    mem_io m;
};

const int32_t RECORD_BYTES = static_cast<int32_t>(sizeof(lzx_decoder));

TEST_F(Decoder, RecordRequestFailingStopsAtOnce) {
    m.fail_alloc_at = 1;
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(m.calls, "a");
    EXPECT_EQ(m.alloc_sizes, std::vector<int32_t>{RECORD_BYTES});
    EXPECT_EQ(m.live_allocs, 0);
}

// Both buffers are requested whichever fails, and all three pointers go to
// free in the order window, input buffer, record, a failed one as null.
TEST_F(Decoder, BufferRequestFailingReleasesAllThree) {
    for (int32_t failing : {2, 3}) {
        SCOPED_TRACE(failing == 2 ? "window refused" : "input buffer refused");
        m = mem_io{};
        mem_io_init(&m);
        m.ops.alloc = poisoning_alloc;
        alloc_results.clear();
        m.fail_alloc_at = failing;

        EXPECT_EQ(create(), nullptr);
        EXPECT_EQ(m.calls, "aaafff");
        EXPECT_EQ(m.alloc_sizes, (std::vector<int32_t>{RECORD_BYTES, 32768, 104857600}));
        ASSERT_EQ(alloc_results.size(), 3u);
        EXPECT_EQ(alloc_results[static_cast<size_t>(failing - 1)], nullptr);
        // alloc_results: record, window, input buffer.
        EXPECT_EQ(m.freed, (std::vector<void*>{alloc_results[1], alloc_results[2], alloc_results[0]}));
        EXPECT_EQ(m.live_allocs, 0);
    }
}

TEST_F(Decoder, SlotTablesAreFilledEvenWhenTheRecordIsRefused) {
    std::memset(slot_extra_bits, 0xFF, sizeof slot_extra_bits);
    std::memset(slot_base, 0xFF, sizeof slot_base);
    m.fail_alloc_at = 1;
    EXPECT_EQ(create(), nullptr);
    EXPECT_EQ(slot_extra_bits[50], 17);
    EXPECT_EQ(slot_base[30], 32768u);
}

// The position slots of the format: the base of each slot and its count of
// extra bits, which together tile the offsets without gaps.
TEST_F(Decoder, SlotTables) {
    lzx_build_slot_tables();
    const uint8_t extra[51] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,
                               7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15,
                               16, 16, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17};
    const uint32_t base[51] = {
        0,      1,      2,      3,       4,       6,       8,       12,      16,      24,      32,      48,     64,
        96,     128,    192,    256,     384,     512,     768,     1024,    1536,    2048,    3072,    4096,   6144,
        8192,   12288,  16384,  24576,   32768,   49152,   65536,   98304,   131072,  196608,  262144,  393216, 524288,
        655360, 786432, 917504, 1048576, 1179648, 1310720, 1441792, 1572864, 1703936, 1835008, 1966080, 2097152};
    for (uint32_t n = 0; n < LZX_SLOT_COUNT; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(slot_extra_bits[n], extra[n]);
        EXPECT_EQ(slot_base[n], base[n]);
    }
    // Rebuilding writes the same values.
    lzx_build_slot_tables();
    EXPECT_EQ(std::memcmp(slot_base, base, sizeof base), 0);
}

TEST_F(Decoder, DestroyReleasesInputBufferWindowRecordInOrder) {
    lzx_decoder* d = create();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(alloc_results.size(), 3u);
    EXPECT_EQ(alloc_results[0], d);
    EXPECT_EQ(alloc_results[1], d->window);
    EXPECT_EQ(alloc_results[2], d->in_buf);
    EXPECT_EQ(m.calls, "aaa");
    lzx_destroy(d);
    EXPECT_EQ(m.calls, "aaafff");
    EXPECT_EQ(m.freed, (std::vector<void*>{alloc_results[2], alloc_results[1], alloc_results[0]}));
    EXPECT_EQ(m.live_allocs, 0);
}

TEST_F(Decoder, ValuesAtCreation) {
    lzx_decoder* d = create();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sys, &m.ops);
    EXPECT_EQ(d->input, mem_io_input(&m));
    EXPECT_EQ(d->output, mem_io_output(&m));
    EXPECT_EQ(d->offset, 0);
    EXPECT_EQ(d->length, 0);
    EXPECT_EQ(d->window_size, 32768u);
    EXPECT_EQ(d->window_pos, 0u);
    EXPECT_EQ(d->frame_pos, 0u);
    EXPECT_EQ(d->frame, 0u);
    EXPECT_EQ(d->reset_interval, 0u);
    EXPECT_EQ(d->r0, 1u);
    EXPECT_EQ(d->r1, 1u);
    EXPECT_EQ(d->r2, 1u);
    EXPECT_EQ(d->block_remaining, 0u);
    EXPECT_EQ(d->e8_file_size, 0);
    EXPECT_EQ(d->e8_cur_pos, 0);
    EXPECT_EQ(d->e8_started, 0);
    EXPECT_EQ(d->block_type, 0);
    EXPECT_EQ(d->header_read, 0);
    EXPECT_EQ(d->position_slots, 30);
    EXPECT_EQ(d->input_end, 0);
    EXPECT_EQ(d->error, LZX_OK);
    EXPECT_EQ(d->read_failed, 0);
    EXPECT_EQ(d->run_stop_bytes, 0) << "lzx_decode's runs stop only at their ends";
    EXPECT_EQ(d->in_ptr, d->in_buf);
    EXPECT_EQ(d->in_end, d->in_buf);
    EXPECT_EQ(d->out_ptr, d->e8_buffer);
    EXPECT_EQ(d->out_end, d->e8_buffer);
    EXPECT_EQ(d->bit_buffer, 0u);
    EXPECT_EQ(d->bits_left, 0);
    EXPECT_EQ(d->in_buf_size, 104857600u);
    for (uint32_t i = 0; i < LZX_MAIN_SYMBOLS; i++) ASSERT_EQ(d->main_lengths[i], 0) << i;
    for (uint32_t i = 0; i < LZX_LENGTH_SYMBOLS; i++) ASSERT_EQ(d->length_lengths[i], 0) << i;
    // Matches may copy window bytes that the stream never wrote: they must
    // be zeros, not whatever the allocation held.
    for (uint32_t i = 0; i < 32768; i++) ASSERT_EQ(d->window[i], 0) << i;
    EXPECT_EQ(m.reads + m.writes, 0);
    lzx_destroy(d);
    EXPECT_EQ(m.live_allocs, 0);
}

// lzx_reset in mid-stream puts back the offsets, the block state and the
// main and length code lengths, and nothing else: the whole record is
// compared byte for byte with what it should be.
TEST_F(Decoder, ResetChangesOnlyItsOwnFields) {
    lzx_decoder* d = create();
    ASSERT_NE(d, nullptr);
    d->offset = 98304;
    d->window_pos = 1234;
    d->frame_pos = 1000;
    d->frame = 3;
    d->r0 = 7;
    d->r1 = 8;
    d->r2 = 9;
    d->block_length = 5000;
    d->block_remaining = 321;
    d->e8_file_size = 12000000;
    d->e8_cur_pos = 98304;
    d->e8_started = 1;
    d->block_type = 2;
    d->header_read = 1;
    d->input_end = 1;
    d->in_ptr = d->in_buf + 10;
    d->in_end = d->in_buf + 20;
    d->out_ptr = d->e8_buffer + 5;
    d->out_end = d->e8_buffer + 50;
    d->bit_buffer = 0xDEAD0000;
    d->bits_left = 16;
    std::memset(d->pretree_lengths, 3, sizeof d->pretree_lengths);
    std::memset(d->main_lengths, 4, sizeof d->main_lengths);
    std::memset(d->length_lengths, 5, sizeof d->length_lengths);
    std::memset(d->aligned_lengths, 6, sizeof d->aligned_lengths);
    std::memset(d->main_table, 7, sizeof d->main_table);
    std::memset(d->e8_buffer, 8, sizeof d->e8_buffer);
    for (uint32_t i = 0; i < 32768; i++) d->window[i] = static_cast<uint8_t>(i * 13);

    auto expected = std::make_unique<lzx_decoder>();
    std::memcpy(static_cast<void*>(expected.get()), d, sizeof(lzx_decoder));
    expected->r0 = expected->r1 = expected->r2 = 1;
    expected->block_type = 0;
    expected->header_read = 0;
    expected->block_remaining = 0;
    std::memset(expected->main_lengths, 0, LZX_MAIN_SYMBOLS);      // the spare entries stay
    std::memset(expected->length_lengths, 0, LZX_LENGTH_SYMBOLS);  // likewise

    lzx_reset(d);
    EXPECT_EQ(std::memcmp(static_cast<const void*>(expected.get()), d, sizeof(lzx_decoder)), 0);
    EXPECT_EQ(d->main_lengths[LZX_MAIN_SYMBOLS], 4);
    EXPECT_EQ(d->length_lengths[LZX_LENGTH_SYMBOLS], 5);
    EXPECT_EQ(d->e8_cur_pos, 98304);
    EXPECT_EQ(d->e8_started, 1);
    for (uint32_t i = 0; i < 32768; i++) ASSERT_EQ(d->window[i], static_cast<uint8_t>(i * 13)) << i;
    EXPECT_EQ(m.reads + m.writes, 0);
    lzx_destroy(d);
    EXPECT_EQ(m.live_allocs, 0);
}

}  // namespace
