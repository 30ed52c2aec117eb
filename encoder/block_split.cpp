// Block splitting: the items of a stretch of input are cut into pieces of
// about ENC_SPLIT_PIECE bytes, or blocks of the size asked for, and
// neighbouring pieces are merged while the estimated size shrinks.
#include <algorithm>
#include <cmath>
#include <vector>

#include "encoder/stream.h"

namespace {

// neighbours while the estimated size shrinks.

// n log2 n, from a table for the small counts that dominate.
double n_log_n(uint64_t n) {
    constexpr uint32_t TABLE = 4096;
    static const std::vector<double> table = [] {
        std::vector<double> t(TABLE);
        for (uint32_t i = 1; i < TABLE; i++) t[i] = i * std::log2(static_cast<double>(i));
        return t;
    }();
    if (n < TABLE) return table[n];
    const double d = static_cast<double>(n);
    return d * std::log2(d);
}

// Bits of an ideal code for the counts: total log2 total - sum f log2 f.
double entropy_bits(const uint32_t* freq, uint32_t n, uint32_t* used) {
    uint64_t total = 0;
    double sum = 0;
    *used = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (!freq[i]) continue;
        total += freq[i];
        sum += n_log_n(freq[i]);
        (*used)++;
    }
    return total ? n_log_n(total) - sum : 0;
}

double estimate_bits(const enc_block_stats& s, uint32_t types, uint32_t main_coded) {
    uint32_t main_used, length_used, aligned_used;
    const double main = entropy_bits(s.main, main_coded, &main_used);
    const double length = entropy_bits(s.length, LZX_LENGTH_STREAM_SYMBOLS, &length_used);
    const double low = entropy_bits(s.aligned, LZX_ALIGNED_SYMBOLS, &aligned_used);
    // Each tree costs a few bits per used symbol and the pretrees.
    const double trees = 300 + 4.0 * main_used + 4.0 * length_used;
    double best = 1e300;
    const double compressed = 27 + trees + main + length + static_cast<double>(s.extra_bits);
    if (types & LZXENC_VERBATIM) best = std::min(best, compressed);
    if (types & LZXENC_ALIGNED) best = std::min(best, compressed + 24 - 3.0 * static_cast<double>(s.low_bits) + low);
    if (types & LZXENC_UNCOMPRESSED) {
        // As encode_block chooses.
        const double raw = 150 + 8.0 * s.bytes;
        if (raw - raw / ENC_MIN_GAIN_FRACTION <= best) best = raw;
    }
    return best;
}

void add_stats(enc_block_stats* a, const enc_block_stats& b, uint32_t main_coded) {
    for (uint32_t i = 0; i < main_coded; i++) a->main[i] += b.main[i];
    for (uint32_t i = 0; i < LZX_LENGTH_STREAM_SYMBOLS; i++) a->length[i] += b.length[i];
    for (uint32_t i = 0; i < LZX_ALIGNED_SYMBOLS; i++) a->aligned[i] += b.aligned[i];
    a->extra_bits += b.extra_bits;
    a->low_bits += b.low_bits;
    a->bytes += b.bytes;
}

// Merges the pieces (given by their item counts) into blocks, greedily where
// merging saves the most, while it saves anything.
void merge_pieces(const enc_stream* e, const enc_symbol* syms, std::vector<size_t>* counts) {
    struct piece {
        size_t count;
        enc_block_stats s;
        double bits;
        double saving;  // by merging with the next live piece
    };
    const uint32_t types = e->opt->types;
    const uint32_t main_coded = e->win.main_coded;
    std::vector<piece> pieces(counts->size());
    size_t first = 0;
    for (size_t i = 0; i < counts->size(); i++) {
        pieces[i].count = (*counts)[i];
        enc_gather(syms + first, pieces[i].count, &pieces[i].s);
        pieces[i].bits = estimate_bits(pieces[i].s, types, main_coded);
        first += pieces[i].count;
    }
    // The live pieces in order, by index: merging drops an index, the
    // records themselves stay where they are.
    std::vector<size_t> live(pieces.size());
    for (size_t i = 0; i < live.size(); i++) live[i] = i;
    enc_block_stats tmp;
    auto saving_of = [&](const piece& a, const piece& b) {
        // No block may carry more than its header can say.
        if (static_cast<uint64_t>(a.s.bytes) + b.s.bytes > LZX_MAX_BLOCK_LENGTH) return -1.0;
        tmp = a.s;
        add_stats(&tmp, b.s, main_coded);
        return a.bits + b.bits - estimate_bits(tmp, types, main_coded);
    };
    for (size_t i = 0; i + 1 < live.size(); i++) pieces[i].saving = saving_of(pieces[i], pieces[i + 1]);
    while (live.size() > 1) {
        size_t at = 0;
        for (size_t i = 1; i + 1 < live.size(); i++)
            if (pieces[live[i]].saving > pieces[live[at]].saving) at = i;
        if (pieces[live[at]].saving <= 0) break;
        piece& a = pieces[live[at]];
        const piece& b = pieces[live[at + 1]];
        add_stats(&a.s, b.s, main_coded);
        a.bits = estimate_bits(a.s, types, main_coded);
        a.count += b.count;
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        a.saving = at + 1 < live.size() ? saving_of(a, pieces[live[at + 1]]) : 0;
        if (at > 0) pieces[live[at - 1]].saving = saving_of(pieces[live[at - 1]], a);
    }
    counts->clear();
    for (size_t i : live) counts->push_back(pieces[i].count);
}

}  // namespace

// Writes the items as blocks. Before the end of the reset interval (at_end),
// a fixed-size split keeps its short remainder for the next call.
void enc_flush_items(enc_stream* e, std::vector<enc_item>* items, bool at_end) {
    // Cut points: pieces for the splitter, or the fixed-size blocks. A block
    // ends after the item that reaches the size, so it may pass the size by
    // up to a match; where that would take it past what the block's length
    // can say, it ends before that item instead (only sizes within a match
    // of the limit ever see this).
    const uint32_t piece_bytes = e->opt->block_size ? e->opt->block_size : ENC_SPLIT_PIECE;
    std::vector<size_t> counts;
    size_t start = 0;
    uint64_t bytes = 0;
    for (size_t i = 0; i < items->size(); i++) {
        const uint32_t length = (*items)[i].length;
        if (bytes + length > LZX_MAX_BLOCK_LENGTH) {
            counts.push_back(i - start);
            start = i;
            bytes = 0;
        }
        bytes += length;
        if (bytes >= piece_bytes) {
            counts.push_back(i + 1 - start);
            start = i + 1;
            bytes = 0;
        }
    }
    // The remainder: a piece of its own, kept back for a fixed size.
    if (start < items->size() && (at_end || !e->opt->block_size)) {
        counts.push_back(items->size() - start);
        start = items->size();
    }
    if (counts.empty() && at_end) counts.push_back(0);
    const size_t used = start;

    // One pass codes every item against the repeated offsets and notes them
    // after each piece, where blocks may end.
    std::vector<enc_symbol> syms(used);
    std::vector<enc_repeats> rep_after(counts.size());
    std::vector<size_t> piece_end(counts.size());
    enc_repeats rep = e->rep;
    uint64_t pos = e->pos;
    size_t first = 0;
    for (size_t k = 0; k < counts.size(); k++) {
        pos = enc_symbolize(e, pos, items->data() + first, counts[k], &rep, syms.data() + first);
        first += counts[k];
        rep_after[k] = rep;
        piece_end[k] = first;
    }
    if (!e->opt->block_size) merge_pieces(e, syms.data(), &counts);

    first = 0;
    size_t k = 0;
    for (size_t b = 0; b < counts.size(); b++) {
        const size_t end = first + counts[b];
        while (piece_end[k] != end) k++;
        enc_encode_block(e, syms.data() + first, counts[b], rep_after[k]);
        if (enc_broken(e)) return;
        first = end;
    }
    items->erase(items->begin(), items->begin() + static_cast<std::ptrdiff_t>(used));
}
