// The library's configurations and its one-call decode from memory: what is
// refused, what each window size sets up, how the output's end is decided
// (whole frames, or a known length with a short last frame), the results for
// a full output buffer, a truncated and a broken stream, and the padding byte
// of an uncompressed block that ends at a reset point. Then decoding straight
// into the output buffer against the ring path it replaced, which defines
// its results: encoded streams of every window, with and without call
// translation, reset points and lengths, into buffers of every size that
// matters, and inputs cut at every byte, read and written with nothing
// mapped behind them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lzx/decoder.h"
#include "lzx/memory_decode.h"
#include "tests/support/bit_writer.h"
#include "tests/support/mem_io.h"
#include "tests/support/stored_blocks.h"

namespace {

constexpr size_t FRAME = 32768;

lzx_config config_of(uint32_t window_bits, uint32_t reset_interval = 0, int64_t length = 0) {
    lzx_config c = LZX_DEFAULT_CONFIG;
    c.window_bits = window_bits;
    c.reset_interval = reset_interval;
    c.length = length;
    return c;
}

std::vector<uint8_t> prefix(const std::vector<uint8_t>& bytes, size_t size) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

TEST(Config, OutOfRangeIsRefusedNeverClamped) {
    struct row {
        const char* name;
        lzx_config config;
        int32_t result;
    };
    const row rows[] = {
        {"default", LZX_DEFAULT_CONFIG, LZX_OK},
        {"window bits 14", {14, 0, 0, 1 << 20}, LZX_ERR_CONFIG},
        {"window bits 21", {21, 7, 1000, 1 << 20}, LZX_OK},
        {"window bits 22", {22, 0, 0, 1 << 20}, LZX_ERR_CONFIG},
        {"negative length", {15, 0, -1, 1 << 20}, LZX_ERR_CONFIG},
        {"input buffer of 1 byte", {15, 0, 0, 1}, LZX_ERR_CONFIG},
        {"input buffer of 2 bytes", {15, 0, 0, 2}, LZX_OK},
        {"input buffer past a signed count", {15, 0, 0, 0x80000000u}, LZX_ERR_CONFIG},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(lzx_check_config(&r.config), r.result);
        int sentinel = 0;
        lzx_decoder* d = reinterpret_cast<lzx_decoder*>(&sentinel);  // must be overwritten
        EXPECT_EQ(lzx_create_with_config(&stdio_system, nullptr, nullptr, &r.config, &d), r.result);
        EXPECT_EQ(d == nullptr, r.result != LZX_OK);
        lzx_destroy(d);
        size_t written = 1;
        uint8_t out[1];
        if (r.result != LZX_OK) {
            EXPECT_EQ(lzx_decode_memory(out, 0, out, sizeof out, &r.config, &written), r.result);
            EXPECT_EQ(written, 0u);
        }
    }
    EXPECT_EQ(lzx_check_config(nullptr), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_create_with_config(&stdio_system, nullptr, nullptr, &LZX_DEFAULTS, nullptr), LZX_ERR_ARGS);
}

// Each window size sets its window and position slots; the default
// configuration is exactly what lzx_create sets up.
TEST(Config, WindowBitsSetTheWindowAndSlots) {
    const uint8_t slots[] = {30, 32, 34, 36, 38, 42, 50};
    for (uint32_t bits = 15; bits <= 21; bits++) {
        SCOPED_TRACE(bits);
        const lzx_config c = config_of(bits, 3, 123456);
        lzx_decoder* d = nullptr;
        ASSERT_EQ(lzx_create_with_config(&stdio_system, nullptr, nullptr, &c, &d), LZX_OK);
        EXPECT_EQ(d->window_size, 1u << bits);
        EXPECT_EQ(d->position_slots, slots[bits - 15]);
        EXPECT_EQ(d->reset_interval, 3u);
        EXPECT_EQ(d->length, 123456);
        // The window is cleared whole: a match may reach bytes not yet written.
        for (uint32_t i = 0; i < d->window_size; i += 4093) ASSERT_EQ(d->window[i], 0) << i;
        EXPECT_EQ(d->window[d->window_size - 1], 0);
        lzx_destroy(d);
    }
    lzx_decoder* d = lzx_create(&stdio_system, nullptr, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->window_size, 32768u);
    EXPECT_EQ(d->position_slots, 30);
    EXPECT_EQ(d->reset_interval, 0u);
    EXPECT_EQ(d->length, 0);
    EXPECT_EQ(d->in_buf_size, 104857600u);
    lzx_destroy(d);
}

// How a decode from memory ends, on streams of uncompressed blocks.
TEST(DecodeMemory, Results) {
    const plain_stream s = blocks_stream({12345, 54321, 7, 40001}, 5);  // 106674 bytes
    const size_t total = s.data.size();
    std::vector<uint8_t> truncated = prefix(s.stream, s.stream.size() - 1000);
    std::vector<uint8_t> broken = s.stream;
    broken.push_back(0xFF);  // a block type of 7 after the last block
    broken.push_back(0xFF);
    struct row {
        const char* name;
        const std::vector<uint8_t>* stream;
        int32_t length;
        size_t capacity;
        int32_t result;
        size_t written;
    };
    const row rows[] = {
        {"no length: whole frames, then the input runs out", &s.stream, 0, 1 << 20, LZX_OK, 3 * FRAME},
        {"no length, room for two frames", &s.stream, 0, 3 * FRAME - 1, LZX_ERR_WRITE, 2 * FRAME},
        {"length: the short last frame comes out", &s.stream, static_cast<int32_t>(total), total, LZX_OK, total},
        {"length shorter than the stream", &s.stream, 40000, 1 << 20, LZX_OK, 40000},
        {"length of whole frames", &s.stream, 2 * FRAME, 2 * FRAME, LZX_OK, 2 * FRAME},
        {"length, output too small", &s.stream, static_cast<int32_t>(total), total - 1, LZX_ERR_WRITE, 3 * FRAME},
        {"length, truncated stream", &truncated, static_cast<int32_t>(total), total, LZX_ERR_READ, 3 * FRAME},
        {"broken stream", &broken, 0, 1 << 20, LZX_ERR_DECODE, 3 * FRAME},
        {"empty input", nullptr, 0, 1 << 20, LZX_OK, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> none;
        const std::vector<uint8_t>& in = r.stream ? *r.stream : none;
        const lzx_config c = config_of(15, 0, r.length);
        std::vector<uint8_t> out(r.capacity + 1, 0xEE);
        size_t written = 0;
        EXPECT_EQ(lzx_decode_memory(in.data(), in.size(), out.data(), r.capacity, &c, &written), r.result);
        ASSERT_EQ(written, r.written);
        EXPECT_TRUE(prefix(out, written) == prefix(s.data, written));
        EXPECT_EQ(out[r.capacity], 0xEE);  // nothing written past the capacity
    }
    size_t written = 0;
    const lzx_config c = LZX_DEFAULT_CONFIG;
    EXPECT_EQ(lzx_decode_memory(nullptr, 5, nullptr, 0, &c, &written), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_decode_memory(nullptr, 0, nullptr, 0, nullptr, &written), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_decode_memory(nullptr, 0, nullptr, 0, &c, nullptr), LZX_ERR_ARGS);
}

// At a reset point the stream header is read again, after the padding byte
// of an uncompressed block of odd length that ends there. Frame 0 is a block
// of 1 byte and one of 32767, both odd; frame 1 starts with a new stream
// header.
TEST(DecodeMemory, PaddingByteBeforeAResetPointIsSkipped) {
    const std::vector<uint8_t> data = fixture_bytes(2 * FRAME, 9);
    bit_writer w;
    put_stream_header(&w, false);
    put_uncompressed_block(&w, data.data(), 1);
    put_uncompressed_block(&w, data.data() + 1, FRAME - 1);
    put_stream_header(&w, false);
    put_uncompressed_block(&w, data.data() + FRAME, FRAME);
    const std::vector<uint8_t> stream = bit_writer_finish(&w);
    for (int32_t length : {0, static_cast<int32_t>(2 * FRAME)}) {
        SCOPED_TRACE(length);
        const lzx_config c = config_of(15, 1, length);
        std::vector<uint8_t> out(2 * FRAME);
        size_t written = 0;
        EXPECT_EQ(lzx_decode_memory(stream.data(), stream.size(), out.data(), out.size(), &c, &written), LZX_OK);
        EXPECT_EQ(written, 2 * FRAME);
        EXPECT_TRUE(out == data);
    }
}

// Every result code has its own text; anything else one text of its own.
// The version's three forms agree.
TEST(Library, ResultTextsAndVersion) {
    const int32_t codes[] = {LZX_OK,
                             LZX_STREAM_END,
                             LZX_ERR_ARGS,
                             LZX_ERR_READ,
                             LZX_ERR_WRITE,
                             LZX_ERR_DECODE,
                             LZX_ERR_CONFIG,
                             LZX_ERR_MEMORY,
                             LZX_ERR_INTERNAL,
                             LZX_ERR_FORMAT,
                             LZX_ERR_UNSUPPORTED,
                             LZX_ERR_CORRUPT,
                             LZX_ERR_TRUNCATED,
                             LZX_ERR_TRAILING};
    const std::string unknown = lzx_strerror(5);
    std::set<std::string> texts;
    for (int32_t code : codes) {
        SCOPED_TRACE(code);
        const std::string text = lzx_strerror(code);
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text, unknown);
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(codes));
    for (int32_t other : {-1, 6, 14, INT32_MIN, INT32_MAX}) EXPECT_EQ(lzx_strerror(other), unknown);

    const std::string numbers = std::to_string(LZX_VERSION_MAJOR) + "." + std::to_string(LZX_VERSION_MINOR) + "." +
                                std::to_string(LZX_VERSION_PATCH);
    EXPECT_EQ(numbers, LZX_VERSION_STRING);
    EXPECT_EQ(std::string(lzx_version()), LZX_VERSION_STRING);
}

// lzx_total_out counts what was written, a failing call's bytes included: a
// request that ends on a frame boundary decodes the next frame too, and a
// stream that ends there fails for want of input with all of the request
// written.
TEST(Library, TotalOutCountsTheBytesOfAFailingCall) {
    const plain_stream s = blocks_stream({2 * FRAME});
    mem_io m;
    mem_io_init(&m, s.stream);
    lzx_decoder* d = lzx_create(&m.ops, mem_io_input(&m), mem_io_output(&m));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(lzx_total_out(d), 0);
    EXPECT_EQ(lzx_decode(d, static_cast<int32_t>(2 * FRAME)), LZX_ERR_READ);  // a third frame was wanted
    EXPECT_TRUE(lzx_input_ran_out(d));
    EXPECT_EQ(lzx_total_out(d), static_cast<int64_t>(2 * FRAME));
    EXPECT_TRUE(m.output == s.data);
    lzx_destroy(d);
    EXPECT_EQ(lzx_total_out(nullptr), 0);
}

// ---------------------------------------------------------------- direct decoding

// Code-like bytes with many 0xE8 opcodes (calls to a few targets, and 0xE8
// bytes that are no call), compressible enough for matches of every kind.
std::vector<uint8_t> code_like(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    const int32_t targets[4] = {0x400, 0x12345, 0x80000, static_cast<int32_t>(n / 2)};
    static const uint8_t ops[][3] = {{0x48, 0x89, 0xC7}, {0x48, 0x8B, 0x45}, {0x31, 0xC0, 0xC3}, {0x0F, 0x1F, 0x00}};
    while (out.size() < n) {
        const uint32_t kind = rng() % 8;
        if (kind < 3) {
            const auto rel = static_cast<uint32_t>(targets[rng() % 4] - static_cast<int32_t>(out.size() + 5));
            out.push_back(0xE8);
            for (int32_t k = 0; k < 4; k++) out.push_back(static_cast<uint8_t>(rel >> (8 * k)));
        } else if (kind < 4) {
            out.push_back(0xE8);
            out.push_back(static_cast<uint8_t>(rng()));
        } else {
            const uint8_t* op = ops[rng() % 4];
            out.insert(out.end(), op, op + 3);
        }
    }
    out.resize(n);
    return out;
}

std::vector<uint8_t> encoded(const std::vector<uint8_t>& data, uint32_t window_bits, uint32_t reset_interval,
                             uint32_t e8_size, int32_t level = 5) {
    lzx_encode_options o = LZX_ENCODE_OPTIONS_INIT;
    o.level = level;
    o.window_bits = window_bits;
    o.reset_interval = reset_interval;
    o.e8_size = e8_size;
    std::vector<uint8_t> stream(lzx_encode_bound(data.size()));
    size_t n = 0;
    EXPECT_EQ(lzx_encode_memory(data.data(), data.size(), stream.data(), stream.size(), &o, &n), LZX_OK);
    stream.resize(n);
    return stream;
}

// Memory that ends where an unmapped page begins: bytes placed at its end
// have nothing addressable behind them, in every build.
struct guarded_memory {
    uint8_t* base = nullptr;
    size_t mapped = 0;
    size_t usable = 0;
    explicit guarded_memory(size_t size) {
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable = (size + page - 1) / page * page;
        mapped = usable + page;
        void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        base = static_cast<uint8_t*>(p);
        EXPECT_EQ(mprotect(base + usable, page, PROT_NONE), 0);
    }
    ~guarded_memory() {
        if (base) munmap(base, mapped);
    }
    // The last size bytes before the unmapped page.
    uint8_t* last(size_t size) const { return base + usable - size; }
};

struct memory_outcome {
    int32_t code = -1;
    std::vector<uint8_t> out;  // the bytes reported written
};

memory_outcome decode_on(const lzx_memory_paths& paths, const uint8_t* in, size_t in_size, uint8_t* out,
                         size_t capacity, const lzx_config& config) {
    memory_outcome r;
    size_t written = 0;
    r.code = lzx_decode_memory_on(&paths, in, in_size, out, capacity, &config, &written);
    r.out.assign(out, out + written);
    return r;
}

// The direct path (fast loop and careful path) against the ring path into
// buffers of the same size: the same result and the same bytes reported.
void expect_direct_as_ring(const std::vector<uint8_t>& stream, const lzx_config& config, size_t capacity) {
    std::vector<uint8_t> ring_out(capacity), direct_out(capacity);
    const memory_outcome ring =
        decode_on({true, false}, stream.data(), stream.size(), ring_out.data(), capacity, config);
    for (const bool careful : {false, true}) {
        SCOPED_TRACE(careful ? "direct, careful path" : "direct, fast loop");
        const memory_outcome direct =
            decode_on({false, careful}, stream.data(), stream.size(), direct_out.data(), capacity, config);
        EXPECT_EQ(direct.code, ring.code);
        ASSERT_EQ(direct.out.size(), ring.out.size());
        EXPECT_TRUE(direct.out == ring.out);
    }
}

// Encoded streams of every window size, with and without call translation
// and reset points, told their length, none, a shorter or a longer one, into
// buffers with room to spare, of exactly the output, a byte short of it, of
// the whole frames below it, of one frame and a byte, and none. The frames
// of call translation wait a window in the buffer before they are
// translated: with a window of 2^17 bytes the first frames are translated
// while the last are decoded; a last frame of 11 bytes is translated, one
// of 7 is not.
TEST(DirectDecoding, SameResultsAndBytesAsTheRing) {
    struct row {
        const char* name;
        uint32_t window_bits, reset_interval, e8_size;
        size_t size;
    };
    const row rows[] = {
        {"window 15, no translation", 15, 0, 0, 3 * FRAME + 100},
        {"window 15, translation", 15, 0, 12000000, 5 * FRAME + 77},
        {"window 15, translation, resets every frame", 15, 1, 1000, 4 * FRAME + 7},
        {"window 16, translation size 1000", 16, 3, 1000, 6 * FRAME + 11},
        {"window 17, translation, resets every 2 frames", 17, 2, 12000000, 11 * FRAME + 11},
        {"window 18, translation", 18, 0, 0x7FFFFFFF, 9 * FRAME + 3000},
        {"window 19, no translation", 19, 5, 0, 3 * FRAME},
        {"window 20, translation", 20, 0, 12000000, 2 * FRAME + 500},
        {"window 21, translation, resets every frame", 21, 1, 12000000, 3 * FRAME + 5},
    };
    uint32_t seed = 1;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> data = code_like(r.size, seed++);
        const std::vector<uint8_t> stream = encoded(data, r.window_bits, r.reset_interval, r.e8_size);
        const int64_t size = static_cast<int64_t>(r.size);
        for (const int64_t length : {int64_t{0}, size, size - 5000, size + 1}) {
            const lzx_config c = config_of(r.window_bits, r.reset_interval, length);
            const size_t out_size = length != 0 ? static_cast<size_t>(length) : r.size / FRAME * FRAME;
            for (const size_t capacity :
                 {out_size + 3 * FRAME, out_size, out_size - 1, out_size / FRAME * FRAME, FRAME + 1, size_t{0}}) {
                SCOPED_TRACE(::testing::Message() << "length " << length << ", room " << capacity);
                expect_direct_as_ring(stream, c, capacity);
            }
        }
        // The one that comes out whole is the data.
        std::vector<uint8_t> out(r.size);
        const memory_outcome whole = decode_on({false, false}, stream.data(), stream.size(), out.data(), out.size(),
                                               config_of(r.window_bits, r.reset_interval, size));
        EXPECT_EQ(whole.code, LZX_OK);
        EXPECT_TRUE(whole.out == data);
    }
}

// The input cut at every byte, with and without its length, read from the
// end of mapped memory and decoded into a buffer of exactly its output at
// the end of mapped memory: the direct path reads no byte past the input's
// end (the last ones take the careful path, with the two zero bytes of the
// input's end), writes none past the buffer's, and ends as the ring does,
// with the same bytes (on the careful path alone, at every fourth cut).
// Reset points every frame put stream headers and block headers throughout,
// and translation is on.
TEST(DirectDecoding, InputCutAtEveryByteReadsAndWritesNothingPastItsEnd) {
    const std::vector<uint8_t> data = code_like(FRAME + 1500, 7);
    const std::vector<uint8_t> stream = encoded(data, 15, 1, 12000000);
    ASSERT_GT(stream.size(), FRAME / 16);
    guarded_memory input(stream.size()), output(data.size());
    ASSERT_NE(input.base, nullptr);
    ASSERT_NE(output.base, nullptr);
    std::vector<uint8_t> ring_out(data.size());
    for (size_t cut = 0; cut <= stream.size(); cut++) {
        SCOPED_TRACE(::testing::Message() << "cut at " << cut << " of " << stream.size());
        uint8_t* in = input.last(cut);
        if (cut) std::memcpy(in, stream.data(), cut);
        for (const int64_t length : {int64_t{0}, static_cast<int64_t>(data.size())}) {
            const lzx_config c = config_of(15, 1, length);
            const memory_outcome ring = decode_on({true, false}, in, cut, ring_out.data(), ring_out.size(), c);
            // Without a length the buffer ends with the last complete frame.
            const size_t room = length != 0 ? data.size() : ring.out.size();
            for (const bool careful : {false, true}) {
                if (careful && cut % 4 != 0) continue;  // the tail is careful anyway
                const memory_outcome direct = decode_on({false, careful}, in, cut, output.last(room), room, c);
                ASSERT_EQ(direct.code, ring.code) << "length " << length << ", careful " << careful;
                ASSERT_TRUE(direct.out == ring.out) << "length " << length << ", careful " << careful;
            }
        }
    }
}

}  // namespace
