#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's controls are drawn from bitmaps. One small class per control,
// each replacing exactly one drawing operation of LookAndFeel_V4 and holding
// no state of its own.
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
};

class CustomLookAndFeel_AmountSlider : public CustomLookAndFeel
{
public:
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};

class CustomLookAndFeel_SnapSlider : public CustomLookAndFeel
{
public:
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};

class CustomLookAndFeel_OutputSlider : public CustomLookAndFeel
{
public:
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};

// The enable toggle is an invisible click area over the lamp that the editor
// paints itself.
class CustomLookAndFeel_BypassBtn : public CustomLookAndFeel
{
public:
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                      bool isEnabled, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// The new-version badge: a red disc with a white exclamation mark.
class CustomLookAndFeel_NoticationBtn : public CustomLookAndFeel
{
public:
    void drawImageButton (juce::Graphics&, juce::Image*, int imageX, int imageY, int imageW, int imageH,
                          const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton&) override;
};

namespace harlune
{
// The knobs' value texts: "50 %" for Amount and Snap, "-0.1 dB" for Output.
juce::String percentText (double value);
juce::String decibelText (double value);

// Which of the strip's 65 frames pictures a proportional position of 0 to 1.
int filmStripFrameFor (float sliderPosProportional) noexcept;
} // namespace harlune
