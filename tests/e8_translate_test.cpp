// E8 call translation: which bytes are looked at as opcodes, which operands
// are turned back into relative ones and into what, and when lzx_prepare_frame
// translates a finished frame (into e8_buffer, never in the window) and how it
// keeps the translation position.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "lzx/decoder.h"
#include "lzx/e8_translate.h"
#include "tests/support/mem_io.h"

namespace {

// Puts a call opcode at pos with a little-endian 32-bit operand behind it.
void put_call(std::vector<uint8_t>& buffer, size_t pos, int32_t operand) {
    const auto v = static_cast<uint32_t>(operand);
    buffer[pos] = 0xE8;
    for (size_t k = 0; k < 4; k++) buffer[pos + 1 + k] = static_cast<uint8_t>(v >> (8 * k));
}

int32_t operand_at(const uint8_t* buffer, size_t pos) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; k++) v |= static_cast<uint32_t>(buffer[pos + 1 + k]) << (8 * k);
    return static_cast<int32_t>(v);
}

int32_t operand_at(const std::vector<uint8_t>& buffer, size_t pos) {
    return operand_at(buffer.data(), pos);
}

void translate(std::vector<uint8_t>& buffer, int32_t position, int32_t translation_size) {
    lzx_e8_translate(buffer.data(), static_cast<int32_t>(buffer.size()), position, translation_size);
}

const int32_t T = 12000000;  // a typical translation size

// The first frame: the operand of a call at position 16 is in range from -16
// (minus its own position) up to T - 1; negative ones get T added, others
// lose the position. The scan goes on after the four operand bytes, in
// range or not.
TEST(E8Translate, FirstFrameOperands) {
    struct row {
        int32_t operand;
        int32_t expected;
    };
    const row rows[] = {
        {48, 32},
        {0, -16},
        {T - 1, T - 17},
        {-5, T - 5},
        {-16, T - 16},
        {-17, -17},
        {T, T},
        {INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.operand);
        std::vector<uint8_t> frame(32768, 0x90);
        put_call(frame, 16, r.operand);
        put_call(frame, 21, 1000);  // right behind the operand
        std::vector<uint8_t> expected = frame;
        put_call(expected, 16, r.expected);
        put_call(expected, 21, 1000 - 21);
        translate(frame, 0, T);
        EXPECT_EQ(operand_at(frame, 16), r.expected);
        EXPECT_EQ(operand_at(frame, 21), 1000 - 21);
        EXPECT_TRUE(frame == expected);  // nothing else changed
    }
}

// The position counts from the buffer's own start position: what is
// subtracted is the output position of the opcode byte itself.
TEST(E8Translate, PositionOfALaterFrame) {
    std::vector<uint8_t> frame(32768, 0);
    put_call(frame, 0, 70000);
    put_call(frame, 300, 70000);
    put_call(frame, 400, -65536 - 401);  // just below minus its position
    put_call(frame, 500, -65536 - 500);  // exactly minus its position
    translate(frame, 65536, T);
    EXPECT_EQ(operand_at(frame, 0), 70000 - 65536);
    EXPECT_EQ(operand_at(frame, 300), 70000 - 65836);
    EXPECT_EQ(operand_at(frame, 400), -65536 - 401);
    EXPECT_EQ(operand_at(frame, 500), -65536 - 500 + T);
}

// Opcodes are looked at only up to size - 11, so every operand looked at
// lies inside the buffer.
TEST(E8Translate, LastTenBytesAreNeverOpcodes) {
    const int32_t position = 32768;
    for (size_t pos = 32768 - 13; pos <= 32768 - 5; pos++) {
        SCOPED_TRACE(pos);
        std::vector<uint8_t> frame(32768, 0);
        put_call(frame, pos, 100);
        std::vector<uint8_t> before = frame;
        translate(frame, position, T);
        if (pos <= 32768 - 11) {
            EXPECT_EQ(operand_at(frame, pos), 100 - position - static_cast<int32_t>(pos));
        } else {
            EXPECT_TRUE(frame == before);
        }
    }
}

TEST(E8Translate, ElevenBytesLookOnlyAtTheFirst) {
    std::vector<uint8_t> frame(11, 0);
    put_call(frame, 0, 7);
    translate(frame, 1000, T);
    EXPECT_EQ(operand_at(frame, 0), 7 - 1000);

    std::vector<uint8_t> second(11, 0);
    put_call(second, 1, 7);
    std::vector<uint8_t> before = second;
    translate(second, 1000, T);
    EXPECT_TRUE(second == before);

    std::vector<uint8_t> twelve(12, 0);  // one byte more: byte 1 is looked at
    put_call(twelve, 1, 7);
    translate(twelve, 1000, T);
    EXPECT_EQ(operand_at(twelve, 1), 7 - 1001);
}

// Five 0xE8 in a row: the first is an opcode and the other four its operand
// 0xE8E8E8E8, a negative value that is in range only once the position is at
// least its magnitude. The byte after the five is looked at next.
TEST(E8Translate, FiveE8InARow) {
    const int32_t magnitude = 387389208;  // -(int32_t)0xE8E8E8E8
    struct row {
        int32_t position;  // of the buffer; the run starts at 100
        bool translated;
    };
    const row rows[] = {{0, false}, {magnitude - 101, false}, {magnitude - 100, true}, {magnitude, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.position);
        std::vector<uint8_t> frame(4096, 0);
        std::memset(frame.data() + 100, 0xE8, 5);
        put_call(frame, 105, 50);
        translate(frame, r.position, 400000000);
        EXPECT_EQ(operand_at(frame, 100), r.translated ? -magnitude + 400000000 : -magnitude);
        EXPECT_EQ(operand_at(frame, 105), 50 - (r.position + 105));
    }
}

// The rule, a byte at a time: the reference the scan is checked against.
// The position wraps at 32 bits; the two compares are signed.
void plain_translate(std::vector<uint8_t>& b, int32_t position, int32_t translation_size) {
    const auto limit = static_cast<int64_t>(b.size()) - 10;
    auto cur = static_cast<uint32_t>(position);
    for (int64_t i = 0; i < limit; i++, cur++) {
        const auto at = static_cast<size_t>(i);
        if (b[at] != 0xE8) continue;
        const int32_t value = operand_at(b, at);
        if (value >= static_cast<int32_t>(0u - cur) && value < translation_size) {
            const uint32_t v = static_cast<uint32_t>(value);
            put_call(b, at, static_cast<int32_t>(value < 0 ? v + static_cast<uint32_t>(translation_size) : v - cur));
        }
        i += 4;
        cur += 4;
    }
}

// Operands at the edges of the range for an opcode at running position cur:
// -cur and T - 1 are the last in range, -cur - 1 and T the first out of it.
int32_t edge_operand(uint32_t pick, uint32_t cur, int32_t translation_size) {
    const auto t = static_cast<uint32_t>(translation_size);
    const uint32_t picks[] = {0u - cur, 0u - cur - 1, t - 1, t, 0, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, t - cur - 1};
    return static_cast<int32_t>(picks[pick % std::size(picks)]);
}

// Random buffers against the plain rule. Thick with 0xE8, so that opcodes
// fall at every offset of the scan's blocks, runs of them straddle blocks and
// the last ten bytes, and an operand often holds an 0xE8 that must not be
// taken; operands are often small values (bytes 0x00 and 0xFF) or at the
// edges of the range. Positions and translation sizes cover buffers that
// start at 0, reach the translation size, pass 2^31 (where the position
// wraps to negative values) and sizes that are 1, the largest, or 2^31 and
// more (negative).
TEST(E8Translate, MatchesThePlainRule) {
    struct row {
        int32_t position;
        int32_t translation_size;
    };
    const row rows[] = {
        {0, T},
        {65536, T},
        {T - 20000, T},  // positions pass the translation size
        {0, 1},
        {1000, INT32_MAX},
        // In a frame of 32768 bytes the last opcode position is INT32_MAX,
        // then one past it.
        {INT32_MAX - 32757, INT32_MAX},
        {INT32_MAX - 32756, INT32_MAX},
        {INT32_MAX - 1000, T},  // wraps to negative inside the buffer
        {INT32_MIN, T},
        {-5000, T},
        {-1, 60000},
        {4096, 0},
        {4096, -5},
        {4096, INT32_MIN},
        {INT32_MAX - 500, static_cast<int32_t>(0xC0000000u)},
    };
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 160; n++) sizes.push_back(n);
    for (size_t n : {255u, 256u, 4095u, 32768u}) sizes.push_back(n);
    std::mt19937 rng(12345);
    for (const row& r : rows) {
        for (size_t n : sizes) {
            for (uint32_t density : {2u, 3u, 8u, 64u}) {
                SCOPED_TRACE(testing::Message() << n << " bytes at " << r.position << ", translation size "
                                                << r.translation_size << ", 1 in " << density);
                std::vector<uint8_t> frame(n);
                const uint8_t filler[4] = {0x00, 0x00, 0xFF, 0x41};
                for (auto& byte : frame) byte = rng() % density == 0 ? 0xE8 : filler[rng() % 4];
                for (size_t i = 0; i + 5 <= n; i++) {
                    if (frame[i] != 0xE8 || rng() % 3 != 0) continue;
                    const uint32_t cur = static_cast<uint32_t>(r.position) + static_cast<uint32_t>(i);
                    put_call(frame, i, edge_operand(rng(), cur, r.translation_size));
                }
                std::vector<uint8_t> expected = frame;
                plain_translate(expected, r.position, r.translation_size);
                translate(frame, r.position, r.translation_size);
                ASSERT_TRUE(frame == expected);
            }
        }
    }
}

// Two opcodes (or one with an 0xE8 in its operand) at every pair of nearby
// offsets across two block edges and into the last ten bytes, for buffer
// ends that cut the last block at every length.
TEST(E8Translate, OpcodePairsAtEveryOffset) {
    for (size_t n = 64; n <= 150; n++) {
        for (size_t a = 0; a < n; a++) {
            for (size_t gap = 1; gap <= 6; gap++) {
                SCOPED_TRACE(testing::Message() << n << " bytes, 0xE8 at " << a << " and " << a + gap);
                std::vector<uint8_t> frame(n, 0);
                frame[a] = 0xE8;
                if (a + gap < n) frame[a + gap] = 0xE8;
                std::vector<uint8_t> expected = frame;
                plain_translate(expected, 100, T);
                translate(frame, 100, T);
                ASSERT_TRUE(frame == expected);
            }
        }
    }
}

// Runs of 0xE8 of every length from every offset: only every fifth byte of a
// run is an opcode, whose operand 0xE8E8E8E8 is in range once the position
// is at least its magnitude (387389208).
TEST(E8Translate, RunsOfE8) {
    for (int32_t position : {0, 387389208 - 100, 387389208}) {
        for (size_t start = 0; start < 80; start++) {
            for (size_t length = 1; length <= 80; length++) {
                SCOPED_TRACE(testing::Message() << "run of " << length << " from " << start << " at " << position);
                std::vector<uint8_t> frame(160, 0x11);  // runs reach the last byte
                std::memset(frame.data() + start, 0xE8, length);
                std::vector<uint8_t> expected = frame;
                plain_translate(expected, position, 400000000);
                translate(frame, position, 400000000);
                ASSERT_TRUE(frame == expected);
            }
        }
    }
}

// Positions and translation sizes where plain signed arithmetic would
// overflow: the scan must stay defined (the sanitizer build checks that) and
// give the 32-bit results.
TEST(E8Translate, LargePositionsAndSizes) {
    // A translation size of 2^31 or more arrives as a negative value; an
    // operand below it gets it added, which wraps.
    const auto huge = static_cast<int32_t>(0xC0000000u);
    std::vector<uint8_t> frame(64, 0);
    put_call(frame, 0, -2000000000);
    translate(frame, 0x7FFF0000, huge);
    EXPECT_EQ(static_cast<uint32_t>(operand_at(frame, 0)), static_cast<uint32_t>(-2000000000) + 0xC0000000u);

    // The running position passes INT32_MAX inside the buffer.
    std::vector<uint8_t> passing(4096, 0xE8);
    put_call(passing, 0, 5);
    translate(passing, INT32_MAX - 100, INT32_MAX);
    EXPECT_EQ(operand_at(passing, 0), static_cast<int32_t>(5 - static_cast<int64_t>(INT32_MAX - 100)));

    std::vector<uint8_t> negative(4096, 0xE8);
    translate(negative, INT32_MIN, T);
    translate(negative, -1, INT32_MIN);
}

class PrepareFrame : public ::testing::Test {
protected:
    void SetUp() override {
        mem_io_init(&m);
        d = lzx_create(&m.ops, mem_io_input(&m), mem_io_output(&m));
        ASSERT_NE(d, nullptr);
        for (uint32_t i = 0; i < 32768; i++) d->window[i] = static_cast<uint8_t>(i % 200);
        m.calls.clear();
    }
    void TearDown() override {
        lzx_destroy(d);
        EXPECT_EQ(m.live_allocs, 0);
        EXPECT_EQ(m.reads + m.writes, 0);
    }

    void put_window_call(uint32_t pos, int32_t operand) {
        const auto v = static_cast<uint32_t>(operand);
        d->window[pos] = 0xE8;
        for (uint32_t k = 0; k < 4; k++) d->window[pos + 1 + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    std::vector<uint8_t> window() const { return {d->window, d->window + 32768}; }
    bool from_window(uint32_t frame_size) const {
        return d->out_ptr == d->window + d->frame_pos && d->out_end == d->out_ptr + frame_size;
    }
    bool from_e8_buffer(uint32_t frame_size) const {
        return d->out_ptr == d->e8_buffer && d->out_end == d->e8_buffer + frame_size;
    }

    mem_io m;
    lzx_decoder* d = nullptr;
};

TEST_F(PrepareFrame, TranslatesACopyAndLeavesTheWindowAlone) {
    d->e8_started = 1;
    d->e8_file_size = T;
    put_window_call(16, 48);
    put_window_call(32768 - 11, -5);
    const std::vector<uint8_t> before = window();

    lzx_prepare_frame(d, 32768);
    ASSERT_TRUE(from_e8_buffer(32768));
    EXPECT_TRUE(window() == before);  // later matches copy untranslated bytes
    std::vector<uint8_t> expected = before;
    put_call(expected, 16, 32);
    put_call(expected, 32768 - 11, T - 5);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), d->e8_buffer));
    EXPECT_EQ(d->e8_cur_pos, 32768);
    EXPECT_EQ(m.calls, "c");  // the copy goes through the system
}

// A frame that starts inside the window (the last, short frame of a stream
// with a set length) is copied from there and translated at e8_cur_pos.
TEST_F(PrepareFrame, FrameStartingInsideTheWindow) {
    d->e8_started = 1;
    d->e8_file_size = T;
    d->frame = 3;
    d->frame_pos = 16384;
    d->e8_cur_pos = 3 * 32768;
    put_window_call(16384 + 100, 5000);
    lzx_prepare_frame(d, 1000);
    ASSERT_TRUE(from_e8_buffer(1000));
    EXPECT_EQ(operand_at(d->e8_buffer, 100), 5000 - (3 * 32768 + 100));
    EXPECT_EQ(d->e8_buffer[0], d->window[16384]);
    EXPECT_EQ(d->e8_cur_pos, 3 * 32768 + 1000);
}

// The conditions for translating, one at a time, and what each does to the
// translation position.
TEST_F(PrepareFrame, WhenAFrameIsTranslated) {
    struct row {
        const char* name;
        uint8_t e8_started;
        int32_t e8_file_size;
        uint32_t frame;
        uint32_t frame_size;
        bool translated;
        int32_t cur_pos_step;
        int32_t operand_after = 1 - 4096;  // operand 1 seen at position 4096
    };
    const row rows[] = {
        {"armed, first frame", 1, T, 0, 32768, true, 32768},
        {"not armed yet: position still counts", 0, T, 0, 32768, false, 32768},
        {"no translation size: position stands still", 1, 0, 0, 32768, false, 0},
        {"neither", 0, 0, 0, 32768, false, 0},
        {"frame 32768 is the last translated", 1, T, 32768, 32768, true, 32768},
        {"frame 32769 never is", 1, T, 32769, 32768, false, 32768},
        {"much later frame", 1, T, 0xFFFFFFFF, 32768, false, 32768},
        {"11 bytes", 1, T, 0, 11, true, 11},
        {"10 bytes", 1, T, 0, 10, false, 10},
        {"1 byte", 1, T, 0, 1, false, 1},
        {"empty frame", 1, T, 0, 0, false, 0},
        // Compared signed, such a size is below every positive operand.
        {"translation size of 2^31 or more", 1, INT32_MIN, 0, 32768, true, 32768, 1},
    };
    put_window_call(0, 1);
    const std::vector<uint8_t> before = window();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        d->e8_started = r.e8_started;
        d->e8_file_size = r.e8_file_size;
        d->frame = r.frame;
        d->e8_cur_pos = 4096;
        m.calls.clear();
        lzx_prepare_frame(d, r.frame_size);
        if (r.translated) {
            ASSERT_TRUE(from_e8_buffer(r.frame_size));
            EXPECT_EQ(operand_at(d->e8_buffer, 0), r.operand_after);
        } else {
            ASSERT_TRUE(from_window(r.frame_size));
            EXPECT_EQ(m.calls, "");  // no copy
        }
        EXPECT_EQ(d->e8_cur_pos, 4096 + r.cur_pos_step);
        EXPECT_TRUE(window() == before);
    }
}

TEST_F(PrepareFrame, PositionKeepsGrowingAcrossFrames) {
    d->e8_started = 1;
    d->e8_file_size = T;
    d->frame = 32767;
    d->e8_cur_pos = 32767 * 32768;
    put_window_call(20, 1000);
    for (int32_t k = 0; k < 3; k++) {
        SCOPED_TRACE(d->frame);
        const int32_t cur = d->e8_cur_pos;
        lzx_prepare_frame(d, 32768);
        if (d->frame <= 32768) {
            ASSERT_TRUE(from_e8_buffer(32768));
            EXPECT_EQ(operand_at(d->e8_buffer, 20), 1000 - (cur + 20));
        } else {
            ASSERT_TRUE(from_window(32768));
        }
        EXPECT_EQ(d->e8_cur_pos, cur + 32768);
        d->frame++;
    }
}

// A stream with a translation size but no translation in use keeps counting
// past 2^31 bytes; the count wraps rather than overflowing.
TEST_F(PrepareFrame, PositionCountWrapsWithoutOverflow) {
    d->e8_file_size = T;
    d->frame = 70000;
    d->e8_cur_pos = INT32_MAX - 100;
    lzx_prepare_frame(d, 32768);
    EXPECT_EQ(d->e8_cur_pos, static_cast<int32_t>(static_cast<uint32_t>(INT32_MAX - 100) + 32768u));
    EXPECT_TRUE(from_window(32768));
}

}  // namespace
