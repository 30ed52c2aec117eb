// The frame loop's steps (frame_loop.h): frame starts and ends, the stream
// and block headers, runs and uncompressed blocks; and lzx_decode, which
// runs them and writes finished frames through the io_system. Compressed
// block bodies are decoded by blocks.h; frames are prepared for output by
// e8_translate.h.
#include <cstddef>
#include <cstdint>

#include "lzx/bit_input.h"
#include "lzx/blocks.h"
#include "lzx/decoder.h"
#include "lzx/e8_translate.h"
#include "lzx/frame_loop.h"

// An uncompressed block of odd length is followed by one padding byte,
// skipped before whatever comes next: the next block header, or at a reset
// point the stream header.
static int32_t skip_block_padding(lzx_decoder* d) {
    if (d->block_type != 3 || !(d->block_length & 1)) return LZX_OK;
    uint8_t ignored;
    return read_raw_byte(d, &ignored);
}

int32_t lzx_read_block_header(lzx_decoder* d) {
    int32_t rc;
    if ((rc = skip_block_padding(d)) != LZX_OK) return rc;
    uint32_t type, high, low;
    if ((rc = get_bits(d, 3, &type)) != LZX_OK) return rc;
    d->block_type = static_cast<uint8_t>(type);
    if ((rc = get_bits(d, 16, &high)) != LZX_OK) return rc;
    if ((rc = get_bits(d, 8, &low)) != LZX_OK) return rc;
    d->block_length = d->block_remaining = high << 8 | low;

    switch (d->block_type) {
        case 1:
        case 2: return lzx_read_trees(d);
        case 3: {
            d->e8_started = 1;
            if ((rc = align_for_raw_bytes(d)) != LZX_OK) return rc;
            uint32_t r[3];
            for (uint32_t& value : r) {
                value = 0;
                for (int32_t i = 0; i < 4; i++) {
                    uint8_t byte;
                    if ((rc = read_raw_byte(d, &byte)) != LZX_OK) return rc;
                    value |= static_cast<uint32_t>(byte) << (8 * i);
                }
            }
            d->r0 = r[0];
            d->r1 = r[1];
            d->r2 = r[2];
            return LZX_OK;
        }
        default: return lzx_fail(d, LZX_ERR_DECODE);
    }
}

// Copies run plain bytes of an uncompressed block into the window, in as few
// pieces as the buffered input allows.
static int32_t copy_uncompressed(lzx_decoder* d, int32_t run) {
    uint8_t* dest = d->window + d->window_pos;
    d->window_pos += static_cast<uint32_t>(run);
    while (run > 0) {
        // Direct decoding reads its input where it lies, which may hold more
        // than a signed 32-bit count.
        const ptrdiff_t available = d->in_end - d->in_ptr;
        if (available <= 0) {
            int32_t rc = lzx_fill_input(d);
            if (rc != LZX_OK) return rc;
            continue;
        }
        const int32_t n = available < run ? static_cast<int32_t>(available) : run;
        d->sys->copy(d->in_ptr, dest, n);
        dest += n;
        d->in_ptr += n;
        run -= n;
    }
    return LZX_OK;
}

static int32_t read_stream_header(lzx_decoder* d) {
    int32_t rc;
    uint32_t flag, high = 0, low = 0;
    if ((rc = get_bits(d, 1, &flag)) != LZX_OK) return rc;
    if (flag) {
        if ((rc = get_bits(d, 16, &high)) != LZX_OK) return rc;
        if ((rc = get_bits(d, 16, &low)) != LZX_OK) return rc;
    }
    // Computed unsigned: a size of 2^31 or more wraps into the signed field.
    d->e8_file_size = static_cast<int32_t>(high << 16 | low);
    d->header_read = 1;
    return LZX_OK;
}

int32_t lzx_frame_size(const lzx_decoder* d) {
    int32_t frame_size = static_cast<int32_t>(LZX_FRAME_SIZE);
    if (d->length != 0) {
        const int64_t rest = d->length - d->offset;
        if (rest < frame_size) frame_size = static_cast<int32_t>(rest);
    }
    return frame_size;
}

bool lzx_frame_is_reset_point(const lzx_decoder* d) {
    return d->reset_interval != 0 && d->frame % d->reset_interval == 0;
}

int32_t lzx_start_frame(lzx_decoder* d) {
    int32_t rc;
    if (lzx_frame_is_reset_point(d)) {
        if (d->block_remaining != 0) return lzx_fail(d, LZX_ERR_DECODE);
        // The reset forgets the block, so its padding goes first.
        if ((rc = skip_block_padding(d)) != LZX_OK) return rc;
        lzx_reset(d);
    }
    if (!d->header_read && (rc = read_stream_header(d)) != LZX_OK) return rc;
    return LZX_OK;
}

int32_t lzx_decode_run(lzx_decoder* d, int32_t part, int32_t* run_left) {
    int32_t leftover = 0;
    int32_t rc;
    switch (d->block_type) {
        case 1: rc = lzx_decode_verbatim(d, part, &leftover); break;
        case 2: rc = lzx_decode_aligned(d, part, &leftover); break;
        default: rc = copy_uncompressed(d, part); break;
    }
    if (rc != LZX_OK) return rc;
    *run_left -= part - leftover;
    // The last match ran past the run's end: past the end of its block, or
    // of its frame, which the frame's size then contradicts. Either fails at
    // once, with nothing read or written first.
    if (*run_left < 0) return lzx_fail(d, LZX_ERR_DECODE);
    return LZX_OK;
}

int32_t lzx_close_frame(lzx_decoder* d, int32_t frame_size) {
    if (d->window_pos - d->frame_pos != static_cast<uint32_t>(frame_size)) return lzx_fail(d, LZX_ERR_DECODE);
    return align_to_word(d);
}

int32_t lzx_end_frame(lzx_decoder* d, int32_t frame_size) {
    int32_t rc;
    if ((rc = lzx_close_frame(d, frame_size)) != LZX_OK) return rc;
    if (d->out_ptr != d->out_end) return lzx_fail(d, LZX_ERR_DECODE);
    lzx_prepare_frame(d, static_cast<uint32_t>(frame_size));
    return LZX_OK;
}

void lzx_next_frame(lzx_decoder* d, int32_t frame_size) {
    d->frame_pos += static_cast<uint32_t>(frame_size);
    d->frame += 1;
    if (d->window_pos == d->ring_size) d->window_pos = 0;
    if (d->frame_pos == d->ring_size) d->frame_pos = 0;
}

// Writes the next count bytes of the finished frame (the smaller of what is
// pending and what the request still wants) and advances past them.
static int32_t deliver(lzx_decoder* d, int32_t count, int32_t* out_left) {
    if (d->sys->write(d->output, d->out_ptr, count) != count) return lzx_fail(d, LZX_ERR_WRITE);
    d->out_ptr += count;
    d->offset += count;
    *out_left -= count;
    return LZX_OK;
}

int32_t lzx_decode_frame_runs(lzx_decoder* d, int32_t frame_size) {
    int32_t bytes_to_do = static_cast<int32_t>(d->frame_pos) + frame_size - static_cast<int32_t>(d->window_pos);
    while (bytes_to_do > 0) {
        int32_t rc;
        if (d->block_remaining == 0 && (rc = lzx_read_block_header(d)) != LZX_OK) return rc;
        const int32_t run = lzx_begin_run(d, bytes_to_do);
        bytes_to_do -= run;
        int32_t run_left = run;
        if ((rc = lzx_decode_run(d, run, &run_left)) != LZX_OK) return rc;
    }
    return LZX_OK;
}

// Decodes one frame into the window and writes it (or as much of it as the
// request still allows). *out_left is what the request still wants.
static int32_t decode_frame(lzx_decoder* d, int32_t* out_left) {
    int32_t rc;
    const int32_t frame_size = lzx_frame_size(d);
    // A frame of size 0 (the expected length is all delivered) decodes
    // nothing, so it has no reset point and no stream header to read: the
    // stream may well end right before them.
    if (frame_size > 0 && (rc = lzx_start_frame(d)) != LZX_OK) return rc;
    if ((rc = lzx_decode_frame_runs(d, frame_size)) != LZX_OK) return rc;
    if ((rc = lzx_end_frame(d, frame_size)) != LZX_OK) return rc;
    if ((rc = deliver(d, *out_left < frame_size ? *out_left : frame_size, out_left)) != LZX_OK) return rc;
    lzx_next_frame(d, frame_size);
    return LZX_OK;
}

int32_t lzx_decode(lzx_decoder* d, int32_t out_bytes) {
    if (!d || out_bytes < 0) return LZX_ERR_ARGS;
    if (d->error != LZX_OK) return d->error;
    if (out_bytes == 0) return LZX_OK;

    int32_t out_left = out_bytes;
    int32_t pending = static_cast<int32_t>(d->out_end - d->out_ptr);
    if (pending != 0) {
        int32_t rc = deliver(d, pending < out_bytes ? pending : out_bytes, &out_left);
        if (rc != LZX_OK || out_left == 0) return rc;
    }

    // One frame more than strictly needed when the request ends on a frame
    // boundary: that frame is decoded and left pending whole. Positions are
    // 64-bit, so a stream of any length counts its frames right.
    const uint64_t total = static_cast<uint64_t>(d->offset) + static_cast<uint64_t>(out_left);
    const uint64_t end_frame = total / LZX_FRAME_SIZE + 1;
    while (d->frame < end_frame) {
        int32_t rc = decode_frame(d, &out_left);
        if (rc != LZX_OK) return rc;
    }
    if (out_left != 0) return lzx_fail(d, LZX_ERR_DECODE);
    return LZX_OK;
}
