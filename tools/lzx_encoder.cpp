// The encoder's stream assembly: E8 call transform, blocks and their trees,
// the code-length sections with their pretrees, frame padding, and the end
// of the stream.
//
// The encoder keeps a model of the decoder's state that the stream depends
// on and updates it exactly as the decoder will: the main and length code
// lengths (which carry from block to block, including what a run of lengths
// writes past a section's end), the repeated offsets, the output position
// (frames end every 32768 bytes, where the bit stream is padded to a word),
// whether call translation is armed, and the reset points, where the decoder
// forgets the repeated offsets and code lengths and reads a stream header.
//
// Its checks of that model stay on in every build: a failed one drops the
// stream and fails the encode (LZXENC_ERR_CHECK) rather than hand out a
// stream that decodes to other bytes. They cost a few comparisons per block,
// one per bit field, and a comparison of each match with its source.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/encoder_internal.h"

void lzx_e8_encode(uint8_t* buffer, int32_t size, int32_t position, int32_t translation_size) {
    // The decoder maps an operand v at position cur, for -cur <= v < size,
    // to v + size when v < 0 and to v - cur otherwise: a permutation of
    // [-cur, size). Its inverse sends u < size - cur to u + cur and the rest
    // to u - size. The opcodes looked at are never operand bytes, which the
    // transform changes, so scanning the original bytes finds the same ones.
    const int64_t size64 = translation_size;
    const int32_t limit = size - 10;
    int32_t i = 0;
    while (i < limit) {
        // Jump to the next opcode; the position follows the index.
        const void* next = std::memchr(buffer + i, 0xE8, static_cast<size_t>(limit - i));
        if (!next) break;
        i = static_cast<int32_t>(static_cast<const uint8_t*>(next) - buffer);
        const int64_t cur = static_cast<int64_t>(position) + i;
        i++;
        uint8_t* op = buffer + i;
        const int64_t u = static_cast<int32_t>(static_cast<uint32_t>(op[0]) | static_cast<uint32_t>(op[1]) << 8 |
                                               static_cast<uint32_t>(op[2]) << 16 | static_cast<uint32_t>(op[3]) << 24);
        if (u >= -cur && u < size64) {
            const int64_t v = u < size64 - cur ? u + cur : u - size64;
            const uint32_t out = static_cast<uint32_t>(static_cast<int32_t>(v));
            op[0] = static_cast<uint8_t>(out);
            op[1] = static_cast<uint8_t>(out >> 8);
            op[2] = static_cast<uint8_t>(out >> 16);
            op[3] = static_cast<uint8_t>(out >> 24);
        }
        i += 4;
    }
}

namespace {

// Frames past this number are never translated by the decoder.
constexpr uint64_t E8_LAST_FRAME = 32768;
// Items are collected and split into blocks this many bytes at a time.
constexpr size_t SPLIT_SPAN = 1u << 20;
// The block splitter starts from pieces of about this many bytes.
constexpr uint32_t SPLIT_PIECE = 8192;
// Inputs up to this size are parsed at SMALL_INPUT_LEVEL when the level
// asked for is from SMALL_INPUT_FROM_LEVEL up.
constexpr size_t SMALL_INPUT = 256 * 1024;
constexpr int32_t SMALL_INPUT_FROM_LEVEL = 4;
constexpr int32_t SMALL_INPUT_LEVEL = 8;
// Where uncompressed blocks are allowed, a compressed block must save this
// fraction (1/n) of the uncompressed block's size to be written instead.
constexpr uint64_t ENC_MIN_GAIN_FRACTION = 64;

// One code-length change as the pretree codes it.
struct tree_token {
    uint8_t sym;     // 0 .. 16: a change; 17, 18: a run of zeros; 19: a run of one length
    uint8_t run;     // positions the token covers (1 for a change)
    uint8_t change;  // for 19: the change symbol that follows
};

struct section_code {
    std::vector<tree_token> tokens;
    uint8_t pretree[LZX_PRETREE_SYMBOLS];
    uint64_t bits;
    uint32_t wrapped;  // changes to a longer length
    uint32_t spilled;  // runs past the section's end
};

struct block_trees {
    uint8_t main[LZX_MAIN_SYMBOLS + LZX_LENGTHS_SPARE];       // the decoder's main_lengths afterwards
    uint8_t length[LZX_LENGTH_SYMBOLS + LZX_LENGTHS_SPARE];   // and length_lengths
    uint8_t aligned[LZX_ALIGNED_SYMBOLS];
    section_code sections[3];
    uint64_t bits;  // of all three sections
};

struct encoder {
    const lzx_encoder_options* opt;
    lzx_encoder_stats* stats;
    enc_writer w;
    const uint8_t* data;
    size_t end;            // bytes the stream carries: the whole input
    enc_window win;
    uint64_t interval_bytes = 0;  // from one reset point to the next; 0: none
    // The reset interval being coded: matches stay inside it, blocks end
    // at its end.
    uint64_t interval_start = 0, interval_end = 0;
    bool last_interval = true;
    uint64_t pos = 0;      // output position the stream has reached
    enc_repeats rep = {{1, 1, 1}};
    bool first_block = true;
    bool armed = false;    // call translation armed in the decoder
    uint64_t declared = 0;  // sum of the block lengths the headers declare
    bool failed = false;   // a check of the model failed: the stream is broken
    // The decoder's code lengths, including the spare entries that runs of
    // lengths may reach.
    uint8_t main_lengths[LZX_MAIN_SYMBOLS + LZX_LENGTHS_SPARE] = {};
    uint8_t length_lengths[LZX_LENGTH_SYMBOLS + LZX_LENGTHS_SPARE] = {};
    enc_random rng = {0};
};

// Notes a failed check; returns ok.
inline bool check(encoder* e, bool ok) {
    if (!ok) e->failed = true;
    return ok;
}

// Whether the stream is broken already: the rest of the encode is skipped.
inline bool broken(const encoder* e) {
    return e->failed || e->w.refused;
}

// ---------------------------------------------------------------------------
// Code-length sections.

// The change symbol that turns current into wanted: the decoder subtracts it
// and adds 17 to a negative result.
inline uint32_t change_symbol(uint32_t current, uint32_t wanted) {
    return (current + 17 - wanted) % 17;
}

// Tokens for positions first .. last - 1 of one section. cur holds the
// decoder's lengths before the section, target the wanted ones. A run may
// pass last; what it writes there must be harmless: anything in the first
// main section (the second overwrites it), zeros elsewhere (spare entries and
// length symbol 249 stay 0). With prices (bits per pretree symbol) the
// cheapest tokens are chosen; with rng random valid ones.
void tokenize(const uint8_t* cur, const uint8_t* target, uint32_t first, uint32_t last, bool spill_any,
              const uint32_t* price, enc_random* rng, std::vector<tree_token>* tokens) {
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

    // Cheapest tokens by dynamic programming from the end.
    std::vector<uint64_t> best(n + 52, 0);
    std::vector<tree_token> pick(n);
    for (uint32_t i = n; i-- > 0;) {
        const uint32_t old = cur[first + i], want = target[first + i];
        const uint32_t c = change_symbol(old, want);
        tree_token t = {static_cast<uint8_t>(c), 1, 0};
        uint64_t b = price[c] + best[i + 1];
        const uint32_t zmax = zero_max(i);
        for (uint32_t run = 4; run <= std::min<uint32_t>(zmax, 51); run++) {
            const uint32_t next = std::min(i + run, n);
            const uint64_t v = (run < 20 ? price[17] + 4 : price[18] + 5) + best[next];
            if (v < b) {
                b = v;
                t = {static_cast<uint8_t>(run < 20 ? 17 : 18), static_cast<uint8_t>(run), 0};
            }
        }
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
void apply_tokens(uint8_t* lengths, uint32_t first, const std::vector<tree_token>& tokens) {
    uint32_t x = first;
    for (const tree_token& t : tokens) {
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

uint64_t token_bits(const std::vector<tree_token>& tokens, const uint8_t* pretree) {
    uint64_t bits = 4 * LZX_PRETREE_SYMBOLS;
    for (const tree_token& t : tokens) {
        bits += pretree[t.sym];
        if (t.sym == 17) bits += 4;
        else if (t.sym == 18) bits += 5;
        else if (t.sym == 19) bits += 1 + pretree[t.change];
    }
    return bits;
}

// Chooses the tokens and the pretree of one section and applies them to cur.
void code_section(uint8_t* cur, const uint8_t* target, uint32_t first, uint32_t last, bool spill_any,
                  enc_random* rng, section_code* out) {
    uint32_t freq[LZX_PRETREE_SYMBOLS];
    auto count = [&]() {
        std::memset(freq, 0, sizeof freq);
        for (const tree_token& t : out->tokens) {
            freq[t.sym]++;
            if (t.sym == 19) freq[t.change]++;
        }
    };
    if (rng) {
        tokenize(cur, target, first, last, spill_any, nullptr, rng, &out->tokens);
        count();
        uint8_t used[LZX_PRETREE_SYMBOLS];
        for (uint32_t s = 0; s < LZX_PRETREE_SYMBOLS; s++) used[s] = freq[s] != 0;
        enc_random_code_lengths(rng, used, LZX_PRETREE_SYMBOLS, ENC_PRETREE_MAX_BITS, out->pretree);
    } else {
        // Guess the prices, tokenize, and tokenize again by the code that
        // the first tokens give.
        uint32_t price[LZX_PRETREE_SYMBOLS];
        for (uint32_t s = 0; s < LZX_PRETREE_SYMBOLS; s++) price[s] = s == 0 ? 2 : 5;
        for (int32_t round = 0; round < 2; round++) {
            tokenize(cur, target, first, last, spill_any, price, nullptr, &out->tokens);
            count();
            enc_code_lengths(freq, LZX_PRETREE_SYMBOLS, ENC_PRETREE_MAX_BITS, out->pretree);
            for (uint32_t s = 0; s < LZX_PRETREE_SYMBOLS; s++) price[s] = out->pretree[s] ? out->pretree[s] : 15;
        }
    }
    out->bits = token_bits(out->tokens, out->pretree);
    out->wrapped = 0;
    uint32_t x = first;
    for (const tree_token& t : out->tokens) {
        if (t.sym <= 16 && cur[x] < target[x]) out->wrapped++;
        x += t.run;
    }
    out->spilled = x > last ? 1 : 0;
    apply_tokens(cur, first, out->tokens);
}

void write_section(enc_writer* w, const section_code& s, lzx_encoder_stats* stats) {
    stats->wrapped_changes += s.wrapped;
    stats->spilled_runs += s.spilled;
    // 4 bits per pretree length; a token takes at most 15 + 1 + 15 bits.
    enc_reserve(w, 16 + s.tokens.size() * 4);
    uint16_t codes[LZX_PRETREE_SYMBOLS];
    enc_canonical_codes(s.pretree, LZX_PRETREE_SYMBOLS, codes);
    for (uint32_t i = 0; i < LZX_PRETREE_SYMBOLS; i++) enc_put(w, s.pretree[i], 4);
    for (const tree_token& t : s.tokens) {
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
[[nodiscard]] bool code_trees(const encoder* e, const uint8_t* main_target, const uint8_t* length_target,
                              enc_random* rng, block_trees* t) {
    std::memcpy(t->main, e->main_lengths, sizeof t->main);
    std::memcpy(t->length, e->length_lengths, sizeof t->length);
    code_section(t->main, main_target, 0, LZX_NUM_CHARS, true, rng, &t->sections[0]);
    const uint32_t main_coded = e->win.main_coded;
    code_section(t->main, main_target, LZX_NUM_CHARS, main_coded, false, rng, &t->sections[1]);
    code_section(t->length, length_target, 0, ENC_LENGTH_CODED, false, rng, &t->sections[2]);
    t->bits = t->sections[0].bits + t->sections[1].bits + t->sections[2].bits;
    // The decoder builds its tables from these arrays; they must be exactly
    // the codes the block is written with, and what runs spill past the
    // sent symbols must leave them unused.
    bool ok = std::memcmp(t->main, main_target, main_coded) == 0 &&
              std::memcmp(t->length, length_target, ENC_LENGTH_CODED) == 0 && t->length[ENC_LENGTH_CODED] == 0;
    for (uint32_t s = main_coded; s < LZX_MAIN_SYMBOLS; s++) ok = ok && t->main[s] == 0;
    return ok;
}

// ---------------------------------------------------------------------------
// Blocks.

// An item as the block codes it: its main element and what follows it.
struct enc_symbol {
    uint16_t main;      // main element 0 .. 655
    int16_t footer;     // length symbol, or -1
    uint8_t extra;      // extra offset bits
    uint8_t flags;      // SYM_ bits, for the statistics
    uint16_t length;    // bytes the item covers
    uint32_t verbatim;  // value of the extra bits
};
constexpr uint8_t SYM_EXPLICIT_REPEAT = 1;  // an explicit offset equal to R0, R1 or R2
constexpr uint8_t SYM_PREVIOUS_FRAME = 2;   // the source starts in the previous frame

// Codes items against the repeated offsets, which it updates. Returns the
// position after them. Checks that every match lies within the window and
// the reset interval and copies what the input holds.
uint64_t symbolize(encoder* e, uint64_t pos, const enc_item* items, size_t count, enc_repeats* rep,
                   enc_symbol* out) {
    const uint8_t* data = e->data;
    for (size_t i = 0; i < count; i++) {
        enc_symbol& y = out[i];
        y.length = static_cast<uint16_t>(items[i].length);
        y.flags = 0;
        if (items[i].length == 1) {
            y.main = data[pos];
            y.footer = -1;
            y.extra = 0;
            y.verbatim = 0;
        } else {
            const uint32_t offset = items[i].offset & ~ENC_EXPLICIT;
            const uint32_t length = items[i].length;
            check(e, enc_match_copies_input(data, pos, length, offset, e->interval_start, e->interval_end,
                                            e->win.max_offset));
            if ((items[i].offset & ENC_EXPLICIT) &&
                (offset == rep->r[0] || offset == rep->r[1] || offset == rep->r[2]))
                y.flags |= SYM_EXPLICIT_REPEAT;
            if (offset > (pos & (LZX_FRAME_SIZE - 1))) y.flags |= SYM_PREVIOUS_FRAME;
            const enc_coded_match m = enc_code_match(rep, items[i].length, items[i].offset);
            y.main = static_cast<uint16_t>(m.main);
            y.footer = static_cast<int16_t>(m.footer);
            y.extra = static_cast<uint8_t>(m.extra);
            y.verbatim = m.verbatim;
        }
        pos += items[i].length;
    }
    return pos;
}

uint64_t items_bytes(const enc_item* items, size_t count) {
    uint64_t n = 0;
    for (size_t i = 0; i < count; i++) n += items[i].length;
    return n;
}

struct block_stats {
    uint32_t main[LZX_MAIN_SYMBOLS];
    uint32_t length[ENC_LENGTH_CODED];
    uint32_t aligned[LZX_ALIGNED_SYMBOLS];
    uint64_t extra_bits;   // extra offset bits of a verbatim block
    uint64_t low_bits;     // offsets whose low 3 bits the aligned tree would code
    uint32_t bytes;
};

void gather(const enc_symbol* syms, size_t count, block_stats* s) {
    std::memset(s, 0, sizeof *s);
    for (size_t i = 0; i < count; i++) {
        const enc_symbol& y = syms[i];
        s->main[y.main]++;
        s->bytes += y.length;
        if (y.footer >= 0) s->length[y.footer]++;
        s->extra_bits += y.extra;
        if (y.extra >= 3) {
            s->aligned[y.verbatim & 7]++;
            s->low_bits++;
        }
    }
}

uint64_t sum_bits(const uint32_t* freq, const uint8_t* lengths, uint32_t n) {
    uint64_t bits = 0;
    for (uint32_t s = 0; s < n; s++) bits += static_cast<uint64_t>(freq[s]) * lengths[s];
    return bits;
}

void write_block_header(encoder* e, uint32_t type, uint32_t length) {
    // No block runs across a reset point: the decoder refuses one that does.
    check(e, e->pos >= e->interval_start && e->pos + length <= e->interval_end);
    enc_reserve(&e->w, 8);
    enc_put(&e->w, type, 3);
    // A length past 24 bits is refused by the writer here; the sum takes it
    // as the decoder would read it, from 24 bits.
    enc_put(&e->w, length >> 8, 16);
    enc_put(&e->w, length & 0xFF, 8);
    e->declared += length & LZXENC_MAX_BLOCK_SIZE;
    lzx_encoder_stats* st = e->stats;
    st->blocks[type]++;
    if (length == 0) st->empty_blocks++;
    if ((e->pos & (LZX_FRAME_SIZE - 1)) + length > LZX_FRAME_SIZE) st->spanning_blocks++;
    if (type == 3 && (length & 1)) st->odd_uncompressed++;
}

// An uncompressed block of the bytes at e->pos. R0 .. R2 are set to rep.
void write_uncompressed(encoder* e, uint32_t length, const enc_repeats& rep) {
    write_block_header(e, 3, length);
    // The decoder skips to the next word boundary, or a whole word when the
    // header ends on one.
    if (e->w.count == 0) enc_put(&e->w, 0, 16);
    else enc_align(&e->w);
    uint8_t r[12];
    for (uint32_t i = 0; i < 12; i++) r[i] = static_cast<uint8_t>(rep.r[i / 4] >> (8 * (i % 4)));
    enc_raw(&e->w, r, sizeof r);
    enc_raw(&e->w, e->data + e->pos, length);
    // An odd length is followed by a padding byte, which the decoder skips
    // before what comes next: the next block header, or at a reset point the
    // stream header. The stream's ending starts with one of them too.
    const uint8_t zero = 0;
    if (length & 1) enc_raw(&e->w, &zero, 1);
    e->pos += length;  // plain bytes leave nothing to realign at a frame's end
    e->rep = rep;
    e->armed = true;
    e->first_block = false;
}

// A verbatim or aligned offset block with the given code lengths. rep_after
// is the repeated offsets after its matches.
void write_compressed(encoder* e, uint32_t type, const enc_symbol* syms, size_t count, const block_trees& t,
                      const enc_repeats& rep_after) {
    uint32_t length = 0;
    for (size_t i = 0; i < count; i++) length += syms[i].length;
    write_block_header(e, type, length);
    enc_reserve(&e->w, 8);
    if (type == 2)
        for (uint32_t a = 0; a < LZX_ALIGNED_SYMBOLS; a++) enc_put(&e->w, t.aligned[a], 3);
    for (const section_code& s : t.sections) write_section(&e->w, s, e->stats);
    for (uint32_t i = 0; i < LZX_MAIN_SYMBOLS; i++)
        e->stats->longest_code = std::max<uint32_t>(e->stats->longest_code, t.main[i]);
    for (uint32_t i = 0; i < LZX_LENGTH_SYMBOLS; i++)
        e->stats->longest_code = std::max<uint32_t>(e->stats->longest_code, t.length[i]);
    std::memcpy(e->main_lengths, t.main, sizeof e->main_lengths);
    std::memcpy(e->length_lengths, t.length, sizeof e->length_lengths);
    if (e->main_lengths[0xE8]) e->armed = true;
    e->first_block = false;

    // An item takes at most 16 + 16 + 17 bits, and a frame's end pads a word.
    enc_reserve(&e->w, count * 7 + (length / LZX_FRAME_SIZE + 2) * 2);
    uint16_t main_codes[LZX_MAIN_SYMBOLS], length_codes[LZX_LENGTH_SYMBOLS], aligned_codes[LZX_ALIGNED_SYMBOLS];
    enc_canonical_codes(e->main_lengths, LZX_MAIN_SYMBOLS, main_codes);
    enc_canonical_codes(e->length_lengths, LZX_LENGTH_SYMBOLS, length_codes);
    enc_canonical_codes(t.aligned, LZX_ALIGNED_SYMBOLS, aligned_codes);
    const uint8_t* ml = e->main_lengths;
    const uint8_t* ll = e->length_lengths;
    enc_writer* w = &e->w;
    // Bytes left in the current frame: the bit stream is padded to a word
    // where the frame ends, as the decoder realigns there.
    uint32_t frame_left = LZX_FRAME_SIZE - static_cast<uint32_t>(e->pos & (LZX_FRAME_SIZE - 1));
    for (size_t i = 0; i < count; i++) {
        const enc_symbol& y = syms[i];
        enc_put(w, main_codes[y.main], ml[y.main]);
        if (y.main >= LZX_NUM_CHARS) {
            if (y.footer >= 0) enc_put(w, length_codes[y.footer], ll[y.footer]);
            if (type == 2 && y.extra >= 3) {
                if (y.extra > 3) enc_put(w, y.verbatim >> 3, y.extra - 3);
                enc_put(w, aligned_codes[y.verbatim & 7], t.aligned[y.verbatim & 7]);
            } else if (y.extra) {
                enc_put(w, y.verbatim, y.extra);
            }
            e->stats->matches++;
            if (y.main < LZX_NUM_CHARS + 3 * 8) e->stats->repeat_matches++;
            if (y.flags & SYM_EXPLICIT_REPEAT) e->stats->explicit_repeats++;
            if (y.flags & SYM_PREVIOUS_FRAME) e->stats->previous_frame_matches++;
        } else {
            e->stats->literals++;
        }
        frame_left -= y.length;
        if (frame_left == 0) {
            enc_align(w);
            frame_left = LZX_FRAME_SIZE;
        }
        e->pos += y.length;
    }
    e->rep = rep_after;
}

// Chooses the block type and codes for the symbols (which cover the bytes
// from e->pos) and writes the block. rep_after: the repeated offsets after
// them.
void encode_block(encoder* e, const enc_symbol* syms, size_t count, const enc_repeats& rep_after) {
    block_stats s;
    gather(syms, count, &s);
    const uint32_t length = s.bytes;
    const uint32_t types = e->opt->types;
    if (types == LZXENC_UNCOMPRESSED) {
        write_uncompressed(e, length, rep_after);
        return;
    }
    // The first block arms call translation: the transform was applied to
    // every frame on that understanding.
    if (e->first_block && e->opt->e8 && s.main[0xE8] == 0) s.main[0xE8] = 1;
    uint8_t main_target[LZX_MAIN_SYMBOLS] = {}, length_target[LZX_LENGTH_SYMBOLS] = {};
    block_trees t;
    const uint32_t main_coded = e->win.main_coded;
    enc_code_lengths(s.main, main_coded, ENC_MAX_CODE_BITS, main_target);
    enc_code_lengths(s.length, ENC_LENGTH_CODED, ENC_MAX_CODE_BITS, length_target);
    enc_code_lengths(s.aligned, LZX_ALIGNED_SYMBOLS, ENC_ALIGNED_MAX_BITS, t.aligned);
    if (!check(e, code_trees(e, main_target, length_target, nullptr, &t))) return;

    const uint64_t common = 27 + t.bits + sum_bits(s.main, main_target, main_coded) +
                            sum_bits(s.length, length_target, ENC_LENGTH_CODED);
    const uint64_t verbatim = common + s.extra_bits;
    const uint64_t aligned = common + 24 + s.extra_bits - 3 * s.low_bits + sum_bits(s.aligned, t.aligned, 8);
    const uint64_t raw = 27 + 16 + 96 + 8 * static_cast<uint64_t>(length) + 8 * (length & 1);
    uint32_t type = 0;
    uint64_t best = UINT64_MAX;
    if ((types & LZXENC_VERBATIM) && verbatim < best) best = verbatim, type = 1;
    if ((types & LZXENC_ALIGNED) && aligned < best) best = aligned, type = 2;
    // An uncompressed block is copied, not decoded: many times faster to
    // read back. A compressed one has to save a sixty-fourth of that to be
    // worth its decoding.
    if ((types & LZXENC_UNCOMPRESSED) && raw - raw / ENC_MIN_GAIN_FRACTION <= best) best = raw, type = 3;
    if (type == 3) write_uncompressed(e, length, rep_after);
    else write_compressed(e, type, syms, count, t, rep_after);
}

// ---------------------------------------------------------------------------
// Block splitting: start from pieces of about SPLIT_PIECE bytes and merge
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

double estimate_bits(const block_stats& s, uint32_t types, uint32_t main_coded) {
    uint32_t main_used, length_used, aligned_used;
    const double main = entropy_bits(s.main, main_coded, &main_used);
    const double length = entropy_bits(s.length, ENC_LENGTH_CODED, &length_used);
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

void add_stats(block_stats* a, const block_stats& b, uint32_t main_coded) {
    for (uint32_t i = 0; i < main_coded; i++) a->main[i] += b.main[i];
    for (uint32_t i = 0; i < ENC_LENGTH_CODED; i++) a->length[i] += b.length[i];
    for (uint32_t i = 0; i < LZX_ALIGNED_SYMBOLS; i++) a->aligned[i] += b.aligned[i];
    a->extra_bits += b.extra_bits;
    a->low_bits += b.low_bits;
    a->bytes += b.bytes;
}

// Merges the pieces (given by their item counts) into blocks, greedily where
// merging saves the most, while it saves anything.
void merge_pieces(const encoder* e, const enc_symbol* syms, std::vector<size_t>* counts) {
    struct piece {
        size_t count;
        block_stats s;
        double bits;
        double saving;  // by merging with the next live piece
    };
    const uint32_t types = e->opt->types;
    const uint32_t main_coded = e->win.main_coded;
    std::vector<piece> pieces(counts->size());
    size_t first = 0;
    for (size_t i = 0; i < counts->size(); i++) {
        pieces[i].count = (*counts)[i];
        gather(syms + first, pieces[i].count, &pieces[i].s);
        pieces[i].bits = estimate_bits(pieces[i].s, types, main_coded);
        first += pieces[i].count;
    }
    // The live pieces in order, by index: merging drops an index, the
    // records themselves stay where they are.
    std::vector<size_t> live(pieces.size());
    for (size_t i = 0; i < live.size(); i++) live[i] = i;
    block_stats tmp;
    auto saving_of = [&](const piece& a, const piece& b) {
        // No block may carry more than its header can say.
        if (static_cast<uint64_t>(a.s.bytes) + b.s.bytes > LZXENC_MAX_BLOCK_SIZE) return -1.0;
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

// ---------------------------------------------------------------------------
// Reset intervals.

// The stream header: the translation flag and size.
void write_stream_header(encoder* e) {
    enc_reserve(&e->w, 8);
    enc_put(&e->w, e->opt->e8 ? 1 : 0, 1);
    if (e->opt->e8) {
        enc_put(&e->w, e->opt->e8_size >> 16, 16);
        enc_put(&e->w, e->opt->e8_size & 0xFFFF, 16);
    }
}

// Starts the reset interval at the position reached. Past the first, the
// decoder resets there, at the start of a frame and between blocks: it sets
// the repeated offsets to 1 and the main and length code lengths to 0 (the
// spare entries keep theirs), and reads a stream header, which follows the
// previous frame's word padding. The interval's first block arms call
// translation again, so that the interval decodes alike without the ones
// before it.
void start_interval(encoder* e) {
    if (e->pos > 0) {
        check(e, enc_reset_point_at(e->pos, e->interval_bytes) && e->pos == e->interval_end &&
                     e->declared == e->pos && e->w.count == 0);
        e->rep = {{1, 1, 1}};
        std::memset(e->main_lengths, 0, LZX_MAIN_SYMBOLS);
        std::memset(e->length_lengths, 0, LZX_LENGTH_SYMBOLS);
        e->first_block = true;
        write_stream_header(e);
    }
    e->interval_start = e->pos;
    e->interval_end = e->interval_bytes ? std::min<uint64_t>(e->pos + e->interval_bytes, e->end) : e->end;
    e->last_interval = e->interval_end == e->end;
}

// ---------------------------------------------------------------------------
// The end of the stream.

// A raw stream carries no length, and a decoder told none ends it by running
// out of input; one told the length stops at its last byte. So that both
// come out right, and a length past the data does not, the last block ends
// exactly with the data and the stream ends in the start of another block
// header: type verbatim (a type of 0, which zero bits would give, is a broken
// stream rather than an end) and a length, 27 bits. Where the data ends at a
// reset point a decoder reads a stream header first, so a translation flag of
// 0 goes before them (the stream's first header stands in at its start).
// What a decoder reads next is the block's pretree, 80 bits, and all it can
// find is the rest of the last word (under 16 zero bits) and the two zero
// bytes it supplies at the end of the input: it runs out of input. That is
// the normal end for a decoder told no length, after every complete frame,
// and a truncated stream for one told a length one byte or more past the
// data; one told the exact length never reads it.
void write_ending(encoder* e) {
    check(e, e->pos == e->end && e->declared == e->pos);
    enc_reserve(&e->w, 8);
    if (enc_reset_point_at(e->pos, e->interval_bytes)) enc_put(&e->w, 0, 1);
    enc_put(&e->w, 1, 3);
    enc_put(&e->w, 0, 16);
    enc_put(&e->w, 0, 8);
    enc_align(&e->w);
}

// ---------------------------------------------------------------------------
// Chaos: random blocks, random codes, random tokens.

void chaos_compressed(encoder* e, enc_parser* parser, uint32_t type, uint32_t length) {
    const enc_input in = {e->data, e->end, e->interval_start, e->win.max_offset};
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
    symbolize(e, e->pos, items.data(), items.size(), &after, syms.data());
    block_stats s;
    gather(syms.data(), syms.size(), &s);
    const uint32_t main_coded = e->win.main_coded;
    uint8_t used[LZX_MAIN_SYMBOLS] = {};
    for (uint32_t i = 0; i < main_coded; i++) used[i] = s.main[i] != 0;
    if (e->first_block && e->opt->e8) used[0xE8] = 1;
    uint8_t main_target[LZX_MAIN_SYMBOLS] = {}, length_target[LZX_LENGTH_SYMBOLS] = {};
    block_trees t;
    if (length == 0 && !used[0xE8] && enc_below(&e->rng, 2) == 0) {
        // An empty block may have an empty main tree.
    } else {
        enc_random_code_lengths(&e->rng, used, main_coded, ENC_MAX_CODE_BITS, main_target);
    }
    uint8_t length_used[LZX_LENGTH_SYMBOLS] = {};
    bool any = false;
    for (uint32_t i = 0; i < ENC_LENGTH_CODED; i++) any |= (length_used[i] = s.length[i] != 0) != 0;
    if (any || enc_below(&e->rng, 2) == 0)
        enc_random_code_lengths(&e->rng, length_used, ENC_LENGTH_CODED, ENC_MAX_CODE_BITS, length_target);
    uint8_t aligned_used[LZX_ALIGNED_SYMBOLS] = {};
    any = false;
    for (uint32_t i = 0; i < LZX_ALIGNED_SYMBOLS; i++) any |= (aligned_used[i] = s.aligned[i] != 0) != 0;
    std::memset(t.aligned, 0, sizeof t.aligned);
    if (any || enc_below(&e->rng, 2) == 0)
        enc_random_code_lengths(&e->rng, aligned_used, LZX_ALIGNED_SYMBOLS, ENC_ALIGNED_MAX_BITS, t.aligned);
    if (!check(e, code_trees(e, main_target, length_target, &e->rng, &t))) return;
    write_compressed(e, type, syms.data(), syms.size(), t, after);
}

void encode_chaos(encoder* e) {
    enc_parser* parser = enc_parser_create(LZXENC_MAX_LEVEL, &e->win);
    uint32_t allowed[3], n_allowed = 0;
    for (uint32_t type = 1; type <= 3; type++)
        if (e->opt->types & (1u << type)) allowed[n_allowed++] = type;
    start_interval(e);
    while (true) {
        const uint64_t left = e->interval_end - e->pos;
        uint32_t length;
        const uint32_t roll = enc_below(&e->rng, 10);
        if (roll == 0) length = 0;
        else if (roll < 4) length = 1 + enc_below(&e->rng, 64);
        else if (roll < 7) length = 1 + enc_below(&e->rng, 8192);
        else length = 1 + enc_below(&e->rng, 100000);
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
            write_uncompressed(e, length, rep);
        } else {
            chaos_compressed(e, parser, type, length);
        }
        if (broken(e) || (last && e->last_interval)) break;
        if (last) start_interval(e);
    }
    enc_parser_destroy(parser);
}

// ---------------------------------------------------------------------------
// Normal encoding.

// Writes the items as blocks. Before the end of the reset interval (at_end),
// a fixed-size split keeps its short remainder for the next call.
void flush_items(encoder* e, std::vector<enc_item>* items, bool at_end) {
    // Cut points: pieces for the splitter, or the fixed-size blocks. A block
    // ends after the item that reaches the size, so it may pass the size by
    // up to a match; where that would take it past what the block's length
    // can say, it ends before that item instead (only sizes within a match
    // of the limit ever see this).
    const uint32_t piece_bytes = e->opt->block_size ? e->opt->block_size : SPLIT_PIECE;
    std::vector<size_t> counts;
    size_t start = 0;
    uint64_t bytes = 0;
    for (size_t i = 0; i < items->size(); i++) {
        const uint32_t length = (*items)[i].length;
        if (bytes + length > LZXENC_MAX_BLOCK_SIZE) {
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
        pos = symbolize(e, pos, items->data() + first, counts[k], &rep, syms.data() + first);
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
        encode_block(e, syms.data() + first, counts[b], rep_after[k]);
        if (broken(e)) return;
        first = end;
    }
    items->erase(items->begin(), items->begin() + static_cast<std::ptrdiff_t>(used));
}

void encode_normal(encoder* e) {
    // A small input takes the optimal parser at the middle levels: it costs
    // little there in absolute time, and small inputs are where the lazy
    // parser gives most away (the statistics it prices by are still thin).
    int32_t level = e->opt->level;
    if (level >= SMALL_INPUT_FROM_LEVEL && level < SMALL_INPUT_LEVEL && e->end <= SMALL_INPUT) level = SMALL_INPUT_LEVEL;
    enc_parser* parser = level > 0 ? enc_parser_create(level, &e->win) : nullptr;
    std::vector<enc_item> items;
    const uint64_t span = e->opt->block_size ? std::max<uint64_t>(e->opt->block_size, LZX_FRAME_SIZE) : SPLIT_SPAN;
    // One reset interval after the other, each parsed and written as a
    // stream of its own. The parser keeps its chains and statistics: the
    // floor keeps its matches inside the interval.
    while (true) {
        start_interval(e);
        const enc_input in = {e->data, e->end, e->interval_start, e->win.max_offset};
        enc_repeats rep = e->rep;  // the parser's, ahead of the writer's
        uint64_t pending = 0;
        for (uint64_t q = e->interval_start; q < e->interval_end;) {
            const uint64_t stop = std::min<uint64_t>((q / LZX_FRAME_SIZE + 1) * LZX_FRAME_SIZE, e->interval_end);
            if (parser) enc_parse(parser, &in, q, stop, &rep, &items);
            else items.insert(items.end(), stop - q, enc_item{1, 0});
            pending += stop - q;
            q = stop;
            if (q >= e->interval_end) break;
            if (pending >= span) {
                flush_items(e, &items, false);
                if (broken(e)) break;
                pending = items_bytes(items.data(), items.size());
            }
        }
        if (!broken(e)) flush_items(e, &items, true);
        if (broken(e) || e->last_interval) break;
    }
    if (parser) enc_parser_destroy(parser);
}

}  // namespace

enc_window enc_window_of(uint32_t bits) {
    enc_window w;
    w.size = 1u << bits;
    w.slots = bits < 20 ? 2 * bits : bits == 20 ? 42 : 50;
    w.main_coded = LZX_NUM_CHARS + 8 * w.slots;
    const uint32_t last = w.slots - 1;
    w.max_offset = slot_base[last] + (1u << slot_extra_bits[last]) - 1 - 2;
    return w;
}

bool enc_match_copies_input(const uint8_t* data, uint64_t pos, uint32_t length, uint32_t offset, uint64_t floor,
                            uint64_t interval_end, uint32_t max_offset) {
    // Both ranges lie in the input, so comparing them as they are compares
    // each byte with the one offset before it.
    return pos >= floor && offset >= 1 && offset <= max_offset && offset <= pos - floor && length >= LZX_MIN_MATCH &&
           length <= ENC_MAX_MATCH && pos + length <= interval_end &&
           std::memcmp(data + pos, data + pos - offset, length) == 0;
}

bool enc_block_lengths_add_up(uint64_t declared, uint64_t carried, uint64_t end) {
    return carried == end && declared == end;
}

int32_t lzx_encode(const uint8_t* data, size_t size, const lzx_encoder_options* options,
                   std::vector<uint8_t>* stream, lzx_encoder_stats* stats) {
    const lzx_encoder_options defaults;
    const lzx_encoder_options* opt = options ? options : &defaults;
    if (opt->level < 0 || opt->level > LZXENC_MAX_LEVEL) return LZXENC_ERR_ARGS;
    if (opt->types == 0 || (opt->types & ~LZXENC_ALL_TYPES)) return LZXENC_ERR_ARGS;
    if (opt->block_size > LZXENC_MAX_BLOCK_SIZE) return LZXENC_ERR_ARGS;
    if (opt->e8_size > 0x7FFFFFFFu) return LZXENC_ERR_ARGS;
    if (opt->window_bits < LZXENC_MIN_WINDOW_BITS || opt->window_bits > LZXENC_MAX_WINDOW_BITS) return LZXENC_ERR_ARGS;
    lzx_ensure_slot_tables();

    lzx_encoder_stats local_stats;
    lzx_encoder_stats* st = stats ? stats : &local_stats;
    *st = lzx_encoder_stats();

    // The input, padded to whole frames if asked, with readable slack.
    size_t n = size;
    if (opt->pad) n = (size + LZX_FRAME_SIZE - 1) / LZX_FRAME_SIZE * LZX_FRAME_SIZE;
    std::vector<uint8_t> buf(n + ENC_INPUT_SLACK, 0);
    if (size) std::memcpy(buf.data(), data, size);

    encoder e;
    e.opt = opt;
    e.stats = st;
    e.data = buf.data();
    e.end = n;
    e.rng.state = opt->seed;
    e.win = enc_window_of(opt->window_bits);
    e.interval_bytes = static_cast<uint64_t>(opt->reset_interval) * LZX_FRAME_SIZE;
    st->input_bytes = n;

    // Translation is armed by the first block, so every frame the decoder
    // translates back is transformed here: each as long as the decoder takes
    // it, so a short last frame by its own size, which is how a decoder told
    // the exact length translates it (one of 10 bytes or fewer not at all,
    // and lzx_e8_encode leaves it so). A decoder told no length never writes
    // that frame.
    const bool translate = opt->e8 && opt->e8_size != 0;
    if (translate) {
        for (uint64_t f = 0; f * LZX_FRAME_SIZE < n && f <= E8_LAST_FRAME; f++) {
            const uint64_t at = f * LZX_FRAME_SIZE;
            const uint64_t frame_size = std::min<uint64_t>(LZX_FRAME_SIZE, n - at);
            lzx_e8_encode(buf.data() + at, static_cast<int32_t>(frame_size), static_cast<int32_t>(at),
                          static_cast<int32_t>(opt->e8_size));
        }
    }

    stream->clear();
    stream->resize(n / 2 + 64);
    e.w.out = stream;
    write_stream_header(&e);
    if (opt->chaos) encode_chaos(&e);
    else encode_normal(&e);
    // The blocks give back exactly the bytes encoded, and translation was
    // armed for the frames transformed.
    check(&e, enc_block_lengths_add_up(e.declared, e.pos, e.end));
    check(&e, !translate || e.armed);
    write_ending(&e);
    if (broken(&e)) {
        stream->clear();
        return LZXENC_ERR_CHECK;
    }
    stream->resize(e.w.used);
    return LZXENC_OK;
}
