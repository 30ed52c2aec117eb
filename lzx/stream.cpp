// The push decoder: lzx_stream_create, lzx_stream_decode and the rest. It
// drives the frame loop's steps (frame_loop.h) on a decoder of its own,
// feeding the decoder's input buffer with the caller's bytes and copying
// finished frames out to the caller's buffer.
//
// The steps are lzx_decode's own, but none can stop half way for want of
// input: each reads what it needs when it needs it. Each has a bound,
// though (stream.h): the most input it can take. So a step runs once the
// buffer holds its bound, and then never reads; a run of a block goes on
// element by element while the buffer holds one element's bound, and stops
// between two elements when it does not (run_stop_bytes). Once the input has ended,
// steps run whatever is buffered, and the reader's own end of the input
// (two zero bytes once, then LZX_ERR_READ) applies exactly as in
// lzx_decode: the decoder's read answers 0 then, and is reached nowhere
// else.
//
// A bound is what the worst case takes; the stream often takes far less.
// When the call's input runs out short of the next step's bound, the step
// is tried on what is buffered: the buffer is padded with zeros up to the
// bound, so that nothing is read, and the step is kept only when it consumed
// none of them. Consumed bits alone decide what a step does (a code, a field
// or a length is the same whatever bits follow it), so a step kept is the
// step the whole input would give; one that touched the padding, or failed
// (which the padding may have caused), is put back as it was, and waits for
// input. The steps tried so are small: a frame's start, a block header, one
// element. Between calls the buffer then holds only bytes that the next
// step is sure to consume: never bytes past the stream's end, which is why
// the input used at LZX_STREAM_END ends with the stream's last word. Within
// a call, what was taken and not consumed by the time output stops the call
// goes back to the caller (uncounted).
#include "lzx/stream.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "lzx/bit_input.h"
#include "lzx/fast_loop.h"
#include "lzx/frame_loop.h"

namespace {

// The decoder's io_system: both handles stand for the push decoder. The
// buffer is filled here, so read is reached only when it is empty, and that
// only once the input has ended (then it answers the end); anywhere else a
// bound was wrong. Output is copied out here: write is never called.
io_file no_open(const io_system*, const char*, int32_t) {
    return nullptr;
}
int32_t no_close(io_file) {
    return 0;
}
int32_t stream_read(io_file file, void*, int32_t) {
    auto* s = reinterpret_cast<lzx_stream*>(file);
    assert(s->ended);
    if (s->ended) return 0;
    s->bound_broken = 1;
    return -1;
}
int32_t stream_write(io_file file, const void*, int32_t) {
    reinterpret_cast<lzx_stream*>(file)->bound_broken = 1;
    assert(false);
    return -1;
}
int32_t no_seek(io_file, int32_t, int32_t) {
    return -1;
}
int32_t no_tell(io_file) {
    return 0;
}
void no_message(io_file, const char*, ...) {}
void* heap_alloc(const io_system*, int32_t bytes) {
    return bytes < 0 ? nullptr : std::malloc(static_cast<size_t>(bytes));
}
void heap_free(void* pointer) {
    std::free(pointer);
}
void heap_copy(const void* source, void* destination, int32_t bytes) {
    if (bytes > 0) std::memcpy(destination, source, static_cast<size_t>(bytes));
}

const io_system stream_system = {no_open, no_close,   stream_read, stream_write, no_seek,
                                 no_tell, no_message, heap_alloc,  heap_free,    heap_copy};

// The caller's buffers in one call, and what the call has done with them.
struct call_io {
    const uint8_t* in;  // the next byte not yet taken
    size_t in_left;
    size_t used;   // bytes taken into the decoder's buffer
    uint8_t* out;  // where the next output byte goes
    size_t out_left;
    size_t written;
    bool input_ends;
};

// What a call does when it cannot go on.
enum step_outcome { STEP_DONE, STEP_WAITS };

size_t buffered(const lzx_decoder* d) {
    return static_cast<size_t>(d->in_end - d->in_ptr);
}

// Makes room in the buffer for want bytes (at most its size) from in_ptr,
// moving the bytes not yet taken to its start when its end is too near.
// Whole words held go back into the buffer first (lzx_return_words), so
// that nothing before in_ptr is needed again.
void make_room(lzx_decoder* d, size_t want) {
    if (static_cast<size_t>(d->in_buf + d->in_buf_size - d->in_ptr) >= want) return;
    // Only a read refills the buffer, and only at the end of the input,
    // when nothing is taken any more.
    assert(!d->input_end);
    lzx_return_words(d);
    const size_t n = buffered(d);
    std::memmove(d->in_buf, d->in_ptr, n);
    d->in_ptr = d->in_buf;
    d->in_end = d->in_buf + n;
}

// Takes the call's input for a step that can use want bytes from in_ptr: as
// many as the buffer lacks of them and has room for. Once all of the call's
// input is taken, input_ends takes effect.
void take_input(lzx_stream* s, call_io* c, size_t want) {
    lzx_decoder* d = s->decoder;
    want = std::min<size_t>(want, d->in_buf_size);
    if (c->in_left != 0 && buffered(d) < want) {
        make_room(d, want);
        const size_t n = std::min(c->in_left, want - buffered(d));
        std::memcpy(d->in_end, c->in, n);
        d->in_end += n;
        c->in += n;
        c->in_left -= n;
        c->used += n;
    }
    if (c->in_left == 0 && c->input_ends) s->ended = 1;
}

// Gives back to the caller what this call took and the decoder has not
// consumed, as the call stops for want of room or at the end of the stream:
// whatever the stream needs next is given again with the next call's input,
// and whatever lies past its end is never counted. Once a read has found
// the end, everything was consumed.
void give_back(lzx_stream* s, call_io* c) {
    lzx_decoder* d = s->decoder;
    if (d->input_end) return;
    lzx_return_words(d);
    const size_t back = std::min(buffered(d), c->used);
    d->in_end -= back;
    c->used -= back;
    // Bytes of this call are left: the input has not ended after all.
    if (back != 0) s->ended = 0;
}

// What a step of the kind may change: the code lengths only for headers
// and frame starts, window bytes only for an element.
void save_state(lzx_stream* s, bool element) {
    const lzx_decoder* d = s->decoder;
    lzx_stream_saved* k = &s->saved;
    k->bit_buffer = d->bit_buffer;
    k->bits_left = d->bits_left;
    k->in_ptr = d->in_ptr;
    k->window_pos = d->window_pos;
    k->r0 = d->r0;
    k->r1 = d->r1;
    k->r2 = d->r2;
    k->block_length = d->block_length;
    k->block_remaining = d->block_remaining;
    k->e8_file_size = d->e8_file_size;
    k->error = d->error;
    k->run_left = s->run_left;
    k->e8_started = d->e8_started;
    k->block_type = d->block_type;
    k->header_read = d->header_read;
    k->reached_back = d->reached_back;
    k->window_bytes = element ? std::min(LZX_MAX_MATCH, d->ring_size - d->window_pos) : 0;
    std::memcpy(k->window, d->window + d->window_pos, k->window_bytes);
    if (element) return;
    static_assert(sizeof k->main_lengths == sizeof d->main_lengths &&
                  sizeof k->length_lengths == sizeof d->length_lengths &&
                  sizeof k->aligned_lengths == sizeof d->aligned_lengths);
    std::memcpy(k->main_lengths, d->main_lengths, sizeof k->main_lengths);
    std::memcpy(k->length_lengths, d->length_lengths, sizeof k->length_lengths);
    std::memcpy(k->aligned_lengths, d->aligned_lengths, sizeof k->aligned_lengths);
}

// Puts back what save_state kept. The decode tables a block header built
// from the lengths put back are left as they are: nothing reads them before
// the same header is read again, which builds them anew.
void restore_state(lzx_stream* s, bool element) {
    lzx_decoder* d = s->decoder;
    const lzx_stream_saved* k = &s->saved;
    d->bit_buffer = k->bit_buffer;
    d->bits_left = k->bits_left;
    d->in_ptr = k->in_ptr;
    d->window_pos = k->window_pos;
    d->r0 = k->r0;
    d->r1 = k->r1;
    d->r2 = k->r2;
    d->block_length = k->block_length;
    d->block_remaining = k->block_remaining;
    d->e8_file_size = k->e8_file_size;
    d->error = k->error;
    s->run_left = k->run_left;
    d->e8_started = k->e8_started;
    d->block_type = k->block_type;
    d->header_read = k->header_read;
    d->reached_back = k->reached_back;
    std::memcpy(d->window + d->window_pos, k->window, k->window_bytes);
    if (element) return;
    std::memcpy(d->main_lengths, k->main_lengths, sizeof k->main_lengths);
    std::memcpy(d->length_lengths, k->length_lengths, sizeof k->length_lengths);
    std::memcpy(d->aligned_lengths, k->aligned_lengths, sizeof k->aligned_lengths);
}

// The steps that are tried on too little input.
enum step_kind { FRAME_START, BLOCK_HEADER, ONE_ELEMENT };

int32_t run_step(lzx_stream* s, step_kind kind) {
    switch (kind) {
        case FRAME_START: return lzx_start_frame(s->decoder);
        case BLOCK_HEADER: return lzx_read_block_header(s->decoder);
        default: return lzx_decode_run(s->decoder, 1, &s->run_left);
    }
}

// Tries a step on the buffered input, fewer bytes than its bound, padded
// with zeros up to the bound. Kept (true) when it succeeded and consumed
// only input bytes: every byte up to the end of the last word it consumed
// bits of (or the last plain byte) lies before the padding. Otherwise it
// is undone (false).
bool try_step(lzx_stream* s, step_kind kind, uint32_t bound) {
    lzx_decoder* d = s->decoder;
    make_room(d, bound);
    uint8_t* const input_end = d->in_end;
    std::memset(input_end, 0, bound - buffered(d));
    d->in_end = d->in_ptr + bound;
    save_state(s, kind == ONE_ELEMENT);
    const int32_t rc = run_step(s, kind);
    // The words held whole follow what was consumed.
    const uint8_t* consumed_end = d->in_ptr - 2 * (d->bits_left / 16);
    const bool kept = rc == LZX_OK && consumed_end <= input_end;
    if (kept) {
        lzx_return_words(d);  // none of the padding stays taken
    } else {
        restore_state(s, kind == ONE_ELEMENT);
    }
    d->in_end = input_end;
    return kept;
}

// A step of at most bound bytes: run when they are buffered (or the input
// has ended), else tried on what is.
step_outcome bounded_step(lzx_stream* s, call_io* c, step_kind kind, uint32_t bound, int32_t* rc) {
    take_input(s, c, bound);
    if (buffered(s->decoder) >= bound || s->ended) {
        *rc = run_step(s, kind);
        return STEP_DONE;
    }
    if (!try_step(s, kind, bound)) return STEP_WAITS;
    *rc = LZX_OK;
    return STEP_DONE;
}

// The next part of the run. Plain bytes: as many as are buffered. Elements:
// as many as the buffer holds, the run stopping by itself before the first
// for which it holds less than an element's bound; with less than that to
// begin with, one element is tried. Once the input has ended, the rest.
step_outcome run_part(lzx_stream* s, call_io* c, int32_t* rc) {
    lzx_decoder* d = s->decoder;
    const auto left = static_cast<uint32_t>(s->run_left);
    if (d->block_type == 3) {
        take_input(s, c, left);
        const auto part = static_cast<uint32_t>(std::min<size_t>(left, buffered(d)));
        if (part == 0 && !s->ended) return STEP_WAITS;
        *rc = lzx_decode_run(d, static_cast<int32_t>(s->ended ? left : part), &s->run_left);
        return STEP_DONE;
    }
    take_input(s, c, std::min(lzx_stream_run_bytes(left), LZX_STREAM_RUN_INPUT_BYTES));
    d->run_stop_bytes = s->ended ? 0 : static_cast<int32_t>(LZX_STREAM_ELEMENT_BYTES);
    if (s->ended || buffered(d) >= LZX_STREAM_ELEMENT_BYTES) {
        *rc = lzx_decode_run(d, static_cast<int32_t>(left), &s->run_left);
        return STEP_DONE;
    }
    if (!try_step(s, ONE_ELEMENT, LZX_STREAM_ELEMENT_BYTES)) return STEP_WAITS;
    *rc = LZX_OK;
    return STEP_DONE;
}

// The end of a frame. Its word alignment takes the next word when fewer
// than 16 bits are held, only to drop what is left of the current one.
// Until the end of the input is found that word is there, or the end stands
// for it: leaving it untaken changes nothing that follows (see
// lzx_return_words), so the frame ends without waiting for input that the
// stream may not even have. Once the end has been found, the alignment may
// fail, as in lzx_decode.
int32_t end_frame(lzx_stream* s) {
    lzx_decoder* d = s->decoder;
    if (!d->input_end) drop_bits(d, d->bits_left % 16);
    const int32_t rc = lzx_end_frame(d, s->frame_size);
    if (rc != LZX_OK) return rc;
    lzx_next_frame(d, s->frame_size);
    s->in_frame = 0;
    // A whole window above the floor: no match can read below it now, so
    // the watch ends, and with it the watched build of the fast loop.
    if (d->reach_watch && lzx_window_position(d) - d->reach_floor >= d->window_size) {
        d->reach_watch = 0;
        d->fast_loops = lzx_choose_doubled_loops(d->window_size);
    }
    return LZX_OK;
}

// The next step of the frame loop, in decode_frame's order (frame_loop.cpp).
step_outcome next_step(lzx_stream* s, call_io* c, int32_t* rc) {
    lzx_decoder* d = s->decoder;
    if (!s->in_frame) {
        // The frame has bytes to decode: the stream has not reached its length.
        s->frame_size = lzx_frame_size(d);
        const bool reset = lzx_frame_is_reset_point(d);
        const uint32_t bound =
            (reset ? LZX_STREAM_PADDING_BYTES : 0) + (reset || !d->header_read ? LZX_STREAM_HEADER_FIELD_BYTES : 0);
        const step_outcome o = bounded_step(s, c, FRAME_START, bound, rc);
        if (o == STEP_DONE && *rc == LZX_OK) s->in_frame = 1;
        return o;
    }
    const int32_t bytes_to_do =
        static_cast<int32_t>(d->frame_pos) + s->frame_size - static_cast<int32_t>(d->window_pos);
    if (bytes_to_do == 0) {
        *rc = end_frame(s);
        return STEP_DONE;
    }
    if (s->run_left == 0) {
        if (d->block_remaining == 0) return bounded_step(s, c, BLOCK_HEADER, LZX_STREAM_BLOCK_HEADER_BYTES, rc);
        s->run_left = lzx_begin_run(d, bytes_to_do);
    }
    return run_part(s, c, rc);
}

// A stream with a length ends once that many bytes are out, and its input
// with the padding byte of its last block, if that is an uncompressed block
// of odd length that it has decoded to its end.
step_outcome take_last_padding(lzx_stream* s, call_io* c) {
    lzx_decoder* d = s->decoder;
    if (d->block_type != 3 || !(d->block_length & 1) || d->block_remaining != 0 || d->input_end) return STEP_DONE;
    take_input(s, c, 1);
    if (buffered(d) != 0) {
        d->in_ptr += 1;
        return STEP_DONE;
    }
    return s->ended ? STEP_DONE : STEP_WAITS;
}

int32_t decode_call(lzx_stream* s, call_io* c) {
    lzx_decoder* d = s->decoder;
    for (;;) {
        // A finished frame goes out before anything more is decoded.
        if (d->out_ptr != d->out_end) {
            const size_t n = std::min(static_cast<size_t>(d->out_end - d->out_ptr), c->out_left);
            if (n != 0) std::memcpy(c->out, d->out_ptr, n);
            d->out_ptr += n;
            d->offset += static_cast<int64_t>(n);
            c->out += n;
            c->out_left -= n;
            c->written += n;
            if (d->out_ptr != d->out_end) {
                give_back(s, c);
                return LZX_OK;
            }
        }
        if (d->length != 0 && d->offset == d->length) {
            if (take_last_padding(s, c) == STEP_WAITS) return LZX_OK;
            s->finished = 1;
            give_back(s, c);
            return LZX_STREAM_END;
        }

        int32_t rc = LZX_OK;
        const step_outcome outcome = next_step(s, c, &rc);
        if (s->bound_broken) return lzx_fail(d, LZX_ERR_READ);
        if (outcome == STEP_WAITS) return LZX_OK;
        if (rc != LZX_OK) {
            // Without a length the stream ends with its input, once the
            // frames before are out (they are: the step ran).
            if (rc == LZX_ERR_READ && d->length == 0 && lzx_input_ran_out(d)) {
                s->finished = 1;
                return LZX_STREAM_END;
            }
            return rc;
        }
    }
}

}  // namespace

int32_t lzx_stream_create(const lzx_config* config, lzx_stream** stream) {
    if (!stream) return LZX_ERR_ARGS;
    *stream = nullptr;
    const int32_t checked = lzx_check_config(config);
    if (checked != LZX_OK) return checked;
    if (config->in_buf_size < LZX_STREAM_MIN_IN_BUF_SIZE) return LZX_ERR_CONFIG;

    auto* s = static_cast<lzx_stream*>(std::malloc(sizeof(lzx_stream)));
    if (!s) return LZX_ERR_MEMORY;
    *s = lzx_stream{};
    lzx_config actual = *config;
    actual.in_buf_size = std::min(actual.in_buf_size, LZX_STREAM_MAX_IN_BUF_SIZE);
    // A ring of twice the window: its fast copies keep nothing ahead of the
    // position decoded, and sources wrap half as often.
    const int32_t rc = lzx_create_doubled(&stream_system, reinterpret_cast<io_file>(s), reinterpret_cast<io_file>(s),
                                          &actual, &s->decoder);
    if (rc != LZX_OK) {
        std::free(s);
        return rc;
    }
    *stream = s;
    return LZX_OK;
}

int32_t lzx_stream_decode(lzx_stream* stream, const void* input, size_t input_bytes, size_t* input_used, void* output,
                          size_t output_capacity, size_t* output_written, int input_ends) {
    if (input_used) *input_used = 0;
    if (output_written) *output_written = 0;
    if (!stream || !input_used || !output_written || (!input && input_bytes != 0) || (!output && output_capacity != 0))
        return LZX_ERR_ARGS;
    if (stream->finished) return LZX_STREAM_END;
    if (stream->decoder->error != LZX_OK) return stream->decoder->error;
    if (stream->ended && input_bytes != 0) return LZX_ERR_ARGS;

    call_io c = {static_cast<const uint8_t*>(input),
                 input_bytes,
                 0,
                 static_cast<uint8_t*>(output),
                 output_capacity,
                 0,
                 input_ends != 0};
    const int32_t rc = decode_call(stream, &c);
    stream->total_in += c.used;
    *input_used = c.used;
    *output_written = c.written;
    return rc;
}

int64_t lzx_stream_total_out(const lzx_stream* stream) {
    return stream ? stream->decoder->offset : 0;
}

void lzx_stream_destroy(lzx_stream* stream) {
    if (!stream) return;
    lzx_destroy(stream->decoder);
    std::free(stream);
}

namespace {

// Whether a start point fits the configuration: a reset point no further
// than the length, an even input offset, and a history of at most a
// window that lies within the stream (nothing precedes its start).
bool start_point_fits(const lzx_config* config, const lzx_start_point* at) {
    if (at->frame != 0 && (config->reset_interval == 0 || at->frame % config->reset_interval != 0)) return false;
    // Output positions are signed 64-bit.
    if (at->frame > static_cast<uint64_t>(INT64_MAX) / LZX_FRAME_SIZE) return false;
    const uint64_t position = at->frame * LZX_FRAME_SIZE;
    if (config->length != 0 && static_cast<uint64_t>(config->length) < position) return false;
    if (at->input_offset & 1) return false;
    if (at->history_bytes != 0 && !at->history) return false;
    if (at->e8_position < -1 || at->e8_position > static_cast<int64_t>(UINT32_MAX)) return false;
    return at->history_bytes <= (size_t{1} << config->window_bits) && at->history_bytes <= position;
}

// Sets a fresh decoder (checked by the caller) to the start point.
void start_at_point(lzx_stream* s, const lzx_start_point* at) {
    lzx_decoder* d = s->decoder;
    const uint64_t position = at->frame * LZX_FRAME_SIZE;
    const uint32_t mask = d->ring_size - 1;
    d->frame = at->frame;
    d->offset = static_cast<int64_t>(position);
    d->window_pos = d->frame_pos = static_cast<uint32_t>(position & mask);
    // The window behind the point is what matches may read: zeros but for
    // the history. Creation zeroed the window behind position 0, the upper
    // half of the ring; behind any other point lies some of the lower half.
    if (d->window_pos != 0) std::memset(d->window, 0, d->window_size);
    // Counted through every frame before whose interval has a translation
    // size, as a decoder that read them would have; frames past the last
    // translated one never look at it.
    const uint64_t e8_position = at->e8_position < 0 ? position : static_cast<uint64_t>(at->e8_position);
    d->e8_cur_pos = static_cast<int32_t>(static_cast<uint32_t>(e8_position));
    d->e8_started = at->e8_armed != 0;
    // The history ends where the frame starts in the ring, and may wrap
    // from the ring's start to its end.
    const auto bytes = static_cast<uint32_t>(at->history_bytes);
    const auto* history = static_cast<const uint8_t*>(at->history);
    const uint32_t from = (d->window_pos - bytes) & mask;
    const uint32_t first = std::min(bytes, d->ring_size - from);
    if (first != 0) std::memcpy(d->window + from, history, first);
    if (bytes != first) std::memcpy(d->window, history + first, bytes - first);
    d->reach_floor = position - bytes;
    s->total_in = at->input_offset;
}

}  // namespace

int32_t lzx_stream_start_at(lzx_stream* s, uint64_t frame) {
    lzx_decoder* d = s->decoder;
    // Only a fresh decoder.
    if (d->offset != 0 || d->frame != 0 || d->in_ptr != d->in_end || s->in_frame || s->total_in != 0)
        return LZX_ERR_ARGS;
    lzx_config config = LZX_DEFAULT_CONFIG;
    config.window_bits = static_cast<uint32_t>(std::countr_zero(d->window_size));
    config.reset_interval = d->reset_interval;
    config.length = d->length;
    lzx_start_point at = LZX_START_POINT_INIT;
    at.frame = frame;
    if (!start_point_fits(&config, &at)) return LZX_ERR_ARGS;
    start_at_point(s, &at);
    return LZX_OK;
}

int32_t lzx_stream_create_at(const lzx_config* config, const lzx_start_point* at, lzx_stream** stream) {
    if (!stream) return LZX_ERR_ARGS;
    *stream = nullptr;
    const int32_t checked = lzx_check_config(config);
    if (checked != LZX_OK) return checked;
    if (!at || !start_point_fits(config, at)) return LZX_ERR_ARGS;
    lzx_stream* s = nullptr;
    const int32_t rc = lzx_stream_create(config, &s);
    if (rc != LZX_OK) return rc;
    start_at_point(s, at);
    *stream = s;
    return LZX_OK;
}

uint64_t lzx_stream_total_in(const lzx_stream* stream) {
    return stream ? stream->total_in : 0;
}

void lzx_stream_watch_reach(lzx_stream* s) {
    lzx_decoder* d = s->decoder;
    // Below a floor of 0 lie the zeros every decoder starts with; at a
    // window or more below the position, no match reaches under it.
    if (d->reach_floor == 0 || lzx_window_position(d) - d->reach_floor >= d->window_size) return;
    d->reach_watch = 1;
    d->fast_loops = lzx_choose_watched_loops(d->window_size);
}

int lzx_stream_reached_back(const lzx_stream* s) {
    return s->decoder->reached_back;
}

uint32_t lzx_stream_e8_position(const lzx_stream* s) {
    return static_cast<uint32_t>(s->decoder->e8_cur_pos);
}

int lzx_stream_e8_armed(const lzx_stream* s) {
    return s->decoder->e8_started;
}

uint32_t lzx_stream_history(const lzx_stream* s, uint8_t* out, uint32_t capacity) {
    const lzx_decoder* d = s->decoder;
    // Where decoding has reached: a short last frame ends at the length.
    uint64_t position = lzx_window_position(d);
    if (d->length != 0) position = std::min(position, static_cast<uint64_t>(d->length));
    const uint64_t held = std::min<uint64_t>(position - d->reach_floor, d->window_size);
    const auto bytes = static_cast<uint32_t>(std::min<uint64_t>(held, capacity));
    // The last byte decoded lies just before window_pos in the ring (at its
    // end when window_pos has wrapped to 0 after a frame).
    const uint32_t mask = d->ring_size - 1;
    const uint32_t from = (d->window_pos - bytes) & mask;
    const uint32_t first = std::min(bytes, d->ring_size - from);
    if (first != 0) std::memcpy(out, d->window + from, first);
    if (bytes != first) std::memcpy(out + first, d->window, bytes - first);
    return bytes;
}

int64_t lzx_stream_incomplete_bytes(const lzx_stream* stream) {
    if (!stream || !stream->finished) return 0;
    const lzx_decoder* d = stream->decoder;
    if (d->length != 0) return 0;
    return static_cast<int64_t>(d->window_pos - d->frame_pos);
}
