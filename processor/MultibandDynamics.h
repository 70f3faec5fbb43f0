#pragma once

#include "EngineKernels.h"

#include <cstdint>
#include <memory>

// The whole signal path of the plug-in and every bit of state it carries from
// one sample to the next. Deliberately free of framework types: the tests and
// the benchmark drive it directly. It has two entries with one set of formulas
// (DynamicsFormulas.h): processSample, one sample pair at a time, and
// processBlock, which the processor uses and which runs the same steps a chunk
// at a time, the steps without a recursion on SIMD vectors.
//
// Indices used below: filter 0 = 500 Hz low-pass, 1 = 4 kHz high-pass;
// band 0 = low, 1 = mid, 2 = high; channel 0 = left, 1 = right. Every
// per-filter and per-band array has a spare fourth entry that stays zero.
struct MultibandDynamics
{
    MultibandDynamics() = default;
    MultibandDynamics (const MultibandDynamics&) = delete;
    MultibandDynamics& operator= (const MultibandDynamics&) = delete;
    MultibandDynamics (MultibandDynamics&&) noexcept = default;
    MultibandDynamics& operator= (MultibandDynamics&&) noexcept = default;
    ~MultibandDynamics() = default;

    double envelopeDb[2][4] {};

    double omega[4] {};
    double alpha[4] {};
    double a0[4] {};
    double a1[4] {};
    double a2[4] {};
    double b0[4] {};
    double b1[4] {};
    double b2[4] {};

    double x1[4][2] {};
    double x2[4][2] {};
    double y1[4][2] {};
    double y2[4][2] {};

    int32_t rmsPosition[4] {};
    std::unique_ptr<double[]> rmsWindow[4];
    double rmsSampleRate[4] {};
    double rmsLastRemoved[4] {};
    double rmsSum[4] {};
    // Samples left until the running sum is taken afresh from the ring (0: none due).
    int32_t rmsResyncCountdown[4] {};

    // Values that depend on a parameter (and the sample rate) alone, kept from the
    // last time that parameter changed. Each is computed exactly as the per-sample
    // formulas compute it, so reusing it changes no bit.
    struct ParameterDerived
    {
        bool amountKnown, snapKnown, outputKnown;
        double amount, driveGain, makeUp;
        double snap, snapSampleRate, ratio, kneeDb, attackCoeff;
        double output, outputGain;
    };
    ParameterDerived derived {};

    // The block path's working memory for one chunk, part of the record so that
    // the audio thread never allocates. A band's envelopes interleave its two
    // channels; they first hold the targets the shaping computes, then the
    // smoothed envelopes.
    struct Chunk
    {
        static constexpr int length = harlune::engineChunkLength;
        double band[3][2][length];
        double peak[3][length];
        double rmsSum[3][length];
        double windowLength[3][length];
        double ratio[2][length];  // low band, then mid and high
        double kneeDb[2][length];
        double attackCoeff[length];
        double makeUp[length];
        double outputGain[length];
        double releaseCoeff[3][length];
        double envelopeDb[3][2 * length];
        double out[2][length];
    };
    Chunk chunk {};

    // Where the plug-in splits the bands: block processing sets the low-pass
    // and the high-pass to these at the start of every block.
    static constexpr double lowCrossoverHz = 500.0;
    static constexpr double highCrossoverHz = 4000.0;
    static constexpr double crossoverQ = 0.8;

    // The RMS window never holds fewer than one value nor more than this many
    // (about 10 MHz worth of 0.4 s), so odd sample rates cannot empty the ring
    // or demand gigabytes from the audio thread.
    static constexpr int32_t maxWindowLength = 1 << 22;

    // A squared band peak above this (a band at +40 dB over full scale) never
    // comes from real audio. Subtracting such a value from the running sum again
    // leaves a rounding residue that would outweigh the RMS of quiet audio for
    // the rest of the session, so once the last of them has left the ring the sum
    // is added up afresh from the values the ring really holds.
    static constexpr double largestOrdinarySquare = 1.0e4;

    // The lowest rate at which a band's window holds a value (0.4 s of it).
    static constexpr double lowestSampleRate = 2.5;

    // True for the rates the engine runs at: finite and at least
    // lowestSampleRate. At any other rate (below 2.5 Hz, zero, negative, not a
    // number, infinite) the caller must not feed samples through the engine:
    // the window length, the smoothing coefficients and the crossover have no
    // meaning there (at -1 Hz the attack coefficient is about 1e161, and the
    // envelopes leave the range of a double within a sample). processBlock
    // passes such blocks through untouched on its own.
    static bool runsAt (double sampleRate) noexcept;

    // Samples in a band's window for a sample rate: 0.4 s truncated toward zero.
    static int32_t windowLengthFor (double sampleRate) noexcept;

    void reset() noexcept;
    void freeRmsWindows() noexcept;

    // The reset state, with the three band windows already made for this rate
    // exactly as the first processed sample at that rate would make them, so
    // that processing at the prepared rate never has to allocate. A window that
    // cannot be had here is left to computeRms, which tries again.
    void prepare (double sampleRate) noexcept;

    void setLowPass (double sampleRate, double frequency, double q) noexcept;
    void setHighPass (double sampleRate, double frequency, double q) noexcept;

    // True while both crossover filters are usable. The cookbook formulas stop
    // being stable once a corner frequency passes Nyquist (or the rate is zero,
    // negative or not a number): the caller must not feed samples through the
    // engine then, or the states blow up to NaN. Exactly at Nyquist (4 kHz at
    // 8 kHz) rounding leaves a pole a hair outside the circle, but the
    // high-pass numerator is then exactly zero, so a reset filter stays silent
    // and 8 kHz sessions keep working.
    bool crossoverIsStable() const noexcept;

    double processBiquad (double x, int filter, int channel) noexcept;

    // Frees the band's window and allocates a zero-filled one for this rate,
    // recording the rate; false when no memory could be had. Leaves the ring
    // position and the running sum to the caller.
    bool replaceRmsWindow (int band, double sampleRate) noexcept;

    double computeRms (int band, double left, double right, double sampleRate) noexcept;
    static double computeReleaseTime (double rms, double peak, double shortestMs, double longestMs) noexcept;
    void computeGain (int band, double left, double right, double& outLeft, double& outRight,
                      double sampleRate, double attackMs, double releaseMs, double thresholdDb,
                      double ratio, double kneeDb, double link, double maxReductionDb) noexcept;
    void processSample (double left, double right, double& outLeft, double& outRight,
                        double sampleRate, double amount, double snap, double output, bool mono) noexcept;

    // processSample for a run of samples, with the parameters' values for each
    // sample: the same results, within the last bits of exp and log10 when the
    // kernels are SIMD ones (the scalar kernels give exactly processSample's).
    // Inputs are read before outputs of the same index are written, so a block
    // may be processed in place; with mono, outRight is never written. At a
    // rate the engine does not run at (runsAt), the samples are copied to the
    // outputs as they came and the record is left as it was.
    void processBlock (const double* left, const double* right, double* outLeft, double* outRight, int numSamples,
                       double sampleRate, const double* amount, const double* snap, const double* output, bool mono,
                       const harlune::EngineKernels& kernels) noexcept;

private:
    // The band's window, made afresh when it is missing or belongs to another
    // rate; false when no memory could be had (position, sum and last removed
    // value are then zero, so that the band measures each sample alone).
    bool rmsWindowReadyFor (int band, double sampleRate) noexcept;

    // Puts a sample's peak into the band's ring and returns the new running sum.
    double feedRmsWindow (int band, double peak, int32_t length) noexcept;

    // The driven pair through both crossover filters: low, mid (the rest) and high.
    void splitIntoBands (double left, double right, double bands[3][2]) noexcept;
    void processChunk (const double* left, const double* right, double* outLeft, double* outRight, int numSamples,
                       double sampleRate, const double* amount, const double* snap, const double* output, bool mono,
                       const harlune::EngineKernels& kernels) noexcept;
    void updateDerivedValues (int numSamples, double sampleRate, const double* amount, const double* snap,
                              const double* output, double* driveGain) noexcept;
    void feedRmsWindows (int numSamples, double sampleRate) noexcept;
};

namespace harlune
{
// Allocates a zero-filled RMS window, or returns nullptr when memory is short.
// Lives in a translation unit of its own so that a test can link a failing one.
double* allocateRmsWindow (int32_t length) noexcept;
} // namespace harlune
