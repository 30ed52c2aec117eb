// What a run leaves in the decoder that the next one reads: the careful
// reader's bits and input position, the window and the repeated offsets.
// Tests that decode a run on both paths compare these, since a fast path
// that hands the careful one a different state can decode the same bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lzx/decoder.h"

struct reader_state {
    ptrdiff_t in_pos;
    int32_t bits_left;
    uint32_t bit_buffer, window_pos, r0, r1, r2;
    std::vector<uint8_t> window;
};

inline reader_state reader_state_of(const lzx_decoder* d) {
    return {d->in_ptr - d->in_buf,
            d->bits_left,
            d->bit_buffer,
            d->window_pos,
            d->r0,
            d->r1,
            d->r2,
            std::vector<uint8_t>(d->window, d->window + d->window_size)};
}

inline void expect_same_state(const reader_state& a, const reader_state& b) {
    EXPECT_EQ(a.in_pos, b.in_pos);
    EXPECT_EQ(a.bits_left, b.bits_left);
    EXPECT_EQ(a.bit_buffer, b.bit_buffer);
    EXPECT_EQ(a.window_pos, b.window_pos);
    EXPECT_EQ(a.r0, b.r0);
    EXPECT_EQ(a.r1, b.r1);
    EXPECT_EQ(a.r2, b.r2);
    EXPECT_TRUE(a.window == b.window);
}
