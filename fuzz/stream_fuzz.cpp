// Fuzz target "stream": the push decoder (lzx_stream_decode) fed in pieces
// against lzx_decode_memory on the whole input, on arbitrary bytes. The
// first seven bytes pick the configuration and the pieces; the rest is the
// stream:
//
//   byte 0     configuration, bits 0-2: window bits 15 + (v % 7); bits 3-4:
//              frames between reset points, 0, 1, 2 or 5; bits 5-7: the
//              input buffer, IN_BUFS[v]
//   bytes 1-3  the expected output length, little-endian, of which the low
//              18 bits count (0: none)
//   byte 4     input pieces: the low nibble picks a size from IN_PIECES; a
//              nonzero high nibble seeds a draw of each piece's size from it
//   byte 5     output room, the same way from OUT_ROOM (0 among them)
//   byte 6     bit 0: the careful path alone (careful_only); bit 1: the end
//              of the input said by a call of its own, after the last piece
//
// What must hold for every input (a violation aborts):
//  - Every result is LZX_OK, LZX_STREAM_END, LZX_ERR_READ or LZX_ERR_DECODE;
//    no call uses more input or writes more output than it was given.
//  - The output is that of lzx_decode_memory, and so is the outcome:
//    LZX_STREAM_END where it gives LZX_OK, the same failure, after the same
//    bytes, where it fails. (Where its output does not fit REF_CAPACITY,
//    only that much is compared.)
//  - The decoder's read is never reached before the end of the input: the
//    bounds of its steps hold (bound_broken stays clear).
//  - A call with LZX_OK that uses and writes nothing could make no
//    progress: output waits and it has no room, or it brought no input.
//    LZX_OK with input left unused means the output is full.
//  - After LZX_STREAM_END or a failure, calls repeat the result and use and
//    write nothing.
//  - The input used by the end is the same however it came in pieces (the
//    whole input in one call included); without a length it is all of it.
//    With a length it is the stream: that prefix alone, decoded by
//    lzx_decode_memory, gives the same output with LZX_OK.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "lzx/decoder.h"
#include "lzx/stream.h"

namespace {

constexpr size_t CONTROL_BYTES = 7;
constexpr size_t MAX_STREAM_BYTES = 65536;
// Output compared at most, without a length: a short stream can stand for
// far more.
constexpr size_t REF_CAPACITY = size_t{1} << 18;

constexpr uint32_t IN_BUFS[8] = {LZX_STREAM_MIN_IN_BUF_SIZE, 4097, 4099, 6000, 8192, 65536, 131072,
                                 LZX_DEFAULT_IN_BUF_SIZE};
constexpr uint32_t RESET_INTERVALS[4] = {0, 1, 2, 5};
// 0 for the input: all that is left.
constexpr size_t IN_PIECES[16] = {0, 1, 2, 3, 4, 5, 7, 9, 10, 11, 16, 64, 1000, 1743, 1744, 4096};
constexpr size_t ANY = SIZE_MAX;
constexpr size_t OUT_ROOM[16] = {ANY, 1, 2, 3, 7, 10, 11, 100, 4095, 4096, 32767, 32768, 32769, 65536, 0, 131072};

struct setup {
    lzx_config config = LZX_DEFAULT_CONFIG;
    uint8_t in_plan = 0, out_plan = 0;
    bool careful = false;
    bool separate_end = false;
};

// Piece sizes: a fixed one (low nibble), or drawn from the table.
struct plan {
    const size_t* table;
    uint8_t code;
    uint32_t state;
};
size_t next_size(plan* p) {
    if ((p->code >> 4) == 0) return p->table[p->code & 15];
    p->state ^= p->state << 13;
    p->state ^= p->state >> 17;
    p->state ^= p->state << 5;
    return p->table[p->state >> 28];
}

struct outcome {
    int32_t code = LZX_OK;
    std::vector<uint8_t> out;
    size_t used = 0;         // input used in all, by the end
    bool cut_short = false;  // stopped at REF_CAPACITY of output before the end
};

bool pending(const lzx_stream* s) {
    return s->decoder->out_ptr != s->decoder->out_end;
}

// One whole run of the push decoder over the stream, in the pieces p and
// room q give (single: all of the input in the first call, ample room).
outcome push(const setup& f, const uint8_t* stream, size_t size, bool single) {
    lzx_stream* s = nullptr;
    FUZZ_CHECK(lzx_stream_create(&f.config, &s) == LZX_OK && s, "a valid configuration creates");
    s->decoder->careful_only = f.careful ? 1 : 0;
    plan in = {IN_PIECES, single ? uint8_t{0} : f.in_plan, 0x9E3779B9u * (f.in_plan | 1u)};
    plan room = {OUT_ROOM, single ? uint8_t{0} : f.out_plan, 0x85EBCA6Bu * (f.out_plan | 1u)};
    std::vector<uint8_t> buffer;
    outcome r;
    size_t pos = 0;
    bool want_room = false, want_input = false;
    const size_t call_limit = 4 * (size + REF_CAPACITY) + 1000;
    for (size_t calls = 0;; calls++) {
        FUZZ_CHECK(calls < call_limit, "the calls come to an end");
        size_t in_n = next_size(&in);
        if (in_n == 0 || in_n > size - pos) in_n = size - pos;
        if (want_input && in_n == 0 && pos < size) in_n = 1;
        size_t cap = std::min(next_size(&room), REF_CAPACITY + LZX_FRAME_SIZE);
        if (want_room && cap == 0) cap = 1;
        const bool ends = pos + in_n == size && (!f.separate_end || in_n == 0);
        buffer.resize(std::max<size_t>(cap, 1));
        size_t used = 99, written = 99;
        const bool waiting = pending(s);
        const int32_t code = lzx_stream_decode(s, stream + pos, in_n, &used, buffer.data(), cap, &written, ends);
        FUZZ_CHECK(!s->bound_broken, "no step reads before the end of the input");
        FUZZ_CHECK(code == LZX_OK || code == LZX_STREAM_END || code == LZX_ERR_READ || code == LZX_ERR_DECODE,
                   "a known result");
        FUZZ_CHECK(used <= in_n && written <= cap, "within what the call was given");
        if (code == LZX_OK && used < in_n) FUZZ_CHECK(written == cap, "input left only for want of room");
        r.out.insert(r.out.end(), buffer.data(), buffer.data() + written);
        FUZZ_CHECK(lzx_stream_total_out(s) == static_cast<int64_t>(r.out.size()), "total_out counts the output");
        pos += used;
        r.used = pos;
        if (code != LZX_OK) {
            r.code = code;
            break;
        }
        if (used == 0 && written == 0) {
            FUZZ_CHECK((waiting && cap == 0) || in_n == 0, "a call that could go on does");
            want_room = waiting;
            want_input = !waiting;
            FUZZ_CHECK(pos < size || !ends, "with the input ended and room, the stream goes on or ends");
        } else {
            want_room = want_input = false;
        }
        if (r.out.size() > REF_CAPACITY) {
            r.cut_short = true;
            break;
        }
    }
    if (!r.cut_short) {
        // The end repeats, without using or writing anything.
        size_t used = 99, written = 99;
        uint8_t byte;
        FUZZ_CHECK(
            lzx_stream_decode(s, nullptr, 0, &used, &byte, 1, &written, 1) == r.code && used == 0 && written == 0,
            "the end or the failure repeats");
        if (r.code != LZX_STREAM_END && pos < size)
            FUZZ_CHECK(lzx_stream_decode(s, stream + pos, size - pos, &used, &byte, 1, &written, 0) == r.code &&
                           used == 0 && written == 0,
                       "a failure is sticky");
    }
    lzx_stream_destroy(s);
    return r;
}

setup setup_from(const uint8_t* data, size_t size) {
    uint8_t b[CONTROL_BYTES] = {};
    for (size_t i = 0; i < CONTROL_BYTES && i < size; i++) b[i] = data[i];
    setup f;
    f.config.window_bits = LZX_MIN_WINDOW_BITS + (b[0] & 7) % 7;
    f.config.reset_interval = RESET_INTERVALS[(b[0] >> 3) & 3];
    f.config.in_buf_size = IN_BUFS[b[0] >> 5];
    f.config.length = (b[1] | b[2] << 8 | b[3] << 16) & 0x3FFFF;
    f.in_plan = b[4];
    f.out_plan = b[5];
    f.careful = b[6] & 1;
    f.separate_end = (b[6] & 2) != 0;
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > CONTROL_BYTES + MAX_STREAM_BYTES) return 0;
    const setup f = setup_from(data, size);
    const uint8_t* stream = size > CONTROL_BYTES ? data + CONTROL_BYTES : nullptr;
    const size_t stream_size = size > CONTROL_BYTES ? size - CONTROL_BYTES : 0;

    // The reference: the whole input in memory.
    const size_t capacity = f.config.length != 0 ? static_cast<size_t>(f.config.length) : REF_CAPACITY;
    std::vector<uint8_t> expected(capacity);
    size_t expected_bytes = 0;
    const int32_t expected_code =
        lzx_decode_memory(stream, stream_size, expected.data(), capacity, &f.config, &expected_bytes);
    expected.resize(expected_bytes);
    const bool fits = expected_code != LZX_ERR_WRITE;
    FUZZ_CHECK(fits || f.config.length == 0, "the reference has room for a stream's length");

    const outcome got = push(f, stream, stream_size, false);
    if (!fits) {
        FUZZ_CHECK(got.out.size() >= expected.size() && std::equal(expected.begin(), expected.end(), got.out.begin()),
                   "the frames that fit the reference are the push decoder's first");
        return 0;
    }
    FUZZ_CHECK(!got.cut_short, "no more output than the reference");
    FUZZ_CHECK(got.out == expected, "the same bytes as the whole input in memory");
    FUZZ_CHECK(got.code == (expected_code == LZX_OK ? LZX_STREAM_END : expected_code), "the same outcome");
    if (got.code != LZX_STREAM_END) return 0;

    // Where the stream ends in its input.
    const outcome whole = push(f, stream, stream_size, true);
    FUZZ_CHECK(whole.code == LZX_STREAM_END && whole.out == expected, "in one call, the same");
    FUZZ_CHECK(got.used == whole.used, "the input used by the end does not depend on the pieces");
    if (f.config.length == 0) {
        FUZZ_CHECK(got.used == stream_size, "without a length, all of the input is used");
    } else if (got.used < stream_size) {
        std::vector<uint8_t> again(capacity);
        size_t again_bytes = 0;
        FUZZ_CHECK(lzx_decode_memory(stream, got.used, again.data(), capacity, &f.config, &again_bytes) == LZX_OK &&
                       again_bytes == expected_bytes && std::equal(expected.begin(), expected.end(), again.begin()),
                   "the input used is the whole stream");
    }
    return 0;
}
