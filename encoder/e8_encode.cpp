// The forward E8 call transform: relative call operands made absolute, as a
// decoder's translation undoes it. The frames it applies to, and their
// positions, are the stream's business (stream.cpp).
#include <cstdint>
#include <cstring>

#include "encoder/encoder.h"
#include "lzx/format.h"

void lzx_e8_encode(uint8_t* buffer, int32_t size, int32_t position, int32_t translation_size) {
    // A decoder maps an operand v at position cur, for -cur <= v < size,
    // to v + size when v < 0 and to v - cur otherwise: a permutation of
    // [-cur, size). Its inverse sends u < size - cur to u + cur and the rest
    // to u - size. The opcodes looked at are never operand bytes, which the
    // transform changes, so scanning the original bytes finds the same ones.
    const int64_t size64 = translation_size;
    const int32_t limit = size - LZX_E8_TAIL;
    int32_t i = 0;
    while (i < limit) {
        // Jump to the next opcode; the position follows the index.
        const void* next = std::memchr(buffer + i, 0xE8, static_cast<size_t>(limit - i));
        if (!next) break;
        i = static_cast<int32_t>(static_cast<const uint8_t*>(next) - buffer);
        const int64_t cur = static_cast<int64_t>(position) + i;
        i++;
        uint8_t* op = buffer + i;
        const int64_t u = static_cast<int32_t>(static_cast<uint32_t>(op[0]) | static_cast<uint32_t>(op[1]) << 8 |
                                               static_cast<uint32_t>(op[2]) << 16 | static_cast<uint32_t>(op[3]) << 24);
        if (u >= -cur && u < size64) {
            const int64_t v = u < size64 - cur ? u + cur : u - size64;
            const uint32_t out = static_cast<uint32_t>(static_cast<int32_t>(v));
            op[0] = static_cast<uint8_t>(out);
            op[1] = static_cast<uint8_t>(out >> 8);
            op[2] = static_cast<uint8_t>(out >> 16);
            op[3] = static_cast<uint8_t>(out >> 24);
        }
        i += 4;
    }
}
