// Pieces shared by the encoder's source files: the parse elements, the bit
// writer, code-length construction and the parsers. Not for use outside tools/
// (and the encoder's tests).
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lzx/decoder.h"
#include "tools/lzx_encoder.h"

// Longest match this encoder makes: length symbol 249 (a match of 258) has a
// code length only where a run of code lengths spills past the section's end,
// which the encoder keeps at 0.
constexpr uint32_t ENC_MAX_MATCH = LZX_MAX_MATCH - 1;  // 257
// The window and what follows from its size: the position slots a block
// sends code lengths for, and so the main elements and the largest offset
// (of the last slot: the window size less 3, for every window size).
struct enc_window {
    uint32_t size;        // 2^15 .. 2^21 bytes
    uint32_t slots;       // 30 .. 50
    uint32_t main_coded;  // main elements whose code lengths a block sends: 256 + 8 x slots
    uint32_t max_offset;
};
// The window of 2^bits bytes (15 .. 21). The slot tables must be built.
enc_window enc_window_of(uint32_t bits);
constexpr uint32_t ENC_LENGTH_CODED = LZX_LENGTH_SYMBOLS - 1;                 // 249
constexpr uint32_t ENC_MAX_CODE_BITS = 16;
constexpr uint32_t ENC_PRETREE_MAX_BITS = 15;
constexpr uint32_t ENC_ALIGNED_MAX_BITS = 7;  // the lengths are 3-bit fields
// Bytes of readable zeros behind the input, so that match comparisons may
// read a word at a time.
constexpr size_t ENC_INPUT_SLACK = 16;

// One element of a parse. A match is always wholly inside one frame.
struct enc_item {
    uint32_t length;  // 1: a literal (the byte is the input's); 2 .. 257: a match
    uint32_t offset;  // match distance, 1 .. the window's max_offset (ENC_EXPLICIT may be or-ed in); 0: literal
};
// Chaos only: code this match with its own offset even when it equals one of
// R0 .. R2, which is legal and exercises the repeated-offset update.
constexpr uint32_t ENC_EXPLICIT = 0x80000000u;

// The repeated offsets, updated exactly as the decoder updates them.
struct enc_repeats {
    uint32_t r[3];
};

// A match coded against the repeated offsets.
struct enc_coded_match {
    uint32_t slot;       // position slot 0 .. 49
    uint32_t main;       // main element 256 .. 655
    int32_t footer;      // length symbol, or -1 when the length header says it all
    uint32_t extra;      // extra bits of the slot
    uint32_t verbatim;   // their value (formatted offset - slot base)
};

// Codes one match and applies the decoder's repeated-offset update.
enc_coded_match enc_code_match(enc_repeats* rep, uint32_t length, uint32_t offset);

// Position slot of a formatted offset (offset + 2), 3 .. 2^21 - 1. Below
// 2^18 two slots share each power of two; from there (slot 36) every slot
// has 17 extra bits and covers 2^17 values.
inline uint32_t enc_slot_of(uint32_t formatted) {
    if (formatted >= (1u << 18)) return 36 + ((formatted - (1u << 18)) >> 17);
    uint32_t log = 31u - static_cast<uint32_t>(__builtin_clz(formatted));
    return 2 * log + ((formatted >> (log - 1)) & 1);
}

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

// Whether the block headers of a stream add up to what it encodes: the
// lengths they declare (declared, their sum as the decoder reads them) and
// the data the blocks hold (carried) must both be exactly the end bytes of
// the input. A block declared past its data would have a decoder told no
// length, or one too long, decode whatever the stream's end reads as
// (the zero bits past it, say) into bytes the input never had.
[[nodiscard]] bool enc_block_lengths_add_up(uint64_t declared, uint64_t carried, uint64_t end);

// Whether a decoder that has written pos bytes (pos > 0) is at a reset point:
// pos ends a frame, and the next frame's number is a multiple of the interval
// (interval_bytes: its frames x 32768; 0 for none). The decoder then reads a
// stream header before the next block header. (At 0 it reads the header that
// every stream starts with.)
inline bool enc_reset_point_at(uint64_t pos, uint64_t interval_bytes) {
    return interval_bytes != 0 && pos != 0 && pos % interval_bytes == 0;
}

// Whether a match of length bytes at pos, offset back, is one the decoder
// copies to give back the input: its offset within the window (1 ..
// max_offset) and the reset interval (nothing before floor), the match
// within the interval's end, and each byte equal to the one offset before
// it (the decoder's copy repeats them one at a time).
[[nodiscard]] bool enc_match_copies_input(const uint8_t* data, uint64_t pos, uint32_t length, uint32_t offset,
                                          uint64_t floor, uint64_t interval_end, uint32_t max_offset);

// Code lengths for freq[0 .. n-1], at most max_bits long, forming a complete
// code: unused symbols get 0; a single used symbol gets a second, unused
// symbol beside it (a complete code needs two); no used symbol gives all 0.
void enc_code_lengths(const uint32_t* freq, uint32_t n, uint32_t max_bits, uint8_t* lengths);
// A random complete code over the symbols with used[s] != 0 (at least two of
// them get codes, adding unused ones if needed), at most max_bits long.
struct enc_random;
void enc_random_code_lengths(enc_random* rng, const uint8_t* used, uint32_t n, uint32_t max_bits, uint8_t* lengths);
// Canonical codes for the lengths: by length, then by symbol.
void enc_canonical_codes(const uint8_t* lengths, uint32_t n, uint16_t* codes);

// A small deterministic generator for chaos.
struct enc_random {
    uint64_t state;
};
inline uint64_t enc_next(enc_random* r) {
    // splitmix64
    uint64_t z = (r->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
// Uniform in 0 .. bound - 1 (bound > 0).
inline uint32_t enc_below(enc_random* r, uint32_t bound) {
    return static_cast<uint32_t>(enc_next(r) % bound);
}

// Bit prices of the symbols, for parse decisions, in 1/16 bit.
struct enc_prices {
    uint32_t main[LZX_MAIN_SYMBOLS];  // the first main_coded of the window
    uint32_t length[ENC_LENGTH_CODED];
    uint32_t aligned[LZX_ALIGNED_SYMBOLS];
    bool use_aligned;  // price the low 3 offset bits by the aligned tree
};
constexpr uint32_t ENC_PRICE_ONE = 16;  // one bit

// Input of a parse: the (translated) data and where its frames end.
struct enc_input {
    const uint8_t* data;  // with ENC_INPUT_SLACK readable bytes behind end
    size_t end;           // the parse covers positions up to here
    size_t floor;         // no match reaches back before here: the reset interval's start
    uint32_t max_offset;  // nor further than this
};

// Parser state carried from one frame to the next: the hash chains over the
// window and the statistics that price the choices.
struct enc_parser;
enc_parser* enc_parser_create(int32_t level, const enc_window* window);  // level 1 .. 9
void enc_parser_destroy(enc_parser* p);
// The parser's tables hold positions counted from a base that it moves up
// as the input grows, so that they fit 32 bits for an input of any length.
// For tests: the base, and how many positions past it are entered before
// the parser moves it (2^31 unless set; a small value moves it every frame).
uint64_t enc_parser_base(const enc_parser* p);
void enc_parser_set_rebase_after(enc_parser* p, uint64_t positions);
// Parses positions start .. stop - 1, which lie in one frame (stop is that
// frame's end or the end of the input), appending items. Frames must come in
// order. *rep holds the repeated offsets before and is updated to after.
void enc_parse(enc_parser* p, const enc_input* in, size_t start, size_t stop, enc_repeats* rep,
               std::vector<enc_item>* items);
// The same with random but valid choices, for chaos: literals, repeated
// offsets, near and far matches cut to random lengths, explicit offsets that
// equal a repeated one.
void enc_parse_chaos(enc_parser* p, enc_random* rng, const enc_input* in, size_t start, size_t stop,
                     enc_repeats* rep, std::vector<enc_item>* items);
