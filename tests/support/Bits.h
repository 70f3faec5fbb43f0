#pragma once

// A number's bits, for checks that must tell apart values that compare equal
// (negative zero) or never compare equal (NaN). Plain C++.

#include <cstdint>
#include <cstring>

namespace harlune::test
{
inline uint32_t bitsOf (float value)
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

inline uint64_t bitsOf (double value)
{
    uint64_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

inline float floatFromBits (uint32_t bits)
{
    float value;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}
} // namespace harlune::test
