// Code-length sections: how a block tells the decoder its main and length
// code lengths, as changes against the lengths it holds from the block
// before, coded by a pretree per section. The cheapest tokens are chosen by
// dynamic programming, or random ones for chaos.
#include <algorithm>
#include <cstring>
#include <vector>

#include "encoder/stream.h"

namespace {

// The change symbol that turns current into wanted: the decoder subtracts it
// and adds 17 to a negative result.
inline uint32_t change_symbol(uint32_t current, uint32_t wanted) {
    return (current + 17 - wanted) % 17;
}

// The smallest best[j] over a range of ends lo .. hi, and the smallest j that
// has it, for ranges whose two ends only move down (or start afresh after
// clear). The candidates are kept smallest j first; each one added at the
// front drops those behind it that cost as much or more, so their costs fall
// from front to back and the back holds the answer. A range holds at most 32
// ends.
struct end_window {
    uint32_t at[64];
    uint32_t head = 0, count = 0;  // candidates at[head], at[head + 1], ... (mod 64)
    uint32_t lo = 1, hi = 0;       // the range; empty while lo > hi

    void clear() {
        count = 0;
        lo = 1;
        hi = 0;
    }
    // Moves the range to new_lo .. new_hi (new_lo <= lo and new_hi <= hi,
    // or any range after clear) and returns its first cheapest end.
    uint32_t slide(const uint64_t* best, uint32_t new_lo, uint32_t new_hi) {
        if (lo > hi || new_hi < lo - 1) {
            count = 0;
            lo = new_hi + 1;
        }
        while (count > 0 && at[(head + count - 1) & 63] > new_hi) count--;
        for (uint32_t j = lo; j-- > new_lo;) {
            while (count > 0 && best[at[head]] >= best[j]) {
                head = (head + 1) & 63;
                count--;
            }
            head = (head + 63) & 63;
            at[head] = j;
            count++;
        }
        lo = new_lo;
        hi = new_hi;
        return at[(head + count - 1) & 63];
    }
};

// Tokens for positions first .. last - 1 of one section. cur holds the
// decoder's lengths before the section, target the wanted ones. A run may
// pass last; what it writes there must be harmless: anything in the first
// main section (the second overwrites it), zeros elsewhere (spare entries and
// length symbol 249 stay 0). With prices (bits per pretree symbol) the
// cheapest tokens are chosen; with rng random valid ones.
void tokenize(const uint8_t* cur, const uint8_t* target, uint32_t first, uint32_t last, bool spill_any,
              const uint32_t* price, enc_random* rng, std::vector<enc_tree_token>* tokens) {
    tokens->clear();
    const uint32_t n = last - first;
    // zeros[i]: zero targets from first + i on, within the section.
    std::vector<uint32_t> zeros(n + 1, 0), same(n + 1, 0);
    for (uint32_t i = n; i-- > 0;) {
        zeros[i] = target[first + i] == 0 ? zeros[i + 1] + 1 : 0;
        same[i] = (i + 1 < n && target[first + i] == target[first + i + 1]) ? same[i + 1] + 1 : 1;
    }
    // Longest zero run allowed at i, and longest one-length run (19).
    auto zero_max = [&](uint32_t i) -> uint32_t { return i + zeros[i] == n ? 51 : zeros[i]; };
    auto same_max = [&](uint32_t i) -> uint32_t {
        if (i + same[i] == n && (spill_any || target[first + i] == 0)) return 5;
        return same[i];
    };

    if (rng) {
        for (uint32_t i = 0; i < n;) {
            const uint32_t zmax = zero_max(i), smax = same_max(i);
            const uint32_t roll = enc_below(rng, 10);
            const uint32_t old = cur[first + i], want = target[first + i];
            if (smax >= 4 && roll < 4) {
                const uint32_t run = smax >= 5 && enc_below(rng, 2) ? 5 : 4;
                tokens->push_back({19, static_cast<uint8_t>(run), static_cast<uint8_t>(change_symbol(old, want))});
                i += run;
            } else if (zmax >= 20 && roll < 6) {
                const uint32_t run = 20 + enc_below(rng, std::min<uint32_t>(zmax, 51) - 19);
                tokens->push_back({18, static_cast<uint8_t>(run), 0});
                i += run;
            } else if (zmax >= 4 && roll < 8) {
                const uint32_t run = 4 + enc_below(rng, std::min<uint32_t>(zmax, 19) - 3);
                tokens->push_back({17, static_cast<uint8_t>(run), 0});
                i += run;
            } else {
                tokens->push_back({static_cast<uint8_t>(change_symbol(old, want)), 1, 0});
                i += 1;
            }
        }
        return;
    }

    // Cheapest tokens by dynamic programming from the end. A zero run from i
    // costs its symbol and extra bits and best[] where it ends: of the runs
    // of one symbol the cheapest is the one that ends at the smallest best[]
    // in a range of ends, and the ranges move down with i, so the two
    // windows give each minimum at once rather than a loop over 48 runs.
    // The choice is the first cheapest in the order change, runs of 17 by
    // length, runs of 18 by length, runs of 19, as a loop over them in that
    // order keeping only a strictly cheaper one would make it.
    std::vector<uint64_t> best(n + 52, 0);
    std::vector<enc_tree_token> pick(n);
    end_window short_zeros, long_zeros;
    for (uint32_t i = n; i-- > 0;) {
        const uint32_t old = cur[first + i], want = target[first + i];
        const uint32_t c = change_symbol(old, want);
        enc_tree_token t = {static_cast<uint8_t>(c), 1, 0};
        uint64_t b = price[c] + best[i + 1];
        const uint32_t zmax = std::min<uint32_t>(zero_max(i), LZX_LONGEST_LENGTH_RUN);
        // Runs of lo .. min(zmax, hi) zeros end at min(i + run, n).
        auto zero_run = [&](end_window* w, uint32_t lo, uint32_t hi, uint64_t cost, uint8_t sym) {
            if (zmax < lo) {
                w->clear();
                return;
            }
            const uint32_t end = w->slide(best.data(), std::min(i + lo, n), std::min(i + std::min(zmax, hi), n));
            const uint64_t v = cost + best[end];
            if (v < b) {
                b = v;
                const uint32_t run = end < n ? end - i : std::max(lo, n - i);
                t = {sym, static_cast<uint8_t>(run), 0};
            }
        };
        zero_run(&short_zeros, 4, 19, price[17] + 4, 17);
        zero_run(&long_zeros, 20, 51, price[18] + 5, 18);
        const uint32_t smax = same_max(i);
        for (uint32_t run = 4; run <= std::min<uint32_t>(smax, 5); run++) {
            const uint32_t next = std::min(i + run, n);
            const uint64_t v = price[19] + 1 + price[c] + best[next];
            if (v < b) {
                b = v;
                t = {19, static_cast<uint8_t>(run), static_cast<uint8_t>(c)};
            }
        }
        best[i] = b;
        pick[i] = t;
    }
    for (uint32_t i = 0; i < n; i += pick[i].run) tokens->push_back(pick[i]);
}

// Applies tokens to the lengths exactly as the decoder does.
void apply_tokens(uint8_t* lengths, uint32_t first, const std::vector<enc_tree_token>& tokens) {
    uint32_t x = first;
    for (const enc_tree_token& t : tokens) {
        if (t.sym == 17 || t.sym == 18) {
            for (uint32_t i = 0; i < t.run; i++) lengths[x + i] = 0;
        } else {
            const uint32_t s = t.sym == 19 ? t.change : t.sym;
            int32_t value = static_cast<int32_t>(lengths[x]) - static_cast<int32_t>(s);
            if (value < 0) value += 17;
            for (uint32_t i = 0; i < t.run; i++) lengths[x + i] = static_cast<uint8_t>(value);
        }
        x += t.run;
    }
}

uint64_t token_bits(const std::vector<enc_tree_token>& tokens, const uint8_t* pretree) {
    uint64_t bits = 4 * LZX_PRETREE_SYMBOLS;
    for (const enc_tree_token& t : tokens) {
        bits += pretree[t.sym];
        if (t.sym == 17)
            bits += 4;
        else if (t.sym == 18)
            bits += 5;
        else if (t.sym == 19)
            bits += 1 + pretree[t.change];
    }
    return bits;
}

// Chooses the tokens and the pretree of one section and applies them to cur.
void code_section(uint8_t* cur, const uint8_t* target, uint32_t first, uint32_t last, bool spill_any, enc_random* rng,
                  enc_section_code* out) {
    uint32_t freq[LZX_PRETREE_SYMBOLS];
    auto count = [&]() {
        std::memset(freq, 0, sizeof freq);
        for (const enc_tree_token& t : out->tokens) {
            freq[t.sym]++;
            if (t.sym == 19) freq[t.change]++;
        }
    };
    if (rng) {
        tokenize(cur, target, first, last, spill_any, nullptr, rng, &out->tokens);
        count();
        uint8_t used[LZX_PRETREE_SYMBOLS];
        for (uint32_t s = 0; s < LZX_PRETREE_SYMBOLS; s++) used[s] = freq[s] != 0;
        enc_random_code_lengths(rng, used, LZX_PRETREE_SYMBOLS, LZX_PRETREE_MAX_BITS, out->pretree);
    } else {
        // Guess the prices, tokenize, and tokenize again by the code that
        // the first tokens give.
        uint32_t price[LZX_PRETREE_SYMBOLS];
        for (uint32_t s = 0; s < LZX_PRETREE_SYMBOLS; s++) price[s] = s == 0 ? 2 : 5;
        for (int32_t round = 0; round < 2; round++) {
            tokenize(cur, target, first, last, spill_any, price, nullptr, &out->tokens);
            count();
            enc_code_lengths(freq, LZX_PRETREE_SYMBOLS, LZX_PRETREE_MAX_BITS, out->pretree);
            for (uint32_t s = 0; s < LZX_PRETREE_SYMBOLS; s++) price[s] = out->pretree[s] ? out->pretree[s] : 15;
        }
    }
    out->bits = token_bits(out->tokens, out->pretree);
    out->wrapped = 0;
    uint32_t x = first;
    for (const enc_tree_token& t : out->tokens) {
        if (t.sym <= 16 && cur[x] < target[x]) out->wrapped++;
        x += t.run;
    }
    out->spilled = x > last ? 1 : 0;
    apply_tokens(cur, first, out->tokens);
}

}  // namespace

void enc_write_section(enc_writer* w, const enc_section_code& s, lzx_encoder_stats* stats) {
    stats->wrapped_changes += s.wrapped;
    stats->spilled_runs += s.spilled;
    // 4 bits per pretree length; a token takes at most 15 + 1 + 15 bits.
    enc_reserve(w, 16 + s.tokens.size() * 4);
    uint16_t codes[LZX_PRETREE_SYMBOLS];
    enc_canonical_codes(s.pretree, LZX_PRETREE_SYMBOLS, codes);
    for (uint32_t i = 0; i < LZX_PRETREE_SYMBOLS; i++) enc_put(w, s.pretree[i], 4);
    for (const enc_tree_token& t : s.tokens) {
        enc_put(w, codes[t.sym], s.pretree[t.sym]);
        if (t.sym == 17) {
            enc_put(w, t.run - 4u, 4);
        } else if (t.sym == 18) {
            enc_put(w, t.run - 20u, 5);
        } else if (t.sym == 19) {
            stats->same_length_runs++;
            enc_put(w, t.run - 4u, 1);
            enc_put(w, codes[t.change], s.pretree[t.change]);
        }
    }
}

// Codes the wanted main and length lengths as the three sections against
// the encoder's model, into trees (the model itself is not changed). Returns
// whether the sections give the decoder exactly the wanted lengths.
[[nodiscard]] bool enc_code_trees(const enc_stream* e, const uint8_t* main_target, const uint8_t* length_target,
                                  enc_random* rng, enc_block_trees* t) {
    std::memcpy(t->main, e->main_lengths, sizeof t->main);
    std::memcpy(t->length, e->length_lengths, sizeof t->length);
    code_section(t->main, main_target, 0, LZX_NUM_CHARS, true, rng, &t->sections[0]);
    const uint32_t main_coded = e->win.main_coded;
    code_section(t->main, main_target, LZX_NUM_CHARS, main_coded, false, rng, &t->sections[1]);
    code_section(t->length, length_target, 0, LZX_LENGTH_STREAM_SYMBOLS, false, rng, &t->sections[2]);
    t->bits = t->sections[0].bits + t->sections[1].bits + t->sections[2].bits;
    // The decoder builds its tables from these arrays; they must be exactly
    // the codes the block is written with, and what runs spill past the
    // sent symbols must leave them unused.
    bool ok = std::memcmp(t->main, main_target, main_coded) == 0 &&
              std::memcmp(t->length, length_target, LZX_LENGTH_STREAM_SYMBOLS) == 0 &&
              t->length[LZX_LENGTH_STREAM_SYMBOLS] == 0;
    for (uint32_t s = main_coded; s < LZX_MAIN_SYMBOLS; s++) ok = ok && t->main[s] == 0;
    return ok;
}
