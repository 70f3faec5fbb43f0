// Runs on the build machine: feeds the fixed test input through the dynamics
// engine, block by block exactly as the plug-in's processBlock does, and writes
// one reference file per case of ReferenceCases.h into the folder given as the
// only argument.

#include "MultibandDynamics.h"
#include "ReferenceCases.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace harlune::reference;

// Three tones in bursts that alternate between hot and nearly silent, so that
// every band both compresses and releases, plus a little noise from a fixed
// integer generator. Values small enough to be flushed by the plug-in are
// made exactly zero, so that flushing plays no part in the comparison.
std::vector<double> makeInput (int channel, bool singlePrecision)
{
    constexpr double twoPi = 6.283185307179586;
    uint32_t state = 0x2545F491u + 977u * (uint32_t) channel;
    std::vector<double> samples ((size_t) numSamples);

    for (int n = 0; n < numSamples; ++n)
    {
        const double t = n / sampleRate;
        const double tones = 0.55 * std::sin (twoPi * 110.0 * t)
                           + 0.30 * std::sin (twoPi * 1250.0 * t + channel)
                           + 0.20 * std::sin (twoPi * 6100.0 * t + 0.5 * channel);

        const int phase = n % 8192;
        const double ramp = phase < 256 ? phase / 256.0 : (phase >= 4096 && phase < 4352 ? 1.0 - (phase - 4096) / 256.0 : -1.0);
        const double envelope = ramp >= 0.0 ? 0.05 + 1.35 * ramp : (phase < 4096 ? 1.4 : 0.05);

        state = state * 1664525u + 1013904223u;
        const double noise = ((double) (state >> 8) / 16777216.0 - 0.5) * 0.04;

        double x = envelope * tones + noise;

        if (singlePrecision)
            x = (double) (float) x;

        samples[(size_t) n] = std::abs (x) < 1.0e-6 ? 0.0 : x;
    }

    return samples;
}

bool writeCase (const std::string& folder, const Case& c)
{
    std::vector<std::vector<double>> in, out;

    for (int ch = 0; ch < c.channels; ++ch)
    {
        in.push_back (makeInput (ch, c.singlePrecision));
        out.emplace_back ((size_t) numSamples);
    }

    // The parameters reach the engine as the floats the plug-in stores.
    const double amount = c.amount, snap = c.snap, output = c.output;
    const bool mono = c.channels == 1;

    auto engine = std::make_unique<MultibandDynamics>();
    engine->reset();

    for (int b = 0; b < numBlocks; ++b)
    {
        engine->setLowPass (sampleRate, MultibandDynamics::lowCrossoverHz, MultibandDynamics::crossoverQ);
        engine->setHighPass (sampleRate, MultibandDynamics::highCrossoverHz, MultibandDynamics::crossoverQ);

        for (int k = b * blockSize; k < (b + 1) * blockSize; ++k)
        {
            const auto i = (size_t) k;
            const double left = in[0][i];
            const double right = mono ? left : in[1][i];
            double outLeft = 0.0, outRight = 0.0;
            engine->processSample (left, right, outLeft, outRight, sampleRate, amount, snap, output, mono);
            out[0][i] = outLeft;

            if (! mono)
                out[1][i] = outRight;
        }
    }

    const auto path = folder + "/" + c.name + ".ref";
    std::FILE* file = std::fopen (path.c_str(), "wb");

    if (file == nullptr)
    {
        std::perror (path.c_str());
        return false;
    }

    const uint32_t header[2] = { (uint32_t) c.channels, (uint32_t) numSamples };
    bool ok = std::fwrite (magic, 1, 4, file) == 4 && std::fwrite (header, 4, 2, file) == 2;

    for (const auto* signal : { &in, &out })
        for (const auto& channel : *signal)
            ok = ok && std::fwrite (channel.data(), sizeof (double), channel.size(), file) == channel.size();

    ok = (std::fclose (file) == 0) && ok;

    if (! ok)
        std::fprintf (stderr, "could not write %s\n", path.c_str());

    return ok;
}
} // namespace

int main (int argc, char** argv)
{
    static_assert (sizeof (double) == 8, "the files hold IEEE doubles");

    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }

    for (const auto& c : cases)
        if (! writeCase (argv[1], c))
            return 1;

    return 0;
}
