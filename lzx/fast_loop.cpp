// The fast loop over the elements of verbatim and aligned offset runs, and
// the choice of its build for the processor.
//
// While the buffered input holds a worst-case iteration and the run has room
// for the longest one, elements are decoded with the bit state in locals
// (bit_input.h), through the fast tables (one load per symbol, code length
// included), with chunked match copies (window_copy.h) and none of the
// end-of-input or window checks that the guards make unreachable. Every
// input-controlled check (empty trees, match offsets) stays. The last few
// hundred bytes of the run, too near its end for the longest iteration, go
// the same way one element at a time, each checked against the run's end
// first, up to the element that would end the run.
#include "lzx/fast_loop.h"

#include <bit>
#include <cassert>

#include "lzx/elements.h"
#include "lzx/huffman.h"
#include "lzx/window_copy.h"

// Bit budgets. The next main symbol is always looked up ahead, with a refill
// just before or after the lookup, so an iteration starts with at least
// LZX_FAST_REFILL_BITS counted and all LZX_FAST_BUFFER_BITS of the buffer
// input. Between two refills it may consume no more than were counted, and
// may look a table up only within the buffer's input bits: a refill keeps
// the bits it finds on top as they are, so a lookup made just before one
// sees the stream.
//
// Literals stay in the literal run only with codes of the direct table's
// length or less; three are taken before the count is looked at again, and
// a fourth only where 16 or more are still counted.
constexpr uint32_t LZX_FAST_LITERAL_BITS = LZX_MAIN_FAST_BITS;
constexpr uint32_t LZX_FAST_FOURTH_LITERAL_BITS = 16;
static_assert(LZX_FAST_REFILL_BITS >= (LZX_FAST_LITERALS - 1) * LZX_FAST_LITERAL_BITS &&
                  LZX_FAST_BUFFER_BITS >= (LZX_FAST_LITERALS - 1) * LZX_FAST_LITERAL_BITS + LZX_MAIN_FAST_BITS &&
                  LZX_FAST_FOURTH_LITERAL_BITS >= LZX_FAST_LITERAL_BITS,
              "a run of literals fits the bits of one refill");

// A match: its main code and its footer code (whose lookup, with a
// subtable's, needs all 16 bits after the main code), then the offset's
// extra bits. The most that an offset which can succeed takes depends on the
// window: offsets that reach more than a window behind the window's start
// fail in the copy, so a window of LZX_FAST_MAX_WINDOW bytes takes at most
// the extra bits of the last slot whose offsets start below twice its size.
// Larger offsets may run the count short by a bit, and fail. The next lookup
// comes after these bits in a verbatim block, before the refill (aligned
// offsets below).
//
// Windows of more than LZX_FAST_MAX_WINDOW bytes (offsets of 17 extra bits
// can succeed from 2^17 on) run a wide build of the loop, which refills
// before the extra bits of a verbatim offset where fewer than those are
// still counted: one more test per match, kept out of the common windows'
// build.
constexpr uint32_t LZX_FAST_MAX_WINDOW = 1u << 16;
constexpr uint32_t lzx_fast_offset_bits(uint32_t window_size) {
    uint32_t slot = 3;
    while (slot + 1 < LZX_SLOT_COUNT && lzx_slot_base_of(slot + 1) - 2 < 2 * window_size) slot++;
    return lzx_slot_extra_bits_of(slot);
}
constexpr uint32_t LZX_FAST_MATCH_BITS = 2 * HUFFMAN_MAX_CODE_BITS + lzx_fast_offset_bits(LZX_FAST_MAX_WINDOW);
constexpr uint32_t LZX_FAST_WIDE_MATCH_BITS = 2 * HUFFMAN_MAX_CODE_BITS + lzx_fast_offset_bits(LZX_MAX_WINDOW_SIZE);
static_assert(LZX_WINDOW_SIZE <= LZX_FAST_MAX_WINDOW, "the bit budget covers the program's window");
static_assert(LZX_FAST_REFILL_BITS >= LZX_FAST_MATCH_BITS &&
                  LZX_FAST_BUFFER_BITS >= LZX_FAST_MATCH_BITS + LZX_MAIN_FAST_BITS,
              "a verbatim match fits the bits of one refill");
static_assert(LZX_FAST_REFILL_BITS >= 2 * HUFFMAN_MAX_CODE_BITS &&
                  LZX_FAST_REFILL_BITS >= lzx_slot_extra_bits_of(LZX_SLOT_COUNT - 1) &&
                  LZX_FAST_BUFFER_BITS >= LZX_FAST_WIDE_MATCH_BITS + LZX_MAIN_FAST_BITS,
              "in the wide build, a verbatim match fits the bits of one refill and one more before its offset");

// An aligned offset: its high extra bits and its aligned code (the table is
// direct, so no code is longer than its index) are taken from one look at
// the buffer, after a refill where fewer bits are counted than they may
// take. Main and footer codes before it leave that look within the buffer's
// input, and outside the wide build the next lookup too, which so comes
// before the refill as in a verbatim block; the wide build's 17 extra bits
// take one more, and it refills first.
constexpr uint32_t lzx_fast_aligned_offset_bits(uint32_t window_size) {
    return lzx_fast_offset_bits(window_size) - LZX_ALIGNED_BITS + LZX_ALIGNED_TABLE_BITS;
}
constexpr uint32_t LZX_FAST_ALIGNED_OFFSET_BITS = lzx_fast_aligned_offset_bits(LZX_FAST_MAX_WINDOW);
constexpr uint32_t LZX_FAST_WIDE_ALIGNED_OFFSET_BITS = lzx_fast_aligned_offset_bits(LZX_MAX_WINDOW_SIZE);
// The first slot whose offsets take bits from the aligned offset tree.
constexpr uint32_t LZX_FAST_FIRST_ALIGNED_SLOT = 8;
static_assert(lzx_slot_extra_bits_of(LZX_FAST_FIRST_ALIGNED_SLOT) == LZX_ALIGNED_BITS &&
              lzx_slot_extra_bits_of(LZX_FAST_FIRST_ALIGNED_SLOT - 1) < LZX_ALIGNED_BITS);
static_assert(LZX_FAST_REFILL_BITS >= LZX_FAST_WIDE_ALIGNED_OFFSET_BITS &&
                  LZX_FAST_ALIGNED_OFFSET_BITS >= lzx_slot_extra_bits_of(LZX_FAST_FIRST_ALIGNED_SLOT - 1) &&
                  LZX_FAST_BUFFER_BITS >= 2 * HUFFMAN_MAX_CODE_BITS + LZX_FAST_WIDE_ALIGNED_OFFSET_BITS,
              "an aligned offset fits the bits counted before it, and its look the buffer's input");
static_assert(LZX_FAST_BUFFER_BITS >= 2 * HUFFMAN_MAX_CODE_BITS + LZX_FAST_ALIGNED_OFFSET_BITS + LZX_MAIN_FAST_BITS,
              "outside the wide build, an aligned element looks the next symbol up before its refill");
// The loop leaves after a refill and a lookup: its request is counted.
static_assert(LZX_FAST_REFILL_BITS >= HUFFMAN_LOOKUP_BITS);

// Decodes whole elements of a run while the guards hold; *run is what is left.
// Returns LZX_OK (the careful loop takes over from where this stopped) or the
// failure, stored in error. The caller made sure that the input buffer holds
// LZX_FAST_IN_MARGIN bytes from in_ptr and the run LZX_FAST_OUT_MARGIN bytes,
// or for the tail (TAIL) LZX_FAST_TAIL_RUN.
//
// The tail is the end of a run, too near it for the run's guard: one element
// an iteration, each first made sure of ending strictly before the run's end
// from its main entry and its footer, looked up without consuming either.
// One that does not leaves the loop right there, with nothing of it consumed
// and its symbol looked up last, as the guard leaves the main loop: the
// careful path decodes it, whether it ends the run, runs past it or fails.
// Near the window's end, where a chunked copy would touch bytes past it, the
// tail's matches take the careful copy.
//
// DIRECT is direct decoding (decoder.h): the history is the output buffer,
// matches take the direct copies (window_copy.h), which keep nothing behind
// a match, and the tail's matches take the careful copy near the buffer's
// end rather than the window's.
//
// The watched build (WATCH) also notes every match whose source starts below
// the decoder's reach floor (lzx_note_reach), for a span's decoder within
// its first window (a push decoder, or a direct one); the others never look.
//
// DOUBLED is the push decoder's ring of twice the window (decoder.h):
// matches take the doubled copies (window_copy.h), which keep nothing behind
// a match, and positions wrap at the ring's size rather than the window's.
// Direct decoding has no ring: its builds never double.
template <bool ALIGNED, bool WIDE, bool TAIL, bool DIRECT, bool WATCH, bool DOUBLED>
[[gnu::always_inline]] static inline int32_t decode_run_fast(lzx_decoder* d, int32_t* run) {
    lzx_fast_input in = lzx_fast_begin(d);
    const uint8_t* const in_guard = d->in_end - LZX_FAST_IN_MARGIN;
    uint8_t* const window = d->window;
    // The ring's size as the copies' checks use it (see lzx_fast_copy).
    const uint32_t window_size = d->window_size;
    const uint32_t ring_size = DOUBLED ? 2 * window_size : window_size;
    const uint32_t window_mask = ring_size - 1;
    const uint32_t chunk_limit = ring_size - 32;
    uint8_t* out = window + d->window_pos;
    uint8_t* const run_end = out + *run;
    // An iteration fits the run (and so the window) while out <= out_guard;
    // in the tail, a literal fits while out < out_guard, and a match is
    // checked on its own.
    uint8_t* const out_guard = TAIL ? run_end - 1 : run_end - LZX_FAST_OUT_MARGIN;
    // A chunked copy touches at most the 32 bytes behind the match's end
    // (those it puts back): matches ending past this would reach beyond the
    // window's end. A direct one writes at most LZX_DIRECT_COPY_BYTES from
    // the match's start, or the match: the buffer's end must leave that room.
    const uint8_t* const copy_guard = DIRECT ? d->history_end : window + ring_size - 32;
    const uint8_t* const history_start = d->history_start;
    // The repeated offsets, where matches (not literals) can reach them.
    uint32_t r0 = d->r0, r1 = d->r1, r2 = d->r2;
    int32_t rc = LZX_OK;
    // Watched: the output position of the window's start, and whether a
    // match has reached below the floor, stored on the way out.
    [[maybe_unused]] const uint64_t window_start_pos = WATCH ? d->frame * LZX_FRAME_SIZE - d->frame_pos : 0;
    [[maybe_unused]] bool reached = false;
    assert(*run >= (TAIL ? LZX_FAST_TAIL_RUN : LZX_FAST_OUT_MARGIN) && d->in_end - d->in_ptr >= LZX_FAST_IN_MARGIN);
    assert(d->window_pos + static_cast<uint32_t>(*run) <= ring_size && (WIDE || window_size <= LZX_FAST_MAX_WINDOW));
    assert(ring_size == d->ring_size);
    assert(!DIRECT || run_end <= d->history_end);
    assert(std::has_single_bit(d->window_size));

    auto refill = [&]() {
        assert(in.ptr + LZX_FAST_LOAD_BYTES <= d->in_end);
        // The same refill, written otherwise for the wide verbatim build
        // alone: GCC 12 builds that loop faster from it, the others slower.
        if constexpr (WIDE && !ALIGNED)
            lzx_fast_refill_by_gain(&in);
        else
            lzx_fast_refill(&in);
    };
    auto main_entry = [&]() { return d->main_fast[lzx_fast_peek(&in, LZX_MAIN_FAST_BITS)]; };

    // The next symbol is always looked up ahead, with a refill just before or
    // after the lookup: at the end of an element, before its match is copied,
    // so that what comes next is known while the copy is under way.
    refill();
    uint32_t entry = main_entry();
    while ((TAIL ? out < out_guard : out <= out_guard) && in.ptr <= in_guard) {
        // What the guard gives an iteration, and the budget it starts with.
        assert(out + (TAIL ? 2 : LZX_FAST_OUT_MARGIN) <= run_end);
        assert(in.ptr + LZX_FAST_IN_MARGIN <= d->in_end);
        assert(lzx_fast_counted(&in) >= LZX_FAST_REFILL_BITS && lzx_fast_counted(&in) < LZX_FAST_BUFFER_BITS);
        if (TAIL && (entry & LZX_FAST_LITERAL)) {
            // One literal, which the guard made sure of.
            lzx_fast_consume(&in, entry);
            *out++ = lzx_payload_byte(entry);
            refill();
            entry = main_entry();
            continue;
        }
        if (!TAIL && (entry & LZX_FAST_LITERAL)) {
            lzx_fast_consume(&in, entry);
            out[0] = lzx_payload_byte(entry);
            entry = main_entry();
            if (entry & LZX_FAST_LITERAL) {
                lzx_fast_consume(&in, entry);
                out[1] = lzx_payload_byte(entry);
                entry = main_entry();
                if (entry & LZX_FAST_LITERAL) {
                    lzx_fast_consume(&in, entry);
                    out[2] = lzx_payload_byte(entry);
                    // A fourth symbol where the bits left allow (short
                    // literal codes: runs of literals are where they are).
                    if (lzx_fast_counted(&in) < LZX_FAST_FOURTH_LITERAL_BITS) {
                        out += 3;
                        entry = main_entry();  // before the refill: see the budget
                        refill();
                        continue;
                    }
                    entry = main_entry();
                    if (entry & LZX_FAST_LITERAL) {
                        lzx_fast_consume(&in, entry);
                        out[3] = lzx_payload_byte(entry);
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
            refill();  // a match follows: a whole budget for it
        }
        if (entry & HUFFMAN_FAST_EXCEPTIONAL) [[unlikely]] {
            if (entry & HUFFMAN_FAST_FAIL) {
                rc = LZX_ERR_DECODE;
                break;
            }
            entry = huffman_fast_subentry(d->main_fast, entry, in.buf, LZX_MAIN_FAST_BITS);
            if (entry & LZX_FAST_LITERAL) {
                lzx_fast_consume(&in, entry);
                *out++ = lzx_payload_byte(entry);
                refill();
                entry = main_entry();
                continue;
            }
        }
        // In the tail the footer is looked up from the bits after the main
        // code before either is consumed (16 bits after at most 16: within
        // the bits counted), and the match goes no further if it would reach
        // the run's end.
        if (!TAIL) lzx_fast_consume(&in, entry);
        const uint64_t footer_bits = TAIL ? in.buf << (entry & 63) : in.buf;

        // The length footer, looked up whether or not there is one and taken
        // by a mask rather than a branch, which no predictor would get right.
        uint32_t match_length = lzx_payload_length(entry);
        {
            constexpr int FOOTER_BIT = std::countr_zero(LZX_FAST_FOOTER);
            const uint32_t follows = static_cast<uint32_t>(static_cast<int32_t>(entry << (31 - FOOTER_BIT)) >> 31);
            uint32_t footer = d->length_fast[footer_bits >> (64 - LZX_LENGTH_FAST_BITS)];
            if (footer & HUFFMAN_FAST_EXCEPTIONAL & follows) [[unlikely]] {
                if (footer & HUFFMAN_FAST_FAIL) {
                    rc = LZX_ERR_DECODE;
                    break;
                }
                footer = huffman_fast_subentry(d->length_fast, footer, footer_bits, LZX_LENGTH_FAST_BITS);
            }
            footer &= follows;
            match_length += huffman_fast_symbol(footer);
            if (TAIL) {
                if (out + match_length >= run_end) break;
                lzx_fast_consume(&in, entry);
            }
            lzx_fast_consume(&in, footer);
        }

        // The offset: what the slot's extra bits add to its base (none for
        // slots 0 to 3), or for slots 0 to 2 a repeated offset.
        const uint32_t slot = lzx_payload_slot(entry);
        const uint32_t extra = lzx_payload_extra(entry);
        assert(slot < LZX_SLOT_COUNT && extra == slot_extra_bits[slot]);
        uint32_t offset_bits;
        if (!ALIGNED) {
            // The main and footer codes took at most 32 of the 48 bits or
            // more counted; only the wide build's 17 extra bits can need more.
            if (WIDE && lzx_fast_counted(&in) < extra) [[unlikely]]
                refill();
            offset_bits = lzx_fast_take(&in, extra);
        } else {
            // The main and footer codes may have left fewer bits counted
            // than the offset takes: seldom, after short codes.
            if (lzx_fast_counted(&in) < (WIDE ? LZX_FAST_WIDE_ALIGNED_OFFSET_BITS : LZX_FAST_ALIGNED_OFFSET_BITS))
                [[unlikely]]
                refill();
            if (slot >= LZX_FAST_FIRST_ALIGNED_SLOT) [[likely]] {
                // The low bits come from the aligned offset tree, after the
                // others: the top extra - 3 + 7 bits hold both, the aligned
                // table's index the low 7, consumed in one step.
                const uint32_t high_bits = extra - LZX_ALIGNED_BITS;
                const uint32_t bits = static_cast<uint32_t>(in.buf >> (64 - LZX_ALIGNED_TABLE_BITS - high_bits));
                const uint32_t low = d->aligned_fast[bits & ((1u << LZX_ALIGNED_TABLE_BITS) - 1)];
                if (low & HUFFMAN_FAST_FAIL) [[unlikely]] {
                    rc = LZX_ERR_DECODE;
                    break;
                }
                lzx_fast_consume(&in, low + high_bits);
                offset_bits = (bits >> LZX_ALIGNED_TABLE_BITS << LZX_ALIGNED_BITS) + huffman_fast_symbol(low);
            } else {
                offset_bits = lzx_fast_take(&in, extra);
            }
        }
        const uint32_t match_offset = lzx_match_offset(slot, offset_bits, &r0, &r1, &r2);

        // The next symbol. In a verbatim block it is looked up before the
        // refill, so that the two run side by side; an aligned element too,
        // but in the wide build, whose 17 extra bits leave one input bit too
        // few for it.
        if (ALIGNED) {
            if (WIDE) refill();
            entry = main_entry();
            if (!WIDE) refill();
        } else {
            entry = main_entry();
            refill();
        }

        assert(match_length >= LZX_MIN_MATCH && match_length <= LZX_MAX_MATCH);
        if constexpr (WATCH) {
            const uint64_t held = window_start_pos + static_cast<uint64_t>(out - window) - d->reach_floor;
            reached |= lzx_match_distance(match_offset, d->window_size) > held;
        }
        if constexpr (DIRECT) {
            // The tail's match ends inside the run, so inside the buffer: only
            // a short one's chunks can reach past the buffer's end.
            if ((TAIL && copy_guard - out < static_cast<ptrdiff_t>(LZX_DIRECT_COPY_BYTES)) ||
                !lzx_direct_copy(history_start, window_size, out, match_offset, match_length)) [[unlikely]] {
                d->window_pos = static_cast<uint32_t>(out - window);
                if ((rc = lzx_copy_match(d, match_offset, static_cast<int32_t>(match_length))) != LZX_OK) break;
            }
        } else if (TAIL && out + match_length > copy_guard) [[unlikely]] {
            d->window_pos = static_cast<uint32_t>(out - window);
            if ((rc = lzx_copy_match(d, match_offset, static_cast<int32_t>(match_length))) != LZX_OK) break;
        } else if (DOUBLED ? !lzx_doubled_copy(window, window_mask, chunk_limit, window_size, out, match_offset,
                                               match_length)
                           : !lzx_fast_copy(window, window_mask, chunk_limit, out, match_offset, match_length))
            [[unlikely]] {
            d->window_pos = static_cast<uint32_t>(out - window);
            if ((rc = lzx_copy_match(d, match_offset, static_cast<int32_t>(match_length))) != LZX_OK) break;
        }
        out += match_length;
    }

    if constexpr (WATCH) {
        if (reached) d->reached_back = 1;
    }
    if (rc != LZX_OK) return lzx_fail(d, rc);
    // The careful path goes on by decoding the symbol looked up last: its
    // 16-bit request is the furthest any has reached.
    lzx_fast_hand_back(d, &in, HUFFMAN_LOOKUP_BITS);
    d->window_pos = static_cast<uint32_t>(out - window);
    d->r0 = r0;
    d->r1 = r1;
    d->r2 = r2;
    *run = static_cast<int32_t>(run_end - out);
    return LZX_OK;
}

// The main loop while the run is long enough for it, then the tail.
template <bool ALIGNED, bool WIDE, bool DIRECT, bool WATCH, bool DOUBLED>
[[gnu::always_inline]] static inline int32_t decode_run_loops(lzx_decoder* d, int32_t* run) {
    if (*run >= LZX_FAST_OUT_MARGIN) {
        const int32_t rc = decode_run_fast<ALIGNED, WIDE, false, DIRECT, WATCH, DOUBLED>(d, run);
        if (rc != LZX_OK || !lzx_fast_loop_fits(d, *run)) return rc;
    }
    return decode_run_fast<ALIGNED, WIDE, true, DIRECT, WATCH, DOUBLED>(d, run);
}

// The fast loop compiled for the baseline instruction set and, on x86-64,
// once more with BMI2, whose shifts by a register neither need the count in
// one particular register nor touch the flags: the loop is mostly shifts.
// Each comes in the common build and the wide one for the largest windows,
// for the ring and for direct decoding.
//
// The watched builds are compiled from this same file in a unit of their
// own (fast_loop_watched.cpp defines LZX_FAST_LOOP_WATCH): instantiated
// beside the others, they changed how the compiler built those (GCC 12
// outlined a refill and allocated registers otherwise, 2 to 8% more
// instructions for every decoder), and those must not change. The push
// decoder's doubled builds likewise (fast_loop_doubled.cpp defines
// LZX_FAST_LOOP_DOUBLED); the watched ring builds are doubled too, as only a
// push decoder watches a ring (a direct span decoder watches its buffer).
#ifndef LZX_FAST_LOOP_WATCH
#define LZX_FAST_LOOP_WATCH false
#endif
#ifndef LZX_FAST_LOOP_DOUBLED
#define LZX_FAST_LOOP_DOUBLED false
#endif
template <bool ALIGNED, bool WIDE, bool DIRECT>
[[gnu::noinline]] static int32_t baseline_loop(lzx_decoder* d, int32_t* run) {
    return decode_run_loops < ALIGNED, WIDE, DIRECT, LZX_FAST_LOOP_WATCH, LZX_FAST_LOOP_DOUBLED && !DIRECT > (d, run);
}
template <bool DIRECT>
static constexpr lzx_fast_loops baseline_loops[2] = {
    {baseline_loop<false, false, DIRECT>, baseline_loop<true, false, DIRECT>},
    {baseline_loop<false, true, DIRECT>, baseline_loop<true, true, DIRECT>}};
#if defined(__x86_64__) && defined(__GNUC__)
template <bool ALIGNED, bool WIDE, bool DIRECT>
[[gnu::noinline, gnu::target("bmi,bmi2")]] static int32_t bmi2_loop(lzx_decoder* d, int32_t* run) {
    return decode_run_loops < ALIGNED, WIDE, DIRECT, LZX_FAST_LOOP_WATCH, LZX_FAST_LOOP_DOUBLED && !DIRECT > (d, run);
}
template <bool DIRECT>
static constexpr lzx_fast_loops bmi2_loops[2] = {{bmi2_loop<false, false, DIRECT>, bmi2_loop<true, false, DIRECT>},
                                                 {bmi2_loop<false, true, DIRECT>, bmi2_loop<true, true, DIRECT>}};
#endif

template <bool DIRECT>
static const lzx_fast_loops* choose_loops(uint32_t window_size) {
    const int wide = window_size > LZX_FAST_MAX_WINDOW ? 1 : 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("bmi2")) return &bmi2_loops<DIRECT>[wide];
#endif
    return &baseline_loops<DIRECT>[wide];
}

#if LZX_FAST_LOOP_WATCH
const lzx_fast_loops* lzx_choose_watched_loops(uint32_t window_size) {
    return choose_loops<false>(window_size);
}

const lzx_fast_loops* lzx_choose_watched_direct_loops(uint32_t window_size) {
    return choose_loops<true>(window_size);
}
#elif LZX_FAST_LOOP_DOUBLED
const lzx_fast_loops* lzx_choose_doubled_loops(uint32_t window_size) {
    return choose_loops<false>(window_size);
}
#else
const lzx_fast_loops* lzx_choose_fast_loops(uint32_t window_size) {
    return choose_loops<false>(window_size);
}

const lzx_fast_loops* lzx_choose_direct_loops(uint32_t window_size) {
    return choose_loops<true>(window_size);
}
#endif
