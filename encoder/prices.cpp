// The prices the parsers decide by: statistics of the parser's own output,
// decayed frame by frame, turned into bit prices in 1/16 bit.
#include <cmath>
#include <cstdint>
#include <vector>

#include "encoder/parser.h"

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
void enc_learn_counts(enc_parser* p, const enc_frame_counts& f) {
    for (uint32_t s = 0; s < p->window.main_coded; s++) p->main_count[s] = (p->main_count[s] >> 1) + f.main[s];
    for (uint32_t s = 0; s < LZX_LENGTH_STREAM_SYMBOLS; s++)
        p->length_count[s] = (p->length_count[s] >> 1) + f.length[s];
    for (uint32_t s = 0; s < LZX_ALIGNED_SYMBOLS; s++) p->aligned_count[s] = (p->aligned_count[s] >> 1) + f.aligned[s];
    update_prices(p);
}

void enc_learn(enc_parser* p, const enc_input* in, const enc_item* items, size_t count, size_t start, enc_repeats rep) {
    enc_frame_counts f;
    size_t pos = start;
    for (size_t i = 0; i < count; i++) {
        if (items[i].length == 1)
            f.main[in->data[pos]]++;
        else
            enc_count_match(&f, enc_code_match(&rep, items[i].length, items[i].offset));
        pos += items[i].length;
    }
    enc_learn_counts(p, f);
}

// Prices before anything has been seen: literals about 7 bits, matches
// about 9 bits plus their extra bits, lengths about 5 bits.
void enc_default_prices(enc_parser* p) {
    for (uint32_t s = 0; s < p->window.main_coded; s++) p->prices.main[s] = (s < 256 ? 7 : 9) * ENC_PRICE_ONE;
    for (uint32_t s = 0; s < LZX_LENGTH_STREAM_SYMBOLS; s++) p->prices.length[s] = (s < 16 ? 5 : 8) * ENC_PRICE_ONE;
    for (uint32_t s = 0; s < LZX_ALIGNED_SYMBOLS; s++) p->prices.aligned[s] = 3 * ENC_PRICE_ONE;
    p->prices.use_aligned = false;
    p->have_prices = true;
}
