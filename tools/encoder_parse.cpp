// Parsing the input into literals and matches: a hash-chain match finder over
// the window (2^15 to 2^21 bytes; rows of recent positions in place of the
// chains for windows past 32 KiB), a lazy parser for the fast levels, a price-driven
// optimal parser for the slow ones, and random parses for chaos.
//
// Every parse works on one frame at a time (start .. stop never spans a frame
// boundary), so no match crosses a frame boundary; block boundaries are
// chosen later, between items, so no match crosses a block's end either.
// Repeated offsets are tracked exactly as the decoder tracks them, so that a
// parse can price and find matches at R0, R1 and R2. No match reaches back
// past the input's floor (the start of the reset interval), nor further than
// the window's largest offset.
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tools/encoder_internal.h"

enc_coded_match enc_code_match(enc_repeats* rep, uint32_t length, uint32_t offset) {
    enc_coded_match m;
    const bool force = (offset & ENC_EXPLICIT) != 0;
    offset &= ~ENC_EXPLICIT;
    m.extra = 0;
    m.verbatim = 0;
    if (!force && offset == rep->r[0]) {
        m.slot = 0;
    } else if (!force && offset == rep->r[1]) {
        m.slot = 1;
        rep->r[1] = rep->r[0];
        rep->r[0] = offset;
    } else if (!force && offset == rep->r[2]) {
        m.slot = 2;
        rep->r[2] = rep->r[0];
        rep->r[0] = offset;
    } else {
        const uint32_t formatted = offset + 2;
        m.slot = enc_slot_of(formatted);
        m.extra = slot_extra_bits[m.slot];
        m.verbatim = formatted - slot_base[m.slot];
        rep->r[2] = rep->r[1];
        rep->r[1] = rep->r[0];
        rep->r[0] = offset;
    }
    const uint32_t header = length - LZX_MIN_MATCH < 7 ? length - LZX_MIN_MATCH : 7;
    m.main = LZX_NUM_CHARS + m.slot * 8 + header;
    m.footer = header == 7 ? static_cast<int32_t>(length - 9) : -1;
    return m;
}

namespace {

// Hash sizes of the 32 KiB window; larger windows take larger tables.
constexpr uint32_t HASH4_BITS = 16;
constexpr uint32_t HASH3_BITS = 15;
constexpr uint32_t HASH4_MAX_BITS = 20;
constexpr uint32_t ROW_MAX_WAYS = 256;
constexpr uint32_t ROW_PREFETCH = 8;
constexpr uint32_t INF = 0xFFFFFFFFu;
// Positions past the parser's base that a frame may reach before the base
// moves up: half of what the 32-bit entries count, so that they stay far
// from wrapping and the tables are walked once in 2 GiB of input.
constexpr uint64_t REBASE_AFTER = uint64_t{1} << 31;

struct level_params {
    uint32_t depth;       // hash chain steps per search
    uint32_t nice;        // a match this long ends the search (and the optimal segment)
    uint32_t lazy;        // lazy steps (lazy parser)
    uint32_t lazy_stop;   // no lazy step after a match this long
    uint32_t good;        // a lazy step after a match this long searches a quarter as deep
    uint32_t passes;      // optimal parser passes per frame; 0: lazy parser
    bool insert_all;      // insert every position of a match into the chains
    uint32_t all_lengths; // the optimal parser prices every length up to this,
                          // and beyond it only each candidate's longest
};

level_params params_for(int32_t level) {
    switch (level) {
        case 1: return {4, 16, 0, 0, 0, 0, false, 0};
        case 2: return {8, 24, 1, 16, 8, 0, false, 0};
        case 3: return {12, 32, 1, 24, 12, 0, true, 0};
        case 4: return {16, 48, 2, 12, 6, 0, true, 0};
        case 5: return {32, 64, 2, 16, 6, 0, true, 0};
        case 6: return {64, 128, 2, 32, 16, 0, true, 0};
        case 7: return {24, 48, 0, 0, 0, 1, true, 8};
        case 8: return {64, 128, 0, 0, 0, 2, true, 32};
        default: return {256, 257, 0, 0, 0, 3, true, ENC_MAX_MATCH};
    }
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Length of the common prefix of a and b, at most max. Reads up to 7 bytes
// past a + max and b + max, which the input's slack covers.
inline uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t max) {
    uint32_t n = 0;
    while (n < max) {
        uint64_t x = load64(a + n) ^ load64(b + n);
        if (x) {
            n += static_cast<uint32_t>(__builtin_ctzll(x)) >> 3;
            return n < max ? n : max;
        }
        n += 8;
    }
    return max;
}

inline uint32_t hash3(const uint8_t* p, uint32_t shift) {
    return ((load32(p) & 0xFFFFFF) * 2654435761u) >> shift;
}
inline uint32_t hash4(const uint8_t* p, uint32_t shift) {
    return (load32(p) * 2654435761u) >> shift;
}
inline uint8_t tag_of(const uint8_t* p) {
    return static_cast<uint8_t>((load32(p) * 0x85EBCA77u) >> 24);
}
// Whether any of tags[0 .. ways-1] is tag (ways a multiple of 8), tested a
// word at a time by the zero-byte test; it may say yes for none, never no
// for one.
inline bool row_tag_matches(const uint8_t* tags, uint32_t ways, uint8_t tag) {
    const uint64_t ones = 0x0101010101010101ull, broadcast = ones * tag;
    uint64_t any = 0;
    for (uint32_t g = 0; g < ways; g += 8) {
        uint64_t x;
        std::memcpy(&x, tags + g, 8);
        x ^= broadcast;  // a zero byte where the tag matches
        any |= (x - ones) & ~x & (ones << 7);
    }
    return any != 0;
}

inline uint32_t pair_of(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8;
}

}  // namespace

// A match candidate: the shortest offset found for its length.
struct enc_candidate {
    uint32_t length;
    uint32_t offset;
};

struct enc_parser {
    level_params params;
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
    // (see rebase_if_due). 32-bit entries, half the memory and cache of
    // 64-bit ones, then serve an input of any length, at no cost per search.
    uint64_t base = 0;
    uint64_t rebase_after = REBASE_AFTER;
    std::vector<uint32_t> head;   // by hash of 4 bytes: the last position
    std::vector<uint32_t> prev;   // by position mod window size: the previous position of its hash
    std::vector<uint32_t> head3;  // by hash of 3 bytes: the last position
    std::vector<uint32_t> head2;  // by the next two bytes: the last position
    size_t inserted = 0;          // positions below this are in the chains
    // Windows past 32 KiB replace the chains by rows:
    // for each hash of four bytes the last `ways` positions, the newest in
    // the entry before row_next. A chain is a walk of dependent loads
    // scattered over megabytes of links and input; a row's positions lie in
    // a cache line or two and their bytes are loads that do not wait for one
    // another, which keeps a large window about as fast as a small one.
    uint32_t ways = 0;            // 0: chains
    uint32_t row_shift = 0;       // 32 less the bits of a row's hash
    uint32_t* rows = nullptr;     // ways entries per row, positions + 1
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
    uint64_t frames_seen = 0;

    // Optimal parser work arrays, one entry per position of a frame + 1.
    std::vector<uint32_t> cost;
    std::vector<uint16_t> from_length;
    std::vector<uint32_t> from_offset;
    std::vector<enc_repeats> reps;
    std::vector<enc_candidate> cands;     // candidates of all positions of a frame
    std::vector<uint32_t> cand_start;     // where each position's candidates start in cands
};

// A zeroed block for the rows, on huge pages where the system gives them:
// the rows are reached all over, and on 4 KiB pages nearly every reach
// misses the TLB as well, which also drops the prefetches ahead. A failed
// request ends the program, as the vectors' do.
static void* table_alloc(size_t bytes) {
    constexpr size_t HUGE_PAGE = size_t{2} << 20;
    const size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* block = std::aligned_alloc(HUGE_PAGE, rounded);
    if (!block) std::abort();
#ifdef MADV_HUGEPAGE
    (void)madvise(block, rounded, MADV_HUGEPAGE);
#endif
    std::memset(block, 0, bytes);
    return block;
}

enc_parser* enc_parser_create(int32_t level, const enc_window* window) {
    auto* p = new enc_parser;
    p->params = params_for(level);
    p->window = *window;
    p->window_mask = window->size - 1;
    // A larger window holds more distinct strings: one more bit of hash per
    // doubling, up to a table of a million entries. The three-byte table
    // keeps its size: it is for the nearest match of three, which pays only
    // when near, and a near one is rarely overwritten in 32768 entries.
    const uint32_t bits = static_cast<uint32_t>(__builtin_ctz(window->size));
    const uint32_t hash4_bits = std::min(HASH4_BITS + (bits - 15), HASH4_MAX_BITS);
    const uint32_t hash3_bits = HASH3_BITS;
    p->hash4_shift = 32 - hash4_bits;
    p->hash3_shift = 32 - hash3_bits;
    if (bits > 15) {
        // As many entries as the window has positions.
        uint32_t ways = 8;
        while (ways < p->params.depth && ways < ROW_MAX_WAYS) ways *= 2;
        const uint32_t row_bits = bits - static_cast<uint32_t>(__builtin_ctz(ways));
        p->ways = ways;
        p->row_shift = 32 - row_bits;
        p->row_entries = size_t{1} << bits;
        p->rows = static_cast<uint32_t*>(table_alloc(p->row_entries * 5));
        p->row_tags = reinterpret_cast<uint8_t*>(p->rows + p->row_entries);
        p->row_next.assign(size_t{1} << row_bits, 0);
    } else {
        p->head.assign(1u << hash4_bits, 0);
        p->prev.assign(window->size, 0);
    }
    p->head3.assign(1u << hash3_bits, 0);
    p->head2.assign(1u << 16, 0);
    p->main_count.assign(window->main_coded, 0);
    p->length_count.assign(ENC_LENGTH_CODED, 0);
    p->aligned_count.assign(LZX_ALIGNED_SYMBOLS, 0);
    return p;
}

void enc_parser_destroy(enc_parser* p) {
    std::free(p->rows);
    delete p;
}

uint64_t enc_parser_base(const enc_parser* p) {
    return p->base;
}

void enc_parser_set_rebase_after(enc_parser* p, uint64_t positions) {
    p->rebase_after = positions;
}

// Before a frame (start .. stop, counted from the input's start) that would
// take positions past rebase_after: moves base up to the last multiple of the
// window size at least a window before start, but not past the first
// position not yet entered. Entries of positions from there on drop by as
// much; older ones become 0, none. Those lie further back than any offset
// reaches, and an entry out of reach ends a search just as an empty one
// does, so every search finds what it found before and the parse does not
// change. (The multiple keeps each position's chain slot, position mod
// window size.) The tables hold a few million entries at most.
static void rebase_if_due(enc_parser* p, size_t start, size_t stop) {
    if (stop - p->base <= p->rebase_after) return;
    const uint64_t window = p->window.size;
    uint64_t base = start > window ? (start - window) / window * window : 0;
    base = std::min<uint64_t>(base, p->base + p->inserted / window * window);
    if (base <= p->base) return;
    const uint64_t drop = base - p->base;
    auto lower = [drop](uint32_t* entries, size_t n) {
        for (size_t i = 0; i < n; i++) entries[i] = entries[i] > drop ? static_cast<uint32_t>(entries[i] - drop) : 0;
    };
    lower(p->head.data(), p->head.size());
    lower(p->prev.data(), p->prev.size());
    lower(p->head3.data(), p->head3.size());
    lower(p->head2.data(), p->head2.size());
    if (p->rows) lower(p->rows, p->row_entries);
    p->inserted -= drop;
    p->base = base;
}

// The input as the parser sees it, from base on. The floor moves with it; an
// interval that started before base gets the floor 0, which gives the same
// reach: base is a window back or more, further than any offset.
static enc_input from_base(const enc_parser* p, const enc_input* in) {
    return {in->data + p->base, in->end - p->base, in->floor > p->base ? in->floor - p->base : 0, in->max_offset};
}

static void insert_upto(enc_parser* p, const enc_input* in, size_t stop) {
    // The last two positions of the input have no three bytes to hash; the
    // slack zeros stand in, which only costs a useless candidate.
    const uint8_t* data = in->data;
    uint32_t* head = p->head.data();
    uint32_t* prev = p->prev.data();
    uint32_t* head3 = p->head3.data();
    uint32_t* head2 = p->head2.data();
    const uint32_t mask = p->window_mask, shift4 = p->hash4_shift, shift3 = p->hash3_shift;
    if (p->ways) {
        uint32_t* rows = p->rows;
        uint8_t* row_tags = p->row_tags;
        uint8_t* row_next = p->row_next.data();
        const uint32_t ways = p->ways, row_shift = p->row_shift;
        for (size_t q = p->inserted; q < stop; q++) {
            const uint32_t tag = static_cast<uint32_t>(q + 1);
            const uint32_t r = hash4(data + q, row_shift);
            const size_t at = size_t{r} * ways + (row_next[r]++ & (ways - 1));
            rows[at] = tag;
            row_tags[at] = tag_of(data + q);
            head3[hash3(data + q, shift3)] = tag;
            head2[pair_of(data + q)] = tag;
        }
    } else {
        for (size_t q = p->inserted; q < stop; q++) {
            const uint32_t tag = static_cast<uint32_t>(q + 1);
            const uint32_t h = hash4(data + q, shift4);
            prev[q & mask] = head[h];
            head[h] = tag;
            head3[hash3(data + q, shift3)] = tag;
            head2[pair_of(data + q)] = tag;
        }
    }
    if (stop > p->inserted) p->inserted = stop;
}

// Walks the chain of position q (which must not be inserted yet) and reports
// each match that is longer than all before it, with the nearest offset for
// that length; then inserts q. Returns the number of candidates written.
static uint32_t find_matches(enc_parser* p, const enc_input* in, size_t q, uint32_t max_length,
                             enc_candidate* out, uint32_t max_out, uint32_t depth) {
    insert_upto(p, in, q);
    const uint8_t* data = in->data;
    const uint8_t* cur = data + q;
    const uint32_t reach = static_cast<uint32_t>(std::min<size_t>(q - in->floor, in->max_offset));  // furthest offset
    uint32_t n = 0;
    uint32_t best = 1;
    // Offset of a table entry seen from q; 0 for none, which never passes
    // the test off - 1 < reach.
    const uint32_t here = static_cast<uint32_t>(q + 1);
    auto back = [here](uint32_t v) -> uint32_t { return v ? here - v : 0; };
    // The nearest occurrence of the next two bytes gives length-2 matches at
    // small offsets, which pay with the small slots; of the next three bytes
    // the nearest length-3 match.
    if (max_length >= 2) {
        const uint32_t off = back(p->head2[pair_of(cur)]);
        if (off - 1 < reach) {
            const uint32_t len = common_length(cur, cur - off, max_length);
            if (len >= 2) {
                out[n++] = {len, off};
                best = len;
            }
        }
    }
    if (max_length >= 3) {
        const uint32_t off = back(p->head3[hash3(cur, p->hash3_shift)]);
        if (off - 1 < reach) {
            const uint32_t len = common_length(cur, cur - off, max_length);
            if (len > best) {
                out[n++] = {len, off};
                best = len;
            }
        }
    }
    // A match of the nice length is good enough: stop there.
    const uint32_t enough = std::min(max_length, p->params.nice);
    // Only a candidate that matches at the current best length (and the
    // three bytes before it) can be longer.
    auto longer = [&](uint32_t off) {
        const uint8_t* cand = cur - off;
        if (best >= 3 ? load32(cur + best - 3) == load32(cand + best - 3) : cur[best] == cand[best]) {
            const uint32_t len = common_length(cur, cand, max_length);
            if (len > best) {
                best = len;
                if (n < max_out) out[n++] = {len, off};
                else out[n - 1] = {len, off};
            }
        }
    };
    if (p->ways) {
        // The next position is searched next more often than not: its row
        // and three-byte entry are fetched while this one is searched.
        // Positions a little ahead are searched soon more often than not
        // (every one of them in a run of literals): their table entries are
        // fetched while this one is searched.
        const uint8_t* ahead = cur + ROW_PREFETCH;
        const size_t ahead_row = size_t{hash4(ahead, p->row_shift)} * p->ways;
        // (A row's first two cache lines, which hold the lazy levels' rows.)
        __builtin_prefetch(p->rows + ahead_row);
        if (p->ways > 16) __builtin_prefetch(p->rows + ahead_row + 16);
        __builtin_prefetch(p->row_tags + ahead_row);
        __builtin_prefetch(p->head3.data() + hash3(ahead, p->hash3_shift));
        __builtin_prefetch(p->head2.data() + pair_of(ahead));
        // The row from the newest position to the oldest: offsets grow, so
        // the first one out of reach (or an empty entry) ends it.
        const uint32_t r = hash4(cur, p->row_shift);
        const uint32_t* row = p->rows + size_t{r} * p->ways;
        const uint8_t* tags = p->row_tags + size_t{r} * p->ways;
        const uint8_t tag = tag_of(cur);
        const uint32_t last = p->ways - 1, newest = p->row_next[r] + last;
        const uint32_t steps = std::min(depth, p->ways);
        // Where no tag of the row matches, as at most positions of data
        // that does not compress, the row is passed over at once: its tags
        // are tested eight at a time.
        if (p->ways > 64 || row_tag_matches(tags, p->ways, tag)) {
            for (uint32_t i = 0; i < steps && best < enough; i++) {
                const uint32_t k = (newest - i) & last;
                const uint32_t off = back(row[k]);
                if (off - 1 >= reach) break;
                if (tags[k] == tag) longer(off);
            }
        }
        insert_upto(p, in, q + 1);
        return n;
    }
    const uint32_t* prev = p->prev.data();
    const uint32_t mask = p->window_mask;
    uint32_t off = back(p->head[hash4(cur, p->hash4_shift)]);
    while (off - 1 < reach && depth-- && best < enough) {
        longer(off);
        // Each link leads further back; 0 ends the chain.
        const uint32_t link = prev[(q - off) & mask];
        if (!link) break;
        off = here - link;
    }
    insert_upto(p, in, q + 1);
    return n;
}

// Prices from the decayed counts: -log2 of each symbol's share, in 1/16 bit,
// with unseen symbols a little dearer than the rarest seen one.
static void make_prices(const std::vector<uint32_t>& count, uint32_t* price, uint32_t max_price) {
    uint64_t total = 0;
    for (uint32_t c : count) total += c;
    const double log_total = std::log2(static_cast<double>(total + 1));
    for (size_t s = 0; s < count.size(); s++) {
        double bits = count[s] ? log_total - std::log2(static_cast<double>(count[s])) : log_total + 2;
        if (bits < 1) bits = 1;
        uint32_t v = static_cast<uint32_t>(bits * ENC_PRICE_ONE);
        price[s] = v < max_price ? v : max_price;
    }
}

static void update_prices(enc_parser* p) {
    make_prices(p->main_count, p->prices.main, 16 * ENC_PRICE_ONE);
    make_prices(p->length_count, p->prices.length, 16 * ENC_PRICE_ONE);
    make_prices(p->aligned_count, p->prices.aligned, 7 * ENC_PRICE_ONE);
    // Aligned offset blocks pay when the low three bits are skewed enough to
    // beat three plain bits on average.
    uint64_t total = 0, cost = 0;
    for (uint32_t a = 0; a < LZX_ALIGNED_SYMBOLS; a++) {
        total += p->aligned_count[a];
        cost += static_cast<uint64_t>(p->aligned_count[a]) * p->prices.aligned[a];
    }
    p->prices.use_aligned = total > 64 && cost + 24 * ENC_PRICE_ONE < total * 3 * ENC_PRICE_ONE * 15 / 16;
    p->have_prices = true;
}

// Counts of one frame's symbols.
struct frame_counts {
    uint32_t main[LZX_MAIN_SYMBOLS] = {};
    uint32_t length[ENC_LENGTH_CODED] = {};
    uint32_t aligned[LZX_ALIGNED_SYMBOLS] = {};
};

static inline void count_match(frame_counts* f, const enc_coded_match& m) {
    f->main[m.main]++;
    if (m.footer >= 0) f->length[static_cast<uint32_t>(m.footer)]++;
    if (m.extra >= 3) f->aligned[m.verbatim & 7]++;
}

// Adds a frame's counts to the statistics, halving the old ones first, and
// prices by them.
static void learn_counts(enc_parser* p, const frame_counts& f) {
    for (uint32_t s = 0; s < p->window.main_coded; s++) p->main_count[s] = (p->main_count[s] >> 1) + f.main[s];
    for (uint32_t s = 0; s < ENC_LENGTH_CODED; s++) p->length_count[s] = (p->length_count[s] >> 1) + f.length[s];
    for (uint32_t s = 0; s < LZX_ALIGNED_SYMBOLS; s++) p->aligned_count[s] = (p->aligned_count[s] >> 1) + f.aligned[s];
    update_prices(p);
}

static void learn(enc_parser* p, const enc_input* in, const enc_item* items, size_t count, size_t start,
                  enc_repeats rep) {
    frame_counts f;
    size_t pos = start;
    for (size_t i = 0; i < count; i++) {
        if (items[i].length == 1) f.main[in->data[pos]]++;
        else count_match(&f, enc_code_match(&rep, items[i].length, items[i].offset));
        pos += items[i].length;
    }
    learn_counts(p, f);
}

// Prices before anything has been seen: literals about 7 bits, matches
// about 9 bits plus their extra bits, lengths about 5 bits.
static void default_prices(enc_parser* p) {
    for (uint32_t s = 0; s < p->window.main_coded; s++) p->prices.main[s] = (s < 256 ? 7 : 9) * ENC_PRICE_ONE;
    for (uint32_t s = 0; s < ENC_LENGTH_CODED; s++) p->prices.length[s] = (s < 16 ? 5 : 8) * ENC_PRICE_ONE;
    for (uint32_t s = 0; s < LZX_ALIGNED_SYMBOLS; s++) p->prices.aligned[s] = 3 * ENC_PRICE_ONE;
    p->prices.use_aligned = false;
    p->have_prices = true;
}

// Price of the offset part of an explicit match (its extra bits), by offset.
static inline uint32_t offset_extra_price(const enc_prices* pr, uint32_t offset, uint32_t* slot_out) {
    const uint32_t formatted = offset + 2;
    const uint32_t slot = enc_slot_of(formatted);
    const uint32_t extra = slot_extra_bits[slot];
    *slot_out = slot;
    if (pr->use_aligned && extra >= 3)
        return (extra - 3) * ENC_PRICE_ONE + pr->aligned[(formatted - slot_base[slot]) & 7];
    return extra * ENC_PRICE_ONE;
}

static inline uint32_t length_price(const enc_prices* pr, uint32_t slot, uint32_t length) {
    const uint32_t header = length - 2 < 7 ? length - 2 : 7;
    uint32_t price = pr->main[LZX_NUM_CHARS + slot * 8 + header];
    if (header == 7) price += pr->length[length - 9];
    return price;
}

// ---------------------------------------------------------------------------
// Lazy parser.

namespace {

struct choice {
    uint32_t length = 0;
    uint32_t offset = 0;
    int32_t gain = 0;  // literal price of the bytes covered minus the match's price
};

}  // namespace

// The best match at q by gain: the repeated offsets first, then the chain.
// literal_cost[k] is the price of the literals from the frame's start to k.
static choice best_at(enc_parser* p, const enc_input* in, size_t q, size_t stop, const enc_repeats* rep,
                      const uint32_t* literal_cost, uint32_t depth) {
    choice best;
    const uint32_t max_length = static_cast<uint32_t>(std::min<size_t>(ENC_MAX_MATCH, stop - q));
    if (max_length < 2) {
        insert_upto(p, in, q + 1);
        return best;
    }
    const enc_prices* pr = &p->prices;
    const uint8_t* cur = in->data + q;
    const uint32_t reach = static_cast<uint32_t>(std::min<size_t>(q - in->floor, in->max_offset));
    const uint32_t pair = pair_of(cur);
    for (uint32_t r = 0; r < 3; r++) {
        const uint32_t off = rep->r[r];
        if (off - 1 >= reach || pair_of(cur - off) != pair) continue;
        const uint32_t len = common_length(cur, cur - off, max_length);
        int32_t gain = static_cast<int32_t>(literal_cost[len] - literal_cost[0]) -
                       static_cast<int32_t>(length_price(pr, r, len));
        if (gain > best.gain) best = {len, off, gain};
    }
    enc_candidate found[8];
    uint32_t n = find_matches(p, in, q, max_length, found, 8, depth);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t slot;
        uint32_t extra = offset_extra_price(pr, found[i].offset, &slot);
        uint32_t len = found[i].length;
        int32_t gain = static_cast<int32_t>(literal_cost[len] - literal_cost[0]) -
                       static_cast<int32_t>(length_price(pr, slot, len) + extra);
        if (gain > best.gain) best = {len, found[i].offset, gain};
    }
    return best;
}

// A lazy step takes the next match only when it gains this much more.
constexpr int32_t LAZY_MARGIN = 2 * ENC_PRICE_ONE;
static void parse_lazy(enc_parser* p, const enc_input* in, size_t start, size_t stop, enc_repeats* rep,
                       std::vector<enc_item>* items) {
    frame_counts counts;
    // Prices of the literals a match would replace, as running sums.
    std::vector<uint32_t>& literal_cost = p->cost;
    literal_cost.resize(stop - start + 1);
    literal_cost[0] = 0;
    for (size_t k = start; k < stop; k++) literal_cost[k - start + 1] = literal_cost[k - start] + p->prices.main[in->data[k]];
    size_t q = start;
    while (q < stop) {
        choice cur = best_at(p, in, q, stop, rep, literal_cost.data() + (q - start), p->params.depth);
        if (cur.gain <= 0) {
            items->push_back({1, 0});
            counts.main[in->data[q]]++;
            q++;
            continue;
        }
        // Lazy evaluation: a better match one byte on is worth a literal.
        for (uint32_t step = 0; step < p->params.lazy && cur.length < p->params.lazy_stop && q + 1 < stop; step++) {
            const uint32_t depth = cur.length >= p->params.good ? p->params.depth / 4 + 1 : p->params.depth;
            choice next = best_at(p, in, q + 1, stop, rep, literal_cost.data() + (q + 1 - start), depth);
            if (next.gain <= cur.gain + LAZY_MARGIN) break;
            items->push_back({1, 0});
            counts.main[in->data[q]]++;
            q++;
            cur = next;
        }
        items->push_back({cur.length, cur.offset});
        count_match(&counts, enc_code_match(rep, cur.length, cur.offset));
        if (p->params.insert_all) insert_upto(p, in, q + cur.length);
        else p->inserted = std::max(p->inserted, q + cur.length);
        q += cur.length;
    }
    learn_counts(p, counts);
}

// ---------------------------------------------------------------------------
// Optimal parser: shortest path through the frame by price, with the
// repeated offsets of the best path to each position.

static void find_frame_candidates(enc_parser* p, const enc_input* in, size_t start, size_t stop) {
    const size_t n = stop - start;
    p->cand_start.resize(n + 1);
    p->cands.clear();
    enc_candidate found[16];
    size_t skip_to = start;
    for (size_t q = start; q < stop; q++) {
        p->cand_start[q - start] = static_cast<uint32_t>(p->cands.size());
        const uint32_t max_length = static_cast<uint32_t>(std::min<size_t>(ENC_MAX_MATCH, stop - q));
        if (max_length < 2 || q < skip_to) {
            insert_upto(p, in, q + 1);
            continue;
        }
        uint32_t count = find_matches(p, in, q, max_length, found, 16, p->params.depth);
        p->cands.insert(p->cands.end(), found, found + count);
        // Inside a long match the parse jumps ahead anyway: skip the searches.
        if (count && found[count - 1].length >= p->params.nice) skip_to = q + found[count - 1].length;
    }
    p->cand_start[n] = static_cast<uint32_t>(p->cands.size());
}

static void parse_optimal_pass(enc_parser* p, const enc_input* in, size_t start, size_t stop, enc_repeats* rep,
                               std::vector<enc_item>* items) {
    const enc_prices* pr = &p->prices;
    const uint8_t* data = in->data;
    const uint32_t nice = p->params.nice;
    std::vector<enc_item> path;

    size_t seg = start;  // the current shortest-path segment starts here
    while (seg < stop) {
        const size_t n = stop - seg;
        if (p->cost.size() < n + 1) {
            p->cost.resize(n + 1);
            p->from_length.resize(n + 1);
            p->from_offset.resize(n + 1);
            p->reps.resize(n + 1);
        }
        // Costs are set to "unreached" just ahead of the furthest position a
        // match could reach, not for the whole frame: a frame may hold many
        // segments.
        size_t reach = 0;
        p->cost[0] = 0;
        p->reps[0] = *rep;
        const uint32_t all_lengths = p->params.all_lengths;

        size_t end = n;          // where the segment's path ends
        enc_item tail = {0, 0};  // a long match that follows it
        for (size_t i = 0; i <= n; i++) {
            // Every way into i is known by now: settle its repeated offsets
            // from the best one.
            if (i > 0) {
                const uint32_t len = p->from_length[i];
                p->reps[i] = p->reps[i - len];
                if (len > 1) enc_code_match(&p->reps[i], len, p->from_offset[i]);
            }
            if (i == n) break;
            for (const size_t limit = std::min(n, i + ENC_MAX_MATCH); reach < limit;) p->cost[++reach] = INF;
            const uint32_t base = p->cost[i];
            const size_t q = seg + i;
            const enc_repeats r_here = p->reps[i];
            uint32_t* cost = p->cost.data();
            auto relax = [&](size_t j, uint32_t c, uint32_t length, uint32_t offset) {
                if (c < cost[j]) {
                    cost[j] = c;
                    p->from_length[j] = static_cast<uint16_t>(length);
                    p->from_offset[j] = offset;
                }
            };
            relax(i + 1, base + pr->main[data[q]], 1, 0);
            const uint32_t max_length = static_cast<uint32_t>(std::min<size_t>(ENC_MAX_MATCH, stop - q));
            if (max_length < 2) continue;

            uint32_t longest = 0, longest_offset = 0;
            const uint8_t* cur = data + q;
            for (uint32_t r = 0; r < 3; r++) {
                const uint32_t off = r_here.r[r];
                if (off == 0 || off > q - in->floor || off > in->max_offset) continue;
                if (r > 0 && (off == r_here.r[0] || (r == 2 && off == r_here.r[1]))) continue;
                const uint32_t len = common_length(cur, cur - off, max_length);
                if (len > longest) {
                    longest = len;
                    longest_offset = off;
                }
                const uint32_t upto = std::min(len, 2 * all_lengths);
                for (uint32_t l = 2; l <= upto; l++) relax(i + l, base + length_price(pr, r, l), l, off);
                if (len > upto) relax(i + len, base + length_price(pr, r, len), len, off);
            }
            const size_t ci = q - start;
            uint32_t prev_len = 1;
            for (uint32_t k = p->cand_start[ci]; k < p->cand_start[ci + 1]; k++) {
                const enc_candidate c = p->cands[k];
                if (c.length > longest) {
                    longest = c.length;
                    longest_offset = c.offset;
                }
                if (c.offset != r_here.r[0] && c.offset != r_here.r[1] && c.offset != r_here.r[2]) {
                    // (A repeated offset was priced above.)
                    uint32_t slot;
                    const uint32_t extra = offset_extra_price(pr, c.offset, &slot);
                    const uint32_t upto = std::min(c.length, all_lengths);
                    for (uint32_t l = prev_len + 1; l <= upto; l++)
                        relax(i + l, base + extra + length_price(pr, slot, l), l, c.offset);
                    if (c.length > upto && c.length > prev_len)
                        relax(i + c.length, base + extra + length_price(pr, slot, c.length), c.length, c.offset);
                }
                prev_len = c.length;
            }
            if (longest >= nice) {
                // A long match is taken as it is: the path ends here and the
                // match follows, which saves pricing every length inside it.
                end = i;
                tail = {longest, longest_offset};
                break;
            }
        }

        path.clear();
        for (size_t k = end; k > 0;) {
            const uint32_t len = p->from_length[k];
            path.push_back({len, len > 1 ? p->from_offset[k] : 0});
            k -= len;
        }
        items->insert(items->end(), path.rbegin(), path.rend());
        *rep = p->reps[end];
        seg += end;
        if (tail.length) {
            items->push_back(tail);
            enc_code_match(rep, tail.length, tail.offset);
            seg += tail.length;
        }
    }
}

static void parse_optimal(enc_parser* p, const enc_input* in, size_t start, size_t stop, enc_repeats* rep,
                          std::vector<enc_item>* items) {
    find_frame_candidates(p, in, start, stop);
    // Each pass prices by what the previous one chose; the statistics are
    // committed from the last pass only. The first frame has no statistics
    // yet, so it always gets a second pass.
    const std::vector<uint32_t> main_saved = p->main_count, length_saved = p->length_count,
                                aligned_saved = p->aligned_count;
    const uint32_t passes = std::max<uint32_t>(p->params.passes, p->frames_seen == 0 ? 2 : 1);
    std::vector<enc_item> trial;
    for (uint32_t pass = 0; pass < passes; pass++) {
        trial.clear();
        enc_repeats r = *rep;
        parse_optimal_pass(p, in, start, stop, &r, &trial);
        p->main_count = main_saved;
        p->length_count = length_saved;
        p->aligned_count = aligned_saved;
        learn(p, in, trial.data(), trial.size(), start, *rep);
        if (pass + 1 == passes) {
            items->insert(items->end(), trial.begin(), trial.end());
            *rep = r;
        }
    }
}

static void parse_frame(enc_parser* p, const enc_input* in, size_t start, size_t stop, enc_repeats* rep,
                        std::vector<enc_item>* items) {
    if (!p->have_prices) default_prices(p);
    if (p->params.passes == 0) {
        if (p->frames_seen == 0 && start == 0) {
            // Nothing has been seen yet to price by: parse the first frame
            // once to learn, then afresh (no earlier positions are in the
            // chains to lose).
            std::vector<enc_item> trial;
            enc_repeats r = *rep;
            parse_lazy(p, in, start, stop, &r, &trial);
            std::fill(p->head.begin(), p->head.end(), 0);
            std::fill(p->head3.begin(), p->head3.end(), 0);
            std::fill(p->head2.begin(), p->head2.end(), 0);
            std::fill(p->prev.begin(), p->prev.end(), 0);
            if (p->rows) std::memset(p->rows, 0, p->row_entries * 5);
            std::fill(p->row_next.begin(), p->row_next.end(), 0);
            p->inserted = start;
        }
        parse_lazy(p, in, start, stop, rep, items);
    } else {
        parse_optimal(p, in, start, stop, rep, items);
    }
    p->frames_seen++;
}

static void parse_frame_chaos(enc_parser* p, enc_random* rng, const enc_input* in, size_t start, size_t stop,
                              enc_repeats* rep, std::vector<enc_item>* items) {
    enc_candidate found[16];
    size_t q = start;
    while (q < stop) {
        const uint32_t max_length = static_cast<uint32_t>(std::min<size_t>(ENC_MAX_MATCH, stop - q));
        const uint32_t roll = enc_below(rng, 100);
        enc_item item = {1, 0};
        if (max_length >= 2 && roll < 35) {
            // A repeated offset, if the data allows one there.
            const uint32_t r = enc_below(rng, 3);
            const uint32_t off = rep->r[r];
            if (off != 0 && off <= q - in->floor && off <= in->max_offset) {
                const uint32_t len = common_length(in->data + q, in->data + q - off, max_length);
                if (len >= 2) item = {2 + enc_below(rng, len - 1), off};
            }
            insert_upto(p, in, q + 1);
        } else if (max_length >= 2 && roll < 80) {
            // Any match of the chain, near or far (into the previous frame),
            // cut to a random length; now and then coded explicitly although
            // it equals a repeated offset.
            const uint32_t n = find_matches(p, in, q, max_length, found, 16, 64);
            if (n) {
                const enc_candidate c = found[enc_below(rng, n)];
                uint32_t off = c.offset;
                if ((off == rep->r[0] || off == rep->r[1] || off == rep->r[2]) && enc_below(rng, 3) == 0)
                    off |= ENC_EXPLICIT;
                item = {2 + enc_below(rng, c.length - 1), off};
            }
        } else {
            insert_upto(p, in, q + 1);
        }
        items->push_back(item);
        if (item.length > 1) enc_code_match(rep, item.length, item.offset);
        insert_upto(p, in, q + item.length);
        q += item.length;
    }
}

void enc_parse(enc_parser* p, const enc_input* in, size_t start, size_t stop, enc_repeats* rep,
               std::vector<enc_item>* items) {
    rebase_if_due(p, start, stop);
    const enc_input seen = from_base(p, in);
    parse_frame(p, &seen, start - p->base, stop - p->base, rep, items);
}

void enc_parse_chaos(enc_parser* p, enc_random* rng, const enc_input* in, size_t start, size_t stop,
                     enc_repeats* rep, std::vector<enc_item>* items) {
    rebase_if_due(p, start, stop);
    const enc_input seen = from_base(p, in);
    parse_frame_chaos(p, rng, &seen, start - p->base, stop - p->base, rep, items);
}
