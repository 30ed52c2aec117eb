// The .lzx file layer's own settings, beside the records (records.h) and
// the public calls (lzx.h).
#pragma once

#include <cstdint>

#include "lzx/lzx.h"

// The default span: 256 frames (8 MiB), one reset interval. Spans are the
// units that threads may take on their own; each costs a little
// compression, since the encoder starts afresh at every reset point.
constexpr uint32_t LZX_FILE_DEFAULT_SPAN_FRAMES = 256;
// The largest span the encoder takes: it holds one in memory whole.
constexpr uint64_t LZX_FILE_MAX_ENCODE_SPAN = uint64_t{1} << 30;
