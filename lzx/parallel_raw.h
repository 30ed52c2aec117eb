// Raw streams with reset points decoded on several cores, with no index of
// where each reset interval's bits begin (lzx_decode_threads and
// lzx_decode_memory_threads in lzx.h). What the threads share with the
// rest of the library is the push decoder (stream.h); this header gives the
// tests the scan that guesses where reset intervals begin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzx/lzx.h"

// The stream header every guessed start must repeat: the first one of the
// stream, read at its offset 0 (a stream whose reset intervals change their
// header has those intervals found only in order).
struct lzx_span_header {
    uint32_t translate;  // the header's flag bit
    uint32_t translation_size;
};

// Reads the stream header at the start of bytes (zeros past the end).
lzx_span_header lzx_span_header_of(const uint8_t* bytes, size_t size);

struct lzx_span_scanner;

// A scanner over input (kept by the caller) for a stream of config, whose
// reset intervals are span_bytes of output. Null when memory fails.
lzx_span_scanner* lzx_span_scanner_create(const lzx_config* config, const uint8_t* input, size_t input_bytes);
void lzx_span_scanner_destroy(lzx_span_scanner* scanner);

// Whether a reset interval may begin at the even offset at: the stream header
// is the first one's, and a block header follows whose trees, read from
// zeroed lengths, build, and whose length fits the interval (an
// uncompressed block: the repeated offsets it sets lie within the window,
// its plain bytes within the input, and where they end, the next header or
// the next interval's start may begin). A start that passes may still be
// wrong: only decoding it tells.
bool lzx_span_scanner_check(lzx_span_scanner* scanner, uint64_t at);
// The first even offset from from & ~1 on, below to, where
// lzx_span_scanner_check passes, in *at: what checking each in turn finds,
// faster, most offsets failing on the first bits of their header.
bool lzx_span_scanner_find(lzx_span_scanner* scanner, uint64_t from, uint64_t to, uint64_t* at);
