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
#include "lzx/memory_decode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
// what the decoder said when the frame was finished.
constexpr uint32_t MAX_WINDOW_FRAMES = LZX_MAX_WINDOW_SIZE / LZX_FRAME_SIZE;
struct waiting_frame {
    int32_t position;          // e8_cur_pos at the frame's end
    int32_t translation_size;  // e8_file_size then
    uint32_t size;
    bool translate;
};
struct direct_run {
    uint8_t* output;
    uint64_t window_frames;  // frames in a window
    uint64_t next;           // the first frame not yet translated (or passed over)
    // Frame n at n % MAX_WINDOW_FRAMES: no more than a window of them waits.
    waiting_frame waiting[MAX_WINDOW_FRAMES];
};

// Translates the waiting frames before frame end.
void translate_before(direct_run* r, uint64_t end) {
    for (; r->next < end; r->next++) {
        const waiting_frame& f = r->waiting[r->next % MAX_WINDOW_FRAMES];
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
    for (;;) {
        const int32_t frame_size = lzx_frame_size(d);
        if (d->length != 0 && frame_size == 0) return LZX_OK;
        if (output_capacity - static_cast<size_t>(d->offset) < static_cast<size_t>(frame_size)) {
            *no_room = true;
            return LZX_OK;
        }
        int32_t rc;
        if ((rc = lzx_start_frame(d)) != LZX_OK) return rc;
        int32_t bytes_to_do = static_cast<int32_t>(d->frame_pos) + frame_size - static_cast<int32_t>(d->window_pos);
        while (bytes_to_do > 0) {
            if (d->block_remaining == 0 && (rc = lzx_read_block_header(d)) != LZX_OK) return rc;
            const int32_t run = lzx_begin_run(d, bytes_to_do);
            bytes_to_do -= run;
            int32_t run_left = run;
            if ((rc = lzx_decode_run(d, run, &run_left)) != LZX_OK) return rc;
        }
        if ((rc = lzx_close_frame(d, frame_size)) != LZX_OK) return rc;

        // The next frame reads no further back than a window from its start.
        if (d->frame + 1 > r->window_frames) translate_before(r, d->frame + 1 - r->window_frames);
        const auto size = static_cast<uint32_t>(frame_size);
        r->waiting[d->frame % MAX_WINDOW_FRAMES] = {d->e8_cur_pos, d->e8_file_size, size,
                                                    lzx_frame_translates(d, size)};
        lzx_count_frame(d, size);
        d->offset += frame_size;
        const bool window_ends = d->window_pos == d->window_size;
        lzx_next_frame(d, frame_size);
        if (window_ends) d->window += d->window_size;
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
    r->window_frames = d->window_size / LZX_FRAME_SIZE;
    r->next = 0;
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
