// The push decoder's record and the input bounds of the frame loop's steps
// (frame_loop.h), which tell it when a step can run without reading: see
// stream.cpp for how it uses them.
#pragma once

#include <cstdint>

#include "lzx/decoder.h"

// Input bounds. The careful reader takes a 16-bit word only when a request
// of n bits (1 to 17) finds fewer held: decode_symbol asks for 16 bits
// before every code, whatever its length, and a field for its own bits. So
// a step takes the words up to the furthest any of its requests reaches,
// counted from the first bit it has to consume: this many bytes from in_ptr
// at most (fewer when bits are held on entry). Each code's request reaches
// no further than the request that follows it within the step, as that one
// starts where the code ends; so the furthest is the last request's, or
// the end of the bits consumed. Plain bytes (padding bytes, repeated
// offsets, uncompressed data) are taken one for one.
constexpr uint32_t lzx_stream_reach_bytes(uint32_t reach_bits) {
    return 2 * ((reach_bits + 15) / 16);
}

// The start of a frame: at a reset point the padding byte of the last block,
// then a stream header of one bit, or of 33 with a translation size.
constexpr uint32_t LZX_STREAM_PADDING_BYTES = 1;
constexpr uint32_t LZX_STREAM_HEADER_FIELD_BYTES = lzx_stream_reach_bytes(1 + 32);

// A block header: the padding byte of an uncompressed block of odd length
// before it, then 3 bits of type and 24 of length, and
//  - for an uncompressed block, up to a word of padding and 12 plain bytes
//    of repeated offsets;
//  - for an aligned offset block, eight 3-bit aligned lengths, and for it
//    and a verbatim one, three code-length sections (256 main lengths, 8 per
//    position slot, 249 length lengths). A section of m lengths takes its
//    pretree of 20 four-bit lengths, then pretree codes of up to 15 bits.
//    Of the codes, those before the last cover m - 1 positions at most, at
//    most 15 bits each (a change takes its code for one position; a run of
//    19 takes 31 bits for at least 4, one of 17 or 18 fewer still); the
//    last one takes at most 31 bits (19, its extra bit and its change). The
//    last request of the last section reaches furthest: 16 bits from where
//    that last change starts.
constexpr uint32_t lzx_stream_section_bits(uint32_t lengths) {
    return 20 * 4 + 15 * (lengths - 1) + 31;
}
constexpr uint32_t lzx_stream_last_section_reach(uint32_t lengths) {
    return 20 * 4 + 15 * (lengths - 1) + 15 + 1 + 16;
}
constexpr uint32_t LZX_STREAM_BLOCK_FIELD_BITS = 3 + 24;
constexpr uint32_t LZX_STREAM_UNCOMPRESSED_HEADER_BYTES =
    LZX_STREAM_PADDING_BYTES + lzx_stream_reach_bytes(LZX_STREAM_BLOCK_FIELD_BITS + 16) + 12;
constexpr uint32_t LZX_STREAM_TREES_REACH = LZX_STREAM_BLOCK_FIELD_BITS + 8 * 3 +
                                            lzx_stream_section_bits(LZX_NUM_CHARS) + lzx_stream_section_bits(8 * 50) +
                                            lzx_stream_last_section_reach(LZX_LENGTH_SYMBOLS - 1);
constexpr uint32_t LZX_STREAM_BLOCK_HEADER_BYTES =
    LZX_STREAM_PADDING_BYTES + lzx_stream_reach_bytes(LZX_STREAM_TREES_REACH);
static_assert(LZX_STREAM_BLOCK_HEADER_BYTES >= LZX_STREAM_UNCOMPRESSED_HEADER_BYTES);
static_assert(LZX_STREAM_BLOCK_HEADER_BYTES == 1741, "the bound the header's derivation gives");

// A run of n bytes of a compressed block decodes elements until n bytes or
// more have come out, so the elements before the last cover n - 1 bytes at
// most. An element takes a main code (up to 16 bits), for lengths from 9 a
// length footer (16), and an offset: up to 17 extra bits in a verbatim
// block, in an aligned offset block up to 14 of them and an aligned code of
// up to 7. Per byte of output a literal takes at most 16 bits, a match of 2
// to 8 bytes 16 + 14 + 7 over 2 (18.5), a longer one 53 over 9. The last
// element's requests reach 62 bits at most: 16 for the main code, 16 for
// the footer, 14 extra bits and the 16 asked for the aligned code (a
// verbatim offset's 17 bits end with the field). In half bits, to keep the
// 18.5 exact:
constexpr uint32_t LZX_STREAM_HALF_BITS_PER_BYTE = 37;
constexpr uint32_t LZX_STREAM_LAST_ELEMENT_REACH = 16 + 16 + 14 + 16;
constexpr uint32_t lzx_stream_run_bytes(uint32_t n) {
    return 2 * ((LZX_STREAM_HALF_BITS_PER_BYTE * (n - 1) + 2 * LZX_STREAM_LAST_ELEMENT_REACH + 31) / 32);
}
// A run takes its input this much at a time: what a call took and did not
// use goes back to the caller when output stops it, and the worst case of a
// run is many times what real streams take (a frame's run, about 75 KB,
// where they take a few KB).
constexpr uint32_t LZX_STREAM_RUN_INPUT_BYTES = 4096;
// One element, whatever it is: a run goes on while the buffer holds this
// much (run_stop_bytes).
constexpr uint32_t LZX_STREAM_ELEMENT_BYTES = lzx_stream_run_bytes(1);
static_assert(LZX_STREAM_ELEMENT_BYTES == 8, "the bound the element's derivation gives");

static_assert(LZX_STREAM_MIN_IN_BUF_SIZE >= LZX_STREAM_BLOCK_HEADER_BYTES &&
                  LZX_STREAM_MIN_IN_BUF_SIZE >= LZX_STREAM_PADDING_BYTES + LZX_STREAM_HEADER_FIELD_BYTES &&
                  LZX_STREAM_MIN_IN_BUF_SIZE >= LZX_STREAM_ELEMENT_BYTES,
              "the smallest buffer holds the bound of every step");
// No step takes more: runs of elements LZX_STREAM_RUN_INPUT_BYTES at a time,
// block headers their bound, uncompressed runs up to a frame.
static_assert(LZX_STREAM_MAX_IN_BUF_SIZE >= LZX_FRAME_SIZE &&
                  LZX_STREAM_MAX_IN_BUF_SIZE >= LZX_STREAM_RUN_INPUT_BYTES &&
                  LZX_STREAM_MAX_IN_BUF_SIZE >= LZX_STREAM_BLOCK_HEADER_BYTES,
              "the largest buffer holds the most that any step takes");

// What a step tried on too little input may change (stream.cpp), kept to be
// put back: the bit reader, the block, the repeated offsets, the stream
// header's fields and the code lengths that carry over from block to block
// (a frame start, a block header), or the window bytes that one element may
// write.
struct lzx_stream_saved {
    uint32_t bit_buffer;
    int32_t bits_left;
    uint8_t* in_ptr;
    uint32_t window_pos;
    uint32_t r0, r1, r2;
    uint32_t block_length;
    uint32_t block_remaining;
    int32_t e8_file_size;
    int32_t error;
    int32_t run_left;
    uint8_t e8_started;
    uint8_t block_type;
    uint8_t header_read;
    uint8_t reached_back;   // an element tried on padding may seem to reach back
    uint32_t window_bytes;  // how many bytes from window_pos window holds (0 but for an element)
    uint8_t window[LZX_MAX_MATCH];
    uint8_t main_lengths[LZX_MAIN_SYMBOLS + LZX_LENGTHS_SPARE];
    uint8_t length_lengths[LZX_LENGTH_SYMBOLS + LZX_LENGTHS_SPARE];
    uint8_t aligned_lengths[LZX_ALIGNED_SYMBOLS + LZX_LENGTHS_SPARE];
};

struct lzx_stream {
    // The decoder whose steps run, created with the push decoder's own
    // io_system: its input buffer is filled here, never by a read but at
    // the end of the input (stream.cpp).
    lzx_decoder* decoder;
    int32_t frame_size;  // of the frame being decoded, while in_frame
    int32_t run_left;    // bytes of the run being decoded still to come; 0: none begun
    uint8_t in_frame;    // the frame's start (reset point, stream header) is behind it
    uint8_t ended;       // input_ends has taken effect: a read now means the end of the input
    uint8_t finished;    // LZX_STREAM_END has been returned
    // The decoder's read was reached before the end of the input, or its
    // write at all: a step's bound was wrong. Never set; tests look.
    uint8_t bound_broken;
    // Where the input used so far ends in the whole stream: the start
    // point's input offset and every byte used since.
    uint64_t total_in;
    lzx_stream_saved saved;
};

// Starts a fresh push decoder at frame, a reset point of its stream (0, or a
// multiple of the reset interval), as if the frames before had been decoded
// and delivered: for one span of a larger stream, decoded on its own. The
// window holds zeros, which is all a span needs that never reaches before
// its reset point (lzx_stream_watch_reach tells one that does);
// config.length counts from the stream's start. LZX_ERR_ARGS for a decoder
// that has begun or a frame that is no reset point. lzx_stream_create_at
// (lzx.h) does the same with the bytes before the point and the state of
// call translation.
[[nodiscard]] int32_t lzx_stream_start_at(lzx_stream* s, uint64_t frame);

// Reach-back. A span decoded alone differs from the same bytes decoded after
// the ones before it only where a match reads from before the bytes its
// decoder holds for real (its start point less the history it was given): a
// reset point clears the repeated offsets and code lengths, not the window.
// (The state of call translation carries across reset points too, but it
// changes output only through such a match: without one, every 0xE8 byte of
// the span comes from one of its literals or uncompressed blocks, which arm
// translation before any frame with it is translated.)
//
// Called after creation and before any input: from then on the decoder
// notes every match whose source starts before those bytes, and goes on
// decoding as usual. The check is exact, offsets that alias in the ring
// included (0, and those past the window size that an uncompressed block's
// header can set): it flags the matches that read bytes the decoder does not
// hold, even where those happen to equal the stream's. A decoder that holds a whole
// window of real bytes, or starts at the stream's start (where the bytes
// before are the zeros of every decoder), has nothing to watch; once a
// whole window has been decoded, the watch stops.
void lzx_stream_watch_reach(lzx_stream* s);
// Nonzero once a watched decoder has seen a match reach back: its output
// may differ from the stream decoded from its start.
int lzx_stream_reached_back(const lzx_stream* s);
// Copies the last decoded bytes, as the window holds them (before call
// translation), that end where decoding has reached (lzx_stream_total_out
// once all output is delivered): min(capacity, window size, bytes held for
// real) of them, the count returned. With lzx_stream_e8_armed, what a start
// point at that position takes from this decoder.
uint32_t lzx_stream_history(const lzx_stream* s, uint8_t* out, uint32_t capacity);
// Call translation's position where decoding has reached (as
// lzx_start_point.e8_position).
uint32_t lzx_stream_e8_position(const lzx_stream* s);
// Nonzero once call translation is armed (as lzx_start_point.e8_armed).
int lzx_stream_e8_armed(const lzx_stream* s);
