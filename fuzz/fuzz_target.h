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
#define FUZZ_CHECK(cond, what)                                                                           \
    do {                                                                                                 \
        if (!(cond)) {                                                                                   \
            std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", __FILE__, __LINE__, what, #cond); \
            std::abort();                                                                                \
        }                                                                                                \
    } while (0)
