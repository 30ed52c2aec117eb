// The .lzx file format's records, to and from their bytes.
#include "container/records.h"

// xxHash compiled into this file (its functions static): the library and
// the programs that link it need no xxHash at run time, and export none of
// its names.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>

namespace {

// Turns the container's structures into fixed byte layouts and back, and computes the XXH3 hashes
// that go with them. Multi-byte numbers pass through the little-endian helpers, so the layouts
// depend on neither the host's byte order nor struct padding. The header and trailer writers store
// their fields first, then hash the bytes just written. The incremental hasher keeps its state in
// the caller's struct and needs begin, then updates, then end or free.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    // Widened before the shift: a byte promoted only to int could not be shifted by up to 56.
    for (int i = 0; i < 8; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}
// Keeps the low 32 bits of the 64-bit hash.
uint32_t check32(const void* bytes, size_t size) {
    return static_cast<uint32_t>(XXH3_64bits(bytes, size));
}

}  // namespace

uint64_t lzx_file_span_bytes(const lzx_file_header* h) {
    return static_cast<uint64_t>(h->reset_interval) * h->span_intervals * LZX_FRAME_SIZE;
}

void lzx_file_put_header(const lzx_file_header* h, uint8_t out[LZX_FILE_HEADER_BYTES]) {
    std::memcpy(out, LZX_FILE_MAGIC, sizeof LZX_FILE_MAGIC);
    out[8] = h->version;
    out[9] = h->required_flags;
    out[10] = h->optional_flags;
    out[11] = h->window_bits;
    put32(out + 12, h->reset_interval);
    put32(out + 16, h->span_intervals);
    put32(out + 20, h->e8_size);
    // Must come last, as it hashes the 24 bytes stored above.
    put32(out + 24, check32(out, 24));
}

int32_t lzx_file_parse_header(const uint8_t in[LZX_FILE_HEADER_BYTES], lzx_file_header* h) {
    if (std::memcmp(in, LZX_FILE_MAGIC, sizeof LZX_FILE_MAGIC) != 0) return LZX_ERR_FORMAT;
    // The check first: a damaged version byte is damage, not a newer file.
    if (get32(in + 24) != check32(in, 24)) return LZX_ERR_CORRUPT;
    // From here on h is filled in even when a later test refuses the header; the two returns above
    // leave it untouched.
    h->version = in[8];
    h->required_flags = in[9];
    h->optional_flags = in[10];
    h->window_bits = in[11];
    h->reset_interval = get32(in + 12);
    h->span_intervals = get32(in + 16);
    h->e8_size = get32(in + 20);
    if (h->version != LZX_FILE_VERSION || (h->required_flags & ~LZX_FILE_KNOWN_REQUIRED_FLAGS) != 0)
        return LZX_ERR_UNSUPPORTED;
    if (h->window_bits < LZX_MIN_WINDOW_BITS || h->window_bits > LZX_MAX_WINDOW_BITS) return LZX_ERR_CORRUPT;
    // Both zero or both nonzero: 0 and 0 passes, 4 and 0 does not, since the product would then
    // read as a single span.
    if ((h->reset_interval == 0) != (h->span_intervals == 0)) return LZX_ERR_CORRUPT;
    if (lzx_file_span_bytes(h) > LZX_FILE_MAX_SPAN) return LZX_ERR_CORRUPT;
    if (h->e8_size > 0x7FFFFFFFu) return LZX_ERR_CORRUPT;
    return LZX_OK;
}

void lzx_file_put_record(const lzx_file_span* s, uint8_t out[LZX_FILE_RECORD_BYTES]) {
    put64(out, s->decoded_size);
    put64(out + 8, s->encoded_size);
    put64(out + 16, s->check);
}

void lzx_file_parse_record(const uint8_t in[LZX_FILE_RECORD_BYTES], lzx_file_span* s, bool* end) {
    s->decoded_size = get64(in);
    *end = s->decoded_size == 0;
    // At an end record the bytes from in + 8 on are not read, so 8 readable bytes are enough
    // there.
    s->encoded_size = *end ? 0 : get64(in + 8);
    s->check = *end ? 0 : get64(in + 16);
}

int32_t lzx_file_hash_begin(lzx_file_hasher* h) {
    XXH3_state_t* state = XXH3_createState();
    h->state = state;
    if (!state) return LZX_ERR_MEMORY;
    XXH3_64bits_reset(state);
    return LZX_OK;
}

void lzx_file_hash_update(lzx_file_hasher* h, const void* bytes, size_t size) {
    if (size) XXH3_64bits_update(static_cast<XXH3_state_t*>(h->state), bytes, size);
}

// Going through put64 gives the same hash on hosts of either byte order.
void lzx_file_hash_u64(lzx_file_hasher* h, uint64_t value) {
    uint8_t bytes[8];
    put64(bytes, value);
    lzx_file_hash_update(h, bytes, sizeof bytes);
}

uint64_t lzx_file_hash_end(lzx_file_hasher* h) {
    // The digest has to be taken before the state is freed.
    const uint64_t check = XXH3_64bits_digest(static_cast<XXH3_state_t*>(h->state));
    lzx_file_hash_free(h);
    return check;
}

void lzx_file_hash_free(lzx_file_hasher* h) {
    XXH3_freeState(static_cast<XXH3_state_t*>(h->state));
    h->state = nullptr;
}

// Two spans take 2 * 16 + 40 = 72 bytes; none still take 40.
size_t lzx_file_trailer_bytes(uint64_t span_count) {
    return static_cast<size_t>(span_count) * LZX_FILE_INDEX_ENTRY_BYTES + LZX_FILE_TOTALS_BYTES;
}

uint32_t lzx_file_get32(const uint8_t* p) {
    return get32(p);
}

void lzx_file_put_index_entry(const lzx_file_span* s, uint8_t out[LZX_FILE_INDEX_ENTRY_BYTES]) {
    put64(out, s->decoded_size);
    put64(out + 8, s->encoded_size);
}

void lzx_file_parse_index_entry(const uint8_t in[LZX_FILE_INDEX_ENTRY_BYTES], lzx_file_span* s) {
    s->decoded_size = get64(in);
    s->encoded_size = get64(in + 8);
    // An index entry carries no check, so the field is cleared rather than left stale.
    s->check = 0;
}

void lzx_file_put_trailer(const lzx_file_span* spans, const lzx_file_totals* t, uint8_t* out) {
    uint8_t* p = out;
    for (uint64_t i = 0; i < t->span_count; i++, p += LZX_FILE_INDEX_ENTRY_BYTES)
        lzx_file_put_index_entry(&spans[i], p);
    put64(p, t->span_count);
    put64(p + 8, t->decoded_size);
    put64(p + 16, t->content_check);
    put64(p + 24, t->member_size);
    // p now stands at the totals, so the check runs from the first index entry through their first
    // 32 bytes: 32 + 32 = 64 for two spans. The end magic stays outside it.
    put32(p + 32, check32(out, static_cast<size_t>(p - out) + LZX_FILE_CHECKED_TOTALS_BYTES));
    std::memcpy(p + 36, LZX_FILE_END_MAGIC, sizeof LZX_FILE_END_MAGIC);
}

// The check at in + 32 is not compared here, because it also covers index entries that lie before
// in.
int32_t lzx_file_parse_totals(const uint8_t in[LZX_FILE_TOTALS_BYTES], lzx_file_totals* t) {
    if (std::memcmp(in + 36, LZX_FILE_END_MAGIC, sizeof LZX_FILE_END_MAGIC) != 0) return LZX_ERR_CORRUPT;
    t->span_count = get64(in);
    t->decoded_size = get64(in + 8);
    t->content_check = get64(in + 16);
    t->member_size = get64(in + 24);
    return LZX_OK;
}

// Gives the same value as a hasher fed these bytes in pieces.
uint64_t lzx_file_hash(const void* bytes, size_t size) {
    return XXH3_64bits(bytes, size);
}
