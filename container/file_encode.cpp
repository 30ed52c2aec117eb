// Writing .lzx files: the input gathered span by span, each span encoded
// on its own as the raw stream's piece from its reset point, and written
// after its record; the end record and the trailer once the input ends.
// Memory: one span of input, its encoding, and the index.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "container/file.h"
#include "container/records.h"
#include "lzx/stream.h"

struct lzx_file_encoder {
    lzx_file_header header;
    lzx_encode_options encode;
    uint64_t span_bytes;        // a whole span's input
    uint64_t span_frames;       // and its frames
    std::vector<uint8_t> span;  // input of the span being gathered
    size_t span_used = 0;
    std::vector<uint8_t> pending;  // bytes to hand out: a header, a record and a span, the trailer
    size_t pending_at = 0;
    std::vector<lzx_file_span> spans;
    lzx_file_hasher content{};
    uint64_t decoded_total = 0;
    uint64_t member_bytes = 0;  // bytes of the member so far, pending ones included
    bool input_ended = false;   // the caller said that no input follows
    bool ended = false;         // the trailer is in pending
    bool finished = false;      // and handed out
    int32_t error = LZX_OK;
};

namespace {

int32_t fail(lzx_file_encoder* e, int32_t code) {
    e->error = code;
    return code;
}

void append(lzx_file_encoder* e, const uint8_t* bytes, size_t n) {
    e->pending.insert(e->pending.end(), bytes, bytes + n);
    e->member_bytes += n;
}

// Decodes an encoded span as a reader will, from its reset point, and
// compares what comes out with what went in: the file never holds a span
// that does not give its input back. LZX_ERR_INTERNAL when it does not.
int32_t verify_span(const lzx_file_header* h, const uint8_t* encoded, size_t encoded_size, const lzx_file_span& s,
                    uint64_t first_frame) {
    lzx_stream* stream = nullptr;
    int32_t rc = lzx_file_span_decoder(h, first_frame, s.decoded_size, nullptr, &stream);
    lzx_file_hasher hash{};
    if (rc == LZX_OK && lzx_file_hash_begin(&hash) != LZX_OK) rc = LZX_ERR_MEMORY;
    uint8_t out[1 << 15];
    uint64_t produced = 0;
    size_t at = 0;
    while (rc == LZX_OK) {
        size_t used = 0, written = 0;
        rc = lzx_stream_decode(stream, encoded + at, encoded_size - at, &used, out, sizeof out, &written, 1);
        at += used;
        produced += written;
        lzx_file_hash_update(&hash, out, written);
    }
    const bool same = rc == LZX_STREAM_END && produced == s.decoded_size && lzx_file_hash_end(&hash) == s.check;
    if (hash.state) lzx_file_hash_free(&hash);
    lzx_stream_destroy(stream);
    if (rc == LZX_ERR_MEMORY) return LZX_ERR_MEMORY;
    return same ? LZX_OK : LZX_ERR_INTERNAL;
}

// Encodes the gathered span (final: no more input follows it) after its
// record into pending.
int32_t encode_span(lzx_file_encoder* e, bool final) {
    const size_t at = e->pending.size();
    e->pending.resize(at + LZX_FILE_RECORD_BYTES + lzx_encode_bound(e->span_used));
    size_t bytes = 0;
    lzx_file_span s;
    const int32_t rc = lzx_file_encode_span(&e->header, &e->encode, e->spans.size() * e->span_frames, final,
                                            e->span.data(), e->span_used, e->pending.data() + at, &bytes, &s);
    if (rc != LZX_OK) return fail(e, rc);
    e->pending.resize(at + bytes);
    e->member_bytes += bytes;
    e->spans.push_back(s);
    lzx_file_hash_u64(&e->content, s.check);
    e->decoded_total += e->span_used;
    e->span_used = 0;
    return LZX_OK;
}

void end_member(lzx_file_encoder* e) {
    const size_t at = e->pending.size();
    const size_t n = lzx_file_end_bytes(e->spans.size());
    e->pending.resize(at + n);
    lzx_file_put_end(e->spans.data(), e->spans.size(), e->decoded_total, lzx_file_hash_end(&e->content),
                     e->member_bytes, e->pending.data() + at);
    e->member_bytes += n;
    e->ended = true;
}

// Hands out what is pending; true when it is all out.
bool flush(lzx_file_encoder* e, uint8_t* out, size_t capacity, size_t* written) {
    const size_t n = std::min(capacity - *written, e->pending.size() - e->pending_at);
    if (n) std::memcpy(out + *written, e->pending.data() + e->pending_at, n);
    *written += n;
    e->pending_at += n;
    if (e->pending_at < e->pending.size()) return false;
    e->pending.clear();
    e->pending_at = 0;
    return true;
}

}  // namespace

int32_t lzx_file_encode_span(const lzx_file_header* h, const lzx_encode_options* base, uint64_t first_frame, bool final,
                             const uint8_t* in, size_t n, uint8_t* out, size_t* out_bytes, lzx_file_span* s) {
    *out_bytes = 0;
    lzx_encode_options options = *base;
    options.first_frame = first_frame;
    options.flags = final ? 0 : LZX_ENCODE_MORE;
    size_t encoded = 0;
    int32_t rc = lzx_encode_memory(in, n, out + LZX_FILE_RECORD_BYTES, lzx_encode_bound(n), &options, &encoded);
    if (rc != LZX_OK) return rc;
    *s = {n, encoded, lzx_file_hash(in, n)};
    if ((rc = verify_span(h, out + LZX_FILE_RECORD_BYTES, encoded, *s, first_frame)) != LZX_OK) return rc;
    lzx_file_put_record(s, out);
    *out_bytes = LZX_FILE_RECORD_BYTES + encoded;
    return LZX_OK;
}

size_t lzx_file_end_bytes(uint64_t span_count) {
    return LZX_FILE_END_RECORD_BYTES + lzx_file_trailer_bytes(span_count);
}

void lzx_file_put_end(const lzx_file_span* spans, uint64_t span_count, uint64_t decoded, uint64_t content_check,
                      uint64_t member_bytes, uint8_t* out) {
    std::memset(out, 0, LZX_FILE_END_RECORD_BYTES);
    const lzx_file_totals t = {span_count, decoded, content_check, member_bytes + lzx_file_end_bytes(span_count)};
    lzx_file_put_trailer(spans, &t, out + LZX_FILE_END_RECORD_BYTES);
}

int32_t lzx_file_settings(const lzx_file_options* options, lzx_file_header* header, lzx_encode_options* encode,
                          uint64_t* span_bytes) {
    const lzx_file_options defaults = LZX_FILE_OPTIONS_INIT;
    const lzx_file_options* o = options ? options : &defaults;
    if (o->window_bits < LZX_MIN_WINDOW_BITS || o->window_bits > LZX_MAX_WINDOW_BITS) return LZX_ERR_ARGS;
    if (o->e8_size > 0x7FFFFFFFu || o->level < 0 || o->level > 9) return LZX_ERR_ARGS;
    const uint32_t reset_interval = o->reset_interval ? o->reset_interval : LZX_FILE_DEFAULT_SPAN_FRAMES;
    const uint32_t span_intervals = o->span_intervals ? o->span_intervals : 1;
    *span_bytes = uint64_t{reset_interval} * span_intervals * LZX_FRAME_SIZE;
    // A span is held in memory whole, to be encoded on its own.
    if (*span_bytes > LZX_FILE_MAX_ENCODE_SPAN) return LZX_ERR_ARGS;
    *header = {LZX_FILE_VERSION, 0,         0, static_cast<uint8_t>(o->window_bits), reset_interval,
               span_intervals,   o->e8_size};
    *encode = LZX_ENCODE_OPTIONS_INIT;
    encode->level = o->level;
    encode->window_bits = o->window_bits;
    encode->reset_interval = reset_interval;
    encode->e8_size = o->e8_size;
    encode->block_types = o->block_types;
    encode->block_size = o->block_size;
    // The encoder's own check of its options, on an empty input, so that a
    // bad one is refused before the first span.
    uint8_t probe[64] = {};
    size_t probe_bytes = 0;
    if (lzx_encode_memory(probe, 0, probe, sizeof probe, encode, &probe_bytes) != LZX_OK) return LZX_ERR_ARGS;
    return LZX_OK;
}

int32_t lzx_file_encoder_create(const lzx_file_options* options, lzx_file_encoder** encoder) {
    if (!encoder) return LZX_ERR_ARGS;
    *encoder = nullptr;
    lzx_file_header header;
    lzx_encode_options encode;
    uint64_t span_bytes = 0;
    const int32_t rc = lzx_file_settings(options, &header, &encode, &span_bytes);
    if (rc != LZX_OK) return rc;

    lzx_file_encoder* e = nullptr;
    try {
        e = new lzx_file_encoder();
        e->span.resize(static_cast<size_t>(span_bytes));
    } catch (const std::bad_alloc&) {
        delete e;
        return LZX_ERR_MEMORY;
    }
    if (lzx_file_hash_begin(&e->content) != LZX_OK) {
        delete e;
        return LZX_ERR_MEMORY;
    }
    e->header = header;
    e->encode = encode;
    e->span_bytes = span_bytes;
    e->span_frames = span_bytes / LZX_FRAME_SIZE;
    uint8_t bytes[LZX_FILE_HEADER_BYTES];
    lzx_file_put_header(&e->header, bytes);
    try {
        append(e, bytes, sizeof bytes);
    } catch (const std::bad_alloc&) {
        lzx_file_encoder_destroy(e);
        return LZX_ERR_MEMORY;
    }
    *encoder = e;
    return LZX_OK;
}

int32_t lzx_file_encode(lzx_file_encoder* e, const void* input, size_t input_bytes, size_t* input_used, void* output,
                        size_t output_capacity, size_t* output_written, int input_ends) {
    if (input_used) *input_used = 0;
    if (output_written) *output_written = 0;
    if (!e || !input_used || !output_written || (!input && input_bytes) || (!output && output_capacity))
        return LZX_ERR_ARGS;
    if (e->error != LZX_OK) return e->error;
    if (e->finished) return input_bytes ? LZX_ERR_ARGS : LZX_STREAM_END;
    if (e->input_ended && input_bytes) return LZX_ERR_ARGS;
    const auto* in = static_cast<const uint8_t*>(input);
    auto* out = static_cast<uint8_t*>(output);
    try {
        for (;;) {
            if (!flush(e, out, output_capacity, output_written)) return LZX_OK;
            if (e->ended) {
                e->finished = true;
                return LZX_STREAM_END;
            }
            // A full span is encoded once it is known whether input follows.
            const size_t left = input_bytes - *input_used;
            if (e->span_used == e->span.size() && (left > 0 || input_ends)) {
                if (encode_span(e, left == 0) != LZX_OK) return e->error;
                continue;
            }
            if (left > 0) {
                const size_t n = std::min(left, e->span.size() - e->span_used);
                std::memcpy(e->span.data() + e->span_used, in + *input_used, n);
                e->span_used += n;
                *input_used += n;
                continue;
            }
            if (!input_ends) return LZX_OK;
            e->input_ended = true;
            if (e->span_used > 0 && encode_span(e, true) != LZX_OK) return e->error;
            end_member(e);
        }
    } catch (const std::bad_alloc&) {
        return fail(e, LZX_ERR_MEMORY);
    }
}

void lzx_file_encoder_destroy(lzx_file_encoder* e) {
    if (!e) return;
    if (e->content.state) lzx_file_hash_free(&e->content);
    delete e;
}
