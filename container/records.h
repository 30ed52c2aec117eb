// The records of the .lzx file format (doc/file-format.md): the member
// header, the span records, the index and the totals, each written to and
// read from its bytes, with the checks that go with them. Nothing here
// encodes or decodes a stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzx/lzx.h"

constexpr uint8_t LZX_FILE_MAGIC[8] = {0xB3, 0x4C, 0x5A, 0x58, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint8_t LZX_FILE_END_MAGIC[4] = {0x1A, 0x58, 0x5A, 0x4C};
constexpr uint8_t LZX_FILE_VERSION = 1;
// Flags a reader must know to read a member, and flags it may ignore: none
// are defined in version 1.
constexpr uint8_t LZX_FILE_KNOWN_REQUIRED_FLAGS = 0;

constexpr size_t LZX_FILE_HEADER_BYTES = 28;
constexpr size_t LZX_FILE_RECORD_BYTES = 24;
constexpr size_t LZX_FILE_END_RECORD_BYTES = 8;
constexpr size_t LZX_FILE_INDEX_ENTRY_BYTES = 16;
constexpr size_t LZX_FILE_TOTALS_BYTES = 40;
// The largest span, in bytes.
constexpr uint64_t LZX_FILE_MAX_SPAN = uint64_t{1} << 40;

struct lzx_file_header {
    uint8_t version;
    uint8_t required_flags;
    uint8_t optional_flags;
    uint8_t window_bits;
    uint32_t reset_interval;
    uint32_t span_intervals;
    uint32_t e8_size;
};

// A span's record, and its entry in the index (the same sizes without the
// check).
struct lzx_file_span {
    uint64_t decoded_size;
    uint64_t encoded_size;
    uint64_t check;
};

struct lzx_file_totals {
    uint64_t span_count;
    uint64_t decoded_size;
    uint64_t content_check;
    uint64_t member_size;
};

// The span size in bytes that a header gives; 0 when the member has a
// single span of any size (no reset interval).
uint64_t lzx_file_span_bytes(const lzx_file_header* h);

void lzx_file_put_header(const lzx_file_header* h, uint8_t out[LZX_FILE_HEADER_BYTES]);
// LZX_OK; LZX_ERR_FORMAT when the magic is not there; LZX_ERR_UNSUPPORTED
// for a version or a required flag this reader does not know; LZX_ERR_CORRUPT
// for a failed check or a value out of its rules.
int32_t lzx_file_parse_header(const uint8_t in[LZX_FILE_HEADER_BYTES], lzx_file_header* h);

void lzx_file_put_record(const lzx_file_span* s, uint8_t out[LZX_FILE_RECORD_BYTES]);
// Reads a span record; *end is set when the bytes begin an end record (a
// decoded size of 0), of which only the first LZX_FILE_END_RECORD_BYTES
// belong to it.
void lzx_file_parse_record(const uint8_t in[LZX_FILE_RECORD_BYTES], lzx_file_span* s, bool* end);

// XXH3-64 over bytes that come in pieces: a span's decoded bytes, the
// spans' checks for the content check, an index for its check.
struct lzx_file_hasher {
    void* state;  // XXH3 state; null before begin and after end
};
int32_t lzx_file_hash_begin(lzx_file_hasher* h);  // LZX_ERR_MEMORY when no state could be had
void lzx_file_hash_update(lzx_file_hasher* h, const void* bytes, size_t size);
void lzx_file_hash_u64(lzx_file_hasher* h, uint64_t value);  // as 8 little-endian bytes
uint64_t lzx_file_hash_end(lzx_file_hasher* h);              // releases the state
void lzx_file_hash_free(lzx_file_hasher* h);

// The trailer: the index of count spans and the totals, with its check and
// end magic. out has room for lzx_file_trailer_bytes(count).
size_t lzx_file_trailer_bytes(uint64_t span_count);
void lzx_file_put_trailer(const lzx_file_span* spans, const lzx_file_totals* t, uint8_t* out);
// Reads the totals (the last LZX_FILE_TOTALS_BYTES of a trailer); LZX_OK or
// LZX_ERR_CORRUPT (no end magic).
int32_t lzx_file_parse_totals(const uint8_t in[LZX_FILE_TOTALS_BYTES], lzx_file_totals* t);
// The first 32 bytes of the totals, which the index check covers after the
// index entries.
constexpr size_t LZX_FILE_CHECKED_TOTALS_BYTES = 32;
uint32_t lzx_file_get32(const uint8_t* p);
void lzx_file_put_index_entry(const lzx_file_span* s, uint8_t out[LZX_FILE_INDEX_ENTRY_BYTES]);
void lzx_file_parse_index_entry(const uint8_t in[LZX_FILE_INDEX_ENTRY_BYTES], lzx_file_span* s);

// A span's decoded bytes, hashed as they go.
uint64_t lzx_file_hash(const void* bytes, size_t size);
