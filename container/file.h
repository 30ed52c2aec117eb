// The .lzx file layer's own settings, beside the records (records.h) and
// the public calls (lzx.h).
#pragma once

#include <cstdint>

#include "container/records.h"
#include "lzx/lzx.h"

// The default span: 256 frames (8 MiB), one reset interval. Spans are the
// units that threads may take on their own; each costs a little
// compression, since the encoder starts afresh at every reset point.
constexpr uint32_t LZX_FILE_DEFAULT_SPAN_FRAMES = 256;
// The largest span the encoder takes: it holds one in memory whole.
constexpr uint64_t LZX_FILE_MAX_ENCODE_SPAN = uint64_t{1} << 30;

// A push decoder for one span of a member, started at the span's reset
// point (its first frame), told the length the stream has at the span's
// end: how the reader decodes a span, and how the writer checks one.
[[nodiscard]] int32_t lzx_file_span_decoder(const lzx_file_header* h, uint64_t first_frame, uint64_t decoded_size,
                                            lzx_stream** stream);
