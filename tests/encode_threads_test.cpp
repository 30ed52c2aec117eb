// Raw streams encoded on several cores: byte for byte lzx_encode_memory's
// stream of the whole input, whatever the thread count and however the input
// comes, with a span's start, its end and an empty input included.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lzx/lzx.h"
#include "tests/support/lzx_files.h"

namespace {

using lzx_files::bytes;

// With frames of 32768 bytes a 64-frame interval is 2 MiB, so 8 MiB holds four of them and a
// multiple of SPAN ends at a reset point.
constexpr size_t SPAN = size_t{8} << 20;  // the spans of a 64-frame interval

// Gives the reference stream: the buffer starts at the bound, which the stream must fit, and is
// cut to the bytes written. EXPECT is used because gtest's ASSERT macros need a function returning
// void.
bytes encode_whole(const bytes& data, const lzx_encode_options& o) {
    bytes out(lzx_encode_bound(data.size()));
    size_t n = 0;
    EXPECT_EQ(lzx_encode_memory(data.data(), data.size(), out.data(), out.size(), &o, &n), LZX_OK);
    out.resize(n);
    return out;
}

TEST(EncodeThreads, MakesTheStreamOfOneCall) {
    lzx_encode_options o = LZX_ENCODE_OPTIONS_INIT;
    o.level = 0;
    o.reset_interval = 64;
    o.e8_size = 1 << 20;
    const bytes data = lzx_files::sample_data(2 * SPAN + 12345, 77);
    // Nothing, one byte, exactly one span, one byte into a second, and two full spans with a third
    // of 12345 bytes.
    for (size_t size : {size_t{0}, size_t{1}, SPAN, SPAN + 1, data.size()}) {
        const bytes input(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
        const bytes want = encode_whole(input, o);
        for (uint32_t threads : {1u, 3u, 0u}) {
            SCOPED_TRACE(testing::Message() << size << " bytes, " << threads << " threads");
            // A new memory_io for each run, so that the output compared comes from that run alone.
            lzx_files::memory_io m;
            lzx_files::memory_io_init(&m, &input);
            m.piece = 100000;
            ASSERT_EQ(lzx_encode_threads(&o, threads, &m.callbacks), LZX_OK);
            EXPECT_TRUE(m.output == want);
        }
    }
    // A span of a larger stream, with no end: as lzx_encode_memory has it.
    o.first_frame = 128;
    o.flags = LZX_ENCODE_MORE;
    // LZX_ENCODE_MORE needs whole reset intervals, so the odd 12345 bytes are left off: 16 MiB is
    // eight intervals. The first frame, 128, is a reset point too (2 * 64).
    const bytes whole(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(2 * SPAN));
    lzx_files::memory_io m;
    lzx_files::memory_io_init(&m, &whole);
    ASSERT_EQ(lzx_encode_threads(&o, 2, &m.callbacks), LZX_OK);
    EXPECT_TRUE(m.output == encode_whole(whole, o));
}

TEST(EncodeThreads, RefusesWhatItCannotDoAndStopsAtFailures) {
    const bytes data = lzx_files::sample_data(SPAN + 5000, 3);
    lzx_encode_options o = LZX_ENCODE_OPTIONS_INIT;
    o.level = 0;
    o.reset_interval = 64;
    // Shared by all the refused calls, so the one check of m.at after them covers every call given
    // these callbacks.
    lzx_files::memory_io m;
    lzx_files::memory_io_init(&m, &data);
    lzx_encode_options no_resets = o;
    no_resets.reset_interval = 0;
    EXPECT_EQ(lzx_encode_threads(&no_resets, 2, &m.callbacks), LZX_ERR_ARGS);
    lzx_encode_options bad = o;
    bad.level = 10;
    EXPECT_EQ(lzx_encode_threads(&bad, 2, &m.callbacks), LZX_ERR_ARGS);
    // Starts again from the good options, so that the first frame is the only reason left to
    // refuse.
    bad = o;
    bad.first_frame = 3;  // no reset point
    EXPECT_EQ(lzx_encode_threads(&bad, 2, &m.callbacks), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_encode_threads(nullptr, 2, &m.callbacks), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_encode_threads(&o, 2, nullptr), LZX_ERR_ARGS);
    EXPECT_EQ(m.at, 0u) << "nothing is read before the options are known good";
    for (uint32_t threads : {1u, 4u}) {
        lzx_files::memory_io r;
        lzx_files::memory_io_init(&r, &data);
        // The input is SPAN + 5000 bytes, so this offset lies in the second span, past a complete
        // first one.
        r.fail_read_at = SPAN + 10;
        EXPECT_EQ(lzx_encode_threads(&o, threads, &r.callbacks), LZX_ERR_READ);
        lzx_files::memory_io w;
        lzx_files::memory_io_init(&w, &data);
        w.fail_write_at = 1000;
        EXPECT_EQ(lzx_encode_threads(&o, threads, &w.callbacks), LZX_ERR_WRITE);
    }
}

}  // namespace
