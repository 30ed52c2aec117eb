// Reading .lzx files: members one after the other, each header, span
// record, span, end record and trailer taken as its bytes arrive, each span
// decoded by a push decoder of its own started at the span's reset point,
// with every size and check compared. Memory: one push decoder and a few
// records; the input is never held beyond the piece being looked at.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "container/file.h"
#include "container/records.h"
#include "lzx/memory_decode.h"
#include "lzx/stream.h"

namespace {

enum class part : uint8_t {
    member_start,  // the magic of a member, or the end of the input after one
    header,
    record,       // a span record or the end record
    span,         // a span's bytes, into its decoder
    span_gather,  // a span's bytes, to the hooks (deferred)
    span_rest,    // bytes of the last span past its decoder's end
    index,
    totals,
};

// The bytes of the span's start that hold its stream header: a flag bit, and
// 32 bits of translation size after a flag of 1.
constexpr size_t STREAM_HEADER_BYTES = 6;
// Of the last span, the decoder stops at the member's length before the
// unfinished block header that ends the stream: at most a translation flag,
// the 27 bits of that header and the word's padding.
constexpr uint64_t SPAN_END_BYTES = 4;

}  // namespace

struct lzx_file_decoder {
    uint32_t flags;
    part at = part::member_start;
    uint8_t piece[LZX_FILE_TOTALS_BYTES];  // a record or header being gathered
    size_t piece_have = 0;
    bool saw_member = false;
    bool input_ended = false;
    bool finished = false;
    int32_t error = LZX_OK;

    // The member being read.
    lzx_file_header header{};
    uint64_t span_bytes = 0;
    uint64_t span_frames = 0;
    uint64_t member_in = 0;  // input bytes of the member so far
    std::vector<lzx_file_span> spans;
    uint64_t member_out = 0;
    lzx_file_hasher content{};
    lzx_file_hasher index_check{};
    uint64_t index_read = 0;
    bool short_span = false;  // a span short of the span size was seen: no other may follow

    // The span being decoded.
    lzx_file_span span{};
    uint64_t span_in_left = 0;  // its bytes still to take
    uint64_t span_out = 0;
    lzx_stream* stream = nullptr;
    // The member's previous span's decoder, and the bytes before the span
    // taken from it: a stream may copy from before a reset point.
    lzx_stream* prev = nullptr;
    std::vector<uint8_t> history;
    lzx_file_hasher span_hash{};
    uint8_t head[STREAM_HEADER_BYTES];
    size_t head_have = 0;

    lzx_file_info info{};

    // Deferred: each span's bytes go to the hooks, to be decoded elsewhere.
    const lzx_file_span_hooks* hooks = nullptr;
    void* hooks_ctx = nullptr;
};

namespace {

int32_t fail(lzx_file_decoder* d, int32_t code) {
    d->error = code;
    return code;
}

void drop_span(lzx_file_decoder* d) {
    lzx_stream_destroy(d->stream);
    d->stream = nullptr;
    if (d->span_hash.state) lzx_file_hash_free(&d->span_hash);
}

void drop_member(lzx_file_decoder* d) {
    drop_span(d);
    lzx_stream_destroy(d->prev);
    d->prev = nullptr;
    if (d->content.state) lzx_file_hash_free(&d->content);
    if (d->index_check.state) lzx_file_hash_free(&d->index_check);
    d->spans.clear();
}

// Gathers n bytes into piece; true once they are all there.
bool gather(lzx_file_decoder* d, size_t n, const uint8_t* in, size_t in_bytes, size_t* used) {
    const size_t take = std::min(n - d->piece_have, in_bytes - *used);
    std::memcpy(d->piece + d->piece_have, in + *used, take);
    d->piece_have += take;
    *used += take;
    d->member_in += take;
    if (d->piece_have < n) return false;
    d->piece_have = 0;
    return true;
}

int32_t begin_member(lzx_file_decoder* d) {
    const int32_t rc = lzx_file_parse_header(d->piece, &d->header);
    if (rc != LZX_OK) return fail(d, rc);
    d->span_bytes = lzx_file_span_bytes(&d->header);
    d->span_frames = d->span_bytes / LZX_FRAME_SIZE;
    d->member_out = 0;
    d->index_read = 0;
    d->short_span = false;
    if (lzx_file_hash_begin(&d->content) != LZX_OK || lzx_file_hash_begin(&d->index_check) != LZX_OK)
        return fail(d, LZX_ERR_MEMORY);
    d->info.members++;
    d->info.window_bits = d->header.window_bits;
    d->info.reset_interval = d->header.reset_interval;
    d->info.span_intervals = d->header.span_intervals;
    d->info.e8_size = d->header.e8_size;
    d->at = part::record;
    return LZX_OK;
}

int32_t begin_span(lzx_file_decoder* d) {
    const lzx_file_span& s = d->span;
    // Spans are whole but for the member's last; a member without reset
    // points has one span.
    const bool sized = d->span_bytes != 0;
    if (d->short_span || (!sized && !d->spans.empty()) || (sized && s.decoded_size > d->span_bytes) ||
        s.encoded_size < 2 || s.encoded_size > lzx_encode_bound(static_cast<size_t>(s.decoded_size)))
        return fail(d, LZX_ERR_CORRUPT);
    d->short_span = sized && s.decoded_size < d->span_bytes;
    d->span_in_left = s.encoded_size;
    d->span_out = 0;
    d->head_have = 0;
    if (d->hooks) {
        const int32_t rc = d->hooks->begin(d->hooks_ctx, &d->header, d->spans.size() * d->span_frames, &s);
        if (rc == LZX_OK) {
            d->at = part::span_gather;
            return LZX_OK;
        }
        if (rc != LZX_FILE_SPAN_HERE) return fail(d, rc);
    }
    if (lzx_file_hash_begin(&d->span_hash) != LZX_OK) return fail(d, LZX_ERR_MEMORY);
    if (d->flags & LZX_FILE_LIST) {
        d->at = part::span_rest;
        return LZX_OK;
    }
    // The span starts where the one before left the decoder: with its
    // window, and translation armed or not.
    lzx_start_point at = LZX_START_POINT_INIT;
    at.frame = d->spans.size() * d->span_frames;
    if (d->prev) {
        d->history.resize(size_t{1} << d->header.window_bits);
        at.history_bytes = lzx_stream_history(d->prev, d->history.data(), static_cast<uint32_t>(d->history.size()));
        at.history = d->history.data();
        at.e8_armed = lzx_stream_e8_armed(d->prev) ? 1u : 0u;
        at.e8_position = lzx_stream_e8_position(d->prev);
    }
    const int32_t rc = lzx_file_span_decoder(&d->header, at.frame, s.decoded_size, &at, &d->stream);
    lzx_stream_destroy(d->prev);
    d->prev = nullptr;
    if (rc != LZX_OK) return fail(d, rc);
    d->at = part::span;
    return LZX_OK;
}

// The span's stream header must give the member's translation size. head:
// the span's first bytes, zeros past its end.
bool stream_header_agrees(const uint8_t head[STREAM_HEADER_BYTES], uint32_t e8_size) {
    uint64_t bits = 0;
    for (size_t i = 0; i + 1 < STREAM_HEADER_BYTES; i += 2)
        bits = bits << 16 | static_cast<uint64_t>(head[i] | head[i + 1] << 8);
    const bool flag = bits >> 47 & 1;
    const uint32_t size = flag ? static_cast<uint32_t>(bits >> 15) : 0;
    return size == e8_size;
}

// Looks at the span's first bytes as they go by.
void watch_head(lzx_file_decoder* d, const uint8_t* bytes, size_t n) {
    const size_t take = std::min(n, STREAM_HEADER_BYTES - d->head_have);
    std::memcpy(d->head + d->head_have, bytes, take);
    d->head_have += take;
}

// What a span adds to its member once its bytes have gone by.
void record_span(lzx_file_decoder* d) {
    d->spans.push_back(d->span);
    lzx_file_hash_u64(&d->content, d->span.check);
    d->member_out += d->span.decoded_size;
    d->info.spans++;
    d->info.decoded_size += d->span.decoded_size;
    d->at = part::record;
}

// A deferred span's bytes are all with the hooks: its checks are theirs.
int32_t end_gathered(lzx_file_decoder* d) {
    record_span(d);
    const int32_t rc = d->hooks->end(d->hooks_ctx, false);
    return rc == LZX_OK ? LZX_OK : fail(d, rc);
}

int32_t end_span(lzx_file_decoder* d) {
    if (d->head_have < STREAM_HEADER_BYTES) std::memset(d->head + d->head_have, 0, STREAM_HEADER_BYTES - d->head_have);
    const uint64_t check = lzx_file_hash_end(&d->span_hash);
    d->prev = d->stream;
    d->stream = nullptr;
    drop_span(d);
    const bool listing = (d->flags & LZX_FILE_LIST) != 0;
    if (!stream_header_agrees(d->head, d->header.e8_size) ||
        (!listing && (d->span_out != d->span.decoded_size || check != d->span.check)))
        return fail(d, LZX_ERR_CORRUPT);
    record_span(d);
    return LZX_OK;
}

int32_t end_member(lzx_file_decoder* d) {
    lzx_file_totals t;
    if (lzx_file_parse_totals(d->piece, &t) != LZX_OK) return fail(d, LZX_ERR_CORRUPT);
    lzx_file_hash_update(&d->index_check, d->piece, LZX_FILE_CHECKED_TOTALS_BYTES);
    const uint32_t index_check = static_cast<uint32_t>(lzx_file_hash_end(&d->index_check));
    const uint64_t content = lzx_file_hash_end(&d->content);
    if (t.span_count != d->spans.size() || t.decoded_size != d->member_out || t.content_check != content ||
        t.member_size != d->member_in || index_check != lzx_file_get32(d->piece + LZX_FILE_CHECKED_TOTALS_BYTES))
        return fail(d, LZX_ERR_CORRUPT);
    d->info.encoded_size += d->member_in;
    d->info.content_check = content;
    drop_member(d);
    d->at = part::member_start;
    return LZX_OK;
}

// Feeds the span's bytes to its decoder, whose output goes to the caller.
int32_t decode_span(lzx_file_decoder* d, const uint8_t* in, size_t in_bytes, size_t* used, uint8_t* out,
                    size_t capacity, size_t* written) {
    const size_t give = static_cast<size_t>(std::min<uint64_t>(d->span_in_left, in_bytes - *used));
    size_t took = 0, put = 0;
    const int32_t rc = lzx_stream_decode(d->stream, in + *used, give, &took, out + *written, capacity - *written, &put,
                                         give == d->span_in_left);
    watch_head(d, in + *used, took);
    lzx_file_hash_update(&d->span_hash, out + *written, put);
    *used += took;
    *written += put;
    d->member_in += took;
    d->span_in_left -= took;
    d->span_out += put;
    if (rc == LZX_STREAM_END) {
        // The last span ends in the unfinished header its decoder never reads.
        if (d->span_in_left > SPAN_END_BYTES) return fail(d, LZX_ERR_CORRUPT);
        if (d->span_in_left == 0) return end_span(d);
        d->at = part::span_rest;
        return LZX_OK;
    }
    // A raw stream that breaks, or that its bytes do not complete: the
    // span is damaged, whatever the decoder saw.
    if (rc == LZX_ERR_DECODE || rc == LZX_ERR_READ) return fail(d, LZX_ERR_CORRUPT);
    if (rc != LZX_OK) return fail(d, rc);
    return LZX_OK;
}

}  // namespace

int32_t lzx_file_span_decoder(const lzx_file_header* h, uint64_t first_frame, uint64_t decoded_size,
                              const lzx_start_point* at, lzx_stream** stream) {
    lzx_config config = LZX_DEFAULT_CONFIG;
    config.window_bits = h->window_bits;
    config.reset_interval = h->reset_interval;
    config.length = static_cast<int64_t>(first_frame * LZX_FRAME_SIZE + decoded_size);
    config.in_buf_size = LZX_STREAM_MAX_IN_BUF_SIZE;
    lzx_start_point fresh = LZX_START_POINT_INIT;
    fresh.frame = first_frame;
    return lzx_stream_create_at(&config, at ? at : &fresh, stream);
}

int32_t lzx_file_decoder_create(uint32_t flags, lzx_file_decoder** decoder) {
    if (!decoder) return LZX_ERR_ARGS;
    *decoder = nullptr;
    if (flags & ~LZX_FILE_LIST) return LZX_ERR_ARGS;
    try {
        *decoder = new lzx_file_decoder();
    } catch (const std::bad_alloc&) {
        return LZX_ERR_MEMORY;
    }
    (*decoder)->flags = flags;
    return LZX_OK;
}

int32_t lzx_file_decode(lzx_file_decoder* d, const void* input, size_t input_bytes, size_t* input_used, void* output,
                        size_t output_capacity, size_t* output_written, int input_ends) {
    if (input_used) *input_used = 0;
    if (output_written) *output_written = 0;
    if (!d || !input_used || !output_written || (!input && input_bytes) || (!output && output_capacity))
        return LZX_ERR_ARGS;
    if (d->error != LZX_OK) return d->error;
    if (d->input_ended && input_bytes) return LZX_ERR_ARGS;
    if (d->finished) return LZX_STREAM_END;
    const auto* in = static_cast<const uint8_t*>(input);
    auto* out = static_cast<uint8_t*>(output);
    size_t* used = input_used;
    size_t* written = output_written;
    try {
        for (;;) {
            const size_t left = input_bytes - *used;
            if (left == 0 && d->at != part::span) {
                if (!input_ends) return LZX_OK;
                d->input_ended = true;
                // A deferred span cut short: its decoder will say whether
                // its bytes were broken before they ran out.
                if (d->at == part::span_gather) {
                    const int32_t rc = d->hooks->end(d->hooks_ctx, true);
                    return fail(d, rc == LZX_OK ? LZX_ERR_TRUNCATED : rc);
                }
                if (d->at == part::member_start && d->piece_have == 0 && d->saw_member) {
                    d->finished = true;
                    return LZX_STREAM_END;
                }
                // Nothing at all is not a file; the end of the input inside a
                // member is a truncated one; a few bytes after a member that
                // do not make a magic are not a member.
                if (d->at == part::member_start) return fail(d, d->saw_member ? LZX_ERR_TRAILING : LZX_ERR_FORMAT);
                return fail(d, LZX_ERR_TRUNCATED);
            }
            int32_t rc = LZX_OK;
            switch (d->at) {
                case part::member_start:
                    if (!gather(d, sizeof LZX_FILE_MAGIC, in, input_bytes, used)) break;
                    if (std::memcmp(d->piece, LZX_FILE_MAGIC, sizeof LZX_FILE_MAGIC) != 0)
                        return fail(d, d->saw_member ? LZX_ERR_TRAILING : LZX_ERR_FORMAT);
                    d->saw_member = true;
                    d->piece_have = sizeof LZX_FILE_MAGIC;
                    d->member_in = sizeof LZX_FILE_MAGIC;
                    d->at = part::header;
                    break;
                case part::header:
                    if (gather(d, LZX_FILE_HEADER_BYTES, in, input_bytes, used)) rc = begin_member(d);
                    break;
                case part::record:
                    // The end record is the first 8 bytes of what a span's would be.
                    if (d->piece_have < LZX_FILE_END_RECORD_BYTES) {
                        if (!gather(d, LZX_FILE_END_RECORD_BYTES, in, input_bytes, used)) break;
                        d->piece_have = LZX_FILE_END_RECORD_BYTES;
                        // Only an end record's bytes are looked at: they
                        // are all there, and a span's rest is not.
                        bool end = false;
                        lzx_file_span s;
                        lzx_file_parse_record(d->piece, &s, &end);
                        if (end) {
                            d->piece_have = 0;
                            d->at = d->spans.empty() ? part::totals : part::index;
                        }
                        break;
                    }
                    if (gather(d, LZX_FILE_RECORD_BYTES, in, input_bytes, used)) {
                        bool end = false;
                        lzx_file_parse_record(d->piece, &d->span, &end);
                        rc = begin_span(d);
                    }
                    break;
                case part::span: {
                    const size_t used_before = *used, written_before = *written;
                    rc = decode_span(d, in, input_bytes, used, out, output_capacity, written);
                    if (rc != LZX_OK || d->at != part::span) break;
                    if (*used != used_before || *written != written_before) break;
                    // No progress: the output is full, or the span's bytes
                    // are all given and more must come first. Output that
                    // waits for room comes out before the end of the input
                    // inside the span is reported.
                    if (left == 0 && input_ends && *written < output_capacity) return fail(d, LZX_ERR_TRUNCATED);
                    return LZX_OK;
                }
                case part::span_gather: {
                    const size_t n = static_cast<size_t>(std::min<uint64_t>(d->span_in_left, left));
                    d->hooks->take(d->hooks_ctx, in + *used, n);
                    *used += n;
                    d->member_in += n;
                    d->span_in_left -= n;
                    if (d->span_in_left == 0) rc = end_gathered(d);
                    break;
                }
                case part::span_rest: {
                    // Listing: the whole span goes by unread; else the end of the last one.
                    const size_t n = static_cast<size_t>(std::min<uint64_t>(d->span_in_left, left));
                    watch_head(d, in + *used, n);
                    *used += n;
                    d->member_in += n;
                    d->span_in_left -= n;
                    if (d->span_in_left == 0) rc = end_span(d);
                    break;
                }
                case part::index:
                    if (gather(d, LZX_FILE_INDEX_ENTRY_BYTES, in, input_bytes, used)) {
                        lzx_file_span s;
                        lzx_file_parse_index_entry(d->piece, &s);
                        const lzx_file_span& seen = d->spans[d->index_read];
                        if (s.decoded_size != seen.decoded_size || s.encoded_size != seen.encoded_size)
                            return fail(d, LZX_ERR_CORRUPT);
                        lzx_file_hash_update(&d->index_check, d->piece, LZX_FILE_INDEX_ENTRY_BYTES);
                        if (++d->index_read == d->spans.size()) d->at = part::totals;
                    }
                    break;
                case part::totals:
                    if (gather(d, LZX_FILE_TOTALS_BYTES, in, input_bytes, used)) rc = end_member(d);
                    break;
            }
            if (rc != LZX_OK) return rc;
        }
    } catch (const std::bad_alloc&) {
        return fail(d, LZX_ERR_MEMORY);
    }
}

void lzx_file_decoder_defer(lzx_file_decoder* d, const lzx_file_span_hooks* hooks, void* ctx) {
    d->hooks = hooks;
    d->hooks_ctx = ctx;
}

uint64_t lzx_file_decoder_span_left(const lzx_file_decoder* d) {
    return d->at == part::span_gather && d->error == LZX_OK ? d->span_in_left : 0;
}

int32_t lzx_file_decoder_span_skip(lzx_file_decoder* d, uint64_t n) {
    d->member_in += n;
    d->span_in_left -= n;
    if (d->span_in_left > 0) return LZX_OK;
    try {
        return end_gathered(d);
    } catch (const std::bad_alloc&) {
        return fail(d, LZX_ERR_MEMORY);
    }
}

namespace {

// The checks of a span whose stream came to its end, as the reader that
// decodes as the bytes come has them (decode_span, end_span): a stream that
// ends well before its span's bytes, a span cut short by the end of the
// input, a stream header or bytes that are not the record's.
int32_t check_span(const lzx_file_span_work* w) {
    const lzx_file_span& s = w->span;
    if (s.encoded_size - w->in_used > SPAN_END_BYTES) return LZX_ERR_CORRUPT;
    if (w->truncated) return LZX_ERR_TRUNCATED;
    uint8_t head[STREAM_HEADER_BYTES] = {};
    std::memcpy(head, w->in, std::min(w->in_bytes, STREAM_HEADER_BYTES));
    if (!stream_header_agrees(head, w->header->e8_size) || w->out_bytes != s.decoded_size ||
        lzx_file_hash(w->out, static_cast<size_t>(w->out_bytes)) != s.check)
        return LZX_ERR_CORRUPT;
    return LZX_OK;
}

int32_t decode_span_push(lzx_file_span_work* w) {
    const lzx_file_span& s = w->span;
    lzx_stream* stream = nullptr;
    int32_t rc = lzx_file_span_decoder(w->header, w->first_frame, s.decoded_size, w->start, &stream);
    if (rc != LZX_OK) return rc;
    if (w->watch) lzx_stream_watch_reach(stream);
    size_t at = 0;
    uint64_t out = 0;
    for (;;) {
        size_t took = 0, put = 0;
        rc = lzx_stream_decode(stream, w->in + at, w->in_bytes - at, &took, w->out + out,
                               static_cast<size_t>(s.decoded_size - out), &put, !w->truncated);
        at += took;
        out += put;
        if (rc != LZX_OK || (took == 0 && put == 0)) break;
    }
    w->out_bytes = out;
    w->in_used = at;
    w->reached_back = w->watch && lzx_stream_reached_back(stream);
    if (w->history) w->history_bytes = lzx_stream_history(stream, w->history, uint32_t{1} << w->header->window_bits);
    w->e8_armed = lzx_stream_e8_armed(stream) != 0;
    lzx_stream_destroy(stream);
    if (rc == LZX_STREAM_END) return check_span(w);
    // A broken stream, or one that its bytes do not complete.
    if (rc == LZX_ERR_DECODE || rc == LZX_ERR_READ) return LZX_ERR_CORRUPT;
    if (rc == LZX_OK) return w->truncated ? LZX_ERR_TRUNCATED : LZX_ERR_INTERNAL;
    return rc;
}

// Whether the push decoder for the span can be made (lzx_file_span_decoder):
// the span starts at a reset point, and ends within a stream's positions.
// The direct path takes only those, leaving the others to fail as before.
bool direct_fits(const lzx_file_span_work* w) {
    const lzx_file_header* h = w->header;
    const uint64_t f = w->first_frame;
    if (f != 0 && (h->reset_interval == 0 || f % h->reset_interval != 0)) return false;
    if (f > static_cast<uint64_t>(INT64_MAX) / LZX_FRAME_SIZE) return false;
    return w->span.decoded_size != 0 && w->span.decoded_size <= static_cast<uint64_t>(INT64_MAX) - f * LZX_FRAME_SIZE;
}

// A whole span with nothing before it, straight into out: true, with the
// result in *rc, when its stream comes to its end; false (the push decoder
// decodes it again) when it fails, as the two may note the failing match's
// reach differently (lzx_decode_span_direct).
bool decode_span_direct(lzx_file_span_work* w, int32_t* rc) {
    lzx_config config = LZX_DEFAULT_CONFIG;
    config.window_bits = w->header->window_bits;
    config.reset_interval = w->header->reset_interval;
    config.length = static_cast<int64_t>(w->first_frame * LZX_FRAME_SIZE + w->span.decoded_size);
    lzx_direct_span d = {};
    d.config = &config;
    d.first_frame = w->first_frame;
    d.in = w->in;
    d.in_bytes = w->in_bytes;
    d.out = w->out;
    d.watch = w->watch;
    d.history = w->history;
    if (lzx_decode_span_direct(&d) != LZX_OK) return false;
    w->out_bytes = d.out_bytes;
    w->in_used = d.in_used;
    w->reached_back = d.reached_back;
    w->history_bytes = d.history_bytes;
    w->e8_armed = d.e8_armed;
    w->direct = true;
    *rc = check_span(w);
    return true;
}

}  // namespace

int32_t lzx_file_decode_span(lzx_file_span_work* w) {
    w->out_bytes = 0;
    w->in_used = 0;
    w->reached_back = false;
    w->history_bytes = 0;
    w->e8_armed = false;
    w->direct = false;
    if (!w->push_only && !w->truncated && !w->start && direct_fits(w)) {
        int32_t rc;
        if (decode_span_direct(w, &rc)) return rc;
        w->out_bytes = 0;
    }
    return decode_span_push(w);
}

void lzx_file_decoder_info(const lzx_file_decoder* d, lzx_file_info* info) {
    if (!info) return;
    *info = d ? d->info : lzx_file_info{};
}

void lzx_file_decoder_destroy(lzx_file_decoder* d) {
    if (!d) return;
    drop_member(d);
    delete d;
}
