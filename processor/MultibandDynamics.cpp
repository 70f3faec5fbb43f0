#include "MultibandDynamics.h"

#include <cmath>

// Everything here runs in 64-bit floating point and in the order the formulas
// are written: the build turns off fused multiply-add contraction for this file
// so that every platform produces the same bits.

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double flushThreshold = 1e-8;
constexpr double silenceDb = -160.0;

// Larger/smaller of two values where a NaN operand yields the other one.
inline double largerOf (double a, double b) noexcept { return (a > b || std::isnan (b)) ? a : b; }
inline double smallerOf (double a, double b) noexcept { return (a < b || std::isnan (b)) ? a : b; }

inline double sumOfRing (const double* ring, int32_t length) noexcept
{
    double sum = 0.0;

    for (int32_t i = 0; i < length; ++i)
        sum += ring[i];

    return sum;
}

inline double decibelsToGain (double db) noexcept { return std::exp (db / 20.0 * std::log (10.0)); }

struct BandConstants
{
    double thresholdDb, ratio, kneeDb, link, maxReductionDb;
};
} // namespace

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

double MultibandDynamics::computeRms (int band, double left, double right, double sampleRate) noexcept
{
    const int32_t length = windowLengthFor (sampleRate);
    const double peak = largerOf (std::abs (left), std::abs (right));

    if (rmsWindow[band] == nullptr || ! (rmsSampleRate[band] == sampleRate))
    {
        // A window that existed belonged to another rate: its position may lie
        // beyond the new ring and its sum counts values the fresh, zero-filled
        // ring no longer holds. Start both from zero so they describe the new
        // ring. After a reset they are zero already, so nothing changes there.
        if (rmsWindow[band] != nullptr)
        {
            rmsPosition[band] = 0;
            rmsSum[band] = 0.0;
        }

        if (! replaceRmsWindow (band, sampleRate))
        {
            // Out of memory: measure this sample alone, as a one-value window
            // would, and try to allocate again at the next sample.
            rmsPosition[band] = 0;
            rmsSum[band] = 0.0;
            rmsLastRemoved[band] = 0.0;
            return peak;
        }
    }

    const double squared = peak * peak;
    double* const window = rmsWindow[band].get();
    const double old = window[rmsPosition[band]];
    rmsLastRemoved[band] = old;

    const double remaining = rmsSum[band] - old;
    rmsSum[band] = squared + (remaining > 0.0 ? remaining : 0.0);
    window[rmsPosition[band]] = squared;

    if (squared > largestOrdinarySquare)
        rmsResyncCountdown[band] = length;
    else if (rmsResyncCountdown[band] > 0 && --rmsResyncCountdown[band] == 0)
        rmsSum[band] = sumOfRing (window, length);

    const double rms = std::sqrt (rmsSum[band] / (double) length);

    if (++rmsPosition[band] >= length)
        rmsPosition[band] = 0;

    return rms;
}

double MultibandDynamics::computeReleaseTime (double rms, double peak, double shortestMs, double longestMs) noexcept
{
    const double a = rms + 1e-5;
    const double b = peak + 1e-5;

    if (a > b)
        return longestMs;

    return (longestMs - shortestMs) * (a / b) + shortestMs;
}

void MultibandDynamics::computeGain (int band, double left, double right, double& outLeft, double& outRight,
                                     double sampleRate, double attackMs, double releaseMs, double thresholdDb,
                                     double ratio, double kneeDb, double link, double maxReductionDb) noexcept
{
    const double attackCoeff = std::exp (std::log (0.01) / (sampleRate * attackMs * 0.001));
    const double releaseCoeff = std::exp (std::log (0.01) / (sampleRate * releaseMs * 0.001));

    const auto staticGain = [&] (double x)
    {
        const double level = std::abs (x) < flushThreshold ? silenceDb : 20.0 * std::log10 (std::abs (x));
        double y;

        if (level <= thresholdDb - kneeDb)
        {
            y = level;
        }
        else if (level > thresholdDb + kneeDb)
        {
            y = thresholdDb + (level - thresholdDb) / ratio;
        }
        else
        {
            const double intoKnee = level - thresholdDb + kneeDb;
            y = level + (1.0 / ratio - 1.0) * (intoKnee * intoKnee) / (4.0 * kneeDb);
        }

        return y - level;
    };

    const double gains[2] = { staticGain (left), staticGain (right) };
    const double linked = smallerOf (gains[0], gains[1]);

    for (int channel = 0; channel < 2; ++channel)
    {
        const double target = (1.0 - link) * gains[channel] + link * linked;
        double& envelope = envelopeDb[channel][band];
        const double coeff = envelope > target ? attackCoeff : releaseCoeff;
        envelope = target + coeff * (envelope - target);

        if (envelope < -maxReductionDb)
            envelope = -maxReductionDb;
    }

    outLeft = left * decibelsToGain (envelopeDb[0][band]);
    outRight = right * decibelsToGain (envelopeDb[1][band]);
}

void MultibandDynamics::processSample (double left, double right, double& outLeft, double& outRight,
                                       double sampleRate, double amount, double snap, double output, bool mono) noexcept
{
    const double ln10 = std::log (10.0);
    const double driveGain = std::exp (amount * 20.0 / 20.0 * ln10);
    const double makeUp = std::exp (amount * 16.0 / 20.0 * ln10);

    const double l = driveGain * left;
    const double r = driveGain * right;

    const double lowL = processBiquad (l, 0, 0);
    const double lowR = processBiquad (r, 0, 1);
    const double highL = processBiquad (l, 1, 0);
    const double highR = processBiquad (r, 1, 1);

    const double midL = (l - lowL) - highL;
    const double midR = (r - lowR) - highR;

    const double attackMs = 18.0 * snap + 1.6;

    const BandConstants constants[3] = {
        { -3.0, 30.0, 6.0, 1.0, 6.0 },
        { -3.0, 30.0 - 5.0 * snap, 6.0 - 5.0 * snap, 0.9, 6.0 },
        { -3.5, 30.0 - 5.0 * snap, 6.0 - 5.0 * snap, 0.7, 6.0 },
    };
    const double inputs[3][2] = { { lowL, lowR }, { midL, midR }, { highL, highR } };
    double results[3][2];

    for (int band = 0; band < 3; ++band)
    {
        const double bandL = inputs[band][0];
        const double bandR = inputs[band][1];
        const double rms = computeRms (band, bandL, bandR, sampleRate);
        const double peak = largerOf (std::abs (bandL), std::abs (bandR));
        const double releaseMs = computeReleaseTime (rms, peak, 6.0, 50.0);
        const auto& c = constants[band];
        computeGain (band, bandL, bandR, results[band][0], results[band][1], sampleRate, attackMs, releaseMs,
                     c.thresholdDb, c.ratio, c.kneeDb, c.link, c.maxReductionDb);
    }

    const double outGain = std::exp ((12.0 * output - 6.0) / 20.0 * ln10);

    outLeft = ((results[1][0] + results[0][0]) + results[2][0]) / makeUp * outGain;

    if (! mono)
        outRight = ((results[1][1] + results[0][1]) + results[2][1]) / makeUp * outGain;
}
