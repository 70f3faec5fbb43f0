/*
 * Hands back each of the six embedded PNGs as a juce::Image. Each call goes through JUCE's image
 * cache, which decodes a given set of bytes once and returns the shared image after that.
 */
#include "EditorImages.h"

#include "HarluneBinaryData.h"

namespace harlune::images
{
juce::Image backgroundImage()
{
    // The name and size constants come from the generated binary-data header; a failed decode
    // gives an invalid image rather than an error.
    return juce::ImageCache::getFromMemory (HarluneBinaryData::background_png, HarluneBinaryData::background_pngSize);
}

juce::Image amountFilmStrip()
{
    return juce::ImageCache::getFromMemory (HarluneBinaryData::amount_strip_png, HarluneBinaryData::amount_strip_pngSize);
}

juce::Image snapFilmStrip()
{
    return juce::ImageCache::getFromMemory (HarluneBinaryData::snap_strip_png, HarluneBinaryData::snap_strip_pngSize);
}

juce::Image outputFilmStrip()
{
    return juce::ImageCache::getFromMemory (HarluneBinaryData::output_strip_png, HarluneBinaryData::output_strip_pngSize);
}

juce::Image glowImage()
{
    return juce::ImageCache::getFromMemory (HarluneBinaryData::glow_png, HarluneBinaryData::glow_pngSize);
}

juce::Image lampImage()
{
    return juce::ImageCache::getFromMemory (HarluneBinaryData::lamp_png, HarluneBinaryData::lamp_pngSize);
}
} // namespace harlune::images
