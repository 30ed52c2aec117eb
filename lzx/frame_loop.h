// The steps of the frame loop, in the order a frame takes them: its start
// (reset point, stream header), block headers, the runs of a block within
// the frame, and its end. lzx_decode (frame_loop.cpp) runs them one after
// another as the input comes; the push decoder (stream.cpp) runs each only
// once the input it can take is at hand. Output is left to the caller: a
// finished frame is only prepared (out_ptr .. out_end).
#pragma once

#include <cstdint>

#include "lzx/decoder.h"

// The size of the next frame: LZX_FRAME_SIZE, or with a length what is left
// of it once every frame before it is delivered (0 when nothing is).
int32_t lzx_frame_size(const lzx_decoder* d);

// Whether the next frame starts at a reset point.
bool lzx_frame_is_reset_point(const lzx_decoder* d);

// Starts a frame that has bytes to decode: at a reset point the padding of
// the last block and the reset, then the stream header where it is due.
[[nodiscard]] int32_t lzx_start_frame(lzx_decoder* d);

// Reads the next block's header (with, for an uncompressed block, its
// repeated offsets; for a compressed one, its trees), after the padding byte
// of an uncompressed block of odd length before it.
[[nodiscard]] int32_t lzx_read_block_header(lzx_decoder* d);

// Begins a run: the part of the current block that the frame still lacks,
// bytes_to_do of which it lacks in all. Returns its length, taken off
// block_remaining.
inline int32_t lzx_begin_run(lzx_decoder* d, int32_t bytes_to_do) {
    const int32_t run = d->block_remaining < static_cast<uint32_t>(bytes_to_do)
                            ? static_cast<int32_t>(d->block_remaining)
                            : bytes_to_do;
    d->block_remaining -= static_cast<uint32_t>(run);
    return run;
}

// Decodes part (0 .. *run_left) bytes of the run into the window, as
// elements or plain bytes, and takes what came out off *run_left. A part of
// elements may come out longer, by the end of its last match, or shorter,
// where the buffered input falls below run_stop_bytes; a run that comes out
// longer than it is fails.
[[nodiscard]] int32_t lzx_decode_run(lzx_decoder* d, int32_t part, int32_t* run_left);

// Decodes what a frame of frame_size bytes still lacks into the window, all
// at once: the blocks' runs, and the header of each block as it begins.
[[nodiscard]] int32_t lzx_decode_frame_runs(lzx_decoder* d, int32_t frame_size);

// Ends a frame of frame_size bytes whose runs are all decoded: checks its
// size, aligns the input to a word and prepares it for output.
[[nodiscard]] int32_t lzx_end_frame(lzx_decoder* d, int32_t frame_size);
// The first two of those alone, for direct decoding, whose frames are
// already where they go.
[[nodiscard]] int32_t lzx_close_frame(lzx_decoder* d, int32_t frame_size);

// Moves on to the next frame, the finished one delivered or pending.
void lzx_next_frame(lzx_decoder* d, int32_t frame_size);
