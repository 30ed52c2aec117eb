// Chaos: streams of random but valid choices, to stress a decoder. Random
// block types and lengths (empty blocks, odd uncompressed ones, arbitrary
// repeated offsets), random complete codes and code-length tokens, and a
// random parse: literals, repeated offsets, near and far matches cut to
// random lengths, explicit offsets equal to a repeated one. An internal
// testing facility; the public interface has no way to it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "encoder/parser.h"
#include "encoder/stream.h"

void enc_random_code_lengths(enc_random* rng, const uint8_t* used, uint32_t n, uint32_t max_bits, uint8_t* lengths) {
    std::memset(lengths, 0, n);
    std::vector<uint32_t> symbols;
    for (uint32_t s = 0; s < n; s++)
        if (used[s]) symbols.push_back(s);
    // Sometimes give codes to a few unused symbols too: the decoder must
    // accept codes that never occur.
    uint32_t extra = symbols.size() < 2 ? 2 - static_cast<uint32_t>(symbols.size()) : 0;
    if (enc_below(rng, 4) == 0) extra += enc_below(rng, 4);
    for (uint32_t tries = 0; extra > 0 && tries < 4 * n; tries++) {
        uint32_t s = enc_below(rng, n);
        if (!used[s] && std::find(symbols.begin(), symbols.end(), s) == symbols.end()) {
            symbols.push_back(s);
            extra--;
        }
    }
    // A random full binary tree with one leaf per symbol: split leaves until
    // there are enough. Splitting the deepest leaf now and then makes long
    // codes, up to max_bits.
    std::vector<uint32_t> leaves(1, 0);
    const bool deep = enc_below(rng, 2) == 0;
    while (leaves.size() < symbols.size()) {
        uint32_t pick;
        if (deep && enc_below(rng, 3) == 0) {
            pick = static_cast<uint32_t>(std::max_element(leaves.begin(), leaves.end()) - leaves.begin());
        } else {
            pick = enc_below(rng, static_cast<uint32_t>(leaves.size()));
        }
        if (leaves[pick] >= max_bits) {
            // Too deep to split: take the shallowest leaf instead.
            pick = static_cast<uint32_t>(std::min_element(leaves.begin(), leaves.end()) - leaves.begin());
        }
        uint32_t depth = ++leaves[pick];
        leaves.push_back(depth);
    }
    // Deal the depths out to the symbols in random order.
    for (size_t i = symbols.size(); i > 1; i--)
        std::swap(symbols[i - 1], symbols[enc_below(rng, static_cast<uint32_t>(i))]);
    for (size_t i = 0; i < symbols.size(); i++) lengths[symbols[i]] = static_cast<uint8_t>(leaves[i]);
}

void enc_parse_frame_chaos(enc_parser* p, enc_random* rng, const enc_input* in, size_t start, size_t stop,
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
                const uint32_t len = enc_common_length(in->data + q, in->data + q - off, max_length);
                if (len >= 2) item = {2 + enc_below(rng, len - 1), off};
            }
            enc_insert_upto(p, in, q + 1);
        } else if (max_length >= 2 && roll < 80) {
            // Any match of the chain, near or far (into the previous frame),
            // cut to a random length; now and then coded explicitly although
            // it equals a repeated offset.
            const uint32_t n = enc_find_matches(p, in, q, max_length, found, 16, 64);
            if (n) {
                const enc_candidate c = found[enc_below(rng, n)];
                uint32_t off = c.offset;
                if ((off == rep->r[0] || off == rep->r[1] || off == rep->r[2]) && enc_below(rng, 3) == 0)
                    off |= ENC_EXPLICIT;
                item = {2 + enc_below(rng, c.length - 1), off};
            }
        } else {
            enc_insert_upto(p, in, q + 1);
        }
        items->push_back(item);
        if (item.length > 1) enc_code_match(rep, item.length, item.offset);
        enc_insert_upto(p, in, q + item.length);
        q += item.length;
    }
}

namespace {

void chaos_compressed(enc_stream* e, enc_parser* parser, uint32_t type, uint32_t length) {
    const enc_input in = {e->data, e->end, enc_match_floor(e), e->win.max_offset};
    std::vector<enc_item> items;
    enc_repeats rep = e->rep;
    for (uint64_t q = e->pos; q < e->pos + length;) {
        const uint64_t frame_end = (q / LZX_FRAME_SIZE + 1) * LZX_FRAME_SIZE;
        const uint64_t stop = std::min<uint64_t>(frame_end, e->pos + length);
        enc_parse_chaos(parser, &e->rng, &in, q, stop, &rep, &items);
        q = stop;
    }
    std::vector<enc_symbol> syms(items.size());
    enc_repeats after = e->rep;
    enc_symbolize(e, e->pos, items.data(), items.size(), &after, syms.data());
    enc_block_stats s;
    enc_gather(syms.data(), syms.size(), &s);
    const uint32_t main_coded = e->win.main_coded;
    uint8_t used[LZX_MAIN_SYMBOLS] = {};
    for (uint32_t i = 0; i < main_coded; i++) used[i] = s.main[i] != 0;
    if (e->first_block && e->opt->e8 && !(e->opt->cross_reset && e->armed)) used[0xE8] = 1;
    uint8_t main_target[LZX_MAIN_SYMBOLS] = {}, length_target[LZX_LENGTH_SYMBOLS] = {};
    enc_block_trees t;
    if (length == 0 && !used[0xE8] && enc_below(&e->rng, 2) == 0) {
        // An empty block may have an empty main tree.
    } else {
        enc_random_code_lengths(&e->rng, used, main_coded, LZX_MAX_CODE_BITS, main_target);
    }
    uint8_t length_used[LZX_LENGTH_SYMBOLS] = {};
    bool any = false;
    for (uint32_t i = 0; i < LZX_LENGTH_STREAM_SYMBOLS; i++) any |= (length_used[i] = s.length[i] != 0) != 0;
    if (any || enc_below(&e->rng, 2) == 0)
        enc_random_code_lengths(&e->rng, length_used, LZX_LENGTH_STREAM_SYMBOLS, LZX_MAX_CODE_BITS, length_target);
    uint8_t aligned_used[LZX_ALIGNED_SYMBOLS] = {};
    any = false;
    for (uint32_t i = 0; i < LZX_ALIGNED_SYMBOLS; i++) any |= (aligned_used[i] = s.aligned[i] != 0) != 0;
    std::memset(t.aligned, 0, sizeof t.aligned);
    if (any || enc_below(&e->rng, 2) == 0)
        enc_random_code_lengths(&e->rng, aligned_used, LZX_ALIGNED_SYMBOLS, LZX_ALIGNED_MAX_BITS, t.aligned);
    if (!enc_check(e, enc_code_trees(e, main_target, length_target, &e->rng, &t))) return;
    enc_write_compressed(e, type, syms.data(), syms.size(), t, after);
}

}  // namespace

void enc_encode_chaos(enc_stream* e) {
    // Released on every way out, a failed memory request's included.
    struct parser_owner {
        enc_parser* p;
        ~parser_owner() { enc_parser_destroy(p); }
    } owner{enc_parser_create(LZXENC_MAX_LEVEL, &e->win)};
    enc_parser* parser = owner.p;
    uint32_t allowed[3], n_allowed = 0;
    for (uint32_t type = 1; type <= 3; type++)
        if (e->opt->types & (1u << type)) allowed[n_allowed++] = type;
    enc_start_interval(e);
    while (true) {
        const uint64_t left = e->interval_end - e->pos;
        uint32_t length;
        const uint32_t roll = enc_below(&e->rng, 10);
        if (roll == 0)
            length = 0;
        else if (roll < 4)
            length = 1 + enc_below(&e->rng, 64);
        else if (roll < 7)
            length = 1 + enc_below(&e->rng, 8192);
        else
            length = 1 + enc_below(&e->rng, 100000);
        if (length >= left) length = static_cast<uint32_t>(left);
        const bool last = length == left;  // of the interval
        const uint32_t type = allowed[enc_below(&e->rng, n_allowed)];
        if (type == 3) {
            enc_repeats rep = e->rep;
            if (enc_below(&e->rng, 2) == 0) {
                // Arbitrary repeated offsets. The chaos parser uses a
                // repeated offset only where it is valid and the data match.
                e->stats->arbitrary_repeats++;
                for (uint32_t& r : rep.r) {
                    const uint32_t pick = enc_below(&e->rng, 4);
                    // (pick 2: up to a little past the window's size)
                    r = pick == 0   ? 0
                        : pick == 1 ? 0xFFFFFFFFu
                        : pick == 2 ? 1 + enc_below(&e->rng, e->win.size + 7232)
                                    : static_cast<uint32_t>(enc_next(&e->rng));
                }
            }
            enc_write_uncompressed(e, length, rep);
        } else {
            chaos_compressed(e, parser, type, length);
        }
        if (enc_broken(e) || (last && e->last_interval)) break;
        if (last) enc_start_interval(e);
    }
}
