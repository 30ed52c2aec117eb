// Bit input over 16-bit little-endian words, most significant bit first.
// Owns the refill and the end of input; knows nothing of trees or blocks.
//
// The end of the input reads once as two zero bytes (one word of zero bits);
// needing input after that fails with LZX_ERR_READ. The input is one
// continuous byte sequence: a word (or a two-byte padding skip) that straddles
// the end of what one read delivered takes its second byte from the next read.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "lzx/decoder.h"

// Refills in_buf from the start with one read of in_buf_size bytes.
[[nodiscard]] int32_t lzx_fill_input(lzx_decoder* d);

// need_bits once the bits held fall short: takes words until they do not.
[[nodiscard]] int32_t lzx_take_words(lzx_decoder* d, int32_t n);

// Makes sure at least n bits (1 to 17) are in the bit buffer.
[[nodiscard]] inline int32_t need_bits(lzx_decoder* d, int32_t n) {
    if (d->bits_left >= n) [[likely]]
        return LZX_OK;
    return lzx_take_words(d, n);
}

// The next n (1 to 17) bits, which need_bits made sure of; nothing consumed.
inline uint32_t peek_bits(const lzx_decoder* d, int32_t n) {
    return d->bit_buffer >> (32 - n);
}

// Consumes n bits, 0 .. bits_left.
inline void drop_bits(lzx_decoder* d, int32_t n) {
    // A shift by 32 is undefined; n is 32 only when the whole buffer goes.
    d->bit_buffer = n >= 32 ? 0 : d->bit_buffer << n;
    d->bits_left -= n;
}

// Reads and consumes an n-bit field (1 to 17) into *value.
[[nodiscard]] inline int32_t get_bits(lzx_decoder* d, int32_t n, uint32_t* value) {
    int32_t rc = need_bits(d, n);
    if (rc != LZX_OK) return rc;
    *value = peek_bits(d, n);
    drop_bits(d, n);
    return LZX_OK;
}

// Discards the rest of the current 16-bit word (end of every frame).
[[nodiscard]] int32_t align_to_word(lzx_decoder* d);

// Skips the padding before the plain bytes of an uncompressed block and
// empties the bit buffer.
[[nodiscard]] int32_t align_for_raw_bytes(lzx_decoder* d);

// Takes one plain byte into *value.
[[nodiscard]] int32_t read_raw_byte(lzx_decoder* d, uint8_t* value);

// Gives back the whole words held in the bit buffer, none of whose bits is
// consumed: in_ptr moves back over their bytes, and the bits of a word
// partly consumed stay. The reader goes on exactly as it would have: it
// takes words only when a request finds too few bits held, so every later
// request finds the same bits, taking the words again; and the one step that
// looks at the bits held rather than asking for them, align_for_raw_bytes,
// runs only right after the block header's fields, which leave fewer than
// 16 bits held whatever was held before them. Valid only while the words'
// bytes are still in the buffer right before in_ptr: not once a read has
// refilled it since they were taken.
void lzx_return_words(lzx_decoder* d);

// ---------------------------------------------------------------------------
// Fast bit input, for the fast loop and the fast code-length reader: the bit
// state in a record of locals, refilled with no end-of-input checks while
// the caller knows that the buffered input holds all it can take, and handed
// back to the careful reader when they leave.
//
// buf holds the bits not yet consumed, the next at bit 63. The low eight bits
// of cnt count how many of them are the reader's (0 to 63); the bits above
// are meaningless, so that a code is consumed by subtracting its whole fast
// table entry, whose low byte is its length (huffman.h). ptr is where the
// counted bits end: the next input byte not yet in them. After a refill all
// 64 bits of buf are input, so a lookup may look past the counted bits as
// long as it stays within the 64.
struct lzx_fast_input {
    uint64_t buf;
    uint64_t cnt;
    const uint8_t* ptr;
};

// Bits counted after a refill, at least (48 to 63; see lzx_fast_refill);
// bits of buf that are input after it; bytes a refill loads from ptr, and
// bytes it moves ptr on, at most.
constexpr uint32_t LZX_FAST_REFILL_BITS = 48;
constexpr uint32_t LZX_FAST_BUFFER_BITS = 64;
constexpr uint32_t LZX_FAST_LOAD_BYTES = 8;
constexpr uint32_t LZX_FAST_REFILL_ADVANCE = 6;

// Four input words in stream order, the first word's top bit at bit 63.
static_assert(std::endian::native == std::endian::little, "the fast readers load input words as little-endian");
[[gnu::always_inline]] inline uint64_t lzx_load_words(const uint8_t* p) {
    uint32_t hi, lo;
    std::memcpy(&hi, p, 4);
    std::memcpy(&lo, p + 4, 4);
    return static_cast<uint64_t>(std::rotl(hi, 16)) << 32 | std::rotl(lo, 16);
}

// The careful reader's state as a fast one: the same bits, counted, ending
// at in_ptr.
[[gnu::always_inline]] inline lzx_fast_input lzx_fast_begin(const lzx_decoder* d) {
    return {static_cast<uint64_t>(d->bit_buffer) << 32, static_cast<uint32_t>(d->bits_left), d->in_ptr};
}

// The bits counted, 0 to 63. Kept as wide as cnt: narrowing it makes the
// compiler hold a narrowed copy of the count beside it in the fast loop.
[[gnu::always_inline]] inline uint64_t lzx_fast_counted(const lzx_fast_input* in) {
    return in->cnt & 255;
}

// Tops the counted bits up to 48 .. 63 with whole words, from one 8-byte
// load at ptr whatever the count: the words that fit are counted and ptr
// moves past them (the count is below 64, since it only falls between
// refills and every consumed code takes a bit). For a count of 16a + b
// (b < 16), 3 - a words fit, which leaves 48 + b: the count with bits 4
// and 5 set, and ptr 2 (3 - a) = (63 - count) / 8 rounded down to even bytes on.
[[gnu::always_inline]] inline void lzx_fast_refill(lzx_fast_input* in) {
    in->buf |= lzx_load_words(in->ptr) >> (in->cnt & 63);
    in->ptr += (in->cnt ^ 63) >> 3 & 6;
    in->cnt |= 48;
}

// The same top-up, the advance written as what the count gains: OR-ing in
// 48 sets bits 4 and 5, adding 48 - (count & 48), 16 for each word that
// fits, so the gain over 8 is the bytes. The same bits, count and pointer
// as lzx_fast_refill; GCC 12 builds the fast loop otherwise with it, faster
// for the wide verbatim build and slower for the others (bench/README.md).
[[gnu::always_inline]] inline void lzx_fast_refill_by_gain(lzx_fast_input* in) {
    in->buf |= lzx_load_words(in->ptr) >> (in->cnt & 63);
    const uint64_t topped = in->cnt | 48;
    in->ptr += (topped - in->cnt) >> 3;
    in->cnt = topped;
}

// The next n bits (1 to 16) without consuming them: a table index.
[[gnu::always_inline]] inline uint32_t lzx_fast_peek(const lzx_fast_input* in, uint32_t n) {
    return static_cast<uint32_t>(in->buf >> (64 - n));
}

// Consumes a code: entry is its fast table entry, whose low byte is its
// length (huffman.h; the payloads of fast-read tables keep bits 5 to 7
// clear), so that the count's low byte stays exact.
[[gnu::always_inline]] inline void lzx_fast_consume(lzx_fast_input* in, uint32_t entry) {
    in->buf <<= entry & 63;
    in->cnt -= entry;
}

// Takes and consumes the next n bits, 0 to 32 (0 for a field that is absent).
[[gnu::always_inline]] inline uint32_t lzx_fast_take(lzx_fast_input* in, uint32_t n) {
    const uint32_t v = static_cast<uint32_t>((in->buf >> 1) >> (63 - n));
    in->buf <<= n;
    in->cnt -= n;
    return v;
}

// Hands the careful reader back exactly the state it would have, had it
// made the same requests as the fast reader's caller consumed: ahead is how
// far past the bits consumed the furthest of those requests reached.
//
// Why that is enough. The careful reader holds at most 32 bits and takes
// whole 16-bit words when a request (n bits with p consumed) finds fewer
// than n held, so its input end only grows, to the first word boundary at or
// past p + n; it never takes a word no request needed. After any sequence
// of requests its end is therefore the first word boundary at or past the
// furthest any request reached (or where it stood, if none went further),
// and the bits from the consumed ones up to that end are what it holds.
// Both readers consume the same bits and both ends lie on the same grid of
// words of the stream: the fast reader started from the careful reader's
// end and takes whole words. Every request lay within the counted bits, so
// the careful end is the fast one less the whole words counted past it, and
// the bits it holds are on top of buf.
//
// The fast readers leave where the furthest request is easy to know: the
// fast loop right after looking up the next main symbol, whose 16-bit request
// is the first thing the careful path does next and reaches further than any
// before it (ahead = 16); the code-length reader at the end of a section,
// keeping the reach of its requests as it goes.
[[gnu::always_inline]] inline void lzx_fast_hand_back(lzx_decoder* d, const lzx_fast_input* in, uint32_t ahead) {
    const uint32_t counted = static_cast<uint32_t>(lzx_fast_counted(in));
    assert(ahead <= counted);
    const uint32_t beyond = (counted - ahead) & ~15u;  // whole words counted past the careful end
    const uint32_t bits_left = counted - beyond;
    assert(bits_left <= 32);
    d->in_ptr = const_cast<uint8_t*>(in->ptr - beyond / 8);
    d->bits_left = static_cast<int32_t>(bits_left);
    // The careful buffer keeps zeros below its bits.
    d->bit_buffer = static_cast<uint32_t>((in->buf & ~(~uint64_t{0} >> bits_left)) >> 32);
}
