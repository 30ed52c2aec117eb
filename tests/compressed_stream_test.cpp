// Whole compressed streams through lzx_decode (and once through the program):
// verbatim and aligned offset blocks mixed with uncompressed ones, every
// length form and every position slot, blocks across frames, E8 translation
// armed by a main tree, and a stream cut short at each of its last 16 bytes.
//
// The expected output never comes from the decoder: each stream is planned
// as a list of literals and matches, which the test applies to a plain byte
// vector, keeping its own repeated offsets, and then writes as bits.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lzx/decoder.h"
#include "tests/support/bit_writer.h"
#include "tests/support/canonical.h"
#include "tests/support/mem_io.h"
#include "tests/support/stored_blocks.h"

namespace {

constexpr uint32_t FRAME = 32768;

// ---------------------------------------------------------------- plan and model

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

struct planned_block {
    uint32_t type = 1;
    uint32_t length = 0;
    bool runs = true;           // code-length sections with runs, or changes only
    std::vector<op> ops;        // types 1 and 2
    uint32_t r[3] = {1, 1, 1};  // type 3: the header's R0, R1, R2
    std::vector<uint8_t> data;  // type 3
};

planned_block block(uint32_t type, uint32_t length, bool runs = true) {
    planned_block b;
    b.type = type;
    b.length = length;
    b.runs = runs;
    return b;
}

// The output as the format defines it, built byte by byte.
struct model {
    std::vector<uint8_t> out;
    uint32_t r[3] = {1, 1, 1};
};

uint32_t offset_of(model& m, const op& o) {
    uint32_t offset;
    if (o.slot == 0) {
        offset = m.r[0];
    } else if (o.slot == 1) {
        offset = m.r[1];
        m.r[1] = m.r[0];
        m.r[0] = offset;
    } else if (o.slot == 2) {
        offset = m.r[2];
        m.r[2] = m.r[0];
        m.r[0] = offset;
    } else {
        offset = o.slot == 3 ? 1 : fixture_slot_base(o.slot) - 2 + o.offset_bits;
        m.r[2] = m.r[1];
        m.r[1] = m.r[0];
        m.r[0] = offset;
    }
    return offset;
}

void apply(model& m, const op& o) {
    if (o.literal) {
        m.out.push_back(o.byte);
        return;
    }
    const uint32_t offset = offset_of(m, o);
    ASSERT_GE(m.out.size(), offset) << "the plan reaches before the stream's start";
    for (uint32_t i = 0; i < o.length; i++) m.out.push_back(m.out[m.out.size() - offset]);
}

// What a stream plan has exercised so far, and what it still has to.
struct coverage {
    bool slots[3][30] = {};             // by block type 1, 2
    std::vector<uint32_t> lengths_due;  // match lengths not yet used
};

bool feasible(const model& m, uint32_t slot) {
    const uint32_t pos = static_cast<uint32_t>(m.out.size());
    if (slot < 3) return m.r[slot] >= 1 && m.r[slot] <= pos;
    if (slot == 3) return pos >= 1;
    return fixture_slot_base(slot) - 2 <= pos;
}

// Literals and matches for a compressed block of b.length bytes. Matches never
// cross a frame's end or the block's end, which the format does not allow.
// Forced ops come first, each as soon as it fits.
void generate(model& m, planned_block& b, coverage& cov, std::mt19937& rng, std::vector<op> forced = {}) {
    const uint32_t end = static_cast<uint32_t>(m.out.size()) + b.length;
    while (m.out.size() < end) {
        const uint32_t pos = static_cast<uint32_t>(m.out.size());
        const uint32_t room = std::min(end, (pos / FRAME + 1) * FRAME) - pos;
        op o = lit(static_cast<uint8_t>(rng()));
        if (!forced.empty() && forced.front().length <= room) {
            o = forced.front();
            forced.erase(forced.begin());
        } else if (room >= 2 && rng() % 5 >= 2) {
            // Length: one still due when it fits, else a short one.
            uint32_t length = 2 + rng() % std::min(room - 1, 32u);
            auto due =
                std::find_if(cov.lengths_due.begin(), cov.lengths_due.end(), [room](uint32_t l) { return l <= room; });
            if (due != cov.lengths_due.end() && rng() % 2) length = *due;
            // Slot: one still due for this block type when possible.
            uint32_t slot = 30;
            std::vector<uint32_t> due_slots;
            for (uint32_t s = 0; s < 30; s++)
                if (!cov.slots[b.type][s] && feasible(m, s)) due_slots.push_back(s);
            if (!due_slots.empty() && rng() % 2) slot = due_slots[rng() % due_slots.size()];
            while (slot == 30) {
                uint32_t s = rng() % 2 ? rng() % 4 : rng() % 30;
                if (feasible(m, s)) slot = s;
            }
            uint32_t bits = 0;
            if (slot >= 4) {
                const uint32_t lowest = fixture_slot_base(slot) - 2;
                const uint32_t top = std::min((1u << fixture_slot_extra(slot)) - 1, pos - lowest);
                bits = rng() % (top + 1);
            }
            o = match(slot, length, bits);
        }
        if (!o.literal) {
            cov.slots[b.type][o.slot] = true;
            cov.lengths_due.erase(std::remove(cov.lengths_due.begin(), cov.lengths_due.end(), o.length),
                                  cov.lengths_due.end());
        }
        apply(m, o);
        b.ops.push_back(o);
    }
    ASSERT_TRUE(forced.empty()) << "a forced op did not fit";
}

void uncompressed(model& m, planned_block& b, std::mt19937& rng) {
    b.data.resize(b.length);
    for (uint8_t& byte : b.data) byte = static_cast<uint8_t>(rng());
    m.out.insert(m.out.end(), b.data.begin(), b.data.end());
    std::copy(b.r, b.r + 3, m.r);
}

// ---------------------------------------------------------------- trees and bits

// Symbols by falling frequency (ties by symbol), so that the frequent ones get
// the short codes.
std::vector<uint32_t> by_frequency(const std::map<uint32_t, uint32_t>& freq) {
    std::vector<uint32_t> symbols;
    for (const auto& [s, n] : freq) symbols.push_back(s);
    std::stable_sort(symbols.begin(), symbols.end(),
                     [&freq](uint32_t a, uint32_t b) { return freq.at(a) > freq.at(b); });
    return symbols;
}

void add_unused(std::vector<uint32_t>& symbols, uint32_t count) {
    for (uint32_t s = 0; s < count && symbols.size() < 2; s++)
        if (std::find(symbols.begin(), symbols.end(), s) == symbols.end()) symbols.push_back(s);
}

// Trees that give every symbol of the block's ops a code. The main tree is a
// ladder down to 16 bits for its rarest symbols, so long codes and their node
// walks occur in every block.
block_trees trees_for(const planned_block& b, const held_lengths& held) {
    std::map<uint32_t, uint32_t> main_freq, length_freq, aligned_freq;
    for (const op& o : b.ops) {
        if (o.literal) {
            main_freq[o.byte]++;
            continue;
        }
        main_freq[match_element(o.slot, o.length)]++;
        if (o.length >= 9) length_freq[o.length - 9]++;
        if (b.type == 2 && o.slot >= 8) aligned_freq[o.offset_bits & 7]++;
    }
    block_trees t;
    t.type = b.type;

    std::vector<uint32_t> main = by_frequency(main_freq);
    add_unused(main, 256);
    const uint32_t ladder = std::min<uint32_t>(15, static_cast<uint32_t>(main.size()) - 2);
    const auto main_lengths = canonical_complete_lengths(FIXTURE_MAIN_SYMBOLS, main, ladder, 16);
    std::copy(main_lengths.begin(), main_lengths.end(), t.main);

    // Length symbol 249 (a match of 258) is set only by a run that passes
    // 248, which needs 245 .. 249 equal: a flat code with those five listed
    // last, growing until enough symbols share the longest length.
    std::vector<uint32_t> footers = by_frequency(length_freq);
    const bool needs_249 = length_freq.count(249) || held.length[249] != 0;
    if (needs_249) {
        for (uint32_t s = 245; s <= 249; s++)
            footers.erase(std::remove(footers.begin(), footers.end(), s), footers.end());
        for (uint32_t extra = 0;; extra++) {
            std::vector<uint32_t> list = footers;
            for (uint32_t s = 0; list.size() < footers.size() + extra; s++)
                if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
            for (uint32_t s = 245; s <= 249; s++) list.push_back(s);
            const auto lengths = canonical_complete_lengths(FIXTURE_LENGTH_SYMBOLS, list, 0, 16);
            if (std::all_of(lengths.begin() + 245, lengths.end(), [&](uint8_t v) { return v == lengths[249]; })) {
                std::copy(lengths.begin(), lengths.end(), t.length);
                break;
            }
        }
    } else if (!footers.empty()) {
        add_unused(footers, 249);
        const uint32_t deep = std::min<uint32_t>(6, static_cast<uint32_t>(footers.size()) - 2);
        const auto lengths = canonical_complete_lengths(FIXTURE_LENGTH_SYMBOLS, footers, deep, 16);
        std::copy(lengths.begin(), lengths.end(), t.length);
    }
    // No footers at all: an empty length tree, which is allowed.

    if (b.type == 2) {
        std::vector<uint32_t> aligned = by_frequency(aligned_freq);
        add_unused(aligned, 8);
        const uint32_t deep = std::min<uint32_t>(3, static_cast<uint32_t>(aligned.size()) - 2);
        const auto lengths = canonical_complete_lengths(8, aligned, deep, 7);
        std::copy(lengths.begin(), lengths.end(), t.aligned);
    }
    return t;
}

// The stream of a plan: stream header, then the blocks, with the bit stream
// realigned to a word at every frame's end, where the decoder realigns.
// bytes_at_frame[k] is the stream size when frame k's bits are complete.
std::vector<uint8_t> write_stream(const std::vector<planned_block>& blocks, uint32_t e8_size,
                                  std::vector<size_t>* bytes_at_frame = nullptr) {
    bit_writer w;
    if (e8_size) {
        bit_writer_put(&w, 1, 1);
        bit_writer_put(&w, e8_size >> 16, 16);
        bit_writer_put(&w, e8_size & 0xFFFF, 16);
    } else {
        bit_writer_put(&w, 0, 1);
    }
    held_lengths held;
    uint64_t pos = 0;
    auto advance = [&](uint32_t n) {
        pos += n;
        if (pos % FRAME == 0) {
            bit_writer_align(&w);
            if (bytes_at_frame) bytes_at_frame->push_back(w.bytes.size());
        }
    };
    for (const planned_block& b : blocks) {
        if (b.type == 3) {
            put_uncompressed_header(&w, b.length, {b.r[0], b.r[1], b.r[2]});
            bit_writer_raw(&w, b.data.data(), b.data.size());
            if (b.length % 2) bit_writer_raw(&w, reinterpret_cast<const uint8_t*>("\x5C"), 1);
            // Plain bytes leave the stream on a word boundary; a frame that
            // ends inside them needs no realignment.
            for (uint32_t i = 0; i < b.length; i++) advance(1);
            continue;
        }
        const block_trees trees = trees_for(b, held);
        put_block_header(&w, &held, trees, b.length, b.runs);
        const block_codes codes = block_codes_from(trees);
        for (const op& o : b.ops) {
            if (o.literal)
                put_literal(&w, codes, o.byte);
            else
                put_match(&w, codes, o.slot, o.length, o.offset_bits);
            advance(o.literal ? 1 : o.length);
        }
    }
    return bit_writer_finish(&w);
}

// ---------------------------------------------------------------- running

struct run_result {
    int32_t status;
    uint8_t read_failed;
    std::vector<uint8_t> output;
    int32_t live_allocs;
    std::string calls;  // the io_system calls, in order
};

// careful: every element on the careful path, never the fast loop.
run_result decode(const std::vector<uint8_t>& stream, uint8_t careful, int32_t chunk = 0) {
    mem_io m;
    mem_io_init(&m, stream, chunk);
    lzx_decoder* d = lzx_create(&m.ops, mem_io_input(&m), mem_io_output(&m));
    if (!d) return {-1, 0, {}, 0, {}};
    d->careful_only = careful;
    run_result r;
    r.status = lzx_decode(d, LZX_REQUEST_BYTES);
    r.read_failed = d->read_failed;
    lzx_destroy(d);
    r.output = m.output;
    r.live_allocs = m.live_allocs;
    r.calls = m.calls;
    return r;
}

// Runs the program in a fresh temporary directory; returns its exit status.
int run_program(const std::vector<uint8_t>& stream, std::vector<uint8_t>* output) {
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "lzx_stream_XXXXXX").string();
    if (!mkdtemp(dir.data())) return -1;
    {
        std::ofstream in(fs::path(dir) / "input.bin", std::ios::binary);
        in.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
    const std::string command = "cd '" + dir + "' && '" LZXDEC_PATH "'";
    const int status = std::system(command.c_str());
    {
        std::ifstream out(fs::path(dir) / "output.bin", std::ios::binary);
        output->assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    }
    fs::remove_all(dir);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---------------------------------------------------------------- mixed stream

struct mixed_stream {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> expected;
};

// Two frames exactly:
//   verbatim 12000 | aligned 30000, across the first frame's end |
//   uncompressed 1001 (odd), new R0..R2 | verbatim 9000, opening with slots 0, 1, 2 |
//   aligned 13535, opening with a match of 258, ending on the second frame's end.
mixed_stream make_mixed_stream() {
    std::mt19937 rng(7);
    model m;
    coverage cov;
    for (uint32_t l = 2; l <= 257; l++) cov.lengths_due.push_back(l);
    std::shuffle(cov.lengths_due.begin(), cov.lengths_due.end(), rng);

    std::vector<planned_block> blocks(5);
    blocks[0] = block(1, 12000);
    generate(m, blocks[0], cov, rng);
    blocks[1] = block(2, 30000, false);
    generate(m, blocks[1], cov, rng);
    blocks[2] = block(3, 1001);
    blocks[2].r[0] = 3;
    blocks[2].r[1] = 1000;
    blocks[2].r[2] = 20000;
    uncompressed(m, blocks[2], rng);
    blocks[3] = block(1, 9000);
    generate(m, blocks[3], cov, rng, {match(0, 5), match(1, 6), match(2, 7)});
    blocks[4] = block(2, 2 * FRAME - static_cast<uint32_t>(m.out.size()));
    generate(m, blocks[4], cov, rng, {match(0, 258)});
    EXPECT_EQ(m.out.size(), 2 * FRAME);

    // The plan must have reached every slot in both block types and every length.
    for (uint32_t type = 1; type <= 2; type++)
        for (uint32_t s = 0; s < 30; s++) EXPECT_TRUE(cov.slots[type][s]) << "type " << type << " slot " << s;
    EXPECT_TRUE(cov.lengths_due.empty()) << cov.lengths_due.size() << " lengths never used";

    return {write_stream(blocks, 0), m.out};
}

TEST(CompressedStream, MixedBlocksDecodeExactly) {
    const mixed_stream s = make_mixed_stream();
    // The input runs out after the second frame: the next block header is
    // read from the zero word that stands for the end, and needs more.
    // The result does not depend on how read delivers the input (odd chunks
    // split words), nor on whether the fast loop may run.
    for (int32_t chunk : {0, 1, 333, 4096}) {
        SCOPED_TRACE(::testing::Message() << "chunk " << chunk);
        std::string careful_calls;
        for (uint8_t careful : {1, 0}) {
            SCOPED_TRACE(careful ? "careful path only" : "fast loop allowed");
            const run_result r = decode(s.bytes, careful, chunk);
            EXPECT_EQ(r.status, LZX_ERR_READ);
            EXPECT_EQ(r.read_failed, 0);
            EXPECT_EQ(r.output.size(), s.expected.size());
            EXPECT_TRUE(r.output == s.expected);
            EXPECT_EQ(r.live_allocs, 0);
            if (careful)
                careful_calls = r.calls;
            else
                EXPECT_TRUE(r.calls == careful_calls) << "the fast loop changed the io_system calls";
        }
    }
}

TEST(CompressedStream, MixedBlocksThroughTheProgram) {
    const mixed_stream s = make_mixed_stream();
    std::vector<uint8_t> output;
    EXPECT_EQ(run_program(s.bytes, &output), 0);
    EXPECT_EQ(output.size(), s.expected.size());
    EXPECT_TRUE(output == s.expected);
}

// ---------------------------------------------------------------- E8

void put_u32(std::vector<op>& ops, uint32_t v) {
    for (int i = 0; i < 4; i++) ops.push_back(lit(static_cast<uint8_t>(v >> (8 * i))));
}

TEST(CompressedStream, E8TranslationArmedByTheMainTree) {
    const uint32_t T = 20000000;  // translation size
    // 0xE8 at output position p with operand v. Translated when v >= -p and
    // v < T: v - p for v >= 0, v + T for v < 0. Opcodes are looked at only up
    // to 11 bytes before a frame's end.
    struct call {
        uint32_t pos;
        int32_t operand;
        int32_t expected;
    };
    const std::vector<call> calls = {
        {16, 48, 48 - 16},
        {100, -5, static_cast<int32_t>(T) - 5},
        {200, -300, -300},                                        // below -200: left alone
        {300, static_cast<int32_t>(T), static_cast<int32_t>(T)},  // not below T: left alone
        {400, static_cast<int32_t>(T) - 1, static_cast<int32_t>(T) - 1 - 400},
        {FRAME - 11, 1000, 1000 - static_cast<int32_t>(FRAME - 11)},  // last opcode looked at
        {FRAME - 6, 5, 5},                                            // among the last 10: never looked at
        {FRAME + 40, -40000, -40000},                                 // below -(32768 + 40)
        {FRAME + 60, -32000, static_cast<int32_t>(T) - 32000},
    };
    // Frame 1 also copies the untranslated call at 16 with a match, to 32781:
    // the window keeps what was decoded, so the copy is translated afresh.
    const uint32_t copied_to = FRAME + 13;

    std::vector<op> ops;
    std::mt19937 rng(3);
    size_t next = 0;
    while (ops.size() < 2 * FRAME) {
        const uint32_t pos = static_cast<uint32_t>(ops.size());
        if (next < calls.size() && calls[next].pos == pos) {
            ops.push_back(lit(0xE8));
            put_u32(ops, static_cast<uint32_t>(calls[next].operand));
            next++;
        } else if (pos == copied_to) {
            // Placeholder literals; replaced by the match below.
            for (int i = 0; i < 5; i++) ops.push_back(lit(0));
        } else {
            ops.push_back(lit(static_cast<uint8_t>('a' + rng() % 26)));
        }
    }
    // Literals up to copied_to, the match (slot 29: offset 32765 = 24574 + 8191), the rest.
    std::vector<op> body(ops.begin(), ops.begin() + copied_to);
    body.push_back(match(29, 5, 8191));
    body.insert(body.end(), ops.begin() + copied_to + 5, ops.end());

    planned_block b = block(1, 2 * FRAME);
    b.ops = body;
    model m;
    for (const op& o : body) apply(m, o);
    ASSERT_EQ(m.out.size(), 2 * FRAME);
    ASSERT_EQ(m.out[copied_to], 0xE8);

    std::vector<uint8_t> expected = m.out;
    auto set_operand = [&expected](uint32_t pos, int32_t v) {
        for (int i = 0; i < 4; i++) expected[pos + 1 + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    };
    for (const call& c : calls) set_operand(c.pos, c.expected);
    set_operand(copied_to, 48 - static_cast<int32_t>(copied_to));

    for (uint8_t careful : {0, 1}) {
        SCOPED_TRACE(careful ? "careful path only" : "fast loop allowed");
        const run_result r = decode(write_stream({b}, T), careful);
        EXPECT_EQ(r.status, LZX_ERR_READ);
        ASSERT_EQ(r.output.size(), expected.size());
        for (uint32_t i = 0; i < expected.size(); i++)
            if (r.output[i] != expected[i]) {
                ADD_FAILURE() << "first difference at " << i;
                break;
            }

        // The same stream with no translation size in its header comes out as decoded.
        const run_result plain = decode(write_stream({b}, 0), careful);
        EXPECT_EQ(plain.status, LZX_ERR_READ);
        EXPECT_TRUE(plain.output == m.out);
    }
}

// ---------------------------------------------------------------- truncation

// Two frames of literals in one verbatim block. The main tree gives element
// 262 (slot 0, length 8) the code "0" and literals 0..127 the codes
// 1xxxxxxx, so each literal is one byte of the stream and the second frame's
// literals fill whole words. Zero bits therefore decode as a match of 8 bytes
// with R0 = 1.
//
// Cut at byte t, the decoder gets the whole words before t, then one word
// made of what is left of the cut word and the first supplied zero byte, or
// the zero word itself. Either way that word is read with its zero byte
// first (the second byte of a word holds its first bits), so the next lookup
// finds the match: it is refused when it would pass the window's end, the
// frame's end (LZX_ERR_DECODE); otherwise it is copied and the next bits
// wanted lie past the end of the input (LZX_ERR_READ), even when the match
// completes the frame, since realigning at the frame's end wants a word too.
// Either way the second frame is never written.
TEST(CompressedStream, TruncatedInItsLastSixteenBytes) {
    std::mt19937 rng(11);
    planned_block b = block(1, 2 * FRAME);
    for (uint32_t i = 0; i < 2 * FRAME; i++) b.ops.push_back(lit(static_cast<uint8_t>(rng() % 128)));
    std::vector<uint8_t> expected;
    for (const op& o : b.ops) expected.push_back(o.byte);

    block_trees trees;
    trees.type = 1;
    for (uint32_t s = 0; s < 128; s++) trees.main[s] = 8;
    trees.main[match_element(0, 8)] = 1;  // the length tree stays empty

    bit_writer w;
    bit_writer_put(&w, 0, 1);
    held_lengths held;
    put_block_header(&w, &held, trees, 2 * FRAME, true);
    const block_codes codes = block_codes_from(trees);
    ASSERT_EQ(codes.main.codes[match_element(0, 8)], 0u);
    size_t second_frame_start = 0;
    for (uint32_t i = 0; i < 2 * FRAME; i++) {
        put_literal(&w, codes, b.ops[i].byte);
        if (i + 1 == FRAME) {
            bit_writer_align(&w);
            second_frame_start = w.bytes.size();
        }
    }
    const std::vector<uint8_t> stream = bit_writer_finish(&w);
    ASSERT_EQ(stream.size(), second_frame_start + FRAME);

    for (uint8_t careful : {0, 1}) {
        SCOPED_TRACE(careful ? "careful path only" : "fast loop allowed");
        const run_result whole = decode(stream, careful);
        EXPECT_EQ(whole.status, LZX_ERR_READ);
        EXPECT_TRUE(whole.output == expected);

        const std::vector<uint8_t> first_frame(expected.begin(), expected.begin() + FRAME);
        for (size_t cut = 1; cut <= 16; cut++) {
            const size_t t = stream.size() - cut;
            SCOPED_TRACE(::testing::Message() << "last " << cut << " bytes cut");
            // Literals of the second frame decoded from whole words before the cut.
            const size_t decoded = (t - second_frame_start) / 2 * 2;
            const int32_t status = decoded + 8 > FRAME ? LZX_ERR_DECODE : LZX_ERR_READ;
            const std::vector<uint8_t> cut_stream(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(t));
            const run_result r = decode(cut_stream, careful);
            EXPECT_EQ(r.status, status);
            EXPECT_EQ(r.read_failed, 0);
            EXPECT_TRUE(r.output == first_frame);
            // One read for the input and one that finds its end; running out
            // (LZX_ERR_READ) takes a third, which finds the end again.
            EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), 'r'), status == LZX_ERR_READ ? 3 : 2);
        }
    }
}

}  // namespace
