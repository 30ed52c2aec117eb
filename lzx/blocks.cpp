// Verbatim and aligned offset blocks: reading their trees, and decoding runs
// of literals and matches into the window, element by element with every
// check (the careful path), handing all of a run but its last element to the
// fast loop where the buffered input allows.
#include "lzx/blocks.h"

#include "lzx/bit_input.h"
#include "lzx/code_lengths.h"
#include "lzx/elements.h"
#include "lzx/fast_loop.h"
#include "lzx/huffman.h"
#include "lzx/window_copy.h"

int32_t lzx_read_trees(lzx_decoder* d) {
    int32_t rc;
    if (d->block_type == 2) {
        // Aligned offset lengths are plain 3-bit numbers, not changes.
        for (uint32_t i = 0; i < LZX_ALIGNED_SYMBOLS; i++) {
            uint32_t len;
            if ((rc = get_bits(d, 3, &len)) != LZX_OK) return rc;
            d->aligned_lengths[i] = static_cast<uint8_t>(len);
        }
        if (huffman_build_tables(LZX_ALIGNED_SYMBOLS, LZX_ALIGNED_TABLE_BITS, LZX_ALIGNED_TABLE_BITS,
                                 d->aligned_lengths, nullptr, d->aligned_table, d->aligned_fast))
            return lzx_fail(d, LZX_ERR_DECODE);
    }
    const uint32_t main_elements = lzx_main_elements_of(d->position_slots);
    if ((rc = lzx_read_lengths(d, d->main_lengths, 0, LZX_NUM_CHARS)) != LZX_OK) return rc;
    if ((rc = lzx_read_lengths(d, d->main_lengths, LZX_NUM_CHARS, main_elements)) != LZX_OK) return rc;
    // The table covers all 656 elements; those past the block's 496 keep
    // whatever lengths the arrays hold for them.
    if (huffman_build_tables(LZX_MAIN_SYMBOLS, LZX_MAIN_TABLE_BITS, LZX_MAIN_FAST_BITS, d->main_lengths,
                             d->main_payloads, d->main_table, d->main_fast))
        return lzx_fail(d, LZX_ERR_DECODE);
    // A main tree that can code the byte 0xE8 arms call translation for good.
    if (d->main_lengths[0xE8] != 0) d->e8_started = 1;
    if ((rc = lzx_read_lengths(d, d->length_lengths, 0, LZX_LENGTH_SYMBOLS - 1)) != LZX_OK) return rc;
    if (huffman_build_tables(LZX_LENGTH_SYMBOLS, LZX_LENGTH_TABLE_BITS, LZX_LENGTH_FAST_BITS, d->length_lengths,
                             nullptr, d->length_table, d->length_fast))
        return lzx_fail(d, LZX_ERR_DECODE);
    return LZX_OK;
}

int32_t lzx_careful_element(lzx_decoder* d, const lzx_block_trees* trees, bool aligned, lzx_element_info* info) {
    int32_t rc;
    uint32_t element;
    if ((rc = decode_symbol(d, &trees->main, &element)) != LZX_OK) return rc;
    info->element = element;
    info->footer = 0;
    info->offset_bits = 0;
    info->offset = 0;
    if (lzx_element_is_literal(element)) {
        // The frame loop never hands over more than the frame has room for.
        d->window[d->window_pos++] = static_cast<uint8_t>(element);
        info->length = 1;
        return LZX_OK;
    }

    const uint32_t header = lzx_element_header(element);
    if (header == LZX_FOOTER_HEADER && (rc = decode_symbol(d, &trees->lengths, &info->footer)) != LZX_OK) return rc;
    const int32_t match_length = static_cast<int32_t>(lzx_header_length(header) + info->footer);

    const uint32_t slot = lzx_element_slot(element);
    const int32_t extra = slot_extra_bits[slot];
    uint32_t offset_bits = 0;  // what the extra bits add to the slot's base
    if (!aligned || extra < static_cast<int32_t>(LZX_ALIGNED_BITS)) {
        if (extra != 0 && (rc = get_bits(d, extra, &offset_bits)) != LZX_OK) return rc;
    } else {
        // The low offset bits come from the aligned offset tree, after the
        // verbatim high bits.
        constexpr int32_t low_bits = static_cast<int32_t>(LZX_ALIGNED_BITS);
        uint32_t high = 0, low;
        if (extra > low_bits && (rc = get_bits(d, extra - low_bits, &high)) != LZX_OK) return rc;
        if ((rc = decode_symbol(d, &trees->aligned, &low)) != LZX_OK) return rc;
        offset_bits = (high << LZX_ALIGNED_BITS) + low;
    }
    info->offset_bits = offset_bits;
    info->offset = lzx_match_offset(slot, offset_bits, &d->r0, &d->r1, &d->r2);
    info->length = match_length;
    return lzx_copy_match(d, info->offset, match_length);
}

// Decodes one run of a compressed block; aligned selects the offset form.
// Watched (a push decoder within its first window, lzx_stream_watch_reach),
// every careful match is checked for reach-back after its copy; the fast
// loop's watched build checks its own.
template <bool WATCH>
static int32_t decode_run(lzx_decoder* d, int32_t run, int32_t* leftover, bool aligned) {
    const lzx_block_trees trees = lzx_trees_of(d);
    int32_t rc;
    while (run > 0) {
        if (!d->careful_only && lzx_fast_loop_fits(d, run)) {
            rc = (aligned ? d->fast_loops->aligned : d->fast_loops->verbatim)(d, &run);
            if (rc != LZX_OK) return rc;
            if (run <= 0) break;
        }
        // Careful path: one element with every check, exactly at the end of the input.
        if (d->in_end - d->in_ptr < d->run_stop_bytes) break;
        lzx_element_info info;
        if ((rc = lzx_careful_element(d, &trees, aligned, &info)) != LZX_OK) return rc;
        if constexpr (WATCH) {
            if (!lzx_element_is_literal(info.element))
                lzx_note_reach(d, lzx_window_position(d) - static_cast<uint32_t>(info.length), info.offset);
        }
        run -= info.length;
    }
    *leftover = run;
    return LZX_OK;
}

// The check is chosen once a run, not once a match: the careful copy is
// lzx_decode's too, and nothing is added to it.
int32_t lzx_decode_verbatim(lzx_decoder* d, int32_t run, int32_t* leftover) {
    return d->reach_watch ? decode_run<true>(d, run, leftover, false) : decode_run<false>(d, run, leftover, false);
}

int32_t lzx_decode_aligned(lzx_decoder* d, int32_t run, int32_t* leftover) {
    return d->reach_watch ? decode_run<true>(d, run, leftover, true) : decode_run<false>(d, run, leftover, true);
}
