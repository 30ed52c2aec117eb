// Match copies into the window: the careful copy, which is the definition,
// and the fast loop's chunked copies, which write exactly the same bytes;
// then the same for direct decoding, whose history is the output buffer.
//
// The window is window_size bytes (a power of two) of the record. A match
// is written at window_pos and never wraps there (the frame loop keeps
// every frame inside the window); its source is (pos - offset) modulo the
// window size and may wrap from the window's start to its end. The copy is
// the one an ascending one-byte-at-a-time loop makes, so a source that
// overlaps the destination (offset < length) repeats the last offset bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "lzx/decoder.h"

// Copies one match into the window at window_pos and advances it. Fails,
// changing nothing, for a match that would run past the window's end or
// whose source lies more than a window behind the window's start. In direct
// decoding (history_start set) it is the direct copy below, which fails as
// well for a match that would run past the buffer's end; in a doubled ring
// (ring_size twice window_size) it reads and fails as a ring of one window
// would, positions taken modulo the window.
[[nodiscard]] int32_t lzx_copy_match(lzx_decoder* d, uint32_t match_offset, int32_t match_length);

// ---------------------------------------------------------------------------
// Fast copies. The caller leaves room for 32 bytes from dest + 32 inside the
// window, beyond the longest match it copies; a copy may write there and
// puts back what it found.
//
// Chunks are safe where source and destination are at least a chunk apart:
// a source behind the destination then only gives bytes already final, one
// ahead of it only bytes the copy has not reached. A copy that is not a
// whole number of chunks lays its last chunk over the end of the match
// rather than past it, so that nothing beyond the match is written.

// 16 bytes in one vector register, so that chunks held across other loads
// and stores stay in registers.
typedef uint8_t lzx_chunk16 __attribute__((vector_size(16)));
[[gnu::always_inline]] inline lzx_chunk16 lzx_load16(const uint8_t* p) {
    lzx_chunk16 v;
    std::memcpy(&v, p, 16);
    return v;
}
[[gnu::always_inline]] inline void lzx_put16(uint8_t* p, lzx_chunk16 v) {
    std::memcpy(p, &v, 16);
}
[[gnu::always_inline]] inline void lzx_store16(uint8_t* p, const uint8_t* q) {
    lzx_put16(p, lzx_load16(q));
}

// A match longer than one chunk, source and destination 16 or more bytes
// apart: whole chunks, the last laid over the end of the match.
[[gnu::always_inline]] inline void lzx_copy_chunks16(uint8_t* dest, const uint8_t* src, uint32_t length) {
    uint32_t i = 0;
    for (; i + 16 <= length; i += 16) lzx_store16(dest + i, src + i);
    if (i < length) lzx_store16(dest + length - 16, src + length - 16);
}

// The same in steps of two chunks, for a match longer than 32 bytes whose
// source and destination are 32 or more bytes apart. Both chunks of a step
// are loaded before either is stored.
[[gnu::always_inline]] inline void lzx_copy_chunks32(uint8_t* dest, const uint8_t* src, uint32_t length) {
    auto step = [&](uint32_t i) {
        const lzx_chunk16 a = lzx_load16(src + i), b = lzx_load16(src + i + 16);
        lzx_put16(dest + i, a);
        lzx_put16(dest + i + 16, b);
    };
    uint32_t i = 0;
    do {
        step(i);
        i += 32;
    } while (i + 32 <= length);
    if (i < length) step(length - 32);
}

// A match of 2 to 258 bytes whose source lies offset (16 or more) bytes
// behind dest, or a window or more ahead of it, where nothing at or past
// dest is history: the doubled ring's copies and the direct ones. A match
// of up to 32 bytes takes two chunks, written past its end; a longer one
// steps of two chunks, or of one when the source is under 32 bytes behind.
[[gnu::always_inline]] inline void lzx_copy_overwriting(uint8_t* dest, const uint8_t* src, uint32_t offset,
                                                        uint32_t length) {
    if (length <= 32) [[likely]] {
        lzx_store16(dest, src);
        lzx_store16(dest + 16, src + 16);
    } else if (offset >= 32) [[likely]] {
        lzx_copy_chunks32(dest, src, length);
    } else {
        lzx_copy_chunks16(dest, src, length);
    }
}

// Every match that lzx_fast_copy leaves: close source and destination, a
// source within 32 bytes of the window's end, an offset beyond the window
// size (whose source the careful copy finds or refuses). Returns false
// where the careful copy must be called instead.
[[nodiscard]] bool lzx_fast_copy_rare(uint8_t* window, uint32_t window_size, uint8_t* dest, uint32_t offset,
                                      uint32_t length);

// Copies a match of 2 to 258 bytes to dest in the window, as lzx_copy_match
// would; false where lzx_copy_match must be called instead. The window's
// size comes as the two values the checks use, which the fast loop works
// out once and holds: the mask that wraps a position (window_size - 1), and
// the last position from which 32 bytes can be read without passing the
// window's end (window_size - 32).
inline bool lzx_fast_copy(uint8_t* window, uint32_t window_mask, uint32_t chunk_limit, uint8_t* dest, uint32_t offset,
                          uint32_t length) {
    // Offsets of 16 to window_size - 16 put the source 16 or more bytes
    // behind the destination, or (into the previous frame) 16 or more ahead
    // of it; the source then has to end 32 bytes before the window's end to
    // be read in whole chunks without wrapping. Behind the destination that
    // fails only for sources under 32 bytes away, at the window's very end.
    // Matches of up to 32 bytes then take two chunks, the second loaded after
    // the first is stored (it may read what that one wrote), with the 32
    // bytes behind the match kept: a later match into the previous frame may
    // still read them.
    const uint32_t pos = static_cast<uint32_t>(dest - window);
    const uint32_t from = (pos - offset) & window_mask;
    if (offset - 16 <= chunk_limit && from + length <= chunk_limit) [[likely]] {
        const uint8_t* src = window + from;
        if (length <= 32) [[likely]] {
            const lzx_chunk16 keep0 = lzx_load16(dest + length), keep1 = lzx_load16(dest + length + 16);
            lzx_store16(dest, src);
            lzx_store16(dest + 16, src + 16);
            lzx_put16(dest + length, keep0);
            lzx_put16(dest + length + 16, keep1);
        } else if (offset - 32 <= chunk_limit - 32) [[likely]] {
            lzx_copy_chunks32(dest, src, length);
        } else {
            lzx_copy_chunks16(dest, src, length);
        }
        return true;
    }
    return lzx_fast_copy_rare(window, window_mask + 1, dest, offset, length);
}

// ---------------------------------------------------------------------------
// Doubled-ring copies (the push decoder's: ring_size twice window_size, see
// decoder.h). A match reads what lzx_create's ring of one window would give
// it, its offset aliased as lzx_match_distance has it, and is refused where
// that ring refuses it; no source is more than a window behind, so the
// window from dest on holds nothing it or any later match reads before it
// is decoded. A copy may so write up to 32 bytes from dest (or the match,
// when longer) and keep nothing: the caller leaves that room inside the
// ring.

// Every match that lzx_doubled_copy leaves: offsets below 16, 0 and beyond
// the window size, sources within 32 bytes of the ring's end or wrapping
// from its start to its end. Returns false where the careful copy must be
// called instead.
[[nodiscard]] bool lzx_doubled_copy_rare(uint8_t* ring, uint32_t ring_size, uint32_t window_size, uint8_t* dest,
                                         uint32_t offset, uint32_t length);

// Copies a match of 2 to 258 bytes to dest in a doubled ring, as
// lzx_copy_match would; false where it must be called instead. ring_mask
// and ring_limit are the ring's lzx_fast_copy takes for its window (ring
// size less 1, and less 32). Offsets of 16 to the window size put the source
// 16 or more bytes behind dest, or a window or more ahead of it (from the
// ring's end): where it does not wrap, whole chunks read only bytes already
// final, and a match of up to 32 bytes takes two, written past its end.
[[gnu::always_inline]] inline bool lzx_doubled_copy(uint8_t* ring, uint32_t ring_mask, uint32_t ring_limit,
                                                    uint32_t window_size, uint8_t* dest, uint32_t offset,
                                                    uint32_t length) {
    const uint32_t pos = static_cast<uint32_t>(dest - ring);
    const uint32_t from = (pos - offset) & ring_mask;
    if (offset - 16 <= window_size - 16 && from + length <= ring_limit) [[likely]] {
        lzx_copy_overwriting(dest, ring + from, offset, length);
        return true;
    }
    return lzx_doubled_copy_rare(ring, ring_mask + 1, window_size, dest, offset, length);
}

// ---------------------------------------------------------------------------
// Direct copies. The history is the output buffer (decoder.h), every byte
// decoded so far in order from start, and a match reads what the ring would
// have given it: its offset taken modulo the window size, within the last
// window. So a match reads the bytes back bytes behind it, where back is
//  - the offset, for offsets of 1 to the window size; bytes behind the
//    buffer's start read as zeros, as a fresh ring holds there;
//  - the window size for offset 0, which only an uncompressed block's header
//    can set: in the ring such a match copies each byte onto itself, which
//    holds the byte a window back;
//  - the offset less the window size for larger ones (also from a block
//    header, or slots past the window's), which the ring copy refuses once
//    that reaches behind the window's start.
// The copy is the one an ascending one-byte-at-a-time loop makes.
//
// Nothing at or past the position decoded holds history, so a copy may write
// past the match's end, up to LZX_DIRECT_COPY_BYTES from its start (or the
// match, when longer): the caller leaves that room inside the buffer, where
// the bytes are still to be decoded. Nothing is put back.
constexpr uint32_t LZX_DIRECT_COPY_BYTES = 32;

// How far back a match of offset reads at window_pos pos in direct decoding;
// false where the ring copy refuses it.
[[gnu::always_inline]] inline bool lzx_direct_back(uint32_t window_size, uint32_t pos, uint32_t offset,
                                                   uint32_t* back) {
    if (offset == 0) {
        *back = window_size;
    } else if (offset <= window_size) {
        *back = offset;
    } else {
        if (offset - window_size > pos) return false;
        *back = offset - window_size;
    }
    return true;
}

// Every match that lzx_direct_copy leaves: offsets below 16 or near the
// window size, 0 and beyond it, and sources behind the buffer's start.
// Returns false where the ring copy refuses the match (lzx_copy_match then
// fails it).
[[nodiscard]] bool lzx_direct_copy_rare(const uint8_t* start, uint32_t window_size, uint8_t* dest, uint32_t offset,
                                        uint32_t length);

// Copies a match of 2 to 258 bytes to dest, start being the buffer's start,
// as lzx_copy_match would in direct decoding; false where it must be called
// instead. Offsets of 16 to the window size whose source lies inside the
// buffer (all but the short ones, once the first window is decoded) go in
// whole chunks: the source starts 16 or more bytes behind dest, so each
// chunk reads only bytes already final. A match of up to 32 bytes takes two,
// written past its end.
[[gnu::always_inline]] inline bool lzx_direct_copy(const uint8_t* start, uint32_t window_size, uint8_t* dest,
                                                   uint32_t offset, uint32_t length) {
    if (offset - 16 <= window_size - 16 && offset <= static_cast<size_t>(dest - start)) [[likely]] {
        lzx_copy_overwriting(dest, dest - offset, offset, length);
        return true;
    }
    return lzx_direct_copy_rare(start, window_size, dest, offset, length);
}
