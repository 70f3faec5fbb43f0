#include "MultibandDynamics.h"

#include "DynamicsFormulas.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Everything here runs in 64-bit floating point and in the order the formulas
// are written: the build turns off fused multiply-add contraction for this file
// so that every platform produces the same bits.

namespace
{
constexpr double twoPi = 6.283185307179586;
using harlune::formulas::flushThreshold;
using Scalar = harlune::formulas::ScalarMath;
namespace formulas = harlune::formulas;

inline double sumOfRing (const double* ring, int32_t length) noexcept
{
    double sum = 0.0;

    for (int32_t i = 0; i < length; ++i)
        sum += ring[i];

    return sum;
}

struct BandConstants
{
    double thresholdDb, ratio, kneeDb, link, maxReductionDb;
};

// The bands' fixed constants; mid and high take ratio and knee from Snap.
constexpr double lowRatio = 30.0, lowKneeDb = 6.0;
constexpr double thresholdsDb[3] = { -3.0, -3.0, -3.5 };
constexpr double links[3] = { 1.0, 0.9, 0.7 };
constexpr double maxReductionDb = 6.0;
} // namespace

bool MultibandDynamics::runsAt (double sampleRate) noexcept
{
    // Written so that NaN fails both comparisons.
    return sampleRate >= lowestSampleRate && sampleRate <= std::numeric_limits<double>::max();
}

int32_t MultibandDynamics::windowLengthFor (double sampleRate) noexcept
{
    const double length = 0.4 * sampleRate;

    if (! (length >= 1.0)) // also catches NaN
        return 1;

    if (length >= (double) maxWindowLength)
        return maxWindowLength;

    return (int32_t) length;
}

void MultibandDynamics::freeRmsWindows() noexcept
{
    for (auto& window : rmsWindow)
        window.reset();
}

void MultibandDynamics::reset() noexcept
{
    // Moving a fresh record in frees the windows and zeroes every field.
    *this = MultibandDynamics();
}

void MultibandDynamics::prepare (double sampleRate) noexcept
{
    reset();

    // The three bands that processSample feeds; the spare fourth stays empty.
    for (int band = 0; band < 3; ++band)
        replaceRmsWindow (band, sampleRate);
}

bool MultibandDynamics::replaceRmsWindow (int band, double sampleRate) noexcept
{
    rmsResyncCountdown[band] = 0;
    rmsSampleRate[band] = sampleRate;
    rmsWindow[band].reset();
    rmsWindow[band].reset (harlune::allocateRmsWindow (windowLengthFor (sampleRate)));
    return rmsWindow[band] != nullptr;
}

void MultibandDynamics::setLowPass (double sampleRate, double frequency, double q) noexcept
{
    omega[0] = frequency * twoPi / sampleRate;
    alpha[0] = std::sin (omega[0]) / (q + q);
    const double cosine = std::cos (omega[0]);
    a0[0] = 1.0 + alpha[0];
    a1[0] = -2.0 * cosine;
    a2[0] = 1.0 - alpha[0];
    b1[0] = 1.0 - cosine;
    b0[0] = b2[0] = (1.0 - cosine) * 0.5;
}

void MultibandDynamics::setHighPass (double sampleRate, double frequency, double q) noexcept
{
    omega[1] = frequency * twoPi / sampleRate;
    alpha[1] = std::sin (omega[1]) / (q + q);
    const double cosine = std::cos (omega[1]);
    a0[1] = 1.0 + alpha[1];
    a1[1] = -2.0 * cosine;
    a2[1] = 1.0 - alpha[1];
    b1[1] = -(1.0 + cosine);
    b0[1] = b2[1] = (1.0 + cosine) * 0.5;
}

bool MultibandDynamics::crossoverIsStable() const noexcept
{
    // A positive alpha puts a2/a0 below one and, as long as the corner lies
    // below Nyquist, |a1| below a0 + a2: the second-order stability triangle.
    return alpha[0] > 0.0 && alpha[1] > 0.0;
}

double MultibandDynamics::processBiquad (double x, int filter, int channel) noexcept
{
    double y = (b0[filter] * x + b1[filter] * x1[filter][channel] + b2[filter] * x2[filter][channel]
                - a1[filter] * y1[filter][channel] - a2[filter] * y2[filter][channel])
               / a0[filter];

    if (std::abs (y) < flushThreshold)
        y = 0.0;

    x2[filter][channel] = x1[filter][channel];
    x1[filter][channel] = x;
    y2[filter][channel] = y1[filter][channel];
    y1[filter][channel] = y;
    return y;
}

bool MultibandDynamics::rmsWindowReadyFor (int band, double sampleRate) noexcept
{
    if (rmsWindow[band] != nullptr && rmsSampleRate[band] == sampleRate)
        return true;

    // A window that existed belonged to another rate: its position may lie
    // beyond the new ring and its sum counts values the fresh, zero-filled
    // ring no longer holds. Start both from zero so they describe the new
    // ring. After a reset they are zero already, so nothing changes there.
    if (rmsWindow[band] != nullptr)
    {
        rmsPosition[band] = 0;
        rmsSum[band] = 0.0;
    }

    if (replaceRmsWindow (band, sampleRate))
        return true;

    // Out of memory: the band measures each sample alone, as a one-value window
    // would, and tries to allocate again at the next sample.
    rmsPosition[band] = 0;
    rmsSum[band] = 0.0;
    rmsLastRemoved[band] = 0.0;
    return false;
}

double MultibandDynamics::feedRmsWindow (int band, double peak, int32_t length) noexcept
{
    const double squared = peak * peak;
    double* const window = rmsWindow[band].get();
    const double old = window[rmsPosition[band]];
    rmsLastRemoved[band] = old;

    rmsSum[band] = formulas::nextRunningSum (rmsSum[band], old, squared);
    window[rmsPosition[band]] = squared;

    if (squared > largestOrdinarySquare)
        rmsResyncCountdown[band] = length;
    else if (rmsResyncCountdown[band] > 0 && --rmsResyncCountdown[band] == 0)
        rmsSum[band] = sumOfRing (window, length);

    if (++rmsPosition[band] >= length)
        rmsPosition[band] = 0;

    return rmsSum[band];
}

double MultibandDynamics::computeRms (int band, double left, double right, double sampleRate) noexcept
{
    const int32_t length = windowLengthFor (sampleRate);
    const double peak = formulas::peakOf<Scalar> (left, right);

    if (! rmsWindowReadyFor (band, sampleRate))
        return peak;

    const double sum = feedRmsWindow (band, peak, length);
    return formulas::rootMeanSquare<Scalar> (sum, (double) length);
}

double MultibandDynamics::computeReleaseTime (double rms, double peak, double shortestMs, double longestMs) noexcept
{
    return formulas::releaseTimeMs<Scalar> (rms, peak, shortestMs, longestMs);
}

void MultibandDynamics::computeGain (int band, double left, double right, double& outLeft, double& outRight,
                                     double sampleRate, double attackMs, double releaseMs, double thresholdDb,
                                     double ratio, double kneeDb, double link, double maxReductionDb) noexcept
{
    const double attackCoeff = formulas::smoothingCoefficient<Scalar> (formulas::lnOnePercent(), sampleRate, attackMs);
    const double releaseCoeff = formulas::smoothingCoefficient<Scalar> (formulas::lnOnePercent(), sampleRate, releaseMs);

    const double gains[2] = {
        formulas::staticGainDb<Scalar> (formulas::levelDb<Scalar> (left), thresholdDb, ratio, kneeDb),
        formulas::staticGainDb<Scalar> (formulas::levelDb<Scalar> (right), thresholdDb, ratio, kneeDb),
    };
    const double linked = formulas::smallerOf<Scalar> (gains[0], gains[1]);

    for (int channel = 0; channel < 2; ++channel)
    {
        const double target = formulas::linkedTargetDb<Scalar> (gains[channel], linked, link);
        double& envelope = envelopeDb[channel][band];
        envelope = formulas::nextEnvelopeDb<Scalar> (envelope, target, attackCoeff, releaseCoeff, -maxReductionDb);
    }

    outLeft = left * formulas::decibelsToGain<Scalar> (envelopeDb[0][band], formulas::lnTen());
    outRight = right * formulas::decibelsToGain<Scalar> (envelopeDb[1][band], formulas::lnTen());
}

void MultibandDynamics::splitIntoBands (double left, double right, double bands[3][2]) noexcept
{
    const double lowL = processBiquad (left, 0, 0);
    const double lowR = processBiquad (right, 0, 1);
    const double highL = processBiquad (left, 1, 0);
    const double highR = processBiquad (right, 1, 1);

    bands[0][0] = lowL;
    bands[0][1] = lowR;
    bands[1][0] = (left - lowL) - highL;
    bands[1][1] = (right - lowR) - highR;
    bands[2][0] = highL;
    bands[2][1] = highR;
}

void MultibandDynamics::processSample (double left, double right, double& outLeft, double& outRight,
                                       double sampleRate, double amount, double snap, double output, bool mono) noexcept
{
    const double driveGain = formulas::driveGainFor (amount);
    const double makeUp = formulas::makeUpFor (amount);

    double inputs[3][2];
    splitIntoBands (driveGain * left, driveGain * right, inputs);

    const double attackMs = formulas::attackMsFor (snap);
    const double ratio = formulas::bandRatioFor (snap);
    const double kneeDb = formulas::bandKneeFor (snap);

    const BandConstants constants[3] = {
        { thresholdsDb[0], lowRatio, lowKneeDb, links[0], maxReductionDb },
        { thresholdsDb[1], ratio, kneeDb, links[1], maxReductionDb },
        { thresholdsDb[2], ratio, kneeDb, links[2], maxReductionDb },
    };
    double results[3][2];

    for (int band = 0; band < 3; ++band)
    {
        const double bandL = inputs[band][0];
        const double bandR = inputs[band][1];
        const double rms = computeRms (band, bandL, bandR, sampleRate);
        const double peak = formulas::peakOf<Scalar> (bandL, bandR);
        const double releaseMs = computeReleaseTime (rms, peak, formulas::shortestReleaseMs, formulas::longestReleaseMs);
        const auto& c = constants[band];
        computeGain (band, bandL, bandR, results[band][0], results[band][1], sampleRate, attackMs, releaseMs,
                     c.thresholdDb, c.ratio, c.kneeDb, c.link, c.maxReductionDb);
    }

    const double outGain = formulas::outputGainFor (output);

    outLeft = formulas::mixedOutput<Scalar> (results[0][0], results[1][0], results[2][0], makeUp, outGain);

    if (! mono)
        outRight = formulas::mixedOutput<Scalar> (results[0][1], results[1][1], results[2][1], makeUp, outGain);
}

// ------------------------------------------------------------------------------------------------
// The block path: processSample's steps reordered so that the steps without a
// recursion from sample to sample run over a whole chunk at a time, on SIMD
// vectors where the kernels have them.

void MultibandDynamics::processBlock (const double* left, const double* right, double* outLeft, double* outRight,
                                      int numSamples, double sampleRate, const double* amount, const double* snap,
                                      const double* output, bool mono, const harlune::EngineKernels& kernels) noexcept
{
    if (! runsAt (sampleRate))
    {
        // Sample by sample, each input read before its output is written, so
        // that a block processed in place stays as it is.
        for (int k = 0; k < numSamples; ++k)
        {
            const double l = left[k], r = right[k];
            outLeft[k] = l;

            if (! mono)
                outRight[k] = r;
        }

        return;
    }

    for (int start = 0; start < numSamples; start += Chunk::length)
    {
        const int length = std::min (Chunk::length, numSamples - start);
        processChunk (left + start, right + start, outLeft + start, outRight + start, length, sampleRate,
                      amount + start, snap + start, output + start, mono, kernels);
    }
}

void MultibandDynamics::updateDerivedValues (int numSamples, double sampleRate, const double* amount,
                                             const double* snap, const double* output, double* driveGain) noexcept
{
    // Parameters move rarely, so each derived value is worked out again only
    // when its parameter (or, for the attack, the rate) differs from last time.
    auto& d = derived;

    for (int k = 0; k < numSamples; ++k)
    {
        if (! (d.amountKnown && amount[k] == d.amount))
        {
            d.amount = amount[k];
            d.driveGain = formulas::driveGainFor (amount[k]);
            d.makeUp = formulas::makeUpFor (amount[k]);
            d.amountKnown = true;
        }

        if (! (d.snapKnown && snap[k] == d.snap && sampleRate == d.snapSampleRate))
        {
            d.snap = snap[k];
            d.snapSampleRate = sampleRate;
            d.ratio = formulas::bandRatioFor (snap[k]);
            d.kneeDb = formulas::bandKneeFor (snap[k]);
            d.attackCoeff = formulas::smoothingCoefficient<Scalar> (formulas::lnOnePercent(), sampleRate,
                                                                     formulas::attackMsFor (snap[k]));
            d.snapKnown = true;
        }

        if (! (d.outputKnown && output[k] == d.output))
        {
            d.output = output[k];
            d.outputGain = formulas::outputGainFor (output[k]);
            d.outputKnown = true;
        }

        driveGain[k] = d.driveGain;
        chunk.makeUp[k] = d.makeUp;
        chunk.ratio[0][k] = lowRatio;
        chunk.kneeDb[0][k] = lowKneeDb;
        chunk.ratio[1][k] = d.ratio;
        chunk.kneeDb[1][k] = d.kneeDb;
        chunk.attackCoeff[k] = d.attackCoeff;
        chunk.outputGain[k] = d.outputGain;
    }
}

void MultibandDynamics::feedRmsWindows (int numSamples, double sampleRate) noexcept
{
    const int32_t length = windowLengthFor (sampleRate);
    bool ready = true;

    for (int band = 0; band < 3; ++band)
        ready = ready && rmsWindow[band] != nullptr && rmsSampleRate[band] == sampleRate
                && rmsResyncCountdown[band] == 0;

    if (! ready)
    {
        // A window to make, one that could not be had, or outsized values still
        // in a ring: the general step, sample by sample.
        for (int k = 0; k < numSamples; ++k)
        {
            for (int band = 0; band < 3; ++band)
            {
                const double peak = chunk.peak[band][k];

                if (rmsWindowReadyFor (band, sampleRate))
                {
                    chunk.rmsSum[band][k] = feedRmsWindow (band, peak, length);
                    chunk.windowLength[band][k] = (double) length;
                }
                else
                {
                    chunk.rmsSum[band][k] = peak;
                    chunk.windowLength[band][k] = 0.0;
                }
            }
        }

        return;
    }

    // The usual case, feedRmsWindow's step with the three rings' state in
    // registers, side by side. An outsized value hands the rest of the chunk to
    // the general step, which looks after the fresh sum it calls for.
    double* windows[3];
    int32_t positions[3];
    double sums[3], lastRemoved[3];

    for (int band = 0; band < 3; ++band)
    {
        windows[band] = rmsWindow[band].get();
        positions[band] = rmsPosition[band];
        sums[band] = rmsSum[band];
        lastRemoved[band] = rmsLastRemoved[band];
    }

    int k = 0;

    for (; k < numSamples; ++k)
    {
        if (chunk.peak[0][k] * chunk.peak[0][k] > largestOrdinarySquare
            || chunk.peak[1][k] * chunk.peak[1][k] > largestOrdinarySquare
            || chunk.peak[2][k] * chunk.peak[2][k] > largestOrdinarySquare)
            break;

        for (int band = 0; band < 3; ++band)
        {
            const double squared = chunk.peak[band][k] * chunk.peak[band][k];
            const double old = windows[band][positions[band]];
            lastRemoved[band] = old;
            sums[band] = formulas::nextRunningSum (sums[band], old, squared);
            windows[band][positions[band]] = squared;
            chunk.rmsSum[band][k] = sums[band];
            chunk.windowLength[band][k] = (double) length;

            if (++positions[band] >= length)
                positions[band] = 0;
        }
    }

    for (int band = 0; band < 3; ++band)
    {
        rmsLastRemoved[band] = lastRemoved[band];
        rmsPosition[band] = positions[band];
        rmsSum[band] = sums[band];
    }

    for (; k < numSamples; ++k)
    {
        for (int band = 0; band < 3; ++band)
        {
            chunk.rmsSum[band][k] = feedRmsWindow (band, chunk.peak[band][k], length);
            chunk.windowLength[band][k] = (double) length;
        }
    }
}

void MultibandDynamics::processChunk (const double* left, const double* right, double* outLeft, double* outRight,
                                      int numSamples, double sampleRate, const double* amount, const double* snap,
                                      const double* output, bool mono, const harlune::EngineKernels& kernels) noexcept
{
    double driveGain[Chunk::length];
    updateDerivedValues (numSamples, sampleRate, amount, snap, output, driveGain);

    // The crossover, sample by sample: each filter step needs the one before.
    for (int k = 0; k < numSamples; ++k)
    {
        double bands[3][2];
        splitIntoBands (driveGain[k] * left[k], driveGain[k] * right[k], bands);

        for (int band = 0; band < 3; ++band)
            for (int channel = 0; channel < 2; ++channel)
                chunk.band[band][channel][k] = bands[band][channel];
    }

    const harlune::PeakStage peaks {
        { { chunk.band[0][0], chunk.band[0][1] }, { chunk.band[1][0], chunk.band[1][1] }, { chunk.band[2][0], chunk.band[2][1] } },
        { chunk.peak[0], chunk.peak[1], chunk.peak[2] },
    };
    kernels.measurePeaks (peaks, numSamples);

    feedRmsWindows (numSamples, sampleRate);

    // Levels, static curves, links and release coefficients, across the chunk.
    for (int band = 0; band < 3; ++band)
    {
        const int constants = band == 0 ? 0 : 1;
        const harlune::BandShaping shaping {
            chunk.band[band][0], chunk.band[band][1], chunk.peak[band], chunk.rmsSum[band],
            chunk.windowLength[band], chunk.ratio[constants], chunk.kneeDb[constants],
            thresholdsDb[band], links[band], sampleRate, formulas::lnOnePercent(),
            chunk.envelopeDb[band], chunk.releaseCoeff[band],
        };
        kernels.shapeBand (shaping, numSamples);
    }

    double envelopes[3][2];

    for (int band = 0; band < 3; ++band)
        for (int channel = 0; channel < 2; ++channel)
            envelopes[band][channel] = envelopeDb[channel][band];

    const harlune::EnvelopeStage smoothing {
        { chunk.envelopeDb[0], chunk.envelopeDb[1], chunk.envelopeDb[2] },
        { chunk.releaseCoeff[0], chunk.releaseCoeff[1], chunk.releaseCoeff[2] },
        chunk.attackCoeff, -maxReductionDb, envelopes,
    };
    kernels.smoothEnvelopes (smoothing, numSamples);

    for (int band = 0; band < 3; ++band)
        for (int channel = 0; channel < 2; ++channel)
            envelopeDb[channel][band] = envelopes[band][channel];

    const harlune::OutputStage stage {
        { { chunk.band[0][0], chunk.band[0][1] }, { chunk.band[1][0], chunk.band[1][1] }, { chunk.band[2][0], chunk.band[2][1] } },
        { chunk.envelopeDb[0], chunk.envelopeDb[1], chunk.envelopeDb[2] },
        chunk.makeUp, chunk.outputGain, formulas::lnTen(), chunk.out[0], chunk.out[1],
    };
    kernels.renderOutput (stage, numSamples);

    for (int k = 0; k < numSamples; ++k)
        outLeft[k] = chunk.out[0][k];

    if (! mono)
        for (int k = 0; k < numSamples; ++k)
            outRight[k] = chunk.out[1][k];
}
