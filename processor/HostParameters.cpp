#include "HostParameters.h"

#include "StateChunk.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace harlune
{
namespace
{
// JUCE 7 keeps the typed parameters' stored value and their own setValue
// private, and a call through a member-function pointer would dispatch straight
// back to our override. The standard does not check access for the names in an
// explicit instantiation, which is the portable way to reach the stored value.
template <typename Tag, typename Tag::Member member>
struct StoredValueAccess
{
    friend typename Tag::Member storedValueOf (Tag) noexcept { return member; }
};

struct FloatStorage
{
    using Member = std::atomic<float> juce::AudioParameterFloat::*;
    friend Member storedValueOf (FloatStorage) noexcept;
};

struct SwitchStorage
{
    using Member = std::atomic<float> juce::AudioParameterBool::*;
    friend Member storedValueOf (SwitchStorage) noexcept;
};

template struct StoredValueAccess<FloatStorage, &juce::AudioParameterFloat::value>;
template struct StoredValueAccess<SwitchStorage, &juce::AudioParameterBool::value>;

// True when the text equals the word, ignoring the case of ASCII letters.
// The framework lower-cases the whole text with the C library before it
// compares; no character outside ASCII lower-cases to a letter of these six
// words, so for them the two agree.
bool equalsIgnoringAsciiCase (std::string_view text, std::string_view word) noexcept
{
    if (text.size() != word.size())
        return false;

    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = static_cast<unsigned char> (text[i]);
        const auto lower = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char> (c - 'A' + 'a') : c;

        if (lower != static_cast<unsigned char> (word[i]))
            return false;
    }

    return true;
}

// The framework's integer reading of a text is the C library's atoi, which
// is strtol in base 10 (white space, a sign, digits) cut down to an int. That
// cut keeps the low 32 bits on every compiler we build with, so this is the
// same test without the conversion that the language leaves to them. strtol
// itself reads no further than the text's terminating zero, whatever the
// bytes before it.
bool readsAsNonZeroInteger (const char* text) noexcept
{
    const long value = std::strtol (text, nullptr, 10);
    return (static_cast<unsigned long> (value) & 0xFFFFFFFFul) != 0;
}
} // namespace

void FloatParameter::setValue (float newValue)
{
    if (std::isnan (newValue))
        return;

    // What JUCE's own setValue does: clamp, map, snap to the grid, store.
    this->*storedValueOf (FloatStorage {}) = convertFrom0to1 (newValue);
    valueChanged (get());
}

float FloatParameter::getValueForText (const juce::String& text) const
{
    // The state's number reader rather than the framework's, which overflows an
    // int on a long run of exponent digits. Values far outside 0 to 1 are cut
    // down before they are narrowed to float; the grid clamps them anyway.
    const auto utf8 = text.toUTF8();
    const double typed = readStateNumber (std::string_view (utf8.getAddress(), utf8.sizeInBytes() - 1));

    // "nan" is a number to such a reader; to the user it is no value at all,
    // so the parameter's own value stands.
    if (std::isnan (typed))
        return convertTo0to1 (get());

    return convertTo0to1 ((float) juce::jlimit (-2.0, 2.0, typed));
}

float SwitchParameter::getValueForText (const juce::String& text) const
{
    // The string's own bytes, up to its terminating zero.
    const char* const raw = text.toRawUTF8();
    const std::string_view bytes (raw);

    for (const char* word : { "on", "yes", "true" })
        if (equalsIgnoringAsciiCase (bytes, word))
            return 1.0f;

    for (const char* word : { "off", "no", "false" })
        if (equalsIgnoringAsciiCase (bytes, word))
            return 0.0f;

    return readsAsNonZeroInteger (raw) ? 1.0f : 0.0f;
}

void SwitchParameter::setValue (float newValue)
{
    if (std::isnan (newValue))
        return;

    this->*storedValueOf (SwitchStorage {}) = juce::jlimit (0.0f, 1.0f, newValue);
    valueChanged (get());
}
} // namespace harlune
