#include "EngineKernelBody.h"

#include <initializer_list>

namespace
{
struct ScalarLanes : harlune::formulas::ScalarMath
{
    static constexpr int lanes = 1;

    static V load (const double* p) noexcept { return *p; }
    static void store (V v, double* p) noexcept { *p = v; }
    static void loadInterleaved (const double* p, V& first, V& second) noexcept
    {
        first = p[0];
        second = p[1];
    }
    static void storeInterleaved (V first, V second, double* p) noexcept
    {
        p[0] = first;
        p[1] = second;
    }
    static Mask equal (V a, V b) noexcept { return a == b; }
};

void measurePeaksScalar (const harlune::PeakStage& stage, int numSamples) noexcept
{
    harlune::kernelbody::measurePeaks<ScalarLanes> (stage, numSamples);
}

void shapeBandScalar (const harlune::BandShaping& band, int numSamples) noexcept
{
    harlune::kernelbody::shapeBand<ScalarLanes> (band, numSamples);
}

void smoothEnvelopesScalar (const harlune::EnvelopeStage& stage, int numSamples) noexcept
{
    harlune::kernelbody::smoothEnvelopes<ScalarLanes> (stage, numSamples);
}

void renderOutputScalar (const harlune::OutputStage& stage, int numSamples) noexcept
{
    harlune::kernelbody::renderOutput<ScalarLanes> (stage, numSamples);
}

const harlune::EngineKernels scalarKernels {
    "scalar", &measurePeaksScalar, &shapeBandScalar, &smoothEnvelopesScalar, &renderOutputScalar,
};

#if HARLUNE_ENGINE_SIMD
// The compiler's CPU check looks at the operating system's support as well
// (saved vector registers), not only at what the processor offers.
bool machineRuns (harlune::EngineInstructionSet set) noexcept
{
    using Set = harlune::EngineInstructionSet;
    __builtin_cpu_init();

    const bool sse4 = __builtin_cpu_supports ("ssse3") && __builtin_cpu_supports ("sse4.1")
                      && __builtin_cpu_supports ("sse4.2");
    const bool avx2 = sse4 && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma")
                      && __builtin_cpu_supports ("bmi") && __builtin_cpu_supports ("bmi2")
                      && __builtin_cpu_supports ("f16c");
    const bool avx512 = avx2 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
                        && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512bw");

    switch (set)
    {
        case Set::scalar: return true;
        case Set::sse4: return sse4;
        case Set::avx2: return avx2;
        case Set::avx512: return avx512;
    }

    return false;
}
#endif
} // namespace

const harlune::EngineKernels& harlune::scalarEngineKernels() noexcept
{
    return scalarKernels;
}

const harlune::EngineKernels* harlune::engineKernelsFor (EngineInstructionSet set) noexcept
{
    if (set == EngineInstructionSet::scalar)
        return &scalarKernels;

#if HARLUNE_ENGINE_SIMD
    if (! machineRuns (set))
        return nullptr;

    switch (set)
    {
        case EngineInstructionSet::sse4: return &kernels::sse4;
        case EngineInstructionSet::avx2: return &kernels::avx2;
        case EngineInstructionSet::avx512: return &kernels::avx512;
        case EngineInstructionSet::scalar: break;
    }
#endif

    return nullptr;
}

const harlune::EngineKernels& harlune::bestEngineKernels() noexcept
{
    static const EngineKernels* const best = []
    {
        for (auto set : { EngineInstructionSet::avx512, EngineInstructionSet::avx2, EngineInstructionSet::sse4 })
            if (auto* kernels = engineKernelsFor (set))
                return kernels;

        return &scalarKernels;
    }();

    return *best;
}
