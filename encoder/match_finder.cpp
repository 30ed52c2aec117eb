// The match finder: hash chains over the window (2^15 bytes), or rows of
// recent positions for windows past 32 KiB, beside the nearest positions of
// each three- and two-byte string. It reports candidates; which to take is
// the parsers' business.
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "encoder/parser.h"

namespace {

// Hash sizes of the 32 KiB window; larger windows take larger tables.
constexpr uint32_t HASH4_BITS = 16;
constexpr uint32_t HASH3_BITS = 15;
constexpr uint32_t HASH4_MAX_BITS = 20;
constexpr uint32_t ROW_MAX_WAYS = 256;
constexpr uint32_t ROW_PREFETCH = 8;

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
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

}  // namespace

// A zeroed block of entries. Small ones come from calloc, whose fresh pages
// are zero untouched, so that a small input, which enters few positions,
// touches few pages of its tables. From 2 MiB up (the rows of windows of
// 2^19 bytes and more) the block lies on huge pages where the system gives
// them: the rows are reached all over, and on 4 KiB pages nearly every reach
// misses the TLB as well, which also drops the prefetches ahead. A failed
// request throws std::bad_alloc.
static void* table_alloc(size_t bytes) {
    constexpr size_t HUGE_PAGE = size_t{2} << 20;
    if (bytes < HUGE_PAGE) {
        void* small = std::calloc(bytes, 1);
        if (!small) throw std::bad_alloc();
        return small;
    }
    const size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* block = std::aligned_alloc(HUGE_PAGE, rounded);
    if (!block) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    (void)madvise(block, rounded, MADV_HUGEPAGE);
#endif
    std::memset(block, 0, bytes);
    return block;
}

static void make_table(enc_table* t, size_t count) {
    t->at = static_cast<uint32_t*>(table_alloc(count * sizeof(uint32_t)));
    t->count = count;
}

void enc_finder_init(enc_parser* p) {
    const enc_window* window = &p->window;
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
        make_table(&p->head, size_t{1} << hash4_bits);
        make_table(&p->prev, window->size);
    }
    make_table(&p->head3, size_t{1} << hash3_bits);
    make_table(&p->head2, size_t{1} << 16);
}

void enc_finder_release(enc_parser* p) {
    std::free(p->rows);
    p->rows = nullptr;
    for (enc_table* t : {&p->head, &p->prev, &p->head3, &p->head2}) {
        std::free(t->at);
        *t = enc_table();
    }
}

void enc_finder_forget(enc_parser* p, const enc_input* in, size_t start) {
    // The entries and links that the positions from start on may have made,
    // and in the rows the whole row with its tags and its count: as in a new
    // table wherever the parse can look, and elsewhere out of reach.
    const uint8_t* data = in->data;
    for (size_t q = start; q < p->inserted; q++) {
        const uint8_t* at = data + q;
        if (p->ways) {
            const uint32_t r = hash4(at, p->row_shift);
            std::memset(p->rows + size_t{r} * p->ways, 0, p->ways * sizeof(uint32_t));
            std::memset(p->row_tags + size_t{r} * p->ways, 0, p->ways);
            p->row_next[r] = 0;
        } else {
            p->head.at[hash4(at, p->hash4_shift)] = 0;
            p->prev.at[q & p->window_mask] = 0;
        }
        p->head3.at[hash3(at, p->hash3_shift)] = 0;
        p->head2.at[enc_pair_of(at)] = 0;
    }
    p->inserted = start;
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
void enc_rebase_if_due(enc_parser* p, size_t start, size_t stop) {
    if (stop - p->base <= p->rebase_after) return;
    const uint64_t window = p->window.size;
    uint64_t base = start > window ? (start - window) / window * window : 0;
    base = std::min<uint64_t>(base, p->base + p->inserted / window * window);
    if (base <= p->base) return;
    const uint64_t drop = base - p->base;
    auto lower = [drop](uint32_t* entries, size_t n) {
        for (size_t i = 0; i < n; i++) entries[i] = entries[i] > drop ? static_cast<uint32_t>(entries[i] - drop) : 0;
    };
    for (enc_table* t : {&p->head, &p->prev, &p->head3, &p->head2}) lower(t->at, t->count);
    if (p->rows) lower(p->rows, p->row_entries);
    p->inserted -= drop;
    p->base = base;
}

// The input as the parser sees it, from base on. The floor moves with it; an
// interval that started before base gets the floor 0, which gives the same
// reach: base is a window back or more, further than any offset.
enc_input enc_from_base(const enc_parser* p, const enc_input* in) {
    return {in->data + p->base, in->end - p->base, in->floor > p->base ? in->floor - p->base : 0, in->max_offset};
}

void enc_insert_upto(enc_parser* p, const enc_input* in, size_t stop) {
    // The last two positions of the input have no three bytes to hash; the
    // slack zeros stand in, which only costs a useless candidate.
    const uint8_t* data = in->data;
    uint32_t* head = p->head.at;
    uint32_t* prev = p->prev.at;
    uint32_t* head3 = p->head3.at;
    uint32_t* head2 = p->head2.at;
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
            head2[enc_pair_of(data + q)] = tag;
        }
    } else {
        for (size_t q = p->inserted; q < stop; q++) {
            const uint32_t tag = static_cast<uint32_t>(q + 1);
            const uint32_t h = hash4(data + q, shift4);
            prev[q & mask] = head[h];
            head[h] = tag;
            head3[hash3(data + q, shift3)] = tag;
            head2[enc_pair_of(data + q)] = tag;
        }
    }
    if (stop > p->inserted) p->inserted = stop;
}

// Walks the chain of position q (which must not be inserted yet) and reports
// each match that is longer than all before it, with the nearest offset for
// that length; then inserts q. Returns the number of candidates written.
uint32_t enc_find_matches(enc_parser* p, const enc_input* in, size_t q, uint32_t max_length, enc_candidate* out,
                          uint32_t max_out, uint32_t depth) {
    enc_insert_upto(p, in, q);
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
        const uint32_t off = back(p->head2.at[enc_pair_of(cur)]);
        if (off - 1 < reach) {
            const uint32_t len = enc_common_length(cur, cur - off, max_length);
            if (len >= 2) {
                out[n++] = {len, off};
                best = len;
            }
        }
    }
    if (max_length >= 3) {
        const uint32_t off = back(p->head3.at[hash3(cur, p->hash3_shift)]);
        if (off - 1 < reach) {
            const uint32_t len = enc_common_length(cur, cur - off, max_length);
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
            const uint32_t len = enc_common_length(cur, cand, max_length);
            if (len > best) {
                best = len;
                if (n < max_out)
                    out[n++] = {len, off};
                else
                    out[n - 1] = {len, off};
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
        __builtin_prefetch(p->head3.at + hash3(ahead, p->hash3_shift));
        __builtin_prefetch(p->head2.at + enc_pair_of(ahead));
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
        enc_insert_upto(p, in, q + 1);
        return n;
    }
    const uint32_t* prev = p->prev.at;
    const uint32_t mask = p->window_mask;
    uint32_t off = back(p->head.at[hash4(cur, p->hash4_shift)]);
    while (off - 1 < reach && depth-- && best < enough) {
        longer(off);
        // Each link leads further back; 0 ends the chain.
        const uint32_t link = prev[(q - off) & mask];
        if (!link) break;
        off = here - link;
    }
    enc_insert_upto(p, in, q + 1);
    return n;
}
