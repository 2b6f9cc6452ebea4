// What the fuzz targets share: reporting a broken promise of the code under test.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Reports and aborts, so that libFuzzer keeps the input as a finding.
[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

} // namespace fuzz
