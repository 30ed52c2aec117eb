// The encoder as the programs and tests of the project call it: every knob,
// the testing ones included (strict block types, any block size, chaos,
// padding, statistics). Users of the library call lzx_encode_memory
// (lzx/lzx.h), which runs this same encoder with the options it offers.
//
// The stream carries every byte of the input and ends in the start of a
// block header that its input cannot complete. A decoder told the input's
// length gives back exactly the input; one told no length writes every
// complete frame and ends by running out of input, so that the bytes of an
// incomplete last frame do not come back (pad the input to whole frames to
// keep them); one told a longer length runs out of input before it, as on a
// truncated stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lzx/lzx.h"

constexpr int32_t LZXENC_OK = 0;
constexpr int32_t LZXENC_ERR_ARGS = 1;  // an option is out of range
// One of the encoder's own checks failed: the stream would not decode to the
// input (a fault of the encoder, never of the input). No stream is returned.
constexpr int32_t LZXENC_ERR_CHECK = 2;
constexpr int32_t LZXENC_ERR_MEMORY = 3;  // a memory request failed; no stream is returned

// Block types, as bits of lzx_encoder_options::types (the bits of the
// public header's LZX_ENCODE_VERBATIM and its kin).
constexpr uint32_t LZXENC_VERBATIM = LZX_ENCODE_VERBATIM;
constexpr uint32_t LZXENC_ALIGNED = LZX_ENCODE_ALIGNED;
constexpr uint32_t LZXENC_UNCOMPRESSED = LZX_ENCODE_UNCOMPRESSED;
constexpr uint32_t LZXENC_ALL_TYPES = LZXENC_VERBATIM | LZXENC_ALIGNED | LZXENC_UNCOMPRESSED;

constexpr int32_t LZXENC_MAX_LEVEL = 9;
constexpr int32_t LZXENC_DEFAULT_LEVEL = 5;

// Levels: 0 literals only; 1 .. 6 lazy matching over hash chains (rows of
// recent positions for windows past 32 KiB), searching deeper with the level
// (from 4 on, a stream of up to 256 KiB in one reset interval, or without
// reset points, is parsed as at level 8); 7 .. 9 an optimal parse by price,
// with more passes and deeper searches.
struct lzx_encoder_options {
    int32_t level = LZXENC_DEFAULT_LEVEL;        // 0 .. 9: faster .. smaller
    uint32_t types = LZXENC_ALL_TYPES;           // block types the encoder may use
    uint32_t block_size = 0;                     // 0: split blocks where the statistics change;
                                                 // else blocks of about this many bytes
    bool e8 = false;                             // write a translation header and translate calls
    uint32_t e8_size = 0;                        // translation size, 0 .. 0x7FFFFFFF
    bool pad = false;                            // pad the input with zeros to whole frames
    bool chaos = false;                          // random legal choices that stress a decoder
    uint64_t seed = 0;                           // for chaos
    uint32_t window_bits = LZX_MIN_WINDOW_BITS;  // window of 2^window_bits bytes, 15 .. 21
    // Frames from one reset point to the next, counted from frame 0; 0: no
    // reset points. Each interval is coded as a stream of its own: a stream
    // header, repeated offsets, code lengths and the parser's statistics
    // starting afresh, call translation armed by its first block, matches
    // only within it, no block across its end.
    uint32_t reset_interval = 0;
    // The input is one span of a larger stream, starting at this frame, a
    // multiple of the reset interval (0 without one): its translation
    // positions and the last translated frame count from there. With more,
    // other spans follow: the input is a whole number of intervals and the
    // stream gets no ending. Spans coded one by one and joined are the
    // stream of one encode of their whole.
    uint64_t first_frame = 0;
    bool more = false;
    // For testing decoders: let matches reach back across reset points into
    // the intervals before (of this input), up to the window's reach. A
    // reset point does not clear the decoder's window, so such a stream
    // decodes from its start; a span of it decoded alone does not, unless
    // its decoder is given the bytes before it. Call translation, armed
    // once, is then not armed again by each interval's first block, so that
    // a span may depend on what armed it before; the parser's statistics
    // carry across reset points too. Spans coded one by one no
    // longer join into the stream of one encode of their whole.
    bool cross_reset = false;
    // Where the chosen block types would make a block larger than its bytes
    // stored, store them all the same: no block is then larger than an
    // uncompressed one, on which lzx_encode_bound rests.
    bool bounded = false;
};

struct lzx_encoder_stats {
    uint64_t input_bytes = 0;  // after padding
    uint64_t blocks[4] = {};   // blocks written, by type (index 1 .. 3)
    uint64_t literals = 0;
    uint64_t matches = 0;
    // What the stream exercises in a decoder (chaos aims at all of these).
    uint64_t empty_blocks = 0;            // blocks of length 0
    uint64_t spanning_blocks = 0;         // blocks that run across a frame boundary
    uint64_t repeat_matches = 0;          // matches at R0, R1 or R2
    uint64_t explicit_repeats = 0;        // offsets coded explicitly although equal to R0 .. R2
    uint64_t previous_frame_matches = 0;  // matches whose source starts in the previous frame
    uint64_t odd_uncompressed = 0;        // uncompressed blocks of odd length
    uint64_t arbitrary_repeats = 0;       // uncompressed blocks that set R0 .. R2 to other values
    uint64_t same_length_runs = 0;        // pretree symbol 19
    uint64_t wrapped_changes = 0;         // code-length changes that wrap (new length above old)
    uint64_t spilled_runs = 0;            // runs of code lengths that pass their section's end
    uint32_t longest_code = 0;            // longest main or length code, bits
};

// Encodes size bytes into *stream (replacing its contents). Returns LZXENC_OK,
// LZXENC_ERR_ARGS when an option is out of range, LZXENC_ERR_CHECK with
// *stream empty when a check of the stream failed, or LZXENC_ERR_MEMORY with
// *stream empty. stats may be null. Throws nothing.
[[nodiscard]] int32_t lzx_encode(const uint8_t* data, size_t size, const lzx_encoder_options* options,
                                 std::vector<uint8_t>* stream, lzx_encoder_stats* stats);

// The forward E8 call transform of one frame: the exact inverse of a
// decoder's translation with the same size, position and translation size.
// Operands are rewritten in place.
void lzx_e8_encode(uint8_t* buffer, int32_t size, int32_t position, int32_t translation_size);
