#pragma once

// The audio that the Windows build must reproduce. A program built for the
// build machine (reference/WriteReference.cpp) runs the dynamics engine on a
// fixed input and writes, for every case below, one file holding that input
// and the engine's output; the Windows host test feeds the same input to the
// cross-built VST3 module and compares. Plain C++ so that both compilers
// read it.

#include <cstdint>

namespace harlune::reference
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// Just over the 0.4 s RMS window, so that every band's window wraps around.
constexpr int numBlocks = 40;
constexpr int numSamples = blockSize * numBlocks;

struct Case
{
    const char* name;
    int channels;
    bool singlePrecision;
    // Values the host sets; each is exact both as a float and on the 0.001 grid.
    // A case that keeps the defaults sets nothing.
    bool keepDefaults;
    float amount, snap, output;
};

constexpr float defaultAmount = 0.5f, defaultSnap = 0.6f, defaultOutput = 0.5f;

constexpr Case cases[] = {
    { "StereoDoubleDefaults", 2, false, true, defaultAmount, defaultSnap, defaultOutput },
    { "StereoFloatDefaults", 2, true, true, defaultAmount, defaultSnap, defaultOutput },
    { "MonoDoubleDefaults", 1, false, true, defaultAmount, defaultSnap, defaultOutput },
    { "StereoDoubleHot", 2, false, false, 1.0f, 0.0f, 0.25f },
    { "MonoFloatHot", 1, true, false, 1.0f, 0.0f, 0.25f },
};

// File layout, all little-endian: the four bytes "HLRF", channels and samples
// as 32-bit integers, then the input (channel after channel, numSamples
// doubles each), then the output in the same order. Single-precision cases
// hold float values in the input, and the engine's double output before the
// plug-in narrows it.
constexpr char magic[4] = { 'H', 'L', 'R', 'F' };
constexpr int headerSize = 12;
} // namespace harlune::reference
