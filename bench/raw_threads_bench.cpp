// raw_threads_bench: a bare stream with reset points, decoded on N threads
// (lzx_decode_memory_threads) against one (lzx_decode_memory), both into a
// buffer in memory, side by side in one process: pairs alternated (which
// goes first swaps every pair), the ratio of each pair's times, and their
// median. The stream is made first from real files of the machine, mixed in
// pieces of 1 MiB (machine code, text, headers, compressed files), and
// encoded span by span on every thread (lzx_encode_memory), translated as
// machine code is.
//
//   raw_threads_bench [--size-mib N] [--reset-interval R] [--window-bits W]
//                     [--level L] [--e8 SIZE] [--pairs K] [-T N]
//
// --e8 0 leaves translation out.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lzx/lzx.h"

namespace fs = std::filesystem;

namespace {

// The unit of mixing, and also the MiB by which --size-mib is multiplied.
constexpr size_t PIECE = size_t{1} << 20;

// Files under root of at least a piece, largest first, at most max_files.
std::vector<fs::path> files_under(const char* root, const char* must_contain, size_t max_files) {
    // Collects the paths with their sizes and keeps the largest. The size serves for sorting
    // alone, and small files are taken too, since load joins them.
    std::vector<std::pair<uintmax_t, fs::path>> found;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable directory from throwing: the list is then
    // empty, or holds what was found up to that point.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code e2;
        // Links are skipped, since is_regular_file follows them and a library would be taken again
        // under each of its link names.
        if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
        const std::string name = it->path().string();
        // Looks for the text anywhere in the path, not just at its end, so libx.so.6 passes for
        // ".so".
        if (must_contain && name.find(must_contain) == std::string::npos) continue;
        found.push_back({it->file_size(e2), it->path()});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> out;
    for (auto& f : found) {
        if (out.size() == max_files) break;
        out.push_back(f.second);
    }
    return out;
}

// A source of pieces: its files read one after another, from the start
// again when they run out.
struct source {
    const char* name;
    std::vector<uint8_t> bytes;
    // Start of the next piece in bytes, moved on by main and set back to 0 when no full piece is
    // left.
    size_t at = 0;
};

// Joins the files into one buffer. The cap is tested after a file has been added, so the last one
// may carry the total past it. A file that cannot be opened adds nothing.
source load(const char* name, const std::vector<fs::path>& files, size_t cap) {
    source s{name, {}, 0};
    for (const fs::path& p : files) {
        std::ifstream f(p, std::ios::binary);
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        s.bytes.insert(s.bytes.end(), b.begin(), b.end());
        if (s.bytes.size() >= cap) break;
    }
    return s;
}

// Uses the steady clock, which changes to the system time do not move.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Returns an empty string where /proc/loadavg cannot be read.
std::string load_average() {
    std::ifstream f("/proc/loadavg");
    std::string line;
    std::getline(f, line);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    size_t size_mib = 1024;
    uint32_t reset_interval = 256, window_bits = 15, pairs = 5, threads = 0, e8_size = 12000000;
    int32_t level = 3;
    // Options come as pairs of name and number, so the loop moves two arguments at a time. A
    // thread count of 0 is replaced below by the number of usable CPUs.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const unsigned long v = std::strtoul(argv[i + 1], nullptr, 10);
        if (a == "--size-mib")
            size_mib = v;
        else if (a == "--reset-interval")
            reset_interval = static_cast<uint32_t>(v);
        else if (a == "--window-bits")
            window_bits = static_cast<uint32_t>(v);
        else if (a == "--level")
            level = static_cast<int32_t>(v);
        else if (a == "--e8")
            e8_size = static_cast<uint32_t>(v);
        else if (a == "--pairs")
            pairs = static_cast<uint32_t>(v);
        else if (a == "-T")
            threads = static_cast<uint32_t>(v);
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    // The affinity mask gives the CPUs this process may run on, which can be fewer than the
    // machine has, for example under taskset. It sets the default thread count and the target at
    // the end.
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    const int cpus = CPU_COUNT(&set);
    if (threads == 0) threads = static_cast<uint32_t>(cpus);
    const size_t size = size_mib * PIECE;
    // The bytes between two reset points: with 32768-byte frames, the default interval of 256
    // makes spans of 8 MiB.
    const size_t span_bytes = size_t{reset_interval} * LZX_FRAME_SIZE;

    // The data: a piece of each kind in turn.
    std::vector<source> sources;
    sources.push_back(load("machine code", files_under("/usr/lib", ".so", 8), size / 2));
    sources.push_back(load("text", files_under("/usr/share/doc", nullptr, 400), size / 4));
    sources.push_back(load("headers", files_under("/usr/include", nullptr, 2000), size / 4));
    sources.push_back(load("compressed", files_under("/usr/share/man", ".gz", 3000), size / 8));
    std::vector<uint8_t> data;
    data.reserve(size);
    // Takes the sources in rotation and passes over one that holds less than a piece. A source of
    // 2.5 MiB gives its pieces at 0 and 1 MiB and then starts again, as a third would run past its
    // end.
    for (size_t k = 0; data.size() < size; k++) {
        source& s = sources[k % sources.size()];
        if (s.bytes.size() < PIECE) continue;
        if (s.at + PIECE > s.bytes.size()) s.at = 0;
        data.insert(data.end(), s.bytes.begin() + static_cast<ptrdiff_t>(s.at),
                    s.bytes.begin() + static_cast<ptrdiff_t>(s.at + PIECE));
        s.at += PIECE;
    }
    data.resize(size);
    for (const source& s : sources) std::printf("source %-12s %zu bytes\n", s.name, s.bytes.size());

    // Encoded span by span on every thread, then joined.
    auto t0 = std::chrono::steady_clock::now();
    // Rounded up, so a partial span at the end counts: 1024 MiB in spans of 8 MiB are 128.
    const size_t spans = (size + span_bytes - 1) / span_bytes;
    // Sized before the threads start and not resized while they run. Each thread writes only its
    // own elements, so no lock is needed.
    std::vector<std::vector<uint8_t>> coded(spans);
    std::vector<std::thread> encoders;
    for (uint32_t w = 0; w < threads; w++) {
        // w is captured by value because the loop changes it; the rest is captured by reference
        // and stays alive until the joins below.
        encoders.emplace_back([&, w] {
            // Worker w takes every threads-th span: with 4 threads, worker 1 encodes spans 1, 5, 9
            // and so on.
            for (size_t k = w; k < spans; k += threads) {
                const size_t from = k * span_bytes, n = std::min(span_bytes, size - from);
                lzx_encode_options o = LZX_ENCODE_OPTIONS_INIT;
                o.level = level;
                o.window_bits = window_bits;
                o.reset_interval = reset_interval;
                o.e8_size = e8_size;
                // Tells the encoder where the span lies in the whole stream, counted in frames:
                // span 3 starts at frame 768 with an interval of 256.
                o.first_frame = k * reset_interval;
                // Every span but the last is marked as having more after it, so that the joined
                // pieces form one stream.
                o.flags = k + 1 < spans ? LZX_ENCODE_MORE : 0;
                // Room for the worst case first, then cut to the bytes written, because the join
                // below uses the vector's size.
                coded[k].resize(lzx_encode_bound(n));
                size_t out = 0;
                if (lzx_encode_memory(data.data() + from, n, coded[k].data(), coded[k].size(), &o, &out) != LZX_OK)
                    std::abort();
                coded[k].resize(out);
            }
        });
    }
    // The joins must come before coded is read. Appending by index then restores the order of the
    // stream, whichever thread finished first.
    for (std::thread& t : encoders) t.join();
    std::vector<uint8_t> stream;
    for (const auto& c : coded) stream.insert(stream.end(), c.begin(), c.end());
    coded.clear();
    std::printf(
        "stream: %zu bytes of %zu (%.1f%%), window 2^%u, %u frames an interval, level %d, translation size %u, "
        "encoded in %.1f s\n",
        stream.size(), size, 100.0 * static_cast<double>(stream.size()) / static_cast<double>(size), window_bits,
        reset_interval, level, e8_size, seconds_since(t0));

    // The window and the interval must be those used for encoding, and length is the exact size of
    // the output.
    lzx_config config = LZX_DEFAULT_CONFIG;
    config.window_bits = window_bits;
    config.reset_interval = reset_interval;
    config.length = static_cast<int64_t>(size);
    std::vector<uint8_t> one(size), many(size);
    // The fill leaves nothing of data in the buffers, so the comparisons below test what the
    // decoders wrote. The memory has also been touched before timing starts.
    std::memset(one.data(), 1, size);
    std::memset(many.data(), 1, size);

    // Checked once, then timed.
    size_t n1 = 0, nn = 0;
    if (lzx_decode_memory(stream.data(), stream.size(), one.data(), size, &config, &n1) != LZX_OK || n1 != size ||
        one != data) {
        std::fprintf(stderr, "the one-thread decode is wrong\n");
        return 1;
    }
    if (lzx_decode_memory_threads(stream.data(), stream.size(), many.data(), size, &config, threads, &nn) != LZX_OK ||
        nn != size || many != data) {
        std::fprintf(stderr, "the %u-thread decode is wrong\n", threads);
        return 1;
    }
    lzx_decode_info info;
    // A separate, untimed run without callbacks, made to learn how many spans there were and how
    // many had to be decoded in order.
    const lzx_callbacks none = {nullptr, nullptr, nullptr};
    if (lzx_decode_threads(stream.data(), stream.size(), &config, threads, &none, &info) != LZX_OK) return 1;
    std::printf("spans %llu, decoded in order %llu\n", static_cast<unsigned long long>(info.spans),
                static_cast<unsigned long long>(info.spans_in_order));
    std::printf("CPUs in the affinity mask %d (of %u online), threads %u; load before: %s\n", cpus,
                std::thread::hardware_concurrency(), threads, load_average().c_str());

    std::vector<double> ratios, t_one, t_many;
    for (uint32_t k = 0; k < pairs; k++) {
        double a = 0, b = 0;
        for (int order = 0; order < 2; order++) {
            // Even pairs run one thread first, odd pairs run many threads first: for k = 1 and
            // order 0 this is false == true, so the threaded decode leads. Drift in the machine's
            // speed thus does not favour one side.
            const bool first_one = (k % 2 == 0) == (order == 0);
            auto t = std::chrono::steady_clock::now();
            if (first_one) {
                // Inside the timed part only the return code is looked at; the contents were
                // compared in the check before.
                if (lzx_decode_memory(stream.data(), stream.size(), one.data(), size, &config, &n1) != LZX_OK) return 1;
                a = seconds_since(t);
            } else {
                if (lzx_decode_memory_threads(stream.data(), stream.size(), many.data(), size, &config, threads, &nn) !=
                    LZX_OK)
                    return 1;
                b = seconds_since(t);
            }
        }
        t_one.push_back(a);
        t_many.push_back(b);
        // Above 1 when the threaded decode is faster: 2.0 s against 0.5 s gives 4.
        ratios.push_back(a / b);
        std::printf("pair %u: one thread %.3f s (%.0f MB/s), %u threads %.3f s (%.0f MB/s), speed-up %.2f\n", k, a,
                    static_cast<double>(size) / a / 1e6, threads, b, static_cast<double>(size) / b / 1e6, a / b);
    }
    // Takes its vector by value, so sorting leaves the caller's in pair order. An even count
    // averages the middle two: 1, 2, 4, 8 gives 3.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    // The speed-up is the median of the pairs' ratios, not the ratio of the two median times, so
    // the two printed times need not divide to it. On 8 CPUs the target is 4.0; it is printed and
    // does not affect the exit status.
    std::printf(
        "median: one thread %.3f s, %u threads %.3f s, speed-up %.2f (target %.1f = 0.5 x %d CPUs); load "
        "after: %s\n",
        median(t_one), threads, median(t_many), median(ratios), 0.5 * cpus, cpus, load_average().c_str());
    return 0;
}
