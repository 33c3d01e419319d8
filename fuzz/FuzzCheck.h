#pragma once

#include <cstdio>
#include <cstdlib>

// A broken property of a fuzz target: the message names it, abort() makes libFuzzer keep the input.
inline void fuzzCheck(bool holds, const char* property)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz property broken: %s\n", property);
    std::abort();
}
