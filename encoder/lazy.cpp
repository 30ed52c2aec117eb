// The lazy parser of the fast levels: at each position the best match by
// gain, the repeated offsets first, taken unless the next position has a
// better one.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "encoder/parser.h"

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
        enc_insert_upto(p, in, q + 1);
        return best;
    }
    const enc_prices* pr = &p->prices;
    const uint8_t* cur = in->data + q;
    const uint32_t reach = static_cast<uint32_t>(std::min<size_t>(q - in->floor, in->max_offset));
    const uint32_t pair = enc_pair_of(cur);
    for (uint32_t r = 0; r < 3; r++) {
        const uint32_t off = rep->r[r];
        if (off - 1 >= reach || enc_pair_of(cur - off) != pair) continue;
        const uint32_t len = enc_common_length(cur, cur - off, max_length);
        int32_t gain = static_cast<int32_t>(literal_cost[len] - literal_cost[0]) -
                       static_cast<int32_t>(enc_length_price(pr, r, len));
        if (gain > best.gain) best = {len, off, gain};
    }
    enc_candidate found[8];
    uint32_t n = enc_find_matches(p, in, q, max_length, found, 8, depth);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t slot;
        uint32_t extra = enc_offset_extra_price(pr, found[i].offset, &slot);
        uint32_t len = found[i].length;
        int32_t gain = static_cast<int32_t>(literal_cost[len] - literal_cost[0]) -
                       static_cast<int32_t>(enc_length_price(pr, slot, len) + extra);
        if (gain > best.gain) best = {len, found[i].offset, gain};
    }
    return best;
}

// A lazy step takes the next match only when it gains this much more.
constexpr int32_t LAZY_MARGIN = 2 * ENC_PRICE_ONE;
void enc_parse_lazy(enc_parser* p, const enc_input* in, size_t start, size_t stop, enc_repeats* rep,
                    std::vector<enc_item>* items) {
    enc_frame_counts counts;
    // Prices of the literals a match would replace, as running sums.
    std::vector<uint32_t>& literal_cost = p->cost;
    literal_cost.resize(stop - start + 1);
    literal_cost[0] = 0;
    for (size_t k = start; k < stop; k++)
        literal_cost[k - start + 1] = literal_cost[k - start] + p->prices.main[in->data[k]];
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
        enc_count_match(&counts, enc_code_match(rep, cur.length, cur.offset));
        if (p->params.insert_all)
            enc_insert_upto(p, in, q + cur.length);
        else
            p->inserted = std::max(p->inserted, q + cur.length);
        q += cur.length;
    }
    enc_learn_counts(p, counts);
}
