// lzx_encode_memory and lzx_encode_bound: spans encoded one by one and joined
// are the stream of one call over their whole; the bound holds for the worst
// options and data; every bad option and pointer is refused with nothing
// written; a failed memory request at any point is LZX_ERR_MEMORY, never an
// exception.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "lzx/lzx.h"

namespace {

constexpr size_t FRAME = LZX_FRAME_SIZE;

// The allocation counter of the replaced operator new below: while armed, the
// request that brings it to zero fails.
long allocations_left = -1;

// Text, random bytes and x86 calls with small operands, so that matches,
// literals, stored blocks and call translation all have work.
std::vector<uint8_t> mixed(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    const std::string text = "the reset point, its interval and the span; ";
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const uint32_t roll = rng() % 8;
        if (roll < 2) {
            const uint32_t operand = rng() % 70000;
            out.push_back(0xE8);
            for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(operand >> (8 * i)));
        } else if (roll < 3) {
            for (int i = 0; i < 300; i++) out.push_back(static_cast<uint8_t>(rng()));
        } else {
            out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(1 + rng() % text.size()));
        }
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

struct encoded {
    int32_t rc;
    std::vector<uint8_t> stream;
};

encoded encode(const uint8_t* data, size_t size, const lzx_encode_options& o) {
    encoded e;
    e.stream.assign(lzx_encode_bound(size), 0);
    size_t written = 0;
    e.rc = lzx_encode_memory(data, size, e.stream.data(), e.stream.size(), &o, &written);
    e.stream.resize(written);
    return e;
}

// The input cut into spans of intervals_per_span reset intervals each (the
// last one the rest, perhaps empty), each encoded as a span, and joined.
std::vector<uint8_t> encode_in_spans(const std::vector<uint8_t>& data, lzx_encode_options o, size_t intervals_per_span,
                                     bool empty_last) {
    const size_t span_bytes = intervals_per_span * o.reset_interval * FRAME;
    std::vector<uint8_t> joined;
    const uint64_t first = o.first_frame;
    for (size_t at = 0;; at += span_bytes) {
        const size_t n = std::min(span_bytes, data.size() - at);
        const bool last = at + n == data.size() && (n < span_bytes || !empty_last);
        lzx_encode_options span = o;
        span.first_frame = first + at / FRAME;
        span.flags = last ? 0u : LZX_ENCODE_MORE;
        const encoded e = encode(data.data() + at, n, span);
        EXPECT_EQ(e.rc, LZX_OK) << "span at " << at;
        joined.insert(joined.end(), e.stream.begin(), e.stream.end());
        if (last) break;
    }
    return joined;
}

void expect_decodes_to(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& data,
                       const lzx_encode_options& o) {
    const lzx_config config = {o.window_bits, o.reset_interval, static_cast<int64_t>(data.size()),
                               LZX_DEFAULT_IN_BUF_SIZE};
    std::vector<uint8_t> out(data.size() + 1);
    size_t written = 0;
    EXPECT_EQ(lzx_decode_memory(stream.data(), stream.size(), out.data(), out.size(), &config, &written), LZX_OK);
    out.resize(written);
    EXPECT_TRUE(out == data);
}

}  // namespace

// Replaced for this program, and so for the library linked into it. (GCC
// takes free after a call of operator new for a mismatch, not knowing that
// this operator new is malloc.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t bytes) {
    if (allocations_left > 0 && --allocations_left == 0) throw std::bad_alloc();
    if (void* p = std::malloc(bytes ? bytes : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

TEST(EncodeMemory, SpansJoinedAreTheStreamOfOneCall) {
    const struct {
        const char* name;
        size_t size;
        uint32_t reset_interval;
        size_t intervals_per_span;
        int32_t level;
        uint32_t window_bits;
        uint32_t e8_size;
        bool empty_last;  // the input ends at a reset point, and an empty span ends the stream
    } rows[] = {
        {"one frame each, lazy, a short last span", 5 * FRAME + 1000, 1, 1, 5, 15, 0, false},
        {"two frames each, e8, a short last span", 7 * FRAME + 12345, 2, 1, 5, 15, 12000000, false},
        {"two intervals a span, e8, level 1", 9 * FRAME + 7, 1, 2, 1, 16, 50000, false},
        {"optimal, window 2^17, e8", 7 * FRAME + 99, 3, 1, 9, 17, 12000000, false},
        {"literals only, reset points every frame", 3 * FRAME + 5, 1, 1, 0, 15, 0, false},
        {"large intervals past the small-input level", 2 * 9 * FRAME + 4000, 9, 1, 5, 15, 12000000, false},
        {"ending at a reset point, then an empty span", 6 * FRAME, 2, 1, 5, 15, 12000000, true},
        {"ending at a reset point, in one span", 4 * FRAME, 2, 2, 7, 21, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> data = mixed(row.size, static_cast<uint32_t>(row.size));
        lzx_encode_options o = LZX_ENCODE_OPTIONS_INIT;
        o.level = row.level;
        o.window_bits = row.window_bits;
        o.reset_interval = row.reset_interval;
        o.e8_size = row.e8_size;
        const encoded whole = encode(data.data(), data.size(), o);
        ASSERT_EQ(whole.rc, LZX_OK);
        const std::vector<uint8_t> joined = encode_in_spans(data, o, row.intervals_per_span, row.empty_last);
        EXPECT_TRUE(joined == whole.stream) << joined.size() << " bytes joined, " << whole.stream.size() << " whole";
        expect_decodes_to(joined, data, o);
    }
}

// A span's translation positions and its last translated frame count from
// first_frame: spans near frame 32768, past which nothing is translated, are
// still the stream of one call from the same frame, and the calls there do
// translate (the stream differs from one without translation).
TEST(EncodeMemory, SpansCountFramesFromTheirFirstFrame) {
    const std::vector<uint8_t> data = mixed(5 * FRAME + 300, 3);
    lzx_encode_options o = LZX_ENCODE_OPTIONS_INIT;
    o.reset_interval = 1;
    o.e8_size = 12000000;
    for (uint64_t first : {uint64_t{32766}, uint64_t{32768}, uint64_t{40000}}) {
        SCOPED_TRACE(first);
        o.first_frame = first;
        const encoded whole = encode(data.data(), data.size(), o);
        ASSERT_EQ(whole.rc, LZX_OK);
        EXPECT_TRUE(encode_in_spans(data, o, 1, false) == whole.stream);
    }
    // From frame 32766 the first three frames are translated: with another
    // translation size their bytes differ all over, where from frame 40000
    // on, with no frame translated, only the translation size in each reset
    // interval's header does (5 bytes at most in each of the 6).
    auto bytes_apart = [&](uint64_t first) {
        o.first_frame = first;
        o.e8_size = 12000000;
        const encoded a = encode(data.data(), data.size(), o);
        o.e8_size = 70000;
        const encoded b = encode(data.data(), data.size(), o);
        size_t apart =
            a.stream.size() > b.stream.size() ? a.stream.size() - b.stream.size() : b.stream.size() - a.stream.size();
        for (size_t i = 0; i < std::min(a.stream.size(), b.stream.size()); i++) apart += a.stream[i] != b.stream[i];
        return apart;
    };
    EXPECT_GT(bytes_apart(32766), 100u);
    EXPECT_LE(bytes_apart(40000), 30u);
}

// The public call with its defaults writes the bytes of the encoder with
// its own defaults: storing a block that the types would make larger never
// happens where every type is allowed.
TEST(EncodeMemory, DefaultsAreTheEncodersOwn) {
    const std::vector<uint8_t> data = mixed(3 * FRAME + 777, 8);
    const lzx_encode_options o = LZX_ENCODE_OPTIONS_INIT;
    const encoded e = encode(data.data(), data.size(), o);
    ASSERT_EQ(e.rc, LZX_OK);
    std::vector<uint8_t> internal;
    ASSERT_EQ(lzx_encode(data.data(), data.size(), nullptr, &internal, nullptr), LZXENC_OK);
    EXPECT_TRUE(e.stream == internal);
}

// The worst cases: random data, which nothing compresses, with the options
// that add most per byte (a reset point every frame, blocks of the smallest
// size, one compressed type only, translation, the largest window), and the
// smallest inputs, where the fixed parts weigh most. Each stream fits the
// bound, and a buffer of exactly the bound takes it.
TEST(EncodeMemory, BoundHoldsForTheWorstOptions) {
    const struct {
        const char* name;
        int32_t level;
        uint32_t reset_interval;
        uint32_t block_types;
        uint32_t block_size;
        uint32_t e8_size;
        uint32_t window_bits;
    } rows[] = {
        {"defaults", 5, 0, 0, 0, 0, 15},
        {"literals, reset every frame", 0, 1, 0, 0, 0, 15},
        {"literals, verbatim only, smallest blocks", 0, 1, LZX_ENCODE_VERBATIM, LZX_ENCODE_MIN_BLOCK_SIZE, 0, 15},
        {"lazy, aligned only, smallest blocks, e8", 1, 0, LZX_ENCODE_ALIGNED, LZX_ENCODE_MIN_BLOCK_SIZE, 5, 21},
        {"stored only, smallest blocks, reset every frame", 3, 1, LZX_ENCODE_UNCOMPRESSED, LZX_ENCODE_MIN_BLOCK_SIZE, 0,
         15},
        {"optimal, both compressed types, e8, reset every frame", 9, 1, LZX_ENCODE_VERBATIM | LZX_ENCODE_ALIGNED, 0,
         12000000, 17},
    };
    const size_t sizes[] = {0, 1, 2, 11, 4095, FRAME - 1, FRAME, FRAME + 1, 5 * FRAME + 4097};
    for (const auto& row : rows) {
        for (size_t size : sizes) {
            SCOPED_TRACE(std::string(row.name) + ", " + std::to_string(size) + " bytes");
            const std::vector<uint8_t> data = random_bytes(size, static_cast<uint32_t>(size));
            lzx_encode_options o = LZX_ENCODE_OPTIONS_INIT;
            o.level = row.level;
            o.reset_interval = row.reset_interval;
            o.block_types = row.block_types;
            o.block_size = row.block_size;
            o.e8_size = row.e8_size;
            o.window_bits = row.window_bits;
            const encoded e = encode(data.data(), data.size(), o);
            ASSERT_EQ(e.rc, LZX_OK);
            EXPECT_LE(e.stream.size(), lzx_encode_bound(size));
            if (size == 5 * FRAME + 4097) expect_decodes_to(e.stream, data, o);
        }
    }
    EXPECT_EQ(lzx_encode_bound(SIZE_MAX), SIZE_MAX);
    EXPECT_GE(lzx_encode_bound(SIZE_MAX - 1000), SIZE_MAX - 1000);
}

// A buffer a byte short of the stream: LZX_ERR_WRITE, nothing written, and
// the stream in a buffer of its own size.
TEST(EncodeMemory, ShortBufferIsAWriteError) {
    const std::vector<uint8_t> data = mixed(FRAME + 5, 1);
    const lzx_encode_options o = LZX_ENCODE_OPTIONS_INIT;
    const encoded e = encode(data.data(), data.size(), o);
    ASSERT_EQ(e.rc, LZX_OK);
    std::vector<uint8_t> out(e.stream.size() - 1, 0xAA);
    size_t written = 7;
    EXPECT_EQ(lzx_encode_memory(data.data(), data.size(), out.data(), out.size(), &o, &written), LZX_ERR_WRITE);
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xAA; }));
    out.assign(e.stream.size(), 0);
    EXPECT_EQ(lzx_encode_memory(data.data(), data.size(), out.data(), out.size(), &o, &written), LZX_OK);
    EXPECT_TRUE(out == e.stream);
}

TEST(EncodeMemory, RefusesBadOptionsAndPointers) {
    const std::vector<uint8_t> data = mixed(2 * FRAME, 2);
    const struct {
        const char* name;
        void (*change)(lzx_encode_options*);
        size_t size;
    } rows[] = {
        {"level -1", [](lzx_encode_options* o) { o->level = -1; }, 100},
        {"level 10", [](lzx_encode_options* o) { o->level = 10; }, 100},
        {"window below 2^15", [](lzx_encode_options* o) { o->window_bits = 14; }, 100},
        {"window above 2^21", [](lzx_encode_options* o) { o->window_bits = 22; }, 100},
        {"translation size 2^31", [](lzx_encode_options* o) { o->e8_size = 0x80000000u; }, 100},
        {"an unknown flag", [](lzx_encode_options* o) { o->flags = 2; }, 100},
        {"block type bit 0", [](lzx_encode_options* o) { o->block_types = 1; }, 100},
        {"block type bit 4", [](lzx_encode_options* o) { o->block_types = 16; }, 100},
        {"block size 1", [](lzx_encode_options* o) { o->block_size = 1; }, 100},
        {"block size below the smallest", [](lzx_encode_options* o) { o->block_size = LZX_ENCODE_MIN_BLOCK_SIZE - 1; },
         100},
        {"block size past 24 bits", [](lzx_encode_options* o) { o->block_size = 1u << 24; }, 100},
        {"a first frame without reset points", [](lzx_encode_options* o) { o->first_frame = 1; }, 100},
        {"more spans without reset points", [](lzx_encode_options* o) { o->flags = LZX_ENCODE_MORE; }, 0},
        {"a first frame between reset points",
         [](lzx_encode_options* o) {
             o->reset_interval = 2;
             o->first_frame = 3;
         },
         100},
        {"more spans after part of an interval",
         [](lzx_encode_options* o) {
             o->reset_interval = 1;
             o->flags = LZX_ENCODE_MORE;
         },
         FRAME + 1},
        {"more spans after part of an interval of two frames",
         [](lzx_encode_options* o) {
             o->reset_interval = 2;
             o->flags = LZX_ENCODE_MORE;
         },
         FRAME},
        {"a first frame whose positions pass 2^63",
         [](lzx_encode_options* o) {
             o->reset_interval = 1;
             o->first_frame = uint64_t{1} << 48;
         },
         100},
    };
    std::vector<uint8_t> out(lzx_encode_bound(data.size()), 0xAA);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        lzx_encode_options o = LZX_ENCODE_OPTIONS_INIT;
        row.change(&o);
        size_t written = 7;
        EXPECT_EQ(lzx_encode_memory(data.data(), row.size, out.data(), out.size(), &o, &written), LZX_ERR_ARGS);
        EXPECT_EQ(written, 0u);
    }
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xAA; }));

    const lzx_encode_options o = LZX_ENCODE_OPTIONS_INIT;
    size_t written = 7;
    EXPECT_EQ(lzx_encode_memory(nullptr, 1, out.data(), out.size(), &o, &written), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_encode_memory(data.data(), 1, nullptr, 10, &o, &written), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_encode_memory(data.data(), 1, out.data(), out.size(), nullptr, &written), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_encode_memory(data.data(), 1, out.data(), out.size(), &o, nullptr), LZX_ERR_ARGS);
    EXPECT_EQ(written, 0u);
    // No input and no room: a null pointer with 0 bytes is no input, and an
    // empty stream still needs room.
    EXPECT_EQ(lzx_encode_memory(nullptr, 0, nullptr, 0, &o, &written), LZX_ERR_WRITE);
    EXPECT_EQ(lzx_encode_memory(nullptr, 0, out.data(), out.size(), &o, &written), LZX_OK);
    EXPECT_GT(written, 0u);
}

// Every memory request of an encode, in turn, fails: the call returns
// LZX_ERR_MEMORY with nothing written (or succeeds, where the request was
// one it could do without), and never throws. The last run fails none.
TEST(EncodeMemory, EveryFailedAllocationIsAMemoryError) {
    const std::vector<uint8_t> data = mixed(2 * FRAME + 100, 4);
    std::vector<uint8_t> out(lzx_encode_bound(data.size()));
    for (const uint32_t window_bits : {15u, 17u}) {
        lzx_encode_options o = LZX_ENCODE_OPTIONS_INIT;
        o.window_bits = window_bits;
        o.reset_interval = 1;
        int32_t rc = LZX_ERR_MEMORY;
        long failing = 1;
        for (; rc == LZX_ERR_MEMORY && failing < 10000; failing++) {
            size_t written = 7;
            allocations_left = failing;
            rc = lzx_encode_memory(data.data(), data.size(), out.data(), out.size(), &o, &written);
            allocations_left = -1;
            if (rc == LZX_ERR_MEMORY) {
                EXPECT_EQ(written, 0u);
            }
        }
        SCOPED_TRACE(window_bits);
        EXPECT_EQ(rc, LZX_OK);
        EXPECT_GT(failing, 3);
    }
}
