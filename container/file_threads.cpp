// .lzx files on several cores. The caller's thread reads the input, checks
// everything around the spans and writes the output, in order; a pool of
// threads decodes or encodes the spans, each on its own from its reset
// point. The bytes written are those of the one-thread calls (a span's
// after it has been checked, on decoding), whatever the thread count.
//
// Decoding exactness. A span decoded alone starts with zeros in its window
// and translation disarmed; the stream decoded from its start has the bytes
// of the spans before it there, and translation as they left it. The two
// differ only where a match reads from before the span (stream.h), which
// the workers' decoders watch for: such a span is decoded again, in order,
// once the spans before it are, from what their decoders left: the last
// window of each span as decoded, before translation, kept as the span is
// written.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "container/file.h"
#include "container/records.h"
#include "lzx/workers.h"

namespace {

// What the reader asks for between spans' bytes, and a span's bytes that it
// reads straight to where they go, at most, per call.
constexpr size_t READ_PIECE = size_t{1} << 20;
constexpr size_t READ_SPAN_PIECE = size_t{64} << 20;
// Members whose spans are larger, or have no reset points (one span of any
// size), are decoded as the one-thread reader does, as their bytes come.
constexpr uint64_t DEFER_MAX_SPAN = uint64_t{256} << 20;
// Spans held at once, input and output, are kept about this large.
constexpr uint64_t HELD_BYTES = uint64_t{2} << 30;

struct buffer {
    std::unique_ptr<uint8_t, lzx_span_buffer_free> bytes;
    size_t capacity = 0;
};

// Room for n bytes, left as it is (no zeroing: it is about to be written).
bool reserve(buffer* b, size_t n) {
    if (b->capacity >= n && b->bytes) return true;
    b->bytes.reset(lzx_span_buffer(n));
    b->capacity = b->bytes ? n : 0;
    return b->bytes != nullptr;
}

// Spans in flight: per_thread a thread, so that every thread has a span to
// go on with while the caller waits for the oldest, reads the next ones'
// bytes and writes; fewer where that would hold more than HELD_BYTES.
// Decoding takes two a thread: a span decodes in a few milliseconds, at a
// speed that varies with its data, and the caller must read a span's bytes
// for every one that finishes. Encoding, slower by far and steadier, needs
// one a thread and two more.
size_t pending_limit(const lzx_workers* w, uint64_t span_bytes, bool decoding) {
    const uint32_t threads = lzx_workers_threads(w);
    if (threads == 0) return 1;
    const uint64_t fit = HELD_BYTES / (2 * std::max<uint64_t>(span_bytes, 1));
    const uint64_t most = decoding ? 2 * uint64_t{threads} : uint64_t{threads} + 2;
    return static_cast<size_t>(std::clamp<uint64_t>(fit, 2, most));
}

int32_t write_out(const lzx_callbacks* io, const uint8_t* bytes, size_t n, uint64_t* written) {
    if (n == 0 || !io->write) return LZX_OK;
    if (io->write(io->opaque, bytes, n) != 0) return LZX_ERR_WRITE;
    *written += n;
    return LZX_OK;
}

// ---- Decoding ------------------------------------------------------------

struct decode_job {
    lzx_job job;
    lzx_file_header header;
    lzx_file_span_work work;
    buffer in, out;
    buffer history;  // a window, for work.history
    size_t in_have;
    int32_t result;
};

void run_decode(void* arg) {
    auto* j = static_cast<decode_job*>(arg);
    j->work.in = j->in.bytes.get();
    j->work.in_bytes = j->in_have;
    j->work.out = j->out.bytes.get();
    j->work.history = j->history.bytes.get();
    j->result = lzx_file_decode_span(&j->work);
}

// What a finished span left for the spans after it.
struct held_span {
    buffer history;          // its last history_bytes bytes as decoded
    uint32_t history_bytes;  // a window, or its decoder's bytes if fewer
    uint64_t bytes;          // its span's
    bool whole;              // its history holds the bytes before its span as well (it was decoded after them)
};

struct decode_driver {
    const lzx_callbacks* io;
    lzx_workers* workers;
    lzx_file_decoder* reader;
    std::deque<decode_job*> pending;  // submitted, in order
    std::vector<decode_job*> spare;
    decode_job* gathering = nullptr;
    int32_t failed = LZX_OK;  // the first failure in order
    uint64_t written = 0;
    // The member's spans as they were finished, newest last, as far back as
    // a window reaches, and whether translation was armed by any of them.
    std::deque<held_span> recent;
    bool armed = false;
    std::vector<uint8_t> history;
    std::vector<buffer> spare_history;  // of spans no longer held, for the jobs
};

void drop_front(decode_driver* d) {
    d->spare_history.push_back(std::move(d->recent.front().history));
    d->recent.pop_front();
}

void drop_held(decode_driver* d) {
    while (!d->recent.empty()) drop_front(d);
    d->armed = false;
}

// The bytes before a span, as a decoder that decoded them holds them: the
// last window of what the held spans left, newest first back to one that
// holds its own history or a member's start.
size_t gather_history(decode_driver* d, uint32_t window) {
    d->history.resize(window);
    size_t have = 0;
    for (auto it = d->recent.rbegin(); it != d->recent.rend() && have < window; ++it) {
        // Each piece goes in front of the newer ones: the newest bytes of
        // the span's history.
        const uint32_t n = std::min<uint32_t>(it->history_bytes, static_cast<uint32_t>(window - have));
        std::memcpy(d->history.data() + (window - have - n), it->history.bytes.get() + (it->history_bytes - n), n);
        have += n;
        if (it->whole) break;
    }
    std::memmove(d->history.data(), d->history.data() + (window - have), have);
    return have;
}

// Decodes a span that reached back again, after the spans before it.
int32_t redo_span(decode_driver* d, decode_job* j) {
    const uint32_t window = uint32_t{1} << j->header.window_bits;
    lzx_start_point at = LZX_START_POINT_INIT;
    at.frame = j->work.first_frame;
    at.e8_armed = d->armed ? 1u : 0u;
    // Translation's position is frame x 32768 (the initializer's): every
    // span of a member has the member's translation size, or fails.
    at.history_bytes = gather_history(d, window);
    at.history = d->history.data();
    j->work.start = &at;
    j->work.watch = false;
    run_decode(j);
    j->work.start = nullptr;
    return j->result;
}

// Keeps what a finished span left for the history of the spans after it; the
// job takes a buffer of a span no longer held for its next.
void hold(decode_driver* d, decode_job* j, bool whole) {
    if (j->work.first_frame == 0) drop_held(d);
    if (j->work.e8_armed) d->armed = true;
    held_span h;
    h.history = std::move(j->history);
    h.history_bytes = j->work.history_bytes;
    h.bytes = j->work.out_bytes;
    h.whole = whole || j->work.first_frame == 0;
    d->recent.push_back(std::move(h));
    if (!d->spare_history.empty()) {
        j->history = std::move(d->spare_history.back());
        d->spare_history.pop_back();
    }
    // The newest decoders that hold a window between them are all a span
    // can need.
    const uint64_t window = uint64_t{1} << j->header.window_bits;
    uint64_t held = 0;
    size_t keep = 0;
    for (auto it = d->recent.rbegin(); it != d->recent.rend(); ++it) {
        keep++;
        held += it->bytes;
        if (held >= window || it->whole) break;
    }
    while (d->recent.size() > keep) drop_front(d);
}

void recycle(decode_driver* d, decode_job* j) {
    d->spare.push_back(j);
}

// Waits for the oldest span in flight, then checks it, writes it and keeps
// its decoder; after a failure, spans are only waited for.
void finish_front(decode_driver* d) {
    decode_job* j = d->pending.front();
    d->pending.pop_front();
    lzx_workers_wait(d->workers, &j->job);
    if (d->failed == LZX_OK) {
        int32_t rc = j->result;
        bool whole = false;
        if (j->work.reached_back && j->work.first_frame != 0) {
            rc = redo_span(d, j);
            whole = true;
        }
        if (rc == LZX_OK)
            rc = write_out(d->io, j->out.bytes.get(), static_cast<size_t>(j->work.out_bytes), &d->written);
        if (rc == LZX_OK)
            hold(d, j, whole);
        else
            d->failed = rc;
    }
    recycle(d, j);
}

void finish_ready(decode_driver* d) {
    while (!d->pending.empty() && lzx_workers_done(d->workers, &d->pending.front()->job)) finish_front(d);
}

void finish_all(decode_driver* d) {
    while (!d->pending.empty()) finish_front(d);
}

// The reader's hooks.
int32_t begin_deferred(void* ctx, const lzx_file_header* h, uint64_t first_frame, const lzx_file_span* s) {
    auto* d = static_cast<decode_driver*>(ctx);
    const uint64_t span_bytes = lzx_file_span_bytes(h);
    if (span_bytes == 0 || span_bytes > DEFER_MAX_SPAN) {
        // The reader decodes it as its bytes come; what is in flight goes
        // out first.
        finish_all(d);
        if (d->failed != LZX_OK) return d->failed;
        drop_held(d);
        return LZX_FILE_SPAN_HERE;
    }
    decode_job* j = nullptr;
    if (!d->spare.empty()) {
        j = d->spare.back();
        d->spare.pop_back();
    } else {
        j = new (std::nothrow) decode_job();
        if (!j) return LZX_ERR_MEMORY;
    }
    j->header = *h;
    j->work = {};
    j->work.header = &j->header;
    j->work.first_frame = first_frame;
    j->work.span = *s;
    j->work.watch = true;
    j->in_have = 0;
    j->result = LZX_OK;
    j->job = {run_decode, j, nullptr, 0};
    if (!reserve(&j->in, static_cast<size_t>(s->encoded_size)) ||
        !reserve(&j->out, static_cast<size_t>(s->decoded_size)) || !reserve(&j->history, size_t{1} << h->window_bits)) {
        d->spare.push_back(j);
        return LZX_ERR_MEMORY;
    }
    d->gathering = j;
    return LZX_OK;
}

void take_deferred(void* ctx, const uint8_t* bytes, size_t n) {
    auto* d = static_cast<decode_driver*>(ctx);
    std::memcpy(d->gathering->in.bytes.get() + d->gathering->in_have, bytes, n);
    d->gathering->in_have += n;
}

int32_t end_deferred(void* ctx, bool truncated) {
    auto* d = static_cast<decode_driver*>(ctx);
    decode_job* j = d->gathering;
    d->gathering = nullptr;
    j->work.truncated = truncated;
    lzx_workers_submit(d->workers, &j->job);
    d->pending.push_back(j);
    finish_ready(d);
    while (d->pending.size() > pending_limit(d->workers, lzx_file_span_bytes(&j->header), true)) finish_front(d);
    return d->failed;
}

constexpr lzx_file_span_hooks decode_hooks = {begin_deferred, take_deferred, end_deferred};

int32_t run_reader(decode_driver* d) {
    buffer piece, out;
    if (!reserve(&piece, READ_PIECE) || !reserve(&out, READ_PIECE)) return LZX_ERR_MEMORY;
    size_t have = 0, at = 0;
    bool ended = false;
    for (;;) {
        const uint64_t span_left = lzx_file_decoder_span_left(d->reader);
        int32_t rc = LZX_OK;
        if (at == have && span_left > 0 && d->gathering && !ended) {
            // The rest of a span's bytes: read to where they go.
            decode_job* j = d->gathering;
            const size_t ask = static_cast<size_t>(std::min<uint64_t>(span_left, READ_SPAN_PIECE));
            const int64_t got = d->io->read(d->io->opaque, j->in.bytes.get() + j->in_have, ask);
            if (got < 0 || static_cast<uint64_t>(got) > ask) return LZX_ERR_READ;
            if (got == 0) {
                ended = true;
                continue;
            }
            j->in_have += static_cast<size_t>(got);
            rc = lzx_file_decoder_span_skip(d->reader, static_cast<uint64_t>(got));
        } else {
            if (at == have && !ended) {
                const int64_t got = d->io->read(d->io->opaque, piece.bytes.get(), READ_PIECE);
                if (got < 0 || static_cast<uint64_t>(got) > READ_PIECE) return LZX_ERR_READ;
                have = static_cast<size_t>(got);
                at = 0;
                ended = got == 0;
            }
            size_t used = 0, put = 0;
            rc = lzx_file_decode(d->reader, piece.bytes.get() + at, have - at, &used, out.bytes.get(), READ_PIECE, &put,
                                 ended);
            at += used;
            // Output of a span the reader decodes itself.
            if (rc != LZX_OK && rc != LZX_STREAM_END) put = 0;
            const int32_t wrote = write_out(d->io, out.bytes.get(), put, &d->written);
            if (wrote != LZX_OK) return wrote;
        }
        if (rc == LZX_STREAM_END) return LZX_OK;
        if (rc != LZX_OK) return rc;
        finish_ready(d);
        if (d->failed != LZX_OK) return d->failed;
    }
}

// ---- Encoding ------------------------------------------------------------

struct encode_driver;

struct encode_job {
    lzx_job job;
    const encode_driver* driver;
    buffer in, out;
    size_t in_have;
    size_t out_bytes;
    uint64_t first_frame;
    bool final;
    lzx_file_span span;
    int32_t result;
};

struct encode_driver {
    const lzx_callbacks* io;
    lzx_workers* workers;
    lzx_file_header header;
    lzx_encode_options encode;
    uint64_t span_bytes;
    std::deque<encode_job*> pending;
    std::vector<encode_job*> spare;
    std::vector<lzx_file_span> spans;
    lzx_file_hasher content{};
    uint64_t decoded = 0;
    uint64_t member_bytes = 0;
    uint64_t written = 0;
    int32_t failed = LZX_OK;
};

void run_encode(void* arg) {
    auto* j = static_cast<encode_job*>(arg);
    j->result = lzx_file_encode_span(&j->driver->header, &j->driver->encode, j->first_frame, j->final,
                                     j->in.bytes.get(), j->in_have, j->out.bytes.get(), &j->out_bytes, &j->span);
}

encode_job* new_encode_job(encode_driver* e) {
    encode_job* j = nullptr;
    if (!e->spare.empty()) {
        j = e->spare.back();
        e->spare.pop_back();
    } else {
        j = new (std::nothrow) encode_job();
        if (!j) return nullptr;
    }
    const size_t n = static_cast<size_t>(e->span_bytes);
    if (!reserve(&j->in, n) || !reserve(&j->out, LZX_FILE_RECORD_BYTES + lzx_encode_bound(n))) {
        e->spare.push_back(j);
        return nullptr;
    }
    j->driver = e;
    j->in_have = 0;
    j->job = {run_encode, j, nullptr, 0};
    return j;
}

// Reads until the span is full or the input ends.
int32_t fill(encode_driver* e, encode_job* j) {
    while (j->in_have < e->span_bytes) {
        const size_t ask = static_cast<size_t>(e->span_bytes) - j->in_have;
        const int64_t got = e->io->read(e->io->opaque, j->in.bytes.get() + j->in_have, ask);
        if (got < 0 || static_cast<uint64_t>(got) > ask) return LZX_ERR_READ;
        if (got == 0) break;
        j->in_have += static_cast<size_t>(got);
    }
    return LZX_OK;
}

void finish_encoded(encode_driver* e) {
    encode_job* j = e->pending.front();
    e->pending.pop_front();
    lzx_workers_wait(e->workers, &j->job);
    if (e->failed == LZX_OK) {
        int32_t rc = j->result;
        if (rc == LZX_OK) rc = write_out(e->io, j->out.bytes.get(), j->out_bytes, &e->written);
        if (rc == LZX_OK) {
            try {
                e->spans.push_back(j->span);
            } catch (const std::bad_alloc&) {
                rc = LZX_ERR_MEMORY;
            }
        }
        if (rc == LZX_OK) {
            lzx_file_hash_u64(&e->content, j->span.check);
            e->decoded += j->span.decoded_size;
            e->member_bytes += j->out_bytes;
        } else {
            e->failed = rc;
        }
    }
    e->spare.push_back(j);
}

int32_t run_encoder(encode_driver* e) {
    uint8_t header[LZX_FILE_HEADER_BYTES];
    lzx_file_put_header(&e->header, header);
    int32_t rc = write_out(e->io, header, sizeof header, &e->written);
    if (rc != LZX_OK) return rc;
    e->member_bytes = sizeof header;
    const size_t limit = pending_limit(e->workers, e->span_bytes, false);
    const uint64_t span_frames = e->span_bytes / LZX_FRAME_SIZE;
    encode_job* next = new_encode_job(e);
    if (!next) return LZX_ERR_MEMORY;
    if ((rc = fill(e, next)) != LZX_OK) return e->spare.push_back(next), rc;
    for (uint64_t index = 0; next->in_have > 0; index++) {
        // A full span is the last once no input follows it.
        encode_job* j = next;
        next = nullptr;
        j->final = true;
        if (j->in_have == e->span_bytes) {
            if (!(next = new_encode_job(e))) rc = LZX_ERR_MEMORY;
            if (rc == LZX_OK) rc = fill(e, next);
            if (rc != LZX_OK) {
                if (next) e->spare.push_back(next);
                e->spare.push_back(j);
                return rc;
            }
            j->final = next->in_have == 0;
        }
        j->first_frame = index * span_frames;
        lzx_workers_submit(e->workers, &j->job);
        e->pending.push_back(j);
        while (!e->pending.empty() && lzx_workers_done(e->workers, &e->pending.front()->job)) finish_encoded(e);
        while (e->pending.size() > limit) finish_encoded(e);
        if (e->failed != LZX_OK) break;
        if (!next) break;
    }
    if (next) e->spare.push_back(next);
    while (!e->pending.empty()) finish_encoded(e);
    if (e->failed != LZX_OK) return e->failed;
    std::vector<uint8_t> end;
    try {
        end.resize(lzx_file_end_bytes(e->spans.size()));
    } catch (const std::bad_alloc&) {
        return LZX_ERR_MEMORY;
    }
    lzx_file_put_end(e->spans.data(), e->spans.size(), e->decoded, lzx_file_hash_end(&e->content), e->member_bytes,
                     end.data());
    return write_out(e->io, end.data(), end.size(), &e->written);
}

}  // namespace

int32_t lzx_file_decode_threads(uint32_t threads, const lzx_callbacks* io, lzx_file_info* info) {
    if (info) *info = lzx_file_info{};
    if (!io || !io->read) return LZX_ERR_ARGS;
    decode_driver d;
    d.io = io;
    if (lzx_file_decoder_create(0, &d.reader) != LZX_OK) return LZX_ERR_MEMORY;
    d.workers = lzx_workers_for(threads);
    if (!d.workers) {
        lzx_file_decoder_destroy(d.reader);
        return LZX_ERR_MEMORY;
    }
    lzx_file_decoder_defer(d.reader, &decode_hooks, &d);
    int32_t rc;
    try {
        rc = run_reader(&d);
    } catch (const std::bad_alloc&) {
        rc = LZX_ERR_MEMORY;
    }
    // Spans in flight come first: a failure of theirs is the earlier one.
    finish_all(&d);
    if (d.failed != LZX_OK) rc = d.failed;
    lzx_workers_destroy(d.workers);
    if (d.gathering) d.spare.push_back(d.gathering);
    for (decode_job* j : d.spare) delete j;
    drop_held(&d);
    if (info) lzx_file_decoder_info(d.reader, info);
    lzx_file_decoder_destroy(d.reader);
    return rc;
}

int32_t lzx_file_encode_threads(const lzx_file_options* options, uint32_t threads, const lzx_callbacks* io) {
    if (!io || !io->read || !io->write) return LZX_ERR_ARGS;
    encode_driver e;
    e.io = io;
    int32_t rc = lzx_file_settings(options, &e.header, &e.encode, &e.span_bytes);
    if (rc != LZX_OK) return rc;
    if (lzx_file_hash_begin(&e.content) != LZX_OK) return LZX_ERR_MEMORY;
    e.workers = lzx_workers_for(threads);
    if (!e.workers) {
        lzx_file_hash_free(&e.content);
        return LZX_ERR_MEMORY;
    }
    try {
        rc = run_encoder(&e);
    } catch (const std::bad_alloc&) {
        rc = LZX_ERR_MEMORY;
    }
    while (!e.pending.empty()) finish_encoded(&e);
    lzx_workers_destroy(e.workers);
    for (encode_job* j : e.spare) delete j;
    if (e.content.state) lzx_file_hash_free(&e.content);
    return rc;
}
