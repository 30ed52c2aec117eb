/* lzx: a decoder and an encoder for raw LZX bit streams, the public
 * interface.
 *
 * An LZX stream is a sequence of blocks (verbatim, aligned offset,
 * uncompressed) that decode into a sliding window of 2^15 to 2^21 bytes and
 * leave the decoder in frames of 32768 bytes. The stream carries no
 * container: the window size, the reset interval and the output length are
 * agreed outside it, and are given here in an lzx_config.
 *
 * Three ways in for decoding:
 *  - lzx_decode_memory: a whole stream in memory, decoded into a buffer.
 *  - lzx_create_with_config / lzx_decode / lzx_destroy: a decoder that does
 *    all its reading, writing and allocation through an io_system (the table
 *    of operations in io_system.h), so that the caller decides where bytes
 *    come from and go to; stdio_system is the built-in one over the C library.
 *  - lzx_stream_create / lzx_stream_decode / lzx_stream_destroy: a push
 *    decoder, given input in pieces as it comes and output room as there is
 *    some, as zlib's inflate is.
 *
 * Output leaves in whole frames: without an expected length, the bytes of a
 * last frame that the stream does not complete are never delivered, so a
 * stream whose length is not a multiple of 32768 needs config.length to come
 * back whole. Positions and lengths are 64-bit: a stream may be of any
 * length.
 *
 * And one for encoding: lzx_encode_memory, a whole input in memory into a
 * buffer of lzx_encode_bound bytes (see the encoding section below).
 *
 * A decoder is used by one thread at a time; separate decoders may run on
 * separate threads. Nothing is printed; every failure is a result code.
 *
 * Plain C (C99 and later) and C++: every name has C linkage. */
#ifndef LZX_LZX_H
#define LZX_LZX_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "io_system.h"

/* The library's version. lzx_version() gives the version of the library
 * actually loaded, which may be newer than the header a program was built
 * with; the soname changes whenever the interface does. */
#define LZX_VERSION_MAJOR 0
#define LZX_VERSION_MINOR 3
#define LZX_VERSION_PATCH 0
#define LZX_VERSION_STRING "0.3.0"

/* A result that must be looked at. */
#if defined(__cplusplus) && __cplusplus >= 201703L
#define LZX_NODISCARD [[nodiscard]]
#elif defined(__GNUC__) || defined(__clang__)
#define LZX_NODISCARD __attribute__((warn_unused_result))
#else
#define LZX_NODISCARD
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. The values are fixed and deliberately not consecutive;
 * lzx_strerror gives a short text for each. */
#define LZX_OK 0
#define LZX_STREAM_END 2  /* lzx_stream_decode: the stream is complete and all of its output delivered */
#define LZX_ERR_ARGS 1    /* no decoder, a negative request, or a null pointer where one is needed */
#define LZX_ERR_READ 3    /* reading failed, or the input ran out (see lzx_input_ran_out) */
#define LZX_ERR_WRITE 4   /* writing did not take the full count (a full output buffer included) */
#define LZX_ERR_DECODE 11 /* the stream breaks the format or the configuration's limits */
#define LZX_ERR_CONFIG 12 /* a configuration value out of range; nothing was created */
#define LZX_ERR_MEMORY 13 /* a memory request failed; nothing was created */
/* Of .lzx files (below): */
#define LZX_ERR_FORMAT 20      /* not an .lzx file: no magic where a member must begin */
#define LZX_ERR_UNSUPPORTED 21 /* a version or a required feature this library does not know */
#define LZX_ERR_CORRUPT 22     /* sizes or checks disagree, a record breaks the rules, or a span's stream is broken */
#define LZX_ERR_TRUNCATED 23   /* the input ended inside a member */
#define LZX_ERR_TRAILING 24    /* bytes after the last member that do not begin another */

#define LZX_MIN_WINDOW_BITS 15u
#define LZX_MAX_WINDOW_BITS 21u
#define LZX_FRAME_SIZE 32768u
#define LZX_DEFAULT_IN_BUF_SIZE 104857600u

/* How a stream was written, agreed outside it. */
typedef struct lzx_config {
    /* The window is 2^window_bits bytes, 15 to 21; it fixes the number of
     * position slots (30, 32, 34, 36, 38, 42 or 50). */
    uint32_t window_bits;
    /* Frames between reset points, where the decoder starts afresh and the
     * stream header is read again; 0 for none. */
    uint32_t reset_interval;
    /* The expected output length in bytes, 0 or more; 0 when it is not known.
     * With a length, the last frame is the short one that ends there. */
    int64_t length;
    /* Bytes asked of every read, 2 to 2^31 - 1: an input of up to this size is
     * taken in by one read. */
    uint32_t in_buf_size;
} lzx_config;

/* The configuration of a stream with a 32 KiB window, no reset points and no
 * known length, which lzx_create uses, as an initializer:
 *     lzx_config config = LZX_DEFAULT_CONFIG; */
#define LZX_DEFAULT_CONFIG \
    { 15u, 0u, 0, LZX_DEFAULT_IN_BUF_SIZE }

typedef struct lzx_decoder lzx_decoder;

/* Checks a configuration: LZX_OK, or LZX_ERR_CONFIG with nothing changed
 * (LZX_ERR_ARGS for a null pointer). */
LZX_NODISCARD LZX_API int32_t lzx_check_config(const lzx_config* config);

/* Creates a decoder for config that reads input and writes output through
 * sys (neither file is ever closed by the decoder). Returns LZX_OK and sets
 * *decoder, or LZX_ERR_ARGS (a null pointer), LZX_ERR_CONFIG or
 * LZX_ERR_MEMORY with *decoder null and nothing left allocated. */
LZX_NODISCARD LZX_API int32_t lzx_create_with_config(const io_system* sys, io_file input, io_file output,
                                                     const lzx_config* config, lzx_decoder** decoder);

/* The same with LZX_DEFAULT_CONFIG; null when a memory request fails. */
LZX_NODISCARD LZX_API lzx_decoder* lzx_create(const io_system* sys, io_file input, io_file output);

/* Decodes and writes out_bytes more output bytes (0 or more; 0 does
 * nothing). Returns LZX_OK when they were all written; otherwise the failure,
 * which is sticky: every later call returns it at once. lzx_total_out tells
 * how many bytes were written in all, the failing call's included.
 *
 * The decoder works in whole frames and writes a frame only once it is
 * complete. A call decodes up to and including the frame after the one that
 * holds its last requested byte, and keeps what it decoded and did not write
 * for the next call, which writes it first. So:
 *  - when a request ends on a frame boundary, the call also decodes the next
 *    frame; if the input ends inside that frame, the call fails with
 *    LZX_ERR_READ although every byte it was asked for was written
 *    (lzx_total_out shows them; lzx_input_ran_out tells that the input ran
 *    out rather than failed);
 *  - without a length, a stream ends by running out of input: the last
 *    request fails with LZX_ERR_READ, lzx_input_ran_out is true, and every
 *    complete frame has been written; the bytes of an incomplete last frame
 *    are never written;
 *  - with a length, the last frame ends there, and a request for exactly the
 *    remaining bytes returns LZX_OK; asking for more than the length fails
 *    with LZX_ERR_DECODE. */
LZX_NODISCARD LZX_API int32_t lzx_decode(lzx_decoder* d, int32_t out_bytes);

/* Output bytes written so far by d, 0 for null. */
LZX_API int64_t lzx_total_out(const lzx_decoder* d);

/* Whether decoding ended because the input ran out (LZX_ERR_READ after the
 * end of the input), which is how a stream without a known length ends, as
 * opposed to read itself failing. */
LZX_NODISCARD LZX_API bool lzx_input_ran_out(const lzx_decoder* d);

/* Releases a decoder (null is ignored); its files stay open. */
LZX_API void lzx_destroy(lzx_decoder* d);

/* Decodes a whole stream from memory into output, which has room for
 * output_capacity bytes, and sets *output_bytes to the bytes written.
 *  - With config->length set: LZX_OK when exactly that many bytes came out;
 *    LZX_ERR_READ when the stream ended first (a truncated stream, or a
 *    length larger than the stream's); LZX_ERR_WRITE when they do not fit in
 *    output_capacity.
 *  - Without: the stream is decoded until its input runs out, and LZX_OK
 *    means it did so with every complete frame written; LZX_ERR_WRITE that
 *    the frames did not fit (those that did are written).
 *  - LZX_ERR_DECODE for a broken stream, LZX_ERR_CONFIG, LZX_ERR_MEMORY and
 *    LZX_ERR_ARGS as for lzx_create_with_config.
 * The output buffer is the decoder's window: frames are decoded straight
 * into it and the input is read where it lies (config->in_buf_size is
 * checked, and not used). So bytes past *output_bytes, up to
 * output_capacity, may have been written, with bytes of a frame that did
 * not come out whole; the first *output_bytes bytes are the output. The
 * input and output buffers must not overlap. Memory comes from the C heap
 * (about 150 KB, and a window when the stream goes on past the buffer's
 * end) and is released before the call returns. */
LZX_NODISCARD LZX_API int32_t lzx_decode_memory(const void* input, size_t input_bytes, void* output,
                                                size_t output_capacity, const lzx_config* config, size_t* output_bytes);

/* The push decoder. It holds twice the window (its ring), an input buffer
 * and its records (about 160 KB), allocated from the C heap at creation and
 * never more: its memory is the same whatever the stream, and whatever the
 * pieces it comes in.
 *
 * Its input buffer keeps the input taken and not yet decoded, and
 * config.in_buf_size is its size: at least LZX_STREAM_MIN_IN_BUF_SIZE. The
 * decoder takes input only as its next step needs it, a frame of plain bytes
 * at the most, so a buffer above LZX_STREAM_MAX_IN_BUF_SIZE would never
 * fill: a larger value allocates only that much, and LZX_DEFAULT_CONFIG
 * will do. Between the two a larger buffer only moves the bytes not yet
 * decoded to its start less often. */
#define LZX_STREAM_MIN_IN_BUF_SIZE 4096u
#define LZX_STREAM_MAX_IN_BUF_SIZE 65536u

typedef struct lzx_stream lzx_stream;

/* Creates a push decoder for config. Returns LZX_OK and sets *stream, or
 * LZX_ERR_ARGS (a null pointer), LZX_ERR_CONFIG (config out of range, an
 * in_buf_size below LZX_STREAM_MIN_IN_BUF_SIZE included) or LZX_ERR_MEMORY
 * with *stream null and nothing left allocated. */
LZX_NODISCARD LZX_API int32_t lzx_stream_create(const lzx_config* config, lzx_stream** stream);

/* Decodes input_bytes bytes of input into output, which has room for
 * output_capacity bytes. *input_used tells how many of the input bytes were
 * used (those after them were not: give them again, first, in the next
 * call) and *output_written how many bytes were written; neither pointer may
 * be null (LZX_ERR_ARGS, and nothing done). input and output may be null
 * where their count is 0.
 *
 * input_ends nonzero says that no bytes follow those of this call. It takes
 * effect once all of them are used (a call that leaves some for want of
 * output room has not ended the input: give the rest again, with input_ends
 * again) and is given again on later calls; new input after it has taken
 * effect is LZX_ERR_ARGS.
 *
 * Results:
 *  - LZX_OK: the stream goes on. With *input_used < input_bytes the output
 *    is full (*output_written == output_capacity): call again with room.
 *    With all of the input used the decoder wants more (and may have filled
 *    the output as well).
 *  - LZX_STREAM_END: every output byte has been delivered. With a length,
 *    once that many have; without, once the input has ended and every
 *    complete frame is out (the bytes of an incomplete last frame never come
 *    out, as with lzx_decode). Later calls repeat it, using and writing
 *    nothing.
 *  - A failure: LZX_ERR_READ when the input ends before the stream does (a
 *    length past the stream's included), LZX_ERR_DECODE for a broken stream.
 *    It is sticky, as in lzx_decode: later calls return it at once.
 *    LZX_ERR_ARGS is never stored.
 *
 * Progress. Decoded output waits in the decoder for room, and while it
 * waits no input is taken. So a call that has room for waiting output
 * writes some, and one without waiting output that brings new input uses
 * some. A call that can make no progress, with no room while output waits,
 * or with no new input while the decoder needs input, returns LZX_OK with
 * nothing used and nothing written: calling again with the same arguments
 * would get no further.
 *
 * Exactness. Whatever the pieces, one byte at a time included, the output
 * bytes and the result are those of lzx_decode_memory on the whole input
 * with the same configuration: LZX_STREAM_END where it returns LZX_OK, and
 * the same failure, after the same output bytes, where it fails (its
 * LZX_ERR_WRITE, a full buffer, has no counterpart here).
 *
 * The end of the input. Input is used only as far as the decoder needs it:
 * at LZX_STREAM_END for a stream with a length, the input used in all calls
 * ends with the stream's last 16-bit word, whatever the pieces were, so that
 * whatever follows the stream in a container starts right after. The
 * padding byte of a last uncompressed block of odd length is part of that
 * word: such a stream ends once it has that byte too, or once the input
 * has ended. (A stream that needs the end of its input to decode, as one
 * cut short may, uses all of it.) */
LZX_NODISCARD LZX_API int32_t lzx_stream_decode(lzx_stream* stream, const void* input, size_t input_bytes,
                                                size_t* input_used, void* output, size_t output_capacity,
                                                size_t* output_written, int input_ends);

/* Output bytes delivered so far by stream, 0 for null. */
LZX_API int64_t lzx_stream_total_out(const lzx_stream* stream);

/* Where a push decoder starts other than at the stream's start: a reset
 * point, with what a decoder that had read the stream up to there would
 * hold. At a reset point the decoder forgets its repeated offsets and code
 * lengths, but not its window, nor whether call translation is armed: a
 * stream may copy from the bytes before the point, and those are given
 * here. A decoder given fewer bytes than such a stream copies from has zeros
 * in their place and so decodes other output (without a word of warning:
 * the stream is not broken); one given a whole window, or the bytes from
 * the stream's start, decodes exactly what the whole stream gives from the
 * point on. */
typedef struct lzx_start_point {
    /* The reset point: 0, or a multiple of config.reset_interval. */
    uint64_t frame;
    /* Where the reset point's bits begin in the whole stream, in bytes: even
     * (the stream is read in 16-bit words). Only lzx_stream_total_in uses
     * it. */
    uint64_t input_offset;
    /* Nonzero: call translation was armed by what came before the point, as
     * a decoder that read it would have it (by a main tree that can code the
     * byte 0xE8, or by an uncompressed block). */
    uint32_t e8_armed;
    /* The decoded bytes just before the point, as the window holds them:
     * before call translation is undone. Copied; the caller keeps them.
     * Null for none. */
    const void* history;
    /* How many: at most the window size (2^window_bits), and at most the
     * bytes before the point; fewer leave zeros in the window before them. */
    size_t history_bytes;
    /* Call translation's position at the point, 0 to 2^32 - 1: it counts
     * the output of every frame before the point whose reset interval's
     * stream header gave a translation size (modulo 2^32), as a decoder that
     * read them holds it. -1, as LZX_START_POINT_INIT has it: frame x 32768
     * (modulo 2^32), which is that count wherever every interval's header
     * gives a size (as in .lzx files) and does not matter where none does. */
    int64_t e8_position;
} lzx_start_point;

/* A start point at the stream's start, with nothing before it:
 *     lzx_start_point at = LZX_START_POINT_INIT; */
#define LZX_START_POINT_INIT \
    { 0u, 0u, 0u, NULL, 0u, -1 }

/* Creates a push decoder for config that starts at the reset point *at: as
 * lzx_stream_create, and then, as if the stream up to the point had been
 * decoded and its output delivered, lzx_stream_total_out starts at the
 * point's position (frame x 32768). Its input begins with the point's bits.
 * config.length counts from the stream's start, as lzx_stream_total_out
 * does. Returns LZX_OK and sets *stream; LZX_ERR_CONFIG or LZX_ERR_MEMORY
 * as lzx_stream_create; LZX_ERR_ARGS for a null pointer (config, at or
 * stream), a frame that is no reset point of config, a length that ends
 * before the point, an odd input_offset, a history of more than a window or
 * more than the bytes before the point, a history_bytes above 0 with a
 * null history, or an e8_position out of its range. On failure *stream is null and nothing is left allocated. */
LZX_NODISCARD LZX_API int32_t lzx_stream_create_at(const lzx_config* config, const lzx_start_point* at,
                                                   lzx_stream** stream);

/* Where the input used so far ends in the whole stream: the start point's
 * input_offset (0 for lzx_stream_create) and every input byte the decoder
 * has used since; 0 for null. */
LZX_API uint64_t lzx_stream_total_in(const lzx_stream* stream);

/* After LZX_STREAM_END of a stream without a length: how many bytes of an
 * incomplete last frame were decoded and, as such a frame is, not delivered
 * (a length brings them out); 0 when the stream ended on a frame boundary,
 * before the end, with a length, or for null. */
LZX_API int64_t lzx_stream_incomplete_bytes(const lzx_stream* stream);

/* Releases a push decoder (null is ignored). */
LZX_API void lzx_stream_destroy(lzx_stream* stream);

/* A short text for a result code, in English, never null: for unknown values
 * too. */
LZX_API const char* lzx_strerror(int32_t result);

/* The library's version, "major.minor.patch". */
LZX_API const char* lzx_version(void);

/* ---- Encoding --------------------------------------------------------- */

/* The encoder's check of its own stream failed: the stream would not decode
 * to the input. A fault of the library, never of the input; nothing was
 * written. */
#define LZX_ERR_INTERNAL 15

/* lzx_encode_options.flags: more spans follow this one, so no end of stream
 * is written. */
#define LZX_ENCODE_MORE 1u

/* lzx_encode_options.block_types: the block types the encoder chooses
 * between, by their numbers in the format (1 verbatim, 2 aligned offset,
 * 3 uncompressed) as bits; 0 for all three. */
#define LZX_ENCODE_VERBATIM (1u << 1)
#define LZX_ENCODE_ALIGNED (1u << 2)
#define LZX_ENCODE_UNCOMPRESSED (1u << 3)
/* The smallest block_size other than 0. */
#define LZX_ENCODE_MIN_BLOCK_SIZE 4096u

/* How to encode. The window, the reset interval and the length of the input
 * are what a decoder's lzx_config must then say.
 *
 * Spans: a stream with reset points may be encoded in pieces, each a call of
 * its own, perhaps on another thread. A span starts at a reset point,
 * first_frame (a multiple of reset_interval), and is coded with nothing of
 * what came before it; every span but the last is a whole number of reset
 * intervals and has LZX_ENCODE_MORE set. Joined in order, the spans are byte
 * for byte the stream that one call over their whole input makes. */
typedef struct lzx_encode_options {
    int32_t level;           /* 0 .. 9: faster .. smaller; default 5 */
    uint32_t window_bits;    /* 15 .. 21; default 15 */
    uint32_t reset_interval; /* frames between reset points; 0: none */
    uint32_t e8_size;        /* x86 call translation: 0 for none, else the translation size, < 2^31 */
    uint64_t first_frame;    /* the frame at which this input starts, for a span of a larger stream; 0 */
    uint32_t flags;          /* LZX_ENCODE_MORE: more spans follow this one (no end of stream written) */
    /* Where the block types chosen would make a block larger than its bytes
     * stored, they are stored all the same (so that lzx_encode_bound holds);
     * 0 for all types. */
    uint32_t block_types;
    /* 0: blocks end where the statistics of the data change; else blocks of
     * about this many bytes, LZX_ENCODE_MIN_BLOCK_SIZE to 2^24 - 1. */
    uint32_t block_size;
} lzx_encode_options;

/* The defaults, as an initializer:
 *     lzx_encode_options options = LZX_ENCODE_OPTIONS_INIT; */
#define LZX_ENCODE_OPTIONS_INIT \
    { 5, 15u, 0u, 0u, 0u, 0u, 0u, 0u }

/* The most bytes lzx_encode_memory writes for input_bytes bytes of input,
 * whatever the options: a little more than the input, since no block is
 * larger than its bytes stored. */
LZX_NODISCARD LZX_API size_t lzx_encode_bound(size_t input_bytes);

/* Encodes input_bytes bytes into one raw stream in output, which has room for
 * output_capacity bytes, and sets *output_bytes to its length. The stream
 * decodes, with the window, reset interval and the input's length in a
 * decoder's lzx_config, to exactly the input; it ends with its last byte, so
 * a decoder told no length writes every complete frame and ends by running
 * out of input (a span with LZX_ENCODE_MORE has no such end). Results:
 * LZX_OK; LZX_ERR_ARGS for a null pointer or an option out of range (a span
 * that does not start at a reset point, or with LZX_ENCODE_MORE is not whole
 * reset intervals, included); LZX_ERR_WRITE when the stream does not fit in
 * output_capacity (lzx_encode_bound always does); LZX_ERR_MEMORY;
 * LZX_ERR_INTERNAL. On failure nothing is written and *output_bytes is 0.
 * Memory comes from the C++ heap, twice the output and a few tables, and is
 * released before the call returns. */
LZX_NODISCARD LZX_API int32_t lzx_encode_memory(const void* input, size_t input_bytes, void* output,
                                                size_t output_capacity, const lzx_encode_options* options,
                                                size_t* output_bytes);

/* .lzx files: a raw stream cut into spans at reset points, each after a
 * record of its sizes and check, with a header that says how the stream was
 * written and a trailer with an index and a check of the whole
 * (doc/file-format.md). Concatenated files are one file of their contents.
 *
 * Both directions work as push calls, as lzx_stream_decode does: give input
 * as it comes and room for output; *input_used and *output_written (never
 * null) say what the call took and gave. input_ends nonzero says that no
 * input follows this call's; it takes effect once all of it is used, and is
 * given again on later calls, which may give no new input. Results: LZX_OK
 * while there is more to do (a call that can make no progress, with no new
 * input and no output room, returns LZX_OK having done nothing);
 * LZX_STREAM_END once everything is out, repeated by later calls; a failure,
 * which is sticky. */

typedef struct lzx_file_options {
    int32_t level;           /* 0 .. 9, faster .. smaller */
    uint32_t window_bits;    /* 15 .. 21 */
    uint32_t e8_size;        /* x86 call translation size; 0: none */
    uint32_t reset_interval; /* frames between reset points; 0: one reset interval a span, of 256 frames */
    uint32_t span_intervals; /* reset intervals a span; 0: 1 */
    uint32_t block_types;    /* as lzx_encode_options.block_types; 0: all */
    uint32_t block_size;     /* as lzx_encode_options.block_size; 0: where the data changes */
} lzx_file_options;
#define LZX_FILE_OPTIONS_INIT \
    { 5, 15u, 0u, 0u, 0u, 0u, 0u }

typedef struct lzx_file_encoder lzx_file_encoder;
/* options may be null for the defaults. LZX_ERR_ARGS for an option out of
 * range (a span may hold at most 2^30 bytes), LZX_ERR_MEMORY. The encoder
 * holds one span of input and its encoding in memory. */
LZX_NODISCARD LZX_API int32_t lzx_file_encoder_create(const lzx_file_options* options, lzx_file_encoder** encoder);
LZX_NODISCARD LZX_API int32_t lzx_file_encode(lzx_file_encoder* encoder, const void* input, size_t input_bytes,
                                              size_t* input_used, void* output, size_t output_capacity,
                                              size_t* output_written, int input_ends);
LZX_API void lzx_file_encoder_destroy(lzx_file_encoder* encoder);

/* Walks the records and trailer only, without decoding or writing anything:
 * what lzx_file_decoder_info then tells is what a listing shows. */
#define LZX_FILE_LIST 1u

typedef struct lzx_file_decoder lzx_file_decoder;
/* flags: 0, or LZX_FILE_LIST. */
LZX_NODISCARD LZX_API int32_t lzx_file_decoder_create(uint32_t flags, lzx_file_decoder** decoder);
/* Output leaves as it is decoded, before the check of its span is known:
 * a result other than LZX_OK or LZX_STREAM_END means that what came out
 * must not be trusted. LZX_ERR_FORMAT, LZX_ERR_UNSUPPORTED,
 * LZX_ERR_CORRUPT, LZX_ERR_TRUNCATED and LZX_ERR_TRAILING say what is wrong
 * with the input. */
LZX_NODISCARD LZX_API int32_t lzx_file_decode(lzx_file_decoder* decoder, const void* input, size_t input_bytes,
                                              size_t* input_used, void* output, size_t output_capacity,
                                              size_t* output_written, int input_ends);

/* What the decoder has read so far. The header values are the last
 * member's; the sizes count every member read to its end, the spans every
 * span. */
typedef struct lzx_file_info {
    uint64_t members;
    uint64_t spans;
    uint64_t decoded_size;
    uint64_t encoded_size;
    uint32_t window_bits;
    uint32_t reset_interval;
    uint32_t span_intervals;
    uint32_t e8_size;
    uint64_t content_check; /* of the last member read to its end */
} lzx_file_info;
LZX_API void lzx_file_decoder_info(const lzx_file_decoder* decoder, lzx_file_info* info);
LZX_API void lzx_file_decoder_destroy(lzx_file_decoder* decoder);

/* ---- Several cores ---------------------------------------------------- */

/* Where the multi-core calls take their input and put their output. Each
 * call of these is made on the thread that called the library, in order,
 * and none after the library call returns; the library keeps no pointer to
 * buffer or bytes past a call. */
typedef struct lzx_callbacks {
    /* Puts up to capacity bytes into buffer and returns how many: 0 once the
     * input has ended, a negative value for a failure (the library call
     * then returns LZX_ERR_READ). Null where a call takes its input from
     * memory. */
    int64_t (*read)(void* opaque, void* buffer, size_t capacity);
    /* Takes size bytes (never 0): returns 0, or anything else for a failure
     * (the library call then returns LZX_ERR_WRITE). */
    int32_t (*write)(void* opaque, const void* bytes, size_t size);
    void* opaque; /* given to both, as it is */
} lzx_callbacks;

/* A raw stream with reset points encoded on several cores: reads the whole
 * input through io->read and writes through io->write, in order, byte for
 * byte the stream lzx_encode_memory makes of it with the same options (so
 * options->first_frame and flags apply as there). The input goes to the
 * threads in spans of whole reset intervals of about 8 MiB, each encoded on
 * its own. threads: 0 for one per CPU this process may run on, 1 for the
 * calling thread alone. Memory: about two spans a thread in flight, and the
 * encoder's tables. Results: LZX_OK; LZX_ERR_ARGS for a null pointer, no
 * reset interval (options->reset_interval 0: a stream without reset points
 * is one span) or an option lzx_encode_memory refuses; LZX_ERR_READ,
 * LZX_ERR_WRITE, LZX_ERR_MEMORY, LZX_ERR_INTERNAL. */
LZX_NODISCARD LZX_API int32_t lzx_encode_threads(const lzx_encode_options* options, uint32_t threads,
                                                 const lzx_callbacks* io);

/* .lzx files on several cores: the spans are decoded or encoded by a pool
 * of threads, each on its own from its reset point, while the calling thread
 * reads through io->read, checks everything around the spans, and writes
 * through io->write in order. threads: 0 for one per CPU this process may
 * run on (its affinity), 1 for the calling thread alone. The bytes written
 * are those of the one-thread calls whatever the thread count; memory is
 * about two spans and a window a thread, for the span's input and output
 * (on encoding, the encoder's tables besides), and a member whose spans are larger than 256 MiB, or that has
 * no reset points, is decoded by the calling thread as its bytes come.
 *
 * Decoding: io->write may be null (testing alone). Each span is written
 * once it has decoded and matched its check; so on a failure, what was
 * written is every span before the failing one, whole. Results: LZX_OK
 * for input that holds one or more whole .lzx files and nothing else,
 * otherwise what lzx_file_decode gives for it (LZX_ERR_FORMAT,
 * LZX_ERR_CORRUPT, LZX_ERR_TRUNCATED, ...), LZX_ERR_READ or LZX_ERR_WRITE
 * from a callback, LZX_ERR_MEMORY, LZX_ERR_ARGS for a null io or read. info,
 * when not null, is what lzx_file_decoder_info says of what was read. */
LZX_NODISCARD LZX_API int32_t lzx_file_decode_threads(uint32_t threads, const lzx_callbacks* io, lzx_file_info* info);

/* Encoding: reads the whole input through io->read and writes one .lzx file
 * through io->write, byte for byte what lzx_file_encode makes with the same
 * options (null: the defaults). Results: LZX_OK; LZX_ERR_ARGS for an option
 * out of range or a null io, read or write; LZX_ERR_READ, LZX_ERR_WRITE,
 * LZX_ERR_MEMORY, LZX_ERR_INTERNAL. */
LZX_NODISCARD LZX_API int32_t lzx_file_encode_threads(const lzx_file_options* options, uint32_t threads,
                                                      const lzx_callbacks* io);

/* Raw streams with reset points on several cores. A bare stream records
 * nowhere where the bits of each reset interval begin: threads guess where
 * by looking for stream and block headers, decode each guess as a reset
 * interval, and the calling thread accepts an interval only where the one
 * before it ended, so the result is proved, not guessed. What no guess
 * gives (a stream that copies from before a reset point, as this library's
 * encoder never writes, a last interval that ends at config.length, a
 * stream header that changes between intervals, broken or misleading
 * data) is decoded in order by the calling thread. Whatever the stream and
 * the thread count, the output bytes and the result are those of
 * lzx_decode_memory with the same configuration: on a failure, the frames
 * before the failing one and its result code.
 *
 * The input is the caller's memory, read in place and never past
 * input_bytes; the caller keeps it until the call returns. threads: 0 for
 * one per CPU this process may run on, 1 for the calling thread alone
 * (then, and for a configuration without reset points or with intervals of
 * more than 256 MiB, everything is decoded in order). Memory: about 1 GiB
 * of decoded intervals held at most, plus a decoder per thread. */

/* What a multi-core raw decode did, for a caller that wants to know. */
typedef struct lzx_decode_info {
    uint64_t output_bytes;    /* written (or given to io->write) */
    int64_t incomplete_bytes; /* as lzx_stream_incomplete_bytes: an incomplete last frame, not written */
    uint64_t spans;           /* reset intervals written, the last (short) one included */
    uint64_t spans_in_order;  /* of them, decoded by the calling thread in order */
} lzx_decode_info;

/* Decodes a whole raw stream, writing it through io->write in order on the
 * calling thread (io->read is not used; io->write may be null, for a test
 * alone). Results: those of lzx_decode_memory (LZX_OK, LZX_ERR_READ,
 * LZX_ERR_DECODE, LZX_ERR_CONFIG, LZX_ERR_MEMORY), LZX_ERR_WRITE when
 * io->write fails (nothing more is written), LZX_ERR_ARGS for a null io or
 * config, or null input with input_bytes above 0. info may be null. */
LZX_NODISCARD LZX_API int32_t lzx_decode_threads(const void* input, size_t input_bytes, const lzx_config* config,
                                                 uint32_t threads, const lzx_callbacks* io, lzx_decode_info* info);

/* The same into output, room for output_capacity bytes, with
 * lzx_decode_memory's results and *output_bytes exactly (LZX_ERR_WRITE:
 * the frames that fit are written). The threads put the intervals in
 * place. */
LZX_NODISCARD LZX_API int32_t lzx_decode_memory_threads(const void* input, size_t input_bytes, void* output,
                                                        size_t output_capacity, const lzx_config* config,
                                                        uint32_t threads, size_t* output_bytes);

#ifdef __cplusplus
}
#endif

#endif
