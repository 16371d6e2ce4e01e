// Payload bytes that differ at every position, so that a piece copied to the wrong place or
// taken twice shows in a comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testutil {

inline std::vector<uint8_t> patternBytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

}  // namespace testutil
