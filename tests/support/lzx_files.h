// .lzx files made and read in memory for the tests and the fuzz targets:
// the push calls driven over whole buffers in pieces, the threaded calls
// over callbacks that read and write memory (with a failure where asked),
// and data that compresses and has calls to translate.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lzx/lzx.h"
#include "tests/support/stored_blocks.h"

namespace lzx_files {

using bytes = std::vector<uint8_t>;

struct result {
    int32_t code;
    bytes out;
    lzx_file_info info;
};

// Encodes data with lzx_file_encode, handing it over in pieces of piece bytes
// and taking the output in pieces of room bytes: LZX_STREAM_END and the file.
inline result encode(const bytes& data, const lzx_file_options& options, size_t piece = 1 << 20,
                     size_t room = 1 << 20) {
    result r{};
    lzx_file_encoder* e = nullptr;
    r.code = lzx_file_encoder_create(&options, &e);
    if (r.code != LZX_OK) return r;
    bytes buffer(room);
    size_t at = 0;
    while (r.code == LZX_OK) {
        const size_t n = std::min(piece, data.size() - at);
        size_t used = 0, written = 0;
        r.code = lzx_file_encode(e, data.data() + at, n, &used, buffer.data(), buffer.size(), &written,
                                 at + n == data.size());
        at += used;
        r.out.insert(r.out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
    }
    lzx_file_encoder_destroy(e);
    return r;
}

// Decodes file with lzx_file_decode in pieces; a call that makes no
// progress, which must not happen, ends it with LZX_ERR_INTERNAL.
inline result decode(const bytes& file, size_t piece = 1 << 20, size_t room = 1 << 20, uint32_t flags = 0) {
    result r{};
    lzx_file_decoder* d = nullptr;
    r.code = lzx_file_decoder_create(flags, &d);
    if (r.code != LZX_OK) return r;
    bytes buffer(room);
    size_t at = 0;
    while (r.code == LZX_OK) {
        const size_t n = std::min(piece, file.size() - at);
        size_t used = 0, written = 0;
        r.code = lzx_file_decode(d, file.data() + at, n, &used, buffer.data(), buffer.size(), &written,
                                 at + n == file.size());
        at += used;
        r.out.insert(r.out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
        if (r.code == LZX_OK && used == 0 && written == 0) r.code = LZX_ERR_INTERNAL;
    }
    lzx_file_decoder_info(d, &r.info);
    lzx_file_decoder_destroy(d);
    return r;
}

// Memory behind lzx_callbacks: input read in pieces of up to piece bytes
// (the piece varies, so reads end anywhere), output gathered; a read or a
// write fails once fail_read_at input bytes or fail_write_at output bytes
// have gone by (never by default).
struct memory_io {
    const bytes* input;
    size_t piece = 1 << 16;
    size_t at = 0;
    uint32_t turn = 0;
    bytes output;
    uint64_t fail_read_at = UINT64_MAX;
    uint64_t fail_write_at = UINT64_MAX;
    lzx_callbacks callbacks;
};

inline int64_t memory_read(void* opaque, void* buffer, size_t capacity) {
    auto* m = static_cast<memory_io*>(opaque);
    if (m->at >= m->fail_read_at) return -1;
    const size_t piece = 1 + (m->piece - 1) * (1 + m->turn++ % 3) / 3;
    const size_t n = std::min({capacity, piece, m->input->size() - m->at});
    std::copy_n(m->input->begin() + static_cast<std::ptrdiff_t>(m->at), n, static_cast<uint8_t*>(buffer));
    m->at += n;
    return static_cast<int64_t>(n);
}

inline int32_t memory_write(void* opaque, const void* bytes_in, size_t size) {
    auto* m = static_cast<memory_io*>(opaque);
    if (m->output.size() + size > m->fail_write_at) return 1;
    const auto* p = static_cast<const uint8_t*>(bytes_in);
    m->output.insert(m->output.end(), p, p + size);
    return 0;
}

inline void memory_io_init(memory_io* m, const bytes* input) {
    m->input = input;
    m->callbacks = {memory_read, memory_write, m};
}

inline result decode_threads(const bytes& file, uint32_t threads, size_t piece = 1 << 16) {
    memory_io m;
    memory_io_init(&m, &file);
    m.piece = piece;
    result r{};
    r.code = lzx_file_decode_threads(threads, &m.callbacks, &r.info);
    r.out = std::move(m.output);
    return r;
}

inline result encode_threads(const bytes& data, const lzx_file_options& options, uint32_t threads,
                             size_t piece = 1 << 16) {
    memory_io m;
    memory_io_init(&m, &data);
    m.piece = piece;
    result r{};
    r.code = lzx_file_encode_threads(&options, threads, &m.callbacks);
    r.out = std::move(m.output);
    return r;
}

// Text-like data with repeats and a few calls, so that spans compress and
// translation has operands to turn.
inline bytes sample_data(size_t size, uint32_t seed) {
    bytes noise = fixture_bytes(size, seed);
    bytes data(size);
    const char* words[] = {"frame ", "window ", "span ", "\xE8\x10\x20\x00\x00", "reset ", "check "};
    size_t i = 0;
    while (i < size) {
        const char* w = words[noise[i] % 6];
        for (const char* c = w; *c && i < size; c++) data[i++] = static_cast<uint8_t>(*c);
        if (i < size) data[i] = noise[i], i++;
    }
    return data;
}

// Spans of two frames (64 KiB) at level 1: many spans from little data.
inline lzx_file_options small_spans(uint32_t window_bits = 15, uint32_t e8 = 0) {
    lzx_file_options o = LZX_FILE_OPTIONS_INIT;
    o.level = 1;
    o.window_bits = window_bits;
    o.e8_size = e8;
    o.reset_interval = 1;  // a frame
    o.span_intervals = 2;  // spans of 64 KiB
    return o;
}

}  // namespace lzx_files
