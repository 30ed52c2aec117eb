// An encoder for the raw LZX streams that lzxdec reads: bytes in memory in,
// one stream out. It is a tool of the project, not part of the decoder; it
// takes the format's constants and position-slot tables from lzx/decoder.h.
//
// By default the stream it writes is made for the decoder's fixed
// configuration: a 32768-byte window, 30 position slots, frames of 32768
// bytes, no resets, no expected length. Larger windows (2^16 to 2^21 bytes)
// and reset points every so many frames are options; a decoder must then be
// configured with the same window and reset interval.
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

constexpr int32_t LZXENC_OK = 0;
constexpr int32_t LZXENC_ERR_ARGS = 1;   // an option is out of range
// One of the encoder's own checks failed: the stream would not decode to the
// input (a fault of the encoder, never of the input). No stream is returned.
constexpr int32_t LZXENC_ERR_CHECK = 2;

// Block types, as bits of lzx_encoder_options::types.
constexpr uint32_t LZXENC_VERBATIM = 1u << 1;
constexpr uint32_t LZXENC_ALIGNED = 1u << 2;
constexpr uint32_t LZXENC_UNCOMPRESSED = 1u << 3;
constexpr uint32_t LZXENC_ALL_TYPES = LZXENC_VERBATIM | LZXENC_ALIGNED | LZXENC_UNCOMPRESSED;

constexpr int32_t LZXENC_MAX_LEVEL = 9;
constexpr int32_t LZXENC_DEFAULT_LEVEL = 5;
// The largest block length a header can carry (24 bits).
constexpr uint32_t LZXENC_MAX_BLOCK_SIZE = (1u << 24) - 1;
// lzxdec asks for this many bytes and stops there.
constexpr uint64_t LZXENC_DECODER_LIMIT = 104857600;
// Window sizes, as powers of two.
constexpr uint32_t LZXENC_MIN_WINDOW_BITS = 15;
constexpr uint32_t LZXENC_MAX_WINDOW_BITS = 21;

// Levels: 0 literals only; 1 .. 6 lazy matching over hash chains (rows of
// recent positions for windows past 32 KiB), searching
// deeper with the level (from 4 on, inputs up to 256 KiB are parsed as at
// level 8); 7 .. 9 an optimal parse by price, with more passes and deeper
// searches.
struct lzx_encoder_options {
    int32_t level = LZXENC_DEFAULT_LEVEL;  // 0 .. 9: faster .. smaller
    uint32_t types = LZXENC_ALL_TYPES;     // block types the encoder may use
    uint32_t block_size = 0;               // 0: split blocks where the statistics change;
                                           // else blocks of about this many bytes
    bool e8 = false;                       // write a translation header and translate calls
    uint32_t e8_size = 0;                  // translation size, 0 .. 0x7FFFFFFF
    bool pad = false;                      // pad the input with zeros to whole frames
    bool chaos = false;                    // random legal choices that stress a decoder
    uint64_t seed = 0;                     // for chaos
    uint32_t window_bits = LZXENC_MIN_WINDOW_BITS;  // window of 2^window_bits bytes, 15 .. 21
    // Frames from one reset point to the next, counted from frame 0; 0: no
    // reset points. Each interval is coded as a stream of its own: a stream
    // header, repeated offsets and code lengths starting afresh, matches only
    // within it, no block across its end.
    uint32_t reset_interval = 0;
};

struct lzx_encoder_stats {
    uint64_t input_bytes = 0;    // after padding
    uint64_t blocks[4] = {};     // blocks written, by type (index 1 .. 3)
    uint64_t literals = 0;
    uint64_t matches = 0;
    // What the stream exercises in a decoder (chaos aims at all of these).
    uint64_t empty_blocks = 0;         // blocks of length 0
    uint64_t spanning_blocks = 0;      // blocks that run across a frame boundary
    uint64_t repeat_matches = 0;       // matches at R0, R1 or R2
    uint64_t explicit_repeats = 0;     // offsets coded explicitly although equal to R0 .. R2
    uint64_t previous_frame_matches = 0;  // matches whose source starts in the previous frame
    uint64_t odd_uncompressed = 0;     // uncompressed blocks of odd length
    uint64_t arbitrary_repeats = 0;    // uncompressed blocks that set R0 .. R2 to other values
    uint64_t same_length_runs = 0;     // pretree symbol 19
    uint64_t wrapped_changes = 0;      // code-length changes that wrap (new length above old)
    uint64_t spilled_runs = 0;         // runs of code lengths that pass their section's end
    uint32_t longest_code = 0;         // longest main or length code, bits
};

// Encodes size bytes into *stream (replacing its contents). Returns LZXENC_OK,
// LZXENC_ERR_ARGS when an option is out of range, or LZXENC_ERR_CHECK with
// *stream empty when a check of the stream failed. stats may be null.
[[nodiscard]] int32_t lzx_encode(const uint8_t* data, size_t size, const lzx_encoder_options* options,
                                 std::vector<uint8_t>* stream, lzx_encoder_stats* stats);

// The forward E8 call transform of one frame: the exact inverse of the
// decoder's lzx_e8_translate with the same size, position and translation
// size. Operands are rewritten in place.
void lzx_e8_encode(uint8_t* buffer, int32_t size, int32_t position, int32_t translation_size);
