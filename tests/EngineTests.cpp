// Unit tests of the framework-free dynamics engine.
//
// Every expected figure is worked out here, from the engine's defining formulas or from
// closed forms, and never by calling the engine helper under test. The file is
// built with -ffp-contract=off, like the engine, so that the reference model
// below evaluates its expressions in the same way.

#include "MultibandDynamics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
// NaN and infinity feed the odd-rate and extreme-sample tests; NaN compares unequal to itself, so
// those tests check it with isnan or by comparing bytes.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// 10^(dB/20), evaluated with pow rather than the engine's exp/ln form.
double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

// The static gain curve, written out for the expectations.
double staticGainDb (double level, double t, double r, double w)
{
    // Below the knee the gain is exactly 0 dB. The test is inclusive, so a level of exactly t - w
    // takes this branch: -9 dB when t is -3 and w is 6.
    if (level <= t - w)
        return 0.0;
    // Above the knee the output level is t + (level - t)/r, and the gain is that minus the input.
    // Example: level 6, t -3, r 30 gives -3 + 9/30 - 6 = -8.7 dB. The test is strict, so level ==
    // t + w falls into the knee branch, where both formulas give the same value.
    if (level > t + w)
        return t + (level - t) / r - level;
    // into runs from 0 at the knee's lower end to 2w at its upper end. At 2w the quadratic gives
    // (1/r - 1)·w, which equals the upper branch's t + w/r - (t + w), so the curve has no step.
    // Example: level 3, t -3, w 6 gives into 12 and (1/30 - 1)·144/24 = -5.8 dB.
    const double into = level - t + w;
    return (1.0 / r - 1.0) * into * into / (4.0 * w);
}

// Per-sample smoothing coefficient: the 1 % point is reached after ms of samples.
double smoothingCoefficient (double sampleRate, double ms) { return std::pow (0.01, 1.0 / (sampleRate * ms / 1000.0)); }

// Sum of the first `length` values of a band's window, added up afresh.
double explicitWindowSum (const MultibandDynamics& d, int band, int32_t length)
{
    // Adds the window up from scratch, without using the engine's running rmsSum, so tests can
    // compare the two. length must not exceed the window's allocated size.
    double sum = 0.0;
    for (int32_t i = 0; i < length; ++i)
        sum += d.rmsWindow[band][(size_t) i];
    return sum;
}

// Puts a 500 Hz low-pass in filter slot 0 and a 4000 Hz high-pass in slot 1, the split the
// reference model builds. The last argument, 0.8, matches the model's alpha = sin(omega)/1.6.
void setCrossover (MultibandDynamics& d, double sampleRate)
{
    d.setLowPass (sampleRate, 500.0, 0.8);
    d.setHighPass (sampleRate, 4000.0, 0.8);
}

// A test signal with content in all three bands.
double signal (int n, double sampleRate, double amplitude, double phase = 0.0)
{
    // The three weights add up to 1, so |signal| never exceeds |amplitude|. The 110 Hz tone lies
    // in the low band, 1300 Hz between the crossovers and 9000 Hz in the high band. phase shifts
    // the first tone by phase and the second by twice that, so left and right can differ, while
    // the third tone stays fixed.
    const double t = n / sampleRate;
    return amplitude * (0.5 * std::sin (2.0 * pi * 110.0 * t + phase) + 0.3 * std::sin (2.0 * pi * 1300.0 * t + 2.0 * phase)
                        + 0.2 * std::sin (2.0 * pi * 9000.0 * t + 0.5));
}

// Compares every plain field of two records bit for bit and the window contents
// value for value.
void expectSameState (const MultibandDynamics& a, const MultibandDynamics& b, int32_t windowLength)
{
    // memcmp compares raw bits, so a NaN only matches a NaN with the same bit pattern, and +0.0
    // differs from -0.0. rmsResyncCountdown is left out here; the tests that need it compare it
    // themselves.
    EXPECT_EQ (0, std::memcmp (a.envelopeDb, b.envelopeDb, sizeof (a.envelopeDb)));
    EXPECT_EQ (0, std::memcmp (a.omega, b.omega, sizeof (a.omega)));
    EXPECT_EQ (0, std::memcmp (a.alpha, b.alpha, sizeof (a.alpha)));
    EXPECT_EQ (0, std::memcmp (a.a0, b.a0, sizeof (a.a0)));
    EXPECT_EQ (0, std::memcmp (a.a1, b.a1, sizeof (a.a1)));
    EXPECT_EQ (0, std::memcmp (a.a2, b.a2, sizeof (a.a2)));
    EXPECT_EQ (0, std::memcmp (a.b0, b.b0, sizeof (a.b0)));
    EXPECT_EQ (0, std::memcmp (a.b1, b.b1, sizeof (a.b1)));
    EXPECT_EQ (0, std::memcmp (a.b2, b.b2, sizeof (a.b2)));
    EXPECT_EQ (0, std::memcmp (a.x1, b.x1, sizeof (a.x1)));
    EXPECT_EQ (0, std::memcmp (a.x2, b.x2, sizeof (a.x2)));
    EXPECT_EQ (0, std::memcmp (a.y1, b.y1, sizeof (a.y1)));
    EXPECT_EQ (0, std::memcmp (a.y2, b.y2, sizeof (a.y2)));
    EXPECT_EQ (0, std::memcmp (a.rmsPosition, b.rmsPosition, sizeof (a.rmsPosition)));
    EXPECT_EQ (0, std::memcmp (a.rmsSampleRate, b.rmsSampleRate, sizeof (a.rmsSampleRate)));
    EXPECT_EQ (0, std::memcmp (a.rmsLastRemoved, b.rmsLastRemoved, sizeof (a.rmsLastRemoved)));
    EXPECT_EQ (0, std::memcmp (a.rmsSum, b.rmsSum, sizeof (a.rmsSum)));

    // All four window slots are compared even though processing fills only three, so a stray
    // allocation of the fourth also shows up.
    for (int band = 0; band < 4; ++band)
    {
        // On failure, ASSERT returns from this helper, so a null window is never handed to memcmp
        // below.
        ASSERT_EQ (a.rmsWindow[band] == nullptr, b.rmsWindow[band] == nullptr) << "band " << band;
        if (a.rmsWindow[band] != nullptr)
        {
            // Only windowLength values are compared. The caller must pass the length both records
            // use at their current rate, or memcmp reads past the allocation.
            EXPECT_EQ (0, std::memcmp (a.rmsWindow[band].get(), b.rmsWindow[band].get(), sizeof (double) * (size_t) windowLength))
                << "band " << band;
        }
    }
}

void expectAllZero (const MultibandDynamics& d)
{
    // Checks bytes rather than values, so -0.0, whose sign bit is set, does not count as zero.
    const auto zeroBytes = [] (const void* p, size_t n)
    {
        const auto* bytes = static_cast<const unsigned char*> (p);
        for (size_t i = 0; i < n; ++i)
            if (bytes[i] != 0)
                return false;
        return true;
    };

    EXPECT_TRUE (zeroBytes (d.envelopeDb, sizeof (d.envelopeDb)));
    EXPECT_TRUE (zeroBytes (d.omega, sizeof (d.omega)));
    EXPECT_TRUE (zeroBytes (d.alpha, sizeof (d.alpha)));
    EXPECT_TRUE (zeroBytes (d.a0, sizeof (d.a0)));
    EXPECT_TRUE (zeroBytes (d.a1, sizeof (d.a1)));
    EXPECT_TRUE (zeroBytes (d.a2, sizeof (d.a2)));
    EXPECT_TRUE (zeroBytes (d.b0, sizeof (d.b0)));
    EXPECT_TRUE (zeroBytes (d.b1, sizeof (d.b1)));
    EXPECT_TRUE (zeroBytes (d.b2, sizeof (d.b2)));
    EXPECT_TRUE (zeroBytes (d.x1, sizeof (d.x1)));
    EXPECT_TRUE (zeroBytes (d.x2, sizeof (d.x2)));
    EXPECT_TRUE (zeroBytes (d.y1, sizeof (d.y1)));
    EXPECT_TRUE (zeroBytes (d.y2, sizeof (d.y2)));
    EXPECT_TRUE (zeroBytes (d.rmsPosition, sizeof (d.rmsPosition)));
    EXPECT_TRUE (zeroBytes (d.rmsSampleRate, sizeof (d.rmsSampleRate)));
    EXPECT_TRUE (zeroBytes (d.rmsLastRemoved, sizeof (d.rmsLastRemoved)));
    EXPECT_TRUE (zeroBytes (d.rmsSum, sizeof (d.rmsSum)));
    // A fresh or reset record owns no windows; the RMS tests show they are allocated per band on
    // first use.
    for (int band = 0; band < 4; ++band)
        EXPECT_EQ (d.rmsWindow[band], nullptr) << "band " << band;
}

// ------------------------------------------------------------------------------------------------
// An independent model of the per-sample path, written from the defining
// algorithms (fixed sample rate, no allocation failure).
struct Reference
{
    // Envelopes in dB, indexed [channel][band], for the three bands the engine processes.
    double env[2][3] {};
    // Coefficients of filter 0 (low-pass) and filter 1 (high-pass). They are stored without
    // dividing by a0; biquad divides by a0 at the end.
    double a0[2] {}, a1[2] {}, a2[2] {}, b0[2] {}, b1[2] {}, b2[2] {};
    // Direct-form-one input and output histories, indexed [filter][channel].
    double x1[2][2] {}, x2[2][2] {}, y1[2][2] {}, y2[2][2] {};
    // One ring of squared peaks per band, zero-filled like a fresh engine window, so the model's
    // first RMS values start just as low.
    std::vector<double> window[3];
    int32_t position[3] {};
    double sum[3] {};
    int32_t length = 0;

    // windowLength must equal the engine's windowLengthFor(fs). Otherwise the RMS, the release
    // times and finally the outputs drift apart.
    Reference (double fs, int32_t windowLength) : length (windowLength)
    {
        for (auto& w : window)
            w.assign ((size_t) windowLength, 0.0);

        const double freqs[2] = { 500.0, 4000.0 };
        for (int f = 0; f < 2; ++f)
        {
            // omega = 2π·f/fs, with 2π written as a double literal.
            const double w = freqs[f] * 6.283185307179586 / fs;
            // alpha is sin(omega)/1.6, where 1.6 is twice the 0.8 the tests pass to the setters.
            const double al = std::sin (w) / 1.6;
            const double c = std::cos (w);
            a0[f] = 1.0 + al;
            a1[f] = -2.0 * c;
            a2[f] = 1.0 - al;
            // The low-pass numerator is (1 - c)/2, 1 - c, (1 - c)/2; the high-pass numerator is (1
            // + c)/2, -(1 + c), (1 + c)/2. Halving is exact in binary, so b0 and b2 are exactly
            // half of |b1|, as the coefficient tests require.
            if (f == 0)
            {
                b1[f] = 1.0 - c;
                b0[f] = b2[f] = b1[f] * 0.5;
            }
            else
            {
                b1[f] = -(1.0 + c);
                b0[f] = b2[f] = (1.0 + c) * 0.5;
            }
        }
    }

    // Direct form one with one operation per statement. Terms are added in the fixed order b0·x,
    // b1·x1, b2·x2, -a1·y1, -a2·y2, then the sum is divided by a0. Each step rounds on its own,
    // and EngineBiquad.MatchesAnIndependentDirectFormOne requires exact equality with the engine.
    double biquad (double x, int f, int c)
    {
        double y = b0[f] * x;
        y = y + b1[f] * x1[f][c];
        y = y + b2[f] * x2[f][c];
        y = y - a1[f] * y1[f][c];
        y = y - a2[f] * y2[f][c];
        y = y / a0[f];
        // Outputs below 1e-8 in magnitude are stored as +0.0, so the flushed value, not the tiny
        // one, feeds back. This is what lets a high-pass fed with DC settle to exactly zero.
        if (std::fabs (y) < 1e-8)
            y = 0.0;
        // The histories shift oldest first: x2 takes x1 before x1 is overwritten, and the same
        // holds for y.
        x2[f][c] = x1[f][c];
        x1[f][c] = x;
        y2[f][c] = y1[f][c];
        y1[f][c] = y;
        return y;
    }

    // fmax returns the other operand when one is NaN, so a NaN on one channel leaves the peak of
    // the other.
    static double peakOf (double l, double r) { return std::fmax (std::fabs (l), std::fabs (r)); }

    // The running sum adds the new square to the old sum minus the value leaving; fmax clamps that
    // difference at 0, so rounding cannot push the sum below zero. The model never re-sums its
    // ring, so it matches the engine only while no square is big enough to make the engine re-sum.
    // The position advances after the slot is read and wraps at length.
    double rms (int band, double l, double r)
    {
        const double p = peakOf (l, r);
        const double s = p * p;
        const double old = window[band][(size_t) position[band]];
        sum[band] = s + std::fmax (0.0, sum[band] - old);
        window[band][(size_t) position[band]] = s;
        const double result = std::sqrt (sum[band] / length);
        position[band] = (position[band] + 1) % length;
        return result;
    }

    // One gain-computer step for one band: the static curve per channel, the stereo link, one-pole
    // smoothing towards the linked target, the -6 dB floor, and the gain applied to both samples.
    void gain (int band, double l, double r, double& ol, double& orr, double fs, double att, double rel, double t,
               double ratio, double w, double link)
    {
        // exp(ln 0.01 / N), with N = fs·ms/1000 samples, gives the same value as
        // smoothingCoefficient's pow form; after N steps 1 % of the distance remains. At 48 kHz,
        // 1.6 ms is 76.8 samples and the coefficient is about 0.9418.
        const double ac = std::exp (std::log (0.01) / (fs * att * 0.001));
        const double rc = std::exp (std::log (0.01) / (fs * rel * 0.001));
        const double in[2] = { l, r };
        double g[2];
        for (int c = 0; c < 2; ++c)
        {
            // Samples below 1e-8 read as -160 dB, far below every knee, so silence gets a 0 dB
            // gain and log10(0) is never taken.
            const double level = std::fabs (in[c]) < 1e-8 ? -160.0 : 20.0 * std::log10 (std::fabs (in[c]));
            double y;
            // y is the output level of the static curve; the three branches are the same as in
            // staticGainDb.
            if (level <= t - w)
                y = level;
            else if (level > t + w)
                y = t + (level - t) / ratio;
            else
            {
                const double k = level - t + w;
                y = level + (1.0 / ratio - 1.0) * (k * k) / (4.0 * w);
            }
            // The gain in dB is output level minus input level: 0 below the knee and negative
            // above it for the ratios used here.
            g[c] = y - level;
        }
        // The smaller gain is the larger reduction. fmin ignores a NaN operand, so the other
        // channel still supplies m.
        const double m = std::fmin (g[0], g[1]);
        for (int c = 0; c < 2; ++c)
        {
            // Blends each channel's own gain with the shared minimum. Link 1 gives both channels
            // exactly m, because the own term is multiplied by 0. Link 0.7 keeps 30 % of the own
            // gain: own 0 and m -2 dB give -1.4 dB.
            const double target = (1.0 - link) * g[c] + link * m;
            double& e = env[c][band];
            // An envelope above the target means more reduction is needed, so the attack
            // coefficient applies; otherwise, including when they are equal, the release
            // coefficient does.
            const double k = e > target ? ac : rc;
            // One-pole step: the distance to the target shrinks by the factor k each sample, and
            // with k = 0 the envelope lands on the target at once.
            e = target + k * (e - target);
            // The floor is applied after smoothing, so the stored envelope never goes below -6 dB
            // even when the target does.
            if (e < -6.0)
                e = -6.0;
        }
        // 10^(env/20) in exp/ln form. An envelope of 0 gives exp(0) = 1, so an unreduced sample
        // passes through bit for bit.
        ol = l * std::exp (env[0][band] / 20.0 * std::log (10.0));
        orr = r * std::exp (env[1][band] / 20.0 * std::log (10.0));
    }

    // The per-sample path: drive, split into three bands, per-band RMS and release time, gain
    // computer, then recombination, division by make-up and output gain.
    // EngineProcess.MatchesAnIndependentModel requires its results to equal the engine's bit for
    // bit.
    void process (double left, double right, double& ol, double& orr, double fs, double amount, double snap, double output)
    {
        const double ln10 = std::log (10.0);
        // The drive is 10^amount: amount 1 drives by 10 (20 dB), and amount 0 by exactly 1.
        const double gIn = std::exp (amount * 20.0 / 20.0 * ln10);
        // The make-up is 10^(0.8·amount) and is divided out at the end: 6.3096 at amount 1,
        // leaving a net 4 dB at full amount.
        const double makeUp = std::exp (amount * 16.0 / 20.0 * ln10);
        const double l = gIn * left, r = gIn * right;
        // Both filters see the same driven sample; channel index 0 is left and 1 is right.
        const double lowL = biquad (l, 0, 0), lowR = biquad (r, 0, 1);
        const double highL = biquad (l, 1, 0), highR = biquad (r, 1, 1);
        // Mid is what remains after subtracting low and high, so mid + low + high gives the driven
        // input back up to rounding.
        const double bands[3][2] = { { lowL, lowR }, { (l - lowL) - highL, (r - lowR) - highR }, { highL, highR } };
        // The attack runs from 1.6 ms at snap 0 to 19.6 ms at snap 1.
        const double att = 18.0 * snap + 1.6;
        const double t[3] = { -3.0, -3.0, -3.5 };
        // The low band keeps ratio 30 and a knee half-width of 6 dB. The mid and high bands move
        // to ratio 25 and a half-width of 1 dB as snap goes to 1.
        const double ratio[3] = { 30.0, 30.0 - 5.0 * snap, 30.0 - 5.0 * snap };
        const double w[3] = { 6.0, 6.0 - 5.0 * snap, 6.0 - 5.0 * snap };
        // Stereo link per band: full in the low band, 90 % in the mid band and 70 % in the high
        // band.
        const double link[3] = { 1.0, 0.9, 0.7 };
        double res[3][2];
        for (int b = 0; b < 3; ++b)
        {
            const double rmsValue = rms (b, bands[b][0], bands[b][1]);
            // Both values get 1e-5 added, so a silent band computes 1e-5/1e-5 instead of 0/0; the
            // ratio of 1 then gives the full 50 ms.
            const double aa = rmsValue + 1e-5, bb = peakOf (bands[b][0], bands[b][1]) + 1e-5;
            // The release runs from 6 ms, when the peak far exceeds the RMS, up to 50 ms, which is
            // also used once the RMS exceeds the peak. Example: RMS 0.1 and peak 0.4 give
            // 44·0.10001/0.40001 + 6, about 17 ms.
            const double rel = aa > bb ? 50.0 : 44.0 * (aa / bb) + 6.0;
            gain (b, bands[b][0], bands[b][1], res[b][0], res[b][1], fs, att, rel, t[b], ratio[b], w[b], link[b]);
        }
        // The output gain runs from -6 dB at output 0, through 0 dB at 0.5, to +6 dB at 1.
        const double outGain = std::exp ((12.0 * output - 6.0) / 20.0 * ln10);
        // The bands are summed mid first, then low, then high. Then the make-up is divided out and
        // the output gain applied, in the same order as the engine.
        ol = ((res[1][0] + res[0][0]) + res[2][0]) / makeUp * outGain;
        orr = ((res[1][1] + res[0][1]) + res[2][1]) / makeUp * outGain;
    }
};
} // namespace

// ================================================================================================
// Creation and the data model

TEST (EngineRecord, CreationZeroesEveryFieldAndAllocatesNoWindow)
{
    // A default-constructed record must be all zero bits, including the array slots the engine
    // never uses.
    MultibandDynamics d;
    expectAllZero (d);
}

TEST (EngineRecord, MaxWindowLengthIsFourMebiValues)
{
    // 4194304 is 2^22 values, the cap windowLengthFor applies. This is why a capped window's first
    // RMS divides by sqrt(2^22) = 2048.
    EXPECT_EQ (MultibandDynamics::maxWindowLength, 4194304);
}

// ================================================================================================
// Filter coefficients

TEST (EngineCoefficients, LowPass500HzAt48kHz)
{
    // Only the low-pass is set, so every other filter slot must stay zero.
    MultibandDynamics d;
    d.setLowPass (48000.0, 500.0, 0.8);

    const double w = pi / 48.0; // 2*pi*500/48000
    const double c = std::cos (w);
    const double al = std::sin (w) / 1.6;

    // The tolerances are a few ulps, so the engine's values must come from the same closed forms.
    EXPECT_NEAR (d.omega[0], w, 1e-16);
    EXPECT_NEAR (d.alpha[0], al, 1e-16);
    EXPECT_NEAR (d.a0[0], 1.0 + al, 2e-16);
    EXPECT_NEAR (d.a1[0], -2.0 * c, 4e-16);
    EXPECT_NEAR (d.a2[0], 1.0 - al, 2e-16);
    EXPECT_NEAR (d.b0[0], (1.0 - c) / 2.0, 1e-17);
    EXPECT_NEAR (d.b1[0], 1.0 - c, 1e-17);
    EXPECT_NEAR (d.b2[0], (1.0 - c) / 2.0, 1e-17);

    // Printed figures, for the record.
    EXPECT_NEAR (d.omega[0], 0.0654498469497874, 1e-15);
    EXPECT_NEAR (d.alpha[0], 0.0408769557688394, 1e-15);
    EXPECT_NEAR (d.a0[0], 1.0408769557688394, 1e-15);
    EXPECT_NEAR (d.a1[0], -1.9957178464772070, 1e-15);
    EXPECT_NEAR (d.a2[0], 0.9591230442311606, 1e-15);
    EXPECT_NEAR (d.b0[0], 0.0010705383806983, 1e-15);
    EXPECT_NEAR (d.b1[0], 0.0021410767613965, 1e-15);

    // Stored unnormalised, and b0 == b2 exactly.
    EXPECT_EQ (d.b0[0], d.b2[0]);
    EXPECT_NE (d.a0[0], 1.0);

    // Only filter 0 is written.
    for (int f = 1; f < 4; ++f)
    {
        // Slots 2 and 3 exist in the arrays, but no setter is called for them here.
        EXPECT_EQ (d.omega[f], 0.0);
        EXPECT_EQ (d.a0[f], 0.0);
        EXPECT_EQ (d.b1[f], 0.0);
    }
}

TEST (EngineCoefficients, HighPass4kHzAt48kHz)
{
    MultibandDynamics d;
    // 4000/48000 gives omega = π/6. Then alpha = 0.5/1.6 = 0.3125, a0 = 1.3125, a2 = 0.6875 and a1
    // = -2·cos(π/6) = -√3.
    d.setHighPass (48000.0, 4000.0, 0.8);

    // omega = pi/6: sin = 1/2, cos = sqrt(3)/2, so everything has a closed form.
    const double root3 = std::sqrt (3.0);
    EXPECT_DOUBLE_EQ (d.omega[1], pi / 6.0);
    EXPECT_DOUBLE_EQ (d.alpha[1], 0.3125);
    EXPECT_DOUBLE_EQ (d.a0[1], 1.3125);
    EXPECT_DOUBLE_EQ (d.a1[1], -root3);
    EXPECT_DOUBLE_EQ (d.a2[1], 0.6875);
    EXPECT_DOUBLE_EQ (d.b0[1], (1.0 + root3 / 2.0) / 2.0);
    EXPECT_DOUBLE_EQ (d.b1[1], -(1.0 + root3 / 2.0));
    EXPECT_DOUBLE_EQ (d.b2[1], (1.0 + root3 / 2.0) / 2.0);
    EXPECT_EQ (d.b0[1], d.b2[1]);

    for (int f : { 0, 2, 3 })
    {
        EXPECT_EQ (d.omega[f], 0.0);
        EXPECT_EQ (d.alpha[f], 0.0);
        EXPECT_EQ (d.a2[f], 0.0);
        EXPECT_EQ (d.b0[f], 0.0);
    }
}

// The setters write only coefficients, so calling them between samples keeps each filter's history
// and the signal carries on without a restart.
TEST (EngineCoefficients, SettersLeaveFilterStatesAlone)
{
    MultibandDynamics d;
    d.x1[0][0] = 1.0;
    d.x2[0][1] = 2.0;
    d.y1[1][0] = 3.0;
    d.y2[1][1] = 4.0;
    setCrossover (d, 44100.0);
    EXPECT_EQ (d.x1[0][0], 1.0);
    EXPECT_EQ (d.x2[0][1], 2.0);
    EXPECT_EQ (d.y1[1][0], 3.0);
    EXPECT_EQ (d.y2[1][1], 4.0);
}

TEST (EngineCoefficients, UnityGainAtDcForLowPassAndZeroForHighPass)
{
    // Sum of the numerator over the sum of the denominator at z = 1.
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        MultibandDynamics d;
        setCrossover (d, fs);
        // At z = 1 the low-pass numerator sums to 2(1 - c), and the denominator to (1 + α) - 2c +
        // (1 - α), which is also 2(1 - c). The ratio is 1 up to rounding; the 1e-9 allows for the
        // cancellation in 1 - c at small omega.
        EXPECT_NEAR ((d.b0[0] + d.b1[0] + d.b2[0]) / (d.a0[0] + d.a1[0] + d.a2[0]), 1.0, 1e-9) << fs;
        // The high-pass numerator (1 + c)/2 - (1 + c) + (1 + c)/2 sums to 0, and its halves are
        // exact, so only the rounding of the sum is left.
        EXPECT_NEAR (d.b0[1] + d.b1[1] + d.b2[1], 0.0, 1e-15) << fs;
    }
}

// ================================================================================================
// Filter step

TEST (EngineBiquad, DirectFormOneStepAndStateShift)
{
    MultibandDynamics d;
    // Coefficients and states chosen so that every product and sum is exact.
    d.b0[1] = 0.5;
    d.b1[1] = 0.25;
    d.b2[1] = -0.125;
    d.a0[1] = 2.0;
    d.a1[1] = 0.5;
    d.a2[1] = -0.25;
    d.x1[1][0] = 2.0;
    d.x2[1][0] = 4.0;
    d.y1[1][0] = 1.0;
    d.y2[1][0] = -2.0;

    // (0.5*8 + 0.25*2 - 0.125*4 - 0.5*1 - (-0.25)*(-2)) / 2 = (4 + 0.5 - 0.5 - 0.5 - 0.5) / 2
    EXPECT_EQ (d.processBiquad (8.0, 1, 0), 1.5);
    // After the step the history has shifted: x2 takes the old x1 (2), x1 the input, y2 the old
    // y1, and y1 the output.
    EXPECT_EQ (d.x2[1][0], 2.0);
    EXPECT_EQ (d.x1[1][0], 8.0);
    EXPECT_EQ (d.y2[1][0], 1.0);
    EXPECT_EQ (d.y1[1][0], 1.5);

    // The other channel and the other filter are untouched.
    EXPECT_EQ (d.x1[1][1], 0.0);
    EXPECT_EQ (d.y1[1][1], 0.0);
    EXPECT_EQ (d.x1[0][0], 0.0);
    EXPECT_EQ (d.y1[0][0], 0.0);

    // Next step, from the shifted states: (0.5*0 + 0.25*8 - 0.125*2 - 0.5*1.5 + 0.25*1) / 2 = 0.625
    EXPECT_EQ (d.processBiquad (0.0, 1, 0), 0.625);
    EXPECT_EQ (d.x2[1][0], 8.0);
    EXPECT_EQ (d.x1[1][0], 0.0);
    EXPECT_EQ (d.y2[1][0], 1.5);
    EXPECT_EQ (d.y1[1][0], 0.625);
}

TEST (EngineBiquad, TermsAreSummedLeftToRight)
{
    MultibandDynamics d;
    const double big = 9007199254740992.0; // 2^53: adding 1 to it is lost
    d.b0[0] = 1.0;
    d.b1[0] = 1.0;
    d.b2[0] = 1.0;
    d.a0[0] = 1.0;
    d.a1[0] = 1.0;
    // a2 = -1 turns the last term, -a2·y2, into +0.5.
    d.a2[0] = -1.0;
    d.x1[0][1] = 1.0;
    d.x2[0][1] = 1.0;
    d.y1[0][1] = big;
    d.y2[0][1] = 0.5;
    // ((((2^53 + 1) + 1) - 2^53) + 0.5) = 0.5 in order; 2.5 if the small terms were added first.
    EXPECT_EQ (d.processBiquad (big, 0, 1), 0.5);
}

TEST (EngineBiquad, OutputsBelow1eMinus8AreFlushedToExactZero)
{
    MultibandDynamics d;
    d.a0[0] = 1.0;
    d.b0[0] = 1.0; // y = x

    // 9.9e-9 lies just below the 1e-8 flush bound; with y = x the output would be 9.9e-9 if not
    // flushed.
    EXPECT_EQ (d.processBiquad (9.9e-9, 0, 0), 0.0);
    EXPECT_EQ (d.y1[0][0], 0.0);      // the flushed value is what is stored
    EXPECT_EQ (d.x1[0][0], 9.9e-9);   // the input is stored as given
    EXPECT_EQ (d.processBiquad (-9.9e-9, 0, 0), 0.0);
    EXPECT_EQ (d.y1[0][0], 0.0);
    // A negative tiny output is flushed to +0.0, not -0.0.
    EXPECT_FALSE (std::signbit (d.y1[0][0]));

    // The threshold itself is not flushed (strictly below).
    EXPECT_EQ (d.processBiquad (1e-8, 0, 0), 1e-8);
    EXPECT_EQ (d.processBiquad (-1e-8, 0, 0), -1e-8);
    EXPECT_EQ (d.y1[0][0], -1e-8);
    // y2 now holds the previous output, 1e-8, which was not flushed either.
    EXPECT_EQ (d.y2[0][0], 1e-8);

    // A flushed output feeds back as zero: y = -a1 * y1 with y1 flushed.
    MultibandDynamics e;
    // First y = x, whose output is flushed. Then b0 = 0 and a1 = -1 make y = y1, so the second
    // output is the stored, flushed value 0 rather than 5e-9.
    e.a0[1] = 1.0;
    e.b0[1] = 1.0;
    EXPECT_EQ (e.processBiquad (5e-9, 1, 1), 0.0);
    e.b0[1] = 0.0;
    e.a1[1] = -1.0;
    EXPECT_EQ (e.processBiquad (0.0, 1, 1), 0.0);
}

TEST (EngineBiquad, SettlesToDcThroughLowPassAndExactZeroThroughHighPass)
{
    MultibandDynamics d;
    setCrossover (d, 48000.0);
    // high starts at 1.0, so a loop that never assigned it would fail the exact-zero check.
    double low = 0.0, high = 1.0;
    // One second at 48 kHz of a constant 0.5 on channel 0, through both filters.
    for (int n = 0; n < 48000; ++n)
    {
        low = d.processBiquad (0.5, 0, 0);
        high = d.processBiquad (0.5, 1, 0);
    }
    EXPECT_NEAR (low, 0.5, 1e-12);
    EXPECT_EQ (high, 0.0); // decays below 1e-8 and is flushed
}

TEST (EngineBiquad, MatchesAnIndependentDirectFormOne)
{
    MultibandDynamics d;
    setCrossover (d, 44100.0);
    // The window length plays no part here; only the model's filters are used, on channel 1.
    Reference ref (44100.0, 17640);
    for (int n = 0; n < 5000; ++n)
    {
        const double x = signal (n, 44100.0, 0.8);
        for (int f = 0; f < 2; ++f)
            ASSERT_EQ (d.processBiquad (x, f, 1), ref.biquad (x, f, 1)) << "n " << n << " f " << f;
    }
}

TEST (EngineBiquad, ThreeBandsAddBackToTheDrivenInput)
{
    MultibandDynamics d;
    setCrossover (d, 48000.0);
    double lowEnergy = 0.0, midEnergy = 0.0, highEnergy = 0.0;
    for (int n = 0; n < 4800; ++n)
    {
        // An amplitude of 3 drives every band well above 1.
        const double x = signal (n, 48000.0, 3.0);
        const double low = d.processBiquad (x, 0, 0);
        const double high = d.processBiquad (x, 1, 0);
        // The same expression the engine uses for the mid band.
        const double mid = (x - low) - high; // the rest
        // Adding back in mid, low, high order must give x within a few ulps of values near 3.
        EXPECT_NEAR ((mid + low) + high, x, 1e-15 * 8.0) << n;
        lowEnergy += low * low;
        midEnergy += mid * mid;
        highEnergy += high * high;
    }
    // Each band carries its part of the three tones.
    EXPECT_GT (lowEnergy, 0.1 * midEnergy);
    EXPECT_GT (midEnergy, 0.1 * highEnergy);
    EXPECT_GT (highEnergy, 0.0);
}

// ================================================================================================
// Gain computer

namespace
{
// Smoothing times so short that both coefficients are exactly 0: the envelope
// then takes the (floored) target in one step.
constexpr double instantMs = 1e-6;

// Runs one computeGain step on band 0 from a fresh record, with the same level on both channels
// and full link, and returns the envelope. With instant times this equals the target, floored at
// maxReductionDb below zero; a floor of 100 exposes targets below -6 dB.
double lowBandStaticStep (double levelDb, double maxReductionDb = 6.0)
{
    MultibandDynamics d;
    const double x = dbToGain (levelDb);
    double ol = 0.0, orr = 0.0;
    // Arguments: band, left, right, the two outputs, fs, attack ms, release ms, threshold, ratio,
    // knee half-width, link and the reduction floor.
    d.computeGain (0, x, x, ol, orr, 48000.0, instantMs, instantMs, -3.0, 30.0, 6.0, 1.0, maxReductionDb);
    EXPECT_EQ (d.envelopeDb[0][0], d.envelopeDb[1][0]);
    return d.envelopeDb[0][0];
}
} // namespace

TEST (EngineGain, InstantTimesGiveCoefficientZero)
{
    EXPECT_EQ (std::exp (std::log (0.01) / (48000.0 * instantMs * 0.001)), 0.0);
}

TEST (EngineGain, LowBandStaticCurve)
{
    // -9 dB is the lower knee end. The dB-to-gain-to-dB round trip may land a hair above it, where
    // the knee gives a tiny negative gain, hence the tolerance.
    EXPECT_NEAR (lowBandStaticStep (-9.0), 0.0, 1e-12);
    // Far below the knee, the gain is exactly 0.
    EXPECT_NEAR (lowBandStaticStep (-20.0), 0.0, 0.0);
    // -3 dB: into = -3 + 3 + 6 = 6, so the gain is (1/30 - 1)·36/24 = -1.45 dB.
    EXPECT_NEAR (lowBandStaticStep (-3.0), -1.45, 1e-12);
    EXPECT_NEAR (lowBandStaticStep (-3.0), (1.0 / 30.0 - 1.0) * 36.0 / 24.0, 1e-12);
    // +3 dB is the upper knee end: into 12 gives (1/30 - 1)·144/24 = -5.8 dB, the same as the
    // upper formula.
    EXPECT_NEAR (lowBandStaticStep (3.0), -5.8, 1e-12);
    EXPECT_NEAR (lowBandStaticStep (0.0), staticGainDb (0.0, -3.0, 30.0, 6.0), 1e-12);
    // 4.5 dB is above the knee: -3 + 7.5/30 - 4.5 = -7.25 dB. That is below -6, so the floor is
    // raised to 100 to see it.
    EXPECT_NEAR (lowBandStaticStep (4.5, 100.0), -3.0 + 7.5 / 30.0 - 4.5, 1e-12);

    // +6 dB: target -8.7 dB (seen with a generous floor) ...
    EXPECT_NEAR (lowBandStaticStep (6.0, 100.0), -8.7, 1e-12);
    // ... but the envelope stops at exactly -6 dB.
    EXPECT_EQ (lowBandStaticStep (6.0), -6.0);
    EXPECT_EQ (lowBandStaticStep (40.0), -6.0);
}

TEST (EngineGain, CurveIsContinuousAtBothKneeEnds)
{
    // Steps of 1e-7 dB either side of each knee end, with a floor of 100, so neither side is
    // clamped.
    for (double edge : { -9.0, 3.0 })
    {
        const double below = lowBandStaticStep (edge - 1e-7, 100.0);
        const double above = lowBandStaticStep (edge + 1e-7, 100.0);
        EXPECT_NEAR (below, above, 1e-6) << edge;
    }
}

TEST (EngineGain, SilentAndTinyChannelsReadMinus160DbAndGetNoReduction)
{
    MultibandDynamics d;
    double ol = 1.0, orr = 1.0;
    // Band 2, with the left channel silent and the right just below 1e-8. Both read -160 dB and
    // get 0 dB, so exp(0) = 1 passes the samples bit for bit. ol and orr start at 1 to show that
    // they are written.
    d.computeGain (2, 0.0, 9.9e-9, ol, orr, 48000.0, 1.6, 50.0, -3.5, 30.0, 6.0, 0.7, 6.0);
    EXPECT_EQ (d.envelopeDb[0][2], 0.0);
    EXPECT_EQ (d.envelopeDb[1][2], 0.0);
    EXPECT_EQ (ol, 0.0);
    EXPECT_EQ (orr, 9.9e-9);
}

TEST (EngineGain, OutputIsSampleTimesEnvelopeGain)
{
    MultibandDynamics d;
    double ol = 0.0, orr = 0.0;
    // |2| is about +6.02 dB, whose target of about -8.7 dB is clamped to -6 dB. The output is then
    // 10^(-6/20) ≈ 0.50119 times the sample; the negative right sample has the same level.
    d.computeGain (0, 2.0, -2.0, ol, orr, 48000.0, instantMs, instantMs, -3.0, 30.0, 6.0, 1.0, 6.0);
    EXPECT_EQ (d.envelopeDb[0][0], -6.0);
    EXPECT_NEAR (ol, 2.0 * 0.50118723362727224, 1e-14);
    EXPECT_NEAR (orr, -2.0 * 0.50118723362727224, 1e-14);
    EXPECT_NEAR (ol, 2.0 * dbToGain (-6.0), 1e-14);
}

TEST (EngineGain, SnapMovesKneeAndRatioOfMidAndHighBands)
{
    // The band constants for a given Snap.
    struct Band
    {
        int index;
        double t, link;
    };
    // Band index, threshold and link of the mid and high bands.
    const Band bands[2] = { { 1, -3.0, 0.9 }, { 2, -3.5, 0.7 } };

    for (const auto& band : bands)
    {
        for (double snap : { 0.0, 1.0 })
        {
            const double ratio = 30.0 - 5.0 * snap;
            const double knee = 6.0 - 5.0 * snap;

            // Levels below, inside and above both knees, for both snap values, including points
            // near the snap-1 knee ends.
            for (double level : { -10.0, -7.0, -4.7, -4.2, -3.5, -3.0, -2.0, 1.0, 2.9, 5.0, 9.0 })
            {
                MultibandDynamics d;
                const double x = dbToGain (level);
                double ol = 0.0, orr = 0.0;
                // The right sample is -x, at the same level, so both channels have the same gain
                // and the link changes nothing. The floor of 100 keeps every target visible.
                d.computeGain (band.index, x, -x, ol, orr, 48000.0, instantMs, instantMs, band.t, ratio, knee, band.link, 100.0);
                const double expected = staticGainDb (level, band.t, ratio, knee);
                EXPECT_NEAR (d.envelopeDb[0][band.index], expected, 1e-12) << band.index << " snap " << snap << " level " << level;
                EXPECT_NEAR (d.envelopeDb[1][band.index], expected, 1e-12);
            }
        }

        // A few figures worked by hand.
        const auto step = [&] (double level, double snap)
        {
            MultibandDynamics d;
            const double x = dbToGain (level);
            double ol = 0.0, orr = 0.0;
            d.computeGain (band.index, x, x, ol, orr, 48000.0, instantMs, instantMs, band.t, 30.0 - 5.0 * snap, 6.0 - 5.0 * snap,
                           band.link, 100.0);
            return d.envelopeDb[0][band.index];
        };

        if (band.index == 1)
        {
            // Snap 1: knee from -4 to -2 dB, ratio 25. Snap 0: knee from -9 to +3 dB, ratio 30.
            EXPECT_NEAR (step (-4.5, 1.0), 0.0, 1e-12);
            // Snap 0: into = -4.5 + 3 + 6 = 4.5.
            EXPECT_NEAR (step (-4.5, 0.0), -29.0 / 30.0 * 4.5 * 4.5 / 24.0, 1e-12); // -0.815625
            // Snap 1: into = -3.5 + 3 + 1 = 0.5, and 1/25 - 1 = -0.96.
            EXPECT_NEAR (step (-3.5, 1.0), -0.96 * 0.25 / 4.0, 1e-12);               // -0.06
            // Snap 0: into = -3.5 + 3 + 6 = 5.5, whose square is 30.25.
            EXPECT_NEAR (step (-3.5, 0.0), -29.0 / 30.0 * 30.25 / 24.0, 1e-12);
            EXPECT_NEAR (step (1.0, 1.0), -3.84, 1e-12);                             // -3 + 4/25 - 1
            // Snap 0: into = 1 + 3 + 6 = 10.
            EXPECT_NEAR (step (1.0, 0.0), -29.0 / 30.0 * 100.0 / 24.0, 1e-12);       // -4.02777...
        }
        else
        {
            // High band, T = -3.5 dB.
            EXPECT_NEAR (step (-5.0, 1.0), 0.0, 1e-12);
            EXPECT_NEAR (step (-2.0, 1.0), -1.44, 1e-12); // -3.5 + 1.5/25 + 2
            // Snap 0: into = -2 + 3.5 + 6 = 7.5, whose square is 56.25.
            EXPECT_NEAR (step (-2.0, 0.0), -29.0 / 30.0 * 56.25 / 24.0, 1e-12);
            // Snap 1: 3 dB lies above -2.5 dB, so the upper formula applies with ratio 25.
            EXPECT_NEAR (step (3.0, 1.0), -3.5 + 6.5 / 25.0 - 3.0, 1e-12);
            // At snap 0 the high knee ends at +2.5 dB, so 3 dB is above it too.
            EXPECT_NEAR (step (3.0, 0.0), -3.5 + 6.5 / 30.0 - 3.0, 1e-12);
        }
    }
}

TEST (EngineGain, AttackAndReleaseCoefficientsAt48kHz)
{
    // At 48 kHz, 1.6 ms is 76.8 samples and 50 ms is 2400 samples.
    const double attack = smoothingCoefficient (48000.0, 1.6);
    const double release = smoothingCoefficient (48000.0, 50.0);
    EXPECT_NEAR (attack, 0.941799, 1e-6);
    EXPECT_NEAR (release, 0.998083, 1e-6);

    // Attack: from 0 dB towards the -1.45 dB target of a -3 dB level.
    {
        MultibandDynamics d;
        const double x = dbToGain (-3.0);
        double ol = 0.0, orr = 0.0;
        // One step from 0 dB. 0 lies above the -1.45 dB target, so the attack coefficient applies
        // and the envelope moves (1 - 0.9418) of the way.
        d.computeGain (0, x, x, ol, orr, 48000.0, 1.6, 50.0, -3.0, 30.0, 6.0, 1.0, 6.0);
        const double target = -1.45;
        EXPECT_NEAR (d.envelopeDb[0][0], target + attack * (0.0 - target), 1e-12);
        EXPECT_NEAR (d.envelopeDb[0][0], -1.45 * (1.0 - 0.9417992349849259), 1e-12);
        EXPECT_EQ (d.envelopeDb[0][0], d.envelopeDb[1][0]);
        EXPECT_NEAR (ol, x * dbToGain (d.envelopeDb[0][0]), 1e-15);
    }

    // Release: from -4 dB towards 0 dB with a silent band.
    {
        MultibandDynamics d;
        d.envelopeDb[0][1] = -4.0;
        d.envelopeDb[1][1] = -2.0;
        double ol = 0.0, orr = 0.0;
        // A silent band has a target of 0 on both channels. Both envelopes lie below it, so
        // release applies and each envelope just shrinks by the release factor.
        d.computeGain (1, 0.0, 0.0, ol, orr, 48000.0, 1.6, 50.0, -3.0, 30.0, 6.0, 0.9, 6.0);
        EXPECT_NEAR (d.envelopeDb[0][1], -4.0 * release, 1e-12);
        EXPECT_NEAR (d.envelopeDb[1][1], -2.0 * release, 1e-12);
        EXPECT_NEAR (d.envelopeDb[0][1], -4.0 * 0.99808301884910411, 1e-12);
    }

    // Snap 1 attack, 19.6 ms.
    {
        MultibandDynamics d;
        const double x = dbToGain (-3.0);
        double ol = 0.0, orr = 0.0;
        // An attack of 19.6 ms, the 18·1 + 1.6 that snap 1 gives.
        d.computeGain (0, x, x, ol, orr, 48000.0, 19.6, 50.0, -3.0, 30.0, 6.0, 1.0, 6.0);
        EXPECT_NEAR (d.envelopeDb[0][0], -1.45 * (1.0 - smoothingCoefficient (48000.0, 19.6)), 1e-12);
    }
}

TEST (EngineGain, SmoothedGainCovers99PercentWithinTheGivenTime)
{
    // At 50 kHz, 1.6 ms are exactly 80 samples.
    MultibandDynamics d;
    const double x = dbToGain (-3.0); // target -1.45 dB
    double ol = 0.0, orr = 0.0;
    // After N = 80 steps the remaining distance is c^80 = 0.01 of the start, so the envelope has
    // covered 99 % of the way to -1.45 dB.
    for (int n = 0; n < 80; ++n)
        d.computeGain (0, x, x, ol, orr, 50000.0, 1.6, 50.0, -3.0, 30.0, 6.0, 1.0, 6.0);
    EXPECT_NEAR (d.envelopeDb[0][0], -1.45 * 0.99, 1e-11);
}

TEST (EngineGain, SteadyLoudBandSettlesAtExactlyMinus6AndNeverBelow)
{
    MultibandDynamics d;
    double ol = 0.0, orr = 0.0;
    for (int n = 0; n < 4800; ++n)
    {
        // +5.6 dB and +8 dB: targets below -6 dB.
        d.computeGain (0, 1.9, -2.5, ol, orr, 48000.0, 1.6, 50.0, -3.0, 30.0, 6.0, 1.0, 6.0);
        // Checked on every sample: the floor must hold on the way down, not only at the end.
        ASSERT_GE (d.envelopeDb[0][0], -6.0) << n;
        ASSERT_GE (d.envelopeDb[1][0], -6.0) << n;
    }
    // Both channels settle exactly on the floor, not just close to it.
    EXPECT_EQ (d.envelopeDb[0][0], -6.0);
    EXPECT_EQ (d.envelopeDb[1][0], -6.0);
}

TEST (EngineGain, LowBandIsFullyLinked)
{
    MultibandDynamics d;
    const double loud = dbToGain (0.0), quiet = dbToGain (-20.0);
    double ol = 0.0, orr = 0.0;

    // Left at -20 dB lies below the knee (gain 0); right at 0 dB has a gain of about -3.26 dB.
    // Full link gives both channels the smaller one.
    d.computeGain (0, quiet, loud, ol, orr, 48000.0, instantMs, instantMs, -3.0, 30.0, 6.0, 1.0, 6.0);
    const double lower = staticGainDb (0.0, -3.0, 30.0, 6.0);
    EXPECT_NEAR (d.envelopeDb[0][0], lower, 1e-12);
    EXPECT_EQ (d.envelopeDb[0][0], d.envelopeDb[1][0]);

    // With real smoothing both channels move together, whatever each one's level.
    MultibandDynamics e;
    for (int n = 0; n < 2000; ++n)
    {
        // Different signals on the two channels and a 20 ms release. With link 1 the two targets
        // are identical, so both envelopes take the same steps from the same start and stay equal
        // to the bit.
        e.computeGain (0, signal (n, 48000.0, 1.5), signal (n, 48000.0, 0.3, 1.0), ol, orr, 48000.0, 1.6, 20.0, -3.0, 30.0,
                       6.0, 1.0, 6.0);
        ASSERT_EQ (e.envelopeDb[0][0], e.envelopeDb[1][0]) << n;
    }
    EXPECT_LT (e.envelopeDb[0][0], 0.0);
}

TEST (EngineGain, HighBandSilentChannelGets70PercentOfTheLoudChannelsReduction)
{
    MultibandDynamics d;
    const double loud = dbToGain (-1.0);
    double ol = 0.0, orr = 0.0;
    // Band 2 with link 0.7: the silent right channel's own gain is 0, so its target is 0.7·g,
    // while the left's is 0.3·g + 0.7·g.
    d.computeGain (2, loud, 0.0, ol, orr, 48000.0, instantMs, instantMs, -3.5, 30.0, 6.0, 0.7, 6.0);
    // -1 dB lies inside the high band's knee, -9.5 to 2.5 dB: into 8.5 gives about -2.91 dB.
    const double g = staticGainDb (-1.0, -3.5, 30.0, 6.0);
    ASSERT_LT (g, -1.0);
    EXPECT_NEAR (d.envelopeDb[0][2], g, 1e-12);
    EXPECT_NEAR (d.envelopeDb[1][2], 0.7 * g, 1e-12);
    EXPECT_EQ (orr, 0.0);

    // A quiet but not silent right channel shows the gain it receives.
    MultibandDynamics e;
    // 1e-3 is -60 dB, below the knee, so the right channel's reduction again comes from the link
    // alone.
    e.computeGain (2, -loud, 1e-3, ol, orr, 48000.0, instantMs, instantMs, -3.5, 30.0, 6.0, 0.7, 6.0);
    EXPECT_NEAR (e.envelopeDb[1][2], 0.7 * g, 1e-12);
    EXPECT_NEAR (orr, 1e-3 * dbToGain (0.7 * g), 1e-15);
    EXPECT_NEAR (ol, -loud * dbToGain (g), 1e-14);
}

TEST (EngineGain, MidBandLinkIsNinetyPercent)
{
    MultibandDynamics d;
    double ol = 0.0, orr = 0.0;
    // Mid band: left at -80 dB has its own gain 0 and gets 0.9·g. Right at +2 dB (into 11, g about
    // -4.87 dB) keeps g.
    d.computeGain (1, 1e-4, dbToGain (2.0), ol, orr, 48000.0, instantMs, instantMs, -3.0, 30.0, 6.0, 0.9, 100.0);
    const double g = staticGainDb (2.0, -3.0, 30.0, 6.0);
    EXPECT_NEAR (d.envelopeDb[0][1], 0.9 * g, 1e-12);
    EXPECT_NEAR (d.envelopeDb[1][1], g, 1e-12);
}

TEST (EngineGain, NaNOperandOfTheLinkMinimumYieldsTheOtherOne)
{
    // A NaN sample gives a NaN gain for its own channel; the smaller-of still
    // gives the other channel's gain, so a fully linked partner stays finite.
    const double loud = dbToGain (1.0);
    // +1 dB gives into 10 and g about -4.03 dB on the finite channel. With full link that becomes
    // the finite channel's target; only the finite side is checked.
    const double g = staticGainDb (1.0, -3.0, 30.0, 6.0);

    for (int nanChannel = 0; nanChannel < 2; ++nanChannel)
    {
        MultibandDynamics d;
        double ol = 0.0, orr = 0.0;
        const double l = nanChannel == 0 ? notANumber : loud;
        const double r = nanChannel == 1 ? notANumber : loud;
        d.computeGain (0, l, r, ol, orr, 48000.0, instantMs, instantMs, -3.0, 30.0, 6.0, 1.0, 6.0);
        const int other = 1 - nanChannel;
        EXPECT_NEAR (d.envelopeDb[other][0], g, 1e-12) << nanChannel;
        EXPECT_TRUE (std::isfinite (other == 0 ? ol : orr));
    }
}

// ================================================================================================
// Release time

TEST (EngineRelease, PeakAtOrBelowRmsGives50Ms)
{
    // The arguments are RMS, peak, shortest and longest release. Equal RMS and peak give a ratio
    // of exactly 1: 44·1 + 6 = 50 ms. An RMS above the peak takes the longest time directly.
    EXPECT_EQ (MultibandDynamics::computeReleaseTime (0.5, 0.5, 6.0, 50.0), 50.0);
    EXPECT_EQ (MultibandDynamics::computeReleaseTime (0.5, 0.2, 6.0, 50.0), 50.0);
    // A zero peak: 0.30001 exceeds 1e-5, so the result is 50 ms.
    EXPECT_EQ (MultibandDynamics::computeReleaseTime (0.3, 0.0, 6.0, 50.0), 50.0);
}

TEST (EngineRelease, SilentBandGives50Ms)
{
    // Both sides become 1e-5, so the ratio is 1 and the time 50 ms.
    EXPECT_EQ (MultibandDynamics::computeReleaseTime (0.0, 0.0, 6.0, 50.0), 50.0);
}

TEST (EngineRelease, PeakFourTimesRmsGivesAbout17Ms)
{
    const double t = MultibandDynamics::computeReleaseTime (0.1, 0.4, 6.0, 50.0);
    EXPECT_NEAR (t, 17.0, 1e-3);
    EXPECT_NEAR (t, 44.0 * (0.10001 / 0.40001) + 6.0, 1e-12);
    // Zero RMS under a peak of 1 gives almost the shortest time: 6 ms plus 44·1e-5/1.00001.
    EXPECT_NEAR (MultibandDynamics::computeReleaseTime (0.0, 1.0, 6.0, 50.0), 6.0 + 44.0 * 1e-5 / 1.00001, 1e-12);
    // Other bounds scale the same way: (30 - 10)·ratio + 10.
    EXPECT_NEAR (MultibandDynamics::computeReleaseTime (0.25, 1.0, 10.0, 30.0), 20.0 * (0.25001 / 1.00001) + 10.0, 1e-12);
}

// ================================================================================================
// RMS window

TEST (EngineRms, WindowLengthIsFourTenthsOfASecond)
{
    // The length is 0.4 s of samples, truncated: 44100·0.4 = 17640.
    EXPECT_EQ (MultibandDynamics::windowLengthFor (44100.0), 17640);
    EXPECT_EQ (MultibandDynamics::windowLengthFor (48000.0), 19200);
    EXPECT_EQ (MultibandDynamics::windowLengthFor (96000.0), 38400);
    EXPECT_EQ (MultibandDynamics::windowLengthFor (88200.0), 35280);
    EXPECT_EQ (MultibandDynamics::windowLengthFor (22050.0), 8820);
    EXPECT_EQ (MultibandDynamics::windowLengthFor (44101.0), 17640); // 17640.4 truncated
    EXPECT_EQ (MultibandDynamics::windowLengthFor (44102.4), 17640); // 17640.96 truncated
    // 25 Hz gives the ten-value rings the later RMS tests use, 5 Hz gives two values and 2.5 Hz
    // one.
    EXPECT_EQ (MultibandDynamics::windowLengthFor (25.0), 10);
    EXPECT_EQ (MultibandDynamics::windowLengthFor (5.0), 2);
    EXPECT_EQ (MultibandDynamics::windowLengthFor (2.5), 1);
}

TEST (EngineRms, FirstValueAfterCreationIsPeakOverRootL)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        // Window lengths for the three rates, written out rather than computed with
        // windowLengthFor.
        const int32_t length = fs == 44100.0 ? 17640 : fs == 48000.0 ? 19200 : 38400;
        MultibandDynamics d;
        // The peak of |0.3| and |-0.6| is 0.6. The zero-filled window makes the sum 0.36, so the
        // RMS is 0.6/sqrt(L).
        const double rms = d.computeRms (1, 0.3, -0.6, fs);
        EXPECT_NEAR (rms, 0.6 / std::sqrt ((double) length), 1e-17) << fs;
        // Only the band that was asked gets a window; the others stay unallocated.
        ASSERT_NE (d.rmsWindow[1], nullptr);
        EXPECT_EQ (d.rmsWindow[0], nullptr);
        EXPECT_EQ (d.rmsWindow[2], nullptr);
        EXPECT_EQ (d.rmsWindow[3], nullptr);
        EXPECT_EQ (d.rmsSampleRate[1], fs);
        EXPECT_EQ (d.rmsPosition[1], 1);
        EXPECT_EQ (d.rmsSum[1], 0.6 * 0.6);
        EXPECT_EQ (d.rmsWindow[1][0], 0.6 * 0.6);
        // The slot held 0 before the first write, so nothing left the sum.
        EXPECT_EQ (d.rmsLastRemoved[1], 0.0);
        EXPECT_EQ (explicitWindowSum (d, 1, length), 0.6 * 0.6); // the rest is zero-filled
    }
}

TEST (EngineRms, PositionWrapsAfterExactlyLValues)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        const int32_t length = fs == 44100.0 ? 17640 : fs == 48000.0 ? 19200 : 38400;
        MultibandDynamics d;
        // length - 1 calls leave the position on the last slot. Every overwritten slot held 0, so
        // lastRemoved stays 0.
        for (int32_t n = 1; n < length; ++n)
            d.computeRms (2, 0.5, 0.25, fs);
        EXPECT_EQ (d.rmsPosition[2], length - 1) << fs;
        EXPECT_EQ (d.rmsLastRemoved[2], 0.0);
        const double rms = d.computeRms (2, 0.5, 0.25, fs); // fills the last slot
        EXPECT_EQ (d.rmsPosition[2], 0) << fs;
        // Every slot now holds 0.25, the peak 0.5 squared, so the sum is 0.25·L and the RMS is
        // 0.5.
        EXPECT_NEAR (rms, 0.5, 1e-12);
        EXPECT_NEAR (d.rmsSum[2], 0.25 * length, 1e-9);
        d.computeRms (2, 0.1, 0.0, fs); // overwrites slot 0
        // The value leaving slot 0 is the first 0.25.
        EXPECT_EQ (d.rmsLastRemoved[2], 0.25);
        EXPECT_EQ (d.rmsWindow[2][0], 0.1 * 0.1);
        EXPECT_EQ (d.rmsPosition[2], 1);
    }
}

TEST (EngineRms, RunningSumMatchesTheRingAndWrapsAround)
{
    // fs = 25 Hz gives a ten-value ring that wraps several times.
    const double fs = 25.0;
    const int32_t length = 10;
    MultibandDynamics d;
    std::vector<double> ring ((size_t) length, 0.0);
    // A plain vector ring kept alongside the engine's, with the same write-then-advance order.
    int32_t position = 0;

    for (int n = 0; n < 47; ++n)
    {
        // The levels vary on both channels, so either channel can be the peak.
        const double l = 0.1 * std::sin (0.7 * n) * (1 + n % 4);
        const double r = 0.13 * std::cos (1.3 * n);
        const double p = std::fmax (std::fabs (l), std::fabs (r));
        // The value about to be overwritten, which the engine must report as rmsLastRemoved.
        const double removed = ring[(size_t) position];
        ring[(size_t) position] = p * p;
        position = (position + 1) % length;

        double expectedSum = 0.0;
        for (double v : ring)
            expectedSum += v;

        const double rms = d.computeRms (0, l, r, fs);

        ASSERT_NE (d.rmsWindow[0], nullptr);
        for (int32_t i = 0; i < length; ++i)
            EXPECT_EQ (d.rmsWindow[0][(size_t) i], ring[(size_t) i]) << "n " << n << " i " << i;
        EXPECT_EQ (d.rmsPosition[0], position) << n;
        EXPECT_EQ (d.rmsLastRemoved[0], removed) << n;
        EXPECT_NEAR (d.rmsSum[0], expectedSum, 1e-15) << n;
        // The running sum must also match the engine's own window, not only the model's ring.
        EXPECT_NEAR (d.rmsSum[0], explicitWindowSum (d, 0, length), 1e-15) << n;
        EXPECT_GE (d.rmsSum[0], 0.0);
        EXPECT_NEAR (rms, std::sqrt (expectedSum / length), 1e-15) << n;
    }
}

TEST (EngineRms, SteadySignalReachesItsPeakOnceTheWindowIsFull)
{
    MultibandDynamics d;
    double rms = 0.0;
    for (int n = 0; n < 10; ++n)
    {
        // The peak is 0.5 on every sample, so after n + 1 samples the sum is 0.25(n + 1) over a
        // length of 10.
        rms = d.computeRms (1, -0.5, 0.5, 25.0);
        EXPECT_NEAR (rms, 0.5 * std::sqrt ((n + 1) / 10.0), 1e-15) << n;
    }
    EXPECT_NEAR (rms, 0.5, 1e-15);
}

TEST (EngineRms, SumIsNeverNegative)
{
    // A two-value ring (fs = 5 Hz). 2^12 swallows the 2^-44 that joins it, so a
    // plain running sum would drop below zero when that value leaves the window.
    // (Both stay in the range of real audio: far larger squares make the ring
    // add its sum up afresh, see below.)
    MultibandDynamics d;
    const double big = 64.0;                    // its square 2^12 swallows anything below 2^-41
    const double small = std::ldexp (1.0, -22); // square 2^-44
    d.computeRms (0, big, 0.0, 5.0);
    d.computeRms (0, small, 0.0, 5.0);
    const double s2 = d.rmsSum[0];
    EXPECT_EQ (s2, big * big); // the small square was lost
    d.computeRms (0, 0.0, 0.0, 5.0); // big*big leaves: s2 - big^2 = 0
    EXPECT_EQ (d.rmsSum[0], 0.0);
    EXPECT_EQ (d.rmsLastRemoved[0], big * big);
    const double rms = d.computeRms (0, 0.0, 0.0, 5.0); // the small one leaves: 0 - 2^-44 counts as 0
    EXPECT_EQ (d.rmsLastRemoved[0], small * small);
    EXPECT_EQ (d.rmsSum[0], 0.0);
    EXPECT_FALSE (std::signbit (d.rmsSum[0]));
    EXPECT_EQ (rms, 0.0);

    // And over a long random-ish run with a wide dynamic range.
    MultibandDynamics e;
    // Every 97th sample is 3e7 (square 9e14) among 1e-3 sines. Each big square leaves ten samples
    // later, the moment when a plain running sum could drop below zero.
    for (int n = 0; n < 5000; ++n)
    {
        const double v = (n % 97 == 0) ? 3.0e7 : 1e-3 * std::sin (0.1 * n);
        const double r = e.computeRms (2, v, 0.0, 25.0);
        ASSERT_GE (e.rmsSum[2], 0.0) << n;
        ASSERT_FALSE (std::isnan (r)) << n;
    }
}

// Squares far beyond real audio are lost to rounding when they leave the
// running sum again; once the last of them has left, the ring is added up
// afresh, so the RMS of what follows is right again. A later outsized value
// postpones that until it has left too.
TEST (EngineRms, OutsizedSquaresAreSummedAfreshOnceTheyHaveLeft)
{
    const double fs = 25.0; // a ring of ten values
    const int32_t length = MultibandDynamics::windowLengthFor (fs);
    ASSERT_EQ (length, 10);
    const double huge = 134217728.0; // 2^27: its square 2^54 swallows every 1 that joins it

    struct Case
    {
        const char* what;
        std::vector<int> hugeAt; // sample indices that carry the huge value
        int firstExact;          // the first sample whose sum must equal the ring's
    };

    // In a ten-value ring, a square written at sample k leaves at sample k + 10. So firstExact is
    // ten after the last huge sample: 0 gives 10, 4 gives 14 and 7 gives 17.
    const Case cases[] = {
        { "one outsized value", { 0 }, 10 },
        { "a second one postpones the fresh sum", { 0, 4 }, 14 },
        { "a burst", { 3, 4, 5, 6, 7 }, 17 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MultibandDynamics d;

        for (int n = 0; n < 40; ++n)
        {
            const bool isHuge = std::find (c.hugeAt.begin(), c.hugeAt.end(), n) != c.hugeAt.end();
            // Non-huge samples have peak max(1, 0.5) = 1. Once the huge squares are gone the ring
            // holds ten 1s: sum 10 and RMS exactly 1.
            const double rms = d.computeRms (1, isHuge ? huge : 1.0, 0.5, fs);

            if (n >= c.firstExact)
            {
                // Exact equality: the sum must have been rebuilt from the ring, not carried
                // through the rounding.
                ASSERT_EQ (d.rmsSum[1], explicitWindowSum (d, 1, length)) << n;
                ASSERT_EQ (rms, 1.0) << n;
            }
            else if (n == c.firstExact - 1)
            {
                // The last huge square is still in the ring: the running sum stands.
                ASSERT_GT (d.rmsSum[1], huge) << n;
            }
        }
    }

    // Real audio never gets there: a full-scale band stays on the running sum.
    MultibandDynamics loud;
    // A reference running sum with the same clamp, where a negative remainder counts as 0.
    double running = 0.0;
    for (int n = 0; n < 35; ++n)
    {
        // Peaks up to 100 give squares up to 1e4. These must never cause a fresh sum, so rmsSum
        // equals the plain running sum bit for bit.
        const double v = 100.0 * std::sin (0.7 * n);
        const double leaving = n >= length ? 100.0 * std::sin (0.7 * (n - length)) : 0.0;
        const double removed = leaving * leaving;
        const double remaining = running - removed;
        running = v * v + (remaining > 0.0 ? remaining : 0.0);
        loud.computeRms (0, v, 0.0, fs);
        ASSERT_EQ (loud.rmsSum[0], running) << n;
    }
}

TEST (EngineRms, NaNOperandOfThePeakYieldsTheOtherOne)
{
    {
        MultibandDynamics d;
        // fmax of |NaN| and 0.5 yields 0.5, whose square is 0.25; 19200 is the 48 kHz window.
        EXPECT_NEAR (d.computeRms (0, notANumber, 0.5, 48000.0), 0.5 / std::sqrt (19200.0), 1e-17);
        EXPECT_EQ (d.rmsWindow[0][0], 0.25);
        EXPECT_EQ (d.rmsSum[0], 0.25);
    }
    {
        MultibandDynamics d;
        EXPECT_NEAR (d.computeRms (0, -0.5, notANumber, 48000.0), 0.5 / std::sqrt (19200.0), 1e-17);
        EXPECT_EQ (d.rmsWindow[0][0], 0.25);
    }
}

TEST (EngineRms, EachBandHasItsOwnWindowAndTheFourthIsNeverAllocated)
{
    MultibandDynamics d;
    setCrossover (d, 48000.0);
    double l = 0.0, r = 0.0;
    // 100 stereo samples through processSample at 48 kHz, with all three parameters at 0.5.
    for (int n = 0; n < 100; ++n)
        d.processSample (signal (n, 48000.0, 0.5), signal (n, 48000.0, 0.4, 0.3), l, r, 48000.0, 0.5, 0.5, 0.5, false);
    for (int band = 0; band < 3; ++band)
    {
        ASSERT_NE (d.rmsWindow[band], nullptr);
        EXPECT_EQ (d.rmsSampleRate[band], 48000.0);
        // One RMS step per band per sample: position 100 in a 19200-value window.
        EXPECT_EQ (d.rmsPosition[band], 100);
        EXPECT_NEAR (d.rmsSum[band], explicitWindowSum (d, band, 19200), 1e-12);
    }
    EXPECT_NE (d.rmsWindow[0].get(), d.rmsWindow[1].get());
    EXPECT_NE (d.rmsWindow[1].get(), d.rmsWindow[2].get());
    // Slot 3 of every per-band array stays as it was created.
    EXPECT_EQ (d.rmsWindow[3], nullptr);
    EXPECT_EQ (d.rmsPosition[3], 0);
    EXPECT_EQ (d.rmsSum[3], 0.0);
    EXPECT_EQ (d.rmsSampleRate[3], 0.0);
    EXPECT_EQ (d.envelopeDb[0][3], 0.0);
    EXPECT_EQ (d.envelopeDb[1][3], 0.0);
    // Filter slots 2 and 3 hold no history either.
    for (int f = 2; f < 4; ++f)
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ (d.x1[f][c], 0.0);
            EXPECT_EQ (d.y1[f][c], 0.0);
        }
}

// ================================================================================================
// Defined behaviour for odd conditions

TEST (EngineOddRates, RatesBelowTwoAndAHalfHertzGiveAOneValueWindow)
{
    // Every rate below 2.5 Hz, as well as zero, negative rates, NaN and minus infinity, gives a
    // one-value window, so no window is ever empty.
    for (double fs : { 2.4, 1.0, 0.5, 1e-300, 0.0, -0.0, -1.0, -48000.0, notANumber, -infinity })
        EXPECT_EQ (MultibandDynamics::windowLengthFor (fs), 1) << fs;
}

// The engine runs at finite rates from 2.5 Hz up, where a window holds a value.
TEST (EngineOddRates, RunsAtFiniteRatesFromTwoAndAHalfHertz)
{
    for (double fs : { 2.5, 3.0, 8000.0, 44100.0, 48000.0, 1e12, std::numeric_limits<double>::max() })
        EXPECT_TRUE (MultibandDynamics::runsAt (fs)) << fs;

    // Values just below 2.5, the smallest denormal, both NaN signs, both infinities and the lowest
    // double must all be refused.
    for (double fs : { std::nextafter (2.5, 0.0), 2.0, 1.0, 1e-300, 4.9e-324, 0.0, -0.0, -1.0, -2.5, -48000.0,
                       std::numeric_limits<double>::lowest(), notANumber, -notANumber, infinity, -infinity })
        EXPECT_FALSE (MultibandDynamics::runsAt (fs)) << fs;
}

// At a rate it does not run at, the block path hands the samples on as they
// came and leaves the record exactly as it was: a session that meets such a
// rate carries on from the same state once a usable one returns.
TEST (EngineOddRates, BlockPathPassesSamplesThroughAtRatesItDoesNotRunAt)
{
    const double fs = 48000.0;
    const int n = 300;
    // The kernels the engine picks for this machine.
    const auto& kernels = harlune::bestEngineKernels();
    std::vector<double> left ((size_t) n), right ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        left[(size_t) i] = signal (i, fs, 1.6);
        right[(size_t) i] = signal (i, fs, 0.9, 1.0);
    }
    const std::vector<double> amount ((size_t) n, 0.8), snap ((size_t) n, 0.3), output ((size_t) n, 0.6);

    for (double unusable : { -1.0, -0.5, -700.0, 1.0, 0.0, notANumber, infinity, -infinity })
    {
        SCOPED_TRACE (unusable);
        // resting and reference both run the same prepared 48 kHz block. Only resting then gets
        // calls at an unusable rate, and its state must still equal reference's.
        MultibandDynamics resting, reference;
        for (auto* d : { &resting, &reference })
        {
            d->prepare (fs);
            setCrossover (*d, fs);
            std::vector<double> l = left, r = right;
            // The in-place run works on copies, so left and right stay the untouched originals.
            d->processBlock (l.data(), r.data(), l.data(), r.data(), n, fs, amount.data(), snap.data(), output.data(),
                             false, kernels);
        }

        std::vector<double> outL ((size_t) n), outR ((size_t) n);
        // Separate output buffers must receive the inputs unchanged.
        resting.processBlock (left.data(), right.data(), outL.data(), outR.data(), n, unusable, amount.data(),
                              snap.data(), output.data(), false, kernels);
        EXPECT_EQ (outL, left);
        EXPECT_EQ (outR, right);

        std::vector<double> inPlaceL = left, inPlaceR = right;
        // In place, the buffers must be left as they were.
        resting.processBlock (inPlaceL.data(), inPlaceR.data(), inPlaceL.data(), inPlaceR.data(), n, unusable,
                              amount.data(), snap.data(), output.data(), false, kernels);
        EXPECT_EQ (inPlaceL, left);
        EXPECT_EQ (inPlaceR, right);

        std::vector<double> monoL ((size_t) n), untouched ((size_t) n, 12345.678);
        // In mono at an unusable rate only left is copied; the right output keeps its sentinel.
        resting.processBlock (left.data(), right.data(), monoL.data(), untouched.data(), n, unusable, amount.data(),
                              snap.data(), output.data(), true, kernels);
        EXPECT_EQ (monoL, left);
        EXPECT_EQ (untouched, std::vector<double> ((size_t) n, 12345.678));

        // None of the three calls may change any field of the record.
        expectSameState (resting, reference, MultibandDynamics::windowLengthFor (fs));
    }
}

TEST (EngineOddRates, HugeRatesAreCappedAtMaxWindowLength)
{
    // 1e7·0.4 = 4000000, below the cap.
    EXPECT_EQ (MultibandDynamics::windowLengthFor (1e7), 4000000);
    // 10485757.5·0.4 = 4194303, one below the cap; 10485760·0.4 is the cap itself.
    EXPECT_EQ (MultibandDynamics::windowLengthFor (10485757.5), 4194303); // 4194303.0
    EXPECT_EQ (MultibandDynamics::windowLengthFor (10485760.0), MultibandDynamics::maxWindowLength);
    EXPECT_EQ (MultibandDynamics::windowLengthFor (1.1e7), MultibandDynamics::maxWindowLength);
    EXPECT_EQ (MultibandDynamics::windowLengthFor (1e12), MultibandDynamics::maxWindowLength);
    EXPECT_EQ (MultibandDynamics::windowLengthFor (1e300), MultibandDynamics::maxWindowLength);
    EXPECT_EQ (MultibandDynamics::windowLengthFor (infinity), MultibandDynamics::maxWindowLength);
}

TEST (EngineOddRates, ComputeRmsWithAOneValueWindow)
{
    // Rates below 2.5 Hz, including zero, negative rates and NaN, give a one-value ring.
    for (double fs : { 2.0, 1.0, 0.0, -1.0, -96000.0, notANumber })
    {
        MultibandDynamics d;
        const double values[] = { 0.5, -0.25, 0.0, 2.0, 0.125 };
        for (double v : values)
        {
            // With one slot the new square replaces the only value. So the sum is p², the RMS is
            // sqrt(p²/1) = p exactly, and the position stays 0.
            const double rms = d.computeRms (1, v, 0.1, fs);
            const double p = std::fmax (std::fabs (v), 0.1);
            ASSERT_NE (d.rmsWindow[1], nullptr) << fs;
            EXPECT_EQ (rms, p) << fs << " " << v;
            EXPECT_EQ (d.rmsPosition[1], 0) << fs;
            EXPECT_EQ (d.rmsSum[1], p * p) << fs;
            EXPECT_EQ (d.rmsWindow[1][0], p * p) << fs;
            EXPECT_EQ (d.rmsSum[1], explicitWindowSum (d, 1, 1));
        }
        // The rate is stored as given, NaN included, which EXPECT_EQ cannot check because NaN
        // differs from itself.
        if (std::isnan (fs))
            EXPECT_TRUE (std::isnan (d.rmsSampleRate[1]));
        else
            EXPECT_EQ (d.rmsSampleRate[1], fs);
    }
}

TEST (EngineOddRates, ComputeRmsAtAHugeRateUsesTheCappedWindow)
{
    MultibandDynamics d;
    // 1e12 caps the window at 2^22 values, so one sample of 0.75 gives 0.75/2048.
    const double rms = d.computeRms (0, 0.75, 0.0, 1e12);
    EXPECT_NEAR (rms, 0.75 / 2048.0, 1e-18); // sqrt(2^22) = 2048
    ASSERT_NE (d.rmsWindow[0], nullptr);
    // The last slot of the 2^22-value window is zero-filled.
    EXPECT_EQ (d.rmsWindow[0][(size_t) MultibandDynamics::maxWindowLength - 1], 0.0);
    EXPECT_EQ (d.rmsPosition[0], 1);

    MultibandDynamics e;
    // Infinity also caps the window. A second call at the same rate reuses it: the sum becomes
    // 2·0.5625 and the RMS 0.75·sqrt(2)/2048.
    EXPECT_NEAR (e.computeRms (0, 0.75, 0.0, infinity), 0.75 / 2048.0, 1e-18);
    const double* const first = e.rmsWindow[0].get();
    EXPECT_NEAR (e.computeRms (0, 0.75, 0.0, infinity), 0.75 * std::sqrt (2.0) / 2048.0, 1e-18);
    EXPECT_EQ (e.rmsWindow[0].get(), first); // the same rate keeps its window
    EXPECT_EQ (e.rmsPosition[0], 2);
}

TEST (EngineOddRates, ProcessSampleAtOddRatesDoesNotCrash)
{
    for (double fs : { 2.0, 1.0, 0.0, -44100.0, notANumber })
    {
        MultibandDynamics d;
        // At these rates the crossover coefficients are not stable. The test only asks that the
        // window bookkeeping holds while the outputs run off.
        setCrossover (d, fs);
        EXPECT_FALSE (d.crossoverIsStable()) << fs;
        double l = 0.0, r = 0.0;
        for (int n = 0; n < 50; ++n)
            d.processSample (0.3 * std::sin (0.2 * n), -0.2, l, r, fs, 0.4, 0.6, 0.5, false);
        for (int band = 0; band < 3; ++band)
        {
            ASSERT_NE (d.rmsWindow[band], nullptr);
            EXPECT_EQ (d.rmsPosition[band], 0) << fs; // a one-value ring
            EXPECT_FALSE (d.rmsSum[band] < 0.0) << fs; // NaN once the unstable filters run away
        }
    }
}

TEST (EngineOddRates, RateChangeWithoutResetRestartsTheNewWindow)
{
    // 25 Hz (ten values) after 13 samples, position 3; then 20 Hz (eight values).
    MultibandDynamics d;
    // The peaks are 0.1, 0.2, up to 1.3, and the position ends at 13 mod 10 = 3.
    for (int n = 0; n < 13; ++n)
        d.computeRms (0, 0.1 * (n + 1), 0.0, 25.0);
    ASSERT_EQ (d.rmsPosition[0], 3);
    ASSERT_GT (d.rmsSum[0], 0.0);

    // The new rate starts a fresh eight-value window at position 0, and nothing of the old sum
    // carries over. So the sum is just 0.5² = 0.25 and the RMS is 0.5/sqrt(8).
    const double rms = d.computeRms (0, 0.5, 0.0, 20.0);
    EXPECT_EQ (d.rmsSampleRate[0], 20.0);
    EXPECT_EQ (d.rmsPosition[0], 1);
    EXPECT_EQ (d.rmsSum[0], 0.25);
    EXPECT_EQ (d.rmsLastRemoved[0], 0.0);
    EXPECT_EQ (d.rmsWindow[0][0], 0.25);
    EXPECT_EQ (explicitWindowSum (d, 0, 8), 0.25);
    EXPECT_NEAR (rms, 0.5 / std::sqrt (8.0), 1e-16);

    // And on from there, the sum keeps matching the new ring.
    for (int n = 0; n < 20; ++n)
    {
        // Positions must stay inside the eight values, and the sum must track the new ring.
        d.computeRms (0, 0.05 * n, -0.07 * (n % 3), 20.0);
        ASSERT_LT (d.rmsPosition[0], 8);
        EXPECT_NEAR (d.rmsSum[0], explicitWindowSum (d, 0, 8), 1e-15) << n;
    }
}

TEST (EngineOddRates, RateChangeToAShorterWindowKeepsThePositionInside)
{
    // 25 Hz (ten values), position 9; then 5 Hz (two values).
    MultibandDynamics d;
    for (int n = 0; n < 9; ++n)
        d.computeRms (2, 0.3, 0.0, 25.0);
    // Position 9 lies outside a two-value ring, so the new rate must restart it.
    ASSERT_EQ (d.rmsPosition[2], 9);

    for (int n = 0; n < 7; ++n)
    {
        const double p = 0.1 * (n + 1);
        const double rms = d.computeRms (2, 0.0, p, 5.0);
        ASSERT_GE (d.rmsPosition[2], 0);
        ASSERT_LT (d.rmsPosition[2], 2);
        EXPECT_EQ (d.rmsPosition[2], (n + 1) % 2);
        // The ring holds this sample's square and the previous one's; for the first sample at 5 Hz
        // the other slot is still zero.
        const double previous = n == 0 ? 0.0 : 0.1 * n;
        const double expectedSum = p * p + previous * previous;
        EXPECT_NEAR (d.rmsSum[2], expectedSum, 1e-15) << n;
        EXPECT_NEAR (d.rmsSum[2], explicitWindowSum (d, 2, 2), 1e-15) << n;
        EXPECT_NEAR (rms, std::sqrt (expectedSum / 2.0), 1e-15) << n;
    }
}

TEST (EngineOddRates, ProcessSampleFollowsARateChangeWithoutReset)
{
    // 96 kHz for 30000 samples leaves every position beyond a 48 kHz window.
    MultibandDynamics d;
    // 30000 samples at 96 kHz take every position to 30000, beyond the 19200-value window of 48
    // kHz.
    setCrossover (d, 96000.0);
    double l = 0.0, r = 0.0;
    for (int n = 0; n < 30000; ++n)
        d.processSample (signal (n, 96000.0, 0.6), signal (n, 96000.0, 0.5, 0.7), l, r, 96000.0, 0.7, 0.2, 0.5, false);
    for (int band = 0; band < 3; ++band)
        ASSERT_EQ (d.rmsPosition[band], 30000);

    setCrossover (d, 48000.0);
    for (int n = 0; n < 25000; ++n)
    {
        d.processSample (signal (n, 48000.0, 0.6), signal (n, 48000.0, 0.5, 0.7), l, r, 48000.0, 0.7, 0.2, 0.5, false);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << n;
        for (int band = 0; band < 3; ++band)
        {
            ASSERT_EQ (d.rmsSampleRate[band], 48000.0);
            // After n + 1 samples at 48 kHz the position has restarted and wraps at 19200.
            ASSERT_EQ (d.rmsPosition[band], (n + 1) % 19200) << band << " " << n;
            ASSERT_GE (d.rmsSum[band], 0.0);
        }
        // The sum is checked right after the switch, after one full window at n = 19199 (position
        // back to 0), and at the end. The tolerance scales with the sum.
        if (n == 0 || n == 19199 || n == 24999)
        {
            for (int band = 0; band < 3; ++band)
                EXPECT_NEAR (d.rmsSum[band], explicitWindowSum (d, band, 19200), 1e-12 * (1.0 + d.rmsSum[band])) << band << " " << n;
        }
    }
}

TEST (EngineOddRates, CrossoverStability)
{
    // All these rates lie above 8000 Hz, which keeps the 4000 Hz high-pass below the Nyquist
    // frequency.
    for (double fs : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 8001.0, 16000.0 })
    {
        MultibandDynamics d;
        setCrossover (d, fs);
        EXPECT_TRUE (d.crossoverIsStable()) << fs;
    }
    // Zero, negative, NaN and infinite rates and rates from 7999 Hz down must all be refused.
    for (double fs : { 0.0, -0.0, -48000.0, notANumber, infinity, -infinity, 7999.0, 7000.0, 4000.0, 1000.0, 999.0, 500.0 })
    {
        MultibandDynamics d;
        setCrossover (d, fs);
        EXPECT_FALSE (d.crossoverIsStable()) << fs;
    }

    // A fresh or reset record has no crossover at all.
    MultibandDynamics d;
    EXPECT_FALSE (d.crossoverIsStable());
    setCrossover (d, 48000.0);
    // reset clears the coefficients, so only calling the setters again makes the crossover stable.
    d.reset();
    EXPECT_FALSE (d.crossoverIsStable());

    // Only both filters together make a stable crossover.
    MultibandDynamics lowOnly;
    lowOnly.setLowPass (48000.0, 500.0, 0.8);
    EXPECT_FALSE (lowOnly.crossoverIsStable());
    // A high-pass set at 7000 Hz, where 4000 Hz lies above the 3500 Hz Nyquist frequency, does not
    // count.
    lowOnly.setHighPass (7000.0, 4000.0, 0.8);
    EXPECT_FALSE (lowOnly.crossoverIsStable());
}

TEST (EngineOddRates, StableCrossoverHasPolesInsideTheUnitCircle)
{
    // The claim behind crossoverIsStable, checked from the stored coefficients
    // with the second-order stability triangle, away from the Nyquist edge.
    for (double fs : { 8001.0, 11025.0, 22050.0, 44100.0, 48000.0, 96000.0, 384000.0 })
    {
        MultibandDynamics d;
        setCrossover (d, fs);
        ASSERT_TRUE (d.crossoverIsStable());
        for (int f = 0; f < 2; ++f)
        {
            // For the normalised denominator z² + s·z + p, both poles lie inside the unit circle
            // exactly when |p| < 1 and |s| < 1 + p.
            const double p = d.a2[f] / d.a0[f];
            const double s = d.a1[f] / d.a0[f];
            EXPECT_LT (std::fabs (p), 1.0) << fs;
            EXPECT_LT (std::fabs (s), 1.0 + p) << fs;
        }
    }
}

// ================================================================================================
// Per-sample path

TEST (EngineProcess, SilentInputGivesExactlySilentOutput)
{
    MultibandDynamics d;
    setCrossover (d, 48000.0);
    for (int n = 0; n < 20000; ++n)
    {
        // The outputs start at 1, so the test sees them overwritten with 0.
        double l = 1.0, r = 1.0;
        // Amount and output change from sample to sample. With zero input every band reads -160
        // dB, so the envelopes never leave 0.
        d.processSample (0.0, 0.0, l, r, 48000.0, n % 2 == 0 ? 1.0 : 0.3, 0.5, n % 3 == 0 ? 1.0 : 0.0, false);
        ASSERT_EQ (l, 0.0) << n;
        ASSERT_EQ (r, 0.0) << n;
    }
    for (int band = 0; band < 3; ++band)
    {
        EXPECT_EQ (d.envelopeDb[0][band], 0.0);
        EXPECT_EQ (d.envelopeDb[1][band], 0.0);
        EXPECT_EQ (d.rmsSum[band], 0.0);
    }
}

TEST (EngineProcess, SmallSignalAtAmount0Output05PassesUnchanged)
{
    MultibandDynamics d;
    setCrossover (d, 48000.0);
    for (int n = 0; n < 48000; ++n)
    {
        // Peaks of 0.09 (about -21 dB): every band stays below T - W.
        const double inL = signal (n, 48000.0, 0.09);
        const double inR = signal (n, 48000.0, 0.07, 1.1);
        double l = 0.0, r = 0.0;
        // Amount 0 gives a drive and make-up of exp(0) = 1, and output 0.5 gives 0 dB, so the
        // output is the band sum, which is the input up to rounding.
        d.processSample (inL, inR, l, r, 48000.0, 0.0, 0.3, 0.5, false);
        ASSERT_NEAR (l, inL, 1e-15) << n;
        ASSERT_NEAR (r, inR, 1e-15) << n;
    }
    for (int band = 0; band < 3; ++band)
    {
        EXPECT_EQ (d.envelopeDb[0][band], 0.0) << band;
        EXPECT_EQ (d.envelopeDb[1][band], 0.0) << band;
    }
}

TEST (EngineProcess, OutputParameterScalesByPlusMinus6Db)
{
    MultibandDynamics half, low, high;
    for (auto* d : { &half, &low, &high })
        setCrossover (*d, 44100.0);

    // ±6 dB as plain factors, computed with pow independently of the engine.
    const double down = std::pow (10.0, -6.0 / 20.0);
    const double up = std::pow (10.0, 6.0 / 20.0);
    EXPECT_NEAR (down, 0.501187, 1e-6);
    EXPECT_NEAR (up, 1.995262, 1e-6);

    for (int n = 0; n < 10000; ++n)
    {
        // Loud enough to be compressed: the output stage comes after the bands.
        const double inL = signal (n, 44100.0, 1.2), inR = signal (n, 44100.0, 0.9, 0.4);
        double hl = 0, hr = 0, ll = 0, lr = 0, ul = 0, ur = 0;
        half.processSample (inL, inR, hl, hr, 44100.0, 0.6, 0.4, 0.5, false);
        low.processSample (inL, inR, ll, lr, 44100.0, 0.6, 0.4, 0.0, false);
        high.processSample (inL, inR, ul, ur, 44100.0, 0.6, 0.4, 1.0, false);
        // A relative tolerance, because the outputs scale with the band sum.
        ASSERT_NEAR (ll, hl * down, 1e-14 * (1.0 + std::fabs (hl))) << n;
        ASSERT_NEAR (lr, hr * down, 1e-14 * (1.0 + std::fabs (hr))) << n;
        ASSERT_NEAR (ul, hl * up, 1e-14 * (1.0 + std::fabs (hl))) << n;
        ASSERT_NEAR (ur, hr * up, 1e-14 * (1.0 + std::fabs (hr))) << n;
    }
    EXPECT_LT (half.envelopeDb[0][0], -1.0); // the bands were compressed
}

TEST (EngineProcess, Amount1DrivesBy10AndDividesBy6Point31)
{
    // The 16 dB make-up at amount 1.
    const double makeUp = std::pow (10.0, 16.0 / 20.0);
    EXPECT_NEAR (makeUp, 6.309573, 1e-6);

    MultibandDynamics d;
    setCrossover (d, 48000.0);
    for (int n = 0; n < 20000; ++n)
    {
        // Driven by 10 the bands still peak near 0.09: no gain reduction.
        const double inL = signal (n, 48000.0, 0.009), inR = -0.5 * inL;
        double l = 0.0, r = 0.0;
        // Amount 1 drives by 10 and divides by 10^0.8; snap is 0 and output 0.5 gives 0 dB.
        d.processSample (inL, inR, l, r, 48000.0, 1.0, 0.0, 0.5, false);
        ASSERT_NEAR (l, inL * 10.0 / makeUp, 1e-15) << n;
        ASSERT_NEAR (r, inR * 10.0 / makeUp, 1e-15) << n;
    }
    // The filters saw the driven signal.
    EXPECT_NEAR (d.x1[0][0], 10.0 * signal (19999, 48000.0, 0.009), 1e-15);
    EXPECT_EQ (d.envelopeDb[0][0], 0.0);
}

TEST (EngineProcess, SteadyLoudLowBandSettlesAtExactlyMinus6Db)
{
    MultibandDynamics d;
    setCrossover (d, 48000.0);
    double l = 0.0, r = 0.0;
    // 24000 samples, half a second at 48 kHz.
    for (int n = 0; n < 24000; ++n)
    {
        // Constants 0.9 and 0.8 are driven by 10 to 9 and 8, about +19 and +18 dB. Once the
        // high-pass output is flushed to 0, the driven DC sits in the low band, far above its
        // knee.
        d.processSample (0.9, 0.8, l, r, 48000.0, 1.0, 0.0, 0.5, false);
        ASSERT_GE (d.envelopeDb[0][0], -6.0) << n;
        ASSERT_GE (d.envelopeDb[1][0], -6.0) << n;
    }
    EXPECT_EQ (d.envelopeDb[0][0], -6.0);
    EXPECT_EQ (d.envelopeDb[1][0], -6.0);
    // DC passes the low band only: out = 10 * x * 10^(-6/20) / 10^(16/20).
    EXPECT_NEAR (l, 0.9 * 10.0 * std::pow (10.0, -6.0 / 20.0) / std::pow (10.0, 0.8), 1e-9);
    EXPECT_NEAR (r, 0.8 * 10.0 * std::pow (10.0, -6.0 / 20.0) / std::pow (10.0, 0.8), 1e-9);
}

TEST (EngineProcess, LowBandChannelsAlwaysShareOneGain)
{
    MultibandDynamics d;
    setCrossover (d, 48000.0);
    double l = 0.0, r = 0.0;
    for (int n = 0; n < 9600; ++n)
    {
        // Left is the full-band signal, right a slow, quiet sine. Full link in the low band must
        // keep the two envelopes bit-equal.
        d.processSample (signal (n, 48000.0, 1.0), 0.05 * std::sin (0.01 * n), l, r, 48000.0, 0.8, 0.5, 0.5, false);
        ASSERT_EQ (d.envelopeDb[0][0], d.envelopeDb[1][0]) << n;
    }
    EXPECT_LT (d.envelopeDb[0][0], -0.5);
}

TEST (EngineProcess, MonoLeavesOutRightUntouchedButAdvancesTheRightStates)
{
    MultibandDynamics stereo, mono;
    setCrossover (stereo, 48000.0);
    setCrossover (mono, 48000.0);
    const double sentinel = 12345.678;

    for (int n = 0; n < 6000; ++n)
    {
        const double inL = signal (n, 48000.0, 0.4), inR = signal (n, 48000.0, 1.3, 2.0);
        // The mono right output starts as a sentinel that must survive.
        double sl = 0.0, sr = 0.0, ml = 0.0, mr = sentinel;
        stereo.processSample (inL, inR, sl, sr, 48000.0, 0.5, 0.5, 0.6, false);
        mono.processSample (inL, inR, ml, mr, 48000.0, 0.5, 0.5, 0.6, true);
        ASSERT_EQ (mr, sentinel) << n;
        ASSERT_EQ (ml, sl) << n;
    }
    // The whole state equals the stereo record's: mono only skips writing the right output.
    expectSameState (stereo, mono, 19200);
    // The right-hand states did move.
    EXPECT_NE (mono.y1[0][1], 0.0);
    EXPECT_NE (mono.y1[1][1], 0.0);
    EXPECT_LT (mono.envelopeDb[1][2], 0.0);
}

TEST (EngineProcess, MatchesAnIndependentModel)
{
    for (double snap : { 0.0, 0.37, 1.0 })
    {
        for (double fs : { 44100.0, 96000.0 })
        {
            // Window lengths for these rates, so the model's RMS matches the engine's.
            const int32_t length = fs == 44100.0 ? 17640 : 38400;
            MultibandDynamics d;
            Reference ref (fs, length);
            setCrossover (d, fs);
            double maxDiff = 0.0;
            // 0.6 s at each rate is longer than the 0.4 s window, so the ring wraps.
            const int samples = (int) (fs * 0.6); // past one full window
            for (int n = 0; n < samples; ++n)
            {
                // A burst pattern, so that attack, release and the RMS-driven release all act.
                const double burst = (n / 2000) % 3 == 0 ? 2.0 : 0.15;
                const double inL = signal (n, fs, burst), inR = signal (n, fs, 0.7 * burst, 0.9);
                // The amount steps between 0.25 and 0.75 every 5000 samples.
                const double amount = 0.25 + 0.5 * ((n / 5000) % 2);
                double l = 0.0, r = 0.0, el = 0.0, er = 0.0;
                d.processSample (inL, inR, l, r, fs, amount, snap, 0.3, false);
                ref.process (inL, inR, el, er, fs, amount, snap, 0.3);
                maxDiff = std::fmax (maxDiff, std::fmax (std::fabs (l - el), std::fabs (r - er)));
            }
            // Both sides are built without contraction and evaluate the
            // expressions in the same order, so they agree to the bit.
            EXPECT_EQ (maxDiff, 0.0) << "snap " << snap << " fs " << fs;
            for (int band = 0; band < 3; ++band)
                for (int c = 0; c < 2; ++c)
                    EXPECT_EQ (d.envelopeDb[c][band], ref.env[c][band]) << band << " " << c;
        }
    }
}

TEST (EngineProcess, EachBandFollowsItsGainComputerStepByStep)
{
    // After every sample the record holds what is needed to redo the step by
    // hand: the driven input (x1 of the low-pass), the two filter outputs (y1),
    // the running RMS sum and the previous envelopes. The expected envelope and
    // output are worked out from the defining formulas with Snap-dependent
    // constants, attack 18*snap + 1.6 ms and the RMS-driven release.
    const double fs = 48000.0;
    for (double snap : { 0.0, 0.5, 1.0 })
    {
        MultibandDynamics d;
        setCrossover (d, fs);
        int attacks = 0, releases = 0, shortReleases = 0;

        // Counts per-channel attack and release steps and per-band short releases, so the end of
        // the test can show each branch was exercised.
        for (int n = 0; n < 12000; ++n)
        {
            // The envelopes are saved before the step, because the step overwrites them and the
            // expected values depend on them.
            double envOld[2][3];
            for (int c = 0; c < 2; ++c)
                for (int b = 0; b < 3; ++b)
                    envOld[c][b] = d.envelopeDb[c][b];

            const double burst = (n / 1500) % 2 == 0 ? 1.8 : 0.05;
            const double inL = signal (n, fs, burst), inR = signal (n, fs, 0.6 * burst, 2.2);
            const double amount = 0.6, output = 0.8;
            double outL = 0.0, outR = 0.0;
            d.processSample (inL, inR, outL, outR, fs, amount, snap, output, false);

            double bandSamples[3][2];
            for (int c = 0; c < 2; ++c)
            {
                // After processSample, x1 of the low-pass holds this sample's driven input and y1
                // of both filters holds this sample's outputs, so the bands can be rebuilt.
                const double driven = d.x1[0][c];
                // The drive at amount 0.6 is 10^0.6.
                ASSERT_NEAR (driven, (c == 0 ? inL : inR) * std::pow (10.0, amount), 1e-14);
                bandSamples[0][c] = d.y1[0][c];
                bandSamples[2][c] = d.y1[1][c];
                // The mid band is rebuilt with the same expression and order as the engine.
                bandSamples[1][c] = (driven - d.y1[0][c]) - d.y1[1][c];
            }

            const double thresholds[3] = { -3.0, -3.0, -3.5 };
            const double ratios[3] = { 30.0, 30.0 - 5.0 * snap, 30.0 - 5.0 * snap };
            const double knees[3] = { 6.0, 6.0 - 5.0 * snap, 6.0 - 5.0 * snap };
            const double links[3] = { 1.0, 0.9, 0.7 };
            const double attackMs = 18.0 * snap + 1.6;
            double expectedOut[2] = { 0.0, 0.0 };

            for (int b = 0; b < 3; ++b)
            {
                const double* s = bandSamples[b];
                // After the step, rmsSum includes this sample's square, which gives the RMS behind
                // this sample's release; 19200 is the 48 kHz window.
                const double rms = std::sqrt (d.rmsSum[b] / 19200.0);
                const double peak = std::fmax (std::fabs (s[0]), std::fabs (s[1]));
                const double ra = rms + 1e-5, pb = peak + 1e-5;
                const double releaseMs = ra > pb ? 50.0 : 44.0 * (ra / pb) + 6.0;
                // Counts band steps where the peak clearly exceeds the RMS, so short releases are
                // known to have been tested.
                if (releaseMs < 40.0)
                    ++shortReleases;

                double g[2];
                for (int c = 0; c < 2; ++c)
                {
                    const double level = std::fabs (s[c]) < 1e-8 ? -160.0 : 20.0 * std::log10 (std::fabs (s[c]));
                    g[c] = staticGainDb (level, thresholds[b], ratios[b], knees[b]);
                }
                const double m = std::fmin (g[0], g[1]);

                for (int c = 0; c < 2; ++c)
                {
                    const double target = (1.0 - links[b]) * g[c] + links[b] * m;
                    // Attack applies when the previous envelope lies above the target, the rule
                    // the model uses.
                    const bool attack = envOld[c][b] > target;
                    (attack ? attacks : releases)++;
                    const double coeff = smoothingCoefficient (fs, attack ? attackMs : releaseMs);
                    // The floor is applied after smoothing. The 1e-9 tolerance allows for the pow
                    // form of the coefficient against the exp/ln form.
                    const double expected = std::fmax (-6.0, target + coeff * (envOld[c][b] - target));
                    ASSERT_NEAR (d.envelopeDb[c][b], expected, 1e-9) << "snap " << snap << " n " << n << " band " << b << " ch " << c;
                    // Each channel's output adds every band's sample times that band's envelope
                    // gain.
                    expectedOut[c] += s[c] * dbToGain (d.envelopeDb[c][b]);
                }
            }

            // Output gain over make-up, both written as powers of 10.
            const double scale = std::pow (10.0, (12.0 * output - 6.0) / 20.0) / std::pow (10.0, 16.0 * amount / 20.0);
            ASSERT_NEAR (outL, expectedOut[0] * scale, 1e-12) << n;
            ASSERT_NEAR (outR, expectedOut[1] * scale, 1e-12) << n;
        }

        // Without enough attacks, releases and short releases, the per-step checks would not have
        // covered those branches.
        EXPECT_GT (attacks, 1000) << snap;
        EXPECT_GT (releases, 1000) << snap;
        EXPECT_GT (shortReleases, 100) << snap;
    }
}

// ================================================================================================
// reset

TEST (EngineReset, FreesWindowsAndZeroesEverything)
{
    MultibandDynamics d;
    setCrossover (d, 48000.0);
    double l = 0.0, r = 0.0;
    for (int n = 0; n < 3000; ++n)
        d.processSample (signal (n, 48000.0, 1.5), signal (n, 48000.0, 1.1, 0.5), l, r, 48000.0, 0.9, 0.1, 0.7, false);
    ASSERT_NE (d.rmsWindow[0], nullptr);
    ASSERT_LT (d.envelopeDb[0][0], 0.0);

    // After reset every field, coefficients included, must be zero bits, and every window must be
    // freed.
    d.reset();
    expectAllZero (d);
}

TEST (EngineReset, FreeRmsWindowsFreesOnlyTheWindows)
{
    MultibandDynamics d;
    setCrossover (d, 48000.0);
    double l = 0.0, r = 0.0;
    for (int n = 0; n < 100; ++n)
        d.processSample (signal (n, 48000.0, 1.5), signal (n, 48000.0, 1.1, 0.5), l, r, 48000.0, 0.9, 0.1, 0.7, false);
    const double sum = d.rmsSum[1];
    const double env = d.envelopeDb[0][0];
    // Only the window storage goes; sums, positions and envelopes keep their values.
    d.freeRmsWindows();
    for (int band = 0; band < 4; ++band)
        EXPECT_EQ (d.rmsWindow[band], nullptr);
    EXPECT_EQ (d.rmsSum[1], sum);
    EXPECT_EQ (d.envelopeDb[0][0], env);
    EXPECT_EQ (d.rmsPosition[2], 100);
    d.freeRmsWindows(); // twice is harmless
}

TEST (EngineReset, ProcessingAfterResetEqualsAFreshRecord)
{
    MultibandDynamics used, fresh;
    setCrossover (used, 96000.0);
    double l = 0.0, r = 0.0;
    for (int n = 0; n < 5000; ++n)
        used.processSample (signal (n, 96000.0, 2.0), signal (n, 96000.0, 1.0, 0.3), l, r, 96000.0, 1.0, 0.9, 0.2, false);
    // Reset after 96 kHz material, then both records get 44.1 kHz coefficients; the used record
    // must act like a new one.
    used.reset();

    setCrossover (used, 44100.0);
    setCrossover (fresh, 44100.0);
    for (int n = 0; n < 20000; ++n)
    {
        const double inL = signal (n, 44100.0, 1.4), inR = signal (n, 44100.0, 0.6, 1.7);
        double ul = 0.0, ur = 0.0, fl = 0.0, fr = 0.0;
        used.processSample (inL, inR, ul, ur, 44100.0, 0.7, 0.3, 0.55, false);
        fresh.processSample (inL, inR, fl, fr, 44100.0, 0.7, 0.3, 0.55, false);
        ASSERT_EQ (ul, fl) << n;
        ASSERT_EQ (ur, fr) << n;
    }
    // 17640 is the 44.1 kHz window.
    expectSameState (used, fresh, 17640);
}

TEST (EngineReset, MovedRecordKeepsItsWindows)
{
    MultibandDynamics a;
    a.computeRms (0, 0.5, 0.0, 25.0);
    const double* const window = a.rmsWindow[0].get();
    // The move hands over the window storage itself: b sees the same address, not a copy.
    MultibandDynamics b (std::move (a));
    EXPECT_EQ (b.rmsWindow[0].get(), window);
    EXPECT_EQ (b.rmsSum[0], 0.25);
    EXPECT_EQ (b.rmsPosition[0], 1);
}

// ================================================================================================
// prepare

namespace
{
// What a band holds after prepare: a window for the rate with no value in it
// yet, and nothing else.
void expectPreparedBand (const MultibandDynamics& d, int band, double fs)
{
    SCOPED_TRACE (band);
    ASSERT_NE (d.rmsWindow[band], nullptr);
    EXPECT_EQ (0, std::memcmp (&d.rmsSampleRate[band], &fs, sizeof fs)); // NaN stays NaN
    EXPECT_EQ (d.rmsPosition[band], 0);
    EXPECT_EQ (d.rmsSum[band], 0.0);
    EXPECT_EQ (d.rmsLastRemoved[band], 0.0);
    // No fresh re-summation is pending after prepare.
    EXPECT_EQ (d.rmsResyncCountdown[band], 0);
    EXPECT_EQ (explicitWindowSum (d, band, MultibandDynamics::windowLengthFor (fs)), 0.0);
    const auto length = (size_t) MultibandDynamics::windowLengthFor (fs);
    // Checks the first and last slot, so a short allocation or a stale value at either end shows
    // up.
    EXPECT_EQ (d.rmsWindow[band][0], 0.0);
    EXPECT_EQ (d.rmsWindow[band][length - 1], 0.0);
}
} // namespace

// A record that has run (at another rate, with a loud burst that left a resync
// pending) and is then prepared gives, sample for sample, what a fresh record
// gives; before the first sample its windows are ready and empty.
TEST (EnginePrepare, PreparedRecordProcessesExactlyLikeAFreshOne)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0, 192000.0, 768000.0, 8000.0, 25.0 })
    {
        SCOPED_TRACE (fs);
        MultibandDynamics used, fresh;
        setCrossover (used, 96000.0);
        double l = 0.0, r = 0.0;
        // The first 100 left samples have amplitude 300, far beyond real audio, which leaves a
        // fresh re-summation pending in band 0.
        for (int n = 0; n < 3000; ++n)
            used.processSample (signal (n, 96000.0, n < 100 ? 300.0 : 1.2), signal (n, 96000.0, 0.9, 0.4), l, r,
                                96000.0, 0.9, 0.2, 0.6, false);
        ASSERT_GT (used.rmsResyncCountdown[0], 0);

        // prepare clears coefficients, histories and envelopes as well as the windows, so the
        // crossover has to be set again.
        used.prepare (fs);
        for (int band = 0; band < 3; ++band)
            expectPreparedBand (used, band, fs);
        EXPECT_EQ (used.rmsWindow[3], nullptr);
        EXPECT_EQ (used.rmsSampleRate[3], 0.0);
        EXPECT_EQ (used.envelopeDb[0][0], 0.0);
        EXPECT_EQ (used.x1[0][0], 0.0);
        EXPECT_EQ (used.y1[1][1], 0.0);
        EXPECT_EQ (used.a0[0], 0.0);

        setCrossover (used, fs);
        setCrossover (fresh, fs);
        const int32_t length = MultibandDynamics::windowLengthFor (fs);
        // One window plus 500 samples, capped at 30000 so that 768 kHz stays short; at 25 Hz this
        // is 510 samples.
        const int samples = (int) std::min<int64_t> (int64_t { length } + 500, 30000);
        for (int n = 0; n < samples; ++n)
        {
            // Bursts of 150 every 5000 samples trigger re-summation in both records again.
            const double inL = signal (n, fs, n % 5000 < 20 ? 150.0 : 1.3), inR = signal (n, fs, 0.7, 1.1);
            double ul = 0.0, ur = 0.0, fl = 0.0, fr = 0.0;
            used.processSample (inL, inR, ul, ur, fs, 0.6, 0.8, 0.45, false);
            fresh.processSample (inL, inR, fl, fr, fs, 0.6, 0.8, 0.45, false);
            // A bit comparison, so a NaN or signed-zero difference would show up.
            ASSERT_EQ (0, std::memcmp (&ul, &fl, sizeof ul)) << n;
            ASSERT_EQ (0, std::memcmp (&ur, &fr, sizeof ur)) << n;
        }
        expectSameState (used, fresh, length);
        EXPECT_EQ (0, std::memcmp (used.rmsResyncCountdown, fresh.rmsResyncCountdown, sizeof (used.rmsResyncCountdown)));
    }
}

// Rates at which nothing can be processed still get windows of a bounded size:
// one value below 2.5 Hz (also for zero, negative and NaN), the cap above it.
TEST (EnginePrepare, OddRatesGiveOneValueOrCappedWindows)
{
    // 1e12 and infinity allocate the 2^22-value cap for each band, 32 MiB each; the other rates
    // allocate one value.
    for (const double fs : { 0.0, -48000.0, notANumber, 1.0, 1e12, infinity })
    {
        SCOPED_TRACE (fs);
        MultibandDynamics d;
        d.prepare (fs);
        for (int band = 0; band < 3; ++band)
            expectPreparedBand (d, band, fs);
        EXPECT_EQ (d.rmsWindow[3], nullptr);
    }
}

TEST (EnginePrepare, SecondPrepareAtAnotherRateReplacesTheWindows)
{
    MultibandDynamics d;
    d.prepare (48000.0);
    setCrossover (d, 48000.0);
    double l = 0.0, r = 0.0;
    for (int n = 0; n < 1000; ++n)
        d.processSample (signal (n, 48000.0, 1.0), signal (n, 48000.0, 0.5), l, r, 48000.0, 0.5, 0.5, 0.5, false);

    // A second prepare at 22050 Hz drops the 48 kHz windows and everything in them.
    d.prepare (22050.0);
    for (int band = 0; band < 3; ++band)
        expectPreparedBand (d, band, 22050.0);
}

// ================================================================================================
// The block path

namespace
{
using Set = harlune::EngineInstructionSet;

struct KernelCase
{
    // The instruction set to request and its name for messages.
    Set set;
    const char* name;
};
constexpr KernelCase kernelSets[] = {
    { Set::scalar, "scalar" }, { Set::sse4, "SSE4" }, { Set::avx2, "AVX2" }, { Set::avx512, "AVX-512" }
};

// Kinds of test material. The outsized kind is kept out of comparisons with the model.
enum class Material { noise, sines, bursts, silence, outsized };

// Stereo material of each kind, loud enough that every band's gain computer
// works in its knee and beyond; the bursts go from quiet to 9 dB over full
// scale and back, so that attack, release and the RMS-driven release all act.
struct StereoMaterial
{
    std::vector<double> left, right;
};

StereoMaterial makeMaterial (Material kind, double fs, int samples)
{
    StereoMaterial m { std::vector<double> ((size_t) samples), std::vector<double> ((size_t) samples) };
    // A 64-bit linear congruential generator with a fixed seed, so every run draws the same noise.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto noise = [&state]
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits times 2^-53 give a value in [0, 1), which is then mapped to [-1, 1).
        return (double) (state >> 11) * 0x1.0p-53 * 2.0 - 1.0;
    };

    for (int n = 0; n < samples; ++n)
    {
        double l = 0.0, r = 0.0;

        switch (kind)
        {
            // Left is drawn before right, so the two channels take alternate values from one
            // sequence.
            case Material::noise: l = 0.9 * noise(); r = 0.6 * noise(); break;
            case Material::sines: l = signal (n, fs, 1.1); r = signal (n, fs, 0.8, 1.3); break;
            case Material::bursts:
            {
                // Segments of 0.05 s: every fourth segment is loud at 2.8, the rest are at 0.05.
                const double level = (int) (n / (fs * 0.05)) % 4 == 0 ? 2.8 : 0.05;
                l = signal (n, fs, level) + 0.02 * noise();
                r = signal (n, fs, 0.5 * level, 0.7);
                break;
            }
            case Material::silence: break;
            case Material::outsized:
            {
                // Twenty samples far over full scale every 5000, which make the
                // rings add their sums afresh once the samples have left.
                const double level = n % 5000 < 20 ? 150.0 : 1.3;
                l = signal (n, fs, level);
                r = signal (n, fs, 0.7, 1.1);
                break;
            }
        }

        m.left[(size_t) n] = l;
        m.right[(size_t) n] = r;
    }

    return m;
}

// Parameter values for each sample, moving inside blocks: steps, a ramp and
// a return to an earlier value.
struct Automation
{
    std::vector<double> amount, snap, output;
};

Automation makeAutomation (int samples)
{
    Automation a { std::vector<double> ((size_t) samples), std::vector<double> ((size_t) samples),
                   std::vector<double> ((size_t) samples) };

    for (int n = 0; n < samples; ++n)
    {
        // Amount is 0.9 on the middle 777 samples of every 2331 and 0.35 elsewhere.
        a.amount[(size_t) n] = (n / 777) % 3 == 1 ? 0.9 : 0.35;
        // Snap holds 0.6 for 2500 samples, ramps towards 1.0 over the next 2500, then drops back
        // to 0.6.
        a.snap[(size_t) n] = n % 5000 < 2500 ? 0.6 : 0.6 + 0.4 * (double) (n % 2500) / 2500.0;
        // Output toggles between 0.5 and 0.8 every 1234 samples.
        a.output[(size_t) n] = (n / 1234) % 2 == 0 ? 0.5 : 0.8;
    }

    return a;
}

// Block sizes as hosts send them, whole chunks and odd ones alike.
constexpr int blockSizes[] = { 512, 1, 63, 64, 65, 7, 200, 4096, 129 };

struct BlockRun
{
    std::vector<double> left, right;
};

// Runs the block path over the material, in blocks of the sizes above.
BlockRun runBlocks (MultibandDynamics& d, const StereoMaterial& m, const Automation& a, double fs,
                    const harlune::EngineKernels& kernels, bool mono = false)
{
    const int samples = (int) m.left.size();
    BlockRun out { std::vector<double> ((size_t) samples), std::vector<double> ((size_t) samples) };
    int start = 0;

    for (int block = 0; start < samples; ++block)
    {
        // Block sizes cycle through the list, and the last block is cut down to what remains.
        const int n = std::min (blockSizes[(size_t) block % std::size (blockSizes)], samples - start);
        // Inputs, outputs and the three automation streams all advance by the same start.
        d.processBlock (m.left.data() + start, m.right.data() + start, out.left.data() + start,
                        out.right.data() + start, n, fs, a.amount.data() + start, a.snap.data() + start,
                        a.output.data() + start, mono, kernels);
        start += n;
    }

    return out;
}

// Samples to run at a rate: past one full RMS window, so that the ring wraps.
int samplesFor (double fs) { return MultibandDynamics::windowLengthFor (fs) + 4000; }

// From 8 kHz up to 768 kHz, whose window holds 307200 values.
constexpr double blockRates[] = { 44100.0, 48000.0, 96000.0, 192000.0, 8000.0, 768000.0 };
// Outsized material is left out here because the model never re-sums its rings.
constexpr Material materials[] = { Material::noise, Material::sines, Material::bursts, Material::silence };
constexpr Material allMaterials[] = { Material::noise, Material::sines, Material::bursts, Material::silence,
                                      Material::outsized };

// The per-sample path over the material, with the same automation.
BlockRun runSamples (MultibandDynamics& d, const StereoMaterial& m, const Automation& a, double fs)
{
    const int samples = (int) m.left.size();
    BlockRun out { std::vector<double> ((size_t) samples), std::vector<double> ((size_t) samples) };

    // Never mono, with the same automation applied sample by sample.
    for (int n = 0; n < samples; ++n)
        d.processSample (m.left[(size_t) n], m.right[(size_t) n], out.left[(size_t) n], out.right[(size_t) n], fs,
                         a.amount[(size_t) n], a.snap[(size_t) n], a.output[(size_t) n], false);

    return out;
}
} // namespace

// With plain doubles and the C library's exp and log10, the block path is
// processSample reordered: every output and every field of the record agree to
// the bit, whatever the block sizes, rates and automation.
TEST (EngineBlock, ScalarKernelsGiveProcessSamplesBitsExactly)
{
    for (const double fs : blockRates)
    {
        for (const Material kind : allMaterials)
        {
            SCOPED_TRACE (testing::Message() << "fs " << fs << " material " << (int) kind);
            const int samples = samplesFor (fs);
            const auto m = makeMaterial (kind, fs, samples);
            const auto a = makeAutomation (samples);

            MultibandDynamics perSample, block;
            // Both records are prepared at the rate, so their windows exist before the first
            // sample.
            perSample.prepare (fs);
            block.prepare (fs);
            setCrossover (perSample, fs);
            setCrossover (block, fs);

            const auto expected = runSamples (perSample, m, a, fs);
            const auto out = runBlocks (block, m, a, fs, harlune::scalarEngineKernels());
            int differing = 0;

            // Counts the samples whose left or right output differs in any bit.
            for (int n = 0; n < samples; ++n)
                differing += std::memcmp (&expected.left[(size_t) n], &out.left[(size_t) n], sizeof (double)) != 0
                             || std::memcmp (&expected.right[(size_t) n], &out.right[(size_t) n], sizeof (double)) != 0;

            EXPECT_EQ (differing, 0);
            expectSameState (perSample, block, MultibandDynamics::windowLengthFor (fs));
            // The pending re-summation counts must agree too, since outsized material triggers
            // them.
            EXPECT_EQ (0, std::memcmp (perSample.rmsResyncCountdown, block.rmsResyncCountdown, sizeof (block.rmsResyncCountdown)));
        }
    }
}

// Every set of vector kernels this machine runs, against the independent model:
// within 1e-12 of full scale on every sample, at every rate and for all
// material, and the envelopes within the same bound.
TEST (EngineBlock, VectorKernelsStayWithinOneInATrillionOfTheModel)
{
    for (const auto& kernelCase : kernelSets)
    {
        // The lookup returns null when this machine cannot run the set.
        const auto* kernels = harlune::engineKernelsFor (kernelCase.set);

        if (kernels == nullptr)
        {
            std::printf ("[   INFO   ] this machine cannot run the %s kernels; not compared\n", kernelCase.name);
            continue;
        }

        for (const double fs : blockRates)
        {
            for (const Material kind : materials)
            {
                SCOPED_TRACE (testing::Message() << kernelCase.name << " fs " << fs << " material " << (int) kind);
                const int samples = samplesFor (fs);
                const auto m = makeMaterial (kind, fs, samples);
                const auto a = makeAutomation (samples);
                const int32_t length = MultibandDynamics::windowLengthFor (fs);

                // The model starts like a fresh record and is sized for this rate.
                Reference model (fs, length);
                MultibandDynamics block;
                block.prepare (fs);
                setCrossover (block, fs);
                const auto out = runBlocks (block, m, a, fs, *kernels);

                double largest = 0.0;
                bool silent = true;

                for (int n = 0; n < samples; ++n)
                {
                    double l = 0.0, r = 0.0;
                    // The model runs in step with the stored block outputs, one sample at a time.
                    model.process (m.left[(size_t) n], m.right[(size_t) n], l, r, fs, a.amount[(size_t) n],
                                   a.snap[(size_t) n], a.output[(size_t) n]);
                    largest = std::max ({ largest, std::abs (l - out.left[(size_t) n]), std::abs (r - out.right[(size_t) n]) });
                    // Silent material must give exact zeros, not just small values.
                    silent = silent && out.left[(size_t) n] == 0.0 && out.right[(size_t) n] == 0.0;
                }

                EXPECT_LE (largest, 1e-12);
                if (kind == Material::silence)
                    EXPECT_TRUE (silent);

                for (int band = 0; band < 3; ++band)
                    for (int c = 0; c < 2; ++c)
                        EXPECT_NEAR (block.envelopeDb[c][band], model.env[c][band], 1e-12) << band << " " << c;
            }

            // The model knows nothing of the fresh sums that outsized samples
            // call for, so that material is held to the per-sample path, within
            // 1e-12 of each output's size.
            SCOPED_TRACE (testing::Message() << kernelCase.name << " fs " << fs << " outsized material");
            const int samples = samplesFor (fs);
            const auto m = makeMaterial (Material::outsized, fs, samples);
            const auto a = makeAutomation (samples);
            MultibandDynamics perSample, block;
            for (auto* d : { &perSample, &block })
            {
                d->prepare (fs);
                setCrossover (*d, fs);
            }
            const auto expected = runSamples (perSample, m, a, fs);
            const auto out = runBlocks (block, m, a, fs, *kernels);
            double largest = 0.0;
            for (int n = 0; n < samples; ++n)
                for (const auto& [e, o] : { std::pair { expected.left[(size_t) n], out.left[(size_t) n] },
                                            std::pair { expected.right[(size_t) n], out.right[(size_t) n] } })
                    largest = std::max (largest, std::abs (e - o) / std::max (1.0, std::abs (e)));
            EXPECT_LE (largest, 1e-12);
            // The running sums must match bit for bit, which also shows that both paths re-summed
            // at the same samples.
            EXPECT_EQ (0, std::memcmp (perSample.rmsSum, block.rmsSum, sizeof (block.rmsSum)));
        }
    }
}

// The cached parameter gains follow every change: a rate that changes between
// blocks without a reset (the attack coefficient depends on it) and parameters
// that come back to an earlier value still give processSample's bits.
TEST (EngineBlock, CachedParameterValuesFollowRateAndParameterChanges)
{
    MultibandDynamics perSample, block;
    const auto m = makeMaterial (Material::bursts, 48000.0, 30000);
    auto a = makeAutomation (30000);
    // One-sample output buffers for single-sample blocks.
    double ol[1], orr[1];

    for (int n = 0; n < 30000; ++n)
    {
        // The rate changes every 5000 samples, each time at a block boundary.
        const double fs = (n / 5000) % 2 == 0 ? 48000.0 : 96000.0;
        // Each sample sets both crossovers again at the current rate. Neither record is prepared,
        // so their windows are set up on first use and restart at each rate change.
        setCrossover (perSample, fs);
        setCrossover (block, fs);
        double l = 0.0, r = 0.0;
        perSample.processSample (m.left[(size_t) n], m.right[(size_t) n], l, r, fs, a.amount[(size_t) n],
                                 a.snap[(size_t) n], a.output[(size_t) n], false);
        // A one-sample block with scalar kernels must match processSample bit for bit, even as the
        // rate and parameters return to earlier values.
        block.processBlock (&m.left[(size_t) n], &m.right[(size_t) n], ol, orr, 1, fs, &a.amount[(size_t) n],
                            &a.snap[(size_t) n], &a.output[(size_t) n], false, harlune::scalarEngineKernels());
        ASSERT_EQ (0, std::memcmp (&l, ol, sizeof l)) << n;
        ASSERT_EQ (0, std::memcmp (&r, orr, sizeof r)) << n;
    }
}

// In place (outputs over inputs), mono (right output never written) and the
// empty block, for every set of kernels.
TEST (EngineBlock, InPlaceMonoAndEmptyBlocks)
{
    const double fs = 48000.0;
    const int samples = 3000;
    const auto m = makeMaterial (Material::sines, fs, samples);
    const auto a = makeAutomation (samples);

    for (const auto& kernelCase : kernelSets)
    {
        const auto* kernels = harlune::engineKernelsFor (kernelCase.set);
        if (kernels == nullptr)
            continue;
        SCOPED_TRACE (kernelCase.name);

        MultibandDynamics separate, inPlace, mono;
        for (auto* d : { &separate, &inPlace, &mono })
        {
            d->prepare (fs);
            setCrossover (*d, fs);
        }

        // The reference run: blocks of varied sizes into separate buffers.
        const auto expected = runBlocks (separate, m, a, fs, *kernels);

        auto buffers = m;
        // One block over the whole run, written over the inputs. Splitting the run differently
        // must not change the bits.
        inPlace.processBlock (buffers.left.data(), buffers.right.data(), buffers.left.data(), buffers.right.data(),
                              samples, fs, a.amount.data(), a.snap.data(), a.output.data(), false, *kernels);
        EXPECT_EQ (buffers.left, expected.left);
        EXPECT_EQ (buffers.right, expected.right);

        std::vector<double> monoLeft ((size_t) samples), untouched ((size_t) samples, 12345.678);
        // Mono writes only the left output; the right buffer must keep its sentinel.
        mono.processBlock (m.left.data(), m.right.data(), monoLeft.data(), untouched.data(), samples, fs,
                           a.amount.data(), a.snap.data(), a.output.data(), true, *kernels);
        EXPECT_EQ (monoLeft, expected.left);
        EXPECT_EQ (untouched, std::vector<double> ((size_t) samples, 12345.678));
        expectSameState (mono, separate, MultibandDynamics::windowLengthFor (fs));

        const double before = mono.envelopeDb[0][0];
        // An empty block with null pointers must touch no buffer and change no state.
        mono.processBlock (nullptr, nullptr, nullptr, nullptr, 0, fs, nullptr, nullptr, nullptr, false, *kernels);
        EXPECT_EQ (mono.envelopeDb[0][0], before);
    }
}

// Samples no processor would pass on (it clips and flushes them first) still
// give what processSample gives: the same NaNs and infinities, and finite
// values within the last bits of exp and log10.
TEST (EngineBlock, ExtremeSamplesMatchTheSamplePath)
{
    const double fs = 48000.0;
    // Extremes: NaN, both infinities, the largest double, huge and tiny values, and a denormal.
    const double extremes[] = { notANumber, infinity, -infinity, 1e300, std::numeric_limits<double>::max(),
                                1e-300, 4.9e-324, -1e30, 0.0 };

    for (const auto& kernelCase : kernelSets)
    {
        const auto* kernels = harlune::engineKernelsFor (kernelCase.set);
        if (kernels == nullptr)
            continue;

        for (const double extreme : extremes)
        {
            SCOPED_TRACE (testing::Message() << kernelCase.name << " " << extreme);
            auto m = makeMaterial (Material::sines, fs, 2000);
            const auto a = makeAutomation (2000);
            // Twenty left samples from 700 on are replaced, well inside the run.
            for (int n = 700; n < 720; ++n)
                m.left[(size_t) n] = extreme;

            MultibandDynamics perSample, block;
            perSample.prepare (fs);
            block.prepare (fs);
            setCrossover (perSample, fs);
            setCrossover (block, fs);
            const auto out = runBlocks (block, m, a, fs, *kernels);

            for (int n = 0; n < 2000; ++n)
            {
                double l = 0.0, r = 0.0;
                // The per-sample path runs in step with the checks.
                perSample.processSample (m.left[(size_t) n], m.right[(size_t) n], l, r, fs, a.amount[(size_t) n],
                                         a.snap[(size_t) n], a.output[(size_t) n], false);

                for (const auto& [expected, actual] : { std::pair { l, out.left[(size_t) n] }, std::pair { r, out.right[(size_t) n] } })
                {
                    // A NaN on one path must be a NaN on the other.
                    ASSERT_EQ (std::isnan (expected), std::isnan (actual)) << n;
                    if (! std::isfinite (expected))
                        ASSERT_TRUE (std::isnan (expected) || expected == actual) << n;
                    else
                        ASSERT_NEAR (actual, expected, 1e-12 * std::max (1.0, std::abs (expected))) << n;
                }
            }
        }
    }
}

#if defined(__x86_64__)
// The engine reads the processor's features itself; where the compiler can
// name a feature, its own check must agree with the engine's, so that a bit
// read from the wrong register or place shows. Clang cannot name F16C, which
// every processor with AVX2 has anyway.
TEST (EngineBlock, InstructionSetChoiceAgreesWithTheCompilersCpuCheck)
{
    // Initialises the data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
 #if defined(__clang__)
    const bool f16c = true;
 #else
    const bool f16c = __builtin_cpu_supports ("f16c") != 0;
 #endif
    // Each set includes the one below it: SSE4 here needs SSSE3, SSE4.1 and SSE4.2.
    const bool sse4 = __builtin_cpu_supports ("ssse3") && __builtin_cpu_supports ("sse4.1")
                      && __builtin_cpu_supports ("sse4.2");
    // AVX2 also needs FMA, BMI, BMI2 and F16C.
    const bool avx2 = sse4 && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma")
                      && __builtin_cpu_supports ("bmi") && __builtin_cpu_supports ("bmi2") && f16c;
    // AVX-512 needs the F, VL, DQ and BW subsets on top of AVX2.
    const bool avx512 = avx2 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
                        && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512bw");

    // The scalar kernels must be available on every machine.
    const std::pair<Set, bool> expected[] = { { Set::scalar, true }, { Set::sse4, sse4 }, { Set::avx2, avx2 }, { Set::avx512, avx512 } };

    for (const auto& [set, runs] : expected)
        EXPECT_EQ (harlune::engineKernelsFor (set) != nullptr, runs) << "set " << (int) set;

    // The best set is the highest one the machine runs; if none runs, it is the scalar kernels.
    const auto* expectedBest = avx512 ? harlune::engineKernelsFor (Set::avx512)
                             : avx2   ? harlune::engineKernelsFor (Set::avx2)
                             : sse4   ? harlune::engineKernelsFor (Set::sse4)
                                      : &harlune::scalarEngineKernels();
    // Compares addresses: the best kernels must be the very object the lookup returns, not an
    // equal copy.
    EXPECT_EQ (&harlune::bestEngineKernels(), expectedBest) << harlune::bestEngineKernels().name;
}
#endif
