// The parser's entry points: creation for a level, restarts at reset
// points, and one frame at a time to the lazy or the optimal parser (or the
// random one of chaos), with positions counted from the parser's base.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "encoder/parser.h"

namespace {

enc_level_params params_for(int32_t level) {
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

}  // namespace

enc_parser* enc_parser_create(int32_t level, const enc_window* window) {
    auto* p = new enc_parser;
    p->level = level;
    p->params = params_for(level);
    p->window = *window;
    try {
        enc_finder_init(p);
        p->main_count.assign(window->main_coded, 0);
        p->length_count.assign(LZX_LENGTH_STREAM_SYMBOLS, 0);
        p->aligned_count.assign(LZX_ALIGNED_SYMBOLS, 0);
    } catch (...) {
        enc_parser_destroy(p);
        throw;
    }
    return p;
}

void enc_parser_destroy(enc_parser* p) {
    enc_finder_release(p);
    delete p;
}

void enc_parser_restart(enc_parser* p, uint64_t pos) {
    if (pos > p->base + p->inserted) p->inserted = static_cast<size_t>(pos - p->base);
    std::fill(p->main_count.begin(), p->main_count.end(), 0);
    std::fill(p->length_count.begin(), p->length_count.end(), 0);
    std::fill(p->aligned_count.begin(), p->aligned_count.end(), 0);
    p->have_prices = false;
    p->frames_seen = 0;
}

int32_t enc_parser_level(const enc_parser* p) {
    return p->level;
}

uint64_t enc_parser_base(const enc_parser* p) {
    return p->base;
}

void enc_parser_set_rebase_after(enc_parser* p, uint64_t positions) {
    p->rebase_after = positions;
}

static void parse_frame(enc_parser* p, const enc_input* in, size_t start, size_t stop, enc_repeats* rep,
                        std::vector<enc_item>* items) {
    if (!p->have_prices) enc_default_prices(p);
    if (p->params.passes == 0) {
        if (p->frames_seen == 0) {
            // Nothing has been seen yet to price by: parse the first frame
            // once to learn, then afresh, with the frame's positions taken
            // out of the tables again.
            std::vector<enc_item> trial;
            enc_repeats r = *rep;
            enc_parse_lazy(p, in, start, stop, &r, &trial);
            enc_finder_forget(p, in, start);
        }
        enc_parse_lazy(p, in, start, stop, rep, items);
    } else {
        enc_parse_optimal(p, in, start, stop, rep, items);
    }
    p->frames_seen++;
}

void enc_parse(enc_parser* p, const enc_input* in, size_t start, size_t stop, enc_repeats* rep,
               std::vector<enc_item>* items) {
    enc_rebase_if_due(p, start, stop);
    const enc_input seen = enc_from_base(p, in);
    parse_frame(p, &seen, start - p->base, stop - p->base, rep, items);
}

void enc_parse_chaos(enc_parser* p, enc_random* rng, const enc_input* in, size_t start, size_t stop, enc_repeats* rep,
                     std::vector<enc_item>* items) {
    enc_rebase_if_due(p, start, stop);
    const enc_input seen = enc_from_base(p, in);
    enc_parse_frame_chaos(p, rng, &seen, start - p->base, stop - p->base, rep, items);
}
