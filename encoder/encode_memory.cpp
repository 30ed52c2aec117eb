// lzx_encode_memory and lzx_encode_bound: the public way into the encoder, a
// whole input in memory into a caller's buffer. The options are checked and
// handed to lzx_encode (stream.cpp) with the bound on: no block is then
// larger than its bytes stored, whatever the block types asked for.
#include <cstdint>
#include <cstring>
#include <vector>

#include "encoder/encoder.h"
#include "lzx/format.h"

// Why the bound holds. With the bound on, every block is at most its bytes
// stored: a 27-bit header, up to 16 bits to the next word, 12 bytes of
// repeated offsets, the bytes and a padding byte after an odd count, under
// 19 bytes more than the bytes it carries (a compressed block's count leaves
// out the padding to a word at a frame's end, 2 bytes a frame at most).
// Blocks are cut at LZX_ENCODE_MIN_BLOCK_SIZE bytes or more (8192 when the
// encoder splits by statistics), but for the last of each reset interval and
// of each megabyte the splitter takes at a time; each reset interval adds a
// stream header of 5 bytes at most, and the stream's end 6. For n bytes that
// is at most n + 19 (n / 4096 + n / 32768 + n / 2^20 + 2) + 7 (n / 32768 + 1)
// + 11 bytes, under n + n / 190 + 60; the bound leaves room above that.
size_t lzx_encode_bound(size_t input_bytes) {
    constexpr size_t CONSTANT = 256;
    const size_t extra = input_bytes / 128 + CONSTANT;
    return input_bytes > SIZE_MAX - extra ? SIZE_MAX : input_bytes + extra;
}

static_assert(LZX_ENCODE_MIN_BLOCK_SIZE >= 4096, "the bound counts blocks of 4096 bytes or more");

int32_t lzx_encode_memory(const void* input, size_t input_bytes, void* output, size_t output_capacity,
                          const lzx_encode_options* options, size_t* output_bytes) {
    if (output_bytes) *output_bytes = 0;
    if ((!input && input_bytes != 0) || (!output && output_capacity != 0) || !options || !output_bytes)
        return LZX_ERR_ARGS;
    constexpr uint32_t ALL_TYPES = LZX_ENCODE_VERBATIM | LZX_ENCODE_ALIGNED | LZX_ENCODE_UNCOMPRESSED;
    if (options->level < 0 || options->level > LZXENC_MAX_LEVEL) return LZX_ERR_ARGS;
    if (options->window_bits < LZX_MIN_WINDOW_BITS || options->window_bits > LZX_MAX_WINDOW_BITS) return LZX_ERR_ARGS;
    if (options->e8_size > LZX_E8_MAX_SIZE) return LZX_ERR_ARGS;
    if (options->flags & ~LZX_ENCODE_MORE) return LZX_ERR_ARGS;
    if (options->block_types & ~ALL_TYPES) return LZX_ERR_ARGS;
    if (options->block_size != 0 &&
        (options->block_size < LZX_ENCODE_MIN_BLOCK_SIZE || options->block_size > LZX_MAX_BLOCK_LENGTH))
        return LZX_ERR_ARGS;

    lzx_encoder_options o;
    o.level = options->level;
    o.window_bits = options->window_bits;
    o.reset_interval = options->reset_interval;
    o.e8 = options->e8_size != 0;
    o.e8_size = options->e8_size;
    o.first_frame = options->first_frame;
    o.more = (options->flags & LZX_ENCODE_MORE) != 0;
    o.types = options->block_types ? options->block_types : ALL_TYPES;
    o.block_size = options->block_size;
    o.bounded = true;

    // lzx_encode throws nothing; the vector it fills is its own business.
    std::vector<uint8_t> stream;
    const int32_t rc = lzx_encode(static_cast<const uint8_t*>(input), input_bytes, &o, &stream, nullptr);
    switch (rc) {
        case LZXENC_OK: break;
        case LZXENC_ERR_ARGS: return LZX_ERR_ARGS;
        case LZXENC_ERR_MEMORY: return LZX_ERR_MEMORY;
        default: return LZX_ERR_INTERNAL;
    }
    // A stream past the bound breaks the promise the bound makes: a fault
    // of the encoder.
    if (stream.size() > lzx_encode_bound(input_bytes)) return LZX_ERR_INTERNAL;
    if (stream.size() > output_capacity) return LZX_ERR_WRITE;
    if (!stream.empty()) std::memcpy(output, stream.data(), stream.size());
    *output_bytes = stream.size();
    return LZX_OK;
}
