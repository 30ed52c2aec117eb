// Two or more builds of the shared library timed side by side in one
// process: each is loaded into a namespace of its own (dlmopen), so that all
// of them see the same inputs in the same buffers, and differences between
// separate processes (buffer addresses, the kernel's page placement) drop
// out. Every round runs each build calls times in turn, keeping its fastest,
// with the order rotated from round to round; the figure for a build is the
// median over rounds of its time divided by the first build's in the same
// round. Give the first library twice to see the noise (an A/A pair).
//
// usage: ab_bench [--rounds R] [--calls C] [--window-bits B] [--reset-interval I]
//                 [--deflate ORIGINAL] [--threads N] STREAM LENGTH LIB_A LIB_B [LIB_C ...]
//
// STREAM is a raw stream, LENGTH its decoded length (0: unknown). Prints one
// line per build: its version, the median ratio, its extremes, and MB/s of
// its median time. With --deflate (where libdeflate was found), ORIGINAL is
// what STREAM decodes to: it is compressed to raw DEFLATE at level 6 and
// libdeflate's decompression into the same buffer joins the rotation as one
// more entry, so that its ratio to the first build is taken round by round
// like the builds' own. With --threads, each build's
// lzx_decode_memory_threads is timed on N threads (0: one a CPU) instead,
// for a stream with reset points.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef LZX_BENCH_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

// The configuration as each version of the library takes it: the length
// became 64-bit in 0.3.
struct config_v2 {
    uint32_t window_bits, reset_interval;
    int32_t length;
    uint32_t in_buf_size;
};
struct config_v3 {
    uint32_t window_bits, reset_interval;
    int64_t length;
    uint32_t in_buf_size;
};

using decode_fn = int32_t (*)(const void*, size_t, void*, size_t, const void*, size_t*);
using decode_threads_fn = int32_t (*)(const void*, size_t, void*, size_t, const void*, uint32_t, size_t*);
using version_fn = const char* (*)();
using stream_create_fn = int32_t (*)(const void*, void**);
using stream_decode_fn = int32_t (*)(void*, const void*, size_t, size_t*, void*, size_t, size_t*, int);
using stream_destroy_fn = void (*)(void*);

// The push decoder's results (lzx.h).
constexpr int32_t STREAM_OK = 0;
constexpr int32_t STREAM_END = 2;

// How a call of --push feeds the push decoder.
struct push_pieces {
    size_t in_bytes = 0;  // 0: lzx_decode_memory instead
    size_t out_bytes = size_t{1} << 20;
    bool threaded = false;  // lzx_decode_memory_threads on threads
    uint32_t threads = 0;
};

struct build {
    std::string path;
    std::string version;
    decode_fn decode = nullptr;
    decode_threads_fn decode_threads = nullptr;
    stream_create_fn stream_create = nullptr;
    stream_decode_fn stream_decode = nullptr;
    stream_destroy_fn stream_destroy = nullptr;
    config_v2 c2{};
    config_v3 c3{};
    const void* config = nullptr;
    std::vector<double> seconds;  // fastest call of each round
    bool deflate = false;         // libdeflate on the DEFLATE stream, not a build
};

// Before 0.3 the names were C++ ones.
void* find(void* handle, const char* c_name, const char* cxx_name) {
    void* p = dlsym(handle, c_name);
    return p ? p : dlsym(handle, cxx_name);
}

bool load(build* b) {
    void* handle = dlmopen(LM_ID_NEWLM, b->path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "ab_bench: %s\n", dlerror());
        return false;
    }
    auto version = reinterpret_cast<version_fn>(find(handle, "lzx_version", "_Z11lzx_versionv"));
    b->decode =
        reinterpret_cast<decode_fn>(find(handle, "lzx_decode_memory", "_Z17lzx_decode_memoryPKvmPvmPK10lzx_configPm"));
    if (!version || !b->decode) {
        std::fprintf(stderr, "ab_bench: %s: not an lzx library\n", b->path.c_str());
        return false;
    }
    b->version = version();
    b->decode_threads = reinterpret_cast<decode_threads_fn>(dlsym(handle, "lzx_decode_memory_threads"));
    b->stream_create = reinterpret_cast<stream_create_fn>(dlsym(handle, "lzx_stream_create"));
    b->stream_decode = reinterpret_cast<stream_decode_fn>(dlsym(handle, "lzx_stream_decode"));
    b->stream_destroy = reinterpret_cast<stream_destroy_fn>(dlsym(handle, "lzx_stream_destroy"));
    return true;
}

// One call of the push decoder over the whole stream, in pieces: its result
// (LZX_STREAM_END where lzx_decode_memory gives LZX_OK) and *written.
int32_t push_decode(const build& b, const push_pieces& p, const std::vector<uint8_t>& stream, std::vector<uint8_t>* out,
                    size_t* written) {
    *written = 0;
    void* s = nullptr;
    int32_t rc = b.stream_create(b.config, &s);
    if (rc != STREAM_OK) return rc;
    size_t in_at = 0;
    while (rc == STREAM_OK) {
        const size_t in = std::min(p.in_bytes, stream.size() - in_at);
        const size_t room = std::min(p.out_bytes, out->size() - *written);
        size_t used = 0, put = 0;
        rc = b.stream_decode(s, stream.data() + in_at, in, &used, out->data() + *written, room, &put,
                             in_at + in == stream.size());
        in_at += used;
        *written += put;
        // No progress: the same call again would make none either (the
        // output buffer is full, or the stream wants input past its end).
        if (rc == STREAM_OK && used == 0 && put == 0) rc = -1;
    }
    b.stream_destroy(s);
    return rc == STREAM_END ? 0 : rc;
}

// One timed call: the push decoder in pieces, or lzx_decode_memory.
int32_t decode_once(const build& b, const push_pieces& p, const std::vector<uint8_t>& stream, std::vector<uint8_t>* out,
                    size_t* written) {
    if (p.in_bytes != 0) return push_decode(b, p, stream, out, written);
    if (p.threaded)
        return b.decode_threads(stream.data(), stream.size(), out->data(), out->size(), b.config, p.threads, written);
    return b.decode(stream.data(), stream.size(), out->data(), out->size(), b.config, written);
}

std::vector<uint8_t> read_file(const char* name) {
    std::vector<uint8_t> bytes;
    if (std::FILE* f = std::fopen(name, "rb")) {
        uint8_t chunk[1 << 16];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15, calls = 3;
    uint32_t window_bits = 15, reset_interval = 0;
    const char* deflate_original = nullptr;
    push_pieces pieces;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        const std::string opt = argv[i];
        const long v = std::strtol(argv[i + 1], nullptr, 0);
        if (opt == "--rounds")
            rounds = static_cast<int>(v);
        else if (opt == "--calls")
            calls = static_cast<int>(v);
        else if (opt == "--window-bits")
            window_bits = static_cast<uint32_t>(v);
        else if (opt == "--reset-interval")
            reset_interval = static_cast<uint32_t>(v);
        else if (opt == "--deflate")
            deflate_original = argv[i + 1];
        else if (opt == "--threads") {
            pieces.threaded = true;
            pieces.threads = static_cast<uint32_t>(v);
        } else if (opt == "--push")
            pieces.in_bytes = static_cast<size_t>(v);
        else if (opt == "--push-out")
            pieces.out_bytes = static_cast<size_t>(v);
        else
            break;
    }
    if (argc - i < 4) {
        std::fprintf(stderr,
                     "usage: ab_bench [--rounds R] [--calls C] [--window-bits B] [--reset-interval I] "
                     "[--deflate ORIGINAL] [--push IN_BYTES] [--push-out OUT_BYTES] STREAM LENGTH LIB_A LIB_B "
                     "[LIB_C ...]\n");
        return 2;
    }
    const std::vector<uint8_t> stream = read_file(argv[i]);
    const int64_t length = std::strtoll(argv[i + 1], nullptr, 10);
    std::vector<build> builds;
    builds.reserve(static_cast<size_t>(argc));  // with libdeflate's entry: configurations point into it
    for (int k = i + 2; k < argc; k++) {
        build b;
        b.path = argv[k];
        if (!load(&b)) return 1;
        if (pieces.in_bytes != 0 && (!b.stream_create || !b.stream_decode || !b.stream_destroy)) {
            std::fprintf(stderr, "ab_bench: %s: no push decoder\n", b.path.c_str());
            return 1;
        }
        if (pieces.threaded && !b.decode_threads) {
            std::fprintf(stderr, "ab_bench: %s: no lzx_decode_memory_threads\n", b.path.c_str());
            return 1;
        }
        b.c2 = {window_bits, reset_interval, static_cast<int32_t>(length), 1u << 30};
        b.c3 = {window_bits, reset_interval, length, 1u << 30};
        builds.push_back(b);
    }
    // Each build's configuration where it lies in the vector, which never
    // reallocates (a pointer into the record before it was copied there
    // would not outlive the loop).
    for (build& b : builds) b.config = b.version.rfind("0.2.", 0) == 0 ? static_cast<const void*>(&b.c2) : &b.c3;

    // Room for the output: the length, or what the first build gives.
    std::vector<uint8_t> out(length > 0 ? static_cast<size_t>(length) : stream.size() * 16 + (1 << 20));
    std::vector<uint8_t> first;
    for (build& b : builds) {
        size_t written = 0;
        const int32_t rc = decode_once(b, pieces, stream, &out, &written);
        std::vector<uint8_t> got(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
        if (rc != 0 || written == 0) {
            std::fprintf(stderr, "ab_bench: %s: result %d, %zu bytes\n", b.path.c_str(), rc, written);
            return 1;
        }
        if (first.empty())
            first = got;
        else if (got != first) {
            std::fprintf(stderr, "ab_bench: %s decodes other bytes than %s\n", b.path.c_str(), builds[0].path.c_str());
            return 1;
        }
    }

    std::vector<uint8_t> deflated;
#ifdef LZX_BENCH_HAVE_LIBDEFLATE
    libdeflate_decompressor* inflater = nullptr;
#endif
    if (deflate_original) {
#ifdef LZX_BENCH_HAVE_LIBDEFLATE
        const std::vector<uint8_t> original = read_file(deflate_original);
        if (original != first) {
            std::fprintf(stderr, "ab_bench: %s is not what the stream decodes to\n", deflate_original);
            return 1;
        }
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        deflated.resize(libdeflate_deflate_compress_bound(c, original.size()));
        deflated.resize(
            libdeflate_deflate_compress(c, original.data(), original.size(), deflated.data(), deflated.size()));
        libdeflate_free_compressor(c);
        inflater = libdeflate_alloc_decompressor();
        size_t written = 0;
        if (deflated.empty() ||
            libdeflate_deflate_decompress(inflater, deflated.data(), deflated.size(), out.data(), original.size(),
                                          &written) != LIBDEFLATE_SUCCESS ||
            !std::equal(original.begin(), original.end(), out.begin())) {
            std::fprintf(stderr, "ab_bench: libdeflate does not give the original back\n");
            return 1;
        }
        build b;
        b.path = "(level 6)";
        b.version = "libdeflate";
        b.deflate = true;
        builds.push_back(b);
#else
        std::fprintf(stderr, "ab_bench: built without libdeflate\n");
        return 1;
#endif
    }

    const size_t n = builds.size();
    for (int r = 0; r < rounds; r++) {
        for (size_t k = 0; k < n; k++) {
            build& b = builds[(k + static_cast<size_t>(r)) % n];
            double best = 1e30;
            for (int c = 0; c < calls; c++) {
                size_t written = 0;
                const auto t0 = std::chrono::steady_clock::now();
                if (!b.deflate) {
                    (void)decode_once(b, pieces, stream, &out, &written);
                } else {
#ifdef LZX_BENCH_HAVE_LIBDEFLATE
                    (void)libdeflate_deflate_decompress(inflater, deflated.data(), deflated.size(), out.data(),
                                                        first.size(), &written);
#endif
                }
                const auto t1 = std::chrono::steady_clock::now();
                best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
            }
            b.seconds.push_back(best);
        }
    }
    for (const build& b : builds) {
        std::vector<double> ratio;
        for (int r = 0; r < rounds; r++)
            ratio.push_back(b.seconds[static_cast<size_t>(r)] / builds[0].seconds[static_cast<size_t>(r)]);
        std::sort(ratio.begin(), ratio.end());
        // Speed relative to the first build: above 1 is faster.
        std::printf("%-8s speed %.4f (%.4f .. %.4f)  %.1f MB/s  %s\n", b.version.c_str(), 1 / median(ratio),
                    1 / ratio.back(), 1 / ratio.front(), static_cast<double>(first.size()) / 1e6 / median(b.seconds),
                    b.path.c_str());
    }
#ifdef LZX_BENCH_HAVE_LIBDEFLATE
    if (inflater) libdeflate_free_decompressor(inflater);
#endif
    return 0;
}
