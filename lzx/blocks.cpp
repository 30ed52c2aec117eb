// Verbatim and aligned offset blocks: reading their trees, decoding runs of
// literals and matches into the window with the repeated offsets, and the
// window copy of a match.
#include <cstddef>
#include <cstring>

#include "lzx/bit_input.h"
#include "lzx/decoder.h"
#include "lzx/huffman.h"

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
            return lzx_fail(d, LZX_ERR_DECODE);
    }
    const uint32_t main_elements = LZX_NUM_CHARS + 8u * d->position_slots;
    if ((rc = lzx_read_lengths(d, d->main_lengths, 0, LZX_NUM_CHARS)) != LZX_OK) return rc;
    if ((rc = lzx_read_lengths(d, d->main_lengths, LZX_NUM_CHARS, main_elements)) != LZX_OK) return rc;
    // The table covers all 656 elements; those past the block's 496 keep
    // whatever lengths the arrays hold for them.
    if (huffman_build_table(LZX_MAIN_SYMBOLS, LZX_MAIN_TABLE_BITS, d->main_lengths, d->main_table))
        return lzx_fail(d, LZX_ERR_DECODE);
    // A main tree that can code the byte 0xE8 arms call translation for good.
    if (d->main_lengths[0xE8] != 0) d->e8_started = 1;
    if ((rc = lzx_read_lengths(d, d->length_lengths, 0, LZX_LENGTH_SYMBOLS - 1)) != LZX_OK) return rc;
    if (huffman_build_table(LZX_LENGTH_SYMBOLS, LZX_LENGTH_TABLE_BITS, d->length_lengths, d->length_table))
        return lzx_fail(d, LZX_ERR_DECODE);
    return LZX_OK;
}

int32_t lzx_copy_match(lzx_decoder* d, uint32_t match_offset, int32_t match_length) {
    const uint32_t pos = d->window_pos;
    const uint32_t len = static_cast<uint32_t>(match_length);
    const uint32_t end = pos + len;
    if (end > d->window_size) return lzx_fail(d, LZX_ERR_DECODE);  // never wraps at the destination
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
        if (distance > d->window_size) return lzx_fail(d, LZX_ERR_DECODE);
        const uint8_t* src = window + (d->window_size - distance);
        uint32_t first = distance < len ? distance : len;
        for (uint32_t i = 0; i < first; i++) dest[i] = src[i];
        for (uint32_t i = first; i < len; i++) dest[i] = window[i - first];
    }
    d->window_pos = end;
    return LZX_OK;
}

// ---------------------------------------------------------------------------
// Fast loop.
//
// While the buffered input holds a worst-case element and the run has room
// for the longest match, elements are decoded with the bit state in locals: a
// 64-bit buffer topped up two words at a time, matches copied in 8-byte
// chunks, and no end-of-input or window checks that the guards make
// unreachable. Every input-controlled check (table walks, match offsets)
// stays.
//
// Exactness. How many words the careful reader has taken at any moment
// decides when it refills, and so where a short stream fails and when read is
// called. Both readers consume the same bits, and both buffers end on a word
// boundary of the same stream; the fast loop keeps in `ahead` how far (in
// bits, a multiple of 16) its own buffer's end lies beyond the careful one's.
// That changes only where the careful reader would take words or the fast one
// loads them, not at all when bits are consumed:
//  - a request for 16 bits leaves the careful reader holding 16 to 31 bits,
//    ending at the first word boundary at least 16 bits on, whatever it held
//    before (it never holds more than 31 bits between requests); so after it
//    ahead = (cnt & ~15) - 16, from the fast buffer's count alone;
//  - a request for n other bits (the extra bits of an offset) takes words
//    only up to the first boundary at least n bits on: ahead can only shrink,
//    to (cnt - n) & ~15;
//  - a top-up of the fast buffer adds what it loads.
// On leaving, the careful state is rebuilt from it (bits_left = cnt - ahead,
// in_ptr = ptr - ahead / 8), and the careful path goes on as if it had
// decoded every element itself.

// Bits the buffer must hold before each piece of an element: 16 before a
// tree symbol (a lookup may walk through all 16 bits of a long code, and the
// careful reader then holds at least 16 bits, all loaded here too); the extra
// bits of a verbatim offset, up to 17; in an aligned offset block up to 14
// verbatim bits followed by an aligned symbol, 14 + 16 = 30.
constexpr int32_t LZX_FAST_SYMBOL_BITS = 16;
constexpr int32_t LZX_FAST_VERBATIM_OFFSET_BITS = 17;
constexpr int32_t LZX_FAST_ALIGNED_OFFSET_BITS = 30;

// An element consumes at most 16 + 16 + 17 = 49 bits in a verbatim block, or
// 16 + 16 + 14 + 7 = 53 in an aligned offset block: at most 7 bytes. The read
// pointer runs at most 8 bytes ahead of the bits consumed, so within one
// element it stays within 15 bytes of where it started, and a top-up there
// reads at most 19 bytes beyond that start.
constexpr ptrdiff_t LZX_FAST_IN_MARGIN = 32;

struct fast_bits {
    uint64_t buf;        // next bit at bit 63; bits below cnt are input too, or 0
    int32_t cnt;         // valid bits at the top of buf
    const uint8_t* ptr;  // next byte to load into buf
    int32_t ahead;       // bits the buffer holds beyond the careful reader's words
};

// Tops the buffer up with two words, which one 32-bit load and a rotation
// put in stream order. Only while it holds fewer than min_bits (at most 32),
// so that the two words always fit.
static inline void fast_refill32(fast_bits* b, int32_t min_bits) {
    if (b->cnt < min_bits) {
        uint32_t x;
        std::memcpy(&x, b->ptr, 4);
        x = x << 16 | x >> 16;
        b->buf |= static_cast<uint64_t>(x) << (32 - b->cnt);
        b->ptr += 4;
        b->cnt += 32;
        b->ahead += 32;
    }
}

// The careful reader's need_bits(16), accounted only.
static inline void shadow_need16(fast_bits* b) {
    b->ahead = (b->cnt & ~15) - 16;
}

// The same for the extra bits of an offset, 1 to 17.
static inline void shadow_need(fast_bits* b, int32_t n) {
    const int32_t after = (b->cnt - n) & ~15;
    if (after < b->ahead) b->ahead = after;
}

static inline void fast_drop(fast_bits* b, int32_t n) {
    b->buf <<= n;
    b->cnt -= n;
}

static inline uint32_t fast_take(fast_bits* b, int32_t n) {
    shadow_need(b, n);
    uint32_t v = static_cast<uint32_t>(b->buf >> (64 - n));
    fast_drop(b, n);
    return v;
}

// A symbol through a tree's table, as decode_symbol reads it (16 bits made
// sure of first). Returns false where the table does not resolve the code;
// nothing is consumed then.
static inline bool fast_symbol(fast_bits* b, const huffman_tree* t, uint32_t* symbol) {
    shadow_need16(b);
    uint32_t v = t->table[b->buf >> (64 - t->table_bits)];
    if (v >= t->symbol_count) {
        // Long code: walk the node pairs. An accepted table resolves every
        // code within 16 bits, all of which the buffer holds.
        const uint32_t first_node = 1u << (t->table_bits - 1);
        int32_t bit = 63 - static_cast<int32_t>(t->table_bits);
        do {
            if (v - first_node >= t->symbol_count || bit < 32) return false;
            v = t->table[2 * v + ((b->buf >> bit) & 1)];
            bit--;
        } while (v >= t->symbol_count);
    }
    fast_drop(b, t->lengths[v]);
    *symbol = v;
    return true;
}

static inline void store8(uint8_t* p, const uint8_t* q) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    std::memcpy(p, &v, 8);
}

// Copies a match whose source does not wrap, with exactly the bytes of an
// ascending one-byte-at-a-time copy. Source and destination 8 or more bytes
// apart can move in 8-byte chunks: behind the destination, each load reads
// only bytes already final; ahead of it, only bytes the copy has not reached.
// The last chunk is laid over the end of the match rather than past it, so
// nothing beyond the match is written (the window's later bytes may still be
// read by later matches, and the window ends at the frame's end).
static inline void copy_bytes(uint8_t* dest, const uint8_t* src, uint32_t length) {
    const uintptr_t apart = dest > src ? static_cast<uintptr_t>(dest - src) : static_cast<uintptr_t>(src - dest);
    if (apart >= 8) {
        if (length >= 8) {
            uint32_t i = 0;
            for (; i + 8 <= length; i += 8) store8(dest + i, src + i);
            if (i < length) store8(dest + length - 8, src + length - 8);
            return;
        }
        if (length >= 4) {
            // Both loads come first: correct for any distance of 4 or more.
            uint32_t a, z;
            std::memcpy(&a, src, 4);
            std::memcpy(&z, src + length - 4, 4);
            std::memcpy(dest, &a, 4);
            std::memcpy(dest + length - 4, &z, 4);
            return;
        }
    }
    for (uint32_t i = 0; i < length; i++) dest[i] = src[i];
}

// The fast loop's match copy, with the bytes of copy_bytes. A match of up to
// 16 bytes whose source is 8 or more bytes away moves as two whole 8-byte
// chunks, however short it is: the 16 bytes behind the match are saved first
// and put back afterwards, so the window keeps them (a later match may still
// read them). The caller guarantees that the 16 bytes from dest + length and
// from src lie inside the window.
static inline void copy_match_fast(uint8_t* dest, const uint8_t* src, uint32_t length) {
    const uintptr_t apart = dest > src ? static_cast<uintptr_t>(dest - src) : static_cast<uintptr_t>(src - dest);
    if (apart >= 8 && length <= 16) {
        uint64_t keep[2];
        std::memcpy(keep, dest + length, 16);
        store8(dest, src);
        store8(dest + 8, src + 8);
        std::memcpy(dest + length, keep, 16);
        return;
    }
    copy_bytes(dest, src, length);
}

// Decodes whole elements of a run while the guards hold; *run is what is left.
// Returns LZX_OK (the careful loop takes over from where this stopped) or the
// failure, stored in error.
static int32_t decode_run_fast(lzx_decoder* d, int32_t* run, bool aligned) {
    const huffman_tree main = main_tree(d);
    const huffman_tree lengths = length_tree(d);
    const huffman_tree aligned_offsets = aligned_tree(d);
    fast_bits b = {static_cast<uint64_t>(d->bit_buffer) << 32, d->bits_left, d->in_ptr, 0};
    // The caller made sure that in_end - in_ptr >= LZX_FAST_IN_MARGIN.
    const uint8_t* const in_guard = d->in_end - LZX_FAST_IN_MARGIN;
    uint8_t* const window = d->window;
    const uint32_t window_size = d->window_size;
    uint32_t pos = d->window_pos;
    uint32_t r0 = d->r0, r1 = d->r1, r2 = d->r2;
    // A whole element fits the run (and so the window) while at least 258
    // bytes of it are left, that is while pos <= pos_guard.
    const int32_t pos_guard = static_cast<int32_t>(pos) + *run - static_cast<int32_t>(LZX_MAX_MATCH);
    int32_t rc = LZX_OK;

    while (static_cast<int32_t>(pos) <= pos_guard && b.ptr <= in_guard) {
        fast_refill32(&b, LZX_FAST_SYMBOL_BITS);
        uint32_t element;
        if (!fast_symbol(&b, &main, &element)) {
            rc = LZX_ERR_DECODE;
            break;
        }
        if (element < LZX_NUM_CHARS) {
            window[pos++] = static_cast<uint8_t>(element);
            continue;
        }
        const uint32_t e = element - LZX_NUM_CHARS;
        uint32_t match_length = (e & 7) + LZX_MIN_MATCH;
        if ((e & 7) == 7) {
            uint32_t footer;
            fast_refill32(&b, LZX_FAST_SYMBOL_BITS);
            if (!fast_symbol(&b, &lengths, &footer)) {
                rc = LZX_ERR_DECODE;
                break;
            }
            match_length = footer + 9;
        }
        const uint32_t slot = e >> 3;
        uint32_t match_offset;
        if (slot <= 2) {
            match_offset = slot == 0 ? r0 : slot == 1 ? r1 : r2;
            if (slot == 1) r1 = r0;
            if (slot == 2) r2 = r0;
            r0 = match_offset;
        } else {
            const int32_t extra = slot_extra_bits[slot];
            const uint32_t base = slot_base[slot] - 2;
            fast_refill32(&b, aligned ? LZX_FAST_ALIGNED_OFFSET_BITS : LZX_FAST_VERBATIM_OFFSET_BITS);
            if (extra == 0) {
                match_offset = 1;
            } else if (!aligned || extra < 3) {
                match_offset = base + fast_take(&b, extra);
            } else {
                uint32_t high = extra > 3 ? fast_take(&b, extra - 3) : 0;
                uint32_t low;
                if (!fast_symbol(&b, &aligned_offsets, &low)) {
                    rc = LZX_ERR_DECODE;
                    break;
                }
                match_offset = base + (high << 3) + low;
            }
            r2 = r1;
            r1 = r0;
            r0 = match_offset;
        }

        // The source starts behind the destination or, for a match into the
        // previous frame, at the window's end; only a source that runs over
        // the window's end (or an offset beyond the window) goes the careful way.
        const uint32_t distance = match_offset - pos;
        if (match_offset <= pos) {
            copy_match_fast(window + pos, window + pos - match_offset, match_length);
            pos += match_length;
        } else if (distance <= window_size && distance >= match_length) {
            // The source ends at least 16 bytes before the window's end, or
            // is copied exactly: the chunks read 16 bytes from it.
            const uint8_t* src = window + (window_size - distance);
            if (distance >= 16) copy_match_fast(window + pos, src, match_length);
            else copy_bytes(window + pos, src, match_length);
            pos += match_length;
        } else {
            d->window_pos = pos;
            if ((rc = lzx_copy_match(d, match_offset, static_cast<int32_t>(match_length))) != LZX_OK) break;
            pos = d->window_pos;
        }
    }

    if (rc != LZX_OK) return lzx_fail(d, rc);
    // Hand the careful reader exactly the state it would have had.
    const int32_t bits_left = b.cnt - b.ahead;
    d->in_ptr = const_cast<uint8_t*>(b.ptr - b.ahead / 8);
    d->bits_left = bits_left;
    d->bit_buffer = bits_left == 0 ? 0 : static_cast<uint32_t>(b.buf >> 32) & (0xFFFFFFFFu << (32 - bits_left));
    d->window_pos = pos;
    d->r0 = r0;
    d->r1 = r1;
    d->r2 = r2;
    *run = pos_guard + static_cast<int32_t>(LZX_MAX_MATCH) - static_cast<int32_t>(pos);
    return LZX_OK;
}

// Decodes one run of a compressed block; aligned selects the offset form.
static int32_t decode_run(lzx_decoder* d, int32_t run, int32_t* leftover, bool aligned) {
    const huffman_tree main = main_tree(d);
    const huffman_tree lengths = length_tree(d);
    const huffman_tree aligned_offsets = aligned_tree(d);
    int32_t rc;
    while (run > 0) {
        if (!d->careful_only && run >= static_cast<int32_t>(LZX_MAX_MATCH) &&
            d->in_end - d->in_ptr >= LZX_FAST_IN_MARGIN) {
            if ((rc = decode_run_fast(d, &run, aligned)) != LZX_OK) return rc;
            if (run <= 0) break;
        }
        // Careful path: one element with every check, exactly at the end of the input.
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
