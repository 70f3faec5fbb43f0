// The look-and-feels that draw the editor's controls from bitmaps, the knobs'
// value texts, the six embedded images, and the display language with the
// default typeface it may choose.

#include "CustomLookAndFeel.h"
#include "DisplayLanguage.h"
#include "EditorImages.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include "PixelComparison.h"
#include "ScopedLocaleEnvironment.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
using namespace harlune::test;

//==============================================================================
// Value texts

TEST (KnobValueText, PerCentIsTheWholeNumberBelowAndNeverRoundsUp)
{
    // The table requires truncation toward zero, never rounding: 0.009 and 0.999 both drop their
    // fraction (0 % and 99 %). It also requires 0.57 and 0.58 to show 57 % and 58 %, although 0.57
    // × 100 and 0.58 × 100 come out just below 57 and 58 in doubles.
    const std::pair<double, const char*> cases[] = {
        { 0.0, "0 %" },   { 0.001, "0 %" }, { 0.009, "0 %" },  { 0.01, "1 %" },  { 0.07, "7 %" },
        { 0.29, "29 %" }, { 0.5, "50 %" },  { 0.57, "57 %" },  { 0.58, "58 %" }, { 0.6, "60 %" },
        { 0.999, "99 %" }, { 1.0, "100 %" },
    };

    for (const auto& [value, text] : cases)
        EXPECT_EQ (harlune::percentText (value), text) << value;
}

// All 1001 grid points from 0.000 to 1.000, so a value like 0.58 shows 58 % and not 57 %. The
// expected text is step / 10 in integer division, e.g. step 583 gives 58 %.
TEST (KnobValueText, PerCentOnEveryStepOfTheKnobsGrid)
{
    // The knob snaps to steps of 0.001; products with 100 that land a hair
    // below the whole number must still show it.
    for (int step = 0; step <= 1000; ++step)
        ASSERT_EQ (harlune::percentText (0.001 * step), juce::String (step / 10) + " %") << "step " << step;
}

TEST (KnobValueText, DecibelsInTenthsWithoutSignOfZeroOrPlus)
{
    const std::pair<double, const char*> cases[] = {
        { 0.0, "-6 dB" },    { 0.25, "-3 dB" }, { 0.495, "-0.1 dB" }, { 0.496, "0 dB" }, { 0.497, "0 dB" },
        { 0.498, "0 dB" },   { 0.499, "0 dB" }, { 0.5, "0 dB" },      { 0.504, "0 dB" }, { 0.505, "0.1 dB" },
        { 0.6, "1.2 dB" },   { 0.75, "3 dB" },  { 0.999, "6 dB" },    { 1.0, "6 dB" },
    };

    for (const auto& [value, text] : cases)
        EXPECT_EQ (harlune::decibelText (value), text) << value;
}

TEST (KnobValueText, DecibelsOnEveryStepOfTheKnobsGrid)
{
    // The expected text is built independently of decibelText. For step 495, 12 × 495 − 6000 = −60
    // thousandths, and −60 / 100 rounds to −1 tenth, which gives "-0.1 dB".
    for (int step = 0; step <= 1000; ++step)
    {
        // 12 * step - 6000 is the level in thousandths of a decibel; no step
        // lies halfway between two tenths, so plain rounding is exact here.
        const auto tenths = (int) std::lround ((12.0 * step - 6000.0) / 100.0);
        // The sign is taken from tenths before the magnitude is split. A level that rounds to zero
        // therefore gets no minus, and the digits come from the magnitude alone.
        const auto magnitude = std::abs (tenths);
        // The whole decibels are magnitude / 10, so 12 tenths gives "1" and the loop below adds
        // ".2".
        auto expected = juce::String (tenths < 0 ? "-" : "") + juce::String (magnitude / 10);

        // The decimal digit is appended only when it is non-zero, so 30 tenths shows as "3" and
        // never as "3.0".
        if (magnitude % 10 != 0)
            expected << "." << juce::String (magnitude % 10);

        // decibelText gets the grid value, 0.001 × step. The expected text came from the same step
        // in exact thousandths, so the check covers any floating-point drift in the function.
        ASSERT_EQ (harlune::decibelText (0.001 * step), expected + " dB") << "step " << step;
    }
}

//==============================================================================
// Film-strip knobs

// One small class per control, all on the framework's V4 look.
static_assert (std::is_base_of_v<juce::LookAndFeel_V4, CustomLookAndFeel>);
// These are compile-time checks: if any control's look stops deriving from the shared base, the
// build fails.
static_assert (std::is_base_of_v<CustomLookAndFeel, CustomLookAndFeel_AmountSlider>);
static_assert (std::is_base_of_v<CustomLookAndFeel, CustomLookAndFeel_SnapSlider>);
static_assert (std::is_base_of_v<CustomLookAndFeel, CustomLookAndFeel_OutputSlider>);
static_assert (std::is_base_of_v<CustomLookAndFeel, CustomLookAndFeel_BypassBtn>);
static_assert (std::is_base_of_v<CustomLookAndFeel, CustomLookAndFeel_NoticationBtn>);

// There are 65 frames, numbered 0 to 64. Every case fits frame = position × 64 rounded down. For
// example, 0.6 × 64 = 38.4 gives 38 and 0.999 × 64 = 63.936 gives 63, while only 1.0 reaches frame
// 64.
TEST (FilmStripFrame, ThePositionPicksOneOfSixtyFiveFrames)
{
    const std::pair<float, int> cases[] = {
        { 0.0f, 0 },        { 0.001f, 0 },  { 1.0f / 64.0f, 1 }, { 0.25f, 16 }, { 0.5f, 32 },
        { 0.6f, 38 },       { 0.999f, 63 }, { 63.0f / 64.0f, 63 }, { 1.0f, 64 },
    };

    for (const auto& [position, frame] : cases)
        EXPECT_EQ (harlune::filmStripFrameFor (position), frame) << position;
}

// Pixels inside `area` (but outside `ignored`) that are not fully transparent.
int paintedPixels (const juce::Image& image, juce::Rectangle<int> area,
                   const std::vector<juce::Rectangle<int>>& ignored = {})
{
    // The pixels are read through a read-only bitmap view, so counting never changes the image.
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    int painted = 0;

    // The area is half-open, because getRight and getBottom are one past the last pixel. A pixel
    // inside any ignored rectangle is skipped before its alpha is read.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (std::none_of (ignored.begin(), ignored.end(), [&] (auto r) { return r.contains (x, y); })
                && data.getPixelColour (x, y).getAlpha() != 0)
                ++painted;

    return painted;
}

// Each entry describes one knob: how to make its look, where its strip comes from, the size of one
// frame, the horizontal span of its value-text line, and the values to test with their texts.
struct KnobLook
{
    const char* name;
    std::function<std::unique_ptr<juce::LookAndFeel>()> make;
    juce::Image (*strip)();
    // The strip stacks 65 frames of this height. For Amount, 65 × 283 = 18395, which matches the
    // strip height checked in the image tests.
    int width, height; // one frame, the knob's size in the editor
    float textX, textWidth;
    std::vector<std::pair<double, const char*>> texts; // value and the text it shows
};

const std::vector<KnobLook>& knobLooks()
{
    // This is a function-local static, so the table is built once, on first use, and shared by
    // every test that reads it.
    static const std::vector<KnobLook> looks {
        { "Amount", [] { return std::make_unique<CustomLookAndFeel_AmountSlider>(); }, harlune::images::amountFilmStrip,
          289, 283, 110.0f, 50.0f,
          { { 0.0, "0 %" }, { 0.001, "0 %" }, { 0.25, "25 %" }, { 0.5, "50 %" }, { 0.6, "60 %" }, { 0.999, "99 %" }, { 1.0, "100 %" } } },
        { "Snap", [] { return std::make_unique<CustomLookAndFeel_SnapSlider>(); }, harlune::images::snapFilmStrip,
          156, 159, 50.0f, 50.0f,
          { { 0.0, "0 %" }, { 0.001, "0 %" }, { 0.25, "25 %" }, { 0.5, "50 %" }, { 0.6, "60 %" }, { 0.999, "99 %" }, { 1.0, "100 %" } } },
        { "Output", [] { return std::make_unique<CustomLookAndFeel_OutputSlider>(); }, harlune::images::outputFilmStrip,
          164, 163, 50.0f, 55.0f,
          { { 0.0, "-6 dB" }, { 0.001, "-6 dB" }, { 0.25, "-3 dB" }, { 0.5, "0 dB" }, { 0.6, "1.2 dB" }, { 0.999, "6 dB" }, { 1.0, "6 dB" } } },
    };
    return looks;
}

// The frames that the values of the tables above picture.
int frameFor (double value)
{
    // These frames follow position × 64 rounded down, e.g. 0.6 gives 38. map::at throws for a
    // value it lacks, so each value added to a knob's text table needs an entry here.
    const std::map<double, int> frames { { 0.0, 0 }, { 0.001, 0 }, { 0.25, 16 }, { 0.5, 32 },
                                         { 0.6, 38 }, { 0.999, 63 }, { 1.0, 64 } };
    return frames.at (value);
}

// Where a knob's value text may put pixels: a margin around its line, whose
// vertical centre is 31 above the bottom.
juce::Rectangle<int> valueTextArea (const KnobLook& look, int height)
{
    // The text is drawn in an 8-pixel line starting 35 above the bottom. This rectangle adds 12
    // pixels above and below that line, and 4 on each side. For Amount it spans x 106 to 163 and y
    // 236 to 267.
    return { (int) look.textX - 4, height - 47, (int) look.textWidth + 8, 32 };
}

// A knob as the editor makes it, drawn at its own size.
juce::Image renderKnob (const KnobLook& look, double value)
{
    // The look is owned here and must outlive every paint of the slider that uses it.
    auto lookAndFeel = look.make();
    juce::Slider knob;
    knob.setLookAndFeel (lookAndFeel.get());
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // With no text box, the snapshot holds only what the look draws.
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // This is the editor's range and 0.001 grid. Every test value lies on that grid, so setValue
    // keeps it unchanged and the frame chosen matches frameFor.
    knob.setRange (0.0, 1.0, 0.001);
    knob.setSize (look.width, look.height);
    knob.setValue (value, juce::dontSendNotification);
    // The snapshot paints the slider at its own size into a new image. That image is what the
    // comparisons read.
    auto image = knob.createComponentSnapshot (knob.getLocalBounds());
    // The slider is detached from the look before the look is destroyed, so no component is left
    // pointing at a freed look.
    knob.setLookAndFeel (nullptr);
    return image;
}

TEST (FilmStripKnob, EachKnobDrawsTheFrameOfItsValueAndItsValueText)
{
    for (const auto& look : knobLooks())
    {
        const auto strip = look.strip();
        ASSERT_TRUE (strip.isValid()) << look.name;

        for (const auto& [value, text] : look.texts)
        {
            SCOPED_TRACE (juce::String (look.name) + " at " + juce::String (value));
            const auto drawn = renderKnob (look, value);
            ASSERT_EQ (drawn.getBounds(), juce::Rectangle<int> (look.width, look.height));

            const auto frame = frameFor (value);
            const auto textArea = valueTextArea (look, look.height);
            // Pixels are compared against the frame's slice of the strip, which starts at frame ×
            // height. Amount at 0.5 reads from y = 32 × 283 = 9056. The text area is excluded here
            // and checked separately below.
            EXPECT_SAME_PIXELS (comparePixels (drawn, drawn.getBounds(), strip, { 0, frame * look.height }, { textArea }));

            // Neighbouring frames differ, so the comparison above really tells which was drawn.
            for (auto neighbour : { frame - 1, frame + 1 })
            {
                // At the first and last frames one neighbour does not exist and is skipped.
                if (neighbour >= 0 && neighbour <= 64)
                {
                    EXPECT_GT (comparePixels (drawn, drawn.getBounds(), strip, { 0, neighbour * look.height }, { textArea }).mismatches, 0)
                        << "frame " << neighbour;
                }
            }

            // The whole knob: the frame, and over it the value text in light
            // grey, right-aligned in its line.
            juce::Image expected (juce::Image::ARGB, look.width, look.height, true);
            {
                // The expected image is drawn independently with the same framework calls. The
                // frame is painted first and the text on top, as the look is required to layer
                // them.
                juce::Graphics g (expected);
                g.drawImageAt (strip.getClippedImage ({ 0, frame * look.height, look.width, look.height }), 0, 0);
                g.setColour (juce::Colour (0xFFF5F5F5));
                // The text line starts 35 above the bottom and is 8 pixels tall, so its centre is
                // 31 above the bottom. It sits inside the area that valueTextArea allows.
                g.drawText (text, juce::Rectangle<float> (look.textX, (float) look.height - 35.0f, look.textWidth, 8.0f),
                            juce::Justification::centredRight, false);
            }

            EXPECT_SAME_PIXELS (comparePixels (drawn, drawn.getBounds(), expected, {}));
            // Here the text area is compared with the bare frame. It must differ, which proves the
            // value text left visible pixels.
            EXPECT_GT (comparePixels (drawn, textArea, strip, textArea.getPosition().translated (0, frame * look.height)).mismatches, 0)
                << "no value text";
        }
    }
}

TEST (FilmStripKnob, ADrawingAreaOfAnotherSizeShowsTheStripAtOneToOne)
{
    const auto& amount = knobLooks()[0];
    const auto strip = amount.strip();
    // 65 frames of 283 rows each, the knob's editor height.
    ASSERT_EQ (strip.getHeight(), 18395);

    struct Case
    {
        const char* name;
        int width, height;
        float position;
        juce::Rectangle<int> shown; // where the strip shows, in the drawing area
        juce::Point<int> from;      // and which of its pixels show there
    };

    // Here the frame is chosen from position × 64 but placed at frame × the drawing area's height.
    // At 1.0 and height 400, the source would start at 25600, past the strip's end, so the whole
    // area shows rows 17995 to 18394. At 61/64 and height 300, the source starts at 18300 and only
    // 95 rows remain.
    const Case cases[] = {
        // The source would start below the strip: it is moved up to end with it.
        { "taller, at the end", 289, 400, 1.0f, { 0, 0, 289, 400 }, { 0, 18395 - 400 } },
        // The source only overlaps the strip's bottom: that part, at the top.
        { "overlapping the bottom", 289, 300, 61.0f / 64.0f, { 0, 0, 289, 95 }, { 0, 61 * 300 } },
        { "wider", 400, 283, 0.5f, { 0, 0, 289, 283 }, { 0, 32 * 283 } },
        { "narrower", 100, 283, 0.5f, { 0, 0, 100, 283 }, { 0, 32 * 283 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto lookAndFeel = amount.make();
        juce::Slider knob;
        knob.setRange (0.0, 1.0, 0.001);
        // The slider only supplies the argument drawRotarySlider needs. Its value is set to the
        // same position that is passed explicitly.
        knob.setValue (c.position, juce::dontSendNotification);

        juce::Image drawn (juce::Image::ARGB, c.width, c.height, true);
        {
            juce::Graphics g (drawn);
            // The look is called directly with a drawing area whose size differs from any
            // component. The two angle arguments are 0 and 1.
            lookAndFeel->drawRotarySlider (g, 0, 0, c.width, c.height, c.position, 0.0f, 1.0f, knob);
        }

        // The text's allowed area follows the drawing height, just as it does at the knob's own
        // size.
        const auto text = valueTextArea (amount, c.height);
        EXPECT_SAME_PIXELS (comparePixels (drawn, c.shown, strip, c.from, { text }));

        // Nothing beyond the strip's part, save the value text.
        const auto right = drawn.getBounds().withLeft (c.shown.getRight());
        // For the "wider" case this is columns 289 to 399. The strip is 289 wide, so nothing may
        // be painted there except the text.
        const auto below = drawn.getBounds().withTop (c.shown.getBottom());
        EXPECT_EQ (paintedPixels (drawn, right, { text }) + paintedPixels (drawn, below, { text }), 0);
    }
}

//==============================================================================
// The new-version badge and the enable toggle

struct BadgeButton
{
    // The lamp image serves as the normal, over and down image, at full opacity with no overlay
    // colour. The tests then require the look to draw its own badge and never this image.
    BadgeButton (int size)
    {
        const auto lamp = harlune::images::lampImage();
        button.setLookAndFeel (&lookAndFeel);
        button.setImages (false, false, false, lamp, 1.0f, juce::Colours::transparentBlack, lamp, 1.0f,
                          juce::Colours::transparentBlack, lamp, 1.0f, juce::Colours::transparentBlack, 0.0f);
        button.setSize (size, size);
    }

    // The button is detached from the look before either member is destroyed.
    ~BadgeButton() { button.setLookAndFeel (nullptr); }

    juce::Image draw (juce::Button::ButtonState state)
    {
        // setState forces the visual state directly, so over and down can be drawn without any
        // mouse events.
        button.setState (state);
        return button.createComponentSnapshot (button.getLocalBounds());
    }

    CustomLookAndFeel_NoticationBtn lookAndFeel;
    juce::ImageButton button;
};

TEST (NotificationBadge, IsARedDiscWithAWhiteExclamationMarkInEveryState)
{
    BadgeButton badge (24);
    const auto normal = badge.draw (juce::Button::buttonNormal);

    // The exclamation mark is a 4-pixel-wide bar on rows 4 to 13 and a 4 × 4 dot on rows 17 to 20,
    // both in columns 10 to 13. Every pixel of both must be opaque white.
    const juce::Rectangle<int> bar { 10, 4, 4, 10 }, dot { 10, 17, 4, 4 };

    for (int y = 0; y < 24; ++y)
    {
        for (int x = 0; x < 24; ++x)
        {
            if (bar.contains (x, y) || dot.contains (x, y))
            {
                ASSERT_EQ (normal.getPixelAt (x, y).getARGB(), 0xFFFFFFFFu) << x << ", " << y;
            }
        }
    }

    // Inside the disc around the mark, and between the bar and the dot.
    for (auto p : { juce::Point<int> (12, 2), { 3, 12 }, { 20, 12 }, { 9, 8 }, { 14, 8 }, { 12, 15 }, { 12, 22 }, { 6, 6 } })
        EXPECT_EQ (normal.getPixelAt (p.x, p.y).getARGB(), 0xFFFF0000u) << p.toString();

    // Outside the disc, in the corners.
    for (auto p : { juce::Point<int> (0, 0), { 23, 0 }, { 0, 23 }, { 23, 23 } })
        EXPECT_EQ (normal.getPixelAt (p.x, p.y).getAlpha(), 0) << p.toString();

    // Hovering or pressing must not change a single pixel of the badge.
    for (auto state : { juce::Button::buttonOver, juce::Button::buttonDown })
    {
        SCOPED_TRACE (state);
        EXPECT_SAME_PIXELS (comparePixels (badge.draw (state), normal.getBounds(), normal, {}));
    }
}

TEST (NotificationBadge, KeepsItsSizeAndPlaceOnALargerButtonAndNeverDrawsItsImage)
{
    BadgeButton small (24), large (40);
    const auto reference = small.draw (juce::Button::buttonNormal);
    const auto drawn = large.draw (juce::Button::buttonNormal);

    // On the 40-pixel button, the top-left 24 × 24 must match the small badge exactly.
    EXPECT_SAME_PIXELS (comparePixels (drawn, { 0, 0, 24, 24 }, reference, {}));
    // Everything outside that corner must be transparent. The 43 × 42 lamp, if drawn, would paint
    // there, so this also shows the image is never drawn.
    EXPECT_EQ (paintedPixels (drawn, drawn.getBounds(), { { 0, 0, 24, 24 } }), 0);
}

TEST (EnableToggleLook, DrawsNothingInAnyState)
{
    CustomLookAndFeel_BypassBtn lookAndFeel;
    juce::ToggleButton toggle;
    toggle.setLookAndFeel (&lookAndFeel);
    toggle.setSize (43, 42);

    // There are six combinations of toggle state and button state, and each one must leave every
    // pixel transparent.
    for (bool on : { true, false })
    {
        for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
        {
            toggle.setToggleState (on, juce::dontSendNotification);
            toggle.setState (state);
            const auto drawn = toggle.createComponentSnapshot (toggle.getLocalBounds());
            EXPECT_EQ (paintedPixels (drawn, drawn.getBounds()), 0) << (on ? "on" : "off") << ", state " << state;
        }
    }

    toggle.setLookAndFeel (nullptr);
}

//==============================================================================
// The embedded images

TEST (EditorImages, DecodeAtTheirSizesAndFormats)
{
    struct Expected
    {
        const char* name;
        juce::Image (*fetch)();
        int width, height;
        juce::Image::PixelFormat format;
    };

    // Each strip height is 65 frames of the knob's height: 18395 = 65 × 283, 10335 = 65 × 159 and
    // 10595 = 65 × 163. Only the strips carry an alpha channel.
    const Expected images[] = {
        { "background", harlune::images::backgroundImage, 600, 512, juce::Image::RGB },
        { "glow", harlune::images::glowImage, 260, 124, juce::Image::RGB },
        { "lamp", harlune::images::lampImage, 43, 42, juce::Image::RGB },
        { "amount strip", harlune::images::amountFilmStrip, 289, 18395, juce::Image::ARGB },
        { "snap strip", harlune::images::snapFilmStrip, 156, 10335, juce::Image::ARGB },
        { "output strip", harlune::images::outputFilmStrip, 164, 10595, juce::Image::ARGB },
    };

    for (const auto& expected : images)
    {
        SCOPED_TRACE (expected.name);
        const auto image = expected.fetch();
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), expected.width);
        EXPECT_EQ (image.getHeight(), expected.height);
        EXPECT_EQ (image.getFormat(), expected.format);

        // Every frame covers the background beneath it completely.
        if (image.hasAlphaChannel())
        {
            // Every pixel of an image with alpha must be fully opaque (alpha 255), so no frame
            // lets the background show through.
            const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
            int translucent = 0;

            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    translucent += data.getPixelColour (x, y).getAlpha() != 255 ? 1 : 0;

            EXPECT_EQ (translucent, 0);
        }
    }
}

// Two fetches must share one pixel buffer. Identical pointers show the second call returned the
// cached image rather than decoding it again.
TEST (EditorImages, AreSharedThroughTheImageCache)
{
    for (auto fetch : { harlune::images::backgroundImage, harlune::images::glowImage, harlune::images::lampImage,
                        harlune::images::amountFilmStrip, harlune::images::snapFilmStrip,
                        harlune::images::outputFilmStrip })
    {
        const auto first = fetch();
        const auto second = fetch();
        ASSERT_TRUE (first.isValid());
        EXPECT_EQ (first.getPixelData(), second.getPixelData());
    }
}

//==============================================================================
// Display language

TEST (DisplayLanguage, LocaleNamesBecomeLanguageTags)
{
    // The tag is the part before any "." or "@", with "_" turned into "-". "C", "C.UTF-8", "POSIX"
    // and the empty name give an empty tag.
    const std::pair<const char*, const char*> cases[] = {
        { "ja_JP.UTF-8", "ja-JP" }, { "ja_JP", "ja-JP" }, { "zh_CN", "zh-CN" },      { "zh_TW.Big5", "zh-TW" },
        { "de_DE@euro", "de-DE" },  { "en_US.UTF-8@x", "en-US" }, { "ja", "ja" },    { "C", "" },
        { "C.UTF-8", "" },          { "POSIX", "" },      { "", "" },
    };

    for (const auto& [name, tag] : cases)
        EXPECT_EQ (harlune::languageTagFromLocaleName (name), tag) << "\"" << name << "\"";
}

TEST (DisplayLanguage, ComesFromTheLocaleEnvironment)
{
    struct Case
    {
        const char *lcAll, *lcMessages, *lang, *language;
        const char* expected;
    };

    // The cases fix the lookup order. LANGUAGE's first colon-separated entry wins over the
    // locale's language, but only while LC_ALL, LC_MESSAGES or LANG names a real locale. An empty
    // value counts as unset.
    const Case cases[] = {
        { nullptr, nullptr, "ja_JP.UTF-8", nullptr, "ja-JP" },
        { nullptr, nullptr, "zh_CN.UTF-8", nullptr, "zh-CN" },
        { nullptr, nullptr, "de_DE@euro", nullptr, "de-DE" },
        // LC_ALL before LC_MESSAGES before LANG; an empty one counts as unset.
        { "ja_JP.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", nullptr, "ja-JP" },
        { nullptr, "zh_TW.UTF-8", "en_US.UTF-8", nullptr, "zh-TW" },
        { "", "", "ja_JP.UTF-8", nullptr, "ja-JP" },
        // No language named: English.
        { nullptr, nullptr, nullptr, nullptr, "en" },
        { "C", nullptr, "ja_JP.UTF-8", nullptr, "en" },
        { nullptr, nullptr, "C.UTF-8", nullptr, "en" },
        { nullptr, nullptr, "POSIX", nullptr, "en" },
        // The first entry of LANGUAGE overrides the locale's language...
        { nullptr, nullptr, "en_US.UTF-8", "ja:en", "ja" },
        { nullptr, nullptr, "en_US.UTF-8", "zh_CN:en_US", "zh-CN" },
        { nullptr, nullptr, "de_DE.UTF-8", "", "de-DE" },
        // ...unless the locale is C or there is none.
        { nullptr, nullptr, "C", "ja", "en" },
        { nullptr, nullptr, nullptr, "ja", "en" },
    };

    ScopedLocaleEnvironment environment;

    for (const auto& c : cases)
    {
        // Each case gives all four variables, with nullptr meaning unset as the message below
        // prints. So no case depends on the one before it.
        environment.set (c.lcAll, c.lcMessages, c.lang, c.language);
        EXPECT_EQ (harlune::displayLanguage(), c.expected)
            << "LC_ALL=" << (c.lcAll ? c.lcAll : "(unset)") << " LC_MESSAGES=" << (c.lcMessages ? c.lcMessages : "(unset)")
            << " LANG=" << (c.lang ? c.lang : "(unset)") << " LANGUAGE=" << (c.language ? c.language : "(unset)");
    }
}

// setlocale with a null name only reports the current locale, so the query itself changes nothing.
TEST (DisplayLanguage, LeavesTheProcessLocaleAlone)
{
    // A host's number formatting must not change because an editor opened.
    const std::string before = std::setlocale (LC_ALL, nullptr);
    ScopedLocaleEnvironment environment;

    for (auto* locale : { "C.UTF-8", "de_DE.UTF-8", "ja_JP.UTF-8" })
    {
        SCOPED_TRACE (locale);

        for (bool viaLcAll : { false, true })
        {
            // Each locale is tried once through LANG alone and once through LC_ALL as well.
            environment.set (viaLcAll ? locale : nullptr, nullptr, locale, nullptr);
            harlune::displayLanguage();

            EXPECT_EQ (std::setlocale (LC_ALL, nullptr), before);
            char printed[16];
            // A "%.1f" of 0.5 must print a point. Under a de_DE numeric locale it would print
            // "0,5", so this catches a locale switched for the whole process.
            std::snprintf (printed, sizeof (printed), "%.1f", 0.5);
            EXPECT_STREQ (printed, "0.5");
        }
    }
}

// The match is case-sensitive: "zh" or "ja", with or without a region, picks a face. Upper-case
// "ZH-CN" or "JA-JP", and any other language, gives an empty name.
TEST (DisplayLanguage, OnlyChineseAndJapaneseAskForAFace)
{
    const std::pair<const char*, const char*> cases[] = {
        { "zh-CN", "Microsoft YaHei UI" }, { "zh-TW", "Microsoft YaHei UI" }, { "zh", "Microsoft YaHei UI" },
        { "ja-JP", "Meiryo UI" },          { "ja", "Meiryo UI" },
        { "ZH-CN", "" }, { "Zh-CN", "" },  { "JA-JP", "" }, { "en-US", "" }, { "de-DE", "" }, { "en", "" }, { "", "" },
    };

    for (const auto& [language, face] : cases)
        EXPECT_EQ (harlune::typefaceForDisplayLanguage (language), face) << language;
}

//==============================================================================
// The default typeface

juce::String defaultSansSerifFace() { return juce::Font().getTypefacePtr()->getName(); }

// Puts the framework's own choice of face back, whatever a test set.
struct RestoreDefaultFace
{
    // This destructor runs at scope exit, including when GTEST_SKIP returns from the test early.
    ~RestoreDefaultFace() { juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ({}); }
};

TEST (DefaultTypeface, AFaceThatIsNotInstalledChangesNothing)
{
    const auto installed = juce::Font::findAllTypefaceNames();
    RestoreDefaultFace restore;
    const auto before = defaultSansSerifFace();

    for (auto* face : { "Meiryo UI", "Microsoft YaHei UI" })
    {
        // A face that is installed would be accepted by the call. It is skipped, so this test only
        // runs where the face is absent.
        if (installed.contains (face))
            continue;

        EXPECT_FALSE (harlune::setDefaultSansSerifTypefaceIfInstalled (face)) << face;
        EXPECT_EQ (defaultSansSerifFace(), before) << face;
        // The default font must still measure text to a positive width, so the failed attempt
        // leaves usable text.
        EXPECT_GT (juce::Font().getStringWidthFloat ("50 %"), 0.0f) << face;
    }
}

TEST (DefaultTypeface, AnInstalledFaceBecomesTheDefaultForAllText)
{
    const auto installed = juce::Font::findAllTypefaceNames();
    RestoreDefaultFace restore;
    const auto before = defaultSansSerifFace();

    // A face the framework would not have chosen anyway, so that the change shows.
    juce::String face;

    // The loop keeps the last match, so "DejaVu Sans" is preferred whenever it is installed and is
    // not already the framework's choice.
    for (auto* candidate : { "DejaVu Serif", "DejaVu Sans Mono", "DejaVu Sans" })
        if (installed.contains (candidate) && before != candidate)
            face = candidate;

    // GTEST_SKIP returns from the test. Without a second installed face, no change of default
    // could be observed.
    if (face.isEmpty())
        GTEST_SKIP() << "no second face installed";

    EXPECT_TRUE (harlune::setDefaultSansSerifTypefaceIfInstalled (face));
    EXPECT_EQ (defaultSansSerifFace(), face);
}

} // namespace
