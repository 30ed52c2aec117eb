// lzx_decode over streams of uncompressed blocks: the stream and block
// headers, padding, how requests, frames and pending output meet, failures
// and their stickiness, reset points, a set output length, and independence
// from how the input is cut into reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lzx/decoder.h"
#include "tests/support/bit_writer.h"
#include "tests/support/mem_io.h"
#include "tests/support/stored_blocks.h"

namespace {

constexpr size_t FRAME = 32768;

// Filler without any 0xE8, for streams whose output must not depend on
// translation.
std::vector<uint8_t> data_without_calls(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes = fixture_bytes(size, seed);
    std::replace(bytes.begin(), bytes.end(), uint8_t{0xE8}, uint8_t{0xE9});
    return bytes;
}

std::vector<uint8_t> prefix(const std::vector<uint8_t>& bytes, size_t size) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size()))};
}

class FrameLoop : public ::testing::Test {
protected:
    void start(std::vector<uint8_t> stream, int32_t chunk = 0) {
        if (d) finish();
        mem_io_init(&m, std::move(stream), chunk);
        d = lzx_create(&m.ops, mem_io_input(&m), mem_io_output(&m));
        ASSERT_NE(d, nullptr);
        m.calls.clear();
    }
    void finish() {
        lzx_destroy(d);
        d = nullptr;
        EXPECT_EQ(m.live_allocs, 0);
        m = mem_io{};
    }
    void TearDown() override {
        if (d) finish();
    }
    // A failed decoder answers with its stored code and touches nothing.
    void expect_sticky(int32_t code) {
        const std::string calls = m.calls;
        const int32_t reads = m.reads, writes = m.writes;
        EXPECT_EQ(d->error, code);
        EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), code);
        EXPECT_EQ(lzx_decode(d, 1), code);
        EXPECT_EQ(m.calls, calls);
        EXPECT_EQ(m.reads, reads);
        EXPECT_EQ(m.writes, writes);
    }
    int32_t pending() const { return static_cast<int32_t>(d->out_end - d->out_ptr); }

    mem_io m;
    lzx_decoder* d = nullptr;
};

TEST_F(FrameLoop, StreamHeaderTranslationSize) {
    struct row {
        const char* name;
        bool flag;
        uint32_t size;  // as sent: high half, then low half
        int32_t expected;
    };
    const row rows[] = {
        {"no translation", false, 0, 0},
        {"halves in order", true, 0x00010002, 65538},
        {"typical", true, 12000000, 12000000},
        {"flag with size 0", true, 0, 0},
        {"2^31 + 1 wraps into the field", true, 0x80000001, static_cast<int32_t>(0x80000001u)},
        {"all ones", true, 0xFFFFFFFF, -1},
    };
    const std::vector<uint8_t> data = data_without_calls(FRAME, 7);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bit_writer w;
        put_stream_header(&w, r.flag, r.size);
        put_uncompressed_block(&w, data, {0x11, 0x22, 0x33});
        start(bit_writer_finish(&w));
        ASSERT_EQ(lzx_decode(d, 100), LZX_OK);
        EXPECT_EQ(d->e8_file_size, r.expected);
        EXPECT_EQ(d->header_read, 1);
        EXPECT_EQ(d->r0, 0x11u);  // the block header was found right after it
        EXPECT_EQ(m.output, prefix(data, 100));
    }
}

TEST_F(FrameLoop, UncompressedHeaderSetsOffsetsAndArmsTranslation) {
    bit_writer w;
    put_stream_header(&w, false);
    put_uncompressed_block(&w, fixture_bytes(FRAME, 3), {0x04030201, 0, 0xFFFFFFFF});
    start(bit_writer_finish(&w));
    ASSERT_EQ(lzx_decode(d, 100), LZX_OK);
    EXPECT_EQ(d->r0, 0x04030201u);  // little-endian
    EXPECT_EQ(d->r1, 0u);           // taken as they are
    EXPECT_EQ(d->r2, 0xFFFFFFFFu);
    EXPECT_EQ(d->e8_started, 1);
    EXPECT_EQ(d->block_type, 3);
    EXPECT_EQ(d->block_length, FRAME);
}

// Streams of uncompressed blocks, each decoded with the program's request
// and with reads of many sizes: only whole frames come out, the end of the
// input ends the stream, and the way the input is cut into reads changes
// nothing.
TEST_F(FrameLoop, StreamsEndToEndWithAnyReadSize) {
    struct row {
        const char* name;
        std::vector<size_t> blocks;
        std::vector<uint8_t> trailer;  // bytes after the last block
        int32_t rc;
        size_t output;
    };
    const row rows[] = {
        // 16 bits of header and the 16 zero bits of the end make a whole
        // block header, of type 0.
        {"header only", {}, {}, LZX_ERR_DECODE, 0},
        {"one frame exactly", {FRAME}, {}, LZX_ERR_READ, FRAME},
        {"one block over two frames, under three", {70000}, {}, LZX_ERR_READ, 2 * FRAME},
        {"odd blocks back to back", {5, 32763, 1, 40001, 3}, {}, LZX_ERR_READ, 2 * FRAME},
        {"blocks of length 0", {0, FRAME, 0, 0, 100}, {}, LZX_ERR_READ, FRAME},
        {"block ending on a frame boundary", {FRAME + 7, FRAME - 7}, {}, LZX_ERR_READ, 2 * FRAME},
        {"odd total length", {40000}, {0x07}, LZX_ERR_READ, FRAME},
        {"trailing bits give block type 7", {40000}, {0xFF, 0xFF}, LZX_ERR_DECODE, FRAME},
    };
    for (const row& r : rows) {
        plain_stream s = blocks_stream(r.blocks);
        s.stream.insert(s.stream.end(), r.trailer.begin(), r.trailer.end());
        for (int32_t chunk : {0, 1, 2, 3, 7, 4096}) {
            SCOPED_TRACE(std::string(r.name) + ", reads of " + std::to_string(chunk));
            start(s.stream, chunk);
            EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), r.rc);
            EXPECT_EQ(d->read_failed, 0);
            ASSERT_EQ(m.output.size(), r.output);
            EXPECT_TRUE(m.output == prefix(s.data, r.output));
            for (int32_t size : m.write_sizes) EXPECT_EQ(size, static_cast<int32_t>(FRAME));
        }
    }
}

// A missing padding byte at the very end: the skip takes the first of the
// zero bytes that stand for the end, whatever the reads.
TEST_F(FrameLoop, PaddingByteMissingAtTheEnd) {
    plain_stream s = blocks_stream({40001});
    s.stream.pop_back();
    for (int32_t chunk : {0, 1, 3, 4096}) {
        SCOPED_TRACE(chunk);
        start(s.stream, chunk);
        EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_READ);
        EXPECT_TRUE(m.output == prefix(s.data, FRAME));
    }
}

// Without its padding byte an odd block is still followed by a skipped byte,
// which is then the first byte of the next header: that header is read one
// byte late, and its type comes out as 0.
TEST_F(FrameLoop, PaddingByteMissingBeforeTheNextHeader) {
    const std::vector<uint8_t> first = fixture_bytes(5, 1);
    const std::vector<uint8_t> second = fixture_bytes(FRAME, 2);
    for (bool with_padding : {true, false}) {
        SCOPED_TRACE(with_padding ? "with padding" : "without");
        bit_writer w;
        put_stream_header(&w, false);
        put_uncompressed_header(&w, 5);
        bit_writer_raw(&w, first.data(), first.size());
        if (with_padding) bit_writer_raw(&w, first.data(), 1);  // any value
        put_uncompressed_block(&w, second);
        start(bit_writer_finish(&w));
        if (with_padding) {
            EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_READ);
            std::vector<uint8_t> expected = first;
            expected.insert(expected.end(), second.begin(), second.begin() + (FRAME - 5));
            EXPECT_TRUE(m.output == expected);
        } else {
            EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_DECODE);
            EXPECT_TRUE(m.output.empty());
        }
    }
}

// When the block length ends on a word boundary, a whole padding word comes
// before R0. Streams of uncompressed blocks alone never end a header there,
// so the bit reader is left holding the first 11 header bits, as after a
// compressed block that ends 5 bits into a word.
TEST_F(FrameLoop, HeaderEndingOnAWordBoundaryIsFollowedByAPaddingWord) {
    const std::vector<uint8_t> data = fixture_bytes(FRAME, 5);
    bit_writer w;
    bit_writer_put(&w, 0x80, 8);     // block length, the rest of the high 16 bits (0x0080)
    bit_writer_put(&w, 0x00, 8);     // block length, low 8 bits: 32768 in all
    bit_writer_put(&w, 0xFFFF, 16);  // padding word
    bit_writer_raw_u32(&w, 0x0A0B0C0D);
    bit_writer_raw_u32(&w, 2);
    bit_writer_raw_u32(&w, 3);
    bit_writer_raw(&w, data.data(), data.size());
    start(bit_writer_finish(&w));
    d->header_read = 1;
    d->bit_buffer = 0x300u << 21;  // block type 3, then the top 8 length bits (0)
    d->bits_left = 11;
    ASSERT_EQ(lzx_decode(d, 100), LZX_OK);
    EXPECT_EQ(d->r0, 0x0A0B0C0Du);
    EXPECT_EQ(d->r2, 3u);
    EXPECT_EQ(m.output, prefix(data, 100));
}

// Types 0 and 4 to 7 are refused once the whole header, length included,
// has been read: the length is split over two reads, and both are made.
TEST_F(FrameLoop, InvalidBlockTypes) {
    for (uint32_t type : {0u, 4u, 5u, 6u, 7u}) {
        SCOPED_TRACE(type);
        bit_writer w;
        put_stream_header(&w, false);
        bit_writer_put(&w, type, 3);
        bit_writer_put(&w, 0, 16);
        bit_writer_put(&w, 16, 8);
        bit_writer_put(&w, 0xFFFF, 16);  // more than the header needs
        start(bit_writer_finish(&w), 2);
        EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_DECODE);
        EXPECT_EQ(m.reads, 2);
        EXPECT_EQ(m.writes, 0);
        expect_sticky(LZX_ERR_DECODE);
    }
}

// Requests smaller than a frame: the rest of the frame waits, and the next
// call writes it before anything else, without reading when that is enough.
TEST_F(FrameLoop, SmallRequestsDrainThePendingFrameFirst) {
    plain_stream s = blocks_stream({100000});
    start(s.stream);

    ASSERT_EQ(lzx_decode(d, 1000), LZX_OK);
    EXPECT_EQ(m.write_sizes, std::vector<int32_t>{1000});
    EXPECT_EQ(pending(), 31768);
    EXPECT_EQ(d->offset, 1000);
    const int32_t reads = m.reads;

    m.calls.clear();
    ASSERT_EQ(lzx_decode(d, 5000), LZX_OK);
    EXPECT_EQ(m.calls, "w");  // met by the pending bytes alone
    EXPECT_EQ(m.reads, reads);
    EXPECT_EQ(pending(), 26768);

    ASSERT_EQ(lzx_decode(d, 40000), LZX_OK);  // the rest of frame 0, then part of frame 1
    EXPECT_EQ(m.write_sizes, (std::vector<int32_t>{1000, 5000, 26768, 13232}));
    EXPECT_EQ(d->frame, 2u);
    EXPECT_EQ(d->offset, 46000);
    EXPECT_TRUE(m.output == prefix(s.data, 46000));

    EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_READ);
    EXPECT_TRUE(m.output == prefix(s.data, 3 * FRAME));
}

// A request that ends on a frame boundary decodes one frame more, writes it
// with a count of 0 and leaves it pending whole.
TEST_F(FrameLoop, RequestOfOneFrameDecodesTwo) {
    plain_stream s = blocks_stream({70000});
    start(s.stream);
    ASSERT_EQ(lzx_decode(d, 32768), LZX_OK);
    EXPECT_EQ(m.write_sizes, (std::vector<int32_t>{32768, 0}));
    EXPECT_EQ(d->frame, 2u);
    EXPECT_EQ(pending(), 32768);
    EXPECT_TRUE(m.output == prefix(s.data, FRAME));

    m.calls.clear();
    ASSERT_EQ(lzx_decode(d, 32768), LZX_OK);
    EXPECT_EQ(m.calls, "w");
    EXPECT_EQ(m.write_sizes.back(), 32768);
    EXPECT_TRUE(m.output == prefix(s.data, 2 * FRAME));

    EXPECT_EQ(lzx_decode(d, 1), LZX_ERR_READ);  // frame 2 cannot be completed
    EXPECT_EQ(m.output.size(), 2 * FRAME);
}

TEST_F(FrameLoop, EmptyNegativeAndMissingRequests) {
    plain_stream s = blocks_stream({70000});
    start(s.stream);
    EXPECT_EQ(lzx_decode(d, 0), LZX_OK);
    EXPECT_EQ(m.calls, "");
    EXPECT_EQ(lzx_decode(d, -1), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_decode(d, INT32_MIN), LZX_ERR_ARGS);
    EXPECT_EQ(m.calls, "");
    EXPECT_EQ(d->error, LZX_OK);  // not stored

    ASSERT_EQ(lzx_decode(d, 1000), LZX_OK);
    m.calls.clear();
    EXPECT_EQ(lzx_decode(d, 0), LZX_OK);  // pending bytes stay pending
    EXPECT_EQ(m.calls, "");
    EXPECT_EQ(pending(), 31768);

    EXPECT_EQ(lzx_decode(nullptr, 100), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_decode(nullptr, 0), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_READ);
    EXPECT_TRUE(m.output == prefix(s.data, 2 * FRAME));
}

// A write that takes less than asked, or fails, at the k-th write call: the
// frames before it are out, and the decoder stays failed.
TEST_F(FrameLoop, WriteFailures) {
    struct row {
        const char* name;
        bool short_write;
        int32_t at;
        int32_t first_request;  // 0: only the program's request
        size_t output;
    };
    const row rows[] = {
        {"first frame fails", false, 1, 0, 0},
        {"first frame short", true, 1, 0, FRAME - 1},
        {"second frame fails", false, 2, 0, FRAME},
        {"second frame short", true, 2, 0, 2 * FRAME - 1},
        {"zero-count write of the extra frame fails", false, 2, 32768, FRAME},
        {"flush of pending bytes fails", false, 2, 1000, 1000},
        {"flush of pending bytes short", true, 2, 1000, 1000 + 31767},
    };
    plain_stream s = blocks_stream({100000});
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        start(s.stream);
        if (r.short_write)
            m.short_write_at = r.at;
        else
            m.fail_write_at = r.at;
        if (r.first_request == 32768) {
            EXPECT_EQ(lzx_decode(d, r.first_request), LZX_ERR_WRITE);
        } else {
            if (r.first_request) {
                ASSERT_EQ(lzx_decode(d, r.first_request), LZX_OK);
            }
            EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_WRITE);
        }
        EXPECT_EQ(m.writes, r.at);
        ASSERT_EQ(m.output.size(), r.output);
        EXPECT_TRUE(m.output == prefix(s.data, r.output));
        expect_sticky(LZX_ERR_WRITE);
    }
}

// A read that fails at the k-th call ends decoding as a read failure, told
// apart from running out; frames completed before it are out.
TEST_F(FrameLoop, ReadFailures) {
    plain_stream s = blocks_stream({100000});  // 100016 bytes: 11 reads of 10000, then the end
    struct row {
        int32_t at;
        size_t output;
    };
    // Read 12 finds the end, read 13 would find it again (the end of the
    // stream) and read 14 is never made.
    const row rows[] = {{1, 0},          {2, 0},          {4, 0},          {5, FRAME},
                        {11, 3 * FRAME}, {12, 3 * FRAME}, {13, 3 * FRAME}, {14, 3 * FRAME}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.at);
        start(s.stream, 10000);
        m.fail_read_at = r.at;
        EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_READ);
        EXPECT_EQ(d->read_failed, r.at <= 13 ? 1 : 0);
        EXPECT_EQ(m.reads, std::min(r.at, 13));
        ASSERT_EQ(m.output.size(), r.output);
        EXPECT_TRUE(m.output == prefix(s.data, r.output));
        expect_sticky(LZX_ERR_READ);
    }
}

// With a reset interval of 1 every frame starts with a stream header, and a
// block may not run from one frame into the next.
TEST_F(FrameLoop, ResetIntervalOne) {
    const std::vector<uint8_t> a = data_without_calls(FRAME, 1), b = data_without_calls(FRAME, 2);
    bit_writer w;
    put_stream_header(&w, false);
    put_uncompressed_block(&w, a, {5, 6, 7});
    put_stream_header(&w, true, 12000000);
    put_uncompressed_block(&w, b, {8, 9, 10});
    put_stream_header(&w, false);
    put_uncompressed_block(&w, fixture_bytes(100, 3));
    const std::vector<uint8_t> stream = bit_writer_finish(&w);

    start(stream);
    d->reset_interval = 1;
    ASSERT_EQ(lzx_decode(d, 40000), LZX_OK);  // frames 0 and 1
    EXPECT_EQ(d->e8_file_size, 12000000);     // from frame 1's header
    EXPECT_EQ(d->r0, 8u);
    EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_READ);
    std::vector<uint8_t> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_TRUE(m.output == expected);

    // Without reset points the second stream header is read as a block
    // header: its flag and the top of 12000000 give block type 4.
    start(stream);
    EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_DECODE);
    EXPECT_TRUE(m.output == a);

    // A block that runs on past frame 0. Its bytes from 32768 on would read
    // as a stream header and a valid block if the reset were made anyway.
    bit_writer inner;
    put_stream_header(&inner, false);
    put_uncompressed_block(&inner, fixture_bytes(FRAME, 4));
    std::vector<uint8_t> across = fixture_bytes(FRAME, 5);
    const std::vector<uint8_t> inner_bytes = bit_writer_finish(&inner);
    across.insert(across.end(), inner_bytes.begin(), inner_bytes.end());
    bit_writer outer;
    put_stream_header(&outer, false);
    put_uncompressed_block(&outer, across);
    start(bit_writer_finish(&outer));
    d->reset_interval = 1;
    EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_DECODE);
    EXPECT_TRUE(m.output == prefix(across, FRAME));
    expect_sticky(LZX_ERR_DECODE);
}

TEST_F(FrameLoop, ResetIntervalTwoLetsABlockSpanTwoFrames) {
    const std::vector<uint8_t> a = fixture_bytes(2 * FRAME, 1), b = fixture_bytes(FRAME, 2);
    bit_writer w;
    put_stream_header(&w, false);
    put_uncompressed_block(&w, a);
    put_stream_header(&w, false);
    put_uncompressed_block(&w, b);
    start(bit_writer_finish(&w));
    d->reset_interval = 2;
    EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_READ);
    std::vector<uint8_t> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_TRUE(m.output == expected);
}

// At a reset point the repeated offsets go back to 1. An output length of one
// frame makes frame 1 empty, so it reads its stream header and no block,
// and the values that the reset set are what the call leaves behind.
TEST_F(FrameLoop, ResetPointPutsTheOffsetsBackToOne) {
    bit_writer w;
    put_stream_header(&w, false);
    put_uncompressed_block(&w, fixture_bytes(FRAME, 1), {5, 6, 7});
    put_stream_header(&w, true, 0x00030004);
    put_uncompressed_block(&w, fixture_bytes(FRAME, 2));
    const std::vector<uint8_t> stream = bit_writer_finish(&w);

    start(stream);
    d->reset_interval = 1;
    ASSERT_EQ(lzx_decode(d, 100), LZX_OK);  // frame 0 only
    EXPECT_EQ(d->r0, 5u);

    start(stream);
    d->reset_interval = 1;
    ASSERT_EQ(lzx_decode(d, 32769), LZX_OK);  // frames 0 and 1
    EXPECT_EQ(d->frame, 2u);
    EXPECT_EQ(d->r0, 1u);
    EXPECT_EQ(d->r1, 1u);
    EXPECT_EQ(d->r2, 1u);
    EXPECT_EQ(d->e8_file_size, 0x00030004);
}

// Once an expected length is all delivered, the frames after it are empty:
// they decode nothing, so they have no reset point and no stream header, and
// a stream that ends right after its last frame ends with LZX_OK.
TEST_F(FrameLoop, EmptyFrameAfterTheLengthIsNoResetPoint) {
    bit_writer w;
    put_stream_header(&w, false);
    put_uncompressed_block(&w, fixture_bytes(FRAME, 1), {5, 6, 7});
    const std::vector<uint8_t> stream = bit_writer_finish(&w);
    start(stream);
    d->reset_interval = 1;
    d->length = 32768;
    ASSERT_EQ(lzx_decode(d, 32768), LZX_OK);  // frame 0, then the empty frame 1
    EXPECT_EQ(d->frame, 2u);
    EXPECT_EQ(d->r0, 5u);
    EXPECT_EQ(m.write_sizes, (std::vector<int32_t>{32768, 0}));
}

// A set output length between one and two frames: a whole frame, a short
// one, then empty frames written with a count of 0 until the frame count
// reaches what the request implies, which the output cannot meet.
TEST_F(FrameLoop, OutputLengthEndsTheOutputEarly) {
    plain_stream s = blocks_stream({40000});
    start(s.stream);
    d->length = 40000;
    EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_DECODE);
    ASSERT_EQ(m.write_sizes.size(), 3201u);  // frames 0 .. 3200
    EXPECT_EQ(m.write_sizes[0], 32768);
    EXPECT_EQ(m.write_sizes[1], 40000 - 32768);
    EXPECT_EQ(std::count(m.write_sizes.begin(), m.write_sizes.end(), 0), 3199);
    EXPECT_TRUE(m.output == s.data);
    expect_sticky(LZX_ERR_DECODE);

    start(s.stream);
    d->length = 40000;
    EXPECT_EQ(lzx_decode(d, 40000), LZX_OK);
    EXPECT_EQ(m.write_sizes, (std::vector<int32_t>{32768, 40000 - 32768}));
    EXPECT_TRUE(m.output == s.data);
}

// Translation through the frame loop: each frame is translated on its own,
// at its own output position, and no operand reaches across a frame's end.
TEST_F(FrameLoop, TranslationFrameByFrame) {
    const int32_t t = 12000000;
    std::vector<uint8_t> data = data_without_calls(70000, 9);
    auto put = [&](size_t pos, uint32_t operand) {
        data[pos] = 0xE8;
        for (size_t k = 0; k < 4; k++) data[pos + 1 + k] = static_cast<uint8_t>(operand >> (8 * k));
    };
    put(10, static_cast<uint32_t>(-5));  // -> t - 5
    put(FRAME - 11, 1000);               // last opcode position of frame 0 -> 1000 - 32757
    put(2 * FRAME - 10, 1000);           // first position of frame 1 never looked at
    put(FRAME - 2, 0x0000E8E8);          // operand bytes from FRAME - 1 on, in frame 1
    put(FRAME, 50);                      // frame 1 starts looking at its own first byte -> 50 - 32768
    put(40000, 100000);                  // -> 100000 - 40000
    std::vector<uint8_t> expected = prefix(data, 2 * FRAME);
    auto set = [&](size_t pos, int32_t operand) {
        for (size_t k = 0; k < 4; k++)
            expected[pos + 1 + k] = static_cast<uint8_t>(static_cast<uint32_t>(operand) >> (8 * k));
    };
    set(10, t - 5);
    set(FRAME - 11, 1000 - static_cast<int32_t>(FRAME - 11));
    set(FRAME, 50 - static_cast<int32_t>(FRAME));
    set(40000, 100000 - 40000);

    bit_writer w;
    put_stream_header(&w, true, static_cast<uint32_t>(t));
    put_uncompressed_block(&w, data);
    const std::vector<uint8_t> stream = bit_writer_finish(&w);
    for (int32_t chunk : {0, 1, 7}) {
        SCOPED_TRACE(chunk);
        start(stream, chunk);
        EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_READ);
        ASSERT_EQ(m.output.size(), expected.size());
        EXPECT_TRUE(m.output == expected);
        // The window keeps the bytes as decoded; frame 2 has overwritten its
        // start, frame 1 is still there from 4464 on.
        EXPECT_TRUE(std::equal(d->window + 4464, d->window + FRAME, data.begin() + FRAME + 4464));
    }
}

}  // namespace
