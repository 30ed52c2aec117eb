// Writing compressed blocks for hand-made fixtures: canonical codes from code
// lengths, complete length sets, code-length sections with their pretree,
// block headers with their trees, and the elements of a block body.
//
// Everything here follows the stream format directly and shares no code with
// the decoder, so that a fixture is an independent statement of the format.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/bit_writer.h"

// The canonical code of a tree: codes are given out by increasing length,
// then increasing symbol, each one the previous plus one, extended by zero
// bits where the length grows. Symbols of length 0 or above 16 get no code.
struct canonical_code {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;  // codes[s]: the low lengths[s] bits, sent most significant first
};

canonical_code canonical_from_lengths(const uint8_t* lengths, uint32_t count);
canonical_code canonical_from_lengths(const std::vector<uint8_t>& lengths);
// Writes the code of a symbol that has one (asserts otherwise).
void canonical_put(bit_writer* w, const canonical_code& code, uint32_t symbol);

// Code lengths over count symbols in which exactly the listed symbols (two or
// more, no repeats) have codes, forming a complete code (Kraft sum exactly 1).
// Built by splitting leaves of a two-leaf tree: the first deep_splits splits
// take the deepest leaf that may still grow (a ladder towards max_bits), the
// others the shallowest. Lengths go out shortest first in the order the
// symbols are listed, so list the ones to be cheap first.
std::vector<uint8_t> canonical_complete_lengths(uint32_t count, const std::vector<uint32_t>& symbols,
                                                uint32_t deep_splits, uint32_t max_bits);

// One pretree code of a code-length section and the fields that follow it.
struct pretree_code {
    uint32_t symbol;      // 0..16: change at one position; 17, 18, 19: runs
    uint32_t extra = 0;   // the V field of 17 (4 bits), 18 (5 bits) and 19 (1 bit)
    uint32_t change = 0;  // after 19: the pretree symbol S applied to the whole run
};

// Pretree codes that turn held[first .. last - 1] into wanted[first .. last - 1]
// (both 0..16): changes (held - wanted) mod 17, and with runs also 18 and 17
// for runs of zeros and 19 for runs of 4 or 5 equal lengths. Runs never pass
// last, so positions from last on are left as they are, unless reach is
// above last: then positions up to reach - 1 are set too, by a closing run of
// 19 over the last 4 or 5 positions before reach (which must be equal in
// wanted). That is the only way a stream sets a length past last, such as
// that of length symbol 249 (a match of 258 bytes).
std::vector<pretree_code> plan_lengths(const uint8_t* held, const uint8_t* wanted, uint32_t first, uint32_t last,
                                       bool runs, uint32_t reach = 0);
// Writes one section: the 20 four-bit pretree lengths, then the codes.
void put_pretree_section(bit_writer* w, const uint8_t* pretree_lengths, const std::vector<pretree_code>& codes);
// Plans and writes the section that turns held into wanted over first .. last - 1
// (and up to reach - 1, as above), with a complete pretree over the symbols
// it uses, and updates held to match.
void put_lengths_section(bit_writer* w, uint8_t* held, const uint8_t* wanted, uint32_t first, uint32_t last, bool runs,
                         uint32_t reach = 0);

// Array sizes of the trees (as the decoder builds them) and the counts sent.
constexpr uint32_t FIXTURE_MAIN_SYMBOLS = 656;
constexpr uint32_t FIXTURE_MAIN_SENT = 256 + 8 * 30;  // 496
constexpr uint32_t FIXTURE_LENGTH_SYMBOLS = 250;
constexpr uint32_t FIXTURE_LENGTH_SENT = 249;

// The main and length code lengths that carry over from block to block, as
// the decoder holds them (zero at the start of a stream).
struct held_lengths {
    uint8_t main[FIXTURE_MAIN_SYMBOLS] = {};
    uint8_t length[FIXTURE_LENGTH_SYMBOLS] = {};
};

// The trees of one verbatim (type 1) or aligned offset (type 2) block.
struct block_trees {
    uint32_t type = 1;
    uint32_t position_slots = 30;             // of the window: 256 + 8 x slots main lengths are sent
    uint8_t aligned[8] = {};                  // type 2 only; plain 3-bit lengths, 0..7
    uint8_t main[FIXTURE_MAIN_SYMBOLS] = {};  // elements past those sent are never sent: keep them 0
    // Symbol 249 is not sent on its own: when it changes, lengths 245 .. 249
    // or 246 .. 249 must be equal, for the closing run that sets it.
    uint8_t length[FIXTURE_LENGTH_SYMBOLS] = {};
};

// The tree section that follows a block header: aligned lengths (type 2),
// the two main sections and the length section. held advances to the trees.
void put_block_trees(bit_writer* w, held_lengths* held, const block_trees& trees, bool runs);
// Block type, 24-bit block length, then the tree section.
void put_block_header(bit_writer* w, held_lengths* held, const block_trees& trees, uint32_t block_length, bool runs);
// Position slots: extra offset bits and base of a slot, from the format's
// rule (0 extra bits for slots 0..3, slot / 2 - 1 up to 35, then 17).
uint32_t fixture_slot_extra(uint32_t slot);
uint32_t fixture_slot_base(uint32_t slot);
// The slot of a match offset sent explicitly (offset + 2 lies in the slot's range).
uint32_t fixture_offset_slot(uint32_t offset);

// Codes of one block, for writing its elements.
struct block_codes {
    uint32_t type;
    canonical_code main, length, aligned;
};
block_codes block_codes_from(const block_trees& trees);

// The main element of a match: 256 + 8 * slot + length header.
uint32_t match_element(uint32_t slot, uint32_t match_length);
void put_literal(bit_writer* w, const block_codes& codes, uint8_t byte);
// A match: main element, length footer for lengths from 9, then for slots
// from 3 on the offset's extra bits, offset + 2 - base of the slot (slots 0..2
// take no extra bits and give offset_bits no meaning). In an aligned offset
// block the low 3 of them go through the aligned offset tree when the slot
// has 3 or more extra bits.
void put_match(bit_writer* w, const block_codes& codes, uint32_t slot, uint32_t match_length, uint32_t offset_bits);
