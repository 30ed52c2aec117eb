// The facts of the LZX format that the decoder, the encoder and the tools
// share, in one place: frames and windows, position slots, trees, what a
// main tree element stands for, match lengths, and the limits of E8 call
// translation. Only constants and constexpr functions; nothing here knows a
// decoder or an encoder.
#pragma once

#include <cstdint>

#include "lzx/lzx.h"

// Output leaves in frames of LZX_FRAME_SIZE bytes (lzx.h); the window is
// 2^LZX_MIN_WINDOW_BITS to 2^LZX_MAX_WINDOW_BITS bytes.
constexpr uint32_t LZX_MAX_WINDOW_SIZE = 1u << LZX_MAX_WINDOW_BITS;

// Block types, as the 3-bit field of a block header gives them.
constexpr uint32_t LZX_BLOCK_VERBATIM = 1;
constexpr uint32_t LZX_BLOCK_ALIGNED = 2;
constexpr uint32_t LZX_BLOCK_UNCOMPRESSED = 3;
// A block header's length is a 24-bit field.
constexpr uint32_t LZX_MAX_BLOCK_LENGTH = (1u << 24) - 1;

// Position slots: slot n adds lzx_slot_extra_bits_of(n) bits to its base,
// the sum of 2^extra over the slots below it. Slots 0 to 2 name the
// repeated offsets; slot 3 is offset 1, its base less 2, as every slot from
// 3 on is.
constexpr uint32_t LZX_SLOT_COUNT = 51;
constexpr uint32_t lzx_slot_extra_bits_of(uint32_t slot) {
    return slot < 4 ? 0 : slot < 36 ? slot / 2 - 1 : 17;
}
constexpr uint32_t lzx_slot_base_of(uint32_t slot) {
    uint32_t base = 0;
    for (uint32_t n = 0; n < slot; n++) base += 1u << lzx_slot_extra_bits_of(n);
    return base;
}
static_assert(lzx_slot_base_of(30) == 32768 && lzx_slot_extra_bits_of(LZX_SLOT_COUNT - 1) == 17);
// A match offset is coded formatted, 2 more than itself, so that 0 to 2 are
// free for the repeated offsets.
constexpr uint32_t LZX_OFFSET_FORMAT_ADD = 2;

// The position slots a window of 2^window_bits bytes uses (15 to 21): enough
// for the largest offset it holds.
constexpr uint32_t lzx_position_slots_of(uint32_t window_bits) {
    constexpr uint8_t slots[] = {30, 32, 34, 36, 38, 42, 50};
    static_assert(sizeof slots == LZX_MAX_WINDOW_BITS - LZX_MIN_WINDOW_BITS + 1);
    return slots[window_bits - LZX_MIN_WINDOW_BITS];
}
// The largest offset such a window's last slot can code: its base and all
// its extra bits, less the 2 of the format. It is the window size less 3 for
// every window.
constexpr uint32_t lzx_max_offset_of(uint32_t window_bits) {
    const uint32_t last = lzx_position_slots_of(window_bits) - 1;
    return lzx_slot_base_of(last) + (1u << lzx_slot_extra_bits_of(last)) - 1 - LZX_OFFSET_FORMAT_ADD;
}
static_assert(lzx_max_offset_of(LZX_MIN_WINDOW_BITS) == (1u << LZX_MIN_WINDOW_BITS) - 3 &&
              lzx_max_offset_of(LZX_MAX_WINDOW_BITS) == LZX_MAX_WINDOW_SIZE - 3);

// Trees. The main tree has 256 literals and 8 elements per position slot; its
// arrays are sized for the largest window's 50 slots. The length tree has 249
// symbols in a stream; its arrays cover 250.
constexpr uint32_t LZX_NUM_CHARS = 256;
constexpr uint32_t LZX_LENGTH_STREAM_SYMBOLS = 249;
constexpr uint32_t LZX_PRETREE_SYMBOLS = 20;
constexpr uint32_t LZX_MAIN_SYMBOLS = LZX_NUM_CHARS + 8 * 50;  // 656
constexpr uint32_t LZX_LENGTH_SYMBOLS = 250;
constexpr uint32_t LZX_ALIGNED_SYMBOLS = 8;
constexpr uint32_t lzx_main_elements_of(uint32_t position_slots) {
    return LZX_NUM_CHARS + 8 * position_slots;
}
// Code lengths: main and length codes up to 16 bits; pretree lengths are
// 4-bit fields and aligned offset lengths 3-bit ones, so at most 15 and 7.
constexpr uint32_t LZX_MAX_CODE_BITS = 16;
constexpr uint32_t LZX_PRETREE_MAX_BITS = 15;
constexpr uint32_t LZX_ALIGNED_MAX_BITS = 7;
// A code-length section's pretree symbols: 0 to 16 change one length (the
// new length is the old less the symbol, mod 17); 17 is a run of 4 to 19
// zeros (4 bits follow), 18 of 20 to 51 zeros (5 bits), 19 of 4 or 5 equal
// lengths (1 bit, then the change symbol). A run is written whole, even past
// the section's end.
constexpr uint32_t LZX_PRETREE_CHANGES = 17;
constexpr uint32_t LZX_PRETREE_ZEROS = 17;
constexpr uint32_t LZX_PRETREE_LONG_ZEROS = 18;
constexpr uint32_t LZX_PRETREE_SAME = 19;
constexpr uint32_t LZX_LONGEST_LENGTH_RUN = 51;

// Elements 0 to 255 are literals. Element 256 + 8 * slot + header is a match
// of that position slot whose length is header + 2; header 7 says that a
// length footer (a length tree symbol) follows and adds to it.
constexpr uint32_t LZX_LENGTH_HEADERS = 8;
constexpr uint32_t LZX_FOOTER_HEADER = 7;
constexpr uint32_t LZX_MIN_MATCH = 2;
constexpr uint32_t LZX_MAX_MATCH = 258;
// The element of a match of this slot and length header, and the shortest
// length a footer adds to (footer symbol 0).
constexpr uint32_t lzx_match_element_of(uint32_t slot, uint32_t header) {
    return LZX_NUM_CHARS + LZX_LENGTH_HEADERS * slot + header;
}
constexpr uint32_t LZX_FOOTER_MIN_MATCH = LZX_FOOTER_HEADER + LZX_MIN_MATCH;
// Slots 0 to 2 name the repeated offsets R0, R1 and R2, which every stream
// and reset point starts at 1; an uncompressed block sets them from 12 bytes.
constexpr uint32_t LZX_REPEATED_OFFSETS = 3;

// Offsets with this many extra bits or more take their low three from the
// aligned offset tree in an aligned offset block.
constexpr uint32_t LZX_ALIGNED_BITS = 3;

// E8 call translation: frames past this number are never translated, and
// the last 10 bytes of a frame are never looked at as opcodes, so that every
// operand looked at lies wholly inside it.
constexpr uint64_t LZX_E8_LAST_FRAME = 32768;
constexpr int32_t LZX_E8_TAIL = 10;
// The translation size of the stream header is 32 bits, of which sizes up to
// 2^31 - 1 are meaningful (the decoder compares it signed).
constexpr uint32_t LZX_E8_MAX_SIZE = 0x7FFFFFFFu;
