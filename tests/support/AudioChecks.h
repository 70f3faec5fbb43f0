#pragma once

// What the module tests feed a plug-in and what they ask of the audio it hands
// back, whichever format interface carried it. Plain C++ with GoogleTest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace harlune::test
{
enum class Signal
{
    noise, // full-mantissa values, so that any rounding on the way shows
    loud   // a hot two-tone signal well into the dynamics
};

// Enable off: every sample back bit for bit, as memcmp sees it, so that a
// negative zero or a changed NaN counts as a change.
template <typename Sample>
void expectEverySampleUntouched (const std::vector<Sample>& in, const std::vector<Sample>& out)
{
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ (std::memcmp (&in[i], &out[i], sizeof (Sample)), 0) << "sample " << i << ": " << in[i] << " became " << out[i];
}

// Enable on with a loud signal: the dynamics must change it audibly, without
// silencing it or letting anything non-finite out.
template <typename Sample>
void expectReshapedButAudible (const std::vector<Sample>& in, const std::vector<Sample>& out)
{
    double largestChange = 0.0, energy = 0.0;

    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite ((double) out[i])) << "sample " << i;
        largestChange = std::max (largestChange, std::abs ((double) out[i] - (double) in[i]));
        energy += (double) out[i] * (double) out[i];
    }

    EXPECT_GT (largestChange, 1.0e-2);
    EXPECT_GT (std::sqrt (energy / (double) out.size()), 1.0e-2) << "the dynamics silenced the signal";
}
} // namespace harlune::test
