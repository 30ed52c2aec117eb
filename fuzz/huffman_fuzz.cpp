// Fuzz target "huffman": bytes become code lengths for one of the decoder's
// four trees, huffman_build_table builds the table, and decode_symbol reads
// it back; for the three trees that the fast loop reads (main, length,
// aligned), huffman_build_fast_table then builds the fast table of accepted
// lengths, with the index size the decoder gives it, and it must decode
// what the node table decodes.
//
//   byte 0  bits 0-1: the tree (SHAPES below); bits 2-4: how the remaining
//           bytes become lengths (see lengths_from); bits 5-7 and byte 1:
//           the value the tables are filled with before the builds, so
//           that no build can lean on what a table held
//   rest    one length per symbol, or (index, length) pairs; missing ones are 0
//
// What must hold:
//  - the build accepts exactly the lengths that a canonical code allows: the
//    codes of up to table_bits bits fill the direct part exactly, or the codes
//    of 1 to 16 bits cover the code space exactly, or every length is 0;
//  - where it accepts a complete code, every symbol's canonical code (by
//    length, then symbol; most significant bit first) decodes to that symbol
//    and consumes exactly its length, whatever bits follow, with only the 16
//    bits that a lookup makes sure of held; a code of up to table_bits bits
//    owns all of its direct entries;
//  - in an empty table every lookup fails with LZX_ERR_DECODE, stored, and
//    consumes nothing;
//  - the fast table gives for every 16-bit window (checked through every
//    direct index, see check_fast_table) the node table's symbol, as its
//    payload (a distinctive one per symbol for the main tree, symbol << 16
//    otherwise), and the node table's length, read through the direct entry
//    or the subtable it names, which lies inside the room the decoder gives
//    the table; where the node table fails, the direct entry is
//    HUFFMAN_FAST_FAIL with HUFFMAN_FAST_SUBTABLE;
//  - nothing is read or written outside the lengths and the tables: canaries
//    sit on both sides of each table (poisoned under AddressSanitizer, so
//    that reads are caught too), and the lengths are an allocation of their
//    exact size.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "lzx/decoder.h"
#include "lzx/huffman.h"
#include "tests/support/poison.h"

namespace {

struct shape {
    uint32_t symbols;
    uint32_t table_bits;
    uint32_t max_length;    // what the stream format can send for this tree
    uint32_t fast_bits;     // index bits of the decoder's fast table; 0: it has none
    uint32_t fast_entries;  // the room the decoder gives that table
    bool payloads;          // the decoder passes a payload array (main tree) or null
};
// A fast table may index fewer bits than its node table, so lengths whose
// short codes fill the node table's direct part can still put codes in the
// fast table's subtables; the pretree's indexes more, so such lengths put
// codes that the node table ignores within the fast table's index. The
// aligned tree's codes fit its direct part, so the decoder gives it no
// subtable room.
constexpr shape SHAPES[4] = {
    {LZX_PRETREE_SYMBOLS, LZX_PRETREE_TABLE_BITS, 15, LZX_PRETREE_FAST_BITS,
     lzx_fast_table_entries(LZX_PRETREE_SYMBOLS, LZX_PRETREE_FAST_BITS), false},
    {LZX_MAIN_SYMBOLS, LZX_MAIN_TABLE_BITS, 16, LZX_MAIN_FAST_BITS,
     lzx_fast_table_entries(LZX_MAIN_SYMBOLS, LZX_MAIN_FAST_BITS), true},
    {LZX_LENGTH_SYMBOLS, LZX_LENGTH_TABLE_BITS, 16, LZX_LENGTH_FAST_BITS,
     lzx_fast_table_entries(LZX_LENGTH_SYMBOLS, LZX_LENGTH_FAST_BITS), false},
    {LZX_ALIGNED_SYMBOLS, LZX_ALIGNED_TABLE_BITS, 7, LZX_ALIGNED_TABLE_BITS, 1u << LZX_ALIGNED_TABLE_BITS, false},
};

constexpr size_t CANARY_ENTRIES = 64;
constexpr uint16_t CANARY = 0xC3A5;
constexpr uint32_t FAST_CANARY = 0xC3A5C3A5;
// More than a subtable, so that a table that runs over its room by a whole
// subtable still lands in the canaries.
constexpr size_t FAST_CANARY_ENTRIES = 1024;

// Main tree payloads unlike symbol << 16: a distinct value per symbol in bits
// 16 to 28, and patterns in bits 6 to 15 and 31, which payloads may use too.
const uint32_t* fast_payloads() {
    static const auto* payloads = [] {
        auto* p = new uint32_t[LZX_MAIN_SYMBOLS];
        for (uint32_t s = 0; s < LZX_MAIN_SYMBOLS; s++)
            p[s] = ((s * 2731 + 1234) & 0x1FFF) << 16 | ((s * 37) & 0x3FF) << 6 | (s & 1) << 31;
        return p;
    }();
    return payloads;
}

// Gives unused symbols the lengths that the code space still lacks, largest
// share first, so that many inputs become complete codes. An over-full set,
// or one already complete, is left as it is.
void complete(std::vector<uint8_t>& lengths) {
    uint64_t used = 0;  // in 2^-16 of the code space
    for (uint8_t len : lengths)
        if (len >= 1 && len <= 16) used += 1u << (16 - len);
    if (used >= 65536) return;
    uint64_t missing = 65536 - used;
    size_t next = 0;
    for (int32_t len = 1; len <= 16 && missing; len++) {
        const uint64_t share = 1u << (16 - len);
        while (missing >= share) {
            while (next < lengths.size() && lengths[next] != 0) next++;
            if (next == lengths.size()) return;
            lengths[next++] = static_cast<uint8_t>(len);
            missing -= share;
        }
    }
}

// mode 0: byte % 17; 1: the byte as it is, values above 16 included;
// 2: byte % (the tree's longest length + 1), completed; 3: byte % 17,
// completed; 4: (index, byte % 17) pairs over zeros, completed; 5: the same,
// not completed; 6: byte % 17 with lengths above table_bits made rare,
// completed; 7: the byte as it is, completed.
std::vector<uint8_t> lengths_from(const shape& s, uint32_t mode, const uint8_t* p, size_t n) {
    std::vector<uint8_t> lengths(s.symbols, 0);
    if (mode == 4 || mode == 5) {
        for (size_t i = 0; i + 1 < n; i += 2) lengths[p[i] % s.symbols] = static_cast<uint8_t>(p[i + 1] % 17);
    } else {
        for (size_t i = 0; i < s.symbols && i < n; i++) {
            switch (mode) {
                case 1:
                case 7: lengths[i] = p[i]; break;
                case 2: lengths[i] = static_cast<uint8_t>(p[i] % (s.max_length + 1)); break;
                case 6: lengths[i] = static_cast<uint8_t>(p[i] < 0xF0 ? p[i] % (s.table_bits + 1) : p[i] % 17); break;
                default: lengths[i] = static_cast<uint8_t>(p[i] % 17); break;
            }
        }
    }
    if (mode != 0 && mode != 1 && mode != 5) complete(lengths);
    return lengths;
}

enum table_kind { REFUSED, EMPTY, DIRECT_ONLY, COMPLETE };

// What the build must make of these lengths.
table_kind expected_kind(const shape& s, const std::vector<uint8_t>& lengths) {
    uint64_t direct = 0, space = 0;
    bool all_zero = true;
    for (uint8_t len : lengths) {
        if (len != 0) all_zero = false;
        if (len >= 1 && len <= s.table_bits) direct += 1u << (s.table_bits - len);
        if (len >= 1 && len <= 16) space += 1u << (16 - len);
    }
    const uint64_t size = 1u << s.table_bits;
    if (direct > size) return REFUSED;
    if (direct == size) return space == 65536 ? COMPLETE : DIRECT_ONLY;
    if (space > 65536) return REFUSED;
    if (space == 65536) return COMPLETE;
    return all_zero ? EMPTY : REFUSED;
}

int32_t no_read(io_file, void*, int32_t) {
    FUZZ_CHECK(false, "a lookup with 16 bits held reads no input");
    return -1;
}

// A decoder record for the lookups only: bits are put straight into its bit
// buffer, and any attempt to read input aborts.
lzx_decoder* lookup_decoder() {
    static const io_system sys = {nullptr, nullptr, no_read, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr};
    static lzx_decoder* d = [] {
        auto* rec = new lzx_decoder();
        rec->sys = &sys;
        return rec;
    }();
    return d;
}

// Looks up with `bits_left` bits in the buffer; returns the result code.
int32_t lookup(const huffman_tree& tree, uint32_t buffer, int32_t bits_left, uint32_t* symbol) {
    lzx_decoder* d = lookup_decoder();
    d->bit_buffer = buffer;
    d->bits_left = bits_left;
    d->error = LZX_OK;
    d->in_ptr = d->in_end = nullptr;
    return decode_symbol(d, &tree, symbol);
}

void check_code(const huffman_tree& tree, uint32_t symbol, uint32_t code, uint32_t len) {
    const uint32_t top = code << (32 - len);
    // Any bits may follow the code; with 16 bits held, those below are zero.
    const struct {
        uint32_t buffer;
        int32_t bits_left;
    } cases[] = {
        {top, 32},
        {top | (len < 32 ? 0xFFFFFFFFu >> len : 0), 32},
        {top | (len < 16 ? (0xFFFFu >> len) << 16 : 0), 16},
        {top | (len < 16 ? (0xA5A5u >> len) << 16 : 0), 16},
    };
    for (const auto& c : cases) {
        uint32_t got = 0xFFFFFFFF;
        lzx_decoder* d = lookup_decoder();
        FUZZ_CHECK(lookup(tree, c.buffer, c.bits_left, &got) == LZX_OK, "a complete code resolves every codeword");
        FUZZ_CHECK(got == symbol, "a codeword decodes to its own symbol");
        FUZZ_CHECK(d->bits_left == c.bits_left - static_cast<int32_t>(len), "a lookup consumes the code's length");
        FUZZ_CHECK(d->bit_buffer == (len >= 32 ? 0 : c.buffer << len), "the bits after the code stay");
    }
}

// What the fast table makes of 16 stream bits: the code entry (never 0, as
// its length is not), or 0 where the table says the tree is empty.
uint32_t fast_decode(const shape& s, const uint32_t* fast, uint32_t window) {
    const uint32_t sub_bits = HUFFMAN_MAX_CODE_BITS - s.fast_bits;
    const uint32_t entry = fast[window >> sub_bits];
    if (!(entry & HUFFMAN_FAST_SUBTABLE)) return entry;
    if (entry & HUFFMAN_FAST_FAIL) return 0;
    const uint32_t sub = entry >> 8 & 0x3FFFFF;
    FUZZ_CHECK(sub >= (1u << s.fast_bits) && sub + (1u << sub_bits) <= s.fast_entries,
               "a subtable lies in the room behind the direct part");
    const uint32_t code = fast[sub + (window & ((1u << sub_bits) - 1))];
    FUZZ_CHECK(!(code & HUFFMAN_FAST_EXCEPTIONAL), "a subtable entry is a code");
    return code;
}

// Builds the fast table of accepted lengths and compares it with the node
// table. A lookup for each of the 65536 windows would slow every run by a
// factor of ten; this visits fewer and still misses no difference. Under a
// direct index that holds a code, the fast table gives one answer for all
// its windows. Where the node table gives that answer for the first and the
// last of them, it gives it for all: a code no longer than the fast index
// owns all of its node table direct entries (checked above), which span
// those windows, so no other code fits in between. So those two windows are compared; under a
// subtable reference, every window is.
void check_fast_table(const shape& s, const huffman_tree& tree, uint16_t fill) {
    std::vector<uint32_t> buffer(FAST_CANARY_ENTRIES + s.fast_entries + FAST_CANARY_ENTRIES, FAST_CANARY);
    uint32_t* fast = buffer.data() + FAST_CANARY_ENTRIES;
    for (size_t i = 0; i < s.fast_entries; i++) fast[i] = uint32_t{fill} * 0x10001u;
    poison_region(buffer.data(), FAST_CANARY_ENTRIES * sizeof(uint32_t));
    poison_region(fast + s.fast_entries, FAST_CANARY_ENTRIES * sizeof(uint32_t));

    const uint32_t* payloads = s.payloads ? fast_payloads() : nullptr;
    huffman_build_fast_table(s.symbols, s.fast_bits, tree.lengths, payloads, fast);

    lzx_decoder* d = lookup_decoder();
    auto compare = [&](uint32_t window) {
        uint32_t symbol = 0;
        const int32_t rc = lookup(tree, window << 16, 16, &symbol);
        const uint32_t got = fast_decode(s, fast, window);
        if (rc != LZX_OK) {
            FUZZ_CHECK(rc == LZX_ERR_DECODE && got == 0, "the fast table fails where the node table fails");
            return;
        }
        const uint32_t consumed = static_cast<uint32_t>(16 - d->bits_left);
        const uint32_t payload = payloads ? payloads[symbol] : symbol << 16;
        FUZZ_CHECK(got == (payload | consumed), "the fast table gives the node table's symbol and length");
    };
    const uint32_t sub_bits = HUFFMAN_MAX_CODE_BITS - s.fast_bits;
    const uint32_t last = (1u << sub_bits) - 1;
    for (uint32_t i = 0; i < 1u << s.fast_bits; i++) {
        const uint32_t first = i << sub_bits;
        if ((fast[i] & HUFFMAN_FAST_EXCEPTIONAL) == HUFFMAN_FAST_SUBTABLE) {
            for (uint32_t w = 0; w <= last; w++) compare(first + w);
        } else {
            compare(first);
            compare(first + last);
        }
    }

    unpoison_region(buffer.data(), FAST_CANARY_ENTRIES * sizeof(uint32_t));
    unpoison_region(fast + s.fast_entries, FAST_CANARY_ENTRIES * sizeof(uint32_t));
    for (size_t i = 0; i < FAST_CANARY_ENTRIES; i++) {
        FUZZ_CHECK(buffer[i] == FAST_CANARY, "nothing is written before the fast table");
        FUZZ_CHECK(fast[s.fast_entries + i] == FAST_CANARY, "nothing is written after the fast table's room");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const shape& s = SHAPES[data[0] & 3];
    const uint32_t mode = (data[0] >> 2) & 7;
    const uint16_t fill = static_cast<uint16_t>((data[0] >> 5) << 8 | data[1]);
    const size_t entries = lzx_table_entries(s.symbols, s.table_bits);

    // Exactly sized, so that AddressSanitizer sees any read past the last symbol.
    const std::vector<uint8_t> chosen = lengths_from(s, mode, data + 2, size - 2);
    auto* lengths = new uint8_t[s.symbols];
    std::memcpy(lengths, chosen.data(), s.symbols);

    std::vector<uint16_t> buffer(CANARY_ENTRIES + entries + CANARY_ENTRIES, CANARY);
    uint16_t* table = buffer.data() + CANARY_ENTRIES;
    for (size_t i = 0; i < entries; i++) table[i] = fill;
    poison_region(buffer.data(), CANARY_ENTRIES * sizeof(uint16_t));
    poison_region(table + entries, CANARY_ENTRIES * sizeof(uint16_t));

    const int32_t built = huffman_build_table(s.symbols, s.table_bits, lengths, table);
    const table_kind kind = expected_kind(s, chosen);
    FUZZ_CHECK(built == 0 || built == 1, "the build answers 0 or 1");
    FUZZ_CHECK((built == 0) == (kind != REFUSED), "the build accepts exactly the usable code lengths");
    FUZZ_CHECK(std::memcmp(lengths, chosen.data(), s.symbols) == 0, "the build only reads the lengths");

    const huffman_tree tree = {table, lengths, s.symbols, s.table_bits};
    const uint32_t direct = 1u << s.table_bits;
    const uint32_t first_node = direct >> 1;
    if (kind == EMPTY) {
        for (uint32_t i = 0; i < direct; i++)
            FUZZ_CHECK(table[i] == HUFFMAN_EMPTY, "an empty table is all empty marker");
        const uint32_t patterns[] = {0, 0xFFFFFFFFu, 0x80000000u, 0x12345678u};
        for (uint32_t bits : patterns) {
            uint32_t symbol;
            lzx_decoder* d = lookup_decoder();
            FUZZ_CHECK(lookup(tree, bits, 32, &symbol) == LZX_ERR_DECODE, "a lookup in an empty table fails");
            FUZZ_CHECK(d->error == LZX_ERR_DECODE, "the failure is stored");
            FUZZ_CHECK(d->bits_left == 32 && d->bit_buffer == bits, "a failed lookup consumes nothing");
        }
    } else if (kind == DIRECT_ONLY || kind == COMPLETE) {
        for (uint32_t i = 0; i < direct; i++)
            FUZZ_CHECK(table[i] < s.symbols || (table[i] >= first_node && table[i] < first_node + s.symbols),
                       "a full direct part holds symbols and nodes only");
        // Canonical codes: by length, then symbol, each the one before plus
        // one, shifted left where the length grows.
        const uint32_t longest = kind == COMPLETE ? 16 : s.table_bits;
        uint32_t code = 0;
        for (uint32_t len = 1; len <= longest; len++) {
            for (uint32_t sym = 0; sym < s.symbols; sym++) {
                if (lengths[sym] != len) continue;
                check_code(tree, sym, code, len);
                if (len <= s.table_bits) {
                    const uint32_t span = 1u << (s.table_bits - len);
                    const uint32_t start = code << (s.table_bits - len);
                    for (uint32_t i = start; i < start + span; i++)
                        FUZZ_CHECK(table[i] == sym, "a short code owns all of its direct entries");
                }
                code++;
            }
            code <<= 1;
        }
    }

    if (kind != REFUSED && s.fast_bits != 0) {
        check_fast_table(s, tree, fill);
        FUZZ_CHECK(std::memcmp(lengths, chosen.data(), s.symbols) == 0, "the fast build only reads the lengths");
    }

    unpoison_region(buffer.data(), CANARY_ENTRIES * sizeof(uint16_t));
    unpoison_region(table + entries, CANARY_ENTRIES * sizeof(uint16_t));
    for (size_t i = 0; i < CANARY_ENTRIES; i++) {
        FUZZ_CHECK(buffer[i] == CANARY, "nothing is written before the table");
        FUZZ_CHECK(table[entries + i] == CANARY, "nothing is written after the table");
    }
    delete[] lengths;
    return 0;
}
