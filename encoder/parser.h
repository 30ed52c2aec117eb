// The parser's record and what its pieces share: the match finder
// (match_finder.cpp), the prices (prices.cpp), the lazy and the optimal
// parser (lazy.cpp, optimal.cpp) and the random one of chaos (chaos.cpp).
// The entry points are in internal.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encoder/internal.h"

// What a level sets.
struct enc_level_params {
    uint32_t depth;        // hash chain steps per search
    uint32_t nice;         // a match this long ends the search (and the optimal segment)
    uint32_t lazy;         // lazy steps (lazy parser)
    uint32_t lazy_stop;    // no lazy step after a match this long
    uint32_t good;         // a lazy step after a match this long searches a quarter as deep
    uint32_t passes;       // optimal parser passes per frame; 0: lazy parser
    bool insert_all;       // insert every position of a match into the chains
    uint32_t all_lengths;  // the optimal parser prices every length up to this,
                           // and beyond it only each candidate's longest
};

// A match candidate: the shortest offset found for its length.
struct enc_candidate {
    uint32_t length;
    uint32_t offset;
};

// A table of entries of the match finder (none: at null).
struct enc_table {
    uint32_t* at = nullptr;
    size_t count = 0;
};

// Positions past the parser's base that a frame may reach before the base
// moves up: half of what the 32-bit entries count, so that they stay far
// from wrapping and the tables are walked once in 2 GiB of input.
constexpr uint64_t ENC_REBASE_AFTER = uint64_t{1} << 31;

struct enc_parser {
    int32_t level;
    enc_level_params params;
    enc_window window;
    uint32_t window_mask;
    uint32_t hash4_shift, hash3_shift;  // 32 less the bits of each hash
    // The chains link positions with the same hash of their next four bytes;
    // shorter matches come from the nearest position with the same next
    // three (hashed) or two bytes, which is the best of its length. Entries
    // are positions + 1, so that 0 stands for none.
    //
    // Positions here, in the tables and everywhere below the two entry
    // points, are counted from base: the parser sees the input from there on
    // (see enc_rebase_if_due). 32-bit entries, half the memory and cache of
    // 64-bit ones, then serve an input of any length, at no cost per search.
    uint64_t base = 0;
    uint64_t rebase_after = ENC_REBASE_AFTER;
    enc_table head;       // by hash of 4 bytes: the last position
    enc_table prev;       // by position mod window size: the previous position of its hash
    enc_table head3;      // by hash of 3 bytes: the last position
    enc_table head2;      // by the next two bytes: the last position
    size_t inserted = 0;  // positions below this are in the chains
    // Windows past 32 KiB replace the chains by rows:
    // for each hash of four bytes the last `ways` positions, the newest in
    // the entry before row_next. A chain is a walk of dependent loads
    // scattered over megabytes of links and input; a row's positions lie in
    // a cache line or two and their bytes are loads that do not wait for one
    // another, which keeps a large window about as fast as a small one.
    uint32_t ways = 0;         // 0: chains
    uint32_t row_shift = 0;    // 32 less the bits of a row's hash
    uint32_t* rows = nullptr;  // ways entries per row, positions + 1
    // Beside each entry 8 bits of another hash of its four bytes: most
    // entries of a row are other strings of the same row hash, and the tag
    // tells them apart without loading their bytes.
    uint8_t* row_tags = nullptr;  // in the same block as rows, behind them
    size_t row_entries = 0;
    std::vector<uint8_t> row_next;

    // Statistics of the parser's own output, decayed frame by frame, and
    // the prices made from them.
    std::vector<uint32_t> main_count, length_count, aligned_count;
    enc_prices prices;
    bool have_prices = false;
    uint64_t frames_seen = 0;  // since creation or the last restart

    // Optimal parser work arrays, one entry per position of a frame + 1.
    std::vector<uint32_t> cost;
    std::vector<uint16_t> from_length;
    std::vector<uint32_t> from_offset;
    std::vector<enc_repeats> reps;
    std::vector<enc_candidate> cands;  // candidates of all positions of a frame
    std::vector<uint32_t> cand_start;  // where each position's candidates start in cands
};

// Entries of the match finder's tables are positions + 1, counted from the
// parser's base; 0 is none.
//
// The table layout for the window and the level (throws std::bad_alloc), and
// its release.
void enc_finder_init(enc_parser* p);
void enc_finder_release(enc_parser* p);
// Takes the positions from start on out of the tables again, so that a
// search finds what it found before they were entered: what they entered is
// gone, and what it overwrote lay out of reach (all there was before them,
// in a new parser or at a restart).
void enc_finder_forget(enc_parser* p, const enc_input* in, size_t start);
// Before a frame: moves the base up where the frame would take positions
// past rebase_after.
void enc_rebase_if_due(enc_parser* p, size_t start, size_t stop);
// The input as the parser sees it, from base on.
enc_input enc_from_base(const enc_parser* p, const enc_input* in);
// Enters the positions up to stop (not included) into the tables.
void enc_insert_upto(enc_parser* p, const enc_input* in, size_t stop);
// Each match at q longer than all before it, with the nearest offset for its
// length, after searching depth steps; then enters q. Returns the number of
// candidates written to out (at most max_out).
uint32_t enc_find_matches(enc_parser* p, const enc_input* in, size_t q, uint32_t max_length, enc_candidate* out,
                          uint32_t max_out, uint32_t depth);

inline uint64_t enc_load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Length of the common prefix of a and b, at most max. Reads up to 7 bytes
// past a + max and b + max, which the input's slack covers.
inline uint32_t enc_common_length(const uint8_t* a, const uint8_t* b, uint32_t max) {
    uint32_t n = 0;
    while (n < max) {
        uint64_t x = enc_load64(a + n) ^ enc_load64(b + n);
        if (x) {
            n += static_cast<uint32_t>(__builtin_ctzll(x)) >> 3;
            return n < max ? n : max;
        }
        n += 8;
    }
    return max;
}

inline uint32_t enc_pair_of(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8;
}

// Counts of one frame's symbols.
// Counts of one frame's symbols.
struct enc_frame_counts {
    uint32_t main[LZX_MAIN_SYMBOLS] = {};
    uint32_t length[LZX_LENGTH_STREAM_SYMBOLS] = {};
    uint32_t aligned[LZX_ALIGNED_SYMBOLS] = {};
};

inline void enc_count_match(enc_frame_counts* f, const enc_coded_match& m) {
    f->main[m.main]++;
    if (m.footer >= 0) f->length[static_cast<uint32_t>(m.footer)]++;
    if (m.extra >= 3) f->aligned[m.verbatim & 7]++;
}

// Prices from the statistics: before anything is seen; from a frame's
// counts, added to the statistics (the old ones halved); from a frame's
// items, coded against rep from start on.
void enc_default_prices(enc_parser* p);
void enc_learn_counts(enc_parser* p, const enc_frame_counts& f);
void enc_learn(enc_parser* p, const enc_input* in, const enc_item* items, size_t count, size_t start, enc_repeats rep);

// Price of the offset part of an explicit match (its extra bits), by offset.
inline uint32_t enc_offset_extra_price(const enc_prices* pr, uint32_t offset, uint32_t* slot_out) {
    const uint32_t formatted = offset + LZX_OFFSET_FORMAT_ADD;
    const uint32_t slot = enc_slot_of(formatted);
    const uint32_t extra = ENC_SLOT_EXTRA_BITS[slot];
    *slot_out = slot;
    if (pr->use_aligned && extra >= 3)
        return (extra - 3) * ENC_PRICE_ONE + pr->aligned[(formatted - ENC_SLOT_BASE[slot]) & 7];
    return extra * ENC_PRICE_ONE;
}

inline uint32_t enc_length_price(const enc_prices* pr, uint32_t slot, uint32_t length) {
    const uint32_t header = std::min(length - LZX_MIN_MATCH, LZX_FOOTER_HEADER);
    uint32_t price = pr->main[lzx_match_element_of(slot, header)];
    if (header == LZX_FOOTER_HEADER) price += pr->length[length - LZX_FOOTER_MIN_MATCH];
    return price;
}

// The parsers of one frame, start .. stop, in the parser's positions.
void enc_parse_lazy(enc_parser* p, const enc_input* in, size_t start, size_t stop, enc_repeats* rep,
                    std::vector<enc_item>* items);
void enc_parse_optimal(enc_parser* p, const enc_input* in, size_t start, size_t stop, enc_repeats* rep,
                       std::vector<enc_item>* items);
void enc_parse_frame_chaos(enc_parser* p, enc_random* rng, const enc_input* in, size_t start, size_t stop,
                           enc_repeats* rep, std::vector<enc_item>* items);
