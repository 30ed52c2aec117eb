// Code lengths for the encoder's trees: length-limited Huffman codes that are
// always complete (a decoder's table build refuses incomplete codes other
// than an empty one), and canonical codes. (Random complete codes, for
// chaos, are in chaos.cpp.)
#include <algorithm>
#include <cstring>

#include "encoder/internal.h"

// Huffman code lengths of weights sorted ascending, in place (Moffat and
// Katajainen): afterwards a[i] is the length of the i-th lightest symbol.
static void minimum_redundancy(uint32_t* a, uint32_t n) {
    if (n == 1) {
        a[0] = 0;
        return;
    }
    // Pass 1, left to right: internal node weights, and parent pointers for
    // the nodes already combined.
    a[0] += a[1];
    uint32_t root = 0, leaf = 2;
    for (uint32_t next = 1; next < n - 1; next++) {
        if (leaf >= n || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = next;
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= n || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = next;
        } else {
            a[next] += a[leaf++];
        }
    }
    // Pass 2, right to left: depths of the internal nodes.
    a[n - 2] = 0;
    for (int64_t next = static_cast<int64_t>(n) - 3; next >= 0; next--) a[next] = a[a[next]] + 1;
    // Pass 3, right to left: depths of the leaves.
    int64_t avail = 1, used = 0, depth = 0;
    int64_t r = static_cast<int64_t>(n) - 2, next = static_cast<int64_t>(n) - 1;
    while (avail > 0) {
        while (r >= 0 && a[r] == depth) {
            used++;
            r--;
        }
        while (avail > used) {
            a[next--] = static_cast<uint32_t>(depth);
            avail--;
        }
        avail = 2 * used;
        depth++;
        used = 0;
    }
}

void enc_code_lengths(const uint32_t* freq, uint32_t n, uint32_t max_bits, uint8_t* lengths) {
    std::memset(lengths, 0, n);
    // Symbols by weight, lightest first; ties by symbol for determinism.
    std::vector<uint64_t> order;
    order.reserve(n);
    for (uint32_t s = 0; s < n; s++)
        if (freq[s]) order.push_back(static_cast<uint64_t>(freq[s]) << 32 | s);
    if (order.empty()) return;
    if (order.size() == 1) {
        // A complete code needs two codes: give the neighbour the other one.
        uint32_t s = static_cast<uint32_t>(order[0]);
        lengths[s] = 1;
        lengths[s == 0 ? 1 : 0] = 1;
        return;
    }
    std::sort(order.begin(), order.end());
    const uint32_t count = static_cast<uint32_t>(order.size());
    std::vector<uint32_t> a(count);
    // Every node weight is at most the sum of all weights; scale them all
    // alike (which keeps their order) until that sum fits 32 bits.
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; i++) sum += order[i] >> 32;
    uint32_t shift = 0;
    while ((sum >> shift) + count > 0xFFFFFFFFull) shift++;
    for (uint32_t i = 0; i < count; i++) {
        uint64_t w = order[i] >> 32;
        a[i] = static_cast<uint32_t>(shift ? (w >> shift) + 1 : w);
    }
    minimum_redundancy(a.data(), count);

    // Count codes by length; move the ones that are too long up to max_bits,
    // then restore completeness: each step takes one code from max_bits and
    // moves a shorter code one level down beside a new one, which lowers the
    // Kraft sum by exactly one unit of 2^-max_bits.
    uint32_t per_length[33] = {};
    for (uint32_t i = 0; i < count; i++) per_length[std::min<uint32_t>(a[i], max_bits)]++;
    uint64_t total = 0;
    for (uint32_t len = 1; len <= max_bits; len++) total += static_cast<uint64_t>(per_length[len]) << (max_bits - len);
    while (total > (1ull << max_bits)) {
        per_length[max_bits]--;
        for (uint32_t len = max_bits - 1; len > 0; len--) {
            if (per_length[len]) {
                per_length[len]--;
                per_length[len + 1] += 2;
                break;
            }
        }
        total--;
    }
    // The lightest symbols take the longest codes.
    uint32_t i = 0;
    for (uint32_t len = max_bits; len > 0; len--)
        for (uint32_t k = 0; k < per_length[len]; k++)
            lengths[static_cast<uint32_t>(order[i++])] = static_cast<uint8_t>(len);
}

void enc_canonical_codes(const uint8_t* lengths, uint32_t n, uint16_t* codes) {
    uint32_t per_length[LZX_MAX_CODE_BITS + 1] = {};
    for (uint32_t s = 0; s < n; s++)
        if (lengths[s]) per_length[lengths[s]]++;
    uint32_t next[LZX_MAX_CODE_BITS + 2] = {};
    uint32_t code = 0;
    for (uint32_t len = 1; len <= LZX_MAX_CODE_BITS; len++) {
        code = (code + per_length[len - 1]) << 1;
        next[len] = code;
    }
    for (uint32_t s = 0; s < n; s++) codes[s] = lengths[s] ? static_cast<uint16_t>(next[lengths[s]]++) : 0;
}
