// Pieces shared by the encoder's source files: the parse elements, the
// position slots, the window, code-length construction and the parsers'
// entry points. Not for use outside encoder/ (and the encoder's tests). The
// format's facts come from lzx/format.h; nothing here knows the decoder.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encoder/bit_writer.h"
#include "encoder/encoder.h"
#include "lzx/format.h"

// Longest match this encoder makes: length symbol 249 (a match of 258) has a
// code length only where a run of code lengths spills past the section's end,
// which the encoder keeps at 0.
constexpr uint32_t ENC_MAX_MATCH = LZX_MAX_MATCH - 1;  // 257
static_assert(ENC_MAX_MATCH - LZX_FOOTER_MIN_MATCH == LZX_LENGTH_STREAM_SYMBOLS - 1);

// The position-slot tables, the encoder's own copies made from the format's
// rule at compile time: the extra bits of slot n and its base.
constexpr std::array<uint8_t, LZX_SLOT_COUNT> ENC_SLOT_EXTRA_BITS = [] {
    std::array<uint8_t, LZX_SLOT_COUNT> t{};
    for (uint32_t n = 0; n < LZX_SLOT_COUNT; n++) t[n] = static_cast<uint8_t>(lzx_slot_extra_bits_of(n));
    return t;
}();
constexpr std::array<uint32_t, LZX_SLOT_COUNT> ENC_SLOT_BASE = [] {
    std::array<uint32_t, LZX_SLOT_COUNT> t{};
    for (uint32_t n = 0; n < LZX_SLOT_COUNT; n++) t[n] = lzx_slot_base_of(n);
    return t;
}();
// The window and what follows from its size: the position slots a block
// sends code lengths for, and so the main elements and the largest offset
// (of the last slot: the window size less 3, for every window size).
struct enc_window {
    uint32_t size;        // 2^15 .. 2^21 bytes
    uint32_t slots;       // 30 .. 50
    uint32_t main_coded;  // main elements whose code lengths a block sends: 256 + 8 x slots
    uint32_t max_offset;
};
// The window of 2^bits bytes (15 .. 21).
enc_window enc_window_of(uint32_t bits);
// The code lengths a decoder keeps, with room behind the symbols for what a
// run of lengths writes past a section's end.
constexpr uint32_t ENC_LENGTHS_SPARE = LZX_LONGEST_LENGTH_RUN;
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
    uint32_t slot;      // position slot 0 .. 49
    uint32_t main;      // main element 256 .. 655
    int32_t footer;     // length symbol, or -1 when the length header says it all
    uint32_t extra;     // extra bits of the slot
    uint32_t verbatim;  // their value (formatted offset - slot base)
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
    uint32_t length[LZX_LENGTH_STREAM_SYMBOLS];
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
// Creation throws std::bad_alloc when memory runs out.
struct enc_parser;
enc_parser* enc_parser_create(int32_t level, const enc_window* window);  // level 1 .. 9
void enc_parser_destroy(enc_parser* p);
// Makes the parser parse on as a new one would, from a reset point at pos
// (no position before it is entered) on: its
// statistics and prices are forgotten, and its first frame is parsed twice
// as a new parser's is. Its tables keep what they hold, which only lies
// before the reset point, out of every match's reach, so a search finds
// what it would in empty tables. A reset interval is then parsed the same
// whatever came before it.
void enc_parser_restart(enc_parser* p, uint64_t pos);
// The level the parser was made for.
int32_t enc_parser_level(const enc_parser* p);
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
void enc_parse_chaos(enc_parser* p, enc_random* rng, const enc_input* in, size_t start, size_t stop, enc_repeats* rep,
                     std::vector<enc_item>* items);
