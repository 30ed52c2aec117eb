// Code-length sections: how the main and length trees' lengths are sent, as
// changes against the lengths the arrays already hold.
#pragma once

#include <cstdint>

#include "lzx/decoder.h"

// Reads one section of code lengths (positions first .. last - 1 of lengths)
// with a pretree of its own. Runs are written whole and may pass last (the
// arrays have LZX_LENGTHS_SPARE entries of room for that).
[[nodiscard]] int32_t lzx_read_lengths(lzx_decoder* d, uint8_t* lengths, uint32_t first, uint32_t last);
