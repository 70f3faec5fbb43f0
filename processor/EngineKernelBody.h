#pragma once

#include "DynamicsFormulas.h"
#include "EngineKernels.h"

// The block path's stages, written once over a math type that adds to the
// formulas' needs: `lanes`, unaligned `load` and `store`, `loadInterleaved`
// and `storeInterleaved` (two channels, interleaved in memory) and `equal`.
// Instantiated with plain doubles in the scalar kernels and with each
// instruction set's vectors in the SIMD kernels. The smoothing takes a second
// math type, P, whose values hold one band's two channels (or one channel).

namespace harlune::kernelbody
{
template <class M>
void measurePeaks (const PeakStage& stage, int numSamples) noexcept
{
    for (int b = 0; b < 3; ++b)
        for (int k = 0; k < numSamples; k += M::lanes)
            M::store (formulas::peakOf<M> (M::load (stage.band[b][0] + k), M::load (stage.band[b][1] + k)),
                      stage.peak[b] + k);
}

template <class M>
void shapeBand (const BandShaping& band, int numSamples) noexcept
{
    using V = typename M::V;
    namespace f = formulas;

    const V threshold = M::set (band.thresholdDb);
    const V link = M::set (band.link);
    const V sampleRate = M::set (band.sampleRate);

    for (int k = 0; k < numSamples; k += M::lanes)
    {
        const V left = M::load (band.left + k);
        const V right = M::load (band.right + k);
        const V peak = M::load (band.peak + k);
        const V sum = M::load (band.rmsSum + k);
        const V length = M::load (band.windowLength + k);

        // A band without its window measures each sample alone: the RMS is the peak.
        const V rms = M::select (M::equal (length, M::set (0.0)), sum, f::rootMeanSquare<M> (sum, length));
        const V releaseMs = f::releaseTimeMs<M> (rms, peak, f::shortestReleaseMs, f::longestReleaseMs);
        M::store (f::smoothingCoefficient<M> (band.lnOnePercent, sampleRate, releaseMs), band.releaseCoeff + k);

        const V ratio = M::load (band.ratio + k);
        const V knee = M::load (band.kneeDb + k);
        const V gainLeft = f::staticGainDb<M> (f::levelDb<M> (left), threshold, ratio, knee);
        const V gainRight = f::staticGainDb<M> (f::levelDb<M> (right), threshold, ratio, knee);
        const V linked = f::smallerOf<M> (gainLeft, gainRight);
        M::storeInterleaved (f::linkedTargetDb<M> (gainLeft, linked, link),
                             f::linkedTargetDb<M> (gainRight, linked, link), band.targets + 2 * k);
    }
}

// The envelopes' recursion: each step needs the one before, so this runs
// sample by sample, with the three bands' chains side by side.
template <class P>
void smoothEnvelopes (const EnvelopeStage& stage, int numSamples) noexcept
{
    using V = typename P::V;
    constexpr int groups = 2 / P::lanes;
    const V floorDb = P::set (stage.floorDb);
    V envelope[3][groups];

    for (int b = 0; b < 3; ++b)
        for (int g = 0; g < groups; ++g)
            envelope[b][g] = P::load (stage.state[b] + g * P::lanes);

    for (int k = 0; k < numSamples; ++k)
    {
        const V attack = P::set (stage.attackCoeff[k]);

        for (int b = 0; b < 3; ++b)
        {
            const V release = P::set (stage.releaseCoeff[b][k]);

            for (int g = 0; g < groups; ++g)
            {
                double* const slot = stage.envelopes[b] + 2 * k + g * P::lanes;
                envelope[b][g] = formulas::nextEnvelopeDb<P> (envelope[b][g], P::load (slot), attack, release, floorDb);
                P::store (envelope[b][g], slot);
            }
        }
    }

    for (int b = 0; b < 3; ++b)
        for (int g = 0; g < groups; ++g)
            P::store (envelope[b][g], stage.state[b] + g * P::lanes);
}

template <class M>
void renderOutput (const OutputStage& stage, int numSamples) noexcept
{
    using V = typename M::V;
    namespace f = formulas;

    for (int k = 0; k < numSamples; k += M::lanes)
    {
        V results[2][3];

        for (int b = 0; b < 3; ++b)
        {
            V envelopeLeft, envelopeRight;
            M::loadInterleaved (stage.envelopes[b] + 2 * k, envelopeLeft, envelopeRight);
            results[0][b] = M::load (stage.band[b][0] + k) * f::decibelsToGain<M> (envelopeLeft, stage.lnTen);
            results[1][b] = M::load (stage.band[b][1] + k) * f::decibelsToGain<M> (envelopeRight, stage.lnTen);
        }

        const V makeUp = M::load (stage.makeUp + k);
        const V outputGain = M::load (stage.outputGain + k);
        M::store (f::mixedOutput<M> (results[0][0], results[0][1], results[0][2], makeUp, outputGain), stage.outLeft + k);
        M::store (f::mixedOutput<M> (results[1][0], results[1][1], results[1][2], makeUp, outputGain), stage.outRight + k);
    }
}
} // namespace harlune::kernelbody
