// The entry point that every fuzz target defines, and the check that its
// invariants use. libFuzzer calls the entry point in the fuzz build;
// replay_main.cpp calls it over stored inputs in every other build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Always evaluated, NDEBUG or not: a broken invariant aborts, which libFuzzer
// reports as a crash and the replay test as a failure.
#define FUZZ_CHECK(cond, what)                                                                  \
    do {                                                                                        \
        if (!(cond)) {                                                                          \
            std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", __FILE__, __LINE__, what, \
                         #cond);                                                                \
            std::abort();                                                                       \
        }                                                                                       \
    } while (0)

// AddressSanitizer's manual poisoning, where the build has it: the targets
// use it to make bytes that the decoder must not touch unaddressable.
#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_HAVE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_HAVE_ASAN 1
#endif
#endif

#ifdef FUZZ_HAVE_ASAN
#include <sanitizer/asan_interface.h>
inline void fuzz_poison(const void* p, size_t n) {
    ASAN_POISON_MEMORY_REGION(p, n);
}
inline void fuzz_unpoison(const void* p, size_t n) {
    ASAN_UNPOISON_MEMORY_REGION(p, n);
}
#else
inline void fuzz_poison(const void*, size_t) {}
inline void fuzz_unpoison(const void*, size_t) {}
#endif
