// Decodes a raw LZX stream held in memory with the installed lzx library:
//
//   decode_buffer IN OUT [WINDOW_BITS [LENGTH]]
//
// reads IN whole, decodes it with lzx_decode_memory (a 32 KiB window and no
// known length unless given) and writes the bytes to OUT. Exit status 0 on
// success, 1 with a message otherwise.
#include <lzx/lzx.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: decode_buffer IN OUT [WINDOW_BITS [LENGTH]]\n");
        return 1;
    }
    lzx_config config = LZX_DEFAULT_CONFIG;
    if (argc > 3) config.window_bits = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    if (argc > 4) config.length = std::strtoll(argv[4], nullptr, 10);

    std::vector<unsigned char> input;
    if (std::FILE* f = std::fopen(argv[1], "rb")) {
        unsigned char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) input.insert(input.end(), chunk, chunk + n);
        std::fclose(f);
    } else {
        std::perror(argv[1]);
        return 1;
    }

    // Without a known length the output is at most what the request of the
    // stream can give; a generous guess, grown when it proves too small.
    size_t capacity = config.length > 0 ? static_cast<size_t>(config.length) : input.size() * 8 + 65536;
    std::vector<unsigned char> output;
    size_t produced = 0;
    int32_t rc;
    for (;;) {
        output.resize(capacity);
        rc = lzx_decode_memory(input.data(), input.size(), output.data(), output.size(), &config, &produced);
        if (rc != LZX_ERR_WRITE || config.length > 0 || capacity >= (size_t{1} << 31)) break;
        capacity *= 2;
    }
    if (rc != LZX_OK) {
        std::fprintf(stderr, "%s: %s (lzx %s)\n", argv[1], lzx_strerror(rc), lzx_version());
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(output.data(), 1, produced, out) != produced || std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::printf("%s: %zu bytes decoded\n", argv[1], produced);
    return 0;
}
