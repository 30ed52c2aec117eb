// The ground floor of the decoder: the position-slot tables and the reset
// of a stream's start. Creation, which needs every stage, is in create.cpp.
#include "lzx/decoder.h"

#include <cstring>

#include "lzx/elements.h"

// The tables hold their values from the start, so that decoders created on
// several threads at once only ever read them (see lzx_ensure_slot_tables).
#define LZX_SLOT_EXTRA_BITS                                                                                           \
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, \
        16, 16, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17
#define LZX_SLOT_BASES                                                                                                 \
    0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 3072, 4096, 6144, \
        8192, 12288, 16384, 24576, 32768, 49152, 65536, 98304, 131072, 196608, 262144, 393216, 524288, 655360, 786432, \
        917504, 1048576, 1179648, 1310720, 1441792, 1572864, 1703936, 1835008, 1966080, 2097152
uint8_t slot_extra_bits[LZX_SLOT_COUNT] = {LZX_SLOT_EXTRA_BITS};
uint32_t slot_base[LZX_SLOT_COUNT] = {LZX_SLOT_BASES};

namespace {
constexpr uint8_t SLOT_EXTRA_BITS[] = {LZX_SLOT_EXTRA_BITS};
constexpr uint32_t SLOT_BASES[] = {LZX_SLOT_BASES};
constexpr bool slot_values_follow_the_rule() {
    for (uint32_t n = 0; n < LZX_SLOT_COUNT; n++)
        if (SLOT_EXTRA_BITS[n] != lzx_slot_extra_bits_of(n) || SLOT_BASES[n] != lzx_slot_base_of(n)) return false;
    return true;
}
static_assert(sizeof SLOT_EXTRA_BITS == LZX_SLOT_COUNT && sizeof SLOT_BASES == 4 * LZX_SLOT_COUNT &&
                  slot_values_follow_the_rule(),
              "the slot tables' starting values are the format's");
}  // namespace

void lzx_build_slot_tables() {
    std::memcpy(slot_extra_bits, SLOT_EXTRA_BITS, sizeof SLOT_EXTRA_BITS);
    std::memcpy(slot_base, SLOT_BASES, sizeof SLOT_BASES);
}

void lzx_ensure_slot_tables() {
    if (std::memcmp(slot_extra_bits, SLOT_EXTRA_BITS, sizeof SLOT_EXTRA_BITS) != 0 ||
        std::memcmp(slot_base, SLOT_BASES, sizeof SLOT_BASES) != 0)
        lzx_build_slot_tables();
}

void lzx_reset(lzx_decoder* d) {
    d->r0 = d->r1 = d->r2 = 1;
    d->block_type = 0;
    d->header_read = 0;
    d->block_remaining = 0;
    std::memset(d->main_lengths, 0, LZX_MAIN_SYMBOLS);
    std::memset(d->length_lengths, 0, LZX_LENGTH_SYMBOLS);
}
