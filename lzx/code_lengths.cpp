// Code-length sections: a pretree of 20 four-bit lengths, then pretree codes
// that give each new length as a change (mod 17) against the old one, or
// stand for runs.
#include "lzx/bit_input.h"
#include "lzx/decoder.h"
#include "lzx/huffman.h"

// The new length for a current length and a change symbol. The correction
// adds 17 once and only to a negative difference, so a current length above
// 16 (left by an earlier run of 19) can stay above 16.
static uint8_t apply_delta(uint8_t current, uint32_t symbol) {
    int32_t value = static_cast<int32_t>(current) - static_cast<int32_t>(symbol);
    if (value < 0) value += 17;
    return static_cast<uint8_t>(value);
}

int32_t lzx_read_lengths(lzx_decoder* d, uint8_t* lengths, uint32_t first, uint32_t last) {
    int32_t rc;
    for (uint32_t i = 0; i < LZX_PRETREE_SYMBOLS; i++) {
        uint32_t len;
        if ((rc = get_bits(d, 4, &len)) != LZX_OK) return rc;
        d->pretree_lengths[i] = static_cast<uint8_t>(len);
    }
    if (huffman_build_table(LZX_PRETREE_SYMBOLS, LZX_PRETREE_TABLE_BITS, d->pretree_lengths, d->pretree_table))
        return lzx_fail(d, LZX_ERR_DECODE);
    const huffman_tree pretree = {d->pretree_table, d->pretree_lengths, LZX_PRETREE_SYMBOLS,
                                  LZX_PRETREE_TABLE_BITS};

    // Runs are written whole, even past last; the length arrays have room for
    // the longest (51 entries from last - 1).
    uint32_t x = first;
    while (x < last) {
        uint32_t sym, extra;
        if ((rc = decode_symbol(d, &pretree, &sym)) != LZX_OK) return rc;
        if (sym == 17 || sym == 18) {
            uint32_t run;
            if (sym == 17) {
                if ((rc = get_bits(d, 4, &extra)) != LZX_OK) return rc;
                run = extra + 4;
            } else {
                if ((rc = get_bits(d, 5, &extra)) != LZX_OK) return rc;
                run = extra + 20;
            }
            for (uint32_t i = 0; i < run; i++) lengths[x + i] = 0;
            x += run;
        } else if (sym == 19) {
            if ((rc = get_bits(d, 1, &extra)) != LZX_OK) return rc;
            uint32_t run = extra + 4;
            // Any pretree symbol may follow, 17 to 19 included; all enter the
            // same formula, against the run's first position only.
            uint32_t change;
            if ((rc = decode_symbol(d, &pretree, &change)) != LZX_OK) return rc;
            uint8_t value = apply_delta(lengths[x], change);
            for (uint32_t i = 0; i < run; i++) lengths[x + i] = value;
            x += run;
        } else {
            lengths[x] = apply_delta(lengths[x], sym);
            x += 1;
        }
    }
    return LZX_OK;
}
