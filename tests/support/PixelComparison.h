#pragma once

// Drawn pictures compared pixel for pixel with the artwork they must show.

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace harlune::test
{
// How many pixels differed, and where the first one was with both colours, so
// that a failure says more than a count.
struct PixelComparison
{
    int mismatches = 0;
    juce::String first;
};

// Counts the pixels of `actual` inside `area` that differ from those of
// `expected` at `expectedTopLeft` onwards, leaving out the `ignored` areas.
inline PixelComparison comparePixels (const juce::Image& actual, juce::Rectangle<int> area, const juce::Image& expected,
                                      juce::Point<int> expectedTopLeft, const std::vector<juce::Rectangle<int>>& ignored = {})
{
    const juce::Image::BitmapData a (actual, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData e (expected, juce::Image::BitmapData::readOnly);
    PixelComparison result;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            if (std::any_of (ignored.begin(), ignored.end(), [&] (auto r) { return r.contains (x, y); }))
                continue;

            const auto ex = x - area.getX() + expectedTopLeft.x, ey = y - area.getY() + expectedTopLeft.y;
            const auto got = a.getPixelColour (x, y).getARGB(), want = e.getPixelColour (ex, ey).getARGB();

            if (got != want && result.mismatches++ == 0)
                result.first = "at (" + juce::String (x) + ", " + juce::String (y) + "): "
                               + juce::String::toHexString (got) + " instead of " + juce::String::toHexString (want);
        }
    }

    return result;
}
} // namespace harlune::test

#define EXPECT_SAME_PIXELS(comparison)                                                                                 \
    do                                                                                                                 \
    {                                                                                                                  \
        const auto c_ = (comparison);                                                                                  \
        EXPECT_EQ (c_.mismatches, 0) << "first difference " << c_.first;                                              \
    } while (false)
