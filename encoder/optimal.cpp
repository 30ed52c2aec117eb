// The optimal parser of the slow levels: the shortest path through a frame
// by price, with the repeated offsets of the best path to each position,
// over the candidates the match finder gives for every position.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "encoder/parser.h"

namespace {

constexpr uint32_t INF = 0xFFFFFFFFu;

}  // namespace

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
            enc_insert_upto(p, in, q + 1);
            continue;
        }
        uint32_t count = enc_find_matches(p, in, q, max_length, found, 16, p->params.depth);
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
                const uint32_t len = enc_common_length(cur, cur - off, max_length);
                if (len > longest) {
                    longest = len;
                    longest_offset = off;
                }
                const uint32_t upto = std::min(len, 2 * all_lengths);
                for (uint32_t l = 2; l <= upto; l++) relax(i + l, base + enc_length_price(pr, r, l), l, off);
                if (len > upto) relax(i + len, base + enc_length_price(pr, r, len), len, off);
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
                    const uint32_t extra = enc_offset_extra_price(pr, c.offset, &slot);
                    const uint32_t upto = std::min(c.length, all_lengths);
                    for (uint32_t l = prev_len + 1; l <= upto; l++)
                        relax(i + l, base + extra + enc_length_price(pr, slot, l), l, c.offset);
                    if (c.length > upto && c.length > prev_len)
                        relax(i + c.length, base + extra + enc_length_price(pr, slot, c.length), c.length, c.offset);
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

void enc_parse_optimal(enc_parser* p, const enc_input* in, size_t start, size_t stop, enc_repeats* rep,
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
        enc_learn(p, in, trial.data(), trial.size(), start, *rep);
        if (pass + 1 == passes) {
            items->insert(items->end(), trial.begin(), trial.end());
            *rep = r;
        }
    }
}
