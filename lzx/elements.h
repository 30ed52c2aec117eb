// What a main tree element stands for: a literal byte, or a match's position
// slot and length header; the payload the fast tables carry for it; and the
// repeated offsets a match updates. The careful run, the payload table that
// lzx_create fills and the fast loop all read elements through here.
#pragma once

#include <cstdint>

#include "lzx/decoder.h"
#include "lzx/format.h"
#include "lzx/huffman.h"

// The layout of elements, the slots and the match limits are the format's
// (format.h).
[[gnu::always_inline]] constexpr bool lzx_element_is_literal(uint32_t element) {
    return element < LZX_NUM_CHARS;
}
[[gnu::always_inline]] constexpr uint32_t lzx_element_slot(uint32_t element) {
    return (element - LZX_NUM_CHARS) / LZX_LENGTH_HEADERS;
}
[[gnu::always_inline]] constexpr uint32_t lzx_element_header(uint32_t element) {
    return (element - LZX_NUM_CHARS) % LZX_LENGTH_HEADERS;
}
// The length a header gives on its own: all of the match's but the footer.
[[gnu::always_inline]] constexpr uint32_t lzx_header_length(uint32_t header) {
    return header + LZX_MIN_MATCH;
}

// The offset a match of this slot copies from, given what its extra bits add
// to the slot's base (nothing for slots 0 to 3), with the repeated offsets
// updated: slots 0 to 2 name R0, R1 and R2, and the one named swaps places
// with R0; any other offset becomes R0 and moves R0 and R1 down a place.
// (Slot 3 is offset 1, its base less 2, as every slot from 3 on is.)
[[gnu::always_inline]] inline uint32_t lzx_match_offset(uint32_t slot, uint32_t offset_bits, uint32_t* r0, uint32_t* r1,
                                                        uint32_t* r2) {
    uint32_t offset;
    if (slot > 2) [[likely]] {
        offset = slot_base[slot] - 2 + offset_bits;
        *r2 = *r1;
        *r1 = *r0;
    } else {
        // Selections, not branches: which of the three comes next is
        // anybody's guess.
        offset = slot == 0 ? *r0 : slot == 1 ? *r1 : *r2;
        *r1 = slot == 1 ? *r0 : *r1;
        *r2 = slot == 2 ? *r0 : *r2;
    }
    *r0 = offset;
    return offset;
}

// The payload of an element's fast table entry (the payload bits of the
// entry format in huffman.h), for the fast loop to decode it without
// looking anything else up:
//
//   literal:    31 (set)   15 ...... 8
//                          byte
//   match:      31 (clear) 27 .... 22   21      16 .... 13   12 ..... 8
//                          slot         footer  length       extra bits
//
// length is the header's (2 to 9), footer is set where a length footer
// follows (header 7), and extra bits is the slot's count (0 to 17).
constexpr uint32_t LZX_FAST_LITERAL = 1u << 31;
constexpr uint32_t LZX_PAYLOAD_BYTE_SHIFT = 8;
constexpr uint32_t LZX_PAYLOAD_EXTRA_SHIFT = 8;
constexpr uint32_t LZX_PAYLOAD_EXTRA_MASK = 0x1F;
constexpr uint32_t LZX_PAYLOAD_LENGTH_SHIFT = 13;
constexpr uint32_t LZX_PAYLOAD_LENGTH_MASK = 0xF;
constexpr uint32_t LZX_FAST_FOOTER = 1u << 21;
constexpr uint32_t LZX_PAYLOAD_SLOT_SHIFT = 22;
constexpr uint32_t LZX_PAYLOAD_SLOT_MASK = 0x3F;

static_assert(lzx_slot_extra_bits_of(LZX_SLOT_COUNT - 1) <= LZX_PAYLOAD_EXTRA_MASK &&
                  lzx_header_length(LZX_LENGTH_HEADERS - 1) <= LZX_PAYLOAD_LENGTH_MASK &&
                  lzx_element_slot(LZX_MAIN_SYMBOLS - 1) <= LZX_PAYLOAD_SLOT_MASK,
              "every field holds its largest value");
static_assert(
    (LZX_PAYLOAD_EXTRA_MASK << LZX_PAYLOAD_EXTRA_SHIFT & LZX_PAYLOAD_LENGTH_MASK << LZX_PAYLOAD_LENGTH_SHIFT) == 0 &&
        ((LZX_PAYLOAD_EXTRA_MASK << LZX_PAYLOAD_EXTRA_SHIFT | LZX_PAYLOAD_LENGTH_MASK << LZX_PAYLOAD_LENGTH_SHIFT) &
         (LZX_FAST_FOOTER | LZX_PAYLOAD_SLOT_MASK << LZX_PAYLOAD_SLOT_SHIFT)) == 0 &&
        (LZX_FAST_FOOTER & LZX_PAYLOAD_SLOT_MASK << LZX_PAYLOAD_SLOT_SHIFT) == 0,
    "the fields of a match do not overlap");
// Within the entry's payload bits, and clear of its low byte, as the fast
// loop's count needs.
static_assert(((LZX_FAST_LITERAL | 0xFFu << LZX_PAYLOAD_BYTE_SHIFT | LZX_PAYLOAD_EXTRA_MASK << LZX_PAYLOAD_EXTRA_SHIFT |
                LZX_PAYLOAD_LENGTH_MASK << LZX_PAYLOAD_LENGTH_SHIFT | LZX_FAST_FOOTER |
                LZX_PAYLOAD_SLOT_MASK << LZX_PAYLOAD_SLOT_SHIFT) &
               (~HUFFMAN_FAST_PAYLOAD_BITS | 0xFFu)) == 0,
              "the payload stays within the entry's payload bits, above its low byte");

constexpr uint32_t lzx_element_payload(uint32_t element) {
    if (lzx_element_is_literal(element)) return LZX_FAST_LITERAL | element << LZX_PAYLOAD_BYTE_SHIFT;
    const uint32_t slot = lzx_element_slot(element);
    const uint32_t header = lzx_element_header(element);
    return slot << LZX_PAYLOAD_SLOT_SHIFT | lzx_header_length(header) << LZX_PAYLOAD_LENGTH_SHIFT |
           lzx_slot_extra_bits_of(slot) << LZX_PAYLOAD_EXTRA_SHIFT |
           (header == LZX_FOOTER_HEADER ? LZX_FAST_FOOTER : 0);
}

// The fields of a code entry of the main tree's fast table. The slot is
// taken without a mask: above it, a code entry of a match has only clear bits.
[[gnu::always_inline]] constexpr uint8_t lzx_payload_byte(uint32_t entry) {
    return static_cast<uint8_t>(entry >> LZX_PAYLOAD_BYTE_SHIFT);
}
[[gnu::always_inline]] constexpr uint32_t lzx_payload_length(uint32_t entry) {
    return entry >> LZX_PAYLOAD_LENGTH_SHIFT & LZX_PAYLOAD_LENGTH_MASK;
}
[[gnu::always_inline]] constexpr uint32_t lzx_payload_extra(uint32_t entry) {
    return entry >> LZX_PAYLOAD_EXTRA_SHIFT & LZX_PAYLOAD_EXTRA_MASK;
}
[[gnu::always_inline]] constexpr uint32_t lzx_payload_slot(uint32_t entry) {
    return entry >> LZX_PAYLOAD_SLOT_SHIFT;
}
static_assert(lzx_payload_slot(lzx_element_payload(LZX_MAIN_SYMBOLS - 1) | HUFFMAN_FAST_LENGTH_MASK) ==
                  lzx_element_slot(LZX_MAIN_SYMBOLS - 1) &&
              lzx_payload_length(lzx_element_payload(LZX_NUM_CHARS + LZX_FOOTER_HEADER)) == 9 &&
              lzx_payload_byte(lzx_element_payload(0xE8)) == 0xE8);
