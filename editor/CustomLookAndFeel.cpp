#include "CustomLookAndFeel.h"

#include "EditorImages.h"

#include <cmath>

namespace harlune
{
juce::String percentText (double value)
{
    // value * 100 can land a hair below the whole number (0.29 gives
    // 28.999999999999996); the nudge keeps such values from reading one per
    // cent low without ever rounding a value up.
    return juce::String ((int) (value * 100.0 + 1e-9)) + " %";
}

juce::String decibelText (double value)
{
    // Same mapping as the processor's output gain: 0..1 is -6..+6 dB, shown to
    // a tenth. Adding 0.0 turns a negative zero into zero, so values just
    // below the centre read "0 dB" rather than "-0 dB".
    const double tenths = std::round ((value * 12.0 - 6.0) * 10.0) * 0.1;
    return juce::String (tenths + 0.0) + " dB";
}

int filmStripFrameFor (float sliderPosProportional) noexcept
{
    return (int) (sliderPosProportional * (float) (images::filmStripFrames - 1));
}
} // namespace harlune

namespace
{
struct ValueText
{
    juce::String text;
    float x, width;
};

void drawFilmStripKnob (juce::Graphics& g, int width, int height, float sliderPosProportional,
                        const juce::Image& strip, const ValueText& valueText)
{
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);

    int sourceTop = harlune::filmStripFrameFor (sliderPosProportional) * height;

    // A strip that failed to decode has height 0; the drawing of an invalid
    // image is then simply empty, but the value text still shows.
    if (sourceTop >= strip.getHeight())
        sourceTop = strip.getHeight() - height;

    g.drawImage (strip, 0, 0, width, height, 0, sourceTop, width, height, false);

    g.setColour (juce::Colour (0xFFF5F5F5));
    g.drawText (valueText.text, juce::Rectangle<float> (valueText.x, (float) height - 35.0f, valueText.width, 8.0f),
                juce::Justification::centredRight, false);
}
} // namespace

void CustomLookAndFeel_AmountSlider::drawRotarySlider (juce::Graphics& g, int, int, int width, int height,
                                                       float sliderPosProportional, float, float, juce::Slider& slider)
{
    drawFilmStripKnob (g, width, height, sliderPosProportional, harlune::images::amountFilmStrip(),
                       { harlune::percentText (slider.getValue()), 110.0f, 50.0f });
}

void CustomLookAndFeel_SnapSlider::drawRotarySlider (juce::Graphics& g, int, int, int width, int height,
                                                     float sliderPosProportional, float, float, juce::Slider& slider)
{
    drawFilmStripKnob (g, width, height, sliderPosProportional, harlune::images::snapFilmStrip(),
                       { harlune::percentText (slider.getValue()), 50.0f, 50.0f });
}

void CustomLookAndFeel_OutputSlider::drawRotarySlider (juce::Graphics& g, int, int, int width, int height,
                                                       float sliderPosProportional, float, float, juce::Slider& slider)
{
    drawFilmStripKnob (g, width, height, sliderPosProportional, harlune::images::outputFilmStrip(),
                       { harlune::decibelText (slider.getValue()), 50.0f, 55.0f });
}

void CustomLookAndFeel_BypassBtn::drawTickBox (juce::Graphics&, juce::Component&, float, float, float, float, bool,
                                               bool, bool, bool)
{
}

void CustomLookAndFeel_NoticationBtn::drawImageButton (juce::Graphics& g, juce::Image*, int, int, int, int,
                                                       const juce::Colour&, float, juce::ImageButton&)
{
    juce::Path path;
    g.setColour (juce::Colour (0xFFFF0000));
    path.addEllipse (0.0f, 0.0f, 24.0f, 24.0f);
    g.fillPath (path);

    path.clear();
    g.setColour (juce::Colour (0xFFFFFFFF));
    path.addRectangle (10.0f, 4.0f, 4.0f, 10.0f);
    path.addRectangle (10.0f, 17.0f, 4.0f, 4.0f);
    g.fillPath (path);
}
