// Code-length sections: a pretree of 20 four-bit lengths, then pretree codes
// that give each new length as a change (mod 17) against the old one, or
// stand for runs.
#include "lzx/code_lengths.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "lzx/bit_input.h"
#include "lzx/huffman.h"

// The new length for a current length and a change symbol. The correction
// adds 17 once and only to a negative difference, so a current length above
// 16 (left by an earlier run of 19) can stay above 16.
static uint8_t apply_delta(uint8_t current, uint32_t symbol) {
    int32_t value = static_cast<int32_t>(current) - static_cast<int32_t>(symbol);
    if (value < 0) value += 17;
    return static_cast<uint8_t>(value);
}

// The extra bits that follow a pretree code: the run length of 17 (4 bits),
// 18 (5 bits) and 19 (1 bit); a change has none.
static uint32_t extra_bits_of(uint32_t sym) {
    return sym == 17 ? 4 : sym == 18 ? 5 : sym == 19 ? 1 : 0;
}

// Writes a run of 4 to 51 equal lengths with a few overlapping stores (a
// call to memset costs more than the run): never outside the run.
static void put_run(uint8_t* p, uint32_t run, uint8_t value) {
    const uint64_t w = value * uint64_t{0x0101010101010101};
    if (run <= 8) {
        std::memcpy(p, &w, 4);
        std::memcpy(p + run - 4, &w, 4);
    } else if (run <= 16) {
        std::memcpy(p, &w, 8);
        std::memcpy(p + run - 8, &w, 8);
    } else {
        for (uint32_t i = 0; i + 8 < run; i += 8) std::memcpy(p + i, &w, 8);
        std::memcpy(p + run - 8, &w, 8);
    }
}

// Writes what one pretree code stands for from position x, given its extra
// bits and (after 19) the change symbol that follows, and returns the
// position after it. Runs are written whole, even past last; the length
// arrays have room for the longest (51 entries from last - 1).
static uint32_t put_code(uint8_t* lengths, uint32_t x, uint32_t sym, uint32_t extra, uint32_t change) {
    if (sym == 17 || sym == 18) {
        const uint32_t run = extra + (sym == 17 ? 4 : 20);
        put_run(lengths + x, run, 0);
        return x + run;
    }
    if (sym == 19) {
        // Any pretree symbol may follow, 17 to 19 included; all enter the
        // same formula, against the run's first position only.
        const uint32_t run = extra + 4;
        put_run(lengths + x, run, apply_delta(lengths[x], change));
        return x + run;
    }
    lengths[x] = apply_delta(lengths[x], sym);
    return x + 1;
}

// Bits a section may take per code length, at most: a length of its own is a
// pretree code of up to 15 bits; a run that covers any length within the
// section takes at most 31 (symbol 19: 15, one extra bit, 15).
constexpr uint32_t LZX_LENGTH_MAX_BITS = 31;

// Bytes of buffered input that let the fast reader take a whole section of
// count code lengths: its longest, the word it may be into on entry, and the
// 8 bytes that each top-up loads.
static ptrdiff_t fast_section_bytes(uint32_t count) {
    return static_cast<ptrdiff_t>((LZX_LENGTH_MAX_BITS * count + 32) / 8 + 16);
}

// Bits counted that a pretree code needs before it is looked up: its 16-bit
// request lies within them, and so does the code (up to 15 bits). What a run
// takes after its code, at most: 5 extra bits, then (after 19) the request of
// the change that follows.
constexpr uint32_t LZX_PRETREE_STEP_BITS = 16;
constexpr uint32_t LZX_RUN_TAIL_BITS = 5 + HUFFMAN_LOOKUP_BITS;

// Reads the code lengths first .. last (a run may end past last) with the bit
// state in locals and the pretree's fast table, as the careful loop below
// reads them. The caller made sure of fast_section_bytes of input and that
// the pretree has codes, so that every lookup resolves.
//
// Refills come as late as they may: a change, nearly every code, only needs
// its own request counted, and a run tops up again for the rest of its step
// if that would not be. A refill then serves more codes than one that made
// sure of a whole step each time.
//
// The careful loop asks for 16 bits before each pretree symbol and for the
// extra bits of a run; the hand-back needs how far past the bits consumed the
// furthest of those requests reached (bit_input.h). Only two can be the
// furthest: what the careful reader held on entry, and the last symbol's 16
// bits. Every earlier request is overtaken by the next symbol's, and the
// extra bits of a run that ends the section reach only its end. So the loop
// works out the count at the last symbol's request, counted after the last
// refill, only where it ends and in runs; at the end, counts of the same
// refill tell the bits consumed since.
static void read_lengths_fast(lzx_decoder* d, uint8_t* lengths, uint32_t first, uint32_t last) {
    lzx_fast_input in = lzx_fast_begin(d);
    const uint8_t* const start = in.ptr;
    // On entry the careful reader holds bits_left bits: as far as it reached.
    const uint32_t held = static_cast<uint32_t>(lzx_fast_counted(&in));
    uint64_t at_request = in.cnt;
    const uint32_t* const table = d->pretree_fast;

    // The entry of the next code, consumed.
    auto code = [&]() {
        uint32_t entry = table[lzx_fast_peek(&in, LZX_PRETREE_FAST_BITS)];
        if (entry & HUFFMAN_FAST_SUBTABLE) entry = huffman_fast_subentry(table, entry, in.buf, LZX_PRETREE_FAST_BITS);
        lzx_fast_consume(&in, entry);
        return entry;
    };

    // A pointer rather than an index: a change, the common code, then costs
    // no address arithmetic.
    uint8_t* p = lengths + first;
    uint8_t* const end = lengths + last;
    for (;;) {
        if (lzx_fast_counted(&in) < LZX_PRETREE_STEP_BITS) lzx_fast_refill(&in);
        const uint32_t entry = code();
        const uint32_t sym = huffman_fast_symbol(entry);
        if (sym < 17) [[likely]] {
            *p = apply_delta(*p, sym);
            if (++p < end) continue;
            // The code's request: the count before it was consumed. (From
            // its length, not the count itself, which would keep that count
            // alive beside the new one through every change.)
            at_request = lzx_fast_counted(&in) + (entry & HUFFMAN_FAST_LENGTH_MASK);
            break;
        }
        if (lzx_fast_counted(&in) < LZX_RUN_TAIL_BITS) lzx_fast_refill(&in);
        // The run code's request, as counted after the refill.
        at_request = lzx_fast_counted(&in) + (entry & HUFFMAN_FAST_LENGTH_MASK);
        const uint32_t extra = lzx_fast_take(&in, extra_bits_of(sym));
        uint32_t change = 0;
        if (sym == 19) {
            at_request = in.cnt;
            change = huffman_fast_symbol(code());
        }
        p = lengths + put_code(lengths, static_cast<uint32_t>(p - lengths), sym, extra, change);
        if (p >= end) break;
    }

    const int32_t counted = static_cast<int32_t>(lzx_fast_counted(&in));
    const int32_t consumed = static_cast<int32_t>(8 * (in.ptr - start)) + static_cast<int32_t>(held) - counted;
    const int32_t since_request = static_cast<int32_t>(at_request & 255) - counted;
    const int32_t ahead =
        std::max({static_cast<int32_t>(held) - consumed, static_cast<int32_t>(HUFFMAN_LOOKUP_BITS) - since_request, 0});
    lzx_fast_hand_back(d, &in, static_cast<uint32_t>(ahead));
}
static_assert(HUFFMAN_LOOKUP_BITS <= LZX_PRETREE_STEP_BITS && LZX_RUN_TAIL_BITS <= LZX_FAST_REFILL_BITS &&
                  LZX_PRETREE_STEP_BITS <= LZX_FAST_REFILL_BITS,
              "each part of a step fits the bits counted before it");

int32_t lzx_read_lengths(lzx_decoder* d, uint8_t* lengths, uint32_t first, uint32_t last) {
    int32_t rc;
    for (uint32_t i = 0; i < LZX_PRETREE_SYMBOLS; i++) {
        uint32_t len;
        if ((rc = get_bits(d, 4, &len)) != LZX_OK) return rc;
        d->pretree_lengths[i] = static_cast<uint8_t>(len);
    }
    if (huffman_build_tables(LZX_PRETREE_SYMBOLS, LZX_PRETREE_TABLE_BITS, LZX_PRETREE_FAST_BITS, d->pretree_lengths,
                             nullptr, d->pretree_table, d->pretree_fast))
        return lzx_fail(d, LZX_ERR_DECODE);
    const huffman_tree pretree = {d->pretree_table, d->pretree_lengths, LZX_PRETREE_SYMBOLS, LZX_PRETREE_TABLE_BITS};
    // An empty pretree fails at its first lookup: the careful loop does that.
    if (first < last && !d->careful_only && !(d->pretree_fast[0] & HUFFMAN_FAST_FAIL) &&
        d->in_end - d->in_ptr >= fast_section_bytes(last - first)) {
        read_lengths_fast(d, lengths, first, last);
        return LZX_OK;
    }

    uint32_t x = first;
    while (x < last) {
        uint32_t sym, extra = 0, change = 0;
        if ((rc = decode_symbol(d, &pretree, &sym)) != LZX_OK) return rc;
        const uint32_t n = extra_bits_of(sym);
        if (n != 0 && (rc = get_bits(d, static_cast<int32_t>(n), &extra)) != LZX_OK) return rc;
        if (sym == 19 && (rc = decode_symbol(d, &pretree, &change)) != LZX_OK) return rc;
        x = put_code(lengths, x, sym, extra, change);
    }
    return LZX_OK;
}
