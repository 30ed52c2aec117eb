// The push decoder (lzx_stream_decode): its contract rule by rule, its output
// and outcome against lzx_decode_memory's however input and output are cut,
// where the input it uses ends, its memory over endless empty blocks, and
// the input bounds of its steps (stream.h) against the streams that take
// the most.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lzx/decoder.h"
#include "lzx/stream.h"
#include "tests/support/bit_writer.h"
#include "tests/support/canonical.h"
#include "tests/support/stored_blocks.h"

namespace {

constexpr uint32_t FRAME = LZX_FRAME_SIZE;
constexpr size_t ALL = SIZE_MAX;  // pieces: all that is left; room: ample

lzx_config config_of(int64_t length, uint32_t window_bits = 15, uint32_t reset_interval = 0,
                     uint32_t in_buf_size = LZX_STREAM_MIN_IN_BUF_SIZE) {
    lzx_config c = LZX_DEFAULT_CONFIG;
    c.window_bits = window_bits;
    c.reset_interval = reset_interval;
    c.length = length;
    c.in_buf_size = in_buf_size;
    return c;
}

// ---------------------------------------------------------------- fixtures

// One element of a compressed block: a literal, or a match of a slot
// (offset bits for slots from 3 on).
struct op {
    bool literal;
    uint8_t byte;
    uint32_t slot, length, offset_bits;
};
op lit(uint8_t byte) {
    return {true, byte, 0, 0, 0};
}
op match(uint32_t slot, uint32_t length, uint32_t offset_bits = 0) {
    return {false, 0, slot, length, offset_bits};
}

uint32_t output_of(const std::vector<op>& ops) {
    uint32_t n = 0;
    for (const op& o : ops) n += o.literal ? 1 : o.length;
    return n;
}

// Symbols listed cheapest first, padded to the two a code needs.
std::vector<uint32_t> with_spares(std::vector<uint32_t> symbols, uint32_t count) {
    for (uint32_t s = 0; symbols.size() < 2 && s < count; s++)
        if (std::find(symbols.begin(), symbols.end(), s) == symbols.end()) symbols.push_back(s);
    return symbols;
}
void add_once(std::vector<uint32_t>* symbols, uint32_t s) {
    if (std::find(symbols->begin(), symbols->end(), s) == symbols->end()) symbols->push_back(s);
}

// A verbatim (type 1) or aligned offset (type 2) block of ops at output
// position *pos, with complete codes over the symbols they use; returns its
// trees. The bits realign to a word at each frame's end, as the decoder
// does. deep is the number of splits towards the longest codes (16 bits, 7
// for the aligned tree) that each code's ladder takes, so that the symbols
// used last get the longest.
block_trees put_ops_block(bit_writer* w, held_lengths* held, uint32_t* pos, uint32_t type, const std::vector<op>& ops,
                          uint32_t slots = 30, uint32_t deep = 0) {
    std::vector<uint32_t> main, footers, aligned;
    for (const op& o : ops) {
        if (o.literal) {
            add_once(&main, o.byte);
            continue;
        }
        add_once(&main, match_element(o.slot, o.length));
        if (o.length >= 9) add_once(&footers, o.length - 9);
        if (type == 2 && o.slot >= 8) add_once(&aligned, o.offset_bits & 7);
    }
    auto code_lengths = [&](uint8_t* to, uint32_t count, std::vector<uint32_t> symbols, uint32_t max_bits) {
        symbols = with_spares(symbols, count);
        const uint32_t splits = std::min<uint32_t>(deep, static_cast<uint32_t>(symbols.size()) - 2);
        const std::vector<uint8_t> lengths = canonical_complete_lengths(count, symbols, splits, max_bits);
        std::copy(lengths.begin(), lengths.end(), to);
    };
    block_trees t;
    t.type = type;
    t.position_slots = slots;
    code_lengths(t.main, FIXTURE_MAIN_SYMBOLS, main, 16);
    if (!footers.empty()) code_lengths(t.length, FIXTURE_LENGTH_SYMBOLS, footers, 16);
    if (type == 2) code_lengths(t.aligned, 8, aligned, 7);
    put_block_header(w, held, t, output_of(ops), true);
    const block_codes codes = block_codes_from(t);
    for (const op& o : ops) {
        if (o.literal)
            put_literal(w, codes, o.byte);
        else
            put_match(w, codes, o.slot, o.length, o.offset_bits);
        *pos += o.literal ? 1 : o.length;
        if (*pos % FRAME == 0) bit_writer_align(w);
    }
    return t;
}

// Elements for n bytes of output that never cross a frame's end from pos:
// literals, repeated offsets, explicit offsets of many slots, footers.
std::vector<op> some_ops(uint32_t pos, uint32_t n, uint32_t seed) {
    std::vector<op> ops;
    uint32_t x = seed * 2654435761u + 1;
    const uint32_t end = pos + n;
    while (pos < end) {
        x = x * 1664525u + 1013904223u;
        const uint32_t room = std::min(end - pos, FRAME - pos % FRAME);
        const uint32_t kind = x >> 29;
        uint32_t length = kind < 4 ? 2 + (x >> 8) % 7 : 9 + (x >> 8) % 60;
        if (kind == 7) length = 100 + (x >> 8) % 157;
        if (room < 2 || kind == 0) {
            ops.push_back(lit(static_cast<uint8_t>(x >> 16)));
            pos += 1;
            continue;
        }
        length = std::min(length, room);
        const uint32_t slot = kind == 1 ? (x >> 4) % 3 : 3 + (x >> 4) % 26;
        const uint32_t extra = fixture_slot_extra(slot);
        ops.push_back(match(slot, length, extra ? (x >> 12) & ((1u << extra) - 1) : 0));
        pos += length;
    }
    return ops;
}

// A stream of every block type over frames, with call translation:
// verbatim, uncompressed of odd length, aligned offset, running across the
// frame ends, length bytes in all (45001 or more).
std::vector<uint8_t> mixed_stream(uint32_t length) {
    bit_writer w;
    put_stream_header(&w, true, 12000000);
    held_lengths held;
    uint32_t pos = 0;
    put_ops_block(&w, &held, &pos, 1, some_ops(pos, 40000, 1));
    const std::vector<uint8_t> plain = fixture_bytes(5001, 2);
    put_uncompressed_block(&w, plain);
    pos += 5001;
    put_ops_block(&w, &held, &pos, 2, some_ops(pos, length - pos, 3));
    return bit_writer_finish(&w);
}

// The stream of the header test: "abc" in an uncompressed block, its
// padding byte, 20 bytes in all.
std::vector<uint8_t> abc_stream() {
    bit_writer w;
    put_stream_header(&w, false);
    const uint8_t abc[] = {'a', 'b', 'c'};
    put_uncompressed_block(&w, abc, 3);
    return bit_writer_finish(&w);
}

std::vector<uint8_t> sample_stream() {
    std::ifstream f(std::string(LZX_SOURCE_DIR) + "/examples/sample.lzx", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> plus(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------- running

struct decoded {
    int32_t code = LZX_OK;
    std::vector<uint8_t> out;
    size_t used = 0;  // input used in all
    size_t calls = 0;
    bool bound_broken = false;
};

decoded from_memory(const lzx_config& config, const std::vector<uint8_t>& input) {
    decoded r;
    r.out.resize(config.length != 0 ? static_cast<size_t>(config.length) : 64 * FRAME);
    size_t n = 0;
    r.code = lzx_decode_memory(input.data(), input.size(), r.out.data(), r.out.size(), &config, &n);
    r.out.resize(n);
    return r;
}

// Decodes input through a push decoder in pieces of piece bytes into room
// bytes at a time, input_ends with the last piece (or, with separate_end, in
// a call of its own). A call that makes no progress is answered with what it
// lacked: room where output waits, input otherwise.
decoded push(const lzx_config& config, const std::vector<uint8_t>& input, size_t piece, size_t room,
             bool separate_end = false, bool careful = false) {
    decoded r;
    lzx_stream* s = nullptr;
    EXPECT_EQ(lzx_stream_create(&config, &s), LZX_OK);
    if (!s) return r;
    s->decoder->careful_only = careful ? 1 : 0;
    std::vector<uint8_t> buffer;
    bool lacks_room = false;
    for (;;) {
        const size_t in_n = std::min(piece, input.size() - r.used);
        const size_t cap = room == ALL ? 1 << 20 : std::max<size_t>(room, lacks_room ? 1 : 0);
        buffer.resize(std::max<size_t>(cap, 1));
        const bool ends = r.used + in_n == input.size() && (!separate_end || in_n == 0);
        size_t used = 0, written = 0;
        const bool waiting = s->decoder->out_ptr != s->decoder->out_end;
        r.code = lzx_stream_decode(s, input.data() + r.used, in_n, &used, buffer.data(), cap, &written, ends);
        r.calls++;
        r.used += used;
        r.out.insert(r.out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(written));
        r.bound_broken = r.bound_broken || s->bound_broken;
        if (r.code != LZX_OK || r.calls > 100000000) break;
        EXPECT_TRUE(used == in_n || written == cap) << "input left over only for want of room";
        if (used == 0 && written == 0) {
            EXPECT_TRUE((waiting && cap == 0) || in_n == 0) << "a call that could go on did not";
            EXPECT_FALSE(!waiting && ends) << "with the input ended, the stream goes on or ends";
            if (!waiting && ends) break;
        }
        lacks_room = waiting && written == 0;
    }
    EXPECT_EQ(lzx_stream_total_out(s), static_cast<int64_t>(r.out.size()));
    lzx_stream_destroy(s);
    return r;
}

// ---------------------------------------------------------------- the contract

TEST(Stream, CreationAndArguments) {
    lzx_stream* s = reinterpret_cast<lzx_stream*>(1);
    lzx_config c = config_of(0);
    EXPECT_EQ(lzx_stream_create(nullptr, &s), LZX_ERR_ARGS);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(lzx_stream_create(&c, nullptr), LZX_ERR_ARGS);
    c.window_bits = 22;
    EXPECT_EQ(lzx_stream_create(&c, &s), LZX_ERR_CONFIG);
    c = config_of(0, 15, 0, LZX_STREAM_MIN_IN_BUF_SIZE - 1);
    EXPECT_EQ(lzx_stream_create(&c, &s), LZX_ERR_CONFIG) << "a buffer below the steps' bounds is refused";
    EXPECT_EQ(s, nullptr);
    // The default configuration's buffer is more than a push decoder holds.
    c = LZX_DEFAULT_CONFIG;
    ASSERT_EQ(lzx_stream_create(&c, &s), LZX_OK);
    EXPECT_EQ(s->decoder->in_buf_size, LZX_STREAM_MAX_IN_BUF_SIZE);

    const std::vector<uint8_t> in = abc_stream();
    uint8_t out[8];
    size_t used = 7, written = 7;
    EXPECT_EQ(lzx_stream_decode(s, in.data(), in.size(), nullptr, out, 8, &written, 1), LZX_ERR_ARGS);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(lzx_stream_decode(s, in.data(), in.size(), &used, out, 8, nullptr, 1), LZX_ERR_ARGS);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(lzx_stream_decode(nullptr, in.data(), in.size(), &used, out, 8, &written, 1), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_stream_decode(s, nullptr, 1, &used, out, 8, &written, 1), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_stream_decode(s, in.data(), in.size(), &used, nullptr, 8, &written, 1), LZX_ERR_ARGS);
    // None of that was stored or did anything: the stream decodes whole
    // (to no complete frame, without a length).
    EXPECT_EQ(lzx_stream_decode(s, in.data(), in.size(), &used, out, 8, &written, 1), LZX_STREAM_END);
    EXPECT_EQ(used, in.size());
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(lzx_stream_total_out(s), 0);
    lzx_stream_destroy(s);
    lzx_stream_destroy(nullptr);
    EXPECT_EQ(lzx_stream_total_out(nullptr), 0);
}

// Whole runs, each row a rule about how a stream ends: the results, the
// input used at the end, and always the same bytes and outcome as
// lzx_decode_memory. The abc stream is 20 bytes with its padding byte.
TEST(Stream, HowStreamsEnd) {
    const std::vector<uint8_t> abc = abc_stream();
    const std::vector<uint8_t> junk = {0x11, 0x22, 0x33, 0x44, 0x55};
    const uint32_t mixed_length = 75001;
    const std::vector<uint8_t> mixed = mixed_stream(mixed_length);
    plain_stream frames = blocks_stream({FRAME + 1000, 999});  // a frame, and part of one
    struct row {
        const char* name;
        std::vector<uint8_t> input;
        lzx_config config;
        size_t piece, room;
        int32_t code;
        size_t used;  // ALL: all of the input
        size_t written;
    };
    const row rows[] = {
        {"a length: the end, with the padding byte", abc, config_of(3), ALL, ALL, LZX_STREAM_END, 20, 3},
        {"a length: bytes after the stream are not used", plus(abc, junk), config_of(3), ALL, ALL, LZX_STREAM_END, 20,
         3},
        {"the same byte by byte", plus(abc, junk), config_of(3), 1, 1, LZX_STREAM_END, 20, 3},
        {"a length inside the block: its other bytes are not used", plus(abc, junk), config_of(2), 1, ALL,
         LZX_STREAM_END, 18, 2},
        {"a compressed stream with a length, and bytes after it", plus(mixed, junk), config_of(mixed_length), 7, 1000,
         LZX_STREAM_END, mixed.size(), mixed_length},
        {"no length: the input's end ends it, an incomplete frame never comes out", abc, config_of(0), ALL, ALL,
         LZX_STREAM_END, ALL, 0},
        {"no length: every complete frame", frames.stream, config_of(0), 3, 5000, LZX_STREAM_END, ALL, FRAME},
        {"a length past the stream: LZX_ERR_READ", abc, config_of(4), 1, ALL, LZX_ERR_READ, ALL, 0},
        {"a length past the stream, whole frames out first", frames.stream, config_of(2 * FRAME), 100, ALL,
         LZX_ERR_READ, ALL, FRAME},
        {"a broken stream: LZX_ERR_DECODE", plus({0x00, 0x00}, abc), config_of(3), 1, ALL, LZX_ERR_DECODE, ALL, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const decoded got = push(r.config, r.input, r.piece, r.room);
        const decoded want = from_memory(r.config, r.input);
        EXPECT_FALSE(got.bound_broken);
        EXPECT_EQ(got.code, r.code);
        EXPECT_EQ(got.used, r.used == ALL ? r.input.size() : r.used);
        EXPECT_EQ(got.out.size(), r.written);
        EXPECT_TRUE(got.out == want.out);
        EXPECT_EQ(got.code, want.code == LZX_OK ? LZX_STREAM_END : want.code);
    }
}

// Without a length, the bytes of an incomplete last frame are decoded and
// not delivered; the decoder says how many, for a caller to warn of them.
TEST(Stream, TheIncompleteLastFrameIsCounted) {
    const uint32_t mixed_length = 75001;
    // What the library's encoder writes ends in an unfinished block header,
    // so that a decoder without a length runs out of input there.
    const std::vector<uint8_t> data = fixture_bytes(mixed_length, 9);
    std::vector<uint8_t> encoded(lzx_encode_bound(data.size()));
    size_t encoded_size = 0;
    const lzx_encode_options options = LZX_ENCODE_OPTIONS_INIT;
    ASSERT_EQ(lzx_encode_memory(data.data(), data.size(), encoded.data(), encoded.size(), &options, &encoded_size),
              LZX_OK);
    encoded.resize(encoded_size);
    struct row {
        const char* name;
        std::vector<uint8_t> input;
        int64_t length;
        int64_t incomplete;
    };
    const row rows[] = {
        {"uncompressed, a frame and part of one", blocks_stream({FRAME + 1000, 999}).stream, 0, 1999},
        {"three bytes", abc_stream(), 0, 3},
        {"whole frames", blocks_stream({2 * FRAME}).stream, 0, 0},
        {"encoded", encoded, 0, mixed_length - 2 * FRAME},
        {"with a length all comes out", mixed_stream(mixed_length), mixed_length, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        lzx_stream* s = nullptr;
        const lzx_config c = config_of(r.length);
        ASSERT_EQ(lzx_stream_create(&c, &s), LZX_OK);
        std::vector<uint8_t> out(4 * FRAME);
        size_t used = 0, written = 0;
        EXPECT_EQ(lzx_stream_incomplete_bytes(s), 0);
        EXPECT_EQ(lzx_stream_decode(s, r.input.data(), r.input.size(), &used, out.data(), out.size(), &written, 1),
                  LZX_STREAM_END);
        EXPECT_EQ(lzx_stream_incomplete_bytes(s), r.incomplete);
        lzx_stream_destroy(s);
    }
    EXPECT_EQ(lzx_stream_incomplete_bytes(nullptr), 0);
}

// Rules about single calls, each row a script of calls over one stream; a
// call offers the input from where the last one stopped.
TEST(Stream, CallByCall) {
    const std::vector<uint8_t> abc = abc_stream();
    const plain_stream one_frame = blocks_stream({FRAME});
    const plain_stream two_frames = blocks_stream({2 * FRAME});
    struct call {
        size_t in;  // bytes offered (ALL: all that is left)
        size_t room;
        bool ends;
        int32_t code;
        size_t used;  // ALL: all that was offered
        size_t written;
    };
    struct row {
        const char* name;
        const std::vector<uint8_t>* input;
        int64_t length;
        std::vector<call> calls;
    };
    // What the first frame takes of the two-frame stream: its headers and
    // its bytes.
    const size_t frame_input = two_frames.stream.size() - FRAME;
    const std::vector<uint8_t> abc_more = plus(abc, {0x11, 0x22, 0x33, 0x44, 0x55});
    const std::vector<uint8_t> frame_more = plus(one_frame.stream, {0x11});
    const size_t frame_stream = one_frame.stream.size();
    const row rows[] = {
        {"no room while output waits: nothing used, nothing written",
         &two_frames.stream,
         0,
         {{ALL, 10, false, LZX_OK, frame_input, 10}, {ALL, 0, false, LZX_OK, 0, 0}, {0, 0, false, LZX_OK, 0, 0}}},
        {"no input while the decoder wants some: nothing used, nothing written",
         &abc,
         3,
         {{5, 100, false, LZX_OK, 5, 0}, {0, 100, false, LZX_OK, 0, 0}, {1, 100, false, LZX_OK, 1, 0}}},
        {"input left only for want of room, which ends nothing",
         &two_frames.stream,
         0,
         {{ALL, 100, true, LZX_OK, frame_input, 100}, {ALL, ALL, true, LZX_STREAM_END, ALL, 2 * FRAME - 100}}},
        {"new input after the end took effect: refused, and not stored",
         &frame_more,
         0,
         {{frame_stream, 100, true, LZX_OK, ALL, 100},
          {1, 100, true, LZX_ERR_ARGS, 0, 0},
          {0, ALL, true, LZX_STREAM_END, 0, FRAME - 100}}},
        {"the end repeats, using and writing nothing",
         &abc_more,
         3,
         {{ALL, 100, true, LZX_STREAM_END, 20, 3},
          {ALL, 100, true, LZX_STREAM_END, 0, 0},
          {0, 100, false, LZX_STREAM_END, 0, 0}}},
        {"the end waits for the padding byte of its last block",
         &abc,
         3,
         {{19, 100, false, LZX_OK, 19, 3}, {0, 100, false, LZX_OK, 0, 0}, {ALL, 100, false, LZX_STREAM_END, 1, 0}}},
        {"a failure is sticky, with input or without",
         &abc_more,
         4,
         {{20, 100, true, LZX_ERR_READ, 20, 0},
          {ALL, 100, true, LZX_ERR_READ, 0, 0},
          {0, 100, false, LZX_ERR_READ, 0, 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const lzx_config config = config_of(r.length);
        lzx_stream* s = nullptr;
        ASSERT_EQ(lzx_stream_create(&config, &s), LZX_OK);
        size_t pos = 0;
        std::vector<uint8_t> out(2 * FRAME + 1);
        for (size_t k = 0; k < r.calls.size(); k++) {
            SCOPED_TRACE(k);
            const call& c = r.calls[k];
            const size_t offered = std::min(c.in, r.input->size() - pos);
            const size_t room = std::min(c.room, out.size());
            size_t used = 0, written = 0;
            EXPECT_EQ(lzx_stream_decode(s, r.input->data() + pos, offered, &used, out.data(), room, &written, c.ends),
                      c.code);
            EXPECT_EQ(used, c.used == ALL ? offered : c.used);
            EXPECT_EQ(written, c.written == ALL ? room : c.written);
            pos += used;
        }
        EXPECT_FALSE(s->bound_broken);
        lzx_stream_destroy(s);
    }
}

// Exactness: whatever the pieces of input and room of output, the bytes
// and outcome of lzx_decode_memory, on the fast loop and the careful path.
TEST(Stream, AnyPiecesGiveTheWholeInputsBytes) {
    const uint32_t frames_length = 3 * FRAME;
    const std::vector<uint8_t> frames = mixed_stream(frames_length);
    const std::vector<uint8_t> short_last = mixed_stream(75001);
    const std::vector<uint8_t> sample = sample_stream();
    ASSERT_FALSE(sample.empty());
    struct fixture {
        const char* name;
        const std::vector<uint8_t>* input;
        lzx_config config;
    };
    const fixture fixtures[] = {
        {"mixed, with its length", &frames, config_of(frames_length)},
        {"mixed, without", &frames, config_of(0)},
        {"mixed, a length inside the last frame", &frames, config_of(frames_length - 3000)},
        // Without a length the decoder reads on past the short last frame:
        // the last word's padding and the zero bits of the end make a block
        // header of type 0.
        {"mixed, a short last frame without a length fails", &short_last, config_of(0)},
        {"sample", &sample, config_of(0, 15, 0, 5000)},
    };
    const size_t pieces[] = {1, 2, 3, 9, 10, 11, 64, 1743, 4097, ALL};
    const size_t rooms[] = {1, 7, 32767, ALL};
    for (const fixture& f : fixtures) {
        const decoded want = from_memory(f.config, *f.input);
        ASSERT_GE(want.out.size(), FRAME) << f.name;
        for (size_t piece : pieces) {
            for (size_t room : rooms) {
                SCOPED_TRACE(std::string(f.name) + ", pieces of " + std::to_string(piece) + ", room " +
                             std::to_string(room));
                const decoded got = push(f.config, *f.input, piece, room, piece == 3, room == 7);
                EXPECT_FALSE(got.bound_broken);
                EXPECT_EQ(got.code, want.code == LZX_OK ? LZX_STREAM_END : want.code);
                EXPECT_TRUE(got.out == want.out);
            }
        }
    }
}

// Empty blocks may follow one another without end, so one frame's input has
// no bound: a stream of 60000 empty blocks of both kinds before its one
// frame decodes through the smallest buffer, in small pieces and large.
TEST(Stream, EndlessEmptyBlocksInTheSmallestBuffer) {
    bit_writer w;
    put_stream_header(&w, false);
    held_lengths held;
    for (int i = 0; i < 30000; i++) {
        put_uncompressed_block(&w, nullptr, 0);
        uint32_t pos = 0;
        put_ops_block(&w, &held, &pos, 1 + i % 2, {});
    }
    const std::vector<uint8_t> data = fixture_bytes(FRAME, 5);
    put_uncompressed_block(&w, data);
    const std::vector<uint8_t> stream = bit_writer_finish(&w);
    ASSERT_GT(stream.size(), 100u * LZX_STREAM_MIN_IN_BUF_SIZE);
    for (size_t piece : {size_t{100}, size_t{1} << 20}) {
        SCOPED_TRACE(piece);
        const decoded got = push(config_of(FRAME), stream, piece, 5000);
        EXPECT_FALSE(got.bound_broken);
        EXPECT_EQ(got.code, LZX_STREAM_END);
        EXPECT_EQ(got.used, stream.size());
        EXPECT_TRUE(got.out == data);
    }
}

// A try that touches the padding is undone, window bytes included: a later
// match whose offset is nearly the window's size reads just ahead of where
// it writes, bytes of the window's last cycle. Here a block runs into the
// second frame, which starts on a word: fed byte by byte, its first element
// is tried on padding alone, and the zero bits read as the 1-bit code of a
// match of 8 bytes, which copies the window's last byte ('y') over its
// first eight. Undone, window[4] is the first frame's 'x' again, as the
// second element, a match reaching back 32765, has to find it.
TEST(Stream, ATryUndoneLeavesTheWindowAsItWas) {
    const uint32_t zero_code = match_element(0, 8);  // R0, 8 bytes
    const uint32_t far = match_element(29, 2);       // 13 extra bits
    block_trees t;
    t.main[zero_code] = 1;
    for (uint32_t s : {uint32_t{'x'}, uint32_t{'y'}, uint32_t{'z'}, far}) t.main[s] = 3;
    bit_writer w;
    put_stream_header(&w, false);
    held_lengths held;
    put_block_header(&w, &held, t, FRAME + 3, true);
    const block_codes codes = block_codes_from(t);
    const char pattern[] = "xyzy";
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < FRAME; i++) {
        put_literal(&w, codes, static_cast<uint8_t>(pattern[i % 4]));
        expected.push_back(static_cast<uint8_t>(pattern[i % 4]));
    }
    bit_writer_align(&w);
    put_literal(&w, codes, 'z');
    put_match(&w, codes, 29, 2, 32765 + 2 - fixture_slot_base(29));
    const std::vector<uint8_t> stream = bit_writer_finish(&w);
    expected.insert(expected.end(), {'z', 'x', 'y'});  // window[4] and [5] of the first frame

    const lzx_config config = config_of(FRAME + 3);
    ASSERT_TRUE(from_memory(config, stream).out == expected);
    const decoded got = push(config, stream, 1, ALL);
    EXPECT_EQ(got.code, LZX_STREAM_END);
    EXPECT_TRUE(got.out == expected);
}

// The decoder's ring is twice the window (64 KiB here), so positions wrap
// every second frame and a short copy may write past a match's end. Around
// the ring's end: matches ending at it (the last ones short, whose chunks
// would run past it), the first bytes after it reading across it, sources
// that wrap within the match, the longest offset; offsets an
// uncompressed block's header sets, which alias in a ring of one window
// (0, and the window plus 7 at ring position 10), and one reading across
// the ring's start; one that a ring of one window refuses. Bytes and outcome are lzx_decode_memory's, on both paths.
TEST(Stream, MatchesAtTheRingsEnds) {
    auto far = [](uint32_t offset, uint32_t length) {
        const uint32_t slot = fixture_offset_slot(offset);
        return match(slot, length, offset + 2 - fixture_slot_base(slot));
    };
    constexpr uint32_t RING = 2 * FRAME;
    const std::vector<op> ring_end = {far(20, 40), far(1000, 8), far(16, 30), lit('a'),
                                      far(3, 9),   far(17, 5),   far(40, 3),  far(FRAME - 3, 4)};
    const std::vector<op> ring_start = {far(5, 20),   far(40, 200), far(FRAME - 3, 257),
                                        match(0, 12), far(300, 16), far(31, 2)};
    auto around_the_end = [&](uint32_t type) {
        bit_writer w;
        put_stream_header(&w, false);
        held_lengths held;
        uint32_t pos = 0;
        std::vector<op> ops = some_ops(0, RING - output_of(ring_end), 5);
        ops.insert(ops.end(), ring_end.begin(), ring_end.end());
        ops.insert(ops.end(), ring_start.begin(), ring_start.end());
        const std::vector<op> rest = some_ops(RING + output_of(ring_start), FRAME - output_of(ring_start), 6);
        ops.insert(ops.end(), rest.begin(), rest.end());
        put_ops_block(&w, &held, &pos, type, ops);
        return bit_writer_finish(&w);
    };
    // Frames of plain bytes, then an uncompressed block of 10 bytes setting
    // the offsets (at ring position 0, or a window on), and a verbatim block
    // using them to the frame's end.
    auto aliased = [&](uint32_t plain_frames, stored_offsets r, uint32_t length) {
        bit_writer w;
        put_stream_header(&w, false);
        put_uncompressed_block(&w, fixture_bytes(plain_frames * FRAME, 7));
        put_uncompressed_block(&w, fixture_bytes(10, 8), r);
        held_lengths held;
        uint32_t pos = plain_frames * FRAME + 10;
        std::vector<op> ops = {match(0, length), match(1, 9), match(2, 20), match(0, 3)};
        for (uint32_t i = output_of(ops); i < FRAME - 10; i++) ops.push_back(lit(static_cast<uint8_t>(i)));
        put_ops_block(&w, &held, &pos, 1, ops);
        return bit_writer_finish(&w);
    };
    const struct row {
        const char* name;
        std::vector<uint8_t> stream;
        uint32_t frames;
        int32_t code;
    } rows[] = {
        {"verbatim", around_the_end(1), 3, LZX_OK},
        {"aligned offsets", around_the_end(2), 3, LZX_OK},
        {"R0 a window and 7 back, R1 of 0, R2 across the ring's start", aliased(2, {FRAME + 7, 0, 60}, 30), 3, LZX_OK},
        {"the same a window on", aliased(1, {FRAME + 7, 0, 60}, 30), 2, LZX_OK},
        {"R0 past what a ring of one window holds", aliased(2, {FRAME + 11, 1, 1}, 8), 3, LZX_ERR_DECODE},
        {"the same a window on", aliased(1, {FRAME + 11, 1, 1}, 8), 2, LZX_ERR_DECODE},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const lzx_config config = config_of(r.frames * FRAME);
        const decoded want = from_memory(config, r.stream);
        ASSERT_EQ(want.code, r.code);
        ASSERT_EQ(want.out.size(), (r.code == LZX_OK ? r.frames : r.frames - 1) * FRAME);
        for (bool careful : {false, true}) {
            for (size_t piece : {size_t{5}, ALL}) {
                SCOPED_TRACE(std::string(careful ? "careful" : "fast") + ", pieces of " + std::to_string(piece));
                const decoded got = push(config, r.stream, piece, ALL, false, careful);
                EXPECT_EQ(got.code, r.code == LZX_OK ? LZX_STREAM_END : r.code);
                EXPECT_TRUE(got.out == want.out);
            }
        }
    }
}

// ---------------------------------------------------------------- the bounds

// The block header that takes the most input: an aligned offset block whose
// three sections code every length with a pretree code of 15 bits and end
// with a run of 19 (15 bits, its extra bit, a change of 15), after an
// uncompressed block of odd length, whose padding byte it takes first. It
// takes exactly the bytes its bound counts; fed byte by byte, each try of
// it runs on its bound padded out, so a bound short by a byte would read.
TEST(StreamBounds, TheLongestBlockHeader) {
    bit_writer w;
    put_stream_header(&w, false);
    const std::vector<uint8_t> first = fixture_bytes(101, 7);
    put_uncompressed_block(&w, first);
    const size_t header_start = w.bytes.size() - 1;  // with the padding byte
    const uint32_t slots = 50;
    bit_writer_put(&w, 2, 3);  // aligned offset block
    bit_writer_put(&w, 0, 16);
    bit_writer_put(&w, 0, 8);  // of length 0
    for (int i = 0; i < 8; i++) bit_writer_put(&w, 0, 3);
    std::vector<uint32_t> cheap_first;
    for (uint32_t s = 1; s <= 14; s++) cheap_first.push_back(s);
    cheap_first.push_back(0);
    cheap_first.push_back(19);
    const std::vector<uint8_t> pretree = canonical_complete_lengths(20, cheap_first, 14, 15);
    ASSERT_EQ(pretree[0], 15);
    ASSERT_EQ(pretree[19], 15);
    for (uint32_t count : {256u, 8 * slots, 249u}) {
        std::vector<pretree_code> codes(count - 1, pretree_code{0});
        codes.push_back({19, 0, 0});
        put_pretree_section(&w, pretree.data(), codes);
    }
    // The last request reaches one bit past the last change, within the
    // word partly filled.
    ASSERT_EQ(w.pending_bits, static_cast<int32_t>((LZX_STREAM_TREES_REACH - 1) % 16));
    EXPECT_EQ(w.bytes.size() + 2 - header_start, LZX_STREAM_BLOCK_HEADER_BYTES);
    const std::vector<uint8_t> rest = fixture_bytes(FRAME - 101, 8);
    put_uncompressed_block(&w, rest);
    const std::vector<uint8_t> stream = bit_writer_finish(&w);

    const lzx_config config = config_of(FRAME, 21);
    const decoded want = from_memory(config, stream);
    ASSERT_EQ(want.code, LZX_OK);
    ASSERT_TRUE(want.out == plus(first, rest));
    for (size_t piece : {size_t{1}, size_t{2}, size_t{1740}, size_t{1741}}) {
        SCOPED_TRACE(piece);
        const decoded got = push(config, stream, piece, ALL);
        EXPECT_FALSE(got.bound_broken);
        EXPECT_EQ(got.code, LZX_STREAM_END);
        EXPECT_TRUE(got.out == want.out);
    }
}

// The elements that take the most input per byte: matches of 2 bytes whose
// main code is 16 bits and whose offset takes 14 extra bits and an aligned
// code of 7, 37 bits each, and last one of 9 with a 16-bit footer, whose
// request for its aligned code reaches 62 bits: a run of them reaches as
// far as its bound counts. Pieces of every
// size from 1 on make the decoder run parts of every length on buffers near
// their bounds.
TEST(StreamBounds, TheLongestElements) {
    // Cheap symbols first, so that the ones of the worst elements get the
    // longest codes.
    std::vector<op> ops;
    for (uint32_t b = 0; b < 16; b++) ops.push_back(lit(static_cast<uint8_t>('a' + b)));
    for (uint32_t f = 1; f <= 16; f++) ops.push_back(match(3, 9 + f));
    for (uint32_t a = 0; a < 7; a++) ops.push_back(match(8, 2, a));
    const uint32_t slot = 49;  // 17 extra bits; the aligned code 7 for the low ones
    for (uint32_t i = 0; i < 300; i++) ops.push_back(match(slot, 2, (0x1ABC7u + 8 * 977u * i) & 0x1FFFF));
    ops.push_back(match(slot, 9, 0x1FFFF));

    bit_writer w;
    put_stream_header(&w, false);
    held_lengths held;
    uint32_t pos = 0;
    const block_trees t = put_ops_block(&w, &held, &pos, 2, ops, 50, 30);
    ASSERT_EQ(t.main[match_element(slot, 2)], 16);
    ASSERT_EQ(t.main[match_element(slot, 9)], 16);
    ASSERT_EQ(t.length[0], 16);
    ASSERT_EQ(t.aligned[7], 7);
    ASSERT_EQ(16 + 14 + 7u, LZX_STREAM_HALF_BITS_PER_BYTE);        // bits of a 2-byte match: half bits a byte
    ASSERT_EQ(16 + 16 + 14 + 16u, LZX_STREAM_LAST_ELEMENT_REACH);  // the last one's request of 16 for its aligned code
    const std::vector<uint8_t> stream = bit_writer_finish(&w);

    const lzx_config config = config_of(output_of(ops), 21);
    const decoded want = from_memory(config, stream);
    ASSERT_EQ(want.code, LZX_OK);
    ASSERT_EQ(want.out.size(), output_of(ops));
    for (size_t piece = 1; piece <= 48; piece++) {
        SCOPED_TRACE(piece);
        const decoded got = push(config, stream, piece, ALL);
        EXPECT_FALSE(got.bound_broken);
        EXPECT_EQ(got.code, LZX_STREAM_END);
        EXPECT_TRUE(got.out == want.out);
    }
}

}  // namespace
