// In-process decoding speed of the LZX decoder, with and without its fast
// loop, and of its push decoder fed in pieces of 64 KiB, 4 KiB and 512 bytes,
// beside libdeflate and zlib on the same originals; and micro-benchmarks of
// the E8 pass and of building the decode tables of a block's trees.
//
// usage: decode_bench [CORPUS_DIR] [--window-bits=N] [--benchmark_...]
//   CORPUS_DIR (or the environment variable LZX_BENCH_CORPUS) holds the files
//   of bench/make_corpus.sh: each NAME.bin with its stream NAME.bin.lzx.
//   --window-bits=N (15 .. 21): the streams were written for a window of 2^N
//   bytes (make_corpus.sh --window-bits N); the decoder is configured alike.
//   With the default 15 it is created as the program creates it.
//
// The decoder runs over the tests' in-memory io_system (tests/support), set
// up so that the stream is served in one read, frames go into an output
// reserved in advance, and the three allocations of a decoder are kept across
// runs, so a run pays neither page faults nor heap traffic. Every benchmark
// checks its output against the original once before it is timed. Rates are
// per CPU second (the default of Google Benchmark), which time slices lost to
// other work on a shared machine do not distort. After the runs a summary
// gives MB/s (10^6 bytes of output per second, medians over repetitions) and
// the ratios of the LZX decoder to the others.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/io_system.h"
#include "lzx/decoder.h"
#include "lzx/e8_translate.h"
#include "lzx/huffman.h"
#include "tests/support/mem_io.h"

#ifdef LZX_BENCH_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef LZX_BENCH_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

// ---------------------------------------------------------------------------
// Corpus.

struct corpus_file {
    std::string name;               // "machine_code" for machine_code.bin
    std::vector<uint8_t> original;  // NAME.bin
    std::vector<uint8_t> lzx;       // NAME.bin.lzx
    int32_t e8_size = 0;            // translation size in the stream header; 0: none
    uint32_t window_bits = 15;      // of the window the stream was written for
    // Compressed in setup, on first use.
    std::optional<std::vector<uint8_t>> libdeflate_stream;
    std::optional<std::vector<uint8_t>> zlib_stream;
};

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    auto size = static_cast<size_t>(in.tellg());
    in.seekg(0);
    out->resize(size);
    in.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(size));
    return static_cast<bool>(in);
}

// The stream header: one flag bit, then the translation size (high 16 bits,
// low 16 bits), in 16-bit little-endian words read from the top bit down.
int32_t stream_translation_size(const std::vector<uint8_t>& s) {
    if (s.size() < 6) return 0;
    auto word = [&](size_t i) { return static_cast<uint32_t>(s[2 * i]) | static_cast<uint32_t>(s[2 * i + 1]) << 8; };
    uint64_t bits = static_cast<uint64_t>(word(0)) << 32 | static_cast<uint64_t>(word(1)) << 16 | word(2);
    if (!(bits >> 47 & 1)) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(bits >> 15));
}

// ---------------------------------------------------------------------------
// The in-memory io_system.

// The tests' in-memory system, set up so that a run costs what decoding
// costs: the stream is served in one read, frames are appended to an output
// reserved for all of them, and every block (not only the large ones) is
// kept from one run to the next, so that no run after the first pays page
// faults or heap traffic. The stream is copied into the system once, before
// anything is timed.
void bench_io_init(mem_io* io, const std::vector<uint8_t>& stream, size_t out_capacity) {
    mem_io_init(io, stream);
    io->keep_from_bytes = 0;
    io->output.reserve(out_capacity);
}

// ---------------------------------------------------------------------------
// Decoding and checking.

// One whole run as the program makes it: create, decode everything, destroy.
// True when the run ended the normal way, by the input running out.
// A decoder as the program creates it, or for a larger window.
lzx_decoder* create_for(mem_io* io, uint32_t window_bits) {
    if (window_bits == LZX_MIN_WINDOW_BITS) return lzx_create(&io->ops, mem_io_input(io), mem_io_output(io));
    lzx_config config = LZX_DEFAULT_CONFIG;
    config.window_bits = window_bits;
    lzx_decoder* d = nullptr;
    return lzx_create_with_config(&io->ops, mem_io_input(io), mem_io_output(io), &config, &d) == LZX_OK ? d : nullptr;
}

bool lzx_run(mem_io* io, bool careful_only, uint32_t window_bits) {
    mem_io_rewind(io);
    lzx_decoder* d = create_for(io, window_bits);
    if (!d) return false;
    d->careful_only = careful_only ? 1 : 0;
    int32_t rc = lzx_decode(d, LZX_REQUEST_BYTES);
    bool ran_out = rc == LZX_ERR_READ && lzx_input_ran_out(d);
    lzx_destroy(d);
    return ran_out;
}

// Empty when out holds exactly the original; else what is wrong.
std::string check_output(const std::vector<uint8_t>& original, const uint8_t* out, size_t out_size) {
    if (out_size != original.size())
        return "output is " + std::to_string(out_size) + " bytes, original " + std::to_string(original.size());
    auto at = std::mismatch(original.begin(), original.end(), out);
    if (at.first != original.end())
        return "output differs from the original at byte " + std::to_string(at.first - original.begin());
    return {};
}

void bench_lzx(benchmark::State& state, corpus_file* f, bool careful_only) {
    mem_io io;
    bench_io_init(&io, f->lzx, f->original.size() + LZX_FRAME_SIZE);

    if (!lzx_run(&io, careful_only, f->window_bits)) {
        state.SkipWithError("the decoder did not end by running out of input");
        return;
    }
    std::string wrong = check_output(f->original, io.output.data(), io.output.size());
    if (!wrong.empty()) {
        state.SkipWithError(wrong.c_str());
        return;
    }
    for (auto _ : state) {
        bool ok = lzx_run(&io, careful_only, f->window_bits);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f->original.size()));
}

// One whole run of the push decoder over the stream: created, fed pieces of
// piece bytes, writing straight into out (sized for all of it) with room
// for a frame at a time, destroyed. Returns the bytes written, or -1 when
// it did not reach LZX_STREAM_END.
int64_t push_run(const corpus_file* f, size_t piece, std::vector<uint8_t>* out) {
    lzx_config config = LZX_DEFAULT_CONFIG;
    config.window_bits = f->window_bits;
    lzx_stream* s = nullptr;
    if (lzx_stream_create(&config, &s) != LZX_OK) return -1;
    size_t pos = 0, produced = 0;
    int32_t rc = LZX_OK;
    while (rc == LZX_OK) {
        const size_t n = std::min(piece, f->lzx.size() - pos);
        const size_t room = std::min<size_t>(LZX_FRAME_SIZE, out->size() - produced);
        size_t used = 0, written = 0;
        rc = lzx_stream_decode(s, f->lzx.data() + pos, n, &used, out->data() + produced, room, &written,
                               pos + n == f->lzx.size());
        pos += used;
        produced += written;
    }
    lzx_stream_destroy(s);
    return rc == LZX_STREAM_END ? static_cast<int64_t>(produced) : -1;
}

void bench_push(benchmark::State& state, corpus_file* f, size_t piece) {
    std::vector<uint8_t> out(f->original.size() + LZX_FRAME_SIZE);
    const int64_t produced = push_run(f, piece, &out);
    if (produced < 0) {
        state.SkipWithError("the push decoder did not reach the end of the stream");
        return;
    }
    std::string wrong = check_output(f->original, out.data(), static_cast<size_t>(produced));
    if (!wrong.empty()) {
        state.SkipWithError(wrong.c_str());
        return;
    }
    for (auto _ : state) {
        int64_t n = push_run(f, piece, &out);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f->original.size()));
}

#ifdef LZX_BENCH_HAVE_LIBDEFLATE
void bench_libdeflate(benchmark::State& state, corpus_file* f) {
    if (!f->libdeflate_stream) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        std::vector<uint8_t> s(libdeflate_deflate_compress_bound(c, f->original.size()));
        size_t n = libdeflate_deflate_compress(c, f->original.data(), f->original.size(), s.data(), s.size());
        libdeflate_free_compressor(c);
        s.resize(n);
        f->libdeflate_stream = std::move(s);
    }
    const std::vector<uint8_t>& s = *f->libdeflate_stream;
    std::vector<uint8_t> out(f->original.size());
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t actual = 0;
    libdeflate_result rc = libdeflate_deflate_decompress(d, s.data(), s.size(), out.data(), out.size(), &actual);
    std::string wrong = rc != LIBDEFLATE_SUCCESS ? "libdeflate failed" : check_output(f->original, out.data(), actual);
    if (!wrong.empty()) {
        libdeflate_free_decompressor(d);
        state.SkipWithError(wrong.c_str());
        return;
    }
    for (auto _ : state) {
        rc = libdeflate_deflate_decompress(d, s.data(), s.size(), out.data(), out.size(), &actual);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    libdeflate_free_decompressor(d);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f->original.size()));
}
#endif

#ifdef LZX_BENCH_HAVE_ZLIB
// Raw deflate (no zlib header or checksum), so that zlib does what libdeflate does.
bool zlib_inflate(z_stream* z, const std::vector<uint8_t>& s, std::vector<uint8_t>* out, size_t* actual) {
    if (inflateReset(z) != Z_OK) return false;
    z->next_in = const_cast<Bytef*>(s.data());
    z->avail_in = static_cast<uInt>(s.size());
    z->next_out = out->data();
    z->avail_out = static_cast<uInt>(out->size());
    int rc = inflate(z, Z_FINISH);
    *actual = out->size() - z->avail_out;
    return rc == Z_STREAM_END;
}

void bench_zlib(benchmark::State& state, corpus_file* f) {
    if (!f->zlib_stream) {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::vector<uint8_t> s(deflateBound(&z, static_cast<uLong>(f->original.size())));
        z.next_in = f->original.data();
        z.avail_in = static_cast<uInt>(f->original.size());
        z.next_out = s.data();
        z.avail_out = static_cast<uInt>(s.size());
        int rc = deflate(&z, Z_FINISH);
        s.resize(rc == Z_STREAM_END ? s.size() - z.avail_out : 0);
        deflateEnd(&z);
        f->zlib_stream = std::move(s);
    }
    const std::vector<uint8_t>& s = *f->zlib_stream;
    std::vector<uint8_t> out(f->original.size());
    z_stream z{};
    inflateInit2(&z, -15);
    size_t actual = 0;
    std::string wrong =
        !zlib_inflate(&z, s, &out, &actual) ? "zlib failed" : check_output(f->original, out.data(), actual);
    if (!wrong.empty()) {
        inflateEnd(&z);
        state.SkipWithError(wrong.c_str());
        return;
    }
    for (auto _ : state) {
        bool ok = zlib_inflate(&z, s, &out, &actual);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    inflateEnd(&z);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f->original.size()));
}
#endif

// The E8 pass as the decoder makes it on every frame of a stream with a
// translation size: copy the frame out of the window, translate the copy.
// The frames are the original's rather than the stream's translated ones:
// the scan stops at the same opcodes whatever the operands hold, so only the
// outcome of the range test differs. Each frame is put into a window first,
// untimed: the decoder copies from a window it has just written, not from a
// 32 MiB buffer out in memory.
void bench_e8(benchmark::State& state, corpus_file* f) {
    std::vector<uint8_t> window(LZX_WINDOW_SIZE);
    std::vector<uint8_t> frame(LZX_FRAME_SIZE);
    const size_t frames = f->original.size() / LZX_FRAME_SIZE;
    for (auto _ : state) {
        double seconds = 0;
        for (size_t i = 0; i < frames; i++) {
            std::memcpy(window.data(), f->original.data() + i * LZX_FRAME_SIZE, LZX_FRAME_SIZE);
            benchmark::ClobberMemory();
            const auto start = std::chrono::steady_clock::now();
            std::memcpy(frame.data(), window.data(), LZX_FRAME_SIZE);
            lzx_e8_translate(frame.data(), static_cast<int32_t>(LZX_FRAME_SIZE),
                             static_cast<int32_t>(i * LZX_FRAME_SIZE), f->e8_size);
            benchmark::ClobberMemory();
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frames * LZX_FRAME_SIZE));
}

// The code lengths of the main and length trees that the stream's first
// compressed block sends, from a decoder stopped after the first frame. Empty
// when that frame has no compressed block.
struct first_trees {
    std::vector<uint8_t> main;
    std::vector<uint8_t> length;
    std::vector<uint32_t> main_payloads;
};

first_trees read_first_trees(const corpus_file* f) {
    mem_io io;
    bench_io_init(&io, f->lzx, LZX_FRAME_SIZE);
    lzx_decoder* d = create_for(&io, f->window_bits);
    if (!d) return {};
    first_trees t;
    if (lzx_decode(d, static_cast<int32_t>(LZX_FRAME_SIZE)) == LZX_OK) {
        t.main.assign(d->main_lengths, d->main_lengths + LZX_MAIN_SYMBOLS);
        t.length.assign(d->length_lengths, d->length_lengths + LZX_LENGTH_SYMBOLS);
        t.main_payloads.assign(d->main_payloads, d->main_payloads + LZX_MAIN_SYMBOLS);
    }
    lzx_destroy(d);
    // Uncompressed blocks leave the lengths at zero.
    if (std::all_of(t.main.begin(), t.main.end(), [](uint8_t l) { return l == 0; })) return {};
    return t;
}

// Builds the decode tables of one tree from its code lengths, as the decoder
// does for each block: the node table and the fast table, from one sort.
void bench_table(benchmark::State& state, std::vector<uint8_t> lengths, uint32_t table_bits, uint32_t fast_bits,
                 const uint32_t* payloads) {
    const auto symbols = static_cast<uint32_t>(lengths.size());
    const auto coded = std::count_if(lengths.begin(), lengths.end(), [](uint8_t l) { return l != 0; });
    std::vector<uint16_t> table(lzx_table_entries(symbols, table_bits));
    std::vector<uint32_t> fast(lzx_fast_table_entries(symbols, fast_bits));
    auto build = [&] {
        return huffman_build_tables(symbols, table_bits, fast_bits, lengths.data(), payloads, table.data(),
                                    fast.data());
    };
    if (build() != 0) {
        state.SkipWithError("the code lengths are refused");
        return;
    }
    for (auto _ : state) {
        int32_t refused = build();
        benchmark::DoNotOptimize(refused);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel(std::to_string(coded) + " coded symbols");
}

// ---------------------------------------------------------------------------
// Summary.

// The console reporter, also keeping each run's rate for the summary.
class summary_reporter : public benchmark::ConsoleReporter {
public:
    explicit summary_reporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& r : reports) {
            if (r.error_occurred) continue;
            auto rate = r.counters.find("bytes_per_second");
            if (rate == r.counters.end()) rate = r.counters.find("items_per_second");
            if (rate == r.counters.end()) continue;
            const std::string& name = r.run_name.function_name;
            if (r.run_type == Run::RT_Iteration)
                rates[name].push_back(rate->second.value);
            else if (r.aggregate_name == "median")
                medians[name] = rate->second.value;
        }
    }

    // Median over the repetitions (the reported median when only aggregates
    // are reported); 0 when the benchmark did not run.
    double median(const std::string& name) const {
        auto it = rates.find(name);
        if (it == rates.end() || it->second.empty()) {
            auto m = medians.find(name);
            return m == medians.end() ? 0 : m->second;
        }
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> rates;
    std::map<std::string, double> medians;
};

std::string cell(double value, const char* format) {
    if (value <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void print_summary(const summary_reporter& rep, const std::vector<std::unique_ptr<corpus_file>>& corpus) {
    std::printf(
        "\nIn-process decoding, MB/s of output (10^6 bytes per CPU second, median); ratio = lzx fast / other\n");
    std::printf("%-18s %8s %8s %8s %8s | %9s %9s %9s | %8s %8s %8s\n", "file", "lzx", "careful", "libdefl", "zlib",
                "/careful", "/libdefl", "/zlib", "lzx%", "libdefl%", "zlib%");
    for (const auto& f : corpus) {
        const double fast = rep.median("decode/lzx_fast/" + f->name) / 1e6;
        const double careful = rep.median("decode/lzx_careful/" + f->name) / 1e6;
        const double ld = rep.median("decode/libdeflate/" + f->name) / 1e6;
        const double zl = rep.median("decode/zlib/" + f->name) / 1e6;
        auto ratio = [&](double other) { return fast > 0 && other > 0 ? fast / other : 0; };
        auto share = [&](const std::optional<std::vector<uint8_t>>& s) {
            return s ? 100.0 * static_cast<double>(s->size()) / static_cast<double>(f->original.size()) : 0;
        };
        const double lzx_share = 100.0 * static_cast<double>(f->lzx.size()) / static_cast<double>(f->original.size());
        std::printf("%-18s %8s %8s %8s %8s | %9s %9s %9s | %8s %8s %8s\n", f->name.c_str(), cell(fast, "%.0f").c_str(),
                    cell(careful, "%.0f").c_str(), cell(ld, "%.0f").c_str(), cell(zl, "%.0f").c_str(),
                    cell(ratio(careful), "%.2fx").c_str(), cell(ratio(ld), "%.2fx").c_str(),
                    cell(ratio(zl), "%.2fx").c_str(), cell(lzx_share, "%.1f").c_str(),
                    cell(share(f->libdeflate_stream), "%.1f").c_str(), cell(share(f->zlib_stream), "%.1f").c_str());
    }
    std::printf("(lzx%%, libdefl%%, zlib%%: compressed size as a share of the original)\n");

    for (const auto& f : corpus) {
        if (f->e8_size == 0) continue;
        const double e8 = rep.median("e8/" + f->name) / 1e6;
        const double fast = rep.median("decode/lzx_fast/" + f->name) / 1e6;
        const double careful = rep.median("decode/lzx_careful/" + f->name) / 1e6;
        if (e8 <= 0) continue;
        std::printf("\nE8 pass on %s (translation size %d): %.0f MB/s", f->name.c_str(), f->e8_size, e8);
        if (fast > 0) std::printf("; %.1f%% of the fast decode's time", 100.0 * fast / e8);
        if (careful > 0) std::printf(", %.1f%% of the careful decode's", 100.0 * careful / e8);
        std::printf("\n");
    }

    bool header = false;
    for (const auto& f : corpus) {
        const double main_rate = rep.median("table/main/" + f->name);
        const double length_rate = rep.median("table/length/" + f->name);
        if (main_rate <= 0 && length_rate <= 0) continue;
        if (!header) std::printf("\nDecode table build, ns per table (first block's trees)\n");
        header = true;
        std::printf("%-18s main %s  length %s\n", f->name.c_str(), cell(1e9 / main_rate, "%.0f").c_str(),
                    cell(1e9 / length_rate, "%.0f").c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string dir;
    if (const char* env = std::getenv("LZX_BENCH_CORPUS")) dir = env;
    if (argc >= 2 && argv[1][0] != '-') {
        dir = argv[1];
        for (int i = 1; i + 1 < argc; i++) argv[i] = argv[i + 1];
        argc--;
    }
    uint32_t window_bits = LZX_MIN_WINDOW_BITS;
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "--window-bits=", 14) != 0) continue;
        window_bits = static_cast<uint32_t>(std::strtoul(argv[i] + 14, nullptr, 10));
        if (window_bits < LZX_MIN_WINDOW_BITS || window_bits > LZX_MAX_WINDOW_BITS) {
            std::fprintf(stderr, "decode_bench: --window-bits must be 15 .. 21\n");
            return 2;
        }
        for (int j = i; j + 1 < argc; j++) argv[j] = argv[j + 1];
        argc--;
        i--;
    }
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    if (dir.empty()) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [--benchmark_...]  (or set LZX_BENCH_CORPUS)\n", argv[0]);
        return 2;
    }

    std::vector<std::filesystem::path> originals;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".bin") originals.push_back(entry.path());
    if (ec) {
        std::fprintf(stderr, "decode_bench: cannot list %s: %s\n", dir.c_str(), ec.message().c_str());
        return 2;
    }
    // The order of bench/make_corpus.sh first, then anything else by name.
    const std::vector<std::string> order = {"machine_code",      "text", "source",           "compressed",
                                            "compressed_stored", "logs", "text_frame_blocks"};
    auto rank = [&](const std::filesystem::path& p) {
        auto it = std::find(order.begin(), order.end(), p.stem().string());
        return std::make_pair(it - order.begin(), p.stem().string());
    };
    std::sort(originals.begin(), originals.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });

    std::vector<std::unique_ptr<corpus_file>> corpus;
    for (const auto& path : originals) {
        auto f = std::make_unique<corpus_file>();
        f->name = path.stem().string();
        std::filesystem::path stream = path;
        stream += ".lzx";
        if (!read_file(stream, &f->lzx)) {
            std::fprintf(stderr, "decode_bench: %s has no stream %s; skipped\n", path.c_str(), stream.c_str());
            continue;
        }
        if (!read_file(path, &f->original)) {
            std::fprintf(stderr, "decode_bench: cannot read %s\n", path.c_str());
            return 2;
        }
        f->e8_size = stream_translation_size(f->lzx);
        f->window_bits = window_bits;
        corpus.push_back(std::move(f));
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "decode_bench: no NAME.bin with NAME.bin.lzx in %s\n", dir.c_str());
        return 2;
    }

    for (const auto& owned : corpus) {
        corpus_file* f = owned.get();
        benchmark::RegisterBenchmark(("decode/lzx_fast/" + f->name).c_str(), bench_lzx, f, false);
        benchmark::RegisterBenchmark(("decode/lzx_careful/" + f->name).c_str(), bench_lzx, f, true);
        for (size_t piece : {size_t{65536}, size_t{4096}, size_t{512}})
            benchmark::RegisterBenchmark(("decode/lzx_push_" + std::to_string(piece) + "/" + f->name).c_str(),
                                         bench_push, f, piece);
#ifdef LZX_BENCH_HAVE_LIBDEFLATE
        benchmark::RegisterBenchmark(("decode/libdeflate/" + f->name).c_str(), bench_libdeflate, f);
#endif
#ifdef LZX_BENCH_HAVE_ZLIB
        benchmark::RegisterBenchmark(("decode/zlib/" + f->name).c_str(), bench_zlib, f);
#endif
    }
    for (const auto& owned : corpus) {
        corpus_file* f = owned.get();
        if (f->e8_size != 0) benchmark::RegisterBenchmark(("e8/" + f->name).c_str(), bench_e8, f)->UseManualTime();
        first_trees trees = read_first_trees(f);
        if (!trees.main.empty()) {
            benchmark::RegisterBenchmark(("table/main/" + f->name).c_str(), bench_table, trees.main,
                                         LZX_MAIN_TABLE_BITS, LZX_MAIN_FAST_BITS, trees.main_payloads.data());
            benchmark::RegisterBenchmark(("table/length/" + f->name).c_str(), bench_table, trees.length,
                                         LZX_LENGTH_TABLE_BITS, LZX_LENGTH_FAST_BITS, nullptr);
        }
    }

    summary_reporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                    : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter, corpus);
    benchmark::Shutdown();
    return 0;
}
