#pragma once

// Reads a reference file written on the build machine (ReferenceCases.h) and
// compares a module's output with it.

#include "ReferenceCases.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace harlune::reference
{
// The largest difference allowed between this build's output and the build
// machine's: the two C libraries may round exp, log and sin differently in the
// last bit, and the filters carry such differences along for a while.
constexpr double tolerance = 1.0e-12;

struct File
{
    int channels = 0;
    std::vector<std::vector<double>> input, output;
    std::string error;

    bool read (const std::string& path)
    {
        std::FILE* f = std::fopen (path.c_str(), "rb");

        if (f == nullptr)
        {
            error = "cannot open " + path;
            return false;
        }

        char tag[4] {};
        uint32_t header[2] {};
        bool ok = std::fread (tag, 1, 4, f) == 4 && std::memcmp (tag, magic, 4) == 0
               && std::fread (header, 4, 2, f) == 2 && header[0] >= 1 && header[0] <= 2
               && header[1] == (uint32_t) numSamples;

        if (ok)
        {
            channels = (int) header[0];

            for (auto* signal : { &input, &output })
            {
                signal->assign ((size_t) channels, std::vector<double> ((size_t) numSamples));

                for (auto& channel : *signal)
                    ok = ok && std::fread (channel.data(), sizeof (double), channel.size(), f) == channel.size();
            }
        }

        std::fclose (f);

        if (! ok)
            error = path + " is not a complete reference file";

        return ok;
    }
};

inline bool matches (double actual, double expected) { return std::abs (actual - expected) <= tolerance; }

// A single-precision output is the double result narrowed to float; it matches
// when it is the narrowing of some value within the tolerance of the reference.
// Narrowing keeps order, so those are the floats between the narrowed ends.
inline bool matches (float actual, double expected)
{
    return actual >= (float) (expected - tolerance) && actual <= (float) (expected + tolerance);
}
} // namespace harlune::reference
