// element_counts: what a stream is made of, element kind by element kind, for
// the cost model (cost_model.py); and single decoding runs of the LZX decoder
// and of libdeflate for callgrind to count.
//
// usage:
//   element_counts lzx STREAM [WINDOW_BITS] [ORIGINAL]
//       Walks an LZX stream element by element on the decoder's careful
//       pieces (block headers, trees, decode_symbol, get_bits, the careful
//       copy) and prints one "key value" line per count. With ORIGINAL, every
//       frame of a stream without call translation is checked against it.
//   element_counts deflate ORIGINAL [LEVEL [SAVE]]
//       Compresses ORIGINAL to raw DEFLATE with libdeflate (default level 6,
//       as decode_bench does), walks the result with a DEFLATE block parser
//       of its own, checks that it gives back ORIGINAL, and prints the counts;
//       with SAVE, also writes the compressed stream there.
//   element_counts run-lzx STREAM [WINDOW_BITS]
//       Decodes STREAM once with lzx_decode_memory (fast loop and all).
//   element_counts run-libdeflate ORIGINAL STREAM
//       Decompresses STREAM (raw DEFLATE, as deflate ... SAVE wrote it) once
//       with libdeflate_deflate_decompress and checks it against ORIGINAL.
// The run- modes are for callgrind (--toggle-collect on the decoding
// function); they exit 1 when the output differs from what it should be.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/io_system.h"
#include "lzx/bit_input.h"
#include "lzx/blocks.h"
#include "lzx/decoder.h"
#include "lzx/elements.h"
#include "lzx/huffman.h"
#include "lzx/lzx.h"
#include "lzx/window_copy.h"

#ifdef LZX_BENCH_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

// Reads the whole file in chunks of 64 KiB until fread returns 0, so an empty file gives an empty
// vector. A file that cannot be opened ends the program with status 2, apart from the 1 that fail
// uses for wrong data.
std::vector<uint8_t> read_file(const char* name) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(name, "rb");
    if (!f) {
        std::fprintf(stderr, "element_counts: cannot open %s\n", name);
        std::exit(2);
    }
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

// Being noreturn, it lets a function with a result, such as deflate_code::decode, end in a call to
// it without a return statement. std::exit does not unwind the stack, so locals of the callers are
// not destroyed.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "element_counts: %s\n", what);
    std::exit(1);
}

// One output line. The name is a borrowed pointer; the tables below pass string literals, which
// outlive it.
struct counter {
    const char* name;
    uint64_t value;
};

// Prints in the order of the vector. The cast makes the argument match %llu on platforms where
// uint64_t is unsigned long.
void print(const std::vector<counter>& counts) {
    for (const counter& c : counts) std::printf("%s %llu\n", c.name, static_cast<unsigned long long>(c.value));
}

// ---------------------------------------------------------------------------
// LZX.

struct lzx_counts {
    // frames is also the walk's position: frames * LZX_FRAME_SIZE is where the next frame lies in
    // the original.
    uint64_t frames = 0, blocks_verbatim = 0, blocks_aligned = 0, blocks_uncompressed = 0;
    uint64_t uncompressed_bytes = 0;
    uint64_t literals = 0, literal_long_codes = 0;  // codes longer than the fast table's index
    uint64_t literal_runs = 0;                      // maximal runs of literals
    uint64_t runs_by_length[5] = {};                // runs of 1, 2, 3, 4, 5 or more literals
    // main_long_codes covers matches alone; literals with long codes go to literal_long_codes.
    uint64_t matches = 0, match_bytes = 0, main_long_codes = 0;
    // A match lands in exactly one of rep[0..2], offset_one, explicit_verbatim and
    // explicit_aligned, so their sum equals matches.
    uint64_t rep[3] = {}, offset_one = 0, explicit_verbatim = 0, explicit_aligned = 0;
    // short_header and footer split the matches a second way, by whether the length needed a
    // symbol of the length tree.
    uint64_t short_header = 0, footer = 0, footer_long_codes = 0;
    // extra_bits adds the slot's full number of extra bits, including the low ones that an aligned
    // symbol codes in aligned blocks.
    uint64_t extra_bits = 0, aligned_symbols = 0;
    uint64_t copy_short = 0, copy_long = 0, copy_rare = 0;  // the fast copy's three paths
    uint64_t verbatim_in_aligned_blocks = 0;                // aligned blocks' offsets of 1 or 2 extra bits
};

// The frame loop of frame_loop.cpp for a stream without reset points or a
// known length, with the careful element loop of blocks.cpp, counting.
struct lzx_walker {
    // Borrowed: lzx_count creates the decoder and destroys it after the walk.
    lzx_decoder* d;
    lzx_counts c;
    // Length of the literal run still open. It lives here rather than in compressed_run, so a run
    // that goes on over a block or frame boundary is counted once.
    uint32_t run_of_literals = 0;

    // Closes the open run and files it by length: a run of 3 goes to index 2, a run of 7 to index
    // 4. The early return matters because it is called at each match: two matches in a row have no
    // run between them, and a length of 0 would give an index below the array.
    void end_literal_run() {
        if (run_of_literals == 0) return;
        c.literal_runs++;
        c.runs_by_length[run_of_literals > 5 ? 4 : run_of_literals - 1]++;
        run_of_literals = 0;
    }

    // Reads the next block header into the decoder. It returns error codes instead of calling
    // fail, because frame must tell the stream's normal end from a broken header.
    int32_t block_header() {
        int32_t rc;
        // block_type and block_length still describe the previous block here. An uncompressed
        // block of odd length is followed by a padding byte, which must be taken before the new
        // type is read over it.
        if (d->block_type == 3 && (d->block_length & 1)) {
            uint8_t ignored;
            if ((rc = read_raw_byte(d, &ignored)) != LZX_OK) return rc;
        }
        uint32_t type, high, low;
        if ((rc = get_bits(d, 3, &type)) != LZX_OK) return rc;
        d->block_type = static_cast<uint8_t>(type);
        if ((rc = get_bits(d, 16, &high)) != LZX_OK) return rc;
        if ((rc = get_bits(d, 8, &low)) != LZX_OK) return rc;
        // The length has 24 bits, the upper 16 sent first: high 0x0080 and low 0x00 give 0x8000,
        // 32768 bytes. block_length stays whole for the parity test at the next header, while
        // block_remaining is counted down by frame.
        d->block_length = d->block_remaining = high << 8 | low;
        if (type == 1 || type == 2) {
            (type == 1 ? c.blocks_verbatim : c.blocks_aligned)++;
            return lzx_read_trees(d);
        }
        // Types 0 and 4 to 7 are refused.
        if (type != 3) return LZX_ERR_DECODE;
        c.blocks_uncompressed++;
        // What follows is read as raw bytes, so the bit reader must first be brought to its
        // boundary; the three repeated offsets come next, ahead of the block's data.
        if ((rc = align_for_raw_bytes(d)) != LZX_OK) return rc;
        uint32_t r[3] = {0, 0, 0};
        for (uint32_t& value : r)
            for (int32_t i = 0; i < 4; i++) {
                uint8_t byte;
                if ((rc = read_raw_byte(d, &byte)) != LZX_OK) return rc;
                // Little-endian: the bytes 01 02 00 00 give 0x0201, 513.
                value |= static_cast<uint32_t>(byte) << (8 * i);
            }
        // Stored after the twelve bytes have been read, so a short header leaves the decoder's old
        // offsets as they were.
        d->r0 = r[0];
        d->r1 = r[1];
        d->r2 = r[2];
        return LZX_OK;
    }

    // The decoder's own careful step, element by element, counting what
    // each one was.
    int32_t compressed_run(int32_t run, int32_t* leftover, bool aligned) {
        // One view of the trees serves the whole run, since new trees are read in block_header,
        // which does not run inside this loop.
        const lzx_block_trees trees = lzx_trees_of(d);
        while (run > 0) {
            lzx_element_info e;
            const int32_t rc = lzx_careful_element(d, &trees, aligned, &e);
            if (rc != LZX_OK) return rc;
            // A match may be longer than what is left of the run, which makes run negative: 10
            // bytes left and a match of 14 leave -4. The loop then ends and frame settles the
            // excess through leftover.
            run -= e.length;
            // The length of the code is looked up by symbol in the tree's code lengths, since the
            // careful step has already consumed its bits.
            const bool long_code = d->main_lengths[e.element] > LZX_MAIN_FAST_BITS;
            if (lzx_element_is_literal(e.element)) {
                c.literals++;
                c.literal_long_codes += long_code;
                run_of_literals++;
                continue;
            }
            // A match ends the literals before it, so the run is filed before the match is
            // counted.
            end_literal_run();
            c.matches++;
            c.main_long_codes += long_code;
            if (lzx_element_header(e.element) == LZX_FOOTER_HEADER) {
                c.footer++;
                c.footer_long_codes += d->length_lengths[e.footer] > LZX_LENGTH_FAST_BITS;
            } else {
                c.short_header++;
            }
            const uint32_t slot = lzx_element_slot(e.element);
            // The extra bits depend on the slot alone, so they are taken from the table instead of
            // being measured in the input.
            const uint32_t extra = slot_extra_bits[slot];
            c.extra_bits += extra;
            if (aligned && extra >= LZX_ALIGNED_BITS)
                c.aligned_symbols++;
            else if (aligned && extra != 0)
                c.verbatim_in_aligned_blocks++;
            // Slots 0 to 2 name one of the three recent offsets and slot 3 is an offset of 1;
            // higher slots spell the offset out with extra bits or an aligned symbol.
            if (slot < 3)
                c.rep[slot]++;
            else if (slot == 3)
                c.offset_one++;
            else
                (aligned && extra >= LZX_ALIGNED_BITS ? c.explicit_aligned : c.explicit_verbatim)++;
            // Which of the fast copy's paths this match would take (the
            // window's end aside: the source within 32 bytes of it), from
            // where the match started.
            const uint32_t length = static_cast<uint32_t>(e.length);
            // The mask needs a window size that is a power of two. With a window of 32768 bytes,
            // chunk_limit is 32736.
            const uint32_t window_mask = d->window_size - 1, chunk_limit = d->window_size - 32;
            // window_pos is already past the match, so its length is taken off first. The unsigned
            // difference may wrap and the mask brings it back: window_pos 10, length 4 and offset
            // 100 give -94, which becomes 32674 in a window of 32768.
            const uint32_t from = (d->window_pos - length - e.offset) & window_mask;
            // One unsigned comparison tests both ends of the offset's range: an offset of 5 wraps
            // to 4294967285 and fails, 16 gives 0 and passes. Short offsets, sources near the
            // window's end and very far offsets thus count as rare; the rest split at a length of
            // 32.
            if (e.offset - 16 <= chunk_limit && from + length <= chunk_limit)
                (length <= 32 ? c.copy_short : c.copy_long)++;
            else
                c.copy_rare++;
            c.match_bytes += length;
        }
        *leftover = run;
        return LZX_OK;
    }

    // One frame, as decode_frame does it; false at the normal end of the
    // stream (the input ran out before the frame's first block header).
    bool frame(const std::vector<uint8_t>* original) {
        const int32_t frame_size = static_cast<int32_t>(LZX_FRAME_SIZE);
        int32_t rc;
        // The stream header comes once, before the first frame: a flag bit and, if it is set, a
        // 32-bit translation size with its high half first. header_read keeps later frames from
        // reading it again.
        if (!d->header_read) {
            uint32_t flag, high = 0, low = 0;
            // Input without a single bit is an empty stream, not an error, and the walk ends with
            // zero frames.
            if (get_bits(d, 1, &flag) != LZX_OK) return false;
            if (flag && (get_bits(d, 16, &high) != LZX_OK || get_bits(d, 16, &low) != LZX_OK))
                fail("short stream header");
            d->e8_file_size = static_cast<int32_t>(high << 16 | low);
            d->header_read = 1;
        }
        // At the end of a frame window_pos and frame_pos meet and wrap together, so this starts
        // out as one full frame.
        int32_t bytes_to_do = static_cast<int32_t>(d->frame_pos) + frame_size - static_cast<int32_t>(d->window_pos);
        while (bytes_to_do > 0) {
            if (d->block_remaining == 0) {
                rc = block_header();
                // Running out of input is the normal end only before the frame has produced a
                // byte. In the middle of a frame the same code means a broken stream.
                if (rc == LZX_ERR_READ && lzx_input_ran_out(d) && bytes_to_do == frame_size) return false;
                if (rc != LZX_OK) fail("broken block header");
            }
            // A run stops at the nearer of the block's end and the frame's end. A block of 40000
            // bytes at the start of a 32768-byte frame gives a run of 32768, and its other 7232
            // bytes open the next frame.
            int32_t run = d->block_remaining < static_cast<uint32_t>(bytes_to_do)
                              ? static_cast<int32_t>(d->block_remaining)
                              : bytes_to_do;
            d->block_remaining -= static_cast<uint32_t>(run);
            bytes_to_do -= run;
            int32_t leftover = 0;
            if (d->block_type == 3) {
                // Raw bytes are not literals, so they close an open run and are counted apart.
                end_literal_run();
                c.uncompressed_bytes += static_cast<uint64_t>(run);
                // The bytes go straight into the window, where later matches can refer to them.
                for (int32_t i = 0; i < run; i++)
                    if (read_raw_byte(d, &d->window[d->window_pos++]) != LZX_OK) fail("short uncompressed block");
            } else if (compressed_run(run, &leftover, d->block_type == 2) != LZX_OK) {
                fail("broken compressed block");
            }
            // A last match that ran past the run has used bytes of the same block, so they come
            // off block_remaining. If the run ended with the block, nothing remains and the excess
            // is an error; if it ended with the frame, the check of the frame's size below fails.
            if (leftover < 0) {
                const uint32_t over = static_cast<uint32_t>(-leftover);
                if (over > d->block_remaining) fail("match past the block");
                d->block_remaining -= over;
            }
        }
        if (d->window_pos - d->frame_pos != static_cast<uint32_t>(frame_size)) fail("frame overrun");
        // Each frame ends on a 16-bit boundary of the input, so the padding must be skipped before
        // the next header or element is read.
        if (align_to_word(d) != LZX_OK) fail("no word alignment at the frame's end");
        // With a translation size set, the window holds call targets in their translated form,
        // which would differ from the original's bytes.
        if (original && d->e8_file_size == 0) {
            const uint64_t at = c.frames * LZX_FRAME_SIZE;
            // The last frame is compared only as far as the original goes: 40000 bytes leave 7232
            // for the second frame. If at is past the end the subtraction wraps, but the test of
            // at below then fails before memcmp is reached.
            const uint64_t n = original->size() - at < LZX_FRAME_SIZE ? original->size() - at : LZX_FRAME_SIZE;
            if (at >= original->size() || std::memcmp(original->data() + at, d->window + d->frame_pos, n) != 0)
                fail("the walk differs from the original");
        }
        // Raised after the comparison, which uses it as the index of the current frame.
        c.frames++;
        d->frame_pos += static_cast<uint32_t>(frame_size);
        // The frames fill the window exactly, so testing for equality is enough to wrap both
        // positions to the start.
        if (d->window_pos == d->window_size) d->window_pos = 0;
        if (d->frame_pos == d->window_size) d->frame_pos = 0;
        return true;
    }
};

// Opens the stream, drives lzx_walker frame by frame until it reports the end, and prints the
// totals. Errors inside the walk leave through fail, so counts are printed only for a walk that
// reached the end.
int lzx_count(const char* stream, uint32_t window_bits, const char* original_name) {
    io_file input = stdio_system.open(&stdio_system, stream, IO_OPEN_READ);
    if (!input) fail("cannot open the stream");
    lzx_config config = LZX_DEFAULT_CONFIG;
    config.window_bits = window_bits;
    lzx_decoder* d = nullptr;
    if (lzx_create_with_config(&stdio_system, input, nullptr, &config, &d) != LZX_OK) fail("cannot create a decoder");
    std::vector<uint8_t> original;
    if (original_name) original = read_file(original_name);
    lzx_walker w{d, {}};
    while (w.frame(original_name ? &original : nullptr)) {
    }
    // A stream that ends in literals has no match after them to close the run.
    w.end_literal_run();
    const lzx_counts& c = w.c;
    // Copied before the decoder is destroyed. Going through uint32_t avoids sign extension, so
    // 0x80000000 prints as 2147483648.
    const uint64_t e8 = static_cast<uint64_t>(static_cast<uint32_t>(d->e8_file_size));
    lzx_destroy(d);
    stdio_system.close(input);
    // output_bytes counts whole frames, so it can exceed the length of the original when its last
    // frame is partly filled.
    print({{"frames", c.frames},
           {"output_bytes", c.frames * LZX_FRAME_SIZE},
           {"e8_file_size", e8},
           {"blocks_verbatim", c.blocks_verbatim},
           {"blocks_aligned", c.blocks_aligned},
           {"blocks_uncompressed", c.blocks_uncompressed},
           {"uncompressed_bytes", c.uncompressed_bytes},
           {"literals", c.literals},
           {"literal_long_codes", c.literal_long_codes},
           {"literal_runs", c.literal_runs},
           {"literal_runs_1", c.runs_by_length[0]},
           {"literal_runs_2", c.runs_by_length[1]},
           {"literal_runs_3", c.runs_by_length[2]},
           {"literal_runs_4", c.runs_by_length[3]},
           {"literal_runs_5plus", c.runs_by_length[4]},
           {"matches", c.matches},
           {"match_bytes", c.match_bytes},
           {"main_long_codes", c.main_long_codes},
           {"rep0", c.rep[0]},
           {"rep1", c.rep[1]},
           {"rep2", c.rep[2]},
           {"offset_one", c.offset_one},
           {"explicit_verbatim", c.explicit_verbatim},
           {"explicit_aligned", c.explicit_aligned},
           {"verbatim_in_aligned_blocks", c.verbatim_in_aligned_blocks},
           {"short_header", c.short_header},
           {"footer", c.footer},
           {"footer_long_codes", c.footer_long_codes},
           {"extra_bits", c.extra_bits},
           {"aligned_symbols", c.aligned_symbols},
           {"copy_short", c.copy_short},
           {"copy_long", c.copy_long},
           {"copy_rare", c.copy_rare}});
    return 0;
}

// The stream is read and the output allocated before the decoder is called, so neither is part of
// the call being counted.
int lzx_run(const char* stream_name, uint32_t window_bits) {
    const std::vector<uint8_t> stream = read_file(stream_name);
    lzx_config config = LZX_DEFAULT_CONFIG;
    config.window_bits = window_bits;
    std::vector<uint8_t> out(LZX_REQUEST_BYTES);
    size_t n = 0;
    if (lzx_decode_memory(stream.data(), stream.size(), out.data(), out.size(), &config, &n) != LZX_OK)
        fail("lzx_decode_memory failed");
    std::printf("output_bytes %zu\n", n);
    return 0;
}

// ---------------------------------------------------------------------------
// DEFLATE: libdeflate's output, walked by a small block parser of its own.

#ifdef LZX_BENCH_HAVE_LIBDEFLATE
std::vector<uint8_t> deflate_compress(const std::vector<uint8_t>& original, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c) fail("libdeflate_alloc_compressor failed");
    // The bound is libdeflate's worst case for this size, so the output fits; the vector is then
    // cut to the bytes written, because callers use its size as the length of the stream.
    std::vector<uint8_t> s(libdeflate_deflate_compress_bound(c, original.size()));
    const size_t n = libdeflate_deflate_compress(c, original.data(), original.size(), s.data(), s.size());
    libdeflate_free_compressor(c);
    if (n == 0) fail("libdeflate_deflate_compress failed");
    s.resize(n);
    return s;
}

// Reads DEFLATE bits from the lowest bit of each byte upwards. It holds a reference, so the stream
// must outlive the reader.
struct deflate_reader {
    const std::vector<uint8_t>& in;
    size_t pos = 0;  // in bits
    // The first bit read becomes bit 0 of the result: from the byte 0xB5, bits(3) gives 5 and then
    // bits(5) gives 22. bits(0) reads nothing and returns 0, which symbols without extra bits rely
    // on.
    uint32_t bits(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; i++, pos++) {
            if (pos / 8 >= in.size()) fail("DEFLATE stream ends early");
            v |= static_cast<uint32_t>(in[pos / 8] >> (pos % 8) & 1) << i;
        }
        return v;
    }
};

// A canonical code read bit by bit (DEFLATE sends codes from their first bit).
struct deflate_code {
    // count[l] is the number of codes of l bits. symbols lists the used symbols by code length and
    // then by value; lengths keeps the input by symbol, so that deflate_count can tell long codes.
    uint16_t count[16] = {};
    std::vector<uint16_t> symbols;
    std::vector<uint8_t> lengths;
    // Sorts the symbols into canonical order by counting. Lengths {2, 1, 3, 3} give the counts 1,
    // 1, 2 and the symbols {1, 0, 2, 3}, whose codes are 0, 10, 110 and 111.
    void build(const uint8_t* len, uint32_t n) {
        lengths.assign(len, len + n);
        for (uint16_t& c : count) c = 0;
        for (uint32_t i = 0; i < n; i++) count[len[i]]++;
        // Length 0 marks an unused symbol. Left in, these would push offs[1] and every later
        // offset past places that are not filled.
        count[0] = 0;
        uint16_t offs[16] = {};
        for (uint32_t l = 1; l < 16; l++) offs[l] = static_cast<uint16_t>(offs[l - 1] + count[l - 1]);
        symbols.assign(n, 0);
        for (uint32_t i = 0; i < n; i++)
            if (len[i]) symbols[offs[len[i]]++] = static_cast<uint16_t>(i);
    }
    // first is the first code of the current length and index the place of its symbol. With the
    // lengths {2, 1, 3, 3}, the bits 1, 1, 0 pass lengths 1 and 2 and reach code 6, first 6, index
    // 2, which is symbol 2.
    uint32_t decode(deflate_reader* r) const {
        int32_t code = 0, first = 0, index = 0;
        for (uint32_t l = 1; l < 16; l++) {
            code |= static_cast<int32_t>(r->bits(1));
            const int32_t c = count[l];
            if (code - c < first) return symbols[static_cast<size_t>(index + (code - first))];
            index += c;
            first += c;
            first <<= 1;
            code <<= 1;
        }
        // Reached when 15 bits match no code, as can happen with an incomplete code.
        fail("bad DEFLATE code");
    }
};

// Indexed by symbol - 257, together with length_extra. Symbol 269 has index 12: base 19 and 2
// extra bits, lengths 19 to 22. Length 258 has a symbol of its own without extra bits.
constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol, together with dist_extra: symbol 10 has base 33 and 4 extra
// bits, distances 33 to 48.
constexpr uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

int deflate_count(const char* original_name, int level, const char* save) {
    const std::vector<uint8_t> original = read_file(original_name);
    const std::vector<uint8_t> stream = deflate_compress(original, level);
    // Saved before the walk, so the file is there even if the walk then fails. fclose belongs to
    // the test because buffered data may fail to be written only at that point.
    if (save) {
        FILE* f = std::fopen(save, "wb");
        if (!f || std::fwrite(stream.data(), 1, stream.size(), f) != stream.size() || std::fclose(f) != 0)
            fail("cannot write the DEFLATE stream");
    }
    deflate_reader r{stream};
    std::vector<uint8_t> out;
    out.reserve(original.size());
    uint64_t blocks_stored = 0, blocks_fixed = 0, blocks_dynamic = 0, stored_bytes = 0;
    uint64_t literals = 0, literal_long_codes = 0, literal_runs = 0, matches = 0, match_bytes = 0;
    uint64_t length_with_extra = 0, dist_with_extra = 0, extra_bits = 0, litlen_long_codes = 0;
    // Closeness is tested before length: a distance under 8 counts as copy_close whatever the
    // length, and the others split at a length of 40.
    uint64_t dist_long_codes = 0, copy_short = 0, copy_long = 0, copy_close = 0;
    // Stays set over the end of a compressed block, so literals on both sides of a boundary form
    // one run; a stored block or a match clears it.
    bool in_run = false;
    // The main table of libdeflate's decoder indexes 11 bits for literals and
    // lengths and 8 for distances; longer codes take a subtable (an estimate
    // of its sizes: the tables are sized per block, and we only count).
    constexpr uint32_t litlen_bits = 11, dist_bits = 8;
    for (bool last = false; !last;) {
        last = r.bits(1) != 0;
        const uint32_t type = r.bits(2);
        deflate_code litlen, dist;
        if (type == 0) {
            blocks_stored++;
            // Stored data begins at the next byte boundary: bit position 11 becomes 16, and 16
            // stays 16.
            r.pos = (r.pos + 7) & ~size_t{7};
            const uint32_t len = r.bits(16);
            // Steps over the one's complement of the length, which the format sends after it.
            r.bits(16);
            for (uint32_t i = 0; i < len; i++) out.push_back(static_cast<uint8_t>(r.bits(8)));
            stored_bytes += len;
            in_run = false;
            continue;
        }
        // Holds the lengths of both codes back to back, the distance code after the literal and
        // length code: 288 + 30 in a fixed block, and at most 288 + 32 announced by a dynamic
        // header.
        uint8_t lens[320] = {};
        if (type == 1) {
            blocks_fixed++;
            for (uint32_t i = 0; i < 288; i++) lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
            for (uint32_t i = 0; i < 30; i++) lens[288 + i] = 5;
            litlen.build(lens, 288);
            dist.build(lens + 288, 30);
        } else if (type == 2) {
            blocks_dynamic++;
            // Three separate declarators, so the reads happen in this order, which is the order of
            // the fields in the header.
            const uint32_t hlit = r.bits(5) + 257, hdist = r.bits(5) + 1, hclen = r.bits(4) + 4;
            static constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
            uint8_t pre[19] = {};
            // The lengths arrive in the order of the table above; those not sent stay 0, which
            // means unused.
            for (uint32_t i = 0; i < hclen; i++) pre[order[i]] = static_cast<uint8_t>(r.bits(3));
            deflate_code pretree;
            pretree.build(pre, 19);
            // Both codes' lengths form one sequence, so a repeat may start in the first code and
            // end in the second. The split comes after the loop.
            for (uint32_t i = 0; i < hlit + hdist;) {
                const uint32_t sym = pretree.decode(&r);
                if (sym < 16) {
                    lens[i++] = static_cast<uint8_t>(sym);
                } else {
                    // 16 repeats the previous length 3 to 6 times, 17 and 18 write 3 to 10 and 11
                    // to 138 zeros: symbol 18 with the extra value 5 writes 16.
                    const uint32_t n = sym == 16 ? 3 + r.bits(2) : sym == 17 ? 3 + r.bits(3) : 11 + r.bits(7);
                    const uint8_t v = sym == 16 ? lens[i - 1] : 0;
                    for (uint32_t k = 0; k < n; k++) lens[i++] = v;
                }
            }
            litlen.build(lens, hlit);
            dist.build(lens + hlit, hdist);
        } else {
            fail("bad DEFLATE block type");
        }
        for (;;) {
            const uint32_t sym = litlen.decode(&r);
            const bool long_code = litlen.lengths[sym] > litlen_bits;
            if (sym < 256) {
                out.push_back(static_cast<uint8_t>(sym));
                literals++;
                literal_long_codes += long_code;
                if (!in_run) literal_runs++;
                in_run = true;
                continue;
            }
            // End of block. The outer loop then stops if this block had the final bit set.
            if (sym == 256) break;
            in_run = false;
            // Only match lengths get here, literals and the end of block having left above; it is
            // printed as length_long_codes.
            litlen_long_codes += long_code;
            const uint32_t li = sym - 257;
            const uint32_t length = length_base[li] + r.bits(length_extra[li]);
            length_with_extra += length_extra[li] != 0;
            // The distance symbol can be read only after the length's extra bits, since the format
            // interleaves them in this order.
            const uint32_t di = dist.decode(&r);
            dist_long_codes += dist.lengths[di] > dist_bits;
            const uint32_t distance = dist_base[di] + r.bits(dist_extra[di]);
            dist_with_extra += dist_extra[di] != 0;
            extra_bits += length_extra[li] + dist_extra[di];
            if (distance > out.size()) fail("DEFLATE distance too far");
            // Byte by byte, because source and destination may overlap: after "abc", distance 3
            // and length 7 add "abcabca". out grows with each step, so the index moves along with
            // it.
            for (uint32_t k = 0; k < length; k++) out.push_back(out[out.size() - distance]);
            matches++;
            match_bytes += length;
            (distance < 8 ? copy_close : length <= 40 ? copy_short : copy_long)++;
        }
    }
    // Comes before the printing, so counts are given only for a walk that rebuilt the original.
    if (out != original) fail("the DEFLATE walk differs from the original");
    print({{"level", static_cast<uint64_t>(level)},
           {"compressed_bytes", stream.size()},
           {"output_bytes", out.size()},
           {"blocks_stored", blocks_stored},
           {"blocks_fixed", blocks_fixed},
           {"blocks_dynamic", blocks_dynamic},
           {"stored_bytes", stored_bytes},
           {"literals", literals},
           {"literal_long_codes", literal_long_codes},
           {"literal_runs", literal_runs},
           {"matches", matches},
           {"match_bytes", match_bytes},
           {"length_long_codes", litlen_long_codes},
           {"length_with_extra", length_with_extra},
           {"dist_with_extra", dist_with_extra},
           {"dist_long_codes", dist_long_codes},
           {"extra_bits", extra_bits},
           {"copy_close", copy_close},
           {"copy_short", copy_short},
           {"copy_long", copy_long}});
    return 0;
}

int deflate_run(const char* original_name, const char* stream_name) {
    const std::vector<uint8_t> original = read_file(original_name);
    const std::vector<uint8_t> stream = read_file(stream_name);
    // Sized from the original, whose length the raw stream does not carry.
    std::vector<uint8_t> out(original.size());
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t n = 0;
    const libdeflate_result rc =
        libdeflate_deflate_decompress(d, stream.data(), stream.size(), out.data(), out.size(), &n);
    libdeflate_free_decompressor(d);
    if (rc != LIBDEFLATE_SUCCESS || out != original) fail("libdeflate gave something else");
    std::printf("output_bytes %zu\ncompressed_bytes %zu\n", n, stream.size());
    return 0;
}
#else
// Stand in when libdeflate is not built in, so main compiles unchanged and both modes end with
// status 1.
int deflate_count(const char*, int, const char*) {
    fail("built without libdeflate");
}
int deflate_run(const char*, const char*) {
    fail("built without libdeflate");
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: element_counts lzx STREAM [WINDOW_BITS] [ORIGINAL] | deflate ORIGINAL [LEVEL]\n"
                     "       element_counts run-lzx STREAM [WINDOW_BITS] | run-libdeflate ORIGINAL STREAM\n");
        return 2;
    }
    const std::string mode = argv[1];
    // bits and level read the same argument; the mode decides which is used. The arguments are
    // positional, so ORIGINAL or SAVE can be given only after a window size or level.
    const uint32_t bits = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 15;
    const int level = argc > 3 ? std::atoi(argv[3]) : 6;
    if (mode == "lzx") return lzx_count(argv[2], bits, argc > 4 ? argv[4] : nullptr);
    if (mode == "run-lzx") return lzx_run(argv[2], bits);
    if (mode == "deflate") return deflate_count(argv[2], level, argc > 4 ? argv[4] : nullptr);
    if (mode == "run-libdeflate" && argc > 3) return deflate_run(argv[2], argv[3]);
    std::fprintf(stderr, "element_counts: unknown mode %s\n", mode.c_str());
    return 2;
}
