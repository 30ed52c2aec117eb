// The two ways lzx_decode_memory can decode, for the tests and fuzz targets
// that compare them: straight into the output buffer (what it does), and
// through lzx_decode's ring window and the io_system, as it did before, which
// is the definition of its results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzx/lzx.h"

struct lzx_memory_paths {
    bool ring;          // lzx_decode over the memory io_system, rather than direct decoding
    bool careful_only;  // the careful path alone (decoder.h), on either
};

// lzx_decode_memory on the chosen path: the same arguments, results and
// output bytes. Bytes of output past *output_bytes may have been written by
// direct decoding, never by the ring path.
[[nodiscard]] int32_t lzx_decode_memory_on(const lzx_memory_paths* paths, const void* input, size_t input_bytes,
                                           void* output, size_t output_capacity, const lzx_config* config,
                                           size_t* output_bytes);

// One span of a stream with reset points, decoded straight into a buffer of
// its size as lzx_decode_memory decodes (direct decoding, decoder.h), for the
// .lzx reader's threads and the raw stream's: the frames from a reset point
// to config->length, with nothing before them (zeros, translation disarmed)
// or the history in front of the buffer, as a push decoder started there
// (lzx_stream_create_at with that start point) decodes them from the input
// given, which the span's own may end before.
struct lzx_direct_span {
    const lzx_config* config;  // its length (from the stream's start) ends the span, past first_frame's start
    uint64_t first_frame;      // a reset point
    const uint8_t* in;         // all of the span's input
    size_t in_bytes;
    uint8_t* out;      // room for the span's bytes, config->length - first_frame * LZX_FRAME_SIZE
    bool watch;        // as lzx_stream_watch_reach
    uint8_t* history;  // room for a window, for the span's last bytes before translation; null: not wanted
    // The stream's bytes just before the span, as decoded (untranslated),
    // lying in the before bytes in front of out, at most a window: what a
    // start point's history gives a push decoder. 0: none, zeros as in a
    // fresh ring.
    size_t before;

    // What came of it. out_bytes: the whole frames decoded, translated in
    // out (a failure's included). The rest only on LZX_OK:
    //  - in_used: the input a push decoder has used at LZX_STREAM_END (up
    //    to the stream's last word, lzx.h);
    //  - reached_back: what lzx_stream_reached_back says once it is there;
    //  - history_bytes in history and e8_armed: what lzx_stream_history
    //    (with room for a window) and lzx_stream_e8_armed give then.
    size_t out_bytes;
    size_t in_used;
    bool reached_back;
    uint32_t history_bytes;
    bool e8_armed;
    // And how the span's last block stands then, as the push decoder's
    // would: the bytes it has left past the span, whether it is an
    // uncompressed block of odd length (a padding byte follows it), and
    // whether the decoder read to the end of the input.
    uint32_t block_remaining;
    bool odd_stored_block;
    bool input_end;
    // The translation size of the span's stream header (0: none).
    int32_t translation_size;
};

// LZX_OK once the span's bytes are all out; else LZX_ERR_DECODE,
// LZX_ERR_READ (the stream needs more than the input) or LZX_ERR_MEMORY.
// The push decoder fails alike, after the same frames, but may differ in
// what it notes of the failing match's reach; a caller that needs that
// exactly decodes a failed span again on it. The caller checks that
// first_frame is a reset point of the configuration and that the span has
// bytes to decode.
[[nodiscard]] int32_t lzx_decode_span_direct(lzx_direct_span* s);
