// .lzx files on several cores against the one-thread calls: the same file
// from the encoder, the same content from the reader, and on damaged input
// the same result, with only whole, checked spans written before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "container/file.h"
#include "container/records.h"
#include "lzx/lzx.h"
#include "tests/support/lzx_files.h"
#include "tests/support/reaching_files.h"

namespace {

using lzx_files::bytes;
using lzx_files::sample_data;
using lzx_files::small_spans;

// This is 65536 bytes. The row sizes and the whole-span check in the damage test rest on it, so it
// has to follow small_spans if that changes its span size.
constexpr size_t SPAN = 2 * LZX_FRAME_SIZE;  // small_spans'
constexpr uint32_t THREADS[] = {1, 2, 5, 0};

// The sizes are compared first, which keeps std::equal from reading past the end of b. An empty a
// is a prefix of everything, so a call that wrote nothing passes.
bool is_prefix(const bytes& a, const bytes& b) {
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

TEST(FileThreads, EncodingMakesTheOneThreadFileAndDecodingItsContent) {
    struct row {
        size_t size;
        lzx_file_options options;
    };
    // A window of 2^21 bytes covers 32 spans of 65536, so these rows pair a window far larger than
    // the span with translation turned on.
    lzx_file_options wide = small_spans(21, 12000000);
    lzx_file_options defaults = LZX_FILE_OPTIONS_INIT;
    defaults.level = 1;
    const row rows[] = {
        {0, small_spans()},    {1, small_spans()},  {SPAN - 1, small_spans()},
        {SPAN, small_spans()}, {3 * SPAN, wide},    {7 * SPAN + 5000, small_spans(16, 1 << 20)},
        {5 * SPAN + 1, wide},  {3 << 20, defaults},
    };
    // The sizes sit on the edges of a span: empty, one byte, one byte short of a span, exactly
    // one, several whole ones, and several with a short one last.
    for (const row& r : rows) {
        SCOPED_TRACE(r.size);
        const bytes data = sample_data(r.size, static_cast<uint32_t>(r.size));
        const lzx_files::result one = lzx_files::encode(data, r.options);
        ASSERT_EQ(one.code, LZX_STREAM_END);
        const lzx_files::result read_one = lzx_files::decode(one.out);
        for (uint32_t threads : THREADS) {
            SCOPED_TRACE(threads);
            const lzx_files::result many = lzx_files::encode_threads(data, r.options, threads, 7777);
            // The threaded calls report success as LZX_OK, where the one-thread helpers end with
            // LZX_STREAM_END. The two codes can't be compared directly.
            ASSERT_EQ(many.code, LZX_OK);
            // Equal to the last byte, so neither the number of threads nor the order in which they
            // finish may show in the file.
            EXPECT_TRUE(many.out == one.out);
            const lzx_files::result read = lzx_files::decode_threads(one.out, threads, 5555);
            ASSERT_EQ(read.code, LZX_OK);
            EXPECT_TRUE(read.out == data);
            EXPECT_EQ(read.info.spans, read_one.info.spans);
            EXPECT_EQ(read.info.encoded_size, one.out.size());
            EXPECT_EQ(read.info.content_check, read_one.info.content_check);
        }
    }
}

// Spans that copy from before their reset points, from the spans before
// (windows larger than a span reach back across several): both readers give
// the stream's output, the threads' by decoding such a span again after the
// spans before it, with their window and translation state.
TEST(FileThreads, SpansThatReachBackDecodeAsTheWholeStream) {
    struct row {
        uint32_t window_bits, span_frames, e8_size;
    };
    const row rows[] = {{15, 1, 0}, {16, 1, 1 << 20}, {21, 1, 12000000}, {21, 3, 0}, {17, 2, 1 << 20}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "window 2^" << r.window_bits << ", spans of " << r.span_frames);
        // That is 13 whole frames and a short one. In spans of 3 frames it makes four whole spans
        // and a last one of a frame and 700 bytes.
        const bytes data = sample_data(13 * LZX_FRAME_SIZE + 700, r.window_bits);
        const reaching_file f = make_reaching_file(data, r.window_bits, r.span_frames, r.e8_size, 3);
        ASSERT_FALSE(f.file.empty());
        // Without enough spans that reach back, the comparisons below could pass without the
        // second decoding ever being needed.
        EXPECT_GT(f.reaching, f.spans / 2);
        const lzx_files::result one = lzx_files::decode(f.file, 777);
        ASSERT_EQ(one.code, LZX_STREAM_END);
        EXPECT_TRUE(one.out == data);
        for (uint32_t threads : {1u, 2u, 5u}) {
            SCOPED_TRACE(threads);
            const lzx_files::result many = lzx_files::decode_threads(f.file, threads, 3333);
            ASSERT_EQ(many.code, LZX_OK);
            EXPECT_TRUE(many.out == data);
        }
    }
}

// A member with no reset points is one span of any size, which the reader
// decodes as it comes; members on either side of it go to the threads.
TEST(FileThreads, AMemberWithoutResetPointsIsReadAsItComes) {
    const bytes data = sample_data(5 * SPAN + 77, 3);
    lzx_encode_options raw = LZX_ENCODE_OPTIONS_INIT;
    raw.level = 1;
    bytes stream(lzx_encode_bound(data.size()));
    size_t stream_bytes = 0;
    ASSERT_EQ(lzx_encode_memory(data.data(), data.size(), stream.data(), stream.size(), &raw, &stream_bytes), LZX_OK);
    // The buffer was sized for the worst case. It is cut to the bytes really written because its
    // size goes into the record and the whole vector into the member.
    stream.resize(stream_bytes);

    // The member, record by record.
    const lzx_file_header h = {LZX_FILE_VERSION, 0, 0, 15, 0, 0, 0};
    bytes member(LZX_FILE_HEADER_BYTES);
    lzx_file_put_header(&h, member.data());
    // The record holds the decoded size, the encoded size and the hash of the decoded bytes, in
    // that order. One record covers all the data.
    const lzx_file_span s = {data.size(), stream.size(), lzx_file_hash(data.data(), data.size())};
    bytes record(LZX_FILE_RECORD_BYTES);
    lzx_file_put_record(&s, record.data());
    member.insert(member.end(), record.begin(), record.end());
    member.insert(member.end(), stream.begin(), stream.end());
    bytes end(lzx_file_end_bytes(1));
    // The content check is a hash over the spans' checks, not over the data again. With one span
    // it takes in a single 64-bit value.
    const uint64_t content = [&] {
        lzx_file_hasher c{};
        EXPECT_EQ(lzx_file_hash_begin(&c), LZX_OK);
        lzx_file_hash_u64(&c, s.check);
        return lzx_file_hash_end(&c);
    }();
    // member.size() is taken here while the member holds the header, the record and the stream,
    // but not yet its end. Appending the end first would pass a different size.
    lzx_file_put_end(&s, 1, data.size(), content, member.size(), end.data());
    member.insert(member.end(), end.begin(), end.end());

    const bytes small = sample_data(3 * SPAN + 9, 4);
    const bytes framed = lzx_files::encode(small, small_spans()).out;
    bytes file = framed;
    file.insert(file.end(), member.begin(), member.end());
    file.insert(file.end(), framed.begin(), framed.end());
    bytes content_all = small;
    content_all.insert(content_all.end(), data.begin(), data.end());
    content_all.insert(content_all.end(), small.begin(), small.end());

    // The one-thread reader has to accept the file built by hand first, so that a failure below
    // points to the threads and not to the way the member was put together.
    ASSERT_EQ(lzx_files::decode(file).code, LZX_STREAM_END);
    for (uint32_t threads : THREADS) {
        SCOPED_TRACE(threads);
        const lzx_files::result read = lzx_files::decode_threads(file, threads, 3000);
        ASSERT_EQ(read.code, LZX_OK);
        EXPECT_TRUE(read.out == content_all);
        EXPECT_EQ(read.info.members, 3u);
    }
}

// Every cut and many flips of a file of several spans and two members: the
// result is the one-thread reader's, and what was written is whole spans of
// what that reader writes.
TEST(FileThreads, DamageGivesTheOneThreadResultAndWholeSpansBeforeIt) {
    // 4 * 65536 + 3000 is 265144 bytes: four whole spans and a short fifth in each of the two
    // members.
    const bytes data = sample_data(4 * SPAN + 3000, 9);
    const bytes one = lzx_files::encode(data, small_spans(15, 1 << 20)).out;
    bytes file = one;
    file.insert(file.end(), one.begin(), one.end());
    bytes twice = data;
    twice.insert(twice.end(), data.begin(), data.end());

    std::vector<bytes> damaged;
    // The step grows with the position, so cuts are densest near the start: 0, 978, 2282 and so
    // on. The first one leaves an empty file.
    for (size_t cut = 0; cut < file.size(); cut += 1 + cut / 3 + 977)
        damaged.emplace_back(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    // 613 leaves 5 when divided by 8, so successive flips hit bits 0, 5, 2, 7, 4, 1, 6, 3 and then
    // start over.
    for (size_t at = 0; at < file.size(); at += 613) {
        bytes b = file;
        b[at] ^= static_cast<uint8_t>(1u << (at % 8));
        damaged.push_back(b);
    }
    bytes trailing = file;
    trailing.insert(trailing.end(), {0, 1, 2});
    damaged.push_back(trailing);

    int failures = 0;
    for (const bytes& b : damaged) {
        const lzx_files::result seq = lzx_files::decode(b);
        ASSERT_NE(seq.code, LZX_ERR_INTERNAL);
        for (uint32_t threads : {1u, 3u}) {
            const lzx_files::result par = lzx_files::decode_threads(b, threads, 4096);
            SCOPED_TRACE(testing::Message() << "size " << b.size() << ", threads " << threads);
            EXPECT_EQ(par.code, seq.code == LZX_STREAM_END ? LZX_OK : seq.code);
            // On damage the threads may have written less than the one-thread reader, but never
            // anything different or more.
            EXPECT_TRUE(is_prefix(par.out, seq.out));
            if (par.code == LZX_OK) {
                EXPECT_TRUE(par.out == seq.out);
            } else {
                // Whole spans of the content (a member's last span may be short).
                EXPECT_TRUE(is_prefix(par.out, twice));
                // The remainder drops a whole first member, whose short last span would otherwise
                // shift the boundaries. For example, 265144 + 65536 bytes written leave 65536,
                // which is one whole span.
                const size_t in_member = par.out.size() % data.size();
                EXPECT_TRUE(in_member % SPAN == 0 || in_member == 0) << par.out.size();
            }
        }
        failures += seq.code != LZX_STREAM_END;
    }
    // More than half of the inputs have to fail, or the sweep would mostly be testing files that
    // still decode.
    EXPECT_GT(failures, static_cast<int>(damaged.size()) / 2);
}

TEST(FileThreads, CallbackFailuresStopTheCall) {
    const bytes data = sample_data(6 * SPAN, 5);
    const bytes file = lzx_files::encode(data, small_spans()).out;
    for (uint32_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        for (uint64_t part : {0u, 1u, 2u}) {
            // Nothing, a little, or half of what goes by.
            const auto at = [part](size_t size) { return part == 0 ? 0 : part == 1 ? 100 : uint64_t{size} / 2; };
            // Every call gets a memory_io of its own, so input already read, output already
            // written or a failure point set for one call can't affect the next.
            lzx_files::memory_io m;
            lzx_files::memory_io_init(&m, &file);
            m.fail_read_at = at(file.size());
            EXPECT_EQ(lzx_file_decode_threads(threads, &m.callbacks, nullptr), LZX_ERR_READ);
            lzx_files::memory_io w;
            lzx_files::memory_io_init(&w, &file);
            // The limit is on the side being written: decoding writes the data, so it is taken
            // from data.size(), while the encoder's write limit below comes from file.size().
            w.fail_write_at = at(data.size());
            EXPECT_EQ(lzx_file_decode_threads(threads, &w.callbacks, nullptr), LZX_ERR_WRITE);
            // An upper bound only, since how much was written before the failing call is left
            // open. For half of the data it is 196608 bytes.
            EXPECT_LE(w.output.size(), at(data.size()));

            const lzx_file_options o = small_spans();
            lzx_files::memory_io e;
            lzx_files::memory_io_init(&e, &data);
            e.fail_read_at = at(data.size());
            EXPECT_EQ(lzx_file_encode_threads(&o, threads, &e.callbacks), LZX_ERR_READ);
            lzx_files::memory_io f;
            lzx_files::memory_io_init(&f, &data);
            f.fail_write_at = at(file.size());
            EXPECT_EQ(lzx_file_encode_threads(&o, threads, &f.callbacks), LZX_ERR_WRITE);
        }
        // Testing alone: no write callback.
        lzx_files::memory_io t;
        lzx_files::memory_io_init(&t, &file);
        // Cleared after memory_io_init, which fills in the callbacks. The spans are still decoded,
        // and the info below still gives the full decoded size.
        t.callbacks.write = nullptr;
        lzx_file_info info;
        EXPECT_EQ(lzx_file_decode_threads(threads, &t.callbacks, &info), LZX_OK);
        EXPECT_EQ(info.decoded_size, data.size());
    }
    lzx_callbacks none = {nullptr, nullptr, nullptr};
    EXPECT_EQ(lzx_file_decode_threads(2, nullptr, nullptr), LZX_ERR_ARGS);
    // A missing write callback is accepted above, but a set with no callbacks at all is refused.
    EXPECT_EQ(lzx_file_decode_threads(2, &none, nullptr), LZX_ERR_ARGS);
    EXPECT_EQ(lzx_file_encode_threads(nullptr, 2, &none), LZX_ERR_ARGS);
    lzx_file_options bad = small_spans();
    // The callbacks passed with these options are complete, so the window size alone has to cause
    // the refusal. The largest window used in these tests is 2^21.
    bad.window_bits = 22;
    lzx_files::memory_io m;
    lzx_files::memory_io_init(&m, &data);
    EXPECT_EQ(lzx_file_encode_threads(&bad, 2, &m.callbacks), LZX_ERR_ARGS);
}

}  // namespace
