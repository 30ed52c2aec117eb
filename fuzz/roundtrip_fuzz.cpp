// Fuzz target "roundtrip": the input is data, and its first bytes pick the
// encoder's options; lzx_encode makes a stream of it, and the decoder, on the
// fast or the careful path (the hash below picks one a run), must:
//  - told no length, give back every complete frame exactly and end by
//    running out of input;
//  - told the exact length (that of the padded data, with padding), give
//    back all of it, a short last frame included, and succeed;
//  - told one byte more, run out of input, not fail a read, with every
//    complete frame written: the stream ends exactly with the data.
//
//   byte 0  level (mod 10) and, in bits 4-6, the block types allowed
//           (bit 4 verbatim, 5 aligned offset, 6 uncompressed; none: all)
//   byte 1  bit 0 call translation, bit 1 pad to whole frames, bit 2 chaos,
//           bits 3-5 block size (0: the encoder's choice, else 2^(n + 9)),
//           bit 6 matches across reset points (cross_reset)
//   byte 2  how long the data is made: (byte 2 mod 4) frames and a tail of
//           (byte 3) * 97 bytes, drawn from the rest of the input; bits 2-4
//           the window, 2^(15 + n mod 7) bytes, and bits 5-7 the reset
//           interval in frames (0: none)
//   bytes 4-7  chaos seed and translation size
//   rest    the material the data is made of
//
// Most runs are cheap, so that the target runs a hundred inputs a second and
// more rather than a few: a hash of the whole input draws one run in 128 as
// costly, with every setting as the bytes ask, and 3 in 128 as middling,
// with up to one frame, padding and windows up to 2^18 bytes; the rest take
// no frames and no padding (a tail of (byte 3) * 4 bytes, up to 1 KiB) and
// windows up to 2^17 bytes. Every level, block type, block size, chaos and translation
// stay in reach of the cheap runs; frame boundaries and reset points need
// data past a frame, and so a middling or costly run. A mutation draws
// afresh, so however the corpus grows, costly runs stay rare.
//
// The data is the material repeated with a slowly changing twist, so that a
// few bytes of input become frames with long and short matches, repeats and
// literals. Streams of other windows or with reset points are decoded by a
// decoder configured alike.
#include <algorithm>
#include <cstring>
#include <vector>

#include "encoder/encoder.h"
#include "fuzz/fuzz_target.h"
#include "lzx/decoder.h"
#include "tests/support/mem_io.h"

namespace {

constexpr size_t FRAME = LZX_FRAME_SIZE;

// FNV-1a of every byte of the input: its low 7 bits draw the kind of run (0
// costly, 1 to 3 middling, the rest cheap), bit 7 the decoder's path.
uint32_t input_hash(const uint8_t* input, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; i++) h = (h ^ input[i]) * 16777619u;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 9) return 0;
    lzx_encoder_options o;
    o.level = input[0] % 10;
    const uint32_t types = (input[0] >> 4) & 7;
    o.types = types ? types << 1 : LZXENC_ALL_TYPES;  // LZXENC_VERBATIM is bit 1
    o.e8 = input[1] & 1;
    o.pad = (input[1] >> 1) & 1;
    o.chaos = (input[1] >> 2) & 1;
    o.cross_reset = (input[1] >> 6) & 1;
    const uint32_t block_bits = (input[1] >> 3) & 7;
    o.block_size = block_bits ? 1u << (block_bits + 9) : 0;
    uint32_t word;
    std::memcpy(&word, input + 4, 4);
    o.seed = word;
    o.e8_size = word & 0x7FFFFFFF;
    o.window_bits = LZX_MIN_WINDOW_BITS + ((input[2] >> 2) & 7) % 7;
    o.reset_interval = input[2] >> 5;

    const uint32_t hash = input_hash(input, size);
    const uint32_t draw = hash % 128;
    size_t frames = input[2] % 4;
    size_t tail = static_cast<size_t>(input[3]) * 97;
    if (draw != 0) {
        if (draw <= 3) {
            frames = frames != 0 ? 1 : 0;
            o.window_bits = std::min(o.window_bits, LZX_MIN_WINDOW_BITS + 3);
        } else {
            frames = 0;
            tail = static_cast<size_t>(input[3]) * 4;
            o.pad = false;
            o.window_bits = std::min(o.window_bits, LZX_MIN_WINDOW_BITS + 2);
        }
    }
    // The slow optimal levels get less data, so that every run stays quick.
    if (o.level >= 7 && frames > 1) frames = 1;
    const size_t length = frames * FRAME + tail;
    const uint8_t* material = input + 8;
    const size_t material_size = size - 8;
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; i++)
        data[i] = static_cast<uint8_t>(material[i % material_size] + (i / (material_size * 3 + 1)));

    std::vector<uint8_t> stream;
    FUZZ_CHECK(lzx_encode(data.data(), data.size(), &o, &stream, nullptr) == LZXENC_OK,
               "the encoder takes the options and its checks pass");

    // Every complete frame of the (padded) data comes back, and nothing else.
    const size_t exact = o.pad ? (length + FRAME - 1) / FRAME * FRAME : length;
    const size_t whole = exact / FRAME * FRAME;
    data.resize(exact, 0);
    // Through the in-memory system, whose kept 100 MiB input buffer spares
    // the sanitizer's allocator a fresh one per run.
    const bool configured = o.window_bits != LZX_MIN_WINDOW_BITS || o.reset_interval != 0;
    // An input buffer of the stream's size, which takes it in whole.
    lzx_config config = {o.window_bits, o.reset_interval, 0,
                         static_cast<uint32_t>(stream.size() < 2 ? 2 : stream.size())};
    // One path a run, the fast loop or the careful one, drawn by the hash:
    // both decode every kind of run, at half the cost of both each time.
    {
        const bool careful = (hash >> 7) & 1;
        mem_decode_result r = mem_io_decode(stream, 0, careful, configured ? &config : nullptr);
        FUZZ_CHECK(r.result == LZX_ERR_READ && r.read_failed == 0, "the stream ends by running out of input");
        FUZZ_CHECK(r.live_allocs == 0, "the decoder releases what it took");
        FUZZ_CHECK(r.output.size() == whole, "every complete frame is written");
        FUZZ_CHECK(whole == 0 || std::memcmp(r.output.data(), data.data(), whole) == 0, "the frames are the data");

        // With a length, one request for all of it, as a program makes it.
        if (exact != 0) {
            config.length = static_cast<int64_t>(exact);
            r = mem_io_decode(stream, 0, careful, &config, static_cast<int32_t>(exact));
            FUZZ_CHECK(r.result == LZX_OK, "the exact length decodes");
            FUZZ_CHECK(r.output.size() == exact && std::memcmp(r.output.data(), data.data(), exact) == 0,
                       "the exact length gives back all of the data");
        }
        config.length = static_cast<int64_t>(exact) + 1;
        r = mem_io_decode(stream, 0, careful, &config, static_cast<int32_t>(exact + 1));
        FUZZ_CHECK(r.result == LZX_ERR_READ && r.read_failed == 0, "a byte past the data runs out of input");
        FUZZ_CHECK(r.output.size() == whole && (whole == 0 || std::memcmp(r.output.data(), data.data(), whole) == 0),
                   "a byte past the data leaves every complete frame and nothing else");
        config.length = 0;
    }
    return 0;
}
