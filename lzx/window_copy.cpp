// Match copies into the window: the careful copy and the fast loop's rare
// cases (close or wrapping sources), in the ring and in direct decoding.
#include "lzx/window_copy.h"

#include <cstddef>

// The careful copy of direct decoding, one byte at a time: the definition of
// what a match reads there (window_copy.h).
static int32_t copy_match_direct(lzx_decoder* d, uint32_t match_offset, uint32_t len) {
    const uint32_t pos = d->window_pos;
    uint8_t* dest = d->window + pos;
    // Never past the window's end, as in the ring, nor past the buffer's.
    if (pos + len > d->window_size || len > static_cast<size_t>(d->history_end - dest))
        return lzx_fail(d, LZX_ERR_DECODE);
    uint32_t back;
    if (!lzx_direct_back(d->window_size, pos, match_offset, &back)) return lzx_fail(d, LZX_ERR_DECODE);
    const uint8_t* start = d->history_start;
    const size_t at = static_cast<size_t>(dest - start);
    for (uint32_t i = 0; i < len; i++) dest[i] = at + i < back ? 0 : start[at + i - back];
    d->window_pos = pos + len;
    return LZX_OK;
}

// The careful copy of a doubled ring, one byte at a time. lzx_create's ring
// would be at the position modulo the window: it refuses what that ring
// refuses, and reads the bytes it would, which the doubled ring holds at the
// same distance back.
static int32_t copy_match_doubled(lzx_decoder* d, uint32_t match_offset, uint32_t len) {
    const uint32_t pos = d->window_pos;
    const uint32_t window_size = d->window_size;
    const uint32_t ring_pos = pos & (window_size - 1);
    if (ring_pos + len > window_size || match_offset > ring_pos + window_size) return lzx_fail(d, LZX_ERR_DECODE);
    const uint32_t back = lzx_match_distance(match_offset, window_size);
    uint8_t* window = d->window;
    uint8_t* dest = window + pos;
    if (back <= pos) {
        // Ascending byte order, as in lzx_create's ring.
        const uint8_t* src = dest - back;
        for (uint32_t i = 0; i < len; i++) dest[i] = src[i];
    } else {
        // The source starts behind the ring's start and wraps to its end.
        const uint32_t distance = back - pos;
        const uint8_t* src = window + (d->ring_size - distance);
        const uint32_t first = distance < len ? distance : len;
        for (uint32_t i = 0; i < first; i++) dest[i] = src[i];
        for (uint32_t i = first; i < len; i++) dest[i] = window[i - first];
    }
    d->window_pos = pos + len;
    return LZX_OK;
}

int32_t lzx_copy_match(lzx_decoder* d, uint32_t match_offset, int32_t match_length) {
    if (d->history_start) return copy_match_direct(d, match_offset, static_cast<uint32_t>(match_length));
    if (d->ring_size != d->window_size) return copy_match_doubled(d, match_offset, static_cast<uint32_t>(match_length));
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

// Repeats the last offset (1 to 7) bytes over the first 8 bytes at dest and
// returns where the copy can go on from (for dest + 8, at src + 8), 8 or more
// bytes behind (a multiple of offset). The first four bytes go one at a time
// (each may be one just written); the next four are read in one go from
// src + forward[offset], a whole number of periods and at least 4 bytes
// behind dest + 4; back[offset] then takes that place to a whole number of
// periods, at least 8 bytes, behind dest.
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

bool lzx_fast_copy_rare(uint8_t* window, uint32_t window_size, uint8_t* dest, uint32_t offset, uint32_t length) {
    const uint32_t pos = static_cast<uint32_t>(dest - window);
    // Offset 0 (which only an uncompressed block's header can set) copies
    // every byte onto itself.
    if (offset == 0) return true;
    if (offset <= pos) {
        // Offsets below 16 come here, and offsets of 16 to 31 whose match
        // ends within 32 bytes of the window's end (lzx_fast_copy would read
        // past it). All are at least 8 bytes apart once the pattern is spread.
        const uint8_t* src = dest - offset;
        if (length <= 16) {
            // Two 8-byte chunks whatever the length, the 16 bytes behind the
            // match kept.
            const lzx_chunk16 keep = lzx_load16(dest + length);
            if (offset >= 8) {
                store8(dest, src);
            } else {
                src = spread_pattern(dest, src, offset);
            }
            store8(dest + 8, src + 8);
            lzx_put16(dest + length, keep);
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
    if (distance > window_size || distance < length) return false;
    const uint8_t* src = window + (window_size - distance);
    copy_bytes(dest, src, length);
    return true;
}

// A match back bytes behind dest (1 or more) whose source lies inside the
// buffer, with nothing put back: up to 16 bytes as two 8-byte chunks, longer
// ones exactly.
static void copy_behind(uint8_t* dest, uint32_t back, uint32_t length) {
    const uint8_t* src = dest - back;
    if (length <= 16) {
        if (back >= 8) {
            store8(dest, src);
        } else {
            src = spread_pattern(dest, src, back);
        }
        store8(dest + 8, src + 8);
        return;
    }
    if (back < 8) {
        src = spread_pattern(dest, src, back) + 8;
        dest += 8;
        length -= 8;
    }
    copy_bytes(dest, src, length);
}

bool lzx_direct_copy_rare(const uint8_t* start, uint32_t window_size, uint8_t* dest, uint32_t offset, uint32_t length) {
    const size_t at = static_cast<size_t>(dest - start);
    uint32_t back;
    if (!lzx_direct_back(window_size, static_cast<uint32_t>(at & (window_size - 1)), offset, &back)) return false;
    if (back <= at) {
        copy_behind(dest, back, length);
        return true;
    }
    // Behind the buffer's start, in the first window only: zeros there, then
    // the output's first bytes.
    for (uint32_t i = 0; i < length; i++) dest[i] = at + i < back ? 0 : start[at + i - back];
    return true;
}

bool lzx_doubled_copy_rare(uint8_t* ring, uint32_t ring_size, uint32_t window_size, uint8_t* dest, uint32_t offset,
                           uint32_t length) {
    const uint32_t pos = static_cast<uint32_t>(dest - ring);
    // Refused as in a ring of one window (copy_match_doubled).
    if (offset > (pos & (window_size - 1)) + window_size) return false;
    const uint32_t back = lzx_match_distance(offset, window_size);
    if (back <= pos) {
        copy_behind(dest, back, length);
        return true;
    }
    // Behind the ring's start: at its end, a window or more ahead of dest,
    // unless the source wraps back to the start within the match.
    const uint32_t from = pos + ring_size - back;
    if (from + length > ring_size) return false;
    copy_bytes(dest, ring + from, length);
    return true;
}
