// lzx_decode_memory: a whole stream from memory into a buffer, through a
// small io_system over the two buffers and the C heap.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lzx/decoder.h"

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

}  // namespace

int32_t lzx_decode_memory(const void* input, size_t input_bytes, void* output, size_t output_capacity,
                          const lzx_config* config, size_t* output_bytes) {
    if (output_bytes) *output_bytes = 0;
    if ((!input && input_bytes != 0) || (!output && output_capacity != 0) || !config || !output_bytes)
        return LZX_ERR_ARGS;
    int32_t rc = lzx_check_config(config);
    if (rc != LZX_OK) return rc;

    memory_input in = {static_cast<const uint8_t*>(input), input_bytes};
    memory_output out = {static_cast<uint8_t*>(output), 0, output_capacity};
    // The input is read in one piece where it fits the configured buffer; a
    // smaller buffer than configured decodes the same bytes and saves memory.
    lzx_config actual = *config;
    if (input_bytes < actual.in_buf_size) actual.in_buf_size = input_bytes < 2 ? 2 : static_cast<uint32_t>(input_bytes);
    lzx_decoder* d = nullptr;
    rc = lzx_create_with_config(&memory_system, reinterpret_cast<io_file>(&in), reinterpret_cast<io_file>(&out),
                                &actual, &d);
    if (rc != LZX_OK) return rc;

    // With a length, exactly that many bytes; without, as many as the
    // stream has, until running out of input ends it. Requests go in steps
    // of whole frames, which never leave a frame half written: a step that
    // ends on a frame boundary decodes the next frame and leaves it pending,
    // and the next step writes it first.
    constexpr int64_t STEP = int64_t{1} << 30;
    const int64_t length = config->length;
    for (;;) {
        const int64_t left = length != 0 ? length - d->offset : STEP;
        if (left == 0) break;
        rc = lzx_decode(d, static_cast<int32_t>(left < STEP ? left : STEP));
        if (rc != LZX_OK) break;
    }
    if (length == 0 && rc == LZX_ERR_READ && lzx_input_ran_out(d)) rc = LZX_OK;
    lzx_destroy(d);
    *output_bytes = out.used;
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
