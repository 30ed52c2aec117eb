// AddressSanitizer's manual poisoning, where the build has it: fixtures, fuzz
// targets and the in-memory io_system make bytes that the code under test must
// not touch unaddressable, so that a stray read or write fails on the spot.
// Without the sanitizer both helpers do nothing and POISON_CHECKS is false.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define LZX_SUPPORT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LZX_SUPPORT_ASAN 1
#endif
#endif

#ifdef LZX_SUPPORT_ASAN
#include <sanitizer/asan_interface.h>
constexpr bool POISON_CHECKS = true;
inline void poison_region(const void* p, size_t n) {
    if (n) ASAN_POISON_MEMORY_REGION(p, n);
}
inline void unpoison_region(const void* p, size_t n) {
    if (n) ASAN_UNPOISON_MEMORY_REGION(p, n);
}
// Whether the byte at p is unaddressable (false without the sanitizer).
inline bool region_poisoned(const void* p) {
    return __asan_address_is_poisoned(p) != 0;
}
#else
constexpr bool POISON_CHECKS = false;
inline void poison_region(const void*, size_t) {}
inline void unpoison_region(const void*, size_t) {}
inline bool region_poisoned(const void*) {
    return false;
}
#endif
