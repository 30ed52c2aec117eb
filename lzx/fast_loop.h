// The fast loop: whole elements of a verbatim or aligned run, decoded with
// the bit state in locals and no end-of-input or window checks, while the
// buffered input and the run are far enough from their ends for any one
// iteration, and then, one element at a time, the run's tail up to the
// element that would end it. The careful run (blocks.cpp) calls it and goes
// on where it stops, and decides how elements at the ends are decoded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzx/bit_input.h"
#include "lzx/decoder.h"

// Input. An iteration refills at most three times (after literals, before
// an aligned offset, after its element); each loads
// LZX_FAST_LOAD_BYTES from a pointer that the refills before it moved on
// by at most LZX_FAST_REFILL_ADVANCE.
constexpr uint32_t LZX_FAST_REFILLS = 3;
constexpr ptrdiff_t LZX_FAST_IN_MARGIN = 32;
static_assert(LZX_FAST_IN_MARGIN >= (LZX_FAST_REFILLS - 1) * LZX_FAST_REFILL_ADVANCE + LZX_FAST_LOAD_BYTES,
              "an iteration's loads stay within the buffered input");
// Where the loop is entered, it first refills once.
static_assert(LZX_FAST_IN_MARGIN >= LZX_FAST_LOAD_BYTES);

// Output. An iteration writes up to four literals, or up to three and then a
// match. A match of up to 32 bytes writes (and puts back) the 32 bytes behind
// its end, 64 bytes from its start (in direct decoding and a doubled ring
// 32 from its start, nothing put back); the longest match writes more. One byte
// of margin more keeps the loop from ever finishing a run: the careful path
// then always decodes an element after it, whose first step is the request
// that the state the loop leaves already includes.
constexpr uint32_t LZX_FAST_LITERALS = 4;
constexpr uint32_t LZX_FAST_SHORT_COPY_BYTES = 64;
constexpr int32_t LZX_FAST_OUT_MARGIN = LZX_FAST_LITERALS + static_cast<int32_t>(LZX_MAX_MATCH);
static_assert(LZX_FAST_SHORT_COPY_BYTES <= LZX_MAX_MATCH, "the longest match writes furthest");
static_assert(LZX_FAST_OUT_MARGIN >= static_cast<int32_t>(LZX_FAST_LITERALS - 1 + LZX_MAX_MATCH) + 1 &&
                  LZX_FAST_OUT_MARGIN >= static_cast<int32_t>(LZX_FAST_LITERALS) + 1,
              "an iteration ends inside the run");

// The tail (shorter runs, or what the main loop leaves of one) checks each
// element against the run's end before consuming any of it, and decodes
// only those that end strictly before it, so it too never finishes a run:
// it needs room for one literal and one byte more.
constexpr int32_t LZX_FAST_TAIL_RUN = 2;

// Whether the fast loop may be entered for a run of run bytes.
inline bool lzx_fast_loop_fits(const lzx_decoder* d, int32_t run) {
    return run >= LZX_FAST_TAIL_RUN && d->in_end - d->in_ptr >= LZX_FAST_IN_MARGIN;
}

// The fast loops of one decoder: decode whole elements of a run while they
// fit, leaving *run at what is still to decode. LZX_OK (the careful run goes
// on from where they stopped), or the failure, stored in error. The caller
// made sure of lzx_fast_loop_fits.
struct lzx_fast_loops {
    int32_t (*verbatim)(lzx_decoder* d, int32_t* run);
    int32_t (*aligned)(lzx_decoder* d, int32_t* run);
};

// The loops compiled for the processor this runs on (on x86-64 with BMI2, a
// build that uses it; otherwise the baseline build) and for the window size.
// lzx_create asks once.
[[nodiscard]] const lzx_fast_loops* lzx_choose_fast_loops(uint32_t window_size);
// The same for the push decoder's ring of twice the window (decoder.h):
// matches copied by the doubled copies of window_copy.h, which keep nothing
// ahead of the position decoded.
[[nodiscard]] const lzx_fast_loops* lzx_choose_doubled_loops(uint32_t window_size);
// Those watching for reach-back (see lzx_decoder::reach_watch): for a push
// decoder within its first window, and no other.
[[nodiscard]] const lzx_fast_loops* lzx_choose_watched_loops(uint32_t window_size);
// The same for direct decoding, whose history is the output buffer
// (decoder.h): matches copied by the direct copies of window_copy.h, into a
// history that needs nothing behind the position decoded kept.
[[nodiscard]] const lzx_fast_loops* lzx_choose_direct_loops(uint32_t window_size);
// The direct builds watching for reach-back, for a span decoded directly
// within its first window (lzx_decode_span_direct).
[[nodiscard]] const lzx_fast_loops* lzx_choose_watched_direct_loops(uint32_t window_size);
