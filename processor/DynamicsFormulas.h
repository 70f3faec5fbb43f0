#pragma once

#include <cmath>

// The engine's formulas, written once. Each takes its arithmetic from a "math"
// type M that names the value type V, its comparison mask and the few functions
// the formulas need: ScalarMath below for plain doubles (the per-sample path and
// the scalar block path), a vector type of the SIMD library for the block
// kernels. Every expression keeps the order of operations of the per-sample
// formulas, and the files that include this one are built without fused
// multiply-add, so the only thing that may differ between V = double and a
// vector is the last bit or two of exp and log10.
//
// Branches become choices: `choose` takes the two sides as functions, so that
// plain doubles compute only the side they need (as a branch would), while a
// vector computes both and keeps, lane by lane, the side its mask names. Either
// way the value is the branch's: the side not chosen never reaches the result.

namespace harlune::formulas
{
constexpr double flushThreshold = 1e-8;
constexpr double silenceDb = -160.0;
// The release time's range, from a peak far above the RMS to one at or below it.
constexpr double shortestReleaseMs = 6.0;
constexpr double longestReleaseMs = 50.0;

// Folded to constants by the compiler wherever the library is correctly rounded.
inline double lnOnePercent() noexcept { return std::log (0.01); }
inline double lnTen() noexcept { return std::log (10.0); }

struct ScalarMath
{
    using V = double;
    using Mask = bool;

    static V set (double x) noexcept { return x; }
    static V abs (V x) noexcept { return std::abs (x); }
    static V sqrt (V x) noexcept { return std::sqrt (x); }
    static V exp (V x) noexcept { return std::exp (x); }
    static V log10 (V x) noexcept { return std::log10 (x); }
    static Mask less (V a, V b) noexcept { return a < b; }
    static Mask lessOrEqual (V a, V b) noexcept { return a <= b; }
    static Mask isNaN (V x) noexcept { return std::isnan (x); }
    static Mask either (Mask a, Mask b) noexcept { return a || b; }
    static V select (Mask m, V whenTrue, V whenFalse) noexcept { return m ? whenTrue : whenFalse; }

    template <class WhenTrue, class WhenFalse>
    static V choose (Mask m, WhenTrue whenTrue, WhenFalse whenFalse) noexcept
    {
        return m ? whenTrue() : whenFalse();
    }
};

// Larger/smaller of two values where a NaN operand yields the other one.
template <class M>
typename M::V largerOf (typename M::V a, typename M::V b) noexcept
{
    return M::select (M::either (M::less (b, a), M::isNaN (b)), a, b);
}

template <class M>
typename M::V smallerOf (typename M::V a, typename M::V b) noexcept
{
    return M::select (M::either (M::less (a, b), M::isNaN (b)), a, b);
}

// The band's peak: the larger magnitude of its two channels.
template <class M>
typename M::V peakOf (typename M::V left, typename M::V right) noexcept
{
    return largerOf<M> (M::abs (left), M::abs (right));
}

// The running sum of an RMS window once `squared` has replaced `leaving`; a
// difference below zero (rounding) counts as zero, so the sum never goes negative.
inline double nextRunningSum (double sum, double leaving, double squared) noexcept
{
    const double remaining = sum - leaving;
    return squared + (remaining > 0.0 ? remaining : 0.0);
}

// RMS over a window of `length` values whose squares add up to `sum`.
template <class M>
typename M::V rootMeanSquare (typename M::V sum, typename M::V length) noexcept
{
    return M::sqrt (sum / length);
}

// The release time follows how far the peak stands above the RMS.
template <class M>
typename M::V releaseTimeMs (typename M::V rms, typename M::V peak, double shortestMs, double longestMs) noexcept
{
    using V = typename M::V;
    const V a = rms + M::set (1e-5);
    const V b = peak + M::set (1e-5);
    return M::choose (
        M::less (b, a), [&] { return M::set (longestMs); },
        [&] { return (M::set (longestMs) - M::set (shortestMs)) * (a / b) + M::set (shortestMs); });
}

// Per-sample smoothing coefficient that covers 99 % of a step within `ms`.
template <class M>
typename M::V smoothingCoefficient (double lnOnePercentValue, typename M::V sampleRate, typename M::V ms) noexcept
{
    return M::exp (M::set (lnOnePercentValue) / (sampleRate * ms * M::set (0.001)));
}

// The level of one band sample in dB, with silence for anything tiny.
template <class M>
typename M::V levelDb (typename M::V x) noexcept
{
    // A tiny magnitude never reaches the logarithm (its result would be dropped).
    const auto magnitude = M::abs (x);
    const auto tiny = M::less (magnitude, M::set (flushThreshold));
    return M::choose (
        tiny, [] { return M::set (silenceDb); },
        [&] { return M::set (20.0) * M::log10 (M::select (tiny, M::set (1.0), magnitude)); });
}

// Soft-knee static curve: the gain (0 or negative dB) for a level.
template <class M>
typename M::V staticGainDb (typename M::V level, typename M::V thresholdDb, typename M::V ratio,
                            typename M::V kneeDb) noexcept
{
    using V = typename M::V;
    const V y = M::choose (
        M::lessOrEqual (level, thresholdDb - kneeDb), [&] { return level; },
        [&]
        {
            return M::choose (
                M::less (thresholdDb + kneeDb, level), [&] { return thresholdDb + (level - thresholdDb) / ratio; },
                [&]
                {
                    const V intoKnee = level - thresholdDb + kneeDb;
                    return level + (M::set (1.0) / ratio - M::set (1.0)) * (intoKnee * intoKnee) / (M::set (4.0) * kneeDb);
                });
        });
    return y - level;
}

// Where a channel's envelope heads, given its own gain and the linked one.
template <class M>
typename M::V linkedTargetDb (typename M::V ownGain, typename M::V linkedGain, typename M::V link) noexcept
{
    return (M::set (1.0) - link) * ownGain + link * linkedGain;
}

// One smoothing step of an envelope: attack while the envelope is above its
// target, release otherwise, and never below the reduction floor.
template <class M>
typename M::V nextEnvelopeDb (typename M::V envelope, typename M::V target, typename M::V attackCoeff,
                              typename M::V releaseCoeff, typename M::V floorDb) noexcept
{
    using V = typename M::V;
    const V coeff = M::select (M::less (target, envelope), attackCoeff, releaseCoeff);
    const V next = target + coeff * (envelope - target);
    return M::select (M::less (next, floorDb), floorDb, next);
}

template <class M>
typename M::V decibelsToGain (typename M::V db, double lnTenValue) noexcept
{
    return M::exp (db / M::set (20.0) * M::set (lnTenValue));
}

// The three levelled bands summed, the drive's make-up taken off and the output
// gain applied.
template <class M>
typename M::V mixedOutput (typename M::V low, typename M::V mid, typename M::V high, typename M::V makeUp,
                           typename M::V outputGain) noexcept
{
    return ((mid + low) + high) / makeUp * outputGain;
}

// Gains that depend on a parameter alone.
inline double driveGainFor (double amount) noexcept { return std::exp (amount * 20.0 / 20.0 * lnTen()); }
inline double makeUpFor (double amount) noexcept { return std::exp (amount * 16.0 / 20.0 * lnTen()); }
inline double outputGainFor (double output) noexcept { return std::exp ((12.0 * output - 6.0) / 20.0 * lnTen()); }
inline double attackMsFor (double snap) noexcept { return 18.0 * snap + 1.6; }
inline double bandRatioFor (double snap) noexcept { return 30.0 - 5.0 * snap; }
inline double bandKneeFor (double snap) noexcept { return 6.0 - 5.0 * snap; }
} // namespace harlune::formulas
