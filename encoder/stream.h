// The stream being written and the model of the decoder that it keeps, shared
// by the pieces that write it: the stream and its reset intervals
// (stream.cpp), blocks (blocks.cpp), block splitting (block_split.cpp),
// code-length sections (trees.cpp) and chaos (chaos.cpp).
//
// The model holds what the stream depends on in a decoder and is updated
// exactly as the decoder will update it: the main and length code lengths
// (which carry from block to block, including what a run of lengths writes
// past a section's end), the repeated offsets, the output position (frames
// end every 32768 bytes, where the bit stream is padded to a word), whether
// call translation is armed, and the reset points, where the decoder forgets
// the repeated offsets and code lengths and reads a stream header.
//
// Its checks stay on in every build: a failed one drops the stream and fails
// the encode (LZXENC_ERR_CHECK) rather than hand out a stream that decodes
// to other bytes. They cost a few comparisons per block, one per bit field,
// and a comparison of each match with its source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/internal.h"

// Items are collected and split into blocks this many bytes at a time.
constexpr size_t ENC_SPLIT_SPAN = 1u << 20;
// The block splitter starts from pieces of about this many bytes.
constexpr uint32_t ENC_SPLIT_PIECE = 8192;
// Where uncompressed blocks are allowed, a compressed block must save this
// fraction (1/n) of the uncompressed block's size to be written instead.
constexpr uint64_t ENC_MIN_GAIN_FRACTION = 64;

// One code-length change as the pretree codes it.
struct enc_tree_token {
    uint8_t sym;     // 0 .. 16: a change; 17, 18: a run of zeros; 19: a run of one length
    uint8_t run;     // positions the token covers (1 for a change)
    uint8_t change;  // for 19: the change symbol that follows
};

struct enc_section_code {
    std::vector<enc_tree_token> tokens;
    uint8_t pretree[LZX_PRETREE_SYMBOLS];
    uint64_t bits;
    uint32_t wrapped;  // changes to a longer length
    uint32_t spilled;  // runs past the section's end
};

struct enc_block_trees {
    uint8_t main[LZX_MAIN_SYMBOLS + ENC_LENGTHS_SPARE];      // the decoder's main lengths afterwards
    uint8_t length[LZX_LENGTH_SYMBOLS + ENC_LENGTHS_SPARE];  // and length lengths
    uint8_t aligned[LZX_ALIGNED_SYMBOLS];
    enc_section_code sections[3];
    uint64_t bits;  // of all three sections
};

struct enc_stream {
    const lzx_encoder_options* opt;
    lzx_encoder_stats* stats;
    enc_writer w;
    uint8_t* data;           // the input, translated, with ENC_INPUT_SLACK zeros behind it
    size_t end;              // bytes the stream carries: the whole input
    uint64_t first_pos = 0;  // where the input starts in the whole stream: first_frame x 32768
    enc_window win;
    uint64_t interval_bytes = 0;  // from one reset point to the next; 0: none
    // The reset interval being coded: matches stay inside it, blocks end
    // at its end.
    uint64_t interval_start = 0, interval_end = 0;
    bool last_interval = true;
    uint64_t pos = 0;  // output position the stream has reached, from the input's start
    enc_repeats rep = {{1, 1, 1}};
    bool first_block = true;
    bool armed = false;     // call translation armed in the decoder
    uint64_t declared = 0;  // sum of the block lengths the headers declare
    bool failed = false;    // a check of the model failed: the stream is broken
    // The decoder's code lengths, including the spare entries that runs of
    // lengths may reach.
    uint8_t main_lengths[LZX_MAIN_SYMBOLS + ENC_LENGTHS_SPARE] = {};
    uint8_t length_lengths[LZX_LENGTH_SYMBOLS + ENC_LENGTHS_SPARE] = {};
    enc_random rng = {0};
};

// Where matches may reach back to: the interval's start, or with
// cross_reset the input's.
inline uint64_t enc_match_floor(const enc_stream* e) {
    return e->opt->cross_reset ? 0 : e->interval_start;
}

// Notes a failed check; returns ok.
inline bool enc_check(enc_stream* e, bool ok) {
    if (!ok) e->failed = true;
    return ok;
}

// Whether the stream is broken already: the rest of the encode is skipped.
inline bool enc_broken(const enc_stream* e) {
    return e->failed || e->w.refused;
}

// ---- Code-length sections (trees.cpp)

// Codes the wanted main and length lengths as the three sections against
// the model, into trees (the model itself is not changed); with rng random
// valid tokens and pretrees. Returns whether the sections give the decoder
// exactly the wanted lengths.
[[nodiscard]] bool enc_code_trees(const enc_stream* e, const uint8_t* main_target, const uint8_t* length_target,
                                  enc_random* rng, enc_block_trees* t);
void enc_write_section(enc_writer* w, const enc_section_code& s, lzx_encoder_stats* stats);

// ---- Blocks (blocks.cpp)

// An item as the block codes it: its main element and what follows it.
struct enc_symbol {
    uint16_t main;      // main element 0 .. 655
    int16_t footer;     // length symbol, or -1
    uint8_t extra;      // extra offset bits
    uint8_t flags;      // ENC_SYM_ bits, for the statistics
    uint16_t length;    // bytes the item covers
    uint32_t verbatim;  // value of the extra bits
};
constexpr uint8_t ENC_SYM_EXPLICIT_REPEAT = 1;  // an explicit offset equal to R0, R1 or R2
constexpr uint8_t ENC_SYM_PREVIOUS_FRAME = 2;   // the source starts in the previous frame

// The symbol counts of a run of symbols.
struct enc_block_stats {
    uint32_t main[LZX_MAIN_SYMBOLS];
    uint32_t length[LZX_LENGTH_STREAM_SYMBOLS];
    uint32_t aligned[LZX_ALIGNED_SYMBOLS];
    uint64_t extra_bits;  // extra offset bits of a verbatim block
    uint64_t low_bits;    // offsets whose low 3 bits the aligned tree would code
    uint32_t bytes;
};

// Codes items against the repeated offsets, which it updates. Returns the
// position after them. Checks that every match lies within the window and
// the reset interval and copies what the input holds.
uint64_t enc_symbolize(enc_stream* e, uint64_t pos, const enc_item* items, size_t count, enc_repeats* rep,
                       enc_symbol* out);
uint64_t enc_items_bytes(const enc_item* items, size_t count);
void enc_gather(const enc_symbol* syms, size_t count, enc_block_stats* s);
// An uncompressed block of the bytes at e->pos. R0 .. R2 are set to rep.
void enc_write_uncompressed(enc_stream* e, uint32_t length, const enc_repeats& rep);
// A verbatim or aligned offset block with the given code lengths. rep_after
// is the repeated offsets after its matches.
void enc_write_compressed(enc_stream* e, uint32_t type, const enc_symbol* syms, size_t count, const enc_block_trees& t,
                          const enc_repeats& rep_after);
// Chooses the block type and codes for the symbols (which cover the bytes
// from e->pos) and writes the block. rep_after: the repeated offsets after
// them.
void enc_encode_block(enc_stream* e, const enc_symbol* syms, size_t count, const enc_repeats& rep_after);

// ---- Block splitting (block_split.cpp)

// Writes the items as blocks. Before the end of the reset interval (at_end),
// a fixed-size split keeps its short remainder for the next call.
void enc_flush_items(enc_stream* e, std::vector<enc_item>* items, bool at_end);

// ---- The stream (stream.cpp)

// The stream header: the translation flag and size.
void enc_write_stream_header(enc_stream* e);
// Starts the reset interval at the position reached.
void enc_start_interval(enc_stream* e);

// ---- Chaos (chaos.cpp)

// The whole input as random blocks of the allowed types, random codes and
// random tokens.
void enc_encode_chaos(enc_stream* e);
