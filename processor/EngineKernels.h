#pragma once

// The block path's stages that work on whole chunks: the peaks, the levels,
// static curves, links and release coefficients, and the output, which have
// no recursion from sample to sample and so run on SIMD vectors across the
// samples of a chunk; and the envelope smoothing, which is recursive but steps
// a band's two channels at once. The crossover filters and the RMS rings stay
// in MultibandDynamics.
//
// Each set of kernels is the same source compiled for one instruction set; the
// widest set the processor and the operating system support is chosen at run time.

namespace harlune
{
// Samples the block path handles at once. A multiple of every vector width
// (8 doubles with AVX-512), so the kernels never need a partial vector: lanes
// past the chunk's length compute on stale values that nobody reads.
constexpr int engineChunkLength = 64;

// The stages below see a chunk through these records. Band samples are kept
// per channel; the envelopes of a band interleave its two channels (left,
// right, left, right, ...), so that the smoothing can step both at once.

// Each band's peak: the larger magnitude of its two channels.
struct PeakStage
{
    const double* band[3][2];
    double* peak[3];
};

// One band's levels, static curves, link and release coefficient.
// `windowLength[k]` is the RMS window's length for sample k, or 0 when the
// window could not be had, in which case `rmsSum[k]` holds the RMS itself (the
// peak of that sample).
struct BandShaping
{
    const double* left;
    const double* right;
    const double* peak;
    const double* rmsSum;
    const double* windowLength;
    const double* ratio;
    const double* kneeDb;
    double thresholdDb;
    double link;
    double sampleRate;
    double lnOnePercent;
    double* targets;  // interleaved
    double* releaseCoeff;
};

// Smoothing of the six envelopes, sample by sample, from the targets in
// `envelopes` (which it overwrites with the envelopes) and the running values
// in `state`, which it leaves at the chunk's last values.
struct EnvelopeStage
{
    double* envelopes[3];  // interleaved
    const double* releaseCoeff[3];
    const double* attackCoeff;
    double floorDb;
    double (*state)[2];  // [band][channel]
};

// The chunk's output: each band's samples times the gain of its envelope,
// summed, divided by the make-up and scaled by the output gain.
struct OutputStage
{
    const double* band[3][2];
    const double* envelopes[3];  // interleaved
    const double* makeUp;
    const double* outputGain;
    double lnTen;
    double* outLeft;
    double* outRight;
};

struct EngineKernels
{
    const char* name;
    // All but the smoothing work on `numSamples` values rounded up to whole
    // vectors; every array they touch is a full chunk long.
    void (*measurePeaks) (const PeakStage&, int numSamples) noexcept;
    void (*shapeBand) (const BandShaping&, int numSamples) noexcept;
    void (*smoothEnvelopes) (const EnvelopeStage&, int numSamples) noexcept;
    void (*renderOutput) (const OutputStage&, int numSamples) noexcept;
};

enum class EngineInstructionSet
{
    scalar,  // plain doubles and the C library's exp and log10: any x86-64
    sse4,    // 2 lanes (SSSE3, SSE4.1, SSE4.2)
    avx2,    // 4 lanes (AVX2 with FMA, BMI1/2 and F16C)
    avx512,  // 8 lanes (AVX-512 F, VL, DQ and BW)
};

// Null when this build has no such kernels or this machine cannot run them.
const EngineKernels* engineKernelsFor (EngineInstructionSet) noexcept;

// The widest set this machine runs; decided once, on the first call.
const EngineKernels& bestEngineKernels() noexcept;

const EngineKernels& scalarEngineKernels() noexcept;

namespace kernels
{
// Defined in the translation units built for each instruction set.
extern const EngineKernels sse4;
extern const EngineKernels avx2;
extern const EngineKernels avx512;
} // namespace kernels
} // namespace harlune
