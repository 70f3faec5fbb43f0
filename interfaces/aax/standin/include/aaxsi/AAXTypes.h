#pragma once

// Plain value types of our stand-in for the AAX interface library: result
// codes, property numbers, stem formats, categories and four-character codes.
// Only the numbers a host actually compares with the real format are fixed
// here from what we know of it (see interfaces/aax/README.md); everything else
// is our own and says so.

#include <array>
#include <cstdint>
#include <string>

namespace aaxsi
{
using Result = std::int32_t;

namespace result
{
inline constexpr Result noError = 0;
inline constexpr Result nullObject = -20004;

// Our own codes, kept in a block of their own so that they cannot be taken
// for codes of the real library.
inline constexpr Result unknownIdentifier = -29001;
inline constexpr Result invalidArgument = -29002;
inline constexpr Result bufferTooSmall = -29003;
inline constexpr Result layoutRefused = -29004;
inline constexpr Result clientFailure = -29005;
inline constexpr Result moduleInUse = -29006;
} // namespace result

//==============================================================================
// Four-character codes: the first character in the most significant byte.
using TypeID = std::uint32_t;

constexpr TypeID fourCC (char a, char b, char c, char d) noexcept
{
    return ((TypeID) (unsigned char) a << 24) | ((TypeID) (unsigned char) b << 16)
         | ((TypeID) (unsigned char) c << 8) | (TypeID) (unsigned char) d;
}

constexpr TypeID fourCC (const char (&code)[5]) noexcept
{
    return fourCC (code[0], code[1], code[2], code[3]);
}

inline std::string fourCCToString (TypeID code)
{
    return { (char) ((code >> 24) & 0xff), (char) ((code >> 16) & 0xff), (char) ((code >> 8) & 0xff),
             (char) (code & 0xff) };
}

//==============================================================================
using PropertyValue = std::int32_t;

enum class Property : std::uint32_t
{
    manufacturerID = 11,
    productID = 12,
    pluginIDNative = 13,
    pluginIDAudioSuite = 14,
    inputStemFormat = 51,
    outputStemFormat = 52,
    canBypass = 60,
    usesHostGeneratedGUI = 151,
    multiMonoSupport = 304,
    // Set to 1 by the client layer on every configuration; its meaning is the
    // host's business.
    clientConfigurationFlag = 309
};

//==============================================================================
// A stem format carries its position in the format list in the upper 16 bits
// and its channel count in the lower 16: mono is 1 and stereo 0x10002, the two
// values hosts compare with. The other values follow the same rule but are
// ours, not the real library's.
using StemFormat = std::int32_t;

constexpr StemFormat makeStemFormat (int listIndex, int numChannels) noexcept
{
    return (StemFormat) (((std::uint32_t) listIndex << 16) | (std::uint32_t) numChannels);
}

constexpr int stemChannelCount (StemFormat format) noexcept { return (int) ((std::uint32_t) format & 0xffffu); }

namespace stem
{
// A direction with no bus at all.
inline constexpr StemFormat none = 0;
inline constexpr StemFormat mono = makeStemFormat (0, 1);
inline constexpr StemFormat stereo = makeStemFormat (1, 2);
} // namespace stem

struct StemFormatInfo
{
    StemFormat format;
    const char* name;
};

inline constexpr int numStemFormats = 34;

// Every stem format a configuration can be described with, in the order in
// which a client walks them; a format's value encodes its index in this list.
const std::array<StemFormatInfo, numStemFormats>& stemFormats() noexcept;

//==============================================================================
namespace category
{
inline constexpr std::uint32_t dynamics = 2;
} // namespace category

//==============================================================================
// What an algorithm context field holds. A context is an array of pointer-sized
// slots, one per field, in the order the component descriptor declared them.
using FieldIndex = std::int32_t;

enum class FieldKind : std::int32_t
{
    audioIn,       // const float* const*: one pointer per input channel
    audioOut,      // float* const*: one pointer per output channel
    bufferLength,  // const std::int32_t*: samples in this call
    dataInPort,    // const void*: a block the host fills from a control
    privateData    // void*: a block the plug-in fills through resetFieldData
};

using ContextSlot = void*;

// Called by the host with one context per instance, [begin, end).
using ProcessProc = void (*) (ContextSlot* const* contextsBegin, ContextSlot* const* contextsEnd);

//==============================================================================
enum class ParameterKind : std::int32_t
{
    continuous,
    discrete,
    switchControl
};

struct ParameterInfo
{
    const char* identifier = nullptr;
    const char* name = nullptr;
    ParameterKind kind = ParameterKind::continuous;
    double defaultValue = 0.0;     // normalised, 0 to 1
    std::uint32_t numSteps = 0;    // 0 for no grid
    bool automatable = true;
};

// What a host tells an instance before it processes.
struct EffectSetup
{
    double sampleRate = 48000.0;
    std::int32_t maximumBlockSize = 1024;
    StemFormat input = stem::stereo;
    StemFormat output = stem::stereo;
};
} // namespace aaxsi
