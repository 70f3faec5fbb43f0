#pragma once

// How the client layer ties the stand-in's stem formats to the framework's
// channel sets, and the plug-in identifiers that follow from a layout.

#include <aaxsi/AAXTypes.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <optional>

namespace harlune::aax
{
inline constexpr int numChannelSetEntries = aaxsi::numStemFormats + 1;

// Entry 0 is the disabled set; entry i + 1 is the set of stem format i. An
// entry is empty where this framework version has no channel types for the
// format (ambisonics above fifth order), so that no set ever matches it.
const std::array<std::optional<juce::AudioChannelSet>, numChannelSetEntries>& channelSetTable();

// The entry number of a set, or -1 when the table does not hold it.
int channelSetEntry (const juce::AudioChannelSet& set);

// The channel set of a stem format: disabled for stem::none, nothing for an
// unknown format or one the framework cannot express.
std::optional<juce::AudioChannelSet> channelSetForStemFormat (aaxsi::StemFormat format);

inline constexpr aaxsi::TypeID nativeIDBase = aaxsi::fourCC ("jcaa");
inline constexpr aaxsi::TypeID audioSuiteIDBase = aaxsi::fourCC ("jyaa");

// Moves the third character of base on by the input set's entry number and
// the fourth by the output set's, in the alphabet a-z A-Z 0-9. The search for
// a character also covers the alphabet's terminating zero, so a character can
// land there; a set the table does not hold, a character outside the
// alphabet, or a sum of 63 or more leaves that character alone.
aaxsi::TypeID pluginIDFor (aaxsi::TypeID base, const juce::AudioChannelSet& input,
                           const juce::AudioChannelSet& output);
} // namespace harlune::aax
