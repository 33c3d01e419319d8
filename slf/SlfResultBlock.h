#pragma once

#include <cstdint>

// The memory handed to the SLF library: a point count and room for 500 records of five
// little-endian floats (x, y, p, t, z), without gaps.
struct SlfResultBlock {
    static constexpr int kMaxPoints = 500;
    static constexpr int kFloatsPerPoint = 5;

    std::uint32_t count;
    float points[kMaxPoints][kFloatsPerPoint];
};

static_assert(sizeof(SlfResultBlock) == 4 + 10000, "the SLF library expects a packed block");
