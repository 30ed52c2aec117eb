/*
 * Gathers bits in a pending word and appends each full 16-bit word to the byte vector, low byte
 * first; raw bytes join the same vector, so they may only follow an align.
 */
#include "tests/support/bit_writer.h"

#include <cassert>

static void emit_word(bit_writer* w, uint32_t word) {
    w->bytes.push_back(static_cast<uint8_t>(word & 0xFF));
    w->bytes.push_back(static_cast<uint8_t>(word >> 8));
}

void bit_writer_put(bit_writer* w, uint32_t value, int32_t n) {
    for (int32_t i = n - 1; i >= 0; i--) {
        // Bits of value above n are dropped: a 1-bit field 1, then align, gives 0x8000, stored as
        // 00 80.
        w->pending = w->pending << 1 | ((value >> i) & 1);
        if (++w->pending_bits == 16) {
            emit_word(w, w->pending);
            w->pending = 0;
            w->pending_bits = 0;
        }
    }
}

void bit_writer_align(bit_writer* w) {
    // Without the test, an aligned stream would gain a whole zero word.
    if (w->pending_bits) bit_writer_put(w, 0, 16 - w->pending_bits);
}

void bit_writer_raw(bit_writer* w, const uint8_t* data, size_t size) {
    assert(w->pending_bits == 0);
    w->bytes.insert(w->bytes.end(), data, data + size);
}

void bit_writer_raw_u32(bit_writer* w, uint32_t value) {
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    bit_writer_raw(w, b, 4);
}

std::vector<uint8_t> bit_writer_finish(bit_writer* w) {
    bit_writer_align(w);
    return w->bytes;
}
