#pragma once

// VST3 class identifiers as the module tests compare them, and the text fields
// that the VST3 and VST 2.4 interfaces hand back. Plain C++, so that the
// Windows tests, cross-built with MinGW, read it as well.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace harlune::test
{
using ClassId = std::array<uint8_t, 16>;

inline ClassId toClassId (const void* bytes)
{
    ClassId result;
    std::memcpy (result.data(), bytes, result.size());
    return result;
}

// Hex digits byte by byte, so that a failed comparison shows where the bytes differ.
inline std::string hex (const ClassId& id)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;

    for (auto byte : id)
    {
        s += digits[byte >> 4];
        s += digits[byte & 15];
        s += ' ';
    }

    return s;
}

// The VST 2.4-compatible identifier: 'V', 'S', the kind letter ('T' for the
// audio component, 'E' for the controller), the plug-in code and the first nine
// characters of the name with A to Z lower-cased, zero padded. Only Windows
// reads the first three fields as a little-endian GUID.
inline ClassId vst2CompatibleClassId (char kind, const char* pluginCode, const char* name)
{
    ClassId id {};
    id[0] = 'V';
    id[1] = 'S';
    id[2] = (uint8_t) kind;

    for (size_t i = 0; i < 4; ++i)
        id[3 + i] = (uint8_t) pluginCode[i];

    for (size_t i = 0; i < 9 && name[i] != 0; ++i)
    {
        auto c = (uint8_t) name[i];
        id[7 + i] = (c >= 'A' && c <= 'Z') ? (uint8_t) (c - 'A' + 'a') : c;
    }

   #if defined(_WIN32)
    std::swap (id[0], id[3]);
    std::swap (id[1], id[2]);
    std::swap (id[4], id[5]);
    std::swap (id[6], id[7]);
   #endif

    return id;
}

// The audio component's identifier written out byte by byte in the order Linux
// reads it, so that a fault in the rule above cannot hide one in a module.
constexpr ClassId componentIdAsWrittenOnLinux { 0x56, 0x53, 0x54, 0x51, 0x7A, 0x75, 0x66, 0x68,
                                                0x61, 0x72, 0x6C, 0x75, 0x6E, 0x65, 0x00, 0x00 };

// Fixed-size text fields: the text up to the terminator, or the whole field if
// the terminator is missing (which the comparisons then show).
template <size_t N>
std::string text (const char (&field)[N])
{
    return std::string (field, strnlen (field, N));
}

// UTF-16 fields; whatever is not ASCII shows as '?'.
template <typename WideChar, size_t N>
std::string text (const WideChar (&field)[N])
{
    std::string result;

    for (size_t i = 0; i < N && field[i] != 0; ++i)
        result += field[i] < 0x80 ? (char) field[i] : '?';

    return result;
}
} // namespace harlune::test
