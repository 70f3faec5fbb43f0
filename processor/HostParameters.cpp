#include "HostParameters.h"

#include "StateChunk.h"

#include <atomic>
#include <cmath>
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

void SwitchParameter::setValue (float newValue)
{
    if (std::isnan (newValue))
        return;

    this->*storedValueOf (SwitchStorage {}) = juce::jlimit (0.0f, 1.0f, newValue);
    valueChanged (get());
}
} // namespace harlune
