#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace harlune
{
// The one way the program (state restore, editor) gives a parameter a new
// value. JUCE 7's assignment operator skips only a bit-identical value; this
// plug-in's rule is the tolerant one of later JUCE versions, so that a value
// that merely went through a float/double round trip neither touches the
// parameter nor bothers the host.

// True when a and b differ by at most the smallest normal float, or by at most
// float epsilon times the larger magnitude. Non-finite values compare exactly.
bool approximatelyEqualForAssignment (float a, float b) noexcept;

// Does nothing when the value is NaN or approximately the stored one; otherwise snaps
// it onto the parameter's grid, stores it and notifies the host.
void assignValue (juce::AudioParameterFloat& parameter, float newValue);

// Does nothing when the switch already has that state; otherwise stores 1 or 0
// and notifies the host.
void assignValue (juce::AudioParameterBool& parameter, bool newValue);
} // namespace harlune
