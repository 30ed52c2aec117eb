// A raw stream with reset points encoded on several cores: the input read
// a span of whole reset intervals at a time, each span encoded on its own
// by a pool thread (as lzx_encode_memory encodes one, from its reset point),
// and the spans written in order, which joined are byte for byte the stream
// of one call over the whole input.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "lzx/format.h"
#include "lzx/lzx.h"
#include "lzx/workers.h"

namespace {

// A span: whole reset intervals, about this much input.
constexpr uint64_t SPAN_TARGET = uint64_t{8} << 20;
constexpr uint64_t SPAN_MAX = uint64_t{1} << 30;

struct span_job {
    lzx_job job;
    lzx_encode_options options;
    std::unique_ptr<uint8_t, lzx_span_buffer_free> in, out;
    size_t in_have = 0;
    size_t out_capacity = 0;
    size_t out_bytes = 0;
    int32_t result = LZX_OK;
};

void run_span(void* arg) {
    auto* j = static_cast<span_job*>(arg);
    j->result = lzx_encode_memory(j->in.get(), j->in_have, j->out.get(), j->out_capacity, &j->options, &j->out_bytes);
}

struct driver {
    const lzx_callbacks* io;
    lzx_workers* workers;
    size_t span_bytes;
    std::deque<span_job*> pending;
    std::vector<span_job*> spare;
    int32_t failed = LZX_OK;
};

span_job* new_job(driver* d) {
    if (!d->spare.empty()) {
        span_job* j = d->spare.back();
        d->spare.pop_back();
        j->in_have = 0;
        return j;
    }
    auto* j = new (std::nothrow) span_job();
    if (!j) return nullptr;
    j->out_capacity = lzx_encode_bound(d->span_bytes);
    j->in.reset(lzx_span_buffer(d->span_bytes));
    j->out.reset(lzx_span_buffer(j->out_capacity));
    if (!j->in || !j->out) {
        delete j;
        return nullptr;
    }
    return j;
}

int32_t fill(driver* d, span_job* j) {
    while (j->in_have < d->span_bytes) {
        const size_t ask = d->span_bytes - j->in_have;
        const int64_t got = d->io->read(d->io->opaque, j->in.get() + j->in_have, ask);
        if (got < 0 || static_cast<uint64_t>(got) > ask) return LZX_ERR_READ;
        if (got == 0) break;
        j->in_have += static_cast<size_t>(got);
    }
    return LZX_OK;
}

void finish_front(driver* d) {
    span_job* j = d->pending.front();
    d->pending.pop_front();
    lzx_workers_wait(d->workers, &j->job);
    if (d->failed == LZX_OK) {
        d->failed = j->result;
        if (d->failed == LZX_OK && j->out_bytes > 0 && d->io->write(d->io->opaque, j->out.get(), j->out_bytes) != 0)
            d->failed = LZX_ERR_WRITE;
    }
    d->spare.push_back(j);
}

int32_t run(driver* d, const lzx_encode_options* options) {
    const uint64_t span_frames = d->span_bytes / LZX_FRAME_SIZE;
    const uint32_t threads = lzx_workers_threads(d->workers);
    const size_t limit = threads == 0 ? 1 : threads + 2;
    span_job* next = new_job(d);
    if (!next) return LZX_ERR_MEMORY;
    int32_t rc = fill(d, next);
    // An empty input is a stream too: one span of nothing.
    for (uint64_t index = 0; rc == LZX_OK && next; index++) {
        span_job* j = next;
        next = nullptr;
        bool final = true;
        if (j->in_have == d->span_bytes) {
            if (!(next = new_job(d))) rc = LZX_ERR_MEMORY;
            if (rc == LZX_OK) rc = fill(d, next);
            final = rc != LZX_OK || next->in_have == 0;
        }
        if (rc != LZX_OK) {
            d->spare.push_back(j);
            break;
        }
        if (final && next) {
            d->spare.push_back(next);
            next = nullptr;
        }
        j->options = *options;
        j->options.first_frame = options->first_frame + index * span_frames;
        j->options.flags = final ? options->flags : options->flags | LZX_ENCODE_MORE;
        j->job = {run_span, j, nullptr, 0};
        lzx_workers_submit(d->workers, &j->job);
        d->pending.push_back(j);
        while (!d->pending.empty() && lzx_workers_done(d->workers, &d->pending.front()->job)) finish_front(d);
        while (d->pending.size() > limit) finish_front(d);
        if (d->failed != LZX_OK) break;
    }
    if (next) d->spare.push_back(next);
    while (!d->pending.empty()) finish_front(d);
    return rc != LZX_OK ? rc : d->failed;
}

}  // namespace

int32_t lzx_encode_threads(const lzx_encode_options* options, uint32_t threads, const lzx_callbacks* io) {
    if (!options || !io || !io->read || !io->write || options->reset_interval == 0) return LZX_ERR_ARGS;
    // The options as the encoder takes them, on an empty input, so that a
    // bad one is refused before any input is read.
    uint8_t probe[64] = {};
    size_t probe_bytes = 0;
    lzx_encode_options first = *options;
    first.flags |= LZX_ENCODE_MORE;
    if (lzx_encode_memory(probe, 0, probe, sizeof probe, &first, &probe_bytes) != LZX_OK) return LZX_ERR_ARGS;
    const uint64_t interval = uint64_t{options->reset_interval} * LZX_FRAME_SIZE;
    const uint64_t span = std::max<uint64_t>(1, SPAN_TARGET / interval) * interval;
    if (span > SPAN_MAX) return LZX_ERR_ARGS;
    driver d;
    d.io = io;
    d.span_bytes = static_cast<size_t>(span);
    d.workers = lzx_workers_for(threads);
    if (!d.workers) return LZX_ERR_MEMORY;
    int32_t rc;
    try {
        rc = run(&d, options);
    } catch (const std::bad_alloc&) {
        rc = LZX_ERR_MEMORY;
    }
    while (!d.pending.empty()) finish_front(&d);
    lzx_workers_destroy(d.workers);
    for (span_job* j : d.spare) delete j;
    return rc;
}
