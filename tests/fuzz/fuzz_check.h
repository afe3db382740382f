// What a fuzz target asserts about a reader's result beyond "no crash": a broken promise stops the
// run like a crash does, so libFuzzer keeps the input and the replay test fails on it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace ferrotone::fuzz {

inline void Check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// Where a target adds what it read, so the reading cannot be optimised away.
inline void Use(std::size_t value) {
    static volatile std::size_t sink;
    sink = sink + value;
}

} // namespace ferrotone::fuzz
