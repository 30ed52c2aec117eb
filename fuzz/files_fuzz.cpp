// Fuzz target "files": the threaded .lzx reader (lzx_file_decode_threads)
// against the one-thread push reader (lzx_file_decode) on the same bytes.
// The first three bytes pick how; the rest is a file, or data made into one:
//
//   byte 0     bits 0-2: threads, THREADS[v]; bits 3-5: the pieces in which
//              both readers get their input, PIECES[v]; bit 6: the rest is
//              data to make a file of (else it is the file); bit 7: that
//              file's spans copy from before their reset points (the
//              encoder's cross_reset stream), else the writer's own file
//   byte 1     for a made file: window bits 15 + (v % 7); frames a span
//              1 + (v / 8 % 3); bit 7: call translation
//   byte 2     for a made file: damage, none for 0; else bits 0-1: cut it
//              short, flip a bit, both, or add one of its bytes at the end;
//              the place from bytes 3-4 (a fraction of the file)
//
// A made file holds 1 to 8 frames of data: the data bytes laid out again
// and again, every other round changed, so that spans repeat each other
// and translation has calls.
//
// What must hold (a violation aborts):
//  - A made file, undamaged, decodes with both readers to its data.
//  - The threaded result is the push reader's: LZX_OK where it gives
//    LZX_STREAM_END, the same failure where it fails.
//  - What the threaded reader wrote is a prefix of the push reader's
//    output, and all of it on success, with the same record of what was read.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "tests/support/lzx_files.h"
#include "tests/support/reaching_files.h"

namespace {

using lzx_files::bytes;

constexpr size_t CONTROL_BYTES = 5;
constexpr uint32_t THREADS[8] = {1, 2, 3, 4, 8, 2, 3, 16};
constexpr size_t PIECES[8] = {1, 7, 64, 1000, 4096, 65536, size_t{1} << 20, 333};

bytes spread(const uint8_t* data, size_t size, size_t frames) {
    bytes out(frames * LZX_FRAME_SIZE - (size % 97));
    if (size == 0) return out;
    for (size_t i = 0; i < out.size(); i++) {
        const size_t round = i / size;
        out[i] = static_cast<uint8_t>(data[i % size] ^ ((round & 1) ? static_cast<uint8_t>(round) : 0));
    }
    return out;
}

bytes make_file(const uint8_t* control, const uint8_t* data, size_t size, bytes* content) {
    const uint32_t window_bits = 15 + control[1] % 7;
    const uint32_t span_frames = 1 + control[1] / 8 % 3;
    const uint32_t e8 = (control[1] & 0x80) ? 1u << 20 : 0;
    *content = spread(data, size, 1 + (size % 8));
    if (control[0] & 0x80) {
        reaching_file f = make_reaching_file(*content, window_bits, span_frames, e8, 2);
        FUZZ_CHECK(!f.file.empty(), "a cross_reset stream cut into spans");
        return f.file;
    }
    lzx_file_options o = LZX_FILE_OPTIONS_INIT;
    o.level = 1;
    o.window_bits = window_bits;
    o.reset_interval = span_frames;
    o.e8_size = e8;
    lzx_files::result r = lzx_files::encode(*content, o);
    FUZZ_CHECK(r.code == LZX_STREAM_END, "the writer makes a file");
    return r.out;
}

void damage(bytes* file, const uint8_t* control) {
    if (control[2] == 0 || file->empty()) return;
    const size_t at = (static_cast<size_t>(control[3] | control[4] << 8) * file->size()) >> 16;
    const uint32_t how = control[2] & 3;
    if (how == 1 || how == 2) (*file)[at] ^= static_cast<uint8_t>(1u << (control[2] >> 5));
    if (how == 0 || how == 2) file->resize(at);
    if (how == 3) file->push_back((*file)[at]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < CONTROL_BYTES) return 0;
    const uint8_t* control = data;
    const uint32_t threads = THREADS[control[0] & 7];
    const size_t piece = PIECES[control[0] >> 3 & 7];
    bytes file, content;
    const bool made = (control[0] & 0x40) != 0;
    if (made) {
        file = make_file(control, data + CONTROL_BYTES, size - CONTROL_BYTES, &content);
        damage(&file, control);
    } else {
        file.assign(data + CONTROL_BYTES, data + size);
    }

    const lzx_files::result one = lzx_files::decode(file, piece, std::max<size_t>(piece, 4096));
    FUZZ_CHECK(one.code != LZX_ERR_INTERNAL, "the push reader makes progress");
    const lzx_files::result many = lzx_files::decode_threads(file, threads, piece);
    if (made && control[2] == 0) {
        FUZZ_CHECK(one.code == LZX_STREAM_END && one.out == content, "the push reader decodes a made file");
        FUZZ_CHECK(many.code == LZX_OK && many.out == content, "the threaded reader decodes a made file");
    }
    FUZZ_CHECK(many.code == (one.code == LZX_STREAM_END ? LZX_OK : one.code), "the same result");
    FUZZ_CHECK(many.out.size() <= one.out.size() && std::equal(many.out.begin(), many.out.end(), one.out.begin()),
               "what was written is a prefix of the push reader's output");
    if (many.code == LZX_OK) {
        FUZZ_CHECK(many.out.size() == one.out.size(), "all of it on success");
        FUZZ_CHECK(many.info.members == one.info.members && many.info.spans == one.info.spans &&
                       many.info.decoded_size == one.info.decoded_size &&
                       many.info.encoded_size == one.info.encoded_size &&
                       many.info.content_check == one.info.content_check,
                   "the same record of what was read");
    }
    return 0;
}
