#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace harlune
{
// The plug-in's parameter classes: JUCE's, except that a value which is not a
// number is refused wherever a host hands one over (automation, a typed "nan",
// a buggy controller). JUCE 7 would store it, the engine's envelopes would turn
// to NaN on the next sample and stay there until the next prepare, and the next
// saved state would carry it.

class FloatParameter final : public juce::AudioParameterFloat
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;

private:
    void setValue (float newValue) override;
    float getValueForText (const juce::String& text) const override;
};

class SwitchParameter final : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

private:
    // Also keeps the stored value within 0 to 1, which changes nothing about
    // the switch (on from 0.5) but keeps what the host reads back in range.
    void setValue (float newValue) override;

    // The framework's answers for every valid text: exactly "on", "yes" or
    // "true" in any case give on, "off", "no" or "false" off, and anything
    // else is read as an integer as the C library's atoi reads it (leading
    // white space, a sign, digits), on when it is not zero. JUCE 7's own
    // reader lower-cases the whole text first and reads past the end of one
    // that ends inside a UTF-8 sequence; this one reads the bytes it is given
    // and no further, whatever they are.
    float getValueForText (const juce::String& text) const override;
};
} // namespace harlune
