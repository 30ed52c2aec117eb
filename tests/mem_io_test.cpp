// The in-memory io_system that the other tests, the fuzz targets and the
// benchmark drive the decoder through: if a fault it injects fired at the
// wrong call, or its poisoning guarded nothing, their checks would pass
// without checking.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/mem_io.h"
#include "tests/support/poison.h"

namespace {

std::vector<uint8_t> bytes_upto(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}

TEST(MemIo, ReadsCycleThroughTheChunkSizesAndFailOnlyAtTheChosenCall) {
    struct row {
        std::vector<int32_t> chunks;
        int32_t fail_read_at;
        std::vector<int32_t> results;  // of reads asking for 8 bytes each
    };
    const row rows[] = {
        {{}, 0, {8, 8, 4, 0, 0}},
        {{3}, 0, {3, 3, 3, 3, 3, 3, 2, 0}},
        {{1, 5}, 0, {1, 5, 1, 5, 1, 5, 1, 1, 0}},
        {{0, 2}, 3, {8, 2, -1, 2, 8, 0}},
    };
    for (const row& r : rows) {
        mem_io m;
        mem_io_init(&m, bytes_upto(20));
        m.chunks = r.chunks;
        m.fail_read_at = r.fail_read_at;
        std::vector<uint8_t> got;
        for (size_t i = 0; i < r.results.size(); i++) {
            uint8_t buffer[8];
            const int32_t n = m.ops.read(mem_io_input(&m), buffer, 8);
            EXPECT_EQ(n, r.results[i]) << "read " << i + 1;
            if (n > 0) got.insert(got.end(), buffer, buffer + n);
        }
        EXPECT_EQ(got, bytes_upto(20)) << "a failed read delivers nothing and loses nothing";
        EXPECT_EQ(m.calls, std::string(r.results.size(), 'r'));
    }
}

TEST(MemIo, WriteAndCloseFaultsFireAtTheirCallAndKeepWhatWasTaken) {
    struct row {
        int32_t fail_write_at, short_write_at, short_write_by, fail_close_at;
        std::vector<int32_t> results;  // of writes of 4, 4 and 4 bytes, then two closes
        size_t kept;
    };
    const row rows[] = {
        {0, 0, 1, 0, {4, 4, 4, 0, 0}, 12},        {2, 0, 1, 0, {4, -1, 4, 0, 0}, 8},  {0, 2, 1, 0, {4, 3, 4, 0, 0}, 11},
        {0, 3, INT32_MAX, 0, {4, 4, 0, 0, 0}, 8}, {0, 0, 1, 2, {4, 4, 4, 0, -1}, 12},
    };
    const uint8_t data[4] = {1, 2, 3, 4};
    for (const row& r : rows) {
        mem_io m;
        mem_io_init(&m);
        m.fail_write_at = r.fail_write_at;
        m.short_write_at = r.short_write_at;
        m.short_write_by = r.short_write_by;
        m.fail_close_at = r.fail_close_at;
        io_file out = m.ops.open(&m.ops, "output.bin", IO_OPEN_WRITE);
        EXPECT_EQ(out, mem_io_output(&m));
        std::vector<int32_t> results;
        for (int i = 0; i < 3; i++) results.push_back(m.ops.write(out, data, 4));
        results.push_back(m.ops.close(out));
        results.push_back(m.ops.close(out));
        EXPECT_EQ(results, r.results);
        EXPECT_EQ(m.output.size(), r.kept);
        EXPECT_EQ(m.calls, "owwwxx");
    }
}

TEST(MemIo, AllocationsAreCountedRefusedAtTheChosenCallAndKeptForReuse) {
    mem_io m;
    mem_io_init(&m);
    m.fail_alloc_at = 2;
    void* large = m.ops.alloc(&m.ops, MEM_IO_KEEP_LARGE);
    EXPECT_EQ(m.ops.alloc(&m.ops, 16), nullptr);
    void* small = m.ops.alloc(&m.ops, 16);
    ASSERT_NE(large, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(m.live_allocs, 2);
    m.ops.free(large);
    m.ops.free(large);  // not live any more: counted, not released twice
    m.ops.free(small);
    m.ops.free(nullptr);
    EXPECT_EQ(m.live_allocs, 0);
    EXPECT_EQ(m.foreign_frees, 1);
    EXPECT_EQ(m.freed, (std::vector<void*>{large, large, small, nullptr}));
    // The large block comes back for the next request of its size.
    void* again = m.ops.alloc(&m.ops, MEM_IO_KEEP_LARGE);
    EXPECT_EQ(again, large);
    m.ops.free(again);
    EXPECT_EQ(m.calls, "aaaffffaf");
}

// Only a build with the address sanitizer can tell.
TEST(MemIo, BytesBehindWhatAReadDeliveredAreUnaddressable) {
    if (!POISON_CHECKS) GTEST_SKIP() << "no address sanitizer in this build";
    const size_t size = MEM_IO_KEEP_LARGE;
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole input" : "4096 bytes");
        mem_io m;
        mem_io_init(&m, bytes_upto(100), 40);
        m.poison_whole_input = whole;
        auto* buffer = static_cast<uint8_t*>(m.ops.alloc(&m.ops, static_cast<int32_t>(size)));
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(m.ops.read(mem_io_input(&m), buffer, static_cast<int32_t>(size)), 40);
        EXPECT_FALSE(region_poisoned(buffer + 39));
        EXPECT_TRUE(region_poisoned(buffer + 40));
        EXPECT_TRUE(region_poisoned(buffer + 40 + 4095));
        EXPECT_EQ(region_poisoned(buffer + size - 1), whole);
        // The next read moves the boundary; the end of input leaves two bytes.
        EXPECT_EQ(m.ops.read(mem_io_input(&m), buffer, static_cast<int32_t>(size)), 40);
        EXPECT_EQ(m.ops.read(mem_io_input(&m), buffer, static_cast<int32_t>(size)), 20);
        EXPECT_FALSE(region_poisoned(buffer + 19));
        EXPECT_TRUE(region_poisoned(buffer + 20));
        EXPECT_EQ(m.ops.read(mem_io_input(&m), buffer, static_cast<int32_t>(size)), 0);
        EXPECT_FALSE(region_poisoned(buffer + 1));
        EXPECT_TRUE(region_poisoned(buffer + 2));
        m.fail_read_at = m.reads + 1;
        EXPECT_EQ(m.ops.read(mem_io_input(&m), buffer, static_cast<int32_t>(size)), -1);
        EXPECT_TRUE(region_poisoned(buffer));
        m.ops.free(buffer);

        // Kept: handed out again whole-poisoned only to a system that asks for it.
        mem_io next;
        mem_io_init(&next);
        next.poison_whole_input = whole;
        auto* again = static_cast<uint8_t*>(next.ops.alloc(&next.ops, static_cast<int32_t>(size)));
        ASSERT_EQ(again, buffer);
        EXPECT_EQ(region_poisoned(again), whole);
        EXPECT_EQ(region_poisoned(again + size - 1), whole);
        next.ops.free(again);
    }
    // A block poisoned whole goes to a system of the default kind addressable.
    mem_io last;
    mem_io_init(&last);
    auto* block = static_cast<uint8_t*>(last.ops.alloc(&last.ops, static_cast<int32_t>(size)));
    EXPECT_FALSE(region_poisoned(block));
    EXPECT_FALSE(region_poisoned(block + size - 1));
    last.ops.free(block);
}

}  // namespace
