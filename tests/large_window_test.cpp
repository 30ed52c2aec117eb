// The largest window, 2^21 bytes with its 50 position slots: matches at and
// past the window's limits (a distance of the whole window is the last one
// accepted), sources that run back over the window's end, and the offsets of
// the last slot, each decoded by the fast loop and by the careful path alike;
// and every cut of a stream with matches across the whole window, which must
// fail cleanly.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "encoder/encoder.h"
#include "lzx/decoder.h"
#include "tests/support/canonical.h"
#include "tests/support/mem_io.h"
#include "tests/support/stored_blocks.h"

namespace {

constexpr uint32_t BITS = 21;
constexpr uint32_t WINDOW = 1u << BITS;
constexpr uint32_t SLOTS = 50;
constexpr uint32_t PLAIN = 40000;   // bytes of the uncompressed block before the match: past a frame
constexpr uint32_t LITERALS = 400;  // after it, so that the fast loop takes the match

// An uncompressed block of PLAIN bytes that sets R0, then a verbatim block:
// one match of length 2 (slot, extra bits as given), then LITERALS literals.
std::vector<uint8_t> match_stream(const std::vector<uint8_t>& plain, uint32_t r0, uint32_t slot, uint32_t offset_bits) {
    bit_writer w;
    put_stream_header(&w, false);
    put_uncompressed_block(&w, plain, {r0, 1, 1});
    held_lengths held;
    block_trees trees;
    trees.type = 1;
    trees.position_slots = SLOTS;
    const auto main = canonical_complete_lengths(FIXTURE_MAIN_SYMBOLS, {'A', match_element(slot, 2)}, 0, 16);
    std::copy(main.begin(), main.end(), trees.main);
    put_block_header(&w, &held, trees, 2 + LITERALS, true);
    const block_codes codes = block_codes_from(trees);
    put_match(&w, codes, slot, 2, offset_bits);
    for (uint32_t i = 0; i < LITERALS; i++) put_literal(&w, codes, 'A');
    return bit_writer_finish(&w);
}

mem_decode_result decode(const std::vector<uint8_t>& stream, bool careful_only) {
    lzx_config config = LZX_DEFAULT_CONFIG;
    config.window_bits = BITS;
    config.length = static_cast<int32_t>(PLAIN + 2 + LITERALS);
    return mem_io_decode(stream, 0, careful_only, &config, config.length);
}

TEST(LargestWindow, OffsetsAtAndPastItsLimits) {
    const std::vector<uint8_t> plain = fixture_bytes(PLAIN, 3);
    const uint32_t base49 = fixture_slot_base(49);
    ASSERT_EQ(fixture_slot_extra(49), 17u);
    struct row {
        const char* name;
        uint32_t r0, slot, offset_bits;
        uint32_t offset;  // the match offset this gives
        bool accepted;
    };
    const row rows[] = {
        {"R0 a whole window back: reads position 0", PLAIN + WINDOW, 0, 0, PLAIN + WINDOW, true},
        {"R0 one byte further", PLAIN + WINDOW + 1, 0, 0, PLAIN + WINDOW + 1, false},
        {"R0 just past the start: back over the window's end", PLAIN + 1, 0, 0, PLAIN + 1, true},
        {"R0 of 100, a source in the previous frame", 100, 0, 0, 100, true},
        {"R0 of 1, the byte before", 1, 0, 0, 1, true},
        {"R0 0xFFFFFFFF", 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu, false},
        {"slot 49, its largest offset", 1, 49, (1u << 17) - 1, base49 - 2 + (1u << 17) - 1, true},
        {"slot 49, its smallest offset", 1, 49, 0, base49 - 2, true},
        {"slot 36, a source behind the data", 1, 36, 5, fixture_slot_base(36) - 2 + 5, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> stream = match_stream(plain, r.r0, r.slot, r.offset_bits);
        const mem_decode_result fast = decode(stream, false);
        const mem_decode_result careful = decode(stream, true);
        EXPECT_EQ(fast.result, careful.result);
        EXPECT_TRUE(fast.output == careful.output);
        EXPECT_EQ(fast.calls, careful.calls);
        if (!r.accepted) {
            EXPECT_EQ(fast.result, LZX_ERR_DECODE);
            EXPECT_EQ(fast.output.size(), 32768u);  // the frame with the match never is complete
            continue;
        }
        // The window as the format defines it: zero at the start, the plain
        // bytes, then the match copied a byte at a time from (pos - offset)
        // modulo the window, then the literals.
        std::vector<uint8_t> window(WINDOW, 0);
        std::copy(plain.begin(), plain.end(), window.begin());
        for (uint32_t i = 0; i < 2; i++) window[PLAIN + i] = window[(PLAIN + i - r.offset) & (WINDOW - 1)];
        std::vector<uint8_t> expected(window.begin(), window.begin() + PLAIN + 2);
        expected.insert(expected.end(), LITERALS, 'A');
        EXPECT_EQ(fast.result, LZX_OK);
        EXPECT_TRUE(fast.output == expected);
    }
}

// A stream whose matches reach back up to the whole window, cut short at
// many points and with bytes flipped: each decodes to a known result and a
// prefix of the data, never past its buffers (which the sanitizer builds
// check), on both paths alike.
TEST(LargestWindow, CutAndDamagedStreamsFailCleanly) {
    // 1.5 MiB of random bytes, then the same again: matches 1.5 MiB back.
    std::vector<uint8_t> data = fixture_bytes(3 << 19, 11);
    std::copy(data.begin(), data.begin() + (3 << 18), data.begin() + (3 << 18));
    lzx_encoder_options options;
    options.window_bits = BITS;
    options.level = 1;
    std::vector<uint8_t> stream;
    ASSERT_EQ(lzx_encode(data.data(), data.size(), &options, &stream, nullptr), LZXENC_OK);
    ASSERT_LT(stream.size(), data.size() * 3 / 4);  // the far matches were found

    lzx_config config = LZX_DEFAULT_CONFIG;
    config.window_bits = BITS;
    config.length = static_cast<int32_t>(data.size());
    std::vector<uint8_t> out(data.size());
    size_t written = 0;
    ASSERT_EQ(lzx_decode_memory(stream.data(), stream.size(), out.data(), out.size(), &config, &written), LZX_OK);
    ASSERT_TRUE(out == data);

    auto check = [&](const std::vector<uint8_t>& damaged, const char* what, size_t at) {
        SCOPED_TRACE(testing::Message() << what << " at " << at);
        for (bool careful : {false, true}) {
            const mem_decode_result r = mem_io_decode(damaged, 0, careful, &config, config.length);
            EXPECT_TRUE(r.result == LZX_OK || r.result == LZX_ERR_READ || r.result == LZX_ERR_DECODE) << r.result;
            ASSERT_LE(r.output.size(), data.size());
            // A cut stream is the start of the good one: what comes out is
            // the data's start.
            if (what[0] == 'c') {
                EXPECT_TRUE(std::equal(r.output.begin(), r.output.end(), data.begin()));
            }
        }
    };
    for (size_t cut = 0; cut < stream.size(); cut += stream.size() / 61 + 1)
        check(std::vector<uint8_t>(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)), "cut", cut);
    for (size_t at = 7; at < stream.size(); at += stream.size() / 37 + 1) {
        std::vector<uint8_t> damaged = stream;
        damaged[at] ^= 0x5A;
        check(damaged, "flipped", at);
    }
}

}  // namespace
