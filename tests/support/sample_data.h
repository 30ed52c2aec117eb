// Data for the tests to encode: text of a few words, machine code whose
// pieces recur a few frames apart (calls among them, and matches that reach
// across reset points), and noise; each the same for the same seed.
// Header-only, with no test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

// Words, and now and then a byte of noise of lowest or more.
inline std::vector<uint8_t> sample_text(size_t size, uint32_t seed, uint32_t lowest = 0) {
    static const char* const words[] = {"the ",  "decoder ", "window ", "frame ", "offset ", "match ",
                                        "of ",   "and ",     "bits ",   "table ", "\n",      "stream ",
                                        "code ", "length ",  "a ",      "block "};
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const char* w = words[rng() % 16];
        out.insert(out.end(), w, w + std::strlen(w));
        if (rng() % 7 == 0) out.push_back(static_cast<uint8_t>(lowest + rng() % (256 - lowest)));
    }
    out.resize(size);
    return out;
}

// 64 pieces of 200 to 1999 bytes, a sixth of them 0xE8 and the rest lowest
// to lowest + 63, in random order.
inline std::vector<uint8_t> sample_machine_code(size_t size, uint32_t seed, uint32_t lowest = 0) {
    std::mt19937 rng(seed);
    std::vector<std::vector<uint8_t>> pieces(64);
    for (auto& piece : pieces) {
        piece.resize(200 + rng() % 1800);
        for (uint8_t& b : piece) b = static_cast<uint8_t>(rng() % 6 == 0 ? 0xE8 : lowest + rng() % 64);
    }
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const auto& piece = pieces[rng() % pieces.size()];
        out.insert(out.end(), piece.begin(), piece.end());
    }
    out.resize(size);
    return out;
}

inline std::vector<uint8_t> sample_noise(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
    return out;
}
