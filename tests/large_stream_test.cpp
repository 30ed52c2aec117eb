// Streams past 2^31 and 2^32 output bytes, decoded through lzx_decode with
// an I/O table that makes the input as it is read (one reset span repeated,
// each frame's number written into its data) and checks the output as it is
// written, keeping none of it, and through the push decoder in small pieces
// made and checked the same way. The positions, lengths, frame numbers and
// requests all pass the 32-bit marks on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lzx/lzx.h"
#include "lzx/stream.h"
#include "tests/support/bit_writer.h"
#include "tests/support/stored_blocks.h"

namespace {

constexpr uint64_t FRAME = LZX_FRAME_SIZE;
// Frames past 2^32 bytes, a few over.
constexpr uint64_t FRAMES = (uint64_t{1} << 32) / FRAME + 3;
// Data offsets inside each frame: its number in 7-bit digits (never 0xE8),
// and the one call whose operand translation rewrites.
constexpr size_t NUMBER_AT = 8;
constexpr size_t NUMBER_DIGITS = 5;
constexpr size_t CALL_AT = 100;
// Translation applies to frames 0 .. 32768 and never after.
constexpr uint64_t LAST_TRANSLATED_FRAME = 32768;

// One reset span: a stream header with translation on, then one
// uncompressed block of a whole frame. Its bit fields end on a word, so the
// span repeats as bytes.
struct span_source {
    std::vector<uint8_t> span;
    std::vector<uint8_t> data;  // the frame's data as stored, number digits zero
    size_t data_at = 0;         // where the data starts in the span
    uint64_t pos = 0;           // bytes read so far
    uint64_t total = 0;         // bytes the stream has
};

uint8_t digit_of(uint64_t frame, size_t k) {
    return static_cast<uint8_t>(frame >> (7 * k) & 0x7F);
}

span_source make_source() {
    span_source s;
    s.data = fixture_bytes(FRAME, 77);
    for (uint8_t& b : s.data)
        if (b == 0xE8) b = 0x17;
    s.data[CALL_AT] = 0xE8;
    const uint8_t operand[4] = {0x10, 0x00, 0x00, 0x00};
    std::memcpy(&s.data[CALL_AT + 1], operand, 4);
    for (size_t k = 0; k < NUMBER_DIGITS; k++) s.data[NUMBER_AT + k] = 0;
    bit_writer w;
    put_stream_header(&w, true, 12000000);
    put_uncompressed_header(&w, static_cast<uint32_t>(FRAME));
    s.data_at = w.bytes.size();
    bit_writer_raw(&w, s.data.data(), s.data.size());
    s.span = bit_writer_finish(&w);
    s.total = FRAMES * s.span.size();
    return s;
}

int32_t source_read(io_file file, void* buffer, int32_t bytes) {
    auto* s = reinterpret_cast<span_source*>(file);
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t n = 0;
    const uint64_t size = s->span.size();
    while (n < bytes && s->pos < s->total) {
        const uint64_t frame = s->pos / size;
        const size_t at = static_cast<size_t>(s->pos % size);
        const size_t take = static_cast<size_t>(std::min<uint64_t>(size - at, static_cast<uint64_t>(bytes - n)));
        std::memcpy(out + n, s->span.data() + at, take);
        for (size_t k = 0; k < NUMBER_DIGITS; k++) {
            const size_t in_span = s->data_at + NUMBER_AT + k;
            if (in_span >= at && in_span < at + take) out[n + (in_span - at)] = digit_of(frame, k);
        }
        n += static_cast<int32_t>(take);
        s->pos += take;
    }
    return n;
}

// Checks every byte as it comes: each frame's data with its number; the
// call's operand rewritten in translated frames and as stored after them.
struct checking_sink {
    const span_source* source;
    uint64_t pos = 0;
    uint64_t bad = 0;                                             // pieces that differ from what they should be
    uint64_t rewritten = 0;                                       // translated frames whose operand changed
    uint64_t untranslated_calls = 0;                              // calls past the last translated frame left as stored
    std::vector<uint8_t> expected = std::vector<uint8_t>(FRAME);  // the current frame as stored
};

// Compares out with expected over [from, to) of the frame, clipped to the
// piece that starts at frame offset at.
bool same(const uint8_t* out, const uint8_t* expected, size_t at, size_t take, size_t from, size_t to) {
    from = std::max(from, at);
    to = std::min(to, at + take);
    return from >= to || std::memcmp(out + (from - at), expected + from, to - from) == 0;
}

int32_t sink_write(io_file file, const void* buffer, int32_t bytes) {
    auto* c = reinterpret_cast<checking_sink*>(file);
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (int32_t i = 0; i < bytes;) {
        const uint64_t frame = c->pos / FRAME;
        const size_t at = static_cast<size_t>(c->pos % FRAME);
        const size_t take = std::min<size_t>(FRAME - at, static_cast<size_t>(bytes - i));
        if (at == 0) {
            std::memcpy(c->expected.data(), c->source->data.data(), FRAME);
            for (size_t k = 0; k < NUMBER_DIGITS; k++) c->expected[NUMBER_AT + k] = digit_of(frame, k);
        }
        const bool translated = frame <= LAST_TRANSLATED_FRAME;
        const uint8_t* e = c->expected.data();
        const bool ok = translated
                            ? same(in + i, e, at, take, 0, CALL_AT + 1) && same(in + i, e, at, take, CALL_AT + 5, FRAME)
                            : same(in + i, e, at, take, 0, FRAME);
        if (!ok) c->bad++;
        // The operand's first byte, once it is in this piece.
        if (at <= CALL_AT + 1 && CALL_AT + 1 < at + take) {
            const bool stored = in[i + (CALL_AT + 1 - at)] == e[CALL_AT + 1];
            if (translated)
                c->rewritten += stored ? 0 : 1;
            else
                c->untranslated_calls += stored ? 1 : 0;
        }
        i += static_cast<int32_t>(take);
        c->pos += take;
    }
    return bytes;
}

io_file no_open(const io_system*, const char*, int32_t) {
    return nullptr;
}
int32_t no_close(io_file) {
    return 0;
}
int32_t no_seek(io_file, int32_t, int32_t) {
    return -1;
}
int32_t no_tell(io_file) {
    return 0;
}
void no_message(io_file, const char*, ...) {}

struct run_result {
    int32_t last;  // the result of the last call
    bool ran_out;
    int64_t total_out;
    checking_sink sink;
};

// Decodes the whole generated stream with requests of request bytes.
run_result run(int64_t length, int32_t request) {
    span_source source = make_source();
    io_system sys = stdio_system;  // its heap and copy
    sys.open = no_open;
    sys.close = no_close;
    sys.read = source_read;
    sys.write = sink_write;
    sys.seek = no_seek;
    sys.tell = no_tell;
    sys.message = no_message;
    run_result r = {LZX_OK, false, 0, {&source}};
    lzx_config config = LZX_DEFAULT_CONFIG;
    config.reset_interval = 1;
    config.length = length;
    config.in_buf_size = 1 << 20;
    lzx_decoder* d = nullptr;
    EXPECT_EQ(lzx_create_with_config(&sys, reinterpret_cast<io_file>(&source), reinterpret_cast<io_file>(&r.sink),
                                     &config, &d),
              LZX_OK);
    if (!d) return r;
    for (;;) {
        int64_t ask = request;
        if (length != 0) {
            if (lzx_total_out(d) == length) break;
            ask = std::min<int64_t>(ask, length - lzx_total_out(d));
        }
        r.last = lzx_decode(d, static_cast<int32_t>(ask));
        if (r.last != LZX_OK) break;
    }
    r.ran_out = lzx_input_ran_out(d);
    r.total_out = lzx_total_out(d);
    lzx_destroy(d);
    return r;
}

bool slow_here() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// Without a length the stream ends by running out of input after its last
// frame, every frame delivered once and in order; with a length that is not
// a whole number of frames, exactly that many bytes. Requests of 100 MiB
// (not a whole number of frames) and of 2^31 - 1 bytes both cross 2^31 and
// 2^32 within a call.
TEST(LargeStream, PastTwoAndFourGiBEveryFrameArrivesOnceInOrder) {
    if (slow_here()) GTEST_SKIP() << "4 GiB twice takes minutes under the sanitizers; the release presets run it";
    const int64_t whole = static_cast<int64_t>(FRAMES * FRAME);
    struct row {
        const char* name;
        int64_t length;
        int32_t request;
        int32_t last;
        int64_t total_out;
    };
    const row rows[] = {
        {"no length", 0, 104857600, LZX_ERR_READ, whole},
        {"a length short of the last frame", whole - 100, INT32_MAX, LZX_OK, whole - 100},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const run_result got = run(r.length, r.request);
        EXPECT_EQ(got.last, r.last);
        EXPECT_EQ(got.ran_out, r.last == LZX_ERR_READ);
        EXPECT_EQ(got.total_out, r.total_out);
        EXPECT_EQ(got.sink.pos, static_cast<uint64_t>(r.total_out));
        EXPECT_EQ(got.sink.bad, 0u);
        EXPECT_EQ(got.sink.rewritten, LAST_TRANSLATED_FRAME + 1);
        EXPECT_EQ(got.sink.untranslated_calls, FRAMES - LAST_TRANSLATED_FRAME - 1);
    }
}

// The same stream through the push decoder, in pieces of 1 to 8192 bytes
// into room of 1 to 65536, with a length 100 bytes short of the last frame:
// every byte arrives once, in order, translated where it should be, and at
// the end the input used stops right after the length's last byte, more
// than 4 GiB into the input. (Its copies are few and short, and it takes
// about two seconds under the sanitizers too.)
TEST(LargeStream, PastFourGiBThroughThePushDecoderInSmallPieces) {
    span_source source = make_source();
    checking_sink sink = {&source};
    const int64_t length = static_cast<int64_t>(FRAMES * FRAME) - 100;
    lzx_config config = LZX_DEFAULT_CONFIG;
    config.reset_interval = 1;
    config.length = length;
    config.in_buf_size = LZX_STREAM_MIN_IN_BUF_SIZE;
    lzx_stream* s = nullptr;
    ASSERT_EQ(lzx_stream_create(&config, &s), LZX_OK);

    std::vector<uint8_t> in(8192), out(65536);
    size_t held = 0;  // bytes at the start of in not used yet
    uint64_t used_in_all = 0;
    uint32_t x = 12345;
    int32_t rc = LZX_OK;
    for (uint64_t calls = 0; rc == LZX_OK && calls < (uint64_t{1} << 32); calls++) {
        x = x * 1664525u + 1013904223u;
        const size_t piece = 1 + (x >> 8) % in.size();
        const size_t room = 1 + (x * 2654435761u >> 8) % out.size();
        if (held < piece)
            held += static_cast<size_t>(
                source_read(reinterpret_cast<io_file>(&source), in.data() + held, static_cast<int32_t>(piece - held)));
        size_t used = 0, written = 0;
        rc = lzx_stream_decode(s, in.data(), held, &used, out.data(), room, &written, source.pos == source.total);
        ASSERT_FALSE(s->bound_broken);
        sink_write(reinterpret_cast<io_file>(&sink), out.data(), static_cast<int32_t>(written));
        std::memmove(in.data(), in.data() + used, held - used);
        held -= used;
        used_in_all += used;
    }
    EXPECT_EQ(rc, LZX_STREAM_END);
    EXPECT_EQ(lzx_stream_total_out(s), length);
    lzx_stream_destroy(s);
    EXPECT_EQ(sink.pos, static_cast<uint64_t>(length));
    EXPECT_EQ(sink.bad, 0u);
    EXPECT_EQ(sink.rewritten, LAST_TRANSLATED_FRAME + 1);
    EXPECT_EQ(sink.untranslated_calls, FRAMES - LAST_TRANSLATED_FRAME - 1);
    EXPECT_EQ(used_in_all, (FRAMES - 1) * source.span.size() + source.data_at + (FRAME - 100));
}

}  // namespace
