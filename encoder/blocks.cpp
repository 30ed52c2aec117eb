// Blocks: items coded against the repeated offsets, block headers, and the
// bodies of the three block types, with the choice between them and the
// codes they are written with.
#include <algorithm>
#include <cstring>
#include <vector>

#include "encoder/stream.h"

enc_coded_match enc_code_match(enc_repeats* rep, uint32_t length, uint32_t offset) {
    enc_coded_match m;
    const bool force = (offset & ENC_EXPLICIT) != 0;
    offset &= ~ENC_EXPLICIT;
    m.extra = 0;
    m.verbatim = 0;
    if (!force && offset == rep->r[0]) {
        m.slot = 0;
    } else if (!force && offset == rep->r[1]) {
        m.slot = 1;
        rep->r[1] = rep->r[0];
        rep->r[0] = offset;
    } else if (!force && offset == rep->r[2]) {
        m.slot = 2;
        rep->r[2] = rep->r[0];
        rep->r[0] = offset;
    } else {
        const uint32_t formatted = offset + LZX_OFFSET_FORMAT_ADD;
        m.slot = enc_slot_of(formatted);
        m.extra = ENC_SLOT_EXTRA_BITS[m.slot];
        m.verbatim = formatted - ENC_SLOT_BASE[m.slot];
        rep->r[2] = rep->r[1];
        rep->r[1] = rep->r[0];
        rep->r[0] = offset;
    }
    const uint32_t header = std::min(length - LZX_MIN_MATCH, LZX_FOOTER_HEADER);
    m.main = lzx_match_element_of(m.slot, header);
    m.footer = header == LZX_FOOTER_HEADER ? static_cast<int32_t>(length - LZX_FOOTER_MIN_MATCH) : -1;
    return m;
}

// Codes items against the repeated offsets, which it updates. Returns the
// position after them. Checks that every match lies within the window and
// the reset interval and copies what the input holds.
uint64_t enc_symbolize(enc_stream* e, uint64_t pos, const enc_item* items, size_t count, enc_repeats* rep,
                       enc_symbol* out) {
    const uint8_t* data = e->data;
    for (size_t i = 0; i < count; i++) {
        enc_symbol& y = out[i];
        y.length = static_cast<uint16_t>(items[i].length);
        y.flags = 0;
        if (items[i].length == 1) {
            y.main = data[pos];
            y.footer = -1;
            y.extra = 0;
            y.verbatim = 0;
        } else {
            const uint32_t offset = items[i].offset & ~ENC_EXPLICIT;
            const uint32_t length = items[i].length;
            enc_check(e, enc_match_copies_input(data, pos, length, offset, enc_match_floor(e), e->interval_end,
                                                e->win.max_offset));
            if ((items[i].offset & ENC_EXPLICIT) && (offset == rep->r[0] || offset == rep->r[1] || offset == rep->r[2]))
                y.flags |= ENC_SYM_EXPLICIT_REPEAT;
            if (offset > (pos & (LZX_FRAME_SIZE - 1))) y.flags |= ENC_SYM_PREVIOUS_FRAME;
            const enc_coded_match m = enc_code_match(rep, items[i].length, items[i].offset);
            y.main = static_cast<uint16_t>(m.main);
            y.footer = static_cast<int16_t>(m.footer);
            y.extra = static_cast<uint8_t>(m.extra);
            y.verbatim = m.verbatim;
        }
        pos += items[i].length;
    }
    return pos;
}

uint64_t enc_items_bytes(const enc_item* items, size_t count) {
    uint64_t n = 0;
    for (size_t i = 0; i < count; i++) n += items[i].length;
    return n;
}
void enc_gather(const enc_symbol* syms, size_t count, enc_block_stats* s) {
    std::memset(s, 0, sizeof *s);
    for (size_t i = 0; i < count; i++) {
        const enc_symbol& y = syms[i];
        s->main[y.main]++;
        s->bytes += y.length;
        if (y.footer >= 0) s->length[y.footer]++;
        s->extra_bits += y.extra;
        if (y.extra >= 3) {
            s->aligned[y.verbatim & 7]++;
            s->low_bits++;
        }
    }
}

static uint64_t enc_sum_bits(const uint32_t* freq, const uint8_t* lengths, uint32_t n) {
    uint64_t bits = 0;
    for (uint32_t s = 0; s < n; s++) bits += static_cast<uint64_t>(freq[s]) * lengths[s];
    return bits;
}

static void enc_write_block_header(enc_stream* e, uint32_t type, uint32_t length) {
    // No block runs across a reset point: the decoder refuses one that does.
    enc_check(e, e->pos >= e->interval_start && e->pos + length <= e->interval_end);
    enc_reserve(&e->w, 8);
    enc_put(&e->w, type, 3);
    // A length past 24 bits is refused by the writer here; the sum takes it
    // as the decoder would read it, from 24 bits.
    enc_put(&e->w, length >> 8, 16);
    enc_put(&e->w, length & 0xFF, 8);
    e->declared += length & LZX_MAX_BLOCK_LENGTH;
    lzx_encoder_stats* st = e->stats;
    st->blocks[type]++;
    if (length == 0) st->empty_blocks++;
    if ((e->pos & (LZX_FRAME_SIZE - 1)) + length > LZX_FRAME_SIZE) st->spanning_blocks++;
    if (type == 3 && (length & 1)) st->odd_uncompressed++;
}

// An uncompressed block of the bytes at e->pos. R0 .. R2 are set to rep.
void enc_write_uncompressed(enc_stream* e, uint32_t length, const enc_repeats& rep) {
    enc_write_block_header(e, 3, length);
    // The decoder skips to the next word boundary, or a whole word when the
    // header ends on one.
    if (e->w.count == 0)
        enc_put(&e->w, 0, 16);
    else
        enc_align(&e->w);
    uint8_t r[12];
    for (uint32_t i = 0; i < 12; i++) r[i] = static_cast<uint8_t>(rep.r[i / 4] >> (8 * (i % 4)));
    enc_raw(&e->w, r, sizeof r);
    enc_raw(&e->w, e->data + e->pos, length);
    // An odd length is followed by a padding byte, which the decoder skips
    // before what comes next: the next block header, or at a reset point the
    // stream header. The stream's ending starts with one of them too.
    const uint8_t zero = 0;
    if (length & 1) enc_raw(&e->w, &zero, 1);
    e->pos += length;  // plain bytes leave nothing to realign at a frame's end
    e->rep = rep;
    e->armed = true;
    e->first_block = false;
}

// A verbatim or aligned offset block with the given code lengths. rep_after
// is the repeated offsets after its matches.
void enc_write_compressed(enc_stream* e, uint32_t type, const enc_symbol* syms, size_t count, const enc_block_trees& t,
                          const enc_repeats& rep_after) {
    uint32_t length = 0;
    for (size_t i = 0; i < count; i++) length += syms[i].length;
    enc_write_block_header(e, type, length);
    enc_reserve(&e->w, 8);
    if (type == 2)
        for (uint32_t a = 0; a < LZX_ALIGNED_SYMBOLS; a++) enc_put(&e->w, t.aligned[a], 3);
    for (const enc_section_code& s : t.sections) enc_write_section(&e->w, s, e->stats);
    for (uint32_t i = 0; i < LZX_MAIN_SYMBOLS; i++)
        e->stats->longest_code = std::max<uint32_t>(e->stats->longest_code, t.main[i]);
    for (uint32_t i = 0; i < LZX_LENGTH_SYMBOLS; i++)
        e->stats->longest_code = std::max<uint32_t>(e->stats->longest_code, t.length[i]);
    std::memcpy(e->main_lengths, t.main, sizeof e->main_lengths);
    std::memcpy(e->length_lengths, t.length, sizeof e->length_lengths);
    if (e->main_lengths[0xE8]) e->armed = true;
    e->first_block = false;

    // An item takes at most 16 + 16 + 17 bits, and a frame's end pads a word.
    enc_reserve(&e->w, count * 7 + (length / LZX_FRAME_SIZE + 2) * 2);
    uint16_t main_codes[LZX_MAIN_SYMBOLS], length_codes[LZX_LENGTH_SYMBOLS], aligned_codes[LZX_ALIGNED_SYMBOLS];
    enc_canonical_codes(e->main_lengths, LZX_MAIN_SYMBOLS, main_codes);
    enc_canonical_codes(e->length_lengths, LZX_LENGTH_SYMBOLS, length_codes);
    enc_canonical_codes(t.aligned, LZX_ALIGNED_SYMBOLS, aligned_codes);
    const uint8_t* ml = e->main_lengths;
    const uint8_t* ll = e->length_lengths;
    enc_writer* w = &e->w;
    // Bytes left in the current frame: the bit stream is padded to a word
    // where the frame ends, as the decoder realigns there.
    uint32_t frame_left = LZX_FRAME_SIZE - static_cast<uint32_t>(e->pos & (LZX_FRAME_SIZE - 1));
    for (size_t i = 0; i < count; i++) {
        const enc_symbol& y = syms[i];
        enc_put(w, main_codes[y.main], ml[y.main]);
        if (y.main >= LZX_NUM_CHARS) {
            if (y.footer >= 0) enc_put(w, length_codes[y.footer], ll[y.footer]);
            if (type == 2 && y.extra >= 3) {
                if (y.extra > 3) enc_put(w, y.verbatim >> 3, y.extra - 3);
                enc_put(w, aligned_codes[y.verbatim & 7], t.aligned[y.verbatim & 7]);
            } else if (y.extra) {
                enc_put(w, y.verbatim, y.extra);
            }
            e->stats->matches++;
            if (y.main < LZX_NUM_CHARS + 3 * 8) e->stats->repeat_matches++;
            if (y.flags & ENC_SYM_EXPLICIT_REPEAT) e->stats->explicit_repeats++;
            if (y.flags & ENC_SYM_PREVIOUS_FRAME) e->stats->previous_frame_matches++;
        } else {
            e->stats->literals++;
        }
        frame_left -= y.length;
        if (frame_left == 0) {
            enc_align(w);
            frame_left = LZX_FRAME_SIZE;
        }
        e->pos += y.length;
    }
    e->rep = rep_after;
}

// Chooses the block type and codes for the symbols (which cover the bytes
// from e->pos) and writes the block. rep_after: the repeated offsets after
// them.
void enc_encode_block(enc_stream* e, const enc_symbol* syms, size_t count, const enc_repeats& rep_after) {
    enc_block_stats s;
    enc_gather(syms, count, &s);
    const uint32_t length = s.bytes;
    const uint32_t types = e->opt->types;
    if (types == LZXENC_UNCOMPRESSED) {
        enc_write_uncompressed(e, length, rep_after);
        return;
    }
    // The first block arms call translation: the transform was applied to
    // every frame on that understanding. Across reset points it stays armed.
    if (e->first_block && e->opt->e8 && !(e->opt->cross_reset && e->armed) && s.main[0xE8] == 0) s.main[0xE8] = 1;
    uint8_t main_target[LZX_MAIN_SYMBOLS] = {}, length_target[LZX_LENGTH_SYMBOLS] = {};
    enc_block_trees t;
    const uint32_t main_coded = e->win.main_coded;
    enc_code_lengths(s.main, main_coded, LZX_MAX_CODE_BITS, main_target);
    enc_code_lengths(s.length, LZX_LENGTH_STREAM_SYMBOLS, LZX_MAX_CODE_BITS, length_target);
    enc_code_lengths(s.aligned, LZX_ALIGNED_SYMBOLS, LZX_ALIGNED_MAX_BITS, t.aligned);
    if (!enc_check(e, enc_code_trees(e, main_target, length_target, nullptr, &t))) return;

    const uint64_t common = 27 + t.bits + enc_sum_bits(s.main, main_target, main_coded) +
                            enc_sum_bits(s.length, length_target, LZX_LENGTH_STREAM_SYMBOLS);
    const uint64_t verbatim = common + s.extra_bits;
    const uint64_t aligned = common + 24 + s.extra_bits - 3 * s.low_bits + enc_sum_bits(s.aligned, t.aligned, 8);
    const uint64_t raw = 27 + 16 + 96 + 8 * static_cast<uint64_t>(length) + 8 * (length & 1);
    uint32_t type = 0;
    uint64_t best = UINT64_MAX;
    if ((types & LZXENC_VERBATIM) && verbatim < best) best = verbatim, type = 1;
    if ((types & LZXENC_ALIGNED) && aligned < best) best = aligned, type = 2;
    // An uncompressed block is copied, not decoded: many times faster to
    // read back. A compressed one has to save a sixty-fourth of that to be
    // worth its decoding.
    if ((types & LZXENC_UNCOMPRESSED) && raw - raw / ENC_MIN_GAIN_FRACTION <= best) best = raw, type = 3;
    // Bounded: never larger than stored, whatever the types allowed.
    if (e->opt->bounded && best > raw) best = raw, type = 3;
    if (type == 3)
        enc_write_uncompressed(e, length, rep_after);
    else
        enc_write_compressed(e, type, syms, count, t, rep_after);
}
