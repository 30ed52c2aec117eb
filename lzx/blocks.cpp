// Verbatim and aligned offset blocks: reading their trees, decoding runs of
// literals and matches into the window with the repeated offsets, and the
// window copy of a match.
#include "lzx/bit_input.h"
#include "lzx/decoder.h"
#include "lzx/huffman.h"

static int32_t fail(lzx_decoder* d, int32_t code) {
    d->error = code;
    return code;
}

static huffman_tree main_tree(const lzx_decoder* d) {
    return {d->main_table, d->main_lengths, LZX_MAIN_SYMBOLS, LZX_MAIN_TABLE_BITS};
}
static huffman_tree length_tree(const lzx_decoder* d) {
    return {d->length_table, d->length_lengths, LZX_LENGTH_SYMBOLS, LZX_LENGTH_TABLE_BITS};
}
static huffman_tree aligned_tree(const lzx_decoder* d) {
    return {d->aligned_table, d->aligned_lengths, LZX_ALIGNED_SYMBOLS, LZX_ALIGNED_TABLE_BITS};
}

int32_t lzx_read_trees(lzx_decoder* d) {
    int32_t rc;
    if (d->block_type == 2) {
        // Aligned offset lengths are plain 3-bit numbers, not changes.
        for (uint32_t i = 0; i < LZX_ALIGNED_SYMBOLS; i++) {
            uint32_t len;
            if ((rc = get_bits(d, 3, &len)) != LZX_OK) return rc;
            d->aligned_lengths[i] = static_cast<uint8_t>(len);
        }
        if (huffman_build_table(LZX_ALIGNED_SYMBOLS, LZX_ALIGNED_TABLE_BITS, d->aligned_lengths, d->aligned_table))
            return fail(d, LZX_ERR_DECODE);
    }
    const uint32_t main_elements = LZX_NUM_CHARS + 8u * d->position_slots;
    if ((rc = lzx_read_lengths(d, d->main_lengths, 0, LZX_NUM_CHARS)) != LZX_OK) return rc;
    if ((rc = lzx_read_lengths(d, d->main_lengths, LZX_NUM_CHARS, main_elements)) != LZX_OK) return rc;
    // The table covers all 656 elements; those past the block's 496 keep
    // whatever lengths the arrays hold for them.
    if (huffman_build_table(LZX_MAIN_SYMBOLS, LZX_MAIN_TABLE_BITS, d->main_lengths, d->main_table))
        return fail(d, LZX_ERR_DECODE);
    // A main tree that can code the byte 0xE8 arms call translation for good.
    if (d->main_lengths[0xE8] != 0) d->e8_started = 1;
    if ((rc = lzx_read_lengths(d, d->length_lengths, 0, LZX_LENGTH_SYMBOLS - 1)) != LZX_OK) return rc;
    if (huffman_build_table(LZX_LENGTH_SYMBOLS, LZX_LENGTH_TABLE_BITS, d->length_lengths, d->length_table))
        return fail(d, LZX_ERR_DECODE);
    return LZX_OK;
}

int32_t lzx_copy_match(lzx_decoder* d, uint32_t match_offset, int32_t match_length) {
    const uint32_t pos = d->window_pos;
    const uint32_t len = static_cast<uint32_t>(match_length);
    const uint32_t end = pos + len;
    if (end > d->window_size) return fail(d, LZX_ERR_DECODE);  // never wraps at the destination
    uint8_t* window = d->window;
    uint8_t* dest = window + pos;

    if (match_offset <= pos) {
        // Ascending byte order: an overlapping source (offset < length)
        // repeats the last offset bytes, as the format requires.
        const uint8_t* src = dest - match_offset;
        for (uint32_t i = 0; i < len; i++) dest[i] = src[i];
    } else {
        // The source starts behind the window's start and wraps to its end.
        const uint32_t distance = match_offset - pos;
        if (distance > d->window_size) return fail(d, LZX_ERR_DECODE);
        const uint8_t* src = window + (d->window_size - distance);
        uint32_t first = distance < len ? distance : len;
        for (uint32_t i = 0; i < first; i++) dest[i] = src[i];
        for (uint32_t i = first; i < len; i++) dest[i] = window[i - first];
    }
    d->window_pos = end;
    return LZX_OK;
}

// Decodes one run of a compressed block; aligned selects the offset form.
static int32_t decode_run(lzx_decoder* d, int32_t run, int32_t* leftover, bool aligned) {
    const huffman_tree main = main_tree(d);
    const huffman_tree lengths = length_tree(d);
    const huffman_tree aligned_offsets = aligned_tree(d);
    int32_t rc;
    while (run > 0) {
        uint32_t element;
        if ((rc = decode_symbol(d, &main, &element)) != LZX_OK) return rc;
        if (element < LZX_NUM_CHARS) {
            // The frame loop never hands over more than the frame has room for.
            d->window[d->window_pos++] = static_cast<uint8_t>(element);
            run -= 1;
            continue;
        }

        const uint32_t e = element - LZX_NUM_CHARS;
        const uint32_t length_header = e & 7;
        int32_t match_length;
        if (length_header == 7) {
            uint32_t footer;
            if ((rc = decode_symbol(d, &lengths, &footer)) != LZX_OK) return rc;
            match_length = static_cast<int32_t>(footer + 9);
        } else {
            match_length = static_cast<int32_t>(length_header + LZX_MIN_MATCH);
        }

        const uint32_t slot = e >> 3;
        uint32_t match_offset;
        if (slot == 0) {
            match_offset = d->r0;
        } else if (slot == 1) {
            match_offset = d->r1;
            d->r1 = d->r0;
            d->r0 = match_offset;
        } else if (slot == 2) {
            match_offset = d->r2;
            d->r2 = d->r0;
            d->r0 = match_offset;
        } else {
            const int32_t extra = slot_extra_bits[slot];
            const uint32_t base = slot_base[slot] - 2;
            uint32_t verbatim = 0;
            if (extra == 0) {
                match_offset = 1;  // slot 3
            } else if (!aligned || extra < 3) {
                if ((rc = get_bits(d, extra, &verbatim)) != LZX_OK) return rc;
                match_offset = base + verbatim;
            } else {
                // The low three offset bits come from the aligned offset tree,
                // after the verbatim high bits.
                if (extra > 3 && (rc = get_bits(d, extra - 3, &verbatim)) != LZX_OK) return rc;
                uint32_t low;
                if ((rc = decode_symbol(d, &aligned_offsets, &low)) != LZX_OK) return rc;
                match_offset = base + (verbatim << 3) + low;
            }
            d->r2 = d->r1;
            d->r1 = d->r0;
            d->r0 = match_offset;
        }

        if ((rc = lzx_copy_match(d, match_offset, match_length)) != LZX_OK) return rc;
        run -= match_length;
    }
    *leftover = run;
    return LZX_OK;
}

int32_t lzx_decode_verbatim(lzx_decoder* d, int32_t run, int32_t* leftover) {
    return decode_run(d, run, leftover, false);
}

int32_t lzx_decode_aligned(lzx_decoder* d, int32_t run, int32_t* leftover) {
    return decode_run(d, run, leftover, true);
}
