// The encoder's bit writer: fields most significant bit first in 16-bit
// little-endian words, and plain bytes between them, the order in which a
// decoder's bit input takes them. Knows nothing of blocks or trees.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Bits written most significant first into 16-bit little-endian words, and
// plain bytes between them, as the decoder's bit input reads them. Words go
// into out through a cursor; enc_reserve makes room ahead of them.
struct enc_writer {
    std::vector<uint8_t>* out;
    size_t used = 0;       // bytes of out that hold the stream
    uint64_t acc = 0;      // pending bits at the bottom
    int32_t count = 0;     // number of pending bits, 0 .. 15 between calls
    bool refused = false;  // a value did not fit its field: the stream is broken
};

// Makes room for at least bytes more bytes of the stream.
inline void enc_reserve(enc_writer* w, size_t bytes) {
    if (w->out->size() < w->used + bytes) w->out->resize(std::max(w->used + bytes, 2 * w->out->size()));
}

// Appends value as n (0 .. 32) bits; room for them must have been reserved.
// A value wider than n bits is refused, not cut (cut, or or-ed in whole, it
// would change the fields around it: a block length past 24 bits turns into
// another block type). A refusal writes nothing and stays noted, and the
// encode fails; the test costs a predictable branch per field.
inline void enc_put(enc_writer* w, uint32_t value, int32_t n) {
    if (static_cast<uint32_t>(n) > 32 || static_cast<uint64_t>(value) >> n) {
        w->refused = true;
        return;
    }
    w->acc = w->acc << n | value;
    w->count += n;
    while (w->count >= 16) {
        w->count -= 16;
        const uint32_t word = static_cast<uint32_t>(w->acc >> w->count);
        uint8_t* p = w->out->data() + w->used;
        p[0] = static_cast<uint8_t>(word);
        p[1] = static_cast<uint8_t>(word >> 8);
        w->used += 2;
    }
}

// Zero bits up to the next word boundary; nothing when already on one.
inline void enc_align(enc_writer* w) {
    if (w->count) enc_put(w, 0, 16 - w->count);
}

// Plain bytes; the bit stream must be on a word boundary.
inline void enc_raw(enc_writer* w, const uint8_t* bytes, size_t n) {
    enc_reserve(w, n);
    if (n) std::memcpy(w->out->data() + w->used, bytes, n);
    w->used += n;
}
