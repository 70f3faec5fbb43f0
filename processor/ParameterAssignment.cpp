/*
 * Assigns float and bool parameters, notifying the host only when the new value differs: exactly
 * for switches, within float tolerance for floats.
 */
#include "ParameterAssignment.h"

#include <cmath>
#include <limits>

namespace harlune
{
bool approximatelyEqualForAssignment (float a, float b) noexcept
{
    // A NaN or infinity falls back to exact comparison, so a NaN never matches anything.
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const float difference = std::abs (a - b);
    // The absolute bound treats values at or near zero as equal, where the relative bound shrinks
    // to almost nothing.
    return difference <= std::numeric_limits<float>::min()
        || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

void assignValue (juce::AudioParameterFloat& parameter, float newValue)
{
    // NaN carries no value to assign; letting it through would store NaN.
    if (std::isnan (newValue))
        return;

    if (! approximatelyEqualForAssignment (parameter.get(), newValue))
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (newValue)); // snaps before normalising
}

void assignValue (juce::AudioParameterBool& parameter, bool newValue)
{
    if (parameter.get() != newValue)
        parameter.setValueNotifyingHost (newValue ? 1.0f : 0.0f);
}
} // namespace harlune
