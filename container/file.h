// The .lzx file layer's own settings, beside the records (records.h) and
// the public calls (lzx.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "container/records.h"
#include "lzx/lzx.h"

// The default span: 256 frames (8 MiB), one reset interval. Spans are the
// units that threads may take on their own; each costs a little
// compression, since the encoder starts afresh at every reset point.
constexpr uint32_t LZX_FILE_DEFAULT_SPAN_FRAMES = 256;
// The largest span the encoder takes: it holds one in memory whole.
constexpr uint64_t LZX_FILE_MAX_ENCODE_SPAN = uint64_t{1} << 30;

// A push decoder for one span of a member, started at the span's reset
// point (its first frame), told the length the stream has at the span's
// end: how the reader decodes a span, and how the writer checks one. at:
// what the spans before it left (null: nothing, as at a member's start).
[[nodiscard]] int32_t lzx_file_span_decoder(const lzx_file_header* h, uint64_t first_frame, uint64_t decoded_size,
                                            const lzx_start_point* at, lzx_stream** stream);

// Deferred reading, for decoding spans elsewhere (on other threads): the
// reader checks everything but the spans, whose bytes it hands to hooks in
// order; the hooks' owner decodes them with lzx_file_decode_span and checks
// them in order. A result other than LZX_OK from a hook fails the reader
// with it.
struct lzx_file_span_hooks {
    // A span's record was read: the span of a member of that header that
    // starts at first_frame. LZX_FILE_SPAN_HERE: the reader decodes it
    // itself, as it does without hooks.
    int32_t (*begin)(void* ctx, const lzx_file_header* h, uint64_t first_frame, const lzx_file_span* s);
    // The next n of its bytes.
    void (*take)(void* ctx, const uint8_t* bytes, size_t n);
    // Its bytes are all there, or (truncated) the input ended before they were.
    int32_t (*end)(void* ctx, bool truncated);
};
constexpr int32_t LZX_FILE_SPAN_HERE = -1;
void lzx_file_decoder_defer(lzx_file_decoder* d, const lzx_file_span_hooks* hooks, void* ctx);
// How many bytes of the span being gathered are still to come (0: none is):
// a caller may read them itself, to where they go, and then say so with
// lzx_file_decoder_span_skip, instead of giving them to lzx_file_decode.
uint64_t lzx_file_decoder_span_left(const lzx_file_decoder* d);
[[nodiscard]] int32_t lzx_file_decoder_span_skip(lzx_file_decoder* d, uint64_t n);

// One span decoded whole, with the checks the reader makes of it.
struct lzx_file_span_work {
    const lzx_file_header* header;
    uint64_t first_frame;
    lzx_file_span span;
    const uint8_t* in;  // its bytes: all of them, or (truncated) those before the input ended
    size_t in_bytes;
    bool truncated;
    const lzx_start_point* start;  // what the spans before it left; null: nothing
    bool watch;                    // note whether a match reads from before the span
    uint8_t* out;                  // room for span.decoded_size bytes
    // Room for a window (2^header->window_bits bytes) for what the span
    // leaves the next (history below); null: not wanted.
    uint8_t* history;
    // Decode on the push decoder, which defines the results, even where the
    // direct path could (for the tests that compare the two).
    bool push_only;
    // What came of it: the bytes written (a failure's included), the input
    // the push decoder used (at its stream's end: up to the stream's last
    // word, lzx.h), and whether a match read before the span's start. On
    // LZX_OK, also what a start point after the span takes
    // (lzx_start_point.history and e8_armed): its last history_bytes bytes
    // as decoded, before call translation, and whether translation is armed.
    // direct: it was decoded straight into out (lzx_decode_span_direct).
    uint64_t out_bytes;
    uint64_t in_used;
    bool reached_back;
    uint32_t history_bytes;
    bool e8_armed;
    bool direct;
};
// LZX_OK, or the result the reader gives for such a span: LZX_ERR_CORRUPT,
// LZX_ERR_TRUNCATED, LZX_ERR_MEMORY. A whole span with nothing before it is
// decoded straight into out; the others, a truncated span or one after a
// start point, and one whose direct decoding fails, with the push decoder,
// whose results (code, bytes, input used, reach-back, history) the direct
// path gives exactly.
[[nodiscard]] int32_t lzx_file_decode_span(lzx_file_span_work* w);

// Writing. The header and the encoder's options that options (null: the
// defaults) give, and the bytes of input a span holds: LZX_ERR_ARGS for an
// option out of range.
[[nodiscard]] int32_t lzx_file_settings(const lzx_file_options* options, lzx_file_header* header,
                                        lzx_encode_options* encode, uint64_t* span_bytes);
// One span of a member encoded on its own, starting at first_frame (final:
// the stream's last), checked by decoding it: its record, then its raw
// stream, into out, which has room for LZX_FILE_RECORD_BYTES +
// lzx_encode_bound(n). *s is its record.
[[nodiscard]] int32_t lzx_file_encode_span(const lzx_file_header* h, const lzx_encode_options* options,
                                           uint64_t first_frame, bool final, const uint8_t* in, size_t n, uint8_t* out,
                                           size_t* out_bytes, lzx_file_span* s);
// The end of a member of span_count spans, member_bytes long so far: its end
// record and trailer, lzx_file_end_bytes long.
size_t lzx_file_end_bytes(uint64_t span_count);
void lzx_file_put_end(const lzx_file_span* spans, uint64_t span_count, uint64_t decoded, uint64_t content_check,
                      uint64_t member_bytes, uint8_t* out);
