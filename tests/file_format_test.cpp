// The .lzx file format through the library: round trips in any pieces,
// concatenated members, every refusal a reader makes, and a committed file
// that must keep decoding to the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "container/records.h"
#include "lzx/lzx.h"
#include "tests/support/lzx_files.h"
#include "tests/support/stored_blocks.h"

namespace {

using lzx_files::bytes;
using lzx_files::sample_data;
using lzx_files::small_spans;

// The push calls in pieces, each expected to get to the end.
bytes encode(const bytes& data, const lzx_file_options& options, size_t piece = 1 << 20, size_t room = 1 << 20) {
    lzx_files::result r = lzx_files::encode(data, options, piece, room);
    // The expectation is not fatal, so after a failed encode the caller still gets whatever was
    // written and its own checks run on that partial file.
    EXPECT_EQ(r.code, LZX_STREAM_END);
    return r.out;
}

struct decoded {
    int32_t result;
    bytes out;
    lzx_file_info info;
};

decoded decode(const bytes& file, size_t piece = 1 << 20, size_t room = 1 << 20, uint32_t flags = 0) {
    lzx_files::result r = lzx_files::decode(file, piece, room, flags);
    // Only a stalled call counts as a failure here. Every other code goes back to the caller,
    // because the damage test wants errors such as LZX_ERR_CORRUPT as its answer.
    EXPECT_NE(r.code, LZX_ERR_INTERNAL) << "a call made no progress";
    return {r.code, std::move(r.out), r.info};
}

TEST(FileFormat, RoundTripsInAnyPieces) {
    constexpr size_t SPAN = 2 * LZX_FRAME_SIZE;
    struct row {
        const char* name;
        size_t size;
        lzx_file_options options;
        size_t piece, room;
    };
    const row rows[] = {
        {"empty", 0, small_spans(), 1 << 20, 1 << 20},
        {"one byte", 1, small_spans(), 1, 1},
        {"a span exactly", SPAN, small_spans(), 1 << 20, 1 << 20},
        {"a span and a byte", SPAN + 1, small_spans(), 4093, 7},
        {"three and a half spans, translated", 3 * SPAN + SPAN / 2, small_spans(15, 1 << 20), 65536, 100000},
        {"a 2^17 window, bytes one at a time", SPAN + 1000, small_spans(17), 1, 1},
        {"the defaults: one span", 300000, LZX_FILE_OPTIONS_INIT, 1 << 20, 1 << 20},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const bytes data = sample_data(r.size, 3);
        const bytes file = encode(data, r.options, r.piece, r.room);
        // This decode in large pieces supplies the counts checked below. The second one repeats
        // the row's own piece and room, the sizes the encoder was also driven with, and must give
        // the same bytes.
        const decoded whole = decode(file);
        ASSERT_EQ(whole.result, LZX_STREAM_END);
        EXPECT_TRUE(whole.out == data);
        const decoded pieces = decode(file, r.piece, r.room);
        EXPECT_EQ(pieces.result, LZX_STREAM_END);
        EXPECT_TRUE(pieces.out == data);
        EXPECT_EQ(whole.info.members, 1u);
        EXPECT_EQ(whole.info.decoded_size, r.size);
        EXPECT_EQ(whole.info.encoded_size, file.size());
        // A reset interval of zero, as in the defaults row, is expected to give spans of 256
        // frames. The small_spans() rows are held to two frames a span.
        const uint64_t span = r.options.reset_interval ? SPAN : 256 * LZX_FRAME_SIZE;
        // The division rounds up: SPAN bytes make 1 span, SPAN + 1 make 2, three and a half spans
        // make 4. Empty input makes 0, so such a file has one member and no spans.
        EXPECT_EQ(whole.info.spans, (r.size + span - 1) / span);
        // Listing walks the same records without decoding.
        const decoded list = decode(file, 1 << 20, 16, LZX_FILE_LIST);
        EXPECT_EQ(list.result, LZX_STREAM_END);
        EXPECT_TRUE(list.out.empty());
        EXPECT_EQ(list.info.decoded_size, whole.info.decoded_size);
        EXPECT_EQ(list.info.spans, whole.info.spans);
        EXPECT_EQ(list.info.content_check, whole.info.content_check);
    }
}

// The spans' bytes joined are the raw stream of the whole, which a raw
// decoder configured with the header's values reads.
TEST(FileFormat, SpansJoinedAreOneRawStream) {
    const bytes data = sample_data(5 * LZX_FRAME_SIZE + 77, 4);
    const bytes file = encode(data, small_spans(16, 4000000));
    bytes raw;
    // The walk alternates between a record and the encoded bytes it announces, so "at" must stand
    // on a record each time the loop starts. It ends at the record that sets "end", before the
    // totals could be taken for span data.
    size_t at = LZX_FILE_HEADER_BYTES;
    for (;;) {
        lzx_file_span s;
        bool end = false;
        lzx_file_parse_record(file.data() + at, &s, &end);
        if (end) break;
        at += LZX_FILE_RECORD_BYTES;
        raw.insert(raw.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                   file.begin() + static_cast<std::ptrdiff_t>(at + s.encoded_size));
        at += s.encoded_size;
    }
    // The window and reset interval must match what small_spans(16, 4000000) encoded with. The
    // translation size is not set here, since the spans' stream headers carry it.
    lzx_config config = LZX_DEFAULT_CONFIG;
    config.window_bits = 16;
    config.reset_interval = 1;
    config.length = static_cast<int64_t>(data.size());
    bytes out(data.size());
    size_t written = 0;
    EXPECT_EQ(lzx_decode_memory(raw.data(), raw.size(), out.data(), out.size(), &config, &written), LZX_OK);
    EXPECT_TRUE(out == data);
}

TEST(FileFormat, ConcatenatedFilesDecodeToTheirContents) {
    // The empty member sits in the middle: it must count towards the three members while adding
    // nothing to the output, so the wanted bytes are just a followed by c.
    const bytes a = sample_data(100000, 5), b = sample_data(0, 6), c = sample_data(70000, 7);
    bytes file = encode(a, small_spans());
    for (const bytes* d : {&b, &c}) {
        const bytes more = encode(*d, small_spans(16));
        file.insert(file.end(), more.begin(), more.end());
    }
    const decoded r = decode(file, 777, 1000);
    EXPECT_EQ(r.result, LZX_STREAM_END);
    bytes want = a;
    want.insert(want.end(), c.begin(), c.end());
    EXPECT_TRUE(r.out == want);
    EXPECT_EQ(r.info.members, 3u);
}

// Rewrites the header's check after a change, so that only the change is
// what a reader sees.
void reseal_header(bytes* file) {
    // The hash covers bytes 0 to 23 and its low 32 bits go into bytes 24 to 27, lowest byte first:
    // 0x11223344 is stored as 44 33 22 11. The check therefore never covers itself.
    const uint32_t check = static_cast<uint32_t>(lzx_file_hash(file->data(), 24));
    for (int i = 0; i < 4; i++) (*file)[24 + static_cast<size_t>(i)] = static_cast<uint8_t>(check >> (8 * i));
}

TEST(FileFormat, EveryDamageIsFoundAndNamed) {
    const bytes data = sample_data(3 * 2 * LZX_FRAME_SIZE + 5000, 8);
    const bytes file = encode(data, small_spans(15, 1 << 20));
    // Offset of the first span's encoded bytes, past the header and that span's record. The cuts
    // and flips below are placed relative to it.
    const size_t first_span = LZX_FILE_HEADER_BYTES + LZX_FILE_RECORD_BYTES;
    struct row {
        const char* name;
        bytes file;
        int32_t result;
    };
    std::vector<row> rows;
    rows.push_back({"empty input", {}, LZX_ERR_FORMAT});
    rows.push_back(
        {"a raw stream", bytes(file.begin() + static_cast<std::ptrdiff_t>(first_span), file.end()), LZX_ERR_FORMAT});
    // The cuts fall before the version byte at offset 8, in the header, in the first record, in
    // the first span, just before the last 40 bytes, and one byte short of the end. Only the first
    // leaves too little to recognise the format, hence LZX_ERR_FORMAT for cuts under 8.
    for (size_t cut :
         {size_t{3}, LZX_FILE_HEADER_BYTES - 1, first_span - 5, first_span + 100, file.size() - 41, file.size() - 1}) {
        rows.push_back({"cut", bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)),
                        cut < 8 ? LZX_ERR_FORMAT : LZX_ERR_TRUNCATED});
    }
    // Each row stores its own copy of b, and b is restored from the intact file before the next
    // change, so damages never add up.
    bytes b = file;
    b[first_span + 500] ^= 0x10;
    rows.push_back({"a span's byte flipped", b, LZX_ERR_CORRUPT});
    b = file;
    b[LZX_FILE_HEADER_BYTES + 16] ^= 1;  // the first span's check
    rows.push_back({"a span's check", b, LZX_ERR_CORRUPT});
    b = file;
    b[11] ^= 1;  // window bits, the header's check not updated
    rows.push_back({"the header's check", b, LZX_ERR_CORRUPT});
    b = file;
    b[8] = 2;
    // Without resealing, the stale check would give LZX_ERR_CORRUPT, as in the row before, and the
    // version would not be what decides.
    reseal_header(&b);
    rows.push_back({"a newer version", b, LZX_ERR_UNSUPPORTED});
    b = file;
    b[9] = 0x80;
    reseal_header(&b);
    rows.push_back({"an unknown required flag", b, LZX_ERR_UNSUPPORTED});
    b = file;
    b[10] = 0x80;
    reseal_header(&b);
    rows.push_back({"an unknown optional flag is ignored", b, LZX_STREAM_END});
    b = file;
    b[20] ^= 1;  // the translation size, against the spans' stream headers
    reseal_header(&b);
    rows.push_back({"a translation size the spans disagree with", b, LZX_ERR_CORRUPT});
    b = file;
    b[file.size() - 40 + 8] ^= 1;  // the member's decoded size in the totals
    rows.push_back({"the totals", b, LZX_ERR_CORRUPT});
    b = file;
    b[file.size() - 1] ^= 1;
    rows.push_back({"the end magic", b, LZX_ERR_CORRUPT});
    b = file;
    b.insert(b.end(), {0, 0, 0, 0});
    rows.push_back({"zeros after the file", b, LZX_ERR_TRAILING});
    b = file;
    // These 20 bytes begin like a real file, so they count as a member cut short, unlike the zeros
    // above, which start no member and are trailing data.
    b.insert(b.end(), file.begin(), file.begin() + 20);
    rows.push_back({"a member that ends early after a whole one", b, LZX_ERR_TRUNCATED});
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(decode(r.file).result, r.result);
        // One byte in and three out at a time must lead to the same verdict, so the result cannot
        // depend on where the damage falls within a call's buffer.
        EXPECT_EQ(decode(r.file, 1, 3).result, r.result);
    }
}

// A file written when the format was made: the format's bytes must keep
// decoding to the same content (the sample's licence text).
TEST(FileFormat, TheCommittedFileDecodesToItsContent) {
    // A file that cannot be opened reads as empty, which the two assertions below turn into a
    // failure. They stand outside because a fatal assertion cannot be used in a lambda that
    // returns a value.
    auto read = [](const std::string& name) {
        std::ifstream f(name, std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(f), {});
    };
    const bytes raw = read(LZX_SOURCE_DIR "/examples/sample.lzx");
    const bytes file = read(LZX_SOURCE_DIR "/tests/data/format-v1.lzx");
    ASSERT_FALSE(raw.empty());
    ASSERT_FALSE(file.empty());
    bytes content(1 << 20);
    size_t written = 0;
    const lzx_config config = LZX_DEFAULT_CONFIG;
    ASSERT_EQ(lzx_decode_memory(raw.data(), raw.size(), content.data(), content.size(), &config, &written), LZX_OK);
    content.resize(written);
    const decoded r = decode(file);
    EXPECT_EQ(r.result, LZX_STREAM_END);
    EXPECT_TRUE(r.out == content);
    EXPECT_EQ(r.info.window_bits, 16u);
    EXPECT_EQ(r.info.e8_size, 1000000u);
}

}  // namespace
