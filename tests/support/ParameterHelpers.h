#pragma once

// The processor's parameters as a host handles them: their values bit for bit,
// the 0.001 grid, the calls the client layers make and what they hear back.

#include <juce_audio_processors/juce_audio_processors.h>

#include "Bits.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace harlune::test
{
// The n-th legal value of a float parameter, worked out the way the grid is
// defined (single-precision step times the index) rather than through JUCE.
inline float gridValue (int n)
{
    return n <= 0 ? 0.0f : (n >= 1000 ? 1.0f : 0.001f * (float) n);
}

// The host's side of a parameter: the overrides that JUCE makes private in the
// typed classes are public here, as the client layers call them.
inline juce::AudioProcessorParameter& hostSide (juce::AudioProcessorParameter* parameter)
{
    return *parameter;
}

using Change = std::pair<int, float>;

// Records what a host would hear: the processor-level notifications that the
// client layers listen to. Attached for its own lifetime only.
struct HostLog : juce::AudioProcessorListener
{
    explicit HostLog (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostLog() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changes.emplace_back (index, value);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }

    juce::AudioProcessor& processor;
    std::vector<Change> changes;
    int gestures = 0;
};
} // namespace harlune::test
