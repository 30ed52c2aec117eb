#include <gtest/gtest.h>

#include "lzx/decoder.h"
#include "tests/support/bit_writer.h"
#include "tests/support/mem_io.h"
#include "tests/support/stored_blocks.h"

// Two uncompressed blocks, one frame and a bit: the first frame comes out,
// the incomplete one does not, and the run ends on the end of the input.
TEST(Smoke, UncompressedStreamDecodes) {
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + 3);
    bit_writer w;
    put_stream_header(&w, false);
    put_uncompressed_header(&w, static_cast<uint32_t>(data.size()));
    bit_writer_raw(&w, data.data(), data.size());
    mem_io m;
    mem_io_init(&m, bit_writer_finish(&w));
    lzx_decoder* d = lzx_create(&m.ops, mem_io_input(&m), mem_io_output(&m));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(lzx_decode(d, LZX_REQUEST_BYTES), LZX_ERR_READ);
    EXPECT_EQ(d->read_failed, 0);
    lzx_destroy(d);
    ASSERT_EQ(m.output.size(), 32768u);
    EXPECT_TRUE(std::equal(m.output.begin(), m.output.end(), data.begin()));
    EXPECT_EQ(m.live_allocs, 0);
}
