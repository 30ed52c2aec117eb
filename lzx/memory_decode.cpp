// lzx_decode_memory: a whole stream from memory into a buffer, decoded
// straight into it. The output buffer is the decoder's history (direct
// decoding, decoder.h): frames are decoded where they stay, with no window
// of the decoder's own, no copy of a frame and nothing of one put back; the
// input is read where it lies. Call translation trails the decoding by a
// window, translating each frame in place once no match can read it any
// more. The frame that does not fit the buffer, decoded only for how the
// call ends, and the old way of the whole call (lzx_decode through a small
// io_system over the two buffers, which defines the results) go through
// the ring.
//
// lzx_decode_span_direct decodes one span of a stream the same way, from a
// reset point, for the .lzx reader's threads; the push decoder it stands in
// for defines its results.
#include "lzx/memory_decode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lzx/bit_input.h"
#include "lzx/decoder.h"
#include "lzx/e8_translate.h"
#include "lzx/fast_loop.h"
#include "lzx/frame_loop.h"

namespace {

// What the two handles of one call stand for: the input not yet read, and
// the output buffer with the room left in it.
struct memory_input {
    const uint8_t* next;
    size_t left;
};
struct memory_output {
    uint8_t* start;
    size_t used;
    size_t capacity;
};

io_file mem_open(const io_system*, const char*, int32_t) {
    return nullptr;  // the decoder opens no files
}
int32_t mem_close(io_file) {
    return 0;
}
int32_t mem_read(io_file file, void* buffer, int32_t bytes) {
    auto* in = reinterpret_cast<memory_input*>(file);
    if (bytes < 0) return -1;
    const size_t n = in->left < static_cast<size_t>(bytes) ? in->left : static_cast<size_t>(bytes);
    if (n > 0) std::memcpy(buffer, in->next, n);
    in->next += n;
    in->left -= n;
    return static_cast<int32_t>(n);
}
// A write that does not fit writes nothing, so that the buffer holds whole
// frames only.
int32_t mem_write(io_file file, const void* buffer, int32_t bytes) {
    auto* out = reinterpret_cast<memory_output*>(file);
    if (bytes < 0 || static_cast<size_t>(bytes) > out->capacity - out->used) return -1;
    if (bytes > 0) std::memcpy(out->start + out->used, buffer, static_cast<size_t>(bytes));
    out->used += static_cast<size_t>(bytes);
    return bytes;
}
int32_t mem_seek(io_file, int32_t, int32_t) {
    return -1;
}
int32_t mem_tell(io_file) {
    return 0;
}
void mem_message(io_file, const char*, ...) {}
void* mem_alloc(const io_system*, int32_t bytes) {
    return bytes < 0 ? nullptr : std::malloc(static_cast<size_t>(bytes));
}
void mem_free(void* pointer) {
    std::free(pointer);
}
void mem_copy(const void* source, void* destination, int32_t bytes) {
    if (bytes > 0) std::memcpy(destination, source, static_cast<size_t>(bytes));
}

const io_system memory_system = {mem_open, mem_close,   mem_read,  mem_write, mem_seek,
                                 mem_tell, mem_message, mem_alloc, mem_free,  mem_copy};

// lzx_decode's requests over the memory system, until the stream's length
// is out or decoding fails. With a length, exactly that many bytes; without,
// as many as the stream has, until running out of input ends it. Requests
// go in steps of whole frames, which never leave a frame half written: a
// step that ends on a frame boundary decodes the next frame and leaves it
// pending, and the next step writes it first.
int32_t decode_in_steps(lzx_decoder* d) {
    constexpr int64_t STEP = int64_t{1} << 30;
    int32_t rc = LZX_OK;
    for (;;) {
        const int64_t left = d->length != 0 ? d->length - d->offset : STEP;
        if (left == 0) break;
        rc = lzx_decode(d, static_cast<int32_t>(left < STEP ? left : STEP));
        if (rc != LZX_OK) break;
    }
    return rc;
}

// How a whole decode ends: without a length, running out of input is the
// stream's end.
int32_t call_result(const lzx_decoder* d, int32_t rc) {
    return d->length == 0 && rc == LZX_ERR_READ && lzx_input_ran_out(d) ? LZX_OK : rc;
}

int32_t decode_ring(const void* input, size_t input_bytes, void* output, size_t output_capacity,
                    const lzx_config* config, bool careful_only, size_t* output_bytes) {
    memory_input in = {static_cast<const uint8_t*>(input), input_bytes};
    memory_output out = {static_cast<uint8_t*>(output), 0, output_capacity};
    // The input is read in one piece where it fits the configured buffer; a
    // smaller buffer than configured decodes the same bytes and saves memory.
    lzx_config actual = *config;
    if (input_bytes < actual.in_buf_size) actual.in_buf_size = input_bytes < 2 ? 2 : static_cast<uint32_t>(input_bytes);
    lzx_decoder* d = nullptr;
    int32_t rc = lzx_create_with_config(&memory_system, reinterpret_cast<io_file>(&in), reinterpret_cast<io_file>(&out),
                                        &actual, &d);
    if (rc != LZX_OK) return rc;
    d->careful_only = careful_only ? 1 : 0;
    rc = call_result(d, decode_in_steps(d));
    lzx_destroy(d);
    *output_bytes = out.used;
    return rc;
}

// Frames decoded directly whose call translation is still to come. Matches
// read the bytes as decoded, untranslated, and never more than a window
// back, so a frame is translated in the buffer once the next frame to
// decode starts a window or more past its end, and the last window's frames
// at the end of the call; each as lzx_prepare_frame would have it, with
// what the decoder said when the frame was finished. A span keeps one frame
// more untranslated (lag): after a short last frame, the last window's
// bytes begin in the frame a window before it, and are wanted as decoded.
constexpr uint32_t MAX_WINDOW_FRAMES = LZX_MAX_WINDOW_SIZE / LZX_FRAME_SIZE;
constexpr uint32_t WAITING_FRAMES = 2 * MAX_WINDOW_FRAMES;
struct waiting_frame {
    int32_t position;          // e8_cur_pos at the frame's end
    int32_t translation_size;  // e8_file_size then
    uint32_t size;
    bool translate;
};
struct direct_run {
    uint8_t* output;
    uint64_t first_frame;    // the frame the output starts with; frames below count from it
    uint64_t window_frames;  // frames in a window
    uint64_t lag;            // frames left untranslated behind the next to decode
    uint64_t next;           // the first frame not yet translated (or passed over)
    // Frame n at n % WAITING_FRAMES: no more than lag of them waits.
    waiting_frame waiting[WAITING_FRAMES];
    // A span ends each frame as the push decoder does (stream.cpp,
    // end_frame): the rest of a word partly consumed is dropped without the
    // next word being taken, which changes nothing that follows but where
    // the input used at the stream's end is told to end.
    bool push_alignment;
};

// Translates the waiting frames before frame end.
void translate_before(direct_run* r, uint64_t end) {
    for (; r->next < end; r->next++) {
        const waiting_frame& f = r->waiting[r->next % WAITING_FRAMES];
        if (f.translate)
            lzx_e8_translate(r->output + r->next * LZX_FRAME_SIZE, static_cast<int32_t>(f.size), f.position,
                             f.translation_size);
    }
}

// Decodes frames straight into the output buffer, by the steps of
// lzx_decode's frame loop (decode_frame) less its output, while each frame
// fits the buffer whole: LZX_OK once the length is out, or with *no_room
// once the next frame does not fit; or the failure. A frame counts as
// delivered (offset) once finished.
int32_t decode_direct(lzx_decoder* d, direct_run* r, size_t output_capacity, bool* no_room) {
    const uint64_t start = r->first_frame * LZX_FRAME_SIZE;
    for (;;) {
        const int32_t frame_size = lzx_frame_size(d);
        if (d->length != 0 && frame_size == 0) return LZX_OK;
        if (output_capacity - (static_cast<uint64_t>(d->offset) - start) < static_cast<size_t>(frame_size)) {
            *no_room = true;
            return LZX_OK;
        }
        int32_t rc;
        if ((rc = lzx_start_frame(d)) != LZX_OK) return rc;
        if ((rc = lzx_decode_frame_runs(d, frame_size)) != LZX_OK) return rc;
        if (r->push_alignment && !d->input_end) drop_bits(d, d->bits_left % 16);
        if ((rc = lzx_close_frame(d, frame_size)) != LZX_OK) return rc;

        // The next frame reads no further back than a window from its start.
        const uint64_t frame = d->frame - r->first_frame;
        if (frame + 1 > r->lag) translate_before(r, frame + 1 - r->lag);
        const auto size = static_cast<uint32_t>(frame_size);
        r->waiting[frame % WAITING_FRAMES] = {d->e8_cur_pos, d->e8_file_size, size, lzx_frame_translates(d, size)};
        lzx_count_frame(d, size);
        d->offset += frame_size;
        const bool window_ends = d->window_pos == d->window_size;
        lzx_next_frame(d, frame_size);
        if (window_ends) d->window += d->window_size;
        // As the push decoder's watch (stream.cpp, end_frame): a whole window
        // above the floor, and no match can read below it.
        if (d->reach_watch && lzx_window_position(d) - d->reach_floor >= d->window_size) {
            d->reach_watch = 0;
            d->fast_loops = lzx_choose_direct_loops(d->window_size);
        }
    }
}

// The frame that does not fit the buffer is decoded all the same, as
// lzx_decode decodes it before its write fails, for how the call ends: a
// failure inside it, the input running out in it, or LZX_ERR_WRITE. It is
// never written, so neither its bytes nor the history they come from
// matter (no step of decoding looks at the bytes decoded, only at positions
// and offsets): it goes into a ring of its own, zeroed as lzx_create's is,
// from calloc, whose pages stay untouched until used. The memory system's
// free releases it with the decoder.
int32_t decode_last_in_ring(lzx_decoder* d, memory_output* out) {
    auto* ring = static_cast<uint8_t*>(std::calloc(d->window_size, 1));
    if (!ring) return LZX_ERR_MEMORY;
    d->window = ring;
    d->history_start = nullptr;
    d->history_end = nullptr;
    d->fast_loops = lzx_choose_fast_loops(d->window_size);
    out->used = static_cast<size_t>(d->offset);
    return decode_in_steps(d);
}

int32_t decode_direct_memory(const void* input, size_t input_bytes, void* output, size_t output_capacity,
                             const lzx_config* config, bool careful_only, size_t* output_bytes) {
    // All of the input is handed over in place below: read answers the end.
    memory_input in = {nullptr, 0};
    memory_output out = {static_cast<uint8_t*>(output), 0, output_capacity};
    auto* r = static_cast<direct_run*>(std::malloc(sizeof(direct_run)));
    if (!r) return LZX_ERR_MEMORY;
    lzx_decoder* d = nullptr;
    int32_t rc =
        lzx_create_direct(&memory_system, reinterpret_cast<io_file>(&in), reinterpret_cast<io_file>(&out), config, &d);
    if (rc != LZX_OK) {
        std::free(r);
        return rc;
    }
    d->careful_only = careful_only ? 1 : 0;
    // Never written through: lzx_fill_input writes to in_buf alone.
    d->in_ptr = const_cast<uint8_t*>(static_cast<const uint8_t*>(input));
    d->in_end = d->in_ptr + input_bytes;
    d->history_start = static_cast<uint8_t*>(output);
    d->history_end = d->history_start + output_capacity;
    d->window = d->history_start;

    r->output = d->history_start;
    r->first_frame = 0;
    r->window_frames = d->window_size / LZX_FRAME_SIZE;
    r->lag = r->window_frames;
    r->next = 0;
    r->push_alignment = false;
    bool no_room = false;
    rc = decode_direct(d, r, output_capacity, &no_room);
    // Every frame finished is final: the last window's are translated now.
    translate_before(r, d->frame);
    std::free(r);
    if (rc == LZX_OK && no_room) rc = decode_last_in_ring(d, &out);
    rc = call_result(d, rc);
    *output_bytes = static_cast<size_t>(d->offset);
    lzx_destroy(d);
    return rc;
}

// Where the input used ends once a span's frames are all out, as the push
// decoder tells it (stream.cpp, take_last_padding and give_back): all of it
// once the end of the input was read; else up to the end of the last word
// with bits consumed (every frame ends on a word, the words held whole are
// not consumed), and the padding byte of a last uncompressed block of odd
// length where the input holds it.
size_t span_input_used(const lzx_decoder* d, const uint8_t* in, size_t in_bytes) {
    if (d->input_end) return in_bytes;
    const size_t consumed = static_cast<size_t>(d->in_ptr - in) - 2 * static_cast<size_t>(d->bits_left / 16);
    const bool padding = d->block_type == 3 && (d->block_length & 1) && d->block_remaining == 0;
    return padding && consumed < in_bytes ? consumed + 1 : consumed;
}

// The span's frames, on a decoder set up for them.
int32_t decode_span_frames(lzx_decoder* d, direct_run* r, lzx_direct_span* s, size_t span_bytes) {
    bool no_room = false;
    const int32_t rc = decode_direct(d, r, span_bytes, &no_room);
    s->out_bytes = static_cast<size_t>(static_cast<uint64_t>(d->offset) - r->first_frame * LZX_FRAME_SIZE);
    if (rc == LZX_OK) {
        s->in_used = span_input_used(d, s->in, s->in_bytes);
        s->reached_back = d->reached_back != 0;
        s->e8_armed = d->e8_started != 0;
        s->block_remaining = d->block_remaining;
        s->odd_stored_block = d->block_type == 3 && (d->block_length & 1);
        s->input_end = d->input_end != 0;
        s->translation_size = d->e8_file_size;
        if (s->history) {
            // The last frames are still as decoded (lag).
            const size_t n = span_bytes < d->window_size ? span_bytes : d->window_size;
            std::memcpy(s->history, s->out + span_bytes - n, n);
            s->history_bytes = static_cast<uint32_t>(n);
        }
    }
    translate_before(r, d->frame - r->first_frame);
    return rc;
}

// The arguments as lzx_decode_memory checks them.
int32_t check_arguments(const void* input, size_t input_bytes, const void* output, size_t output_capacity,
                        const lzx_config* config, size_t* output_bytes) {
    if (output_bytes) *output_bytes = 0;
    if ((!input && input_bytes != 0) || (!output && output_capacity != 0) || !config || !output_bytes)
        return LZX_ERR_ARGS;
    return lzx_check_config(config);
}

}  // namespace

int32_t lzx_decode_memory_on(const lzx_memory_paths* paths, const void* input, size_t input_bytes, void* output,
                             size_t output_capacity, const lzx_config* config, size_t* output_bytes) {
    const int32_t rc = check_arguments(input, input_bytes, output, output_capacity, config, output_bytes);
    if (rc != LZX_OK) return rc;
    if (paths->ring)
        return decode_ring(input, input_bytes, output, output_capacity, config, paths->careful_only, output_bytes);
    return decode_direct_memory(input, input_bytes, output, output_capacity, config, paths->careful_only, output_bytes);
}

int32_t lzx_decode_memory(const void* input, size_t input_bytes, void* output, size_t output_capacity,
                          const lzx_config* config, size_t* output_bytes) {
    const lzx_memory_paths direct = {false, false};
    return lzx_decode_memory_on(&direct, input, input_bytes, output, output_capacity, config, output_bytes);
}

int32_t lzx_decode_span_direct(lzx_direct_span* s) {
    s->out_bytes = 0;
    s->in_used = 0;
    s->reached_back = false;
    s->history_bytes = 0;
    s->e8_armed = false;
    s->block_remaining = 0;
    s->odd_stored_block = false;
    s->input_end = false;
    s->translation_size = 0;
    const uint64_t start = s->first_frame * LZX_FRAME_SIZE;
    const auto span_bytes = static_cast<size_t>(static_cast<uint64_t>(s->config->length) - start);
    memory_input none = {nullptr, 0};
    memory_output unused = {nullptr, 0, 0};
    auto* r = static_cast<direct_run*>(std::malloc(sizeof(direct_run)));
    if (!r) return LZX_ERR_MEMORY;
    lzx_decoder* d = nullptr;
    int32_t rc = lzx_create_direct(&memory_system, reinterpret_cast<io_file>(&none), reinterpret_cast<io_file>(&unused),
                                   s->config, &d);
    if (rc != LZX_OK) {
        std::free(r);
        return rc;
    }
    // Never written through: lzx_fill_input writes to in_buf alone.
    d->in_ptr = const_cast<uint8_t*>(s->in);
    d->in_end = d->in_ptr + s->in_bytes;
    // Positions as a push decoder started at the span has them
    // (stream.cpp, start_at_point): the frame, the ring position, which
    // decides how offsets past the window alias, and translation counted
    // from the stream's start. window is where the ring's start would be,
    // before the buffer when the span starts inside a window: only window +
    // window_pos, inside the buffer, is ever used.
    const uint32_t ring_pos = static_cast<uint32_t>(start & (d->window_size - 1));
    d->frame = s->first_frame;
    d->offset = static_cast<int64_t>(start);
    d->window_pos = d->frame_pos = ring_pos;
    d->e8_cur_pos = static_cast<int32_t>(static_cast<uint32_t>(start));
    d->history_start = s->out - s->before;
    d->history_end = s->out + span_bytes;
    d->window = s->out - ring_pos;
    // The bytes held begin with the history in front, the floor of the
    // watch; a match that reads below it reads the zeros a fresh ring holds.
    d->reach_floor = start - s->before;
    if (s->watch && d->reach_floor != 0 && s->before < d->window_size) {
        d->reach_watch = 1;
        d->fast_loops = lzx_choose_watched_direct_loops(d->window_size);
    }

    r->output = s->out;
    r->first_frame = s->first_frame;
    r->window_frames = d->window_size / LZX_FRAME_SIZE;
    r->lag = r->window_frames + 1;
    r->next = 0;
    r->push_alignment = true;
    rc = decode_span_frames(d, r, s, span_bytes);
    std::free(r);
    lzx_destroy(d);
    return rc;
}

const char* lzx_strerror(int32_t result) {
    switch (result) {
        case LZX_OK: return "success";
        case LZX_STREAM_END: return "end of stream";
        case LZX_ERR_ARGS: return "invalid argument";
        case LZX_ERR_READ: return "input ended early or could not be read";
        case LZX_ERR_WRITE: return "output failed or is full";
        case LZX_ERR_DECODE: return "corrupt stream, or one that does not match the configuration";
        case LZX_ERR_CONFIG: return "configuration value out of range";
        case LZX_ERR_MEMORY: return "out of memory";
        case LZX_ERR_INTERNAL: return "internal error: the encoder's check of its stream failed";
        case LZX_ERR_FORMAT: return "not an .lzx file";
        case LZX_ERR_UNSUPPORTED: return "a version or feature of the .lzx format that this library does not know";
        case LZX_ERR_CORRUPT: return "corrupt data: sizes or checks disagree";
        case LZX_ERR_TRUNCATED: return "truncated: the input ended inside the file";
        case LZX_ERR_TRAILING: return "trailing garbage after the data";
        default: return "unknown result code";
    }
}
