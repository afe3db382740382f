// What a fuzz target asserts about a reader's result beyond "no crash": a broken promise stops the
// run like a crash does, so libFuzzer keeps the input and the replay test fails on it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace ferrotone::fuzz {

inline void Check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

} // namespace ferrotone::fuzz
