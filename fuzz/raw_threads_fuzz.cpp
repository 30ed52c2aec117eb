// Fuzz target "raw_threads": raw streams with reset points decoded on
// several cores (lzx_decode_threads, lzx_decode_memory_threads) against the
// sequential decoder, lzx_decode_memory, on streams made to mislead the scan
// that guesses where reset intervals begin. The first eight bytes are
// controls; the rest is data:
//
//   byte 0     bits 0-1: window bits 15, 16, 17 or 21; bits 2-3: frames
//              between reset points, 1, 2, 3 or 4; bits 4-6: threads, 2 + v;
//              bit 7: the data is the stream itself, as it is (else it is
//              encoded first, with the encoder, into a valid stream)
//   byte 1     the expected length: bits 0-1 none, the data's, the data's
//              less (byte 2) bytes, or plus that many frames; bits 2-3:
//              the encoder's level, 0, 1, 3 or 5; bit 4: translation
//              (E8, size 12000000); bit 5: stored blocks only; bit 6:
//              matches across reset points
//   byte 2     the amount for byte 1's length
//   bytes 3-7  five edits of the encoded stream, one byte each: bits 0-2
//              the kind (0: none; 1: flip a byte; 2: copy the stream's
//              first 40 bytes there, over what is there, a false start; 3:
//              insert them; 4: cut the stream there; 5: zero 16 bytes; 6:
//              insert the whole stream there; 7: swap the two halves of
//              the stream at that point), bits 3-7 where, in 32nds of the
//              stream, rounded to even
//
// What must hold for every input (a violation aborts): the callback call
// gives the sequential decoder's bytes and result (where the sequential
// one does not fail for want of room); the buffer call, with the same
// room, its bytes, result and count; the counts the info gives add up.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encoder/encoder.h"
#include "fuzz/fuzz_target.h"
#include "lzx/lzx.h"

namespace {

constexpr size_t CONTROL_BYTES = 8;
constexpr size_t MAX_DATA_BYTES = 6 * 32768;
constexpr size_t CAPACITY = size_t{1} << 20;
constexpr uint32_t WINDOWS[4] = {15, 16, 17, 21};
constexpr int32_t LEVELS[4] = {0, 1, 3, 5};
constexpr size_t FALSE_START_BYTES = 40;

struct collected {
    std::vector<uint8_t> bytes;
};

int32_t collect(void* opaque, const void* bytes, size_t size) {
    auto* c = static_cast<collected*>(opaque);
    FUZZ_CHECK(size != 0, "writes carry bytes");
    const auto* b = static_cast<const uint8_t*>(bytes);
    c->bytes.insert(c->bytes.end(), b, b + size);
    return 0;
}

// Data of repeats and noise from the fuzzer's bytes, stretched so that a
// few bytes make several frames.
std::vector<uint8_t> stretch(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    if (size == 0) return out;
    const size_t want = std::min(MAX_DATA_BYTES, size * 97);
    out.reserve(want);
    for (size_t i = 0; out.size() < want; i++) {
        const uint8_t b = data[i % size];
        // Runs and repeats of what came before, so that the encoder finds
        // matches.
        if ((b & 7) == 0 && out.size() > 300) {
            const size_t from = out.size() - 1 - (b * 13u + i) % 300;
            for (size_t k = 0; k < 20u + (b >> 3); k++) out.push_back(out[from + k % (out.size() - from)]);
        } else {
            out.push_back(b);
        }
    }
    out.resize(want);
    return out;
}

void edit(std::vector<uint8_t>* stream, uint8_t op) {
    const uint32_t kind = op & 7;
    if (kind == 0 || stream->empty()) return;
    const std::vector<uint8_t> before = *stream;
    const size_t at = std::min(stream->size() - 1, (stream->size() * (op >> 3) / 32) & ~size_t{1});
    auto pos = stream->begin() + static_cast<ptrdiff_t>(at);
    const size_t head = std::min(FALSE_START_BYTES, before.size());
    switch (kind) {
        case 1: (*stream)[at] ^= 0x40; break;
        case 2: std::copy_n(before.begin(), std::min(head, stream->size() - at), pos); break;
        case 3: stream->insert(pos, before.begin(), before.begin() + static_cast<ptrdiff_t>(head)); break;
        case 4: stream->resize(at); break;
        case 5: std::fill_n(pos, std::min<size_t>(16, stream->size() - at), 0); break;
        case 6: stream->insert(pos, before.begin(), before.end()); break;
        default: std::rotate(stream->begin(), pos, stream->end()); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < CONTROL_BYTES) return 0;
    const uint8_t c0 = data[0], c1 = data[1], amount = data[2];
    const uint8_t* rest = data + CONTROL_BYTES;
    const size_t rest_bytes = size - CONTROL_BYTES;

    lzx_config config = LZX_DEFAULT_CONFIG;
    config.window_bits = WINDOWS[c0 & 3];
    config.reset_interval = 1 + ((c0 >> 2) & 3);
    const uint32_t threads = 2 + ((c0 >> 4) & 7);

    std::vector<uint8_t> stream, plain;
    if (c0 & 0x80) {
        stream.assign(rest, rest + rest_bytes);
    } else {
        plain = stretch(rest, rest_bytes);
        lzx_encoder_options o;
        o.level = LEVELS[(c1 >> 2) & 3];
        o.window_bits = config.window_bits;
        o.reset_interval = config.reset_interval;
        o.e8 = (c1 & 0x10) != 0;
        o.e8_size = o.e8 ? 12000000 : 0;
        if (c1 & 0x20) o.types = LZXENC_UNCOMPRESSED;
        o.cross_reset = (c1 & 0x40) != 0;
        if (lzx_encode(plain.data(), plain.size(), &o, &stream, nullptr) != LZXENC_OK) return 0;
        for (size_t k = 3; k < CONTROL_BYTES; k++) edit(&stream, data[k]);
    }
    const int64_t plain_bytes = static_cast<int64_t>(plain.empty() ? stream.size() * 3 : plain.size());
    switch (c1 & 3) {
        case 0: config.length = 0; break;
        case 1: config.length = plain_bytes; break;
        case 2: config.length = std::max<int64_t>(1, plain_bytes - amount); break;
        default: config.length = plain_bytes + int64_t{amount % 8} * 32768; break;
    }

    std::vector<uint8_t> want(CAPACITY);
    size_t want_bytes = 0;
    const int32_t want_rc =
        lzx_decode_memory(stream.data(), stream.size(), want.data(), want.size(), &config, &want_bytes);
    want.resize(want_bytes);

    collected got;
    const lzx_callbacks io = {nullptr, collect, &got};
    lzx_decode_info info;
    const int32_t rc = lzx_decode_threads(stream.data(), stream.size(), &config, threads, &io, &info);
    FUZZ_CHECK(info.output_bytes == got.bytes.size(), "the info counts what was written");
    FUZZ_CHECK(info.spans_in_order <= info.spans, "spans in order are spans");
    if (want_rc != LZX_ERR_WRITE) {
        FUZZ_CHECK(rc == want_rc, "the sequential decoder's result");
        FUZZ_CHECK(got.bytes == want, "the sequential decoder's bytes");
    } else {
        FUZZ_CHECK(got.bytes.size() >= want.size() && std::equal(want.begin(), want.end(), got.bytes.begin()),
                   "what fits of the sequential decoder's bytes");
    }

    std::vector<uint8_t> buffer(CAPACITY);
    size_t buffer_bytes = 0;
    const int32_t buffer_rc = lzx_decode_memory_threads(stream.data(), stream.size(), buffer.data(), buffer.size(),
                                                        &config, threads, &buffer_bytes);
    FUZZ_CHECK(buffer_rc == want_rc, "the buffer call's result is the sequential one");
    FUZZ_CHECK(buffer_bytes == want_bytes && std::equal(want.begin(), want.end(), buffer.begin()),
               "the buffer call's bytes are the sequential ones");
    return 0;
}
