// The two ways lzx_decode_memory can decode, for the tests and fuzz targets
// that compare them: straight into the output buffer (what it does), and
// through lzx_decode's ring window and the io_system, as it did before, which
// is the definition of its results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzx/lzx.h"

struct lzx_memory_paths {
    bool ring;          // lzx_decode over the memory io_system, rather than direct decoding
    bool careful_only;  // the careful path alone (decoder.h), on either
};

// lzx_decode_memory on the chosen path: the same arguments, results and
// output bytes. Bytes of output past *output_bytes may have been written by
// direct decoding, never by the ring path.
[[nodiscard]] int32_t lzx_decode_memory_on(const lzx_memory_paths* paths, const void* input, size_t input_bytes,
                                           void* output, size_t output_capacity, const lzx_config* config,
                                           size_t* output_bytes);
