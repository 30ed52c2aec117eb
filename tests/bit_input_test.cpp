// The bit reader alone: word order, refills and the end of input, the two
// alignments, plain bytes, and words or padding that straddle the end of one
// read. These decide where a stream fails and what its last bits mean.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "lzx/bit_input.h"
#include "lzx/decoder.h"
#include "tests/support/mem_io.h"

namespace {

class BitInput : public ::testing::Test {
protected:
    // A decoder reading `input` in reads of at most `chunk` bytes (0: all at
    // once). The start of the input buffer is poisoned, so a byte taken from
    // behind what a read delivered shows as 0xEE.
    void start(std::vector<uint8_t> input, int32_t chunk = 0) {
        mem_io_init(&m, std::move(input), chunk);
        d = lzx_create(&m.ops, mem_io_input(&m), mem_io_output(&m));
        ASSERT_NE(d, nullptr);
        std::memset(d->in_buf, 0xEE, 64);
    }
    // Releases the decoder and checks that the reader never wrote or leaked.
    void finish() {
        lzx_destroy(d);
        d = nullptr;
        EXPECT_EQ(m.live_allocs, 0);
        EXPECT_EQ(m.writes, 0);
        m = mem_io{};
    }
    void TearDown() override {
        if (d) finish();
    }

    uint32_t bits(int32_t n) {
        uint32_t value = 0xFFFFFFFF;
        EXPECT_EQ(get_bits(d, n, &value), LZX_OK);
        return value;
    }
    uint8_t raw() {
        uint8_t value = 0xCC;
        EXPECT_EQ(read_raw_byte(d, &value), LZX_OK);
        return value;
    }
    int32_t in_offset() const { return static_cast<int32_t>(d->in_ptr - d->in_buf); }

    mem_io m;
    lzx_decoder* d = nullptr;
};

// Words 0x1234, 0x5678, 0x9ABC, each stored low byte first.
const std::vector<uint8_t> THREE_WORDS = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};

TEST_F(BitInput, WordIsLowByteFirstAndReadFromItsTopBit) {
    start({0x34, 0x12});
    EXPECT_EQ(bits(4), 1u);
    EXPECT_EQ(bits(4), 2u);
    EXPECT_EQ(bits(4), 3u);
    EXPECT_EQ(bits(4), 4u);
    EXPECT_EQ(d->bits_left, 0);
    EXPECT_EQ(m.reads, 1);
}

TEST_F(BitInput, FieldsRunAcrossWordBoundaries) {
    start(THREE_WORDS);
    EXPECT_EQ(bits(12), 0x123u);
    EXPECT_EQ(bits(8), 0x45u);
    EXPECT_EQ(bits(17), 0xCF13u);  // 0x678, then the top 5 bits of 0x9ABC
    EXPECT_EQ(bits(11), 0x2BCu);   // 010 1011 1100
    EXPECT_EQ(d->bits_left, 0);
    EXPECT_EQ(d->bit_buffer, 0u);  // the bits below the valid ones stay zero
}

TEST_F(BitInput, NeedSeventeenBits) {
    start(THREE_WORDS);
    ASSERT_EQ(need_bits(d, 17), LZX_OK);  // from 0: two words
    EXPECT_EQ(d->bits_left, 32);
    EXPECT_EQ(d->bit_buffer, 0x12345678u);
    EXPECT_EQ(in_offset(), 4);

    EXPECT_EQ(bits(16), 0x1234u);
    ASSERT_EQ(need_bits(d, 17), LZX_OK);  // from 16: one word, at shift 0
    EXPECT_EQ(d->bits_left, 32);
    EXPECT_EQ(d->bit_buffer, 0x56789ABCu);
    EXPECT_EQ(in_offset(), 6);
}

TEST_F(BitInput, EmptyInputGivesOneZeroWordThenFails) {
    start({});
    ASSERT_EQ(need_bits(d, 16), LZX_OK);
    EXPECT_EQ(m.reads, 1);
    EXPECT_EQ(d->input_end, 1);
    EXPECT_EQ(d->bits_left, 16);
    EXPECT_EQ(d->bit_buffer, 0u);
    EXPECT_EQ(bits(16), 0u);

    EXPECT_EQ(need_bits(d, 1), LZX_ERR_READ);
    EXPECT_EQ(m.reads, 2);
    EXPECT_EQ(d->error, LZX_ERR_READ);
    EXPECT_EQ(d->read_failed, 0);  // running out, not a failing read
}

TEST_F(BitInput, ShortReadIsNotTheEnd) {
    std::vector<uint8_t> input;
    for (uint32_t i = 0; i < 8; i++) {
        input.push_back(static_cast<uint8_t>(0x10 + i));
        input.push_back(static_cast<uint8_t>(0xA0 + i));
    }
    start(input, 8);
    for (uint32_t i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bits(16), (0xA0u + i) << 8 | (0x10u + i));
        EXPECT_EQ(m.reads, i < 4 ? 1 : 2);
    }
    EXPECT_EQ(d->input_end, 0);
    EXPECT_EQ(bits(16), 0u);  // now the end: one zero word
    EXPECT_EQ(d->input_end, 1);
    EXPECT_EQ(m.reads, 3);
}

// A failing read ends input at once, whether it is the first refill, a later
// one, or one after the end of the input was already supplied.
TEST_F(BitInput, FailingReadIsStoredAndFlagged) {
    struct row {
        const char* name;
        int32_t chunk;
        int32_t fail_read_at;
        int32_t words_before;  // words read successfully first
    };
    const row rows[] = {
        {"first refill", 0, 1, 0},
        {"later refill", 2, 2, 1},
        {"after the end was supplied", 0, 3, 4},  // three words, the zero word, then -1
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        start(THREE_WORDS, r.chunk);
        m.fail_read_at = r.fail_read_at;
        for (int32_t i = 0; i < r.words_before; i++) bits(16);
        uint8_t* in_ptr = d->in_ptr;
        uint8_t* in_end = d->in_end;
        EXPECT_EQ(need_bits(d, 16), LZX_ERR_READ);
        EXPECT_EQ(d->error, LZX_ERR_READ);
        EXPECT_EQ(d->read_failed, 1);
        EXPECT_EQ(d->in_ptr, in_ptr);
        EXPECT_EQ(d->in_end, in_end);
        EXPECT_EQ(m.reads, r.fail_read_at);
        finish();
    }
}

TEST_F(BitInput, BytesAfterTheSuppliedEndAreTakenLikeAnyOthers) {
    start({0x34, 0x12});
    EXPECT_EQ(bits(16), 0x1234u);
    EXPECT_EQ(bits(16), 0u);
    EXPECT_EQ(d->input_end, 1);
    m.input.push_back(0x78);  // the file grew
    m.input.push_back(0x56);
    EXPECT_EQ(bits(16), 0x5678u);
    EXPECT_EQ(m.reads, 3);
    EXPECT_EQ(d->input_end, 1);  // never cleared
}

// align_to_word leaves 0, 16 or 32 bits: the rest of the current word goes,
// nothing more, and nothing is read when the stream is already on a boundary.
TEST_F(BitInput, AlignToWord) {
    struct row {
        const char* name;
        int32_t need;     // need_bits first (0: none)
        int32_t consume;  // then get_bits
        int32_t bits_after;
        int32_t offset_after;  // in_ptr - in_buf
        uint32_t next16;       // the next 16 bits after aligning
    };
    const row rows[] = {
        {"0 held", 0, 16, 0, 2, 0x5678},    {"5 held", 0, 11, 16, 4, 0x5678},  {"16 held", 17, 16, 16, 4, 0x5678},
        {"20 held", 17, 12, 16, 4, 0x5678}, {"32 held", 17, 0, 32, 4, 0x1234},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        start(THREE_WORDS);
        if (r.need) {
            ASSERT_EQ(need_bits(d, r.need), LZX_OK);
        }
        if (r.consume) bits(r.consume);
        ASSERT_EQ(align_to_word(d), LZX_OK);
        EXPECT_EQ(d->bits_left, r.bits_after);
        EXPECT_EQ(in_offset(), r.offset_after);
        EXPECT_EQ(bits(16), r.next16);
        finish();
    }
}

TEST_F(BitInput, AlignToWordOnBoundaryDoesNotRefill) {
    start({0x34, 0x12});
    bits(16);
    ASSERT_EQ(d->in_ptr, d->in_end);
    ASSERT_EQ(align_to_word(d), LZX_OK);
    EXPECT_EQ(m.reads, 1);
    EXPECT_EQ(d->input_end, 0);
}

// After a block header, bits up to the word boundary are padding; on the
// boundary itself a whole padding word follows.
TEST_F(BitInput, AlignForRawBytesOnBoundarySkipsAWord) {
    start({0x34, 0x12, 0xFF, 0xFF, 0x01, 0x02});
    EXPECT_EQ(bits(16), 0x1234u);
    ASSERT_EQ(align_for_raw_bytes(d), LZX_OK);
    EXPECT_EQ(d->bits_left, 0);
    EXPECT_EQ(d->bit_buffer, 0u);
    EXPECT_EQ(raw(), 0x01);
    EXPECT_EQ(raw(), 0x02);
}

TEST_F(BitInput, AlignForRawBytesInsideAWordSkipsNoByte) {
    for (int32_t consumed = 1; consumed <= 15; consumed++) {
        SCOPED_TRACE(consumed);
        start({0x34, 0x12, 0x01, 0x02, 0x03, 0x78, 0x56});
        bits(consumed);
        ASSERT_EQ(align_for_raw_bytes(d), LZX_OK);
        EXPECT_EQ(d->bits_left, 0);
        EXPECT_EQ(d->bit_buffer, 0u);
        EXPECT_EQ(raw(), 0x01);
        EXPECT_EQ(raw(), 0x02);
        EXPECT_EQ(raw(), 0x03);
        // Words are counted from wherever bit reading resumes, odd or not.
        EXPECT_EQ(bits(16), 0x5678u);
        finish();
    }
}

TEST_F(BitInput, AlignForRawBytesRefillsWhenNoByteIsLeft) {
    start({0x34, 0x12, 0x01, 0x02}, 2);
    bits(5);
    ASSERT_EQ(m.reads, 1);
    ASSERT_EQ(align_for_raw_bytes(d), LZX_OK);
    EXPECT_EQ(m.reads, 2);  // made by the alignment itself
    EXPECT_EQ(d->in_ptr, d->in_buf);
    EXPECT_EQ(raw(), 0x01);
}

TEST_F(BitInput, AlignForRawBytesPassesOnAFailingRefill) {
    start({0x34, 0x12, 0x01, 0x02}, 2);
    m.fail_read_at = 2;
    bits(5);
    EXPECT_EQ(align_for_raw_bytes(d), LZX_ERR_READ);
    EXPECT_EQ(d->error, LZX_ERR_READ);
    EXPECT_EQ(d->read_failed, 1);
}

TEST_F(BitInput, PaddingWordSplitAcrossReads) {
    start({0x34, 0x12, 0xFF, 0xFF, 0x01, 0x02}, 3);
    bits(16);
    ASSERT_EQ(align_for_raw_bytes(d), LZX_OK);
    EXPECT_EQ(m.reads, 2);
    EXPECT_EQ(raw(), 0x01);
    EXPECT_EQ(raw(), 0x02);
}

// The end of the input supplies two zero bytes once: here the second half of
// a padding word, then one plain byte, then nothing.
TEST_F(BitInput, PaddingWordCutByTheEndOfInput) {
    start({0x34, 0x12, 0xFF});
    bits(16);
    ASSERT_EQ(align_for_raw_bytes(d), LZX_OK);
    EXPECT_EQ(d->input_end, 1);
    EXPECT_EQ(raw(), 0x00);
    uint8_t value;
    EXPECT_EQ(read_raw_byte(d, &value), LZX_ERR_READ);
    EXPECT_EQ(d->read_failed, 0);
}

TEST_F(BitInput, PaddingWordAtTheEndOfInputUsesBothZeroBytes) {
    start({0x34, 0x12});
    bits(16);
    ASSERT_EQ(align_for_raw_bytes(d), LZX_OK);
    uint8_t value;
    EXPECT_EQ(read_raw_byte(d, &value), LZX_ERR_READ);
}

TEST_F(BitInput, EndOfInputReadsAsTwoZeroPlainBytes) {
    start({0x34, 0x12});
    bits(5);
    ASSERT_EQ(align_for_raw_bytes(d), LZX_OK);  // refills: the end, supplied as zeros
    EXPECT_EQ(d->input_end, 1);
    EXPECT_EQ(raw(), 0x00);
    EXPECT_EQ(raw(), 0x00);
    uint8_t value;
    EXPECT_EQ(read_raw_byte(d, &value), LZX_ERR_READ);
    EXPECT_EQ(d->error, LZX_ERR_READ);
    EXPECT_EQ(m.reads, 3);
}

// A word whose two bytes come from two reads is joined from both; nothing
// behind what a read delivered is used.
TEST_F(BitInput, WordsSplitAcrossReads) {
    for (int32_t chunk : {1, 3, 5}) {
        SCOPED_TRACE(chunk);
        start(THREE_WORDS, chunk);
        EXPECT_EQ(bits(16), 0x1234u);
        EXPECT_EQ(bits(16), 0x5678u);
        EXPECT_EQ(bits(16), 0x9ABCu);
        EXPECT_LE(d->in_ptr, d->in_end);
        finish();
    }
}

TEST_F(BitInput, PlainBytesAcrossOddReads) {
    start({0x34, 0x12, 0x01, 0x02, 0x03, 0x04, 0x05}, 3);
    bits(3);
    ASSERT_EQ(align_for_raw_bytes(d), LZX_OK);
    for (uint8_t expected = 1; expected <= 5; expected++) EXPECT_EQ(raw(), expected);
    EXPECT_EQ(raw(), 0x00);  // then the end of input
    EXPECT_EQ(raw(), 0x00);
}

// An odd-length input: the last word takes its high byte from the first of
// the two zero bytes that stand for the end, and the word after that cannot
// be completed.
TEST_F(BitInput, OddLengthInputEndsInsideAWord) {
    start({0x34, 0x12, 0xAB});
    EXPECT_EQ(bits(16), 0x1234u);
    EXPECT_EQ(bits(16), 0x00ABu);
    EXPECT_EQ(d->input_end, 1);
    EXPECT_EQ(need_bits(d, 1), LZX_ERR_READ);
    EXPECT_EQ(d->read_failed, 0);
}

}  // namespace
