// Raw streams with reset points on several cores, with no index: where each
// reset interval (a span, here) begins in the input is found by guessing and
// proved by decoding, and the bytes written are exactly those of the
// sequential decoder, lzx_decode_memory, on every stream.
//
// The input is cut into parts. A worker scans its part, 16-bit word by
// word, for the first offset where a span may begin (lzx_span_scanner_find),
// decodes a span from there as a push decoder started at a reset point
// would, straight into a buffer (lzx_decode_span_direct), and, when that
// span ends as a span should, decodes the next one from where it ended, and
// so on: a chain, until a span begins past the part. A guess that fails to
// decode a span is dropped and the scan goes on behind it; so does it when
// a chain breaks, behind the chain's first guess.
//
// The calling thread accepts spans in order. It knows where the first one
// begins (offset 0) and, once a span is accepted, where the next one does:
// where its decoder stopped. A span decoded from that offset is accepted as
// it is when it cannot differ from the stream decoded from its start:
//  - a reset point clears the repeated offsets and code lengths but not the
//    window, so a span decoded without what came before differs only where
//    a match reaches back before the bytes its decoder held (the decoders
//    watch for that, lzx_stream_watch_reach); spans after the first of a
//    chain are given their predecessor's bytes, which are right only if the
//    predecessor is the span accepted before them;
//  - call translation depends on the frame number and on the stream headers
//    of the spans before, unknown to a guessed start: so no worker
//    translates (its decoder is told a frame past the last translated one,
//    LZX_E8_LAST_FRAME, and a length that far on), and each accepted span is
//    translated afterwards at its true position. Whether translation was
//    armed never matters here: every 0xE8 byte a decoder puts into its
//    window comes from a literal or an uncompressed block, which arm it
//    first, and a frame without one is the same translated or not;
//  - a span whose decoder is limited otherwise than the stream's own (its
//    length ends inside the span) is not guessed at all.
// Anything else, a start not found, a span that reached back, the last
// span of a stream with a length, a span that failed (whose failure the push
// decoder tells exactly), is decoded again by the calling thread,
// from the accepted offset with the accepted bytes before it: the
// sequential decoder's state at that point, as lzx_stream_create_at takes
// it. The translation position is carried along as the sequential decoder
// counts it: through every frame of a span whose header has a translation
// size.
//
// How a span ends decides what comes next. A span that delivered its frames
// with its last block complete, the padding byte of an uncompressed block of
// odd length taken and the end of the input not reached, leaves a decoder
// at the next reset point in the state of a fresh one at that offset. A span
// that ended otherwise ends the stream within the next frame, with nothing
// more delivered (a block crossing the reset point fails there; the end of
// the input leaves only zero bits); its result is what a decoder started at
// the span with the stream's own length then gives.
#include "lzx/parallel_raw.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "lzx/decoder.h"
#include "lzx/e8_translate.h"
#include "lzx/frame_loop.h"
#include "lzx/memory_decode.h"
#include "lzx/stream.h"
#include "lzx/workers.h"

// ---- The scan ------------------------------------------------------------

namespace {

// The scratch decoder's io_system: its input is the caller's memory (see
// lzx_span_scanner_check), so a read is only ever the end of it.
io_file scan_open(const io_system*, const char*, int32_t) {
    return nullptr;
}
int32_t scan_close(io_file) {
    return 0;
}
int32_t scan_read(io_file, void*, int32_t) {
    return 0;
}
int32_t scan_write(io_file, const void*, int32_t) {
    return -1;
}
int32_t scan_seek(io_file, int32_t, int32_t) {
    return -1;
}
int32_t scan_tell(io_file) {
    return 0;
}
void scan_message(io_file, const char*, ...) {}
void* scan_alloc(const io_system*, int32_t bytes) {
    return bytes < 0 ? nullptr : std::malloc(static_cast<size_t>(bytes));
}
void scan_free(void* pointer) {
    std::free(pointer);
}
void scan_copy(const void* source, void* destination, int32_t bytes) {
    if (bytes > 0) std::memcpy(destination, source, static_cast<size_t>(bytes));
}
const io_system scan_system = {scan_open, scan_close,   scan_read,  scan_write, scan_seek,
                               scan_tell, scan_message, scan_alloc, scan_free,  scan_copy};

// The bits a quick look at a start takes, at most: a stream header with a
// translation size (33), a block header (27), eight aligned lengths (24) and
// the pretree (80) are 164 bits, 11 words; the reader below loads two words
// past the one a field starts in.
constexpr size_t LOOK_BYTES = 32;

[[gnu::always_inline]] inline uint32_t word_at(const uint8_t* p, uint32_t k) {
    return static_cast<uint32_t>(p[2 * k]) | static_cast<uint32_t>(p[2 * k + 1]) << 8;
}

// n bits (1 to 32) from bit pos on, as the reader takes them: words of 16
// bits, little-endian, most significant bit first.
[[gnu::always_inline]] inline uint32_t bits_at(const uint8_t* p, uint32_t pos, uint32_t n) {
    const uint32_t k = pos / 16;
    const uint64_t x = uint64_t{word_at(p, k)} << 32 | uint64_t{word_at(p, k + 1)} << 16 | word_at(p, k + 2);
    return static_cast<uint32_t>(x >> (48 - pos % 16 - n) & ((uint64_t{1} << n) - 1));
}

// A length's share of a code, in 65536ths (none for 0; lengths up to 15).
constexpr uint32_t share(uint32_t len) {
    return len == 0 ? 0 : 1u << (16 - len);
}

// The shares of the two 4-bit lengths in a byte.
constexpr std::array<uint32_t, 256> PAIR_SHARES = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t b = 0; b < 256; b++) t[b] = share(b >> 4) + share(b & 15);
    return t;
}();

// The byte that holds the 4-bit field j (bits 4j to 4j + 3): a word's
// fields, most significant first, are its high byte's two, then its low
// byte's.
[[gnu::always_inline]] inline uint32_t nibble_byte(uint32_t j) {
    return 2 * (j / 4) + 1 - (j % 4) / 2;
}

// The Kraft sum of count lengths of width bits each, in 65536ths: a code is
// complete exactly when it is 65536. The scan sums a pretree at most
// offsets it looks at closely, so the common case, 4-bit lengths on a
// 4-bit boundary, goes a byte (two lengths) at a time.
[[gnu::always_inline]] inline uint32_t kraft_sum(const uint8_t* p, uint32_t pos, uint32_t count, uint32_t width) {
    uint32_t sum = 0;
    if (width == 4 && pos % 4 == 0) {
        // Fields one by one up to a word, then whole words (whose two bytes
        // hold four), then the rest one by one.
        uint32_t j = pos / 4;
        const uint32_t end = j + count;
        auto field = [p](uint32_t k) -> uint32_t { return p[nibble_byte(k)] >> (k % 2 == 0 ? 4u : 0u) & 15u; };
        for (; j % 4 != 0 && j < end; j++) sum += share(field(j));
        for (; j + 4 <= end; j += 4) sum += PAIR_SHARES[p[j / 2]] + PAIR_SHARES[p[j / 2 + 1]];
        for (; j < end; j++) sum += share(field(j));
        return sum;
    }
    // Otherwise as many lengths a read as 32 bits hold.
    const uint32_t per_read = 32 / width;
    for (uint32_t i = 0; i < count; i += per_read) {
        const uint32_t n = std::min(per_read, count - i);
        const uint32_t x = bits_at(p, pos + i * width, n * width);
        for (uint32_t k = 0; k < n; k++) sum += share(x >> ((n - 1 - k) * width) & ((1u << width) - 1));
    }
    return sum;
}

}  // namespace

struct lzx_span_scanner {
    const uint8_t* input;
    size_t input_bytes;
    uint32_t window_size;
    lzx_span_header head;
    uint64_t span_bytes;
    // With translation: the first 32 bits of a start as the reader takes
    // them (two words, the first one high), which the header's flag and
    // size fix.
    uint32_t want;
    // Without translation: whether the second byte of a start, which holds
    // the flag, the type and the top four bits of the length, may be one's.
    std::array<uint8_t, 256> second_byte_fits;
    // A decoder whose input pointers are set over the caller's bytes for
    // each start that passes the quick look: its frame start and block
    // header read them and never write there.
    lzx_decoder* decoder;
};

lzx_span_header lzx_span_header_of(const uint8_t* bytes, size_t size) {
    uint8_t look[LOOK_BYTES] = {};
    std::memcpy(look, bytes, std::min(size, sizeof look));
    lzx_span_header h = {bits_at(look, 0, 1), 0};
    if (h.translate) h.translation_size = bits_at(look, 1, 16) << 16 | bits_at(look, 17, 16);
    return h;
}

lzx_span_scanner* lzx_span_scanner_create(const lzx_config* config, const uint8_t* input, size_t input_bytes) {
    auto* s = static_cast<lzx_span_scanner*>(std::malloc(sizeof(lzx_span_scanner)));
    if (!s) return nullptr;
    lzx_config c = *config;
    c.length = 0;
    c.in_buf_size = 2;  // where the end of the input is put as two zero bytes
    // No window: the scan reads stream and block headers only.
    if (lzx_create_direct(&scan_system, nullptr, nullptr, &c, &s->decoder) != LZX_OK) {
        std::free(s);
        return nullptr;
    }
    s->input = input;
    s->input_bytes = input_bytes;
    s->window_size = 1u << config->window_bits;
    s->head = lzx_span_header_of(input, input_bytes);
    s->span_bytes = uint64_t{config->reset_interval} * LZX_FRAME_SIZE;
    s->want = 1u << 31 | s->head.translation_size >> 1;
    const uint64_t top = std::min<uint64_t>(15, s->span_bytes >> 20);
    for (uint32_t b = 0; b < 256; b++) {
        const uint32_t type = b >> 4 & 7;
        s->second_byte_fits[b] = (b >> 7) == 0 && type >= 1 && type <= 3 && (b & 15) <= top;
    }
    return s;
}

void lzx_span_scanner_destroy(lzx_span_scanner* scanner) {
    if (!scanner) return;
    lzx_destroy(scanner->decoder);
    std::free(scanner);
}

namespace {

// The bytes from offset at, or a copy padded with zeros near the end.
const uint8_t* look_at(const lzx_span_scanner* s, uint64_t at, uint8_t (&padded)[LOOK_BYTES]) {
    if (at < s->input_bytes && s->input_bytes - at >= LOOK_BYTES) return s->input + at;
    std::memset(padded, 0, sizeof padded);
    if (at < s->input_bytes) std::memcpy(padded, s->input + at, s->input_bytes - at);
    return padded;
}

// Where an uncompressed block's repeated offsets begin, in bytes from p,
// its header ending at bit pos: behind the word the header ends in (never
// on a boundary here: the header takes 27 bits after a word boundary, or
// after 1 or 33 bits of stream header). The plain bytes follow 12 bytes on,
// and a padding byte makes their length even.
[[gnu::always_inline]] inline uint32_t stored_offsets_at(uint32_t pos) {
    return 2 * (pos / 16 + 1);
}

// Uncompressed blocks chained from one whose plain bytes are followed by
// another header at most this many times before a start is taken on trust.
constexpr int MAX_STORED_HOPS = 16;

// Whether a block header may begin at bit pos of p, with room bytes of the
// span left for its block: a known type, a length that fits, complete
// trees where it has them (a code is refused otherwise, but for an empty
// one, which a code-length section cannot use). An uncompressed block is
// followed to its end, where another header or the next span's start must
// be (offset: where p lies in the input).
bool block_plausible(const lzx_span_scanner* s, const uint8_t* p, uint64_t offset, uint32_t pos, uint64_t room,
                     int hops);

// Whether the next span's start, or a header within this span, may follow
// the plain bytes of an uncompressed block that end at offset at (its
// padding byte included, which the input's end may leave out). A block
// whose plain bytes go past the end of the input is not taken: a stream cut
// there has its last span found in order, and within a span's reach of the
// end almost any bits would pass otherwise.
bool after_stored(const lzx_span_scanner* s, uint64_t at, uint64_t padding, uint64_t room, int hops) {
    if (at - padding > s->input_bytes) return false;
    if (at >= s->input_bytes || hops >= MAX_STORED_HOPS) return true;
    uint8_t padded[LOOK_BYTES];
    const uint8_t* p = look_at(s, at, padded);
    if (room == 0) {
        if (bits_at(p, 0, 1) != s->head.translate) return false;
        return !s->head.translate || (bits_at(p, 1, 16) << 16 | bits_at(p, 17, 16)) == s->head.translation_size;
    }
    return block_plausible(s, p, at, 0, room, hops + 1);
}

// A block header's own fields at bit pos of p, with room bytes of the span
// left for its block: a known type, a length that fits, and complete trees
// where it has them; or, for an uncompressed block, the repeated offsets it
// sets within the window (an encoder writes the ones it holds, which lie
// there; the format takes any, and a span that began with others would be
// decoded in order, but in random bits, as in the plain bytes of compressed
// files, three such values are a strong test where little else of such a
// block is). type and length: the header's first two fields, read by the
// caller; pos: the bit after them. Whether they fit.
[[gnu::always_inline]] inline bool header_fields_fit(const lzx_span_scanner* s, const uint8_t* p, uint32_t type,
                                                     uint32_t length, uint32_t pos, uint64_t room) {
    if (type < 1 || type > 3) return false;
    // No block crosses a reset point.
    if (length > room) return false;
    if (type == 3) {
        const uint8_t* r = p + stored_offsets_at(pos);
        for (uint32_t k = 0; k < 3; k++, r += 4) {
            const uint32_t value = static_cast<uint32_t>(r[0]) | static_cast<uint32_t>(r[1]) << 8 |
                                   static_cast<uint32_t>(r[2]) << 16 | static_cast<uint32_t>(r[3]) << 24;
            if (value > s->window_size) return false;
        }
        return true;
    }
    if (type == 2) {
        const uint32_t aligned = kraft_sum(p, pos, 8, 3);
        if (aligned != 0 && aligned != 65536) return false;
        pos += 24;
    }
    return kraft_sum(p, pos, 20, 4) == 65536;
}

bool block_plausible(const lzx_span_scanner* s, const uint8_t* p, uint64_t offset, uint32_t pos, uint64_t room,
                     int hops) {
    const uint32_t type = bits_at(p, pos, 3);
    const uint32_t length = bits_at(p, pos + 3, 24);
    if (!header_fields_fit(s, p, type, length, pos + 27, room)) return false;
    if (type != 3) return true;
    // An uncompressed block is followed to its end, where another header
    // or the next span's start must be (offset: where p lies in the input).
    const uint64_t plain = offset + stored_offsets_at(pos + 27) + 12;
    return after_stored(s, plain + length + (length & 1), length & 1, room - length, hops);
}

// The quick look: the fields a start must have, read straight from the
// bytes. Most offsets fail on the header's first bits or on the pretree.
bool quick_look(const lzx_span_scanner* s, const uint8_t* p, uint64_t at) {
    if (bits_at(p, 0, 1) != s->head.translate) return false;
    uint32_t pos = 1;
    if (s->head.translate) {
        if ((bits_at(p, 1, 16) << 16 | bits_at(p, 17, 16)) != s->head.translation_size) return false;
        pos = 33;
    }
    return block_plausible(s, p, at, pos, s->span_bytes, 0);
}

}  // namespace

bool lzx_span_scanner_check(lzx_span_scanner* s, uint64_t at) {
    if (at >= s->input_bytes || (at & 1)) return false;
    uint8_t padded[LOOK_BYTES];
    if (!quick_look(s, look_at(s, at, padded), at)) return false;
    // The real reading, trees built, by the decoder's own steps.
    lzx_decoder* d = s->decoder;
    d->in_ptr = const_cast<uint8_t*>(s->input + at);
    d->in_end = const_cast<uint8_t*>(s->input + s->input_bytes);
    d->bit_buffer = 0;
    d->bits_left = 0;
    d->input_end = 0;
    d->error = LZX_OK;
    d->frame = 0;  // a reset point
    d->block_type = 0;
    d->block_length = 0;
    d->block_remaining = 0;
    d->header_read = 0;
    return lzx_start_frame(d) == LZX_OK && lzx_read_block_header(d) == LZX_OK;
}

namespace {

// The 32 bits at offset k of p as the reader takes them: two words, the
// first one high.
uint32_t first_bits(const uint8_t* p, uint64_t k) {
    return static_cast<uint32_t>(p[k + 1]) << 24 | static_cast<uint32_t>(p[k]) << 16 |
           static_cast<uint32_t>(p[k + 3]) << 8 | p[k + 2];
}

}  // namespace

bool lzx_span_scanner_find(lzx_span_scanner* s, uint64_t from, uint64_t to, uint64_t* at) {
    uint64_t pos = from & ~uint64_t{1};
    to = std::min<uint64_t>(to, s->input_bytes);
    const uint8_t* p = s->input;
    if (s->head.translate) {
        // All four first bytes are known: the first is looked for (memchr
        // is many bytes a cycle), each place it is at an even offset tried.
        const uint64_t fast_end = s->input_bytes >= 4 ? std::min<uint64_t>(to, s->input_bytes - 3) : 0;
        const auto first = static_cast<uint8_t>(s->want >> 16);
        while (pos < fast_end) {
            const void* hit = std::memchr(p + pos, first, static_cast<size_t>(fast_end - pos));
            if (!hit) {
                pos = fast_end;
                break;
            }
            const auto k = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - p);
            if (k & 1) {
                pos = k + 1;
                continue;
            }
            if (first_bits(p, k) == s->want && lzx_span_scanner_check(s, k)) {
                *at = k;
                return true;
            }
            pos = k + 2;
        }
    } else {
        // The flag, type and length's top bits on the second byte; then the
        // block header's own fields, where the bytes a quick look reads are
        // all there.
        const uint64_t fields_end =
            s->input_bytes >= LOOK_BYTES ? std::min<uint64_t>(to, s->input_bytes - LOOK_BYTES + 1) : 0;
        // (Held here: the input's bytes may alias the scanner's own.)
        const uint8_t* const fits = s->second_byte_fits.data();
        const uint64_t room = s->span_bytes;
        for (; pos < fields_end; pos += 2) {
            if (!fits[p[pos + 1]]) continue;
            const uint32_t v = first_bits(p, pos);
            if (!header_fields_fit(s, p + pos, v >> 28 & 7, v >> 4 & 0xFFFFFF, 28, room)) continue;
            if (lzx_span_scanner_check(s, pos)) {
                *at = pos;
                return true;
            }
        }
    }
    // The input's last bytes, which a look pads with zeros, one by one.
    for (; pos < to; pos += 2) {
        if (lzx_span_scanner_check(s, pos)) {
            *at = pos;
            return true;
        }
    }
    return false;
}

// ---- Spans ---------------------------------------------------------------

namespace {

constexpr uint32_t FRAME = LZX_FRAME_SIZE;
// Spans larger than this are decoded in order only: a thread holds a few.
constexpr uint64_t MAX_SPAN_BYTES = uint64_t{256} << 20;
// A part's chain stops after this much output (one span at least) and a
// part of its own goes on from there: what a part holds stays bounded
// whatever the compression.
constexpr uint64_t PART_OUTPUT_BYTES = uint64_t{32} << 20;
// Output held by parts in flight, about.
constexpr uint64_t HELD_BYTES = uint64_t{768} << 20;
// Parts are never smaller than this many bytes of input.
constexpr uint64_t MIN_PART_BYTES = 64 << 10;
// Guesses that decode a span but do not lead on, a part's most: each costs
// a span's decoding.
constexpr uint32_t MAX_PART_MISSES = 4;
// Offsets scanned between two looks at whether the call has ended.
constexpr uint64_t SCAN_STEP_BYTES = 64 << 10;

// Output buffers of one span each and a window in front of it (for the
// history), reused: a fresh one would have its pages faulted in again, a
// good part of the cost of a span.
struct buffer_pool {
    std::mutex lock;
    std::vector<uint8_t*> free;
    size_t size = 0;
};

uint8_t* pool_take(buffer_pool* pool) {
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        if (!pool->free.empty()) {
            uint8_t* b = pool->free.back();
            pool->free.pop_back();
            return b;
        }
    }
    return lzx_span_buffer(pool->size);
}

void pool_give(buffer_pool* pool, uint8_t* b) {
    if (!b) return;
    std::lock_guard<std::mutex> hold(pool->lock);
    try {
        pool->free.push_back(b);
    } catch (const std::bad_alloc&) {
        std::free(b);
    }
}

void pool_drain(buffer_pool* pool) {
    for (uint8_t* b : pool->free) std::free(b);
    pool->free.clear();
}

// One span as a decoder gave it, its output not translated.
struct span {
    uint64_t id = 0;            // unique within a call
    uint64_t prev_id = 0;       // the span whose bytes it was given as history; 0: none
    uint64_t start = 0;         // input offset of its first bit
    uint64_t end = 0;           // where its decoder stopped (lzx_stream_total_in)
    int32_t rc = LZX_OK;        // LZX_STREAM_END, or the decoder's failure
    bool clean = false;         // ended as a span leading to the next one does
    bool tainted = false;       // a match reached back before the bytes it held
    bool unsure = false;        // failed on the direct decoder: the push decoder tells the details
    int32_t e8_size = 0;        // its stream header's translation size
    int64_t incomplete = 0;     // after LZX_ERR_READ: bytes of the frame it ran out in
    uint8_t* buffer = nullptr;  // a pool buffer: the history's room, then out
    uint8_t* out = nullptr;
    size_t bytes = 0;

    // Once accepted: where it lies in the output, and its finishing job,
    // which translates it and (into a caller's buffer) puts it in place.
    uint64_t frame = 0;
    uint32_t e8_pos = 0;
    uint64_t place = 0;
    size_t place_bytes = 0;
    uint8_t* dest = nullptr;  // a caller's buffer at place; null: the callback takes it
    bool translated = false;
    // When translated: its last bytes as decoded, for history, kept in the
    // history's room in front of out (whose bytes the decoder is done with).
    size_t raw_tail_bytes = 0;
    lzx_job finish = {};
    bool finishing = false;
};

struct sink {
    const lzx_callbacks* io;  // or, with null,
    uint8_t* buffer;          // a caller's buffer
    size_t capacity;
    uint64_t placed;  // bytes placed or written so far
};

struct engine {
    const uint8_t* in;
    size_t in_bytes;
    lzx_config config;  // the caller's
    uint32_t window;
    uint64_t span_bytes;
    uint64_t fake_frame;  // a reset point past the last translated frame
    uint64_t part_spans;  // a part's chain stops after this many
    lzx_workers* workers;
    buffer_pool pool;
    std::atomic<uint64_t> next_id{1};
    std::atomic<bool> cancel{false};
};

void release(engine* e, span* s) {
    if (!s) return;
    pool_give(&e->pool, s->buffer);
    delete s;
}

// The bytes of a span as its decoder's window had them.
const uint8_t* raw_bytes(const span* s, size_t* n) {
    if (s->translated) {
        *n = s->raw_tail_bytes;
        return s->buffer;
    }
    *n = s->bytes;
    return s->out;
}

// The bytes a span is given as its history: the last window of spans[0 ..
// count), oldest first, with older's bytes before them (older may be null).
struct history_source {
    span* const* spans = nullptr;
    size_t count = 0;
    const std::vector<uint8_t>* older = nullptr;
};

// Puts the history into the bytes that end at end (a window of room before
// it): its size.
size_t gather_history(const history_source& h, uint32_t window, uint8_t* end) {
    size_t have = 0;
    for (size_t i = h.count; i-- > 0 && have < window;) {
        size_t n;
        const uint8_t* b = raw_bytes(h.spans[i], &n);
        const size_t take = std::min<size_t>(n, window - have);
        have += take;
        if (take != 0) std::memcpy(end - have, b + n - take, take);
    }
    if (h.older && have < window) {
        const size_t take = std::min<size_t>(h.older->size(), window - have);
        have += take;
        if (take != 0) std::memcpy(end - have, h.older->data() + h.older->size() - take, take);
    }
    return have;
}

void gather_history(const history_source& h, uint32_t window, std::vector<uint8_t>* history) {
    history->resize(window);
    const size_t n = gather_history(h, window, history->data() + window);
    history->erase(history->begin(), history->begin() + static_cast<ptrdiff_t>(window - n));
}

// The span on a push decoder, into s->out: what defines a span's results.
// False when no decoder can be had.
bool decode_span_push(engine* e, span* s, size_t history_bytes, uint64_t limit) {
    lzx_config c = e->config;
    c.length = static_cast<int64_t>(e->fake_frame * FRAME + limit);
    c.in_buf_size = LZX_STREAM_MAX_IN_BUF_SIZE;
    lzx_start_point p = LZX_START_POINT_INIT;
    p.frame = e->fake_frame;
    p.input_offset = s->start;
    p.history = history_bytes == 0 ? nullptr : s->out - history_bytes;
    p.history_bytes = history_bytes;
    lzx_stream* st = nullptr;
    s->rc = lzx_stream_create_at(&c, &p, &st);
    s->bytes = 0;
    if (s->rc != LZX_OK) return false;
    lzx_stream_watch_reach(st);
    size_t in_at = static_cast<size_t>(s->start), out_at = 0;
    int32_t rc;
    for (;;) {
        size_t used = 0, written = 0;
        rc = lzx_stream_decode(st, e->in + in_at, e->in_bytes - in_at, &used, s->out + out_at,
                               static_cast<size_t>(limit) - out_at, &written, 1);
        in_at += used;
        out_at += written;
        if (rc != LZX_OK || (used == 0 && written == 0)) break;
    }
    const lzx_decoder* d = st->decoder;
    s->rc = rc;
    s->bytes = out_at;
    s->end = lzx_stream_total_in(st);
    s->tainted = lzx_stream_reached_back(st) != 0;
    s->e8_size = d->e8_file_size;
    // The padding byte of a last uncompressed block of odd length is taken
    // when the input has it; at the end of the input the next frame would
    // take it from the zeros there.
    const bool padding_left = d->block_type == 3 && (d->block_length & 1) && s->end >= e->in_bytes;
    s->clean = rc == LZX_STREAM_END && d->block_remaining == 0 && !d->input_end && !padding_left;
    if (rc == LZX_ERR_READ) s->incomplete = static_cast<int64_t>(d->window_pos - d->frame_pos);
    lzx_stream_destroy(st);
    return true;
}

// The span straight into s->out, the history in front of it, as the push
// decoder would decode it: false when it fails, where the two may differ in
// what they note of the failing match's reach and where the input ran out.
bool decode_span_direct(engine* e, span* s, size_t history_bytes, uint64_t limit) {
    lzx_config c = e->config;
    c.length = static_cast<int64_t>(e->fake_frame * FRAME + limit);
    lzx_direct_span d = {};
    d.config = &c;
    d.first_frame = e->fake_frame;
    d.in = e->in + s->start;
    d.in_bytes = e->in_bytes - static_cast<size_t>(s->start);
    d.out = s->out;
    d.watch = true;
    d.before = history_bytes;
    s->rc = lzx_decode_span_direct(&d);
    s->bytes = d.out_bytes;
    if (s->rc != LZX_OK) return false;
    s->rc = LZX_STREAM_END;
    s->end = s->start + d.in_used;
    s->tainted = d.reached_back;
    s->e8_size = d.translation_size;
    const bool padding_left = d.odd_stored_block && s->end >= e->in_bytes;
    s->clean = d.block_remaining == 0 && !d.input_end && !padding_left;
    return true;
}

// Decodes a span from input offset at, with history the bytes before it
// (none: a fresh window, watched), limit bytes at most, straight into its
// buffer. A span that fails there fails alike on the push decoder, after
// the same frames, but what it notes of the failing match's reach and of
// the frame it ran out in is the push decoder's to tell: it is marked, and
// decoded again in order if the calling thread takes it (a failure ends the
// stream, so that is once a call at most); but for running out of input,
// which is decoded again at once. push: on the push decoder alone, for the
// calling thread's own decoding. Null when memory fails.
span* decode_span(engine* e, uint64_t at, const history_source& history, uint64_t prev_id, uint64_t limit, bool push) {
    span* s = new (std::nothrow) span();
    if (!s) return nullptr;
    s->buffer = pool_take(&e->pool);
    if (!s->buffer) {
        delete s;
        return nullptr;
    }
    s->out = s->buffer + e->window;
    // The history goes in front of the span's bytes, where both decoders
    // read it.
    const size_t history_bytes = gather_history(history, e->window, s->out);
    s->id = e->next_id.fetch_add(1);
    s->prev_id = history_bytes == 0 ? 0 : prev_id;
    s->start = at;
    if (!push) {
        // Running out of input is how the last span of a stream without a
        // length ends: that one is decoded again here, on this thread.
        if (decode_span_direct(e, s, history_bytes, limit) || s->rc != LZX_ERR_READ) {
            s->unsure = s->rc != LZX_STREAM_END;
            return s;
        }
    }
    if (!decode_span_push(e, s, history_bytes, limit)) {
        release(e, s);
        return nullptr;
    }
    return s;
}

// ---- Parts ---------------------------------------------------------------

struct part {
    lzx_job job = {};
    engine* e = nullptr;
    uint64_t from = 0, to = 0;     // the spans that begin in [from, to)
    bool exact = false;            // from is a start known from the span before (no scan)
    std::vector<uint8_t> history;  // with exact: that span's bytes, of carry_id
    uint64_t carry_id = 0;
    std::vector<span*> spans;    // as decoded
    uint64_t stop = 0;           // < to: the chain stopped there for its output bound
    std::vector<uint8_t> carry;  // then: the history the part going on from stop takes
    uint64_t carry_out_id = 0;
};

bool scan(engine* e, lzx_span_scanner* sc, uint64_t from, uint64_t to, uint64_t* at) {
    for (uint64_t pos = from & ~uint64_t{1}; pos < to; pos += SCAN_STEP_BYTES) {
        if (e->cancel.load(std::memory_order_relaxed)) return false;
        if (lzx_span_scanner_find(sc, pos, std::min(to, pos + SCAN_STEP_BYTES), at)) return true;
    }
    return false;
}

void part_spans(part* p) {
    engine* e = p->e;
    lzx_span_scanner* sc = nullptr;
    std::vector<span*> chain;  // the chain's spans whose bytes are its next span's history
    history_source history;
    const std::vector<uint8_t>* older = nullptr;  // the history the chain itself started with
    uint64_t pos = p->from, prev_id = 0;
    bool given = p->exact;
    uint64_t count = 0;
    uint32_t misses = 0;
    while (pos < p->to && !e->cancel.load(std::memory_order_relaxed)) {
        uint64_t at = pos;
        const bool scanned = !given;
        history = {};
        prev_id = 0;
        older = nullptr;
        if (given) {
            history.older = &p->history;
            prev_id = p->carry_id;
            older = &p->history;
            given = false;
        } else {
            if (!sc && !(sc = lzx_span_scanner_create(&e->config, e->in, e->in_bytes))) break;
            if (!scan(e, sc, pos, p->to, &at)) break;
            // A start a chain of this part decoded already.
            if (std::any_of(p->spans.begin(), p->spans.end(), [at](const span* x) { return x->start == at; })) {
                pos = at + 2;
                continue;
            }
        }
        // What a part holds stays bounded, guesses and all.
        if (count >= e->part_spans) break;
        span* s = decode_span(e, at, history, prev_id, e->span_bytes, false);
        if (!s) break;
        // A guess is kept when it decoded a whole span that leads on to the
        // next one, or ran out of input in it (the last span of a stream
        // without a length). Any other span of a real chain would end the
        // stream, which the calling thread then decodes in order; a false
        // start, inside plain bytes or another stream's, decodes too (most
        // bit patterns do) but seldom ends as a span leads on.
        if (scanned && !(s->rc == LZX_STREAM_END && s->clean) && s->rc != LZX_ERR_READ) {
            release(e, s);
            pos = at + 2;
            // Data that looks like span starts all over (stored blocks of
            // compressed data, say) would cost a span's decoding a guess:
            // after a few, the part is left to the calling thread.
            if (++misses >= MAX_PART_MISSES) break;
            continue;
        }
        p->spans.push_back(s);
        count++;
        chain.clear();
        if (!s->tainted) chain.push_back(s);
        if (s->tainted) older = nullptr;
        while (s->rc == LZX_STREAM_END && s->clean && s->end < p->to) {
            if (count >= e->part_spans || e->cancel.load(std::memory_order_relaxed)) {
                p->stop = s->end;
                if (!chain.empty()) {
                    gather_history({chain.data(), chain.size(), older}, e->window, &p->carry);
                    p->carry_out_id = s->id;
                }
                lzx_span_scanner_destroy(sc);
                return;
            }
            history = chain.empty() ? history_source{} : history_source{chain.data(), chain.size(), older};
            span* next = decode_span(e, s->end, history, chain.empty() ? 0 : s->id, e->span_bytes, false);
            if (!next) break;
            p->spans.push_back(next);
            count++;
            if (next->tainted) {
                chain.clear();
                older = nullptr;
            } else {
                chain.push_back(next);
            }
            s = next;
        }
        if (s->rc == LZX_STREAM_END && s->clean && s->end >= p->to) break;
        // The chain broke: its first span may have been a guess that went
        // on for a span or more (as one inside another stream's plain bytes
        // can), over starts of the stream's own; look again behind it.
        pos = at + 2;
    }
    p->stop = p->to;
    lzx_span_scanner_destroy(sc);
}

void run_part(void* arg) {
    auto* p = static_cast<part*>(arg);
    try {
        part_spans(p);
    } catch (const std::bad_alloc&) {
        // What was decoded stays; the rest is decoded in order.
        p->stop = p->to;
    }
}

void release_part(engine* e, part* p) {
    for (span* s : p->spans) release(e, s);
    delete p;
}

// ---- The calling thread --------------------------------------------------

struct driver {
    engine* e;
    sink* out;
    std::deque<part*> parts;  // submitted, ascending; they tile [0, next_from)
    uint64_t next_from = 0;
    uint64_t part_bytes = 0;
    uint64_t max_part_bytes = 0;  // so that every thread has parts to take
    size_t max_parts = 0;
    std::deque<span*> unwritten;  // accepted, in order, not yet out
    std::deque<span*> recent;     // out, kept for the history of the next span
    uint64_t recent_bytes = 0;
    int32_t write_rc = LZX_OK;  // the first failure of the sink
    // Where the stream is: the next span's frame, offset and translation
    // position, and the span accepted last.
    uint64_t frame = 0;
    uint64_t offset = 0;
    uint32_t e8_pos = 0;
    uint64_t last_id = 0;
    uint64_t spans = 0, spans_in_order = 0;
};

void top_up(driver* dr) {
    engine* e = dr->e;
    while (dr->next_from < e->in_bytes && dr->parts.size() < dr->max_parts) {
        part* p = new part();
        p->e = e;
        p->from = dr->next_from;
        p->to = std::min<uint64_t>(e->in_bytes, p->from + dr->part_bytes);
        p->exact = p->from == 0;
        p->job = {run_part, p, nullptr, 0};
        dr->next_from = p->to;
        dr->parts.push_back(p);
        lzx_workers_submit(e->workers, &p->job);
    }
}

// The span that a worker decoded from offset, taken out of its part; null
// when there is none. Parts before it are dropped.
span* find_span(driver* dr, uint64_t offset) {
    engine* e = dr->e;
    for (;;) {
        top_up(dr);
        if (dr->parts.empty()) return nullptr;
        part* p = dr->parts.front();
        lzx_workers_wait(e->workers, &p->job);
        if (p->stop < p->to) {
            // Its chain stopped for its output bound: a part of its own goes
            // on from there, given the chain's bytes.
            part* q = new part();
            q->e = e;
            q->from = p->stop;
            q->to = p->to;
            q->exact = true;
            q->history = std::move(p->carry);
            q->carry_id = p->carry_out_id;
            q->job = {run_part, q, nullptr, 0};
            p->to = p->stop;
            dr->parts.insert(dr->parts.begin() + 1, q);
            lzx_workers_submit(e->workers, &q->job);
        }
        if (offset >= p->to) {
            dr->parts.pop_front();
            release_part(e, p);
            continue;
        }
        if (offset < p->from) return nullptr;
        for (span*& s : p->spans) {
            if (s && s->start == offset) {
                span* found = s;
                s = nullptr;
                return found;
            }
        }
        return nullptr;
    }
}

void finish_span(void* arg) {
    auto* s = static_cast<span*>(arg);
    if (s->translated) {
        // The history of a span after it needs the bytes as decoded.
        if (s->raw_tail_bytes != 0) std::memcpy(s->buffer, s->out + s->bytes - s->raw_tail_bytes, s->raw_tail_bytes);
        for (size_t at = 0; at < s->bytes; at += FRAME) {
            const uint64_t frame = s->frame + at / FRAME;
            if (frame > LZX_E8_LAST_FRAME) break;
            const auto size = static_cast<int32_t>(std::min<size_t>(FRAME, s->bytes - at));
            const auto position = static_cast<int32_t>(s->e8_pos + static_cast<uint32_t>(at));
            lzx_e8_translate(s->out + at, size, position, s->e8_size);
        }
    }
    if (s->dest && s->place_bytes != 0) std::memcpy(s->dest, s->out, s->place_bytes);
}

// Writes out the accepted spans whose finishing is done, in order; with
// wait, all of them.
void flush(driver* dr, bool wait) {
    engine* e = dr->e;
    while (!dr->unwritten.empty()) {
        span* s = dr->unwritten.front();
        if (!wait && !lzx_workers_done(e->workers, &s->finish)) return;
        lzx_workers_wait(e->workers, &s->finish);
        dr->unwritten.pop_front();
        if (dr->write_rc == LZX_OK && s->place_bytes != 0) {
            const lzx_callbacks* io = dr->out->io;
            if (io && io->write && io->write(io->opaque, s->out, s->place_bytes) != 0) dr->write_rc = LZX_ERR_WRITE;
            if (dr->write_rc == LZX_OK) dr->out->placed = s->place + s->place_bytes;
        }
        dr->recent.push_back(s);
        dr->recent_bytes += s->bytes;
        // The newest spans that hold a window between them are all the
        // history needs.
        while (dr->recent.size() > 1 && dr->recent_bytes - dr->recent.front()->bytes >= e->window) {
            dr->recent_bytes -= dr->recent.front()->bytes;
            release(e, dr->recent.front());
            dr->recent.pop_front();
        }
    }
}

// Takes an accepted span: where it goes, and its finishing. False when the
// sink cannot take all of its frames (a caller's buffer too small): what
// fits is placed, and the call fails with LZX_ERR_WRITE after it.
bool deliver(driver* dr, span* s, uint64_t* out_pos) {
    engine* e = dr->e;
    s->frame = dr->frame;
    s->e8_pos = dr->e8_pos;
    s->place = *out_pos;
    s->place_bytes = s->bytes;
    bool fits = true;
    if (!dr->out->io) {
        const uint64_t room = dr->out->capacity - std::min<uint64_t>(dr->out->capacity, *out_pos);
        if (s->bytes > room) {
            // Whole frames only, as the sequential decoder writes them.
            s->place_bytes = static_cast<size_t>(room / FRAME * FRAME);
            fits = false;
        }
    }
    *out_pos += s->place_bytes;
    if (!dr->out->io) s->dest = dr->out->buffer + s->place;
    s->translated = s->e8_size != 0 && s->frame <= LZX_E8_LAST_FRAME;
    if (s->translated) s->raw_tail_bytes = std::min<size_t>(s->bytes, e->window);
    s->finish = {finish_span, s, nullptr, 0};
    lzx_workers_submit(e->workers, &s->finish);
    s->finishing = true;
    dr->unwritten.push_back(s);
    if (s->bytes != 0) dr->spans++;
    flush(dr, false);
    return fits;
}

// The decode of a span from the stream's state at the point, in order: the
// accepted spans' bytes before it.
span* decode_in_order(driver* dr, uint64_t limit) {
    engine* e = dr->e;
    flush(dr, true);
    std::vector<span*> held(dr->recent.begin(), dr->recent.end());
    history_source history;
    if (dr->frame != 0) history = {held.data(), held.size(), nullptr};
    span* s = decode_span(e, dr->offset, history, dr->last_id, limit, true);
    if (!s) return nullptr;
    // Given the bytes of the stream before, it is the stream's own.
    s->tainted = false;
    if (s->bytes != 0) dr->spans_in_order++;
    return s;
}

// The result of a span that ended otherwise than at a reset point it leads
// to: a decoder with the stream's own length from its start on says it.
int32_t decode_tail(driver* dr, int64_t* incomplete) {
    engine* e = dr->e;
    flush(dr, true);
    std::vector<span*> held(dr->recent.begin(), dr->recent.end());
    std::vector<uint8_t> history;
    if (dr->frame != 0) gather_history({held.data(), held.size(), nullptr}, e->window, &history);
    lzx_config c = e->config;
    const uint64_t position = dr->frame * FRAME;
    if (c.length != 0)
        c.length = static_cast<int64_t>(e->fake_frame * FRAME + (static_cast<uint64_t>(c.length) - position));
    c.in_buf_size = LZX_STREAM_MAX_IN_BUF_SIZE;
    lzx_start_point p = LZX_START_POINT_INIT;
    p.frame = e->fake_frame;
    p.input_offset = dr->offset;
    p.history = history.empty() ? nullptr : history.data();
    p.history_bytes = history.size();
    lzx_stream* st = nullptr;
    int32_t rc = lzx_stream_create_at(&c, &p, &st);
    if (rc != LZX_OK) return rc;
    std::vector<uint8_t> scratch(1 << 20);
    size_t in_at = static_cast<size_t>(dr->offset);
    for (;;) {
        size_t used = 0, written = 0;
        rc = lzx_stream_decode(st, e->in + in_at, e->in_bytes - in_at, &used, scratch.data(), scratch.size(), &written,
                               1);
        in_at += used;
        if (rc != LZX_OK || (used == 0 && written == 0)) break;
    }
    if (rc == LZX_STREAM_END) {
        *incomplete = lzx_stream_incomplete_bytes(st);
        rc = LZX_OK;
    }
    lzx_stream_destroy(st);
    return rc;
}

int32_t drive(driver* dr, int64_t* incomplete) {
    engine* e = dr->e;
    const auto length = static_cast<uint64_t>(e->config.length);
    uint64_t out_pos = 0;
    for (;;) {
        const uint64_t position = dr->frame * FRAME;
        if (length != 0 && position == length) return LZX_OK;
        span* s = find_span(dr, dr->offset);
        // What a worker decoded is the stream's own when nothing it lacked
        // could change it, and its decoder was limited as the stream's is.
        const bool history_right =
            s && !s->unsure &&
            (s->prev_id != 0 ? s->prev_id == dr->last_id && !s->tainted : dr->frame == 0 || !s->tainted);
        const bool limit_right = length == 0 || length - position >= e->span_bytes;
        if (!(history_right && limit_right)) {
            release(e, s);
            const uint64_t limit = length == 0 ? e->span_bytes : std::min(e->span_bytes, length - position);
            s = decode_in_order(dr, limit);
            if (!s) return LZX_ERR_MEMORY;
        }
        // deliver hands s to a worker: what decides the next step first.
        const int32_t rc = s->rc;
        const size_t bytes = s->bytes;
        const bool clean = s->clean;
        const uint64_t end = s->end;
        const int32_t e8_size = s->e8_size;
        const int64_t left = s->incomplete;
        dr->last_id = s->id;
        if (!deliver(dr, s, &out_pos)) return LZX_ERR_WRITE;
        if (rc == LZX_STREAM_END) {
            if (length != 0 && position + bytes == length) return LZX_OK;
            if (!clean) return decode_tail(dr, incomplete);
            dr->frame += e->config.reset_interval;
            dr->offset = end;
            if (e8_size != 0) dr->e8_pos += static_cast<uint32_t>(e->span_bytes);
            // Parts of a few spans each, from what the accepted ones took.
            const uint64_t per_span = end / std::max<uint64_t>(1, dr->spans);
            dr->part_bytes = std::clamp<uint64_t>(per_span * std::max<uint64_t>(1, e->part_spans / 2), MIN_PART_BYTES,
                                                  dr->max_part_bytes);
            continue;
        }
        if (rc == LZX_ERR_READ && length == 0) {
            *incomplete = left;
            return LZX_OK;
        }
        return rc;
    }
}

// Decodes everything in order on the calling thread: one thread, no reset
// points, or spans too large to hold.
int32_t decode_sequentially(engine* e, sink* out, int64_t* incomplete) {
    lzx_config c = e->config;
    c.in_buf_size = LZX_STREAM_MAX_IN_BUF_SIZE;
    lzx_stream* st = nullptr;
    int32_t rc = lzx_stream_create(&c, &st);
    if (rc != LZX_OK) return rc;
    // Whole frames a call, so that a buffer too small takes whole frames.
    std::vector<uint8_t> chunk;
    try {
        chunk.resize(32 * FRAME);
    } catch (const std::bad_alloc&) {
        lzx_stream_destroy(st);
        return LZX_ERR_MEMORY;
    }
    size_t in_at = 0;
    for (;;) {
        size_t used = 0, written = 0;
        rc = lzx_stream_decode(st, e->in + in_at, e->in_bytes - in_at, &used, chunk.data(), chunk.size(), &written, 1);
        in_at += used;
        if (written != 0) {
            if (out->io) {
                if (out->io->write && out->io->write(out->io->opaque, chunk.data(), written) != 0) {
                    rc = LZX_ERR_WRITE;
                    break;
                }
                out->placed += written;
            } else {
                const uint64_t room = out->capacity - out->placed;
                const size_t put = written <= room ? written : static_cast<size_t>(room / FRAME * FRAME);
                if (put != 0) std::memcpy(out->buffer + out->placed, chunk.data(), put);
                out->placed += put;
                if (put != written) {
                    rc = LZX_ERR_WRITE;
                    break;
                }
            }
        }
        if (rc != LZX_OK || (used == 0 && written == 0)) break;
    }
    if (rc == LZX_STREAM_END) {
        *incomplete = lzx_stream_incomplete_bytes(st);
        rc = LZX_OK;
    }
    lzx_stream_destroy(st);
    return rc;
}

int32_t decode_threads(const void* input, size_t input_bytes, const lzx_config* config, uint32_t threads, sink* out,
                       lzx_decode_info* info) {
    if (info) *info = lzx_decode_info{};
    if (!input && input_bytes != 0) return LZX_ERR_ARGS;
    const int32_t checked = lzx_check_config(config);
    if (checked != LZX_OK) return checked;
    static const uint8_t nothing[2] = {0, 0};
    engine* e = new (std::nothrow) engine();
    if (!e) return LZX_ERR_MEMORY;
    e->in = input ? static_cast<const uint8_t*>(input) : nothing;
    e->in_bytes = input_bytes;
    e->config = *config;
    e->window = 1u << config->window_bits;
    e->span_bytes = uint64_t{config->reset_interval} * FRAME;
    if (threads == 0) threads = lzx_cpu_count();
    int64_t incomplete = 0;
    int32_t rc;
    if (threads <= 1 || config->reset_interval == 0 || e->span_bytes > MAX_SPAN_BYTES) {
        rc = decode_sequentially(e, out, &incomplete);
        if (info) {
            const uint64_t spans =
                e->span_bytes != 0 ? (out->placed + e->span_bytes - 1) / e->span_bytes : out->placed != 0;
            info->spans = info->spans_in_order = spans;
        }
    } else {
        const uint64_t r = config->reset_interval;
        e->fake_frame = (LZX_E8_LAST_FRAME / r + 1) * r;
        e->part_spans = std::max<uint64_t>(1, PART_OUTPUT_BYTES / e->span_bytes);
        e->pool.size = e->window + static_cast<size_t>(e->span_bytes);
        e->workers = lzx_workers_create(threads);
        driver* dr = e->workers ? new (std::nothrow) driver() : nullptr;
        if (!dr) {
            lzx_workers_destroy(e->workers);
            delete e;
            return LZX_ERR_MEMORY;
        }
        dr->e = e;
        dr->out = out;
        // Until spans are known: a span of output from half as much input,
        // and parts enough for every thread four times: parts of a couple
        // of spans each, many in flight, keep every thread busy to the end.
        dr->max_part_bytes = std::max<uint64_t>(MIN_PART_BYTES, input_bytes / (4 * threads));
        dr->part_bytes = std::clamp<uint64_t>(e->span_bytes / 2 * std::max<uint64_t>(1, e->part_spans / 2),
                                              MIN_PART_BYTES, dr->max_part_bytes);
        dr->max_parts = static_cast<size_t>(std::clamp<uint64_t>(HELD_BYTES / (e->part_spans * e->span_bytes), 2,
                                                                 2 * uint64_t{lzx_workers_threads(e->workers)} + 2));
        try {
            rc = drive(dr, &incomplete);
        } catch (const std::bad_alloc&) {
            rc = LZX_ERR_MEMORY;
        }
        e->cancel.store(true);
        flush(dr, true);
        // A write failed before whatever ended the decoding.
        if (dr->write_rc != LZX_OK) rc = dr->write_rc;
        for (part* p : dr->parts) {
            lzx_workers_wait(e->workers, &p->job);
            release_part(e, p);
        }
        for (span* s : dr->recent) release(e, s);
        if (info) {
            info->spans = dr->spans;
            info->spans_in_order = dr->spans_in_order;
        }
        delete dr;
        lzx_workers_destroy(e->workers);
        pool_drain(&e->pool);
    }
    if (info) {
        info->output_bytes = out->placed;
        info->incomplete_bytes = rc == LZX_OK ? incomplete : 0;
    }
    delete e;
    return rc;
}

}  // namespace

int32_t lzx_decode_threads(const void* input, size_t input_bytes, const lzx_config* config, uint32_t threads,
                           const lzx_callbacks* io, lzx_decode_info* info) {
    if (info) *info = lzx_decode_info{};
    if (!io) return LZX_ERR_ARGS;
    sink out = {io, nullptr, 0, 0};
    try {
        return decode_threads(input, input_bytes, config, threads, &out, info);
    } catch (const std::bad_alloc&) {
        return LZX_ERR_MEMORY;
    }
}

int32_t lzx_decode_memory_threads(const void* input, size_t input_bytes, void* output, size_t output_capacity,
                                  const lzx_config* config, uint32_t threads, size_t* output_bytes) {
    if (output_bytes) *output_bytes = 0;
    if ((!output && output_capacity != 0) || !output_bytes) return LZX_ERR_ARGS;
    sink out = {nullptr, static_cast<uint8_t*>(output), output_capacity, 0};
    int32_t rc;
    try {
        rc = decode_threads(input, input_bytes, config, threads, &out, nullptr);
    } catch (const std::bad_alloc&) {
        rc = LZX_ERR_MEMORY;
    }
    *output_bytes = static_cast<size_t>(out.placed);
    return rc;
}
