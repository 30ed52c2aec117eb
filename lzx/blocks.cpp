// Verbatim and aligned offset blocks: reading their trees, decoding runs of
// literals and matches into the window with the repeated offsets, and the
// window copy of a match.
#include <bit>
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
        if (huffman_build_tables(LZX_ALIGNED_SYMBOLS, LZX_ALIGNED_TABLE_BITS, LZX_ALIGNED_TABLE_BITS,
                                 d->aligned_lengths, nullptr, d->aligned_table, d->aligned_fast))
            return lzx_fail(d, LZX_ERR_DECODE);
    }
    const uint32_t main_elements = LZX_NUM_CHARS + 8u * d->position_slots;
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
// While the buffered input holds several worst-case elements and the run has
// room for the longest iteration, elements are decoded with the bit state in
// locals, through the fast tables (one load per symbol, code length
// included), with chunked match copies and none of the end-of-input or window
// checks that the guards make unreachable. Every input-controlled check
// (empty trees, match offsets) stays.
//
// The bit state is a 64-bit buffer, next bit on top, topped up with whole
// words by one 8-byte load whenever the bits still held might run short,
// which leaves 48 to 63 of them counted (and all 64 bits of the buffer real
// input).
//
// Exactness. How many words the careful reader has taken at any moment
// decides when it refills, and so where a short stream fails and when read is
// called. Both readers consume the same bits, and both buffers end on a word
// boundary of the same stream. The careful reader's end only grows: a request
// for n bits when p bits have been consumed moves it to at least p + n,
// rounded up to a word (and it holds at most 31 bits between requests). The
// requests are the 16 bits made sure of before every tree symbol and the
// extra bits of an offset, which are consumed at once. The loop leaves only
// right after looking the next main symbol up, and never at the end of its
// run, so that the careful path goes on by decoding that symbol: the lookup
// is the request it makes first. After that request the careful reader's
// end is the request's position plus 16, rounded up to a word (no earlier
// request reached further). With cnt bits counted in the fast buffer, that
// is (cnt & ~15) - 16 bits before the fast buffer's end. So no account needs
// keeping inside the loop; on leaving, the careful state is rebuilt from cnt
// alone, as it will be once the careful path has made that request.

// Input an iteration may read past the load position at its start: up to
// three top-ups of at most 8 bytes each, each loading 8 bytes.
constexpr ptrdiff_t LZX_FAST_IN_MARGIN = 32;
// Output of one iteration: up to four literals, or three and a match. A match
// of up to 32 bytes writes (and puts back) 32 bytes behind its end, so it
// needs 64 bytes of room, which the longest match's 258 covers. One byte
// more keeps the loop from ever finishing a run: the careful path then always
// decodes an element after it, whose first step is the request that the
// state the loop leaves already includes.
constexpr int32_t LZX_FAST_OUT_MARGIN = 4 + static_cast<int32_t>(LZX_MAX_MATCH);

static inline void store8(uint8_t* p, const uint8_t* q) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    std::memcpy(p, &v, 8);
}
// 16 bytes in one vector register, so that chunks held across other loads
// and stores stay in registers.
typedef uint8_t chunk16 __attribute__((vector_size(16)));
static inline chunk16 load16(const uint8_t* p) {
    chunk16 v;
    std::memcpy(&v, p, 16);
    return v;
}
static inline void put16(uint8_t* p, chunk16 v) {
    std::memcpy(p, &v, 16);
}
static inline void store16(uint8_t* p, const uint8_t* q) {
    put16(p, load16(q));
}

// Copies a match whose source does not wrap, with exactly the bytes of an
// ascending one-byte-at-a-time copy. Source and destination 8 or more bytes
// apart can move in 8-byte chunks: behind the destination, each load reads
// only bytes already final; ahead of it, only bytes the copy has not reached.
// The last chunk is laid over the end of the match rather than past it, so
// nothing beyond the match is written.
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

// A match longer than one chunk, source and destination 16 or more bytes
// apart: whole chunks, the last laid over the end of the match.
static inline void copy_chunks16(uint8_t* dest, const uint8_t* src, uint32_t length) {
    uint32_t i = 0;
    for (; i + 16 <= length; i += 16) store16(dest + i, src + i);
    if (i < length) store16(dest + length - 16, src + length - 16);
}

// The same in steps of two chunks, for a match longer than 32 bytes whose
// source and destination are 32 or more bytes apart. Both chunks of a step
// are loaded before either is stored.
static inline void copy_chunks32(uint8_t* dest, const uint8_t* src, uint32_t length) {
    auto step = [&](uint32_t i) {
        const chunk16 a = load16(src + i), b = load16(src + i + 16);
        put16(dest + i, a);
        put16(dest + i + 16, b);
    };
    uint32_t i = 0;
    do {
        step(i);
        i += 32;
    } while (i + 32 <= length);
    if (i < length) step(length - 32);
}

// Repeats the last offset (1 to 7) bytes over the first 8 bytes at dest and
// returns where the copy can go on from (for dest + 8, at src + 8), 8 or more
// bytes behind (a multiple of offset).
static inline const uint8_t* spread_pattern(uint8_t* dest, const uint8_t* src, uint32_t offset) {
    static constexpr uint8_t forward[8] = {0, 1, 2, 1, 4, 4, 4, 4};
    static constexpr uint8_t back[8] = {8, 8, 8, 7, 8, 9, 10, 11};
    dest[0] = src[0];
    dest[1] = src[1];
    dest[2] = src[2];
    dest[3] = src[3];
    src += forward[offset];
    std::memcpy(dest + 4, src, 4);
    return src - back[offset];
}

// The fast loop's match copies, with exactly the bytes of lzx_copy_match: an
// ascending one-byte-at-a-time copy from (pos - offset) modulo the window
// size. The guards leave room for 32 bytes from dest + 32 inside the window.
//
// A short match moves as whole chunks, however short it is: the bytes behind
// it that the chunks cover are saved first and put back afterwards, so the
// window keeps them (a later match into the previous frame may still read
// them).
// Longer ones move in chunks with the last one laid over the end of the match
// rather than past it. Chunks are safe where source and destination are at
// least a chunk apart: a source behind the destination then only gives bytes
// already final, one ahead of it only bytes the copy has not reached.

// Every other match: close source and destination, a source that runs over
// the window's end (the careful copy then decides), an offset beyond the
// window (which it refuses). False where the careful copy must be called.
[[gnu::noinline]] static bool fast_copy_rare(uint8_t* window, uint32_t pos, uint32_t offset, uint32_t length) {
    uint8_t* dest = window + pos;
    // Offset 0 (which only an uncompressed block's header can set) copies
    // every byte onto itself.
    if (offset == 0) return true;
    if (offset <= pos) {
        // Offsets below 16 come here, and offsets of 16 to 31 whose match
        // ends within 32 bytes of the window's end (fast_copy would read past
        // it). All are at least 8 bytes apart once the pattern is spread.
        const uint8_t* src = dest - offset;
        if (length <= 16) {
            const chunk16 keep = load16(dest + length);
            if (offset >= 8) {
                store8(dest, src);
            } else {
                src = spread_pattern(dest, src, offset);
            }
            store8(dest + 8, src + 8);
            put16(dest + length, keep);
            return true;
        }
        if (offset < 8) {
            src = spread_pattern(dest, src, offset) + 8;
            dest += 8;
            length -= 8;
        }
        copy_bytes(dest, src, length);
        return true;
    }
    // The source starts behind the window's start: at its end, or (offsets
    // beyond the window size) further back in the current frame.
    const uint32_t distance = offset - pos;
    if (distance > LZX_WINDOW_SIZE || distance < length) return false;
    const uint8_t* src = window + (LZX_WINDOW_SIZE - distance);
    copy_bytes(dest, src, length);
    return true;
}

static inline bool fast_copy(uint8_t* window, uint32_t pos, uint32_t offset, uint32_t length) {
    // Offsets of 16 to 32752 put the source 16 or more bytes behind the
    // destination, or (into the previous frame) 16 or more ahead of it; the
    // source then has to end 32 bytes before the window's end to be read in
    // whole chunks without wrapping. Behind the destination that fails only
    // for sources under 32 bytes away, at the window's very end.
    // Matches of up to 32 bytes then take two chunks, the second loaded after
    // the first is stored (it may read what that one wrote), with the 32
    // bytes behind the match kept.
    const uint32_t from = (pos - offset) & (LZX_WINDOW_SIZE - 1);
    if (offset - 16 <= LZX_WINDOW_SIZE - 32 && from + length <= LZX_WINDOW_SIZE - 32) [[likely]] {
        uint8_t* dest = window + pos;
        const uint8_t* src = window + from;
        if (length <= 32) [[likely]] {
            const chunk16 keep0 = load16(dest + length), keep1 = load16(dest + length + 16);
            store16(dest, src);
            store16(dest + 16, src + 16);
            put16(dest + length, keep0);
            put16(dest + length + 16, keep1);
        } else if (offset - 32 <= LZX_WINDOW_SIZE - 64) [[likely]] {
            copy_chunks32(dest, src, length);
        } else {
            copy_chunks16(dest, src, length);
        }
        return true;
    }
    return fast_copy_rare(window, pos, offset, length);
}

// Decodes whole elements of a run while the guards hold; *run is what is left.
// Returns LZX_OK (the careful loop takes over from where this stopped) or the
// failure, stored in error. The caller made sure that the input buffer holds
// LZX_FAST_IN_MARGIN bytes from in_ptr.
template <bool ALIGNED>
[[gnu::always_inline]] static inline int32_t decode_run_fast(lzx_decoder* d, int32_t* run) {
    uint64_t buf = static_cast<uint64_t>(d->bit_buffer) << 32;
    uint64_t cnt = static_cast<uint32_t>(d->bits_left);
    const uint8_t* ptr = d->in_ptr;
    const uint8_t* const in_guard = d->in_end - LZX_FAST_IN_MARGIN;
    uint8_t* const window = d->window;
    uint8_t* out = window + d->window_pos;
    uint8_t* const run_end = out + *run;
    // An iteration fits the run (and so the window) while out <= out_guard.
    uint8_t* const out_guard = run_end - LZX_FAST_OUT_MARGIN;
    // The repeated offsets, where matches (not literals) can reach them.
    uint32_t r0 = d->r0, r1 = d->r1, r2 = d->r2;
    int32_t rc = LZX_OK;

    // Only the low 8 bits of cnt count: codes are consumed by
    // subtracting their whole entries, whose bits 5 to 7 are clear.

    // Tops the buffer up to 48 .. 63 counted bits with whole words. cnt < 64
    // here: every symbol consumes a bit. All 64 bits of the buffer are input
    // afterwards, so that a lookup just past the counted ones still reads the
    // stream's bits.
    auto refill = [&]() {
        buf |= lzx_load_words(ptr) >> (cnt & 63);
        ptr += (cnt ^ 63) >> 3 & 6;
        cnt |= 48;
    };
    // Consumes a code: the entry's low six bits are its length.
    auto consume = [&](uint32_t entry) {
        buf <<= entry & 63;
        cnt -= entry;
    };
    auto main_entry = [&]() { return d->main_fast[buf >> (64 - LZX_MAIN_FAST_BITS)]; };
    // The next n bits, 0 to 17.
    auto take = [&](uint32_t n) {
        const uint32_t v = static_cast<uint32_t>((buf >> 1) >> (63 - n));
        buf <<= n;
        cnt -= n;
        return v;
    };

    // The next symbol is always looked up ahead, with a top-up just before or
    // after the lookup: at the end of an element, before its match is copied,
    // so that what comes next is known while the copy is under way.
    refill();
    uint32_t entry = main_entry();
    while (out <= out_guard && ptr <= in_guard) {
        // 48 bits or more are counted (each lookup ahead comes with a
        // top-up, before or after it), the next symbol's among them: three
        // symbols can be looked at (16 bits each, at most 16 consumed by
        // each), or a whole verbatim element decoded (16 bits looked at for
        // the main symbol, 16 for a length, then up to 16 extra bits after at
        // most 32 consumed; 17 extra bits only come with offsets that no
        // window holds, which fail).
        if (entry & LZX_FAST_LITERAL) {
            consume(entry);
            out[0] = static_cast<uint8_t>(entry >> 8);
            entry = main_entry();
            if (entry & LZX_FAST_LITERAL) {
                consume(entry);
                out[1] = static_cast<uint8_t>(entry >> 8);
                entry = main_entry();
                if (entry & LZX_FAST_LITERAL) {
                    consume(entry);
                    out[2] = static_cast<uint8_t>(entry >> 8);
                    // A fourth symbol where the bits left allow (short
                    // literal codes: runs of literals are where they are).
                    if ((cnt & 255) < 16) {
                        out += 3;
                        entry = main_entry();  // before the top-up: see below
                        refill();
                        continue;
                    }
                    entry = main_entry();
                    if (entry & LZX_FAST_LITERAL) {
                        consume(entry);
                        out[3] = static_cast<uint8_t>(entry >> 8);
                        out += 4;
                        refill();
                        entry = main_entry();
                        continue;
                    }
                    out += 1;
                }
                out += 1;
            }
            out += 1;
            refill();  // a match follows: back to 48 bits or more
        }
        if (entry & HUFFMAN_FAST_EXCEPTIONAL) [[unlikely]] {
            if (entry & HUFFMAN_FAST_FAIL) {
                rc = LZX_ERR_DECODE;
                break;
            }
            entry = huffman_fast_subentry(d->main_fast, entry, buf, LZX_MAIN_FAST_BITS);
            if (entry & LZX_FAST_LITERAL) {
                consume(entry);
                *out++ = static_cast<uint8_t>(entry >> 8);
                refill();
                entry = main_entry();
                continue;
            }
        }
        consume(entry);

        // The length footer, looked up whether or not there is one and taken
        // by a mask rather than a branch, which no predictor would get right.
        uint32_t match_length = entry >> 13 & 15;
        {
            constexpr int FOOTER_BIT = std::countr_zero(LZX_FAST_FOOTER);
            const uint32_t follows = static_cast<uint32_t>(static_cast<int32_t>(entry << (31 - FOOTER_BIT)) >> 31);
            uint32_t footer = d->length_fast[buf >> (64 - LZX_LENGTH_FAST_BITS)];
            if (footer & HUFFMAN_FAST_EXCEPTIONAL & follows) [[unlikely]] {
                if (footer & HUFFMAN_FAST_FAIL) {
                    rc = LZX_ERR_DECODE;
                    break;
                }
                footer = huffman_fast_subentry(d->length_fast, footer, buf, LZX_LENGTH_FAST_BITS);
            }
            footer &= follows;
            consume(footer);
            match_length += footer >> 16;
        }

        // The offset: the slot's base and extra bits (none for slots 0 to 3)
        // or, for slots 0 to 2, a repeated offset.
        const uint32_t slot = entry >> 22;
        const uint32_t extra = entry >> 8 & 31;
        uint32_t offset_bits;  // what the extra bits add to the slot's base
        if (!ALIGNED) {
            offset_bits = take(extra);
        } else {
            // The low three bits of an offset with three or more extra bits
            // come from the aligned offset tree, after the others.
            const uint32_t by_tree = 0u - static_cast<uint32_t>(extra >= 3);
            const uint32_t high = take(extra - (3 & by_tree));
            if ((cnt & 255) < 16) [[unlikely]]
                refill();
            uint32_t low = d->aligned_fast[buf >> (64 - LZX_ALIGNED_TABLE_BITS)];
            if (low & HUFFMAN_FAST_FAIL & by_tree) [[unlikely]] {
                rc = LZX_ERR_DECODE;
                break;
            }
            low &= by_tree;
            consume(low);
            offset_bits = (high << (3 & by_tree)) + (low >> 16);
        }
        uint32_t match_offset;
        if (slot > 2) [[likely]] {
            match_offset = slot_base[slot] - 2 + offset_bits;
            r2 = r1;
            r1 = r0;
        } else {
            // The offset used swaps places with R0 (selections, not branches:
            // which of the three comes next is anybody's guess).
            match_offset = slot == 0 ? r0 : slot == 1 ? r1 : r2;
            r1 = slot == 1 ? r0 : r1;
            r2 = slot == 2 ? r0 : r2;
        }
        r0 = match_offset;

        // The next symbol. In a verbatim block it is looked up before the
        // top-up, so that the two run side by side. The top-up leaves the
        // bits it finds on top as they are, and all 64 bits of the buffer
        // were stream bits after the last top-up, so its top 11 bits still
        // are as long as at most 53 have been consumed since: a verbatim
        // element takes at most 49 (16 for the main code, 16 for a footer, 17
        // extra bits), three literals at most 33 (literals stay in a run only
        // with codes of up to 11 bits). An aligned element may take a few
        // more bits: the top-up comes first there.
        if (ALIGNED) {
            refill();
            entry = main_entry();
        } else {
            entry = main_entry();
            refill();
        }

        const uint32_t pos = static_cast<uint32_t>(out - window);
        if (!fast_copy(window, pos, match_offset, match_length)) [[unlikely]] {
            d->window_pos = pos;
            if ((rc = lzx_copy_match(d, match_offset, static_cast<int32_t>(match_length))) != LZX_OK) break;
        }
        out += match_length;
    }

    if (rc != LZX_OK) return lzx_fail(d, rc);
    // Hand the careful reader exactly the state it would have had, just
    // after its 16-bit request for the symbol looked up last (48 or more bits
    // are counted here).
    const int32_t held = static_cast<int32_t>(cnt & 255);
    const int32_t ahead = (held & ~15) - 16;
    const int32_t bits_left = held - ahead;
    d->in_ptr = const_cast<uint8_t*>(ptr - ahead / 8);
    d->bits_left = bits_left;
    d->bit_buffer = static_cast<uint32_t>(buf >> 32) & (0xFFFFFFFFu << (32 - bits_left));
    d->window_pos = static_cast<uint32_t>(out - window);
    d->r0 = r0;
    d->r1 = r1;
    d->r2 = r2;
    *run = static_cast<int32_t>(run_end - out);
    return LZX_OK;
}

// The fast loop compiled for the baseline instruction set and, on x86-64,
// once more with BMI2, whose shifts by a register neither need the count in
// one particular register nor touch the flags: the loop is mostly shifts.
[[gnu::noinline]] static int32_t decode_run_fast_verbatim(lzx_decoder* d, int32_t* run) {
    return decode_run_fast<false>(d, run);
}
[[gnu::noinline]] static int32_t decode_run_fast_aligned(lzx_decoder* d, int32_t* run) {
    return decode_run_fast<true>(d, run);
}
#if defined(__x86_64__) && defined(__GNUC__)
#define LZX_FAST_BMI2 1
[[gnu::noinline, gnu::target("bmi,bmi2")]] static int32_t decode_run_fast_verbatim_bmi2(lzx_decoder* d, int32_t* run) {
    return decode_run_fast<false>(d, run);
}
[[gnu::noinline, gnu::target("bmi,bmi2")]] static int32_t decode_run_fast_aligned_bmi2(lzx_decoder* d, int32_t* run) {
    return decode_run_fast<true>(d, run);
}
#endif

static int32_t decode_run_fast_any(lzx_decoder* d, int32_t* run, bool aligned) {
#ifdef LZX_FAST_BMI2
    if (__builtin_cpu_supports("bmi2"))
        return aligned ? decode_run_fast_aligned_bmi2(d, run) : decode_run_fast_verbatim_bmi2(d, run);
#endif
    return aligned ? decode_run_fast_aligned(d, run) : decode_run_fast_verbatim(d, run);
}

// Decodes one run of a compressed block; aligned selects the offset form.
static int32_t decode_run(lzx_decoder* d, int32_t run, int32_t* leftover, bool aligned) {
    const huffman_tree main = main_tree(d);
    const huffman_tree lengths = length_tree(d);
    const huffman_tree aligned_offsets = aligned_tree(d);
    int32_t rc;
    while (run > 0) {
        if (!d->careful_only && run >= LZX_FAST_OUT_MARGIN && d->in_end - d->in_ptr >= LZX_FAST_IN_MARGIN) {
            rc = decode_run_fast_any(d, &run, aligned);
            if (rc != LZX_OK) return rc;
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
