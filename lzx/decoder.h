// The LZX decoder record, its result codes, the constants that size it, and
// its lifecycle. The decoding stages have headers of their own: the frame
// loop (lzx_decode, here) runs blocks.h, which uses code_lengths.h,
// fast_loop.h, window_copy.h, huffman.h, elements.h and bit_input.h; frames
// go out through e8_translate.h.
#pragma once

#include <cstdint>

#include "io/io_system.h"
#include "lzx/format.h"
#include "lzx/lzx.h"

// The configuration of lzx_create, the program's: a 32 KiB window and its
// 30 position slots, a 100 MiB input buffer, no reset points, no length.
// The window's size is the record's window_size, a power of two.
constexpr uint32_t LZX_WINDOW_SIZE = 32768;
constexpr uint8_t LZX_POSITION_SLOTS = 30;
constexpr uint32_t LZX_IN_BUF_SIZE = LZX_DEFAULT_IN_BUF_SIZE;
constexpr int32_t LZX_REQUEST_BYTES = 104857600;  // what the program asks of lzx_decode
// That configuration as an object, for lzx_create.
constexpr lzx_config LZX_DEFAULTS = LZX_DEFAULT_CONFIG;

// Tree sizes are the format's (format.h): the main tree's arrays cover 50
// slots although a block with 30 slots sends lengths for only 496 elements;
// the length tree's cover 250 symbols although 249 are sent.
constexpr uint32_t LZX_PRETREE_TABLE_BITS = 6;
constexpr uint32_t LZX_MAIN_TABLE_BITS = 12;
constexpr uint32_t LZX_LENGTH_TABLE_BITS = 12;
constexpr uint32_t LZX_ALIGNED_TABLE_BITS = 7;

// The code-length reader writes each run of lengths whole, so a run that
// starts at the last position of a section can reach 50 entries past it
// (symbol 18 writes up to 51 zeros). Every length array has this much room.
constexpr uint32_t LZX_LENGTHS_SPARE = 64;

// A decode table is a direct part of 2^bits entries followed by room for one
// node pair per symbol (a complete code needs at most symbols - 1 nodes).
constexpr uint32_t lzx_table_entries(uint32_t symbols, uint32_t bits) {
    return (1u << bits) + 2 * symbols;
}

// The fast readers' own decode tables (see huffman.h): a direct part of 2^bits
// 32-bit entries, then subtables for the longer codes, of which a complete
// code has at most one per two of its symbols.
constexpr uint32_t LZX_MAIN_FAST_BITS = 11;
constexpr uint32_t LZX_LENGTH_FAST_BITS = 10;
constexpr uint32_t LZX_PRETREE_FAST_BITS = 8;
constexpr uint32_t lzx_fast_table_entries(uint32_t symbols, uint32_t bits) {
    return (1u << bits) + (symbols / 2) * (1u << (16 - bits));
}

// Position-slot tables of the format, shared by every decoder of the process.
// They hold their values from the start; each lzx_create makes sure they
// still do (lzx_ensure_slot_tables), writing them only where they do not, so
// that decoders on several threads only read them. Entry n of
// slot_extra_bits is the number of extra offset bits of slot n; slot_base[n]
// is the slot's base value (slot_base[30] is 32768).
extern uint8_t slot_extra_bits[LZX_SLOT_COUNT];
extern uint32_t slot_base[LZX_SLOT_COUNT];

struct lzx_fast_loops;  // fast_loop.h

// Everything one decoding run needs, in one allocation; the window and the
// input buffer are the two others. Field order is fixed.
struct lzx_decoder {
    const io_system* sys;  // every read, write, alloc, free and copy goes through it
    io_file input;         // the caller's; never closed here
    io_file output;        // the caller's; never closed here
    int64_t offset;        // bytes delivered to output so far
    int64_t length;        // expected output length; 0: none, every frame is whole

    uint8_t* window;          // the ring: ring_size bytes (below)
    uint32_t window_size;     // a power of two; how far back matches read, and how offsets alias
    uint32_t window_pos;      // where the next decoded byte goes; 0 .. ring_size
    uint32_t frame_pos;       // where the frame being decoded starts in the ring
    uint64_t frame;           // frames completed = number of the frame being decoded
    uint32_t reset_interval;  // frames between resets; 0: never

    uint32_t r0, r1, r2;  // repeated offsets
    uint32_t block_length;
    uint32_t block_remaining;  // bytes of the current block still to decode

    int32_t e8_file_size;  // translation size from the stream header; 0: none
    int32_t e8_cur_pos;    // output position of the frame being finished, for translation
    uint8_t e8_started;    // translation has been armed; cleared only at creation

    uint8_t block_type;   // 0 before the first header, then 1, 2 or 3
    uint8_t header_read;  // the stream header has been read
    uint8_t position_slots;
    uint8_t input_end;  // input was found exhausted and two zero bytes supplied
    int32_t error;      // sticky result code

    // Input. Invariant: in_buf <= in_ptr <= in_end <= in_buf + in_buf_size.
    uint8_t* in_buf;
    uint8_t* in_ptr;       // next input byte not yet taken
    uint8_t* in_end;       // one past the last valid byte
    uint8_t* out_ptr;      // next byte of the finished frame still to write
    uint8_t* out_end;      // end of the finished frame; out_ptr == out_end: nothing pending
    uint32_t bit_buffer;   // unconsumed bits, next bit in bit 31, zeros below the valid ones
    int32_t bits_left;     // valid bits in bit_buffer, 0 .. 32
    uint32_t in_buf_size;  // every read asks for this many bytes

    uint8_t pretree_lengths[LZX_PRETREE_SYMBOLS + LZX_LENGTHS_SPARE];
    uint8_t main_lengths[LZX_MAIN_SYMBOLS + LZX_LENGTHS_SPARE];
    uint8_t length_lengths[LZX_LENGTH_SYMBOLS + LZX_LENGTHS_SPARE];
    uint8_t aligned_lengths[LZX_ALIGNED_SYMBOLS + LZX_LENGTHS_SPARE];
    uint16_t pretree_table[lzx_table_entries(LZX_PRETREE_SYMBOLS, LZX_PRETREE_TABLE_BITS)];
    uint16_t main_table[lzx_table_entries(LZX_MAIN_SYMBOLS, LZX_MAIN_TABLE_BITS)];
    uint16_t length_table[lzx_table_entries(LZX_LENGTH_SYMBOLS, LZX_LENGTH_TABLE_BITS)];
    uint16_t aligned_table[lzx_table_entries(LZX_ALIGNED_SYMBOLS, LZX_ALIGNED_TABLE_BITS)];
    uint8_t e8_buffer[LZX_FRAME_SIZE];  // translated copy of a finished frame

    // Set when read itself reported a failure, as opposed to the input running
    // out: both end decoding with LZX_ERR_READ, but only running out is the
    // normal end of a stream, so the program needs to tell them apart.
    uint8_t read_failed;
    // Decode every element and code length on the careful path, never the
    // fast loop or the fast code-length reader. The two give the same bytes,
    // results and I/O calls; tests and fuzzers set this to compare them.
    uint8_t careful_only;
    // A run stops before an element once fewer input bytes than this are
    // buffered from in_ptr: 0 for lzx_decode, whose reads refill the buffer
    // as it goes; the most one element takes for the push decoder, which
    // must never read before the end of its input (stream.h).
    int32_t run_stop_bytes;

    // Derived tables of the fast loop: the main tree's entry payloads (set at
    // creation) and fast tables built beside the node tables of each block's
    // trees. The aligned offset tree's codes are at most 7 bits long, so its
    // table is direct only.
    uint32_t main_payloads[LZX_MAIN_SYMBOLS];
    uint32_t main_fast[lzx_fast_table_entries(LZX_MAIN_SYMBOLS, LZX_MAIN_FAST_BITS)];
    uint32_t length_fast[lzx_fast_table_entries(LZX_LENGTH_SYMBOLS, LZX_LENGTH_FAST_BITS)];
    uint32_t aligned_fast[1u << LZX_ALIGNED_TABLE_BITS];
    // The same for each code-length section's pretree, for its fast reader.
    uint32_t pretree_fast[lzx_fast_table_entries(LZX_PRETREE_SYMBOLS, LZX_PRETREE_FAST_BITS)];

    // The fast loop's build for this processor, chosen at creation (or, for
    // a decoder that watches for reach-back, its watched build).
    const lzx_fast_loops* fast_loops;

    // Reach-back, watched only by a push decoder started at a reset point
    // with less than a window of what came before (lzx_stream_watch_reach),
    // and by a span's direct decoder, which has nothing before its start
    // (lzx_decode_span_direct).
    // The window holds the stream's real bytes from reach_floor (an output
    // position) on, and zeros or stale bytes before it; a match whose source
    // starts before reach_floor sets reached_back. Matches are checked only
    // while reach_watch is set, and it is cleared once a whole window lies
    // above the floor, when no match can read below it any more.
    uint64_t reach_floor;
    uint8_t reach_watch;
    uint8_t reached_back;

    // The ring's size: window_size for lzx_create's decoders and direct
    // decoding, where positions wrap every window; twice that for the push
    // decoder's (lzx_create_doubled), where positions go modulo 2 x
    // window_size. A match reads at most a window back, so in a doubled ring
    // the window_size bytes from window_pos on hold nothing any match reads
    // before they are decoded: the fast copies write past a match's end
    // there and keep nothing. In lzx_create's ring those bytes are the
    // oldest of the window, which a match may still read. Placed where the
    // record had padding, so that its size stays what lzx_create allocates.
    uint32_t ring_size;

    // Direct decoding (lzx_decode_memory): the history is no ring of the
    // decoder's own but the caller's output buffer, history_start ..
    // history_end, which holds every byte decoded so far, in order. window
    // then points into it at the last multiple of window_size at or before
    // the frame being decoded, so that window + window_pos is where the next
    // byte goes and window_pos is the position a ring would have. Both null
    // while window is the decoder's own ring, which only then it frees.
    uint8_t* history_start;
    uint8_t* history_end;
};

// The distance back that a match of offset really reads at, in a window of
// window_size bytes: offsets of 1 to window_size as they are; 0 (which
// only an uncompressed block's header can set) copies the bytes in place,
// the ones a window back; and offsets past window_size, which such a header
// can set too, alias in the ring to offset - window_size.
inline uint32_t lzx_match_distance(uint32_t offset, uint32_t window_size) {
    return ((offset - 1) & (window_size - 1)) + 1;
}

// Notes a match at output position pos of offset offset when it reads
// below the watch's floor. The caller checks reach_watch first.
inline void lzx_note_reach(lzx_decoder* d, uint64_t pos, uint32_t offset) {
    if (lzx_match_distance(offset, d->window_size) > pos - d->reach_floor) d->reached_back = 1;
}

// The output position of window_pos: the frame being decoded and how far
// into it the window is.
inline uint64_t lzx_window_position(const lzx_decoder* d) {
    return d->frame * LZX_FRAME_SIZE + (d->window_pos - d->frame_pos);
}

// Stores a failure in the sticky error field and returns it: how every
// decoder operation fails.
inline int32_t lzx_fail(lzx_decoder* d, int32_t code) {
    d->error = code;
    return code;
}

// Back to the state of a stream's start: R0 = R1 = R2 = 1, no block, stream
// header to read, main and length code lengths zero. Nothing else changes.
void lzx_reset(lzx_decoder* d);
// Creates a decoder for direct decoding (lzx_decode_memory): the record and
// an input buffer of two bytes, for the end of the input, but no window; the
// caller points window, history_start and history_end at the output buffer
// and in_ptr .. in_end at the input, which read then never delivers (it
// answers the end). Its fast loops are the direct builds. Results as
// lzx_create_with_config's.
[[nodiscard]] int32_t lzx_create_direct(const io_system* sys, io_file input, io_file output, const lzx_config* config,
                                        lzx_decoder** decoder);
// Creates a push decoder's decoder: as lzx_create_with_config, but with a
// ring of twice the window (ring_size), of which only the upper half (the
// window behind position 0) is zeroed, as nothing reads the other before it
// is decoded; its fast loops are the doubled builds (fast_loop.h).
[[nodiscard]] int32_t lzx_create_doubled(const io_system* sys, io_file input, io_file output, const lzx_config* config,
                                         lzx_decoder** decoder);
// Writes both slot tables with the format's values.
void lzx_build_slot_tables();
// Writes them only where they no longer hold those values (reading them
// otherwise), so that it may run beside decoders on other threads.
void lzx_ensure_slot_tables();
