// Round trips through the encoder (tools/lzx_encoder) and the decoder
// library over the in-memory io_system: without a length every complete
// frame must come back exactly, and the decoder must stop by running out of
// input (LZX_ERR_READ without a read failure), never on a decode error out
// of the stream's end; with the exact length, every byte must come back.
// Streams for other windows or with reset points go through a decoder
// configured alike, once by lzx_decode_memory and once on the careful path
// alone, each of which must end by running out and give back every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "encoder/encoder.h"
#include "encoder/internal.h"
#include "lzx/decoder.h"
#include "lzx/e8_translate.h"
#include "tests/support/mem_io.h"

// The encoder library is linked in only where the tools are built, which is
// also where LZXENC_PATH is defined.
#ifdef LZXENC_PATH

namespace {

constexpr size_t FRAME = 32768;

// What the decoder must write for data: its complete frames (all of it,
// zero-padded, with pad).
std::vector<uint8_t> expected_output(const std::vector<uint8_t>& data, bool pad) {
    std::vector<uint8_t> want = data;
    if (pad)
        want.resize((data.size() + FRAME - 1) / FRAME * FRAME, 0);
    else
        want.resize(data.size() / FRAME * FRAME);
    return want;
}

void expect_output(const std::vector<uint8_t>& output, const std::vector<uint8_t>& want) {
    EXPECT_EQ(output.size(), want.size());
    if (output.size() == want.size()) {
        auto diff = std::mismatch(output.begin(), output.end(), want.begin());
        EXPECT_TRUE(diff.first == output.end()) << "first difference at byte " << (diff.first - output.begin());
    }
}

// A stream of another window or with reset points, decoded by a decoder
// configured as it was written: through lzx_decode_memory, and on the
// careful path alone.
void expect_configured_decode(const std::vector<uint8_t>& stream, const lzx_encoder_options& opt,
                              const std::vector<uint8_t>& want) {
    const lzx_config config = {opt.window_bits, opt.reset_interval, 0, LZX_DEFAULT_IN_BUF_SIZE};
    {
        SCOPED_TRACE("lzx_decode_memory");
        std::vector<uint8_t> output(want.size() + FRAME);  // room for a frame too many
        size_t written = 0;
        EXPECT_EQ(lzx_decode_memory(stream.data(), stream.size(), output.data(), output.size(), &config, &written),
                  LZX_OK);
        output.resize(written);
        expect_output(output, want);
    }
    SCOPED_TRACE("careful path");
    const mem_decode_result r = mem_io_decode(stream, 0, true, &config);
    EXPECT_EQ(r.result, LZX_ERR_READ);
    EXPECT_EQ(r.read_failed, 0);  // the input ran out
    expect_output(r.output, want);
}

// With the exact length, lzx_decode_memory gives back all of the data
// (zero-padded, with pad): the short last frame too, translated back by its
// own size.
void expect_exact_decode(const std::vector<uint8_t>& stream, const lzx_encoder_options& opt,
                         const std::vector<uint8_t>& data) {
    std::vector<uint8_t> want = data;
    if (opt.pad) want.resize((data.size() + FRAME - 1) / FRAME * FRAME, 0);
    if (want.empty()) return;  // a length of 0 is no length
    SCOPED_TRACE("the exact length");
    const lzx_config config = {opt.window_bits, opt.reset_interval, static_cast<int64_t>(want.size()),
                               LZX_DEFAULT_IN_BUF_SIZE};
    std::vector<uint8_t> output(want.size());
    size_t written = 0;
    EXPECT_EQ(lzx_decode_memory(stream.data(), stream.size(), output.data(), output.size(), &config, &written), LZX_OK);
    output.resize(written);
    expect_output(output, want);
}

// Encodes, decodes and compares; returns the stream for further checks.
std::vector<uint8_t> round_trip(const std::vector<uint8_t>& data, const lzx_encoder_options& opt,
                                lzx_encoder_stats* stats = nullptr) {
    std::vector<uint8_t> stream;
    EXPECT_EQ(lzx_encode(data.data(), data.size(), &opt, &stream, stats), LZXENC_OK);
    expect_exact_decode(stream, opt, data);
    const std::vector<uint8_t> want = expected_output(data, opt.pad);
    if (opt.window_bits == LZX_MIN_WINDOW_BITS && opt.reset_interval == 0) {
        const mem_decode_result r = mem_io_decode(stream);
        EXPECT_EQ(r.result, LZX_ERR_READ);
        EXPECT_EQ(r.read_failed, 0);
        expect_output(r.output, want);
    } else {
        expect_configured_decode(stream, opt, want);
    }
    return stream;
}

// Generated data.

std::vector<uint8_t> zeros(size_t n, uint32_t) {
    return std::vector<uint8_t>(n, 0);
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// Words from a small vocabulary: matches of all lengths and offsets.
std::vector<uint8_t> text_like(size_t n, uint32_t seed) {
    static const char* const words[] = {"the ",    "decoder ", "frame ",  "window ",   "of ",
                                        "a ",      "match ",   "offset ", "repeated ", "tree ",
                                        "length ", "block\n",  "and ",    "to ",       "bits, "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < n) {
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        out.insert(out.end(), w, w + std::strlen(w));
        if (rng() % 50 == 0) out.push_back(static_cast<uint8_t>(rng()));
    }
    out.resize(n);
    return out;
}

// Short repeats and long runs.
std::vector<uint8_t> repetitive(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < n) {
        const uint32_t period = 1 + rng() % 9, count = 1 + rng() % 600;
        const size_t from = out.size();
        for (uint32_t i = 0; i < period; i++) out.push_back(static_cast<uint8_t>('a' + rng() % 3));
        for (uint32_t i = 0; i < count * period; i++) out.push_back(out[from + i % period]);
    }
    out.resize(n);
    return out;
}

// Records of 24 bytes with counters and a few varying fields: repeated
// offsets and offsets whose low bits repeat, where aligned offset blocks pay.
std::vector<uint8_t> table_like(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    for (uint32_t i = 0; out.size() < n; i++) {
        const uint32_t fields[6] = {i * 24, 0x1000 + (i % 7), static_cast<uint32_t>(rng() % 4), 0xFFFFFFFF, i, 0};
        for (uint32_t f : fields)
            for (int32_t k = 0; k < 4; k++) out.push_back(static_cast<uint8_t>(f >> (8 * k)));
    }
    out.resize(n);
    return out;
}

// Code-like bytes with many 0xE8 opcodes calling a few targets, so that the
// call transform turns their relative operands into repeated absolute ones.
std::vector<uint8_t> x86_like(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    const int32_t targets[4] = {0x400, 0x12345, 0x80000, static_cast<int32_t>(n / 2)};
    while (out.size() < n) {
        const uint32_t kind = rng() % 8;
        if (kind < 3) {
            const int32_t rel = targets[rng() % 4] - static_cast<int32_t>(out.size() + 5);
            out.push_back(0xE8);
            for (int32_t k = 0; k < 4; k++) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(rel) >> (8 * k)));
        } else if (kind < 4) {
            out.push_back(0xE8);  // an 0xE8 that is no call: any operand
            out.push_back(static_cast<uint8_t>(rng()));
        } else {
            static const uint8_t ops[][3] = {
                {0x48, 0x89, 0xC7}, {0x48, 0x8B, 0x45}, {0x31, 0xC0, 0xC3}, {0x0F, 0x1F, 0x00}};
            const uint8_t* op = ops[rng() % 4];
            out.insert(out.end(), op, op + 3);
        }
    }
    out.resize(n);
    return out;
}

using generator = std::vector<uint8_t> (*)(size_t, uint32_t);

struct rt_case {
    std::string name;
    generator gen;
    size_t size;
    lzx_encoder_options opt;
};

lzx_encoder_options options(int32_t level = LZXENC_DEFAULT_LEVEL, uint32_t types = LZXENC_ALL_TYPES) {
    lzx_encoder_options o;
    o.level = level;
    o.types = types;
    return o;
}

lzx_encoder_options with_e8(lzx_encoder_options o, uint32_t size) {
    o.e8 = true;
    o.e8_size = size;
    return o;
}

lzx_encoder_options padded(lzx_encoder_options o) {
    o.pad = true;
    return o;
}

lzx_encoder_options chaos(uint64_t seed, uint32_t types = LZXENC_ALL_TYPES) {
    lzx_encoder_options o = options(LZXENC_DEFAULT_LEVEL, types);
    o.chaos = true;
    o.seed = seed;
    return o;
}

std::string types_name(uint32_t types) {
    std::string s;
    for (uint32_t t = 1; t <= 3; t++)
        if (types & (1u << t)) s += static_cast<char>('0' + t);
    return s;
}

const uint32_t type_sets[] = {LZXENC_VERBATIM,
                              LZXENC_ALIGNED,
                              LZXENC_UNCOMPRESSED,
                              LZXENC_VERBATIM | LZXENC_ALIGNED,
                              LZXENC_VERBATIM | LZXENC_UNCOMPRESSED,
                              LZXENC_ALIGNED | LZXENC_UNCOMPRESSED,
                              LZXENC_ALL_TYPES};

const struct {
    const char* name;
    generator gen;
} kinds[] = {{"zeros", zeros},           {"random", random_bytes}, {"text", text_like},
             {"repetitive", repetitive}, {"table", table_like},    {"x86", x86_like}};

// Sizes around the frame and the stream's end: empty, tiny, last frames of
// 10 and 11 bytes (the shortest the decoder translates), whole frames, and
// last frames a few bytes short of whole.
std::vector<rt_case> size_cases() {
    std::vector<rt_case> cases;
    const size_t sizes[] = {0,
                            1,
                            2,
                            10,
                            11,
                            100,
                            32767,
                            32768,
                            32769,
                            65536,
                            65536 + 12345,
                            3 * FRAME,
                            2 * FRAME - 17,
                            2 * FRAME - 16,
                            2 * FRAME - 1};
    for (const auto& k : kinds) {
        for (size_t size : sizes) {
            const std::string base = std::string(k.name) + " " + std::to_string(size);
            cases.push_back({base, k.gen, size, options()});
            cases.push_back({base + " padded", k.gen, size, padded(options())});
        }
        cases.push_back({std::string(k.name) + " e8", k.gen, 5 * FRAME + 77, with_e8(options(), 0x7FFFFFFF)});
        cases.push_back({std::string(k.name) + " e8 11", k.gen, 2 * FRAME + 11, with_e8(options(), 12000000)});
    }
    return cases;
}

std::vector<rt_case> level_cases() {
    std::vector<rt_case> cases;
    for (int32_t level = 0; level <= LZXENC_MAX_LEVEL; level++) {
        const std::string l = "level " + std::to_string(level);
        // Above the size where small inputs are parsed more thoroughly.
        cases.push_back({l + " text", text_like, 9 * FRAME, options(level)});
        cases.push_back({l + " table", table_like, 2 * FRAME, options(level)});
        cases.push_back({l + " x86 e8", x86_like, 3 * FRAME + 5, with_e8(options(level), 12000000)});
        cases.push_back({l + " repetitive padded", repetitive, 70001, padded(options(level))});
    }
    return cases;
}

std::vector<rt_case> type_cases() {
    std::vector<rt_case> cases;
    for (uint32_t types : type_sets) {
        const std::string t = "types " + types_name(types);
        cases.push_back({t + " text", text_like, 100001, options(LZXENC_DEFAULT_LEVEL, types)});
        cases.push_back({t + " random", random_bytes, 40000, options(LZXENC_DEFAULT_LEVEL, types)});
        cases.push_back({t + " table e8", table_like, 2 * FRAME, with_e8(options(LZXENC_DEFAULT_LEVEL, types), 1000)});
        cases.push_back({t + " empty", zeros, 0, options(LZXENC_DEFAULT_LEVEL, types)});
        cases.push_back({t + " level 0", text_like, FRAME + 999, options(0, types)});
    }
    // Blocks of one item each, of several frames, and between.
    const struct {
        uint32_t block_size;
        size_t input;
    } fixed[] = {{1, 3000}, {1000, 70000}, {32768, 200000}, {100000, 300000}};
    for (const auto& f : fixed) {
        lzx_encoder_options o = options();
        o.block_size = f.block_size;
        cases.push_back({"block size " + std::to_string(f.block_size), text_like, f.input, o});
    }
    return cases;
}

// Random legal choices over all kinds of data and type sets.
std::vector<rt_case> chaos_cases() {
    std::vector<rt_case> cases;
    for (uint64_t seed = 1; seed <= 42; seed++) {
        const auto& k = kinds[seed % (sizeof kinds / sizeof *kinds)];
        const uint32_t types = type_sets[seed % (sizeof type_sets / sizeof *type_sets)];
        lzx_encoder_options o = chaos(seed, types);
        if (seed % 3 == 0) o = with_e8(o, static_cast<uint32_t>(seed * 999983));
        if (seed % 4 == 0) o.pad = true;
        const size_t size = seed % 5 == 0 ? 0 : (seed * 7919) % (4 * FRAME);
        cases.push_back(
            {"chaos " + std::to_string(seed) + " " + k.name + " types " + types_name(types), k.gen, size, o});
    }
    return cases;
}

// Every window size with each block type set, call translation off and on,
// and reset points never, at every frame and every third frame; fixed block
// sizes, literals only and chaos with reset points too. Inputs of a few frames: the far matches are below.
std::vector<rt_case> window_cases() {
    std::vector<rt_case> cases;
    const uint32_t types[] = {LZXENC_VERBATIM, LZXENC_ALIGNED, LZXENC_UNCOMPRESSED, LZXENC_ALL_TYPES};
    for (uint32_t bits = LZX_MIN_WINDOW_BITS; bits <= LZX_MAX_WINDOW_BITS; bits++) {
        const std::string w = "window 2^" + std::to_string(bits);
        for (uint32_t t = 0; t < 4; t++) {
            for (uint32_t r = 0; r < 3; r++) {
                // Call translation on for about half, so that every window
                // and block type set has both.
                const uint32_t reset = r == 2 ? 3 : r;
                const std::string name = w + " types " + types_name(types[t]) + " reset " + std::to_string(reset);
                // The lazy parser of level 3 but for all types: at the default
                // level inputs this small take the slower optimal parser.
                lzx_encoder_options o = options(types[t] == LZXENC_ALL_TYPES ? LZXENC_DEFAULT_LEVEL : 3, types[t]);
                o.window_bits = bits;
                o.reset_interval = reset;
                if ((bits + t + r) % 2)
                    cases.push_back({name + " e8 padded", x86_like, 4 * FRAME + 777, padded(with_e8(o, 12000000))});
                else
                    cases.push_back({name, table_like, 4 * FRAME + 777, o});
            }
        }
        // Fixed block sizes that the reset points cut, and literals only.
        for (uint32_t block_size : {1000u, 100000u}) {
            lzx_encoder_options o = options(3);
            o.window_bits = bits;
            o.reset_interval = block_size < FRAME ? 3 : 1;
            o.block_size = block_size;
            cases.push_back({w + " block size " + std::to_string(block_size), text_like, 4 * FRAME, o});
        }
        lzx_encoder_options literals = options(0);
        literals.window_bits = bits;
        literals.reset_interval = 2;
        cases.push_back({w + " level 0", text_like, 3 * FRAME + 1, literals});
        for (uint32_t reset : {0u, 1u, 2u}) {
            lzx_encoder_options o = chaos(bits * 10 + reset);
            o.window_bits = bits;
            o.reset_interval = reset;
            if (reset != 1) o = with_e8(o, 1000000);
            cases.push_back({w + " chaos reset " + std::to_string(reset), x86_like, 6 * FRAME + 5, o});
        }
    }
    return cases;
}

void run_cases(const std::vector<rt_case>& cases) {
    uint32_t seed = 1;
    for (const rt_case& c : cases) {
        SCOPED_TRACE(c.name);
        round_trip(c.gen(c.size, seed++), c.opt);
    }
}

}  // namespace

TEST(RoundTrip, SizesAndKindsOfData) {
    run_cases(size_cases());
}

TEST(RoundTrip, EveryLevel) {
    run_cases(level_cases());
}

TEST(RoundTrip, EveryBlockTypeSetAndBlockSize) {
    run_cases(type_cases());
}

TEST(RoundTrip, ChaosSeeds) {
    run_cases(chaos_cases());
}

TEST(RoundTrip, EveryWindowSizeBlockTypeAndResetInterval) {
    run_cases(window_cases());
}

// Matches that reach far back: random bytes, a filler that repeats a short
// piece of its own up to the window's size, then pieces of the random bytes
// again from as far back as the window allows (the window size less 3), the
// furthest ones exactly there. Each window's last slots are used.
TEST(RoundTrip, MatchesReachAcrossTheWholeWindow) {
    const struct {
        uint32_t bits;
        int32_t level;
        uint32_t types;
    } rows[] = {
        {16, LZXENC_DEFAULT_LEVEL, LZXENC_ALL_TYPES}, {17, 9, LZXENC_ALIGNED},   {18, 1, LZXENC_VERBATIM},
        {19, LZXENC_DEFAULT_LEVEL, LZXENC_ALIGNED},   {20, 8, LZXENC_ALL_TYPES}, {21, 1, LZXENC_VERBATIM},
        {21, LZXENC_DEFAULT_LEVEL, LZXENC_ALIGNED},   {21, 9, LZXENC_ALL_TYPES},
    };
    const size_t random_part = 2 * FRAME;
    for (const auto& row : rows) {
        SCOPED_TRACE("window 2^" + std::to_string(row.bits) + " level " + std::to_string(row.level) + " types " +
                     types_name(row.types));
        const size_t window = size_t{1} << row.bits, furthest = window - 3;
        std::mt19937 rng(row.bits);
        std::vector<uint8_t> data = random_bytes(random_part, row.bits);
        const std::vector<uint8_t> piece = random_bytes(1000, row.bits + 100);
        while (data.size() < window) data.insert(data.end(), piece.begin(), piece.end());
        data.resize(window);
        while (data.size() < window + random_part / 2) {
            const size_t length = 40 + rng() % 2000, p = data.size();
            // The earliest source the window reaches, or one a little later.
            const size_t from = p - furthest + (rng() % 4 == 0 ? 0 : rng() % (random_part / 2));
            for (size_t i = 0; i < length; i++) data.push_back(data[from + i]);
        }
        lzx_encoder_options o = options(row.level, row.types);
        o.window_bits = row.bits;
        o.pad = true;
        const std::vector<uint8_t> stream = round_trip(data, o);
        // The copies come out as matches: the stream is hardly more than the
        // random bytes.
        EXPECT_LT(stream.size(), random_part + random_part / 5);
    }
}

// A window that does not reach the earlier copy, or a reset point between
// the copies, leaves the second copy of random bytes uncompressible; a
// window and an interval that hold both find it. (A window of 2^16 bytes
// reaches 65533 bytes back.)
TEST(RoundTrip, NoMatchPastTheWindowOrAResetPoint) {
    const size_t half = 2 * FRAME;
    const std::vector<uint8_t> random = random_bytes(half, 7);
    std::vector<uint8_t> data = random;
    data.insert(data.end(), random.begin(), random.end());
    const struct {
        uint32_t bits, reset;
        bool found;
    } rows[] = {{16, 0, false}, {17, 0, true}, {17, 2, false}, {17, 1, false}, {17, 4, true}, {21, 2, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE("window 2^" + std::to_string(row.bits) + " reset " + std::to_string(row.reset));
        lzx_encoder_options o = options();
        o.window_bits = row.bits;
        o.reset_interval = row.reset;
        const std::vector<uint8_t> stream = round_trip(data, o);
        if (row.found)
            EXPECT_LT(stream.size(), half + half / 20);
        else
            EXPECT_GT(stream.size(), 2 * half - half / 20);
    }
}

// A few MiB at most of files found on the machine: machine code, text and
// source code. Missing files are skipped.
namespace {

std::vector<uint8_t> read_prefix(const std::filesystem::path& path, size_t limit) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> data(limit);
    f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(limit));
    data.resize(static_cast<size_t>(f.gcount()));
    return data;
}

std::vector<uint8_t> first_existing(std::initializer_list<const char*> paths, size_t limit) {
    for (const char* p : paths) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return read_prefix(p, limit);
    }
    return {};
}

// The C++ library headers, concatenated in name order, up to limit bytes.
std::vector<uint8_t> library_headers(size_t limit) {
    std::vector<uint8_t> out;
    std::error_code ec;
    for (const char* dir : {"/usr/include/c++/12/bits", "/usr/include/c++/13/bits", "/usr/include/c++/14/bits"}) {
        if (!std::filesystem::is_directory(dir, ec)) continue;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            if (out.size() >= limit) break;
            std::vector<uint8_t> part = read_prefix(f, limit - out.size());
            out.insert(out.end(), part.begin(), part.end());
        }
        break;
    }
    return out;
}

struct real_file {
    const char* name;
    std::vector<uint8_t> data;
    bool e8;
};

std::vector<real_file> real_files(size_t limit) {
    return {
        {"ELF", first_existing({"/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/bin/cmake", "/usr/bin/gdb"}, limit),
         true},
        {"text", first_existing({"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/GPL-2"}, limit),
         false},
        {"source", library_headers(limit), false},
    };
}

}  // namespace

TEST(RoundTrip, RealFilesAtTheDefaultLevel) {
    bool any = false;
    for (const real_file& f : real_files(3u << 20)) {
        if (f.data.empty()) continue;
        any = true;
        SCOPED_TRACE(f.name);
        lzx_encoder_options o = options();
        if (f.e8) o = with_e8(o, 12000000);
        round_trip(f.data, o);
        round_trip(f.data, padded(o));
    }
    if (!any) GTEST_SKIP() << "no real files found";
}

TEST(RoundTrip, RealFilesEveryLevelTypeSetAndChaos) {
    bool any = false;
    for (const real_file& f : real_files(160 * 1024)) {
        if (f.data.empty()) continue;
        any = true;
        auto with = [&](lzx_encoder_options o) { return f.e8 ? with_e8(o, 12000000) : o; };
        for (int32_t level = 0; level <= LZXENC_MAX_LEVEL; level++) {
            SCOPED_TRACE(std::string(f.name) + " level " + std::to_string(level));
            round_trip(f.data, with(options(level)));
        }
        for (uint32_t types : type_sets) {
            SCOPED_TRACE(std::string(f.name) + " types " + types_name(types));
            round_trip(f.data, with(options(LZXENC_DEFAULT_LEVEL, types)));
        }
        for (uint64_t seed = 100; seed < 106; seed++) {
            SCOPED_TRACE(std::string(f.name) + " chaos " + std::to_string(seed));
            round_trip(f.data, with(chaos(seed, type_sets[seed % 7])));
        }
    }
    if (!any) GTEST_SKIP() << "no real files found";
}

// Chaos exists to exercise a decoder: over a handful of seeds every feature
// it promises must actually occur in the streams (and decode).
TEST(RoundTrip, ChaosCoversWhatItPromises) {
    lzx_encoder_stats total;
    for (uint64_t seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<uint8_t> data = seed % 2 ? text_like(5 * FRAME + 3, static_cast<uint32_t>(seed))
                                                   : table_like(5 * FRAME, static_cast<uint32_t>(seed));
        lzx_encoder_stats s;
        round_trip(data, chaos(seed), &s);
        for (int32_t t = 1; t <= 3; t++) total.blocks[t] += s.blocks[t];
        total.empty_blocks += s.empty_blocks;
        total.spanning_blocks += s.spanning_blocks;
        total.repeat_matches += s.repeat_matches;
        total.explicit_repeats += s.explicit_repeats;
        total.previous_frame_matches += s.previous_frame_matches;
        total.odd_uncompressed += s.odd_uncompressed;
        total.arbitrary_repeats += s.arbitrary_repeats;
        total.same_length_runs += s.same_length_runs;
        total.wrapped_changes += s.wrapped_changes;
        total.spilled_runs += s.spilled_runs;
        total.longest_code = std::max(total.longest_code, s.longest_code);
    }
    for (int32_t t = 1; t <= 3; t++) EXPECT_GT(total.blocks[t], 0u) << "block type " << t;
    EXPECT_GT(total.empty_blocks, 0u);
    EXPECT_GT(total.spanning_blocks, 0u);
    EXPECT_GT(total.repeat_matches, 0u);
    EXPECT_GT(total.explicit_repeats, 0u);
    EXPECT_GT(total.previous_frame_matches, 0u);
    EXPECT_GT(total.odd_uncompressed, 0u);
    EXPECT_GT(total.arbitrary_repeats, 0u);
    EXPECT_GT(total.same_length_runs, 0u);
    EXPECT_GT(total.wrapped_changes, 0u);
    EXPECT_GT(total.spilled_runs, 0u);
    EXPECT_EQ(total.longest_code, 16u);
}

// Fuzzers and benchmarks rely on a stream being a function of the input and
// the options alone.
TEST(RoundTrip, StreamsDependOnInputAndOptionsOnly) {
    const std::vector<uint8_t> data = text_like(3 * FRAME, 5);
    const lzx_encoder_options seven = chaos(7), eight = chaos(8), normal = options();
    std::vector<uint8_t> a, b, c, d, e;
    ASSERT_EQ(lzx_encode(data.data(), data.size(), &seven, &a, nullptr), LZXENC_OK);
    ASSERT_EQ(lzx_encode(data.data(), data.size(), &seven, &b, nullptr), LZXENC_OK);
    ASSERT_EQ(lzx_encode(data.data(), data.size(), &eight, &c, nullptr), LZXENC_OK);
    ASSERT_EQ(lzx_encode(data.data(), data.size(), &normal, &d, nullptr), LZXENC_OK);
    ASSERT_EQ(lzx_encode(data.data(), data.size(), &normal, &e, nullptr), LZXENC_OK);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(d, e);
}

// The encoder chooses among the block types by size: runs of zeros shrink
// to almost nothing, random bytes go uncompressed (or stay near their size
// when that is not allowed), and records with repeating low offset bits get
// aligned offset blocks. Bytes that Huffman codes shrink by less than a
// sixty-fourth stay uncompressed too, unless that is not allowed.
TEST(RoundTrip, BlockTypesFollowTheData) {
    lzx_encoder_stats s;
    std::vector<uint8_t> stream = round_trip(zeros(1 << 20, 0), options(), &s);
    EXPECT_LT(stream.size(), 1200u);

    const std::vector<uint8_t> noise = random_bytes(4 * FRAME, 3);
    stream = round_trip(noise, options(), &s);
    EXPECT_GT(s.blocks[3], 0u);
    EXPECT_LT(stream.size(), noise.size() + 200);
    stream = round_trip(noise, options(LZXENC_DEFAULT_LEVEL, LZXENC_VERBATIM), &s);
    EXPECT_EQ(s.blocks[2] + s.blocks[3], 0u);
    EXPECT_LT(stream.size(), noise.size() + noise.size() / 50);

    round_trip(table_like(8 * FRAME, 4), options(), &s);
    EXPECT_GT(s.blocks[2], 0u);

    // Random bytes of 240 values save under 1% in 8- and 7-bit codes, of 192
    // values about 4%.
    const struct {
        uint32_t values;
        bool uncompressed;
    } skews[] = {{240, true}, {192, false}};
    for (const auto& skew : skews) {
        SCOPED_TRACE(std::to_string(skew.values) + " values");
        std::mt19937 rng(5);
        std::vector<uint8_t> skewed(4 * FRAME);
        for (uint8_t& b : skewed) b = static_cast<uint8_t>(rng() % skew.values);
        round_trip(skewed, options(), &s);
        EXPECT_EQ(s.blocks[1] + s.blocks[2] == 0, skew.uncompressed);
        EXPECT_EQ(s.blocks[3] > 0, skew.uncompressed);
        stream = round_trip(skewed, options(LZXENC_DEFAULT_LEVEL, LZXENC_VERBATIM), &s);
        EXPECT_LT(stream.size(), skewed.size());
    }
}

TEST(RoundTrip, CallTranslationPays) {
    const std::vector<uint8_t> code = x86_like(8 * FRAME, 9);
    const std::vector<uint8_t> plain = round_trip(code, options());
    const std::vector<uint8_t> translated = round_trip(code, with_e8(options(), 12000000));
    EXPECT_LT(translated.size(), plain.size() * 9 / 10);
}

// A fixed-size block ends after the item that reaches its size, up to a
// match past it; near 2^24 that must still fit the block's 24-bit length.
// Zeros end every frame with a match of about 129 bytes, so the item that
// reaches these sizes ends at byte 2^24, one past what the length can say.
TEST(RoundTrip, BlocksNearTheLargestSizeStayWithinTheirLength) {
    const std::vector<uint8_t> data = zeros((1u << 24) + FRAME, 0);
    const struct {
        uint32_t types;
        uint32_t block_size;
    } rows[] = {
        {LZXENC_UNCOMPRESSED, LZX_MAX_BLOCK_LENGTH},
        {LZXENC_VERBATIM, LZX_MAX_BLOCK_LENGTH},
        {LZXENC_ALL_TYPES, LZX_MAX_BLOCK_LENGTH - 16},
        {LZXENC_UNCOMPRESSED, (1u << 24) - 100},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("types " + types_name(row.types) + " block size " + std::to_string(row.block_size));
        lzx_encoder_options o = options(LZXENC_DEFAULT_LEVEL, row.types);
        o.block_size = row.block_size;
        round_trip(data, o);
    }
}

// The bit writer refuses a value wider than its field (or a field wider than
// 32 bits): it writes nothing for it and remembers, and what it writes
// around the refusal is untouched. Cut or or-ed in whole, a block length of
// 2^24 sent as 16 + 8 bits spilled into the block type.
TEST(EncoderChecks, BitWriterRefusesAValueWiderThanItsField) {
    const struct {
        uint32_t value;
        int32_t bits;
        bool refused;
    } rows[] = {
        {0, 0, false},
        {1, 0, true},
        {7, 3, false},
        {8, 3, true},
        {0xFFFF, 16, false},
        {0x10000, 16, true},  // (2^24) >> 8
        {0xFFFFFFFFu, 32, false},
        {0, 33, true},
        {0x80000000u, 31, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.value) + " in " + std::to_string(row.bits) + " bits");
        std::vector<uint8_t> out;
        enc_writer w;
        w.out = &out;
        enc_reserve(&w, 16);
        enc_put(&w, 5, 3);  // 101
        enc_put(&w, row.value, row.bits);
        enc_put(&w, 0, 13);
        EXPECT_EQ(w.refused, row.refused);
        if (row.refused) {
            // Nothing of the value: 101 and 13 zero bits, one word.
            ASSERT_EQ(w.used, 2u);
            EXPECT_EQ(out[0] | out[1] << 8, 0xA000);
            enc_put(&w, 1, 1);
            EXPECT_TRUE(w.refused) << "a later value cleared the refusal";
        } else {
            EXPECT_EQ(w.used, 2u + static_cast<size_t>(row.bits) / 16 * 2);
            EXPECT_EQ(w.count, row.bits % 16);
        }
    }
}

// The sum of the block lengths the headers declare is what the stream
// encodes, and the blocks carry exactly those bytes, an incomplete last
// frame included: a last block declared 16 bytes past its data once had a
// decoder told one or two bytes too many give them back as zeros.
TEST(EncoderChecks, BlockLengthsMustAddUpToTheInput) {
    const struct {
        const char* name;
        uint64_t declared, carried, end;
        bool ok;
    } rows[] = {
        {"whole frames", 3 * FRAME, 3 * FRAME, 3 * FRAME, true},
        {"incomplete last frame", 40000, 40000, 40000, true},
        {"empty input", 0, 0, 0, true},
        {"last block declared past the data", 40000 + 16, 40000, 40000, false},
        {"a header one byte short", 3 * FRAME - 1, 3 * FRAME, 3 * FRAME, false},
        {"data one byte short", 3 * FRAME, 3 * FRAME - 1, 3 * FRAME, false},
        // Two blocks of 2^24 bytes whose lengths, as 24 bits, say 0.
        {"lengths past 24 bits", 0, 1u << 25, 1u << 25, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(enc_block_lengths_add_up(row.declared, row.carried, row.end), row.ok);
    }
}

// The check that every match is one the decoder copies back: within the
// window's largest offset and the reset interval, the input's bytes equal to
// those offset back, overlapping copies included.
TEST(EncoderChecks, MatchesMustCopyTheInputFromInsideTheWindowAndInterval) {
    lzx_build_slot_tables();
    // "abcabcab" at 100, "xyz" at 200 .. 202.
    std::vector<uint8_t> data(300 + ENC_INPUT_SLACK, 0);
    std::memcpy(data.data() + 100, "abcabcab", 8);
    std::memcpy(data.data() + 200, "xyzxyz", 6);
    const uint32_t max = enc_window_of(15).max_offset;
    const struct {
        const char* name;
        uint64_t pos;
        uint32_t length, offset;
        uint64_t floor, end;
        uint32_t max_offset;
        bool ok;
    } rows[] = {
        {"overlapping copy", 103, 5, 3, 0, 300, max, true},
        {"a byte differs", 103, 6, 3, 0, 300, max, false},
        {"offset 0", 103, 2, 0, 0, 300, max, false},
        {"zeros from the largest offset", 20 + max, 10, max, 0, 40000, max, true},
        {"one past the largest offset", 20 + max, 10, max + 1, 0, 40000, max, false},
        {"source at the interval's start", 203, 3, 3, 200, 300, max, true},
        {"source one byte before the interval", 203, 3, 3, 201, 300, max, false},
        {"past the interval's end", 203, 3, 3, 200, 205, max, false},
        {"match of 1", 203, 1, 3, 0, 300, max, false},
        {"longer than the encoder's longest", 50, 258, 1, 0, 40000, max, false},
        {"inside a window of 2^21", 2000000, 200, 1999000, 0, 2100000, enc_window_of(21).max_offset, true},
    };
    std::vector<uint8_t> big(2100000 + ENC_INPUT_SLACK, 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const uint8_t* d = row.end > data.size() ? big.data() : data.data();
        EXPECT_EQ(enc_match_copies_input(d, row.pos, row.length, row.offset, row.floor, row.end, row.max_offset),
                  row.ok);
    }
}

// The slots and the largest offset of each window: the last slot's values
// end at the window size less 3; the main tree has 256 + 8 x slots elements.
TEST(EncoderChecks, WindowsFixTheSlotsAndTheLargestOffset) {
    lzx_build_slot_tables();
    const uint32_t slots[] = {30, 32, 34, 36, 38, 42, 50};
    for (uint32_t bits = LZX_MIN_WINDOW_BITS; bits <= LZX_MAX_WINDOW_BITS; bits++) {
        SCOPED_TRACE(bits);
        const enc_window w = enc_window_of(bits);
        EXPECT_EQ(w.size, 1u << bits);
        EXPECT_EQ(w.slots, slots[bits - LZX_MIN_WINDOW_BITS]);
        EXPECT_EQ(w.main_coded, 256 + 8 * w.slots);
        EXPECT_EQ(w.max_offset, w.size - 3);
        // The largest offset is in the last slot, and the slot of each
        // offset is the one whose range holds it.
        EXPECT_EQ(enc_slot_of(w.max_offset + 2), w.slots - 1);
        for (uint32_t slot = 4; slot < w.slots; slot++) {
            EXPECT_EQ(enc_slot_of(slot_base[slot]), slot);
            EXPECT_EQ(enc_slot_of(slot_base[slot] + (1u << slot_extra_bits[slot]) - 1), slot);
        }
    }
}

// The match finder's tables count positions from a base that moves up as
// the input grows, so that 32-bit entries serve an input of any length.
// Moving it drops only positions out of every match's reach, so a parser
// that moves it before every frame parses exactly as one that never does:
// with chains (the 32 KiB window) and rows (larger ones), lazy, optimal and
// chaos. The inputs run a few frames past two windows, so that the base
// (a multiple of the window size) moves past positions that were entered.
TEST(EncoderChecks, MovingThePositionBaseLeavesTheParseAlone) {
    lzx_build_slot_tables();
    const struct {
        const char* name;
        int32_t level;
        uint32_t bits;
        bool chaos;
    } rows[] = {
        {"lazy, chains", 5, 15, false},
        {"lazy, rows", 3, 21, false},
        {"optimal, rows", 8, 17, false},
        {"chaos, chains", LZXENC_MAX_LEVEL, 15, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const enc_window w = enc_window_of(row.bits);
        const size_t size = 2 * w.size + 6 * FRAME;
        std::vector<uint8_t> data = text_like(size, row.bits);
        data.resize(size + ENC_INPUT_SLACK, 0);
        const enc_input in = {data.data(), size, 0, w.max_offset};
        std::vector<enc_item> items[2];
        uint64_t base = 0;
        for (int moving = 0; moving < 2; moving++) {
            enc_parser* p = enc_parser_create(row.level, &w);
            if (moving) enc_parser_set_rebase_after(p, 1);
            enc_repeats rep = {{1, 1, 1}};
            enc_random rng = {7};
            for (size_t q = 0; q < size; q += FRAME) {
                if (row.chaos)
                    enc_parse_chaos(p, &rng, &in, q, q + FRAME, &rep, &items[moving]);
                else
                    enc_parse(p, &in, q, q + FRAME, &rep, &items[moving]);
            }
            if (moving) base = enc_parser_base(p);
            enc_parser_destroy(p);
        }
        // Before the last frame the base moved to a window before it, to
        // the multiple of the window size below.
        EXPECT_EQ(base, (size - FRAME - w.size) / w.size * w.size);
        EXPECT_GT(base, 0u);
        ASSERT_EQ(items[0].size(), items[1].size());
        size_t differ = 0;
        for (size_t i = 0; i < items[0].size(); i++)
            differ += items[0][i].length != items[1][i].length || items[0][i].offset != items[1][i].offset;
        EXPECT_EQ(differ, 0u);
    }
}

TEST(RoundTrip, OptionsOutOfRangeAreRefused) {
    const uint8_t byte = 0;
    std::vector<uint8_t> stream;
    lzx_encoder_options o = options(LZXENC_MAX_LEVEL + 1);
    EXPECT_EQ(lzx_encode(&byte, 1, &o, &stream, nullptr), LZXENC_ERR_ARGS);
    o = options(-1);
    EXPECT_EQ(lzx_encode(&byte, 1, &o, &stream, nullptr), LZXENC_ERR_ARGS);
    o = options(LZXENC_DEFAULT_LEVEL, 0);
    EXPECT_EQ(lzx_encode(&byte, 1, &o, &stream, nullptr), LZXENC_ERR_ARGS);
    o = options(LZXENC_DEFAULT_LEVEL, 1);  // bit 0 names no block type
    EXPECT_EQ(lzx_encode(&byte, 1, &o, &stream, nullptr), LZXENC_ERR_ARGS);
    o = options();
    o.block_size = LZX_MAX_BLOCK_LENGTH + 1;
    EXPECT_EQ(lzx_encode(&byte, 1, &o, &stream, nullptr), LZXENC_ERR_ARGS);
    o = with_e8(options(), 0x80000000u);
    EXPECT_EQ(lzx_encode(&byte, 1, &o, &stream, nullptr), LZXENC_ERR_ARGS);
    for (uint32_t bits : {0u, 14u, 22u, 32u}) {
        o = options();
        o.window_bits = bits;
        EXPECT_EQ(lzx_encode(&byte, 1, &o, &stream, nullptr), LZXENC_ERR_ARGS) << bits << " window bits";
    }
}

// The forward call transform is the exact inverse of the decoder's, at any
// position (the first frame, late frames) and translation size, including
// operands at the edges of the translated range.
TEST(E8Transform, DecoderTranslationUndoesIt) {
    std::mt19937 rng(11);
    const struct {
        int32_t size, position, translation;
    } rows[] = {{32768, 0, 12000000},
                {32768, 32768 * 77, 1000},
                {32768, 32768 * 32768, 0x7FFFFFFF},
                {11, 0, 5000},
                {12, 65536, 100},
                {1000, 5, 1},
                {32768, 32768 * 3, 32768 * 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.size) + " at " + std::to_string(row.position));
        std::vector<uint8_t> original(static_cast<size_t>(row.size));
        for (size_t i = 0; i < original.size(); i++) {
            const uint32_t roll = rng() % 6;
            if (roll == 0) {
                original[i] = 0xE8;
            } else if (roll == 1 && i >= 4) {
                // An operand at an edge of the range: -cur, size - cur - 1, size - cur.
                const int64_t cur = row.position + static_cast<int64_t>(i) - 4;
                const int64_t picks[] = {-cur, row.translation - cur - 1, row.translation - cur, row.translation - 1,
                                         -1};
                const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(picks[rng() % 5]));
                original[i - 4] = 0xE8;
                for (int32_t k = 0; k < 4; k++)
                    original[i - 3 + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
            } else {
                original[i] = static_cast<uint8_t>(rng());
            }
        }
        std::vector<uint8_t> buffer = original;
        lzx_e8_encode(buffer.data(), row.size, row.position, row.translation);
        if (row.size > 100) {
            EXPECT_NE(buffer, original) << "the transform changed nothing";
        }
        lzx_e8_translate(buffer.data(), row.size, row.position, row.translation);
        EXPECT_EQ(buffer, original);
    }
}

#else

TEST(RoundTrip, NeedsTheEncoder) {
    GTEST_SKIP() << "the tools are not built";
}

#endif  // LZXENC_PATH
