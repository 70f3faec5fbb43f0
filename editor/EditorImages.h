#pragma once

#include <juce_graphics/juce_graphics.h>

// The six images compiled into the module. Every use fetches its image through
// JUCE's process-wide image cache, keyed by the address of the embedded bytes,
// so the strips are decoded once and shared by every open editor.
namespace harlune::images
{
juce::Image backgroundImage();
juce::Image amountFilmStrip();
juce::Image snapFilmStrip();
juce::Image outputFilmStrip();
juce::Image glowImage();
juce::Image lampImage();

// Frames in each knob strip: minimum at frame 0, maximum at frame 64.
inline constexpr int filmStripFrames = 65;
} // namespace harlune::images
