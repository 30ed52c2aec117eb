/*
 * Encodes compressed blocks bit by bit from hand-chosen tree lengths, literals and matches. A
 * block starts with put_block_header, which writes the type and size and then sends its trees as
 * differences from the lengths in held. Each section of differences is planned first, because the
 * pretree written ahead of it must cover the symbols the plan uses. The body is then written with
 * codes that block_codes_from derives from the same block_trees. One held_lengths object has to
 * pass through the blocks in stream order, since each section is encoded against what the previous
 * ones left there.
 */
#include "tests/support/canonical.h"

#include <algorithm>
#include <cassert>

canonical_code canonical_from_lengths(const uint8_t* lengths, uint32_t count) {
    canonical_code c;
    c.lengths.assign(lengths, lengths + count);
    c.codes.assign(count, 0);
    // The textbook construction: the first code of each length follows the
    // last code of the length before, shifted left by one.
    uint32_t per_length[17] = {};
    for (uint32_t s = 0; s < count; s++)
        if (lengths[s] >= 1 && lengths[s] <= 16) per_length[lengths[s]]++;
    uint32_t next[17] = {};
    uint32_t code = 0;
    for (uint32_t len = 1; len <= 16; len++) {
        // Lengths 1, 2, 2 give next[1] = 0 and next[2] = (0 + 1) << 1 = 2, so the codes are 0, 10
        // and 11. per_length[0] stays 0 because unused symbols are not counted; counting them
        // would shift every code.
        code = (code + per_length[len - 1]) << 1;
        next[len] = code;
    }
    for (uint32_t s = 0; s < count; s++)
        if (lengths[s] >= 1 && lengths[s] <= 16) c.codes[s] = next[lengths[s]]++;
    return c;
}

canonical_code canonical_from_lengths(const std::vector<uint8_t>& lengths) {
    return canonical_from_lengths(lengths.data(), static_cast<uint32_t>(lengths.size()));
}

void canonical_put(bit_writer* w, const canonical_code& code, uint32_t symbol) {
    assert(symbol < code.lengths.size());
    const uint8_t len = code.lengths[symbol];
    assert(len >= 1 && len <= 16);
    bit_writer_put(w, code.codes[symbol], len);
}

std::vector<uint8_t> canonical_complete_lengths(uint32_t count, const std::vector<uint32_t>& symbols,
                                                uint32_t deep_splits, uint32_t max_bits) {
    // A tree no deeper than max_bits has at most 2^max_bits leaves; within that bound the loop
    // below can always find a leaf to split.
    assert(symbols.size() >= 2 && symbols.size() <= (size_t{1} << max_bits));
    // Splitting a leaf of depth d into two of depth d + 1 keeps the Kraft sum at 1.
    std::vector<uint32_t> depths = {1, 1};
    for (uint32_t split = 0; depths.size() < symbols.size(); split++) {
        // An index one past the end means no leaf has been picked yet. The strict comparisons
        // below keep the earliest leaf on a tie.
        size_t pick = depths.size();
        for (size_t i = 0; i < depths.size(); i++) {
            if (depths[i] >= max_bits) continue;
            bool better =
                pick == depths.size() || (split < deep_splits ? depths[i] > depths[pick] : depths[i] < depths[pick]);
            if (better) pick = i;
        }
        assert(pick < depths.size());
        // For four symbols, deep_splits 0 gives depths 2, 2, 2, 2, while deep_splits 2 with
        // max_bits of 3 or more gives 1, 2, 3, 3 once sorted.
        depths[pick]++;
        depths.push_back(depths[pick]);
    }
    std::sort(depths.begin(), depths.end());
    std::vector<uint8_t> lengths(count, 0);
    for (size_t k = 0; k < symbols.size(); k++) {
        // Assigned depths are at least 1, so a nonzero length here means the symbol was listed
        // twice.
        assert(symbols[k] < count && lengths[symbols[k]] == 0);
        lengths[symbols[k]] = static_cast<uint8_t>(depths[k]);
    }
    return lengths;
}

static uint32_t change_symbol(uint8_t held, uint8_t wanted) {
    assert(held <= 16 && wanted <= 16);
    // Adding 17 first keeps the sum positive. Held 3 and wanted 5 give 15, and going back, 3 - 15
    // is 5 modulo 17. Equal lengths give 0.
    return static_cast<uint32_t>(held + 17 - wanted) % 17;
}

std::vector<pretree_code> plan_lengths(const uint8_t* held, const uint8_t* wanted, uint32_t first, uint32_t last,
                                       bool runs, uint32_t reach) {
    if (reach > last) {
        // The run is written whole, past last; the reader stops after it.
        for (uint32_t n = 5; n >= 4; n--) {
            // With last 249 and reach 250 the candidates are 245 and 246, longer run first. The
            // run must begin before last, while the reader still expects codes. If reach is less
            // than n, the subtraction wraps to a huge value that the start >= last test rejects.
            const uint32_t start = reach - n;
            if (start < first || start >= last) continue;
            if (!std::all_of(wanted + start, wanted + reach, [&](uint8_t v) { return v == wanted[start]; })) continue;
            // Leaving reach at 0 takes the ordinary path, which stops exactly at start, so no
            // earlier run overlaps the closing one.
            std::vector<pretree_code> codes = plan_lengths(held, wanted, first, start, runs);
            codes.push_back({19, n - 4, change_symbol(held[start], wanted[start])});
            return codes;
        }
        assert(!"no closing run of 4 or 5 equal lengths reaches the end");
    }
    std::vector<pretree_code> codes;
    uint32_t x = first;
    while (x < last) {
        if (runs) {
            uint32_t same = 1;
            while (x + same < last && wanted[x + same] == wanted[x]) same++;
            // Zero runs are tried longest form first: 60 zeros become an 18 for 51 (extra 31, the
            // most five bits hold) and then a 17 for 9 (extra 5).
            if (wanted[x] == 0 && same >= 20) {
                uint32_t n = std::min(same, 51u);
                codes.push_back({18, n - 20});
                x += n;
                continue;
            }
            if (wanted[x] == 0 && same >= 4) {
                uint32_t n = std::min(same, 19u);
                codes.push_back({17, n - 4});
                x += n;
                continue;
            }
            if (same >= 4) {
                // One value for the whole run, worked out from the first position.
                uint32_t n = std::min(same, 5u);
                codes.push_back({19, n - 4, change_symbol(held[x], wanted[x])});
                x += n;
                continue;
            }
        }
        // Leftovers too short for a run end up here: seven equal nonzero lengths give one 19
        // covering five, then two single changes.
        codes.push_back({change_symbol(held[x], wanted[x])});
        x += 1;
    }
    return codes;
}

void put_pretree_section(bit_writer* w, const uint8_t* pretree_lengths, const std::vector<pretree_code>& codes) {
    // Each length has to fit four bits, so 15 is the longest pretree code possible.
    for (uint32_t i = 0; i < 20; i++) bit_writer_put(w, pretree_lengths[i], 4);
    const canonical_code pretree = canonical_from_lengths(pretree_lengths, 20);
    for (const pretree_code& c : codes) {
        canonical_put(w, pretree, c.symbol);
        if (c.symbol == 17) bit_writer_put(w, c.extra, 4);
        if (c.symbol == 18) bit_writer_put(w, c.extra, 5);
        if (c.symbol == 19) {
            bit_writer_put(w, c.extra, 1);
            canonical_put(w, pretree, c.change);
        }
    }
}

void put_lengths_section(bit_writer* w, uint8_t* held, const uint8_t* wanted, uint32_t first, uint32_t last, bool runs,
                         uint32_t reach) {
    const std::vector<pretree_code> codes = plan_lengths(held, wanted, first, last, runs, reach);
    std::vector<uint32_t> used;
    auto use = [&used](uint32_t s) {
        if (std::find(used.begin(), used.end(), s) == used.end()) used.push_back(s);
    };
    for (const pretree_code& c : codes) {
        use(c.symbol);
        // The change after a 19 is itself written through the pretree, so it needs a code too.
        if (c.symbol == 19) use(c.change);
    }
    // A complete code needs two symbols at least; unused ones cost nothing.
    use(0);
    use(1);
    const std::vector<uint8_t> pretree = canonical_complete_lengths(20, used, 0, 15);
    put_pretree_section(w, pretree.data(), codes);
    // Later sections are encoded against these values, so held must also take in the positions a
    // closing run set beyond last.
    for (uint32_t x = first; x < std::max(last, reach); x++) held[x] = wanted[x];
}

void put_block_trees(bit_writer* w, held_lengths* held, const block_trees& trees, bool runs) {
    assert(trees.type == 1 || trees.type == 2);
    const uint32_t main_sent = 256 + 8 * trees.position_slots;
    assert(main_sent <= FIXTURE_MAIN_SYMBOLS);
    for (uint32_t s = main_sent; s < FIXTURE_MAIN_SYMBOLS; s++) assert(trees.main[s] == 0);
    if (trees.type == 2)
        for (uint8_t len : trees.aligned) bit_writer_put(w, len, 3);
    // Splitting at 256 gives each part its own pretree, and no run crosses from one into the
    // other.
    put_lengths_section(w, held->main, trees.main, 0, 256, runs);
    put_lengths_section(w, held->main, trees.main, 256, main_sent, runs);
    // Reaching past the end is requested only when the last length really changes; otherwise the
    // value in held simply carries over.
    const bool set_249 = trees.length[FIXTURE_LENGTH_SENT] != held->length[FIXTURE_LENGTH_SENT];
    put_lengths_section(w, held->length, trees.length, 0, FIXTURE_LENGTH_SENT, runs,
                        set_249 ? FIXTURE_LENGTH_SYMBOLS : 0);
}

void put_block_header(bit_writer* w, held_lengths* held, const block_trees& trees, uint32_t block_length, bool runs) {
    bit_writer_put(w, trees.type, 3);
    bit_writer_put(w, block_length >> 8, 16);
    bit_writer_put(w, block_length & 0xFF, 8);
    put_block_trees(w, held, trees, runs);
}

uint32_t fixture_slot_extra(uint32_t slot) {
    if (slot < 4) return 0;
    if (slot < 36) return slot / 2 - 1;
    return 17;
}

uint32_t fixture_slot_base(uint32_t slot) {
    uint32_t base = 0;
    // Each slot spans 2^extra values, so a base is the total size of the slots below it: slot 4
    // starts at 4, slot 5 at 6, slot 6 at 8 and slot 7 at 12.
    for (uint32_t s = 0; s < slot; s++) base += 1u << fixture_slot_extra(s);
    return base;
}

// Offset 10 becomes 12, which falls in slot 7 (12 to 15). The search starts at 3, so slots 0 to 2
// are never returned; a caller wanting those passes them to put_match itself.
uint32_t fixture_offset_slot(uint32_t offset) {
    const uint32_t formatted = offset + 2;
    uint32_t slot = 3;
    while (formatted >= fixture_slot_base(slot + 1)) slot++;
    return slot;
}

block_codes block_codes_from(const block_trees& trees) {
    return {trees.type, canonical_from_lengths(trees.main, FIXTURE_MAIN_SYMBOLS),
            canonical_from_lengths(trees.length, FIXTURE_LENGTH_SYMBOLS), canonical_from_lengths(trees.aligned, 8)};
}

uint32_t match_element(uint32_t slot, uint32_t match_length) {
    assert(match_length >= 2 && match_length <= 258);
    // Header 7 announces a length footer. Length 8 still fits as header 6, while 258 becomes
    // header 7 with footer symbol 249.
    const uint32_t header = match_length < 9 ? match_length - 2 : 7;
    return 256 + 8 * slot + header;
}

void put_literal(bit_writer* w, const block_codes& codes, uint8_t byte) {
    canonical_put(w, codes.main, byte);
}

void put_match(bit_writer* w, const block_codes& codes, uint32_t slot, uint32_t match_length, uint32_t offset_bits) {
    canonical_put(w, codes.main, match_element(slot, match_length));
    if (match_length >= 9) canonical_put(w, codes.length, match_length - 9);
    if (slot < 3) return;
    const uint32_t extra = fixture_slot_extra(slot);
    assert(extra == 0 || offset_bits < (1u << extra));
    // Slot 10 has 4 extra bits, so offset_bits 13 (1101) goes out as a plain 1 followed by the
    // aligned code for 5. With exactly 3 extra bits there is no plain part.
    if (codes.type == 2 && extra >= 3) {
        if (extra > 3) bit_writer_put(w, offset_bits >> 3, static_cast<int32_t>(extra - 3));
        canonical_put(w, codes.aligned, offset_bits & 7);
    } else if (extra > 0) {
        bit_writer_put(w, offset_bits, static_cast<int32_t>(extra));
    }
}
