// The dynamics engine when an RMS window cannot be allocated. This file defines the engine's window allocator itself;
// the linker then takes it instead of the library's, so the tests can make
// allocation fail on demand.
//
// The engine's defined behaviour: computeRms returns the band's peak, as a
// one-value window would; no window is kept; position, sum and last removed
// value are 0; the next call tries again, and once allocation works the band
// gets its window and continues normally.

#include "MultibandDynamics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
bool failAllocations = false; // every allocation fails while set
int failNextAllocations = 0;  // or only this many of the next ones
int allocationAttempts = 0;
int failedAllocations = 0;
} // namespace

double* harlune::allocateRmsWindow (int32_t length) noexcept
{
    ++allocationAttempts;

    if (failAllocations || failNextAllocations > 0)
    {
        if (failNextAllocations > 0)
            --failNextAllocations;
        ++failedAllocations;
        return nullptr;
    }

    return new (std::nothrow) double[(size_t) length]();
}

namespace
{
constexpr double pi = 3.14159265358979323846;

class EngineWindowFailure : public ::testing::Test
{
protected:
    void SetUp() override
    {
        failAllocations = false;
        failNextAllocations = 0;
        allocationAttempts = 0;
        failedAllocations = 0;
    }

    void TearDown() override
    {
        failAllocations = false;
        failNextAllocations = 0;
    }

    static void setCrossover (MultibandDynamics& d, double fs)
    {
        d.setLowPass (fs, 500.0, 0.8);
        d.setHighPass (fs, 4000.0, 0.8);
    }

    static double signal (int n, double fs, double amplitude, double phase = 0.0)
    {
        const double t = n / fs;
        return amplitude * (0.5 * std::sin (2.0 * pi * 120.0 * t + phase) + 0.3 * std::sin (2.0 * pi * 1500.0 * t)
                            + 0.2 * std::sin (2.0 * pi * 7000.0 * t + 2.0 * phase));
    }

    static double explicitWindowSum (const MultibandDynamics& d, int band, int32_t length)
    {
        double sum = 0.0;
        for (int32_t i = 0; i < length; ++i)
            sum += d.rmsWindow[band][(size_t) i];
        return sum;
    }

    static void expectNoWindow (const MultibandDynamics& d, int band)
    {
        EXPECT_EQ (d.rmsWindow[band], nullptr) << "band " << band;
        EXPECT_EQ (d.rmsPosition[band], 0) << "band " << band;
        EXPECT_EQ (d.rmsSum[band], 0.0) << "band " << band;
        EXPECT_EQ (d.rmsLastRemoved[band], 0.0) << "band " << band;
    }
};
} // namespace

TEST_F (EngineWindowFailure, ReplacementAllocatorIsTheOneTheEngineCalls)
{
    MultibandDynamics d;
    d.computeRms (0, 0.5, 0.0, 48000.0);
    EXPECT_EQ (allocationAttempts, 1);
    ASSERT_NE (d.rmsWindow[0], nullptr);
    EXPECT_EQ (d.rmsWindow[0][19199], 0.0); // zero-filled, all 19200 values
    d.computeRms (0, 0.5, 0.0, 48000.0);
    EXPECT_EQ (allocationAttempts, 1); // the same rate keeps its window
}

TEST_F (EngineWindowFailure, ComputeRmsReturnsThePeakAndKeepsNoWindow)
{
    failAllocations = true;
    MultibandDynamics d;

    EXPECT_EQ (d.computeRms (1, 0.3, -0.7, 48000.0), 0.7);
    expectNoWindow (d, 1);
    EXPECT_EQ (allocationAttempts, 1);

    // Every further call tries again and measures its own sample alone.
    EXPECT_EQ (d.computeRms (1, -0.2, 0.1, 48000.0), 0.2);
    EXPECT_EQ (d.computeRms (1, 0.0, 0.0, 48000.0), 0.0);
    expectNoWindow (d, 1);
    EXPECT_EQ (allocationAttempts, 3);
    EXPECT_EQ (failedAllocations, 3);

    // Other bands are untouched.
    for (int band : { 0, 2, 3 })
        EXPECT_EQ (d.rmsWindow[band], nullptr);
}

TEST_F (EngineWindowFailure, NaNOperandOfThePeakStillYieldsTheOtherOne)
{
    failAllocations = true;
    MultibandDynamics d;
    EXPECT_EQ (d.computeRms (0, std::nan (""), -0.4, 44100.0), 0.4);
    EXPECT_EQ (d.computeRms (0, 0.25, std::nan (""), 44100.0), 0.25);
    expectNoWindow (d, 0);
}

TEST_F (EngineWindowFailure, BandGetsItsWindowOnceAllocationWorksAgain)
{
    failAllocations = true;
    MultibandDynamics d;
    for (int n = 0; n < 5; ++n)
        d.computeRms (2, 0.9, 0.8, 48000.0);
    expectNoWindow (d, 2);

    failAllocations = false;
    const double rms = d.computeRms (2, 0.5, -0.25, 48000.0);
    ASSERT_NE (d.rmsWindow[2], nullptr);
    EXPECT_NEAR (rms, 0.5 / std::sqrt (19200.0), 1e-17); // a fresh, zero-filled window
    EXPECT_EQ (d.rmsPosition[2], 1);
    EXPECT_EQ (d.rmsSum[2], 0.25);
    EXPECT_EQ (d.rmsWindow[2][0], 0.25);
    EXPECT_EQ (d.rmsLastRemoved[2], 0.0);
    EXPECT_EQ (d.rmsSampleRate[2], 48000.0);
    EXPECT_EQ (explicitWindowSum (d, 2, 19200), 0.25);

    // And continues normally: the same as a record that never failed.
    MultibandDynamics fresh;
    fresh.computeRms (2, 0.5, -0.25, 48000.0);
    for (int n = 0; n < 25000; ++n)
    {
        const double l = 0.4 * std::sin (0.01 * n), r = 0.3 * std::cos (0.003 * n);
        ASSERT_EQ (d.computeRms (2, l, r, 48000.0), fresh.computeRms (2, l, r, 48000.0)) << n;
        ASSERT_EQ (d.rmsPosition[2], fresh.rmsPosition[2]);
        ASSERT_EQ (d.rmsSum[2], fresh.rmsSum[2]);
    }
    EXPECT_NEAR (d.rmsSum[2], explicitWindowSum (d, 2, 19200), 1e-12);
    EXPECT_EQ (allocationAttempts, 7);
}

TEST_F (EngineWindowFailure, FailureOnARateChangeDropsTheOldWindow)
{
    // A ten-value window (25 Hz) that has wrapped: position, sum and the last
    // removed value are all non-zero.
    MultibandDynamics d;
    for (int n = 0; n < 13; ++n)
        d.computeRms (0, 0.5, 0.1 * n, 25.0);
    ASSERT_NE (d.rmsWindow[0], nullptr);
    ASSERT_EQ (d.rmsPosition[0], 3);
    ASSERT_GT (d.rmsSum[0], 0.0);
    ASSERT_EQ (d.rmsLastRemoved[0], 0.25);

    failAllocations = true;
    EXPECT_EQ (d.computeRms (0, 0.0, -0.6, 44100.0), 0.6);
    expectNoWindow (d, 0);

    failAllocations = false;
    const double rms = d.computeRms (0, 0.0, -0.6, 44100.0);
    ASSERT_NE (d.rmsWindow[0], nullptr);
    EXPECT_NEAR (rms, 0.6 / std::sqrt (17640.0), 1e-17);
    EXPECT_EQ (d.rmsPosition[0], 1);
    EXPECT_EQ (d.rmsSum[0], 0.6 * 0.6);
    EXPECT_EQ (d.rmsSampleRate[0], 44100.0);
    EXPECT_EQ (explicitWindowSum (d, 0, 17640), 0.6 * 0.6);
}

TEST_F (EngineWindowFailure, ProcessSampleStaysFiniteAndRecovers)
{
    MultibandDynamics d;
    setCrossover (d, 48000.0);
    failAllocations = true;

    int n = 0;
    for (; n < 4800; ++n)
    {
        double l = 0.0, r = 0.0;
        d.processSample (signal (n, 48000.0, 1.5), signal (n, 48000.0, 1.2, 0.8), l, r, 48000.0, 0.8, 0.4, 0.6, false);
        ASSERT_TRUE (std::isfinite (l)) << n;
        ASSERT_TRUE (std::isfinite (r)) << n;
        ASSERT_LT (std::fabs (l), 10.0) << n;
        for (int band = 0; band < 4; ++band)
        {
            ASSERT_EQ (d.rmsWindow[band], nullptr);
            ASSERT_EQ (d.rmsPosition[band], 0);
            ASSERT_EQ (d.rmsSum[band], 0.0);
        }
    }
    EXPECT_EQ (allocationAttempts, 3 * 4800); // every band retried at every sample
    // The bands were still levelled: the gain computer does not need the window.
    EXPECT_LT (d.envelopeDb[0][0], -0.5);
    for (int band = 0; band < 3; ++band)
        for (int c = 0; c < 2; ++c)
            EXPECT_GE (d.envelopeDb[c][band], -6.0);

    failAllocations = false;
    for (int k = 0; k < 30000; ++k, ++n)
    {
        double l = 0.0, r = 0.0;
        d.processSample (signal (n, 48000.0, 1.5), signal (n, 48000.0, 1.2, 0.8), l, r, 48000.0, 0.8, 0.4, 0.6, false);
        ASSERT_TRUE (std::isfinite (l)) << n;
        ASSERT_TRUE (std::isfinite (r)) << n;
        for (int band = 0; band < 3; ++band)
        {
            ASSERT_NE (d.rmsWindow[band], nullptr);
            ASSERT_EQ (d.rmsPosition[band], (k + 1) % 19200);
            ASSERT_GE (d.rmsSum[band], 0.0);
        }
    }
    EXPECT_EQ (allocationAttempts, 3 * 4800 + 3); // one window per band, once
    EXPECT_EQ (d.rmsWindow[3], nullptr);
    for (int band = 0; band < 3; ++band)
        EXPECT_NEAR (d.rmsSum[band], explicitWindowSum (d, band, 19200), 1e-12 * (1.0 + d.rmsSum[band]));
}

TEST_F (EngineWindowFailure, OneBandFailingLeavesTheOthersAlone)
{
    MultibandDynamics d;
    setCrossover (d, 44100.0);

    // The low band gets its window; the mid band's allocation fails.
    EXPECT_NEAR (d.computeRms (0, 0.5, 0.0, 44100.0), 0.5 / std::sqrt (17640.0), 1e-17);
    failNextAllocations = 1;
    EXPECT_EQ (d.computeRms (1, 0.5, 0.0, 44100.0), 0.5);
    ASSERT_NE (d.rmsWindow[0], nullptr);
    EXPECT_EQ (d.rmsPosition[0], 1);
    expectNoWindow (d, 1);
    EXPECT_EQ (d.rmsWindow[2], nullptr);

    // The next sample: the low band goes on, the mid band retries and
    // succeeds, the high band allocates for the first time.
    double l = 0.0, r = 0.0;
    d.processSample (0.1, 0.1, l, r, 44100.0, 0.5, 0.5, 0.5, false);
    EXPECT_TRUE (std::isfinite (l) && std::isfinite (r));
    for (int band = 0; band < 3; ++band)
        ASSERT_NE (d.rmsWindow[band], nullptr) << band;
    EXPECT_EQ (d.rmsPosition[0], 2);
    EXPECT_EQ (d.rmsPosition[1], 1);
    EXPECT_EQ (d.rmsPosition[2], 1);
    EXPECT_NEAR (d.rmsSum[0], explicitWindowSum (d, 0, 17640), 1e-15);
    EXPECT_EQ (d.rmsSum[1], d.rmsWindow[1][0]);
    EXPECT_EQ (d.rmsSum[2], d.rmsWindow[2][0]);
    EXPECT_EQ (allocationAttempts, 4);
    EXPECT_EQ (failedAllocations, 1);
}

TEST_F (EngineWindowFailure, MonoAndStereoAgreeWhileAllocationFails)
{
    failAllocations = true;
    MultibandDynamics stereo, mono;
    setCrossover (stereo, 96000.0);
    setCrossover (mono, 96000.0);
    for (int n = 0; n < 2000; ++n)
    {
        double sl = 0.0, sr = 0.0, ml = 0.0, mr = -7.0;
        stereo.processSample (signal (n, 96000.0, 1.0), signal (n, 96000.0, 2.0, 1.0), sl, sr, 96000.0, 1.0, 1.0, 1.0, false);
        mono.processSample (signal (n, 96000.0, 1.0), signal (n, 96000.0, 2.0, 1.0), ml, mr, 96000.0, 1.0, 1.0, 1.0, true);
        ASSERT_EQ (ml, sl) << n;
        ASSERT_EQ (mr, -7.0) << n;
        ASSERT_TRUE (std::isfinite (sl) && std::isfinite (sr)) << n;
    }
}

TEST_F (EngineWindowFailure, ResetAfterFailureIsAFreshRecord)
{
    MultibandDynamics d;
    setCrossover (d, 48000.0);
    failAllocations = true;
    double l = 0.0, r = 0.0;
    for (int n = 0; n < 100; ++n)
        d.processSample (signal (n, 48000.0, 1.0), 0.0, l, r, 48000.0, 0.5, 0.5, 0.5, false);
    failAllocations = false;
    d.reset();

    MultibandDynamics fresh;
    setCrossover (d, 48000.0);
    setCrossover (fresh, 48000.0);
    for (int n = 0; n < 3000; ++n)
    {
        double dl = 0.0, dr = 0.0, fl = 0.0, fr = 0.0;
        d.processSample (signal (n, 48000.0, 1.3), signal (n, 48000.0, 0.4, 0.2), dl, dr, 48000.0, 0.5, 0.5, 0.5, false);
        fresh.processSample (signal (n, 48000.0, 1.3), signal (n, 48000.0, 0.4, 0.2), fl, fr, 48000.0, 0.5, 0.5, 0.5, false);
        ASSERT_EQ (dl, fl) << n;
        ASSERT_EQ (dr, fr) << n;
    }
}

TEST_F (EngineWindowFailure, PrepareAllocatesTheWindowsSoTheFirstSampleDoesNot)
{
    MultibandDynamics d;
    d.prepare (48000.0);
    EXPECT_EQ (allocationAttempts, 3);
    for (int band = 0; band < 3; ++band)
        ASSERT_NE (d.rmsWindow[band], nullptr) << band;

    setCrossover (d, 48000.0);
    double l = 0.0, r = 0.0;
    for (int n = 0; n < 30000; ++n)
        d.processSample (signal (n, 48000.0, 1.0), signal (n, 48000.0, 0.8, 0.3), l, r, 48000.0, 0.5, 0.5, 0.5, false);
    EXPECT_EQ (allocationAttempts, 3);
}

// A window that prepare cannot get is left to the audio thread exactly as
// after a plain reset: the bands measure each sample alone and retry until
// memory comes back, sample for sample like a record that was never prepared.
TEST_F (EngineWindowFailure, FailedPrepareFallsBackAsAResetRecordWould)
{
    struct Case
    {
        const char* what;
        bool failAll;
        int failNext;
    };

    const Case cases[] = { { "every window", true, 0 }, { "the low band's window", false, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        failAllocations = c.failAll;
        failNextAllocations = c.failNext;

        MultibandDynamics prepared, fresh;
        prepared.prepare (44100.0);
        EXPECT_EQ (prepared.rmsWindow[0], nullptr);
        EXPECT_EQ (prepared.rmsPosition[0], 0);
        EXPECT_EQ (prepared.rmsSum[0], 0.0);

        setCrossover (prepared, 44100.0);
        setCrossover (fresh, 44100.0);
        for (int n = 0; n < 25000; ++n)
        {
            if (n == 2000)
                failAllocations = false;

            double pl = 0.0, pr = 0.0, fl = 0.0, fr = 0.0;
            const double inL = signal (n, 44100.0, 1.4), inR = signal (n, 44100.0, 0.6, 0.9);
            prepared.processSample (inL, inR, pl, pr, 44100.0, 0.7, 0.4, 0.5, false);
            fresh.processSample (inL, inR, fl, fr, 44100.0, 0.7, 0.4, 0.5, false);
            ASSERT_EQ (pl, fl) << n;
            ASSERT_EQ (pr, fr) << n;
        }

        for (int band = 0; band < 3; ++band)
        {
            ASSERT_NE (prepared.rmsWindow[band], nullptr) << band;
            EXPECT_EQ (prepared.rmsPosition[band], fresh.rmsPosition[band]) << band;
            EXPECT_EQ (prepared.rmsSum[band], fresh.rmsSum[band]) << band;
        }
    }
}

// The block path while windows cannot be had, and once they can again (the
// windows come back in the middle of a chunk): each band measures each sample
// alone exactly as processSample does. Plain doubles agree to the bit, every
// set of vector kernels within the last bits of exp and log10.
TEST_F (EngineWindowFailure, BlockPathFallsBackAsTheSamplePathDoes)
{
    using Set = harlune::EngineInstructionSet;
    const double fs = 48000.0;
    const int samples = 6000, recoverAt = 2011;

    for (const Set set : { Set::scalar, Set::sse4, Set::avx2, Set::avx512 })
    {
        const auto* kernels = harlune::engineKernelsFor (set);
        if (kernels == nullptr)
            continue;
        SCOPED_TRACE (kernels->name);

        MultibandDynamics perSample, block;
        setCrossover (perSample, fs);
        setCrossover (block, fs);
        const double amount = 0.8, snap = 0.4, output = 0.6;
        double largest = 0.0;
        int start = 0;

        while (start < samples)
        {
            // Blocks of 100: the windows return inside the chunk that holds sample 2011.
            const int n = std::min (100, samples - start);
            double inL[100], inR[100], outL[100], outR[100], amounts[100], snaps[100], outputs[100];

            for (int k = 0; k < n; ++k)
            {
                inL[k] = signal (start + k, fs, 1.5);
                inR[k] = signal (start + k, fs, 1.2, 0.8);
                amounts[k] = amount;
                snaps[k] = snap;
                outputs[k] = output;
            }

            // Every band asks for its window at every sample until it comes,
            // the block path in the same order as the sample path: so failing
            // the next 3 x (samples before recoverAt) requests fails exactly
            // those samples on both, and the windows return mid-chunk.
            const int failing = std::max (0, std::min (n, recoverAt - start));

            failNextAllocations = 3 * failing;
            for (int k = 0; k < n; ++k)
                perSample.processSample (inL[k], inR[k], outL[k], outR[k], fs, amount, snap, output, false);
            ASSERT_EQ (failNextAllocations, 0);

            double blockL[100], blockR[100];
            failNextAllocations = 3 * failing;
            block.processBlock (inL, inR, blockL, blockR, n, fs, amounts, snaps, outputs, false, *kernels);
            ASSERT_EQ (failNextAllocations, 0);

            for (int k = 0; k < n; ++k)
            {
                if (set == Set::scalar)
                {
                    ASSERT_EQ (blockL[k], outL[k]) << start + k;
                    ASSERT_EQ (blockR[k], outR[k]) << start + k;
                }
                largest = std::max ({ largest, std::abs (blockL[k] - outL[k]), std::abs (blockR[k] - outR[k]) });
            }

            start += n;
        }

        EXPECT_LE (largest, 1e-12);
        for (int band = 0; band < 3; ++band)
        {
            ASSERT_NE (block.rmsWindow[band], nullptr);
            EXPECT_EQ (block.rmsPosition[band], perSample.rmsPosition[band]);
            EXPECT_EQ (block.rmsSum[band], perSample.rmsSum[band]);
        }
    }
}
