/*
 * Hands out the engine's kernel tables: a scalar table built from the shared stage templates over
 * one-lane plain doubles and, in a SIMD build, vector tables that are offered only where the
 * running machine supports them. engineKernelsFor answers for one instruction set and gives null
 * when the build or the machine lacks it. bestEngineKernels tries the widest set first and falls
 * back to scalar, settling its choice on the first call. The machine's features are read once and
 * kept for the life of the module.
 */
#include "EngineKernelBody.h"

#include <initializer_list>

#if HARLUNE_ENGINE_SIMD
 #include <cpuid.h>
#endif

namespace
{
// One lane of plain doubles: the interleaved load and store move the two channels of a single
// sample, so every stage template runs unchanged with lanes = 1.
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
    // With one lane, smoothEnvelopes works in groups = 2 / 1 = 2, so each channel's envelope runs
    // as its own chain.
    harlune::kernelbody::smoothEnvelopes<ScalarLanes> (stage, numSamples);
}

void renderOutputScalar (const harlune::OutputStage& stage, int numSamples) noexcept
{
    harlune::kernelbody::renderOutput<ScalarLanes> (stage, numSamples);
}

// Aggregate initialisation is positional, so these entries must follow the order in which
// EngineKernels declares its members.
const harlune::EngineKernels scalarKernels {
    "scalar", &measurePeaksScalar, &shapeBandScalar, &smoothEnvelopesScalar, &renderOutputScalar,
};

#if HARLUNE_ENGINE_SIMD
// What the processor offers and the operating system has enabled, read with
// CPUID and XGETBV directly: the compilers' own checks do not know the same
// feature names (clang has no "f16c"), and this way every compiler builds the
// same choice. Vector registers wider than 128 bits are usable only where the
// operating system saves them on a context switch (XCR0), which the processor
// reports through OSXSAVE.
struct MachineFeatures
{
    bool sse4 = false;
    bool avx2 = false;
    bool avx512 = false;
};

bool bitSet (unsigned int word, int bit) noexcept { return ((word >> bit) & 1u) != 0; }

MachineFeatures readMachineFeatures() noexcept
{
    MachineFeatures features;
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;

    // Without leaf 1 no feature flags can be read, so every set stays false and only scalar is
    // offered.
    if (__get_cpuid_max (0, nullptr) < 1 || ! __get_cpuid (1, &eax, &ebx, &ecx, &edx))
        return features;

    const unsigned int leaf1ecx = ecx;
    const bool ssse3 = bitSet (leaf1ecx, 9), sse41 = bitSet (leaf1ecx, 19), sse42 = bitSet (leaf1ecx, 20);
    const bool fma = bitSet (leaf1ecx, 12), osxsave = bitSet (leaf1ecx, 27);
    const bool avx = bitSet (leaf1ecx, 28), f16c = bitSet (leaf1ecx, 29);

    unsigned int leaf7ebx = 0;

    // When leaf 7 is absent, leaf7ebx stays 0, which makes the AVX2, BMI and AVX-512 flags all
    // false.
    if (__get_cpuid_max (0, nullptr) >= 7 && __get_cpuid_count (7, 0, &eax, &ebx, &ecx, &edx))
        leaf7ebx = ebx;

    const bool bmi = bitSet (leaf7ebx, 3), avx2 = bitSet (leaf7ebx, 5), bmi2 = bitSet (leaf7ebx, 8);
    const bool avx512f = bitSet (leaf7ebx, 16), avx512dq = bitSet (leaf7ebx, 17);
    const bool avx512bw = bitSet (leaf7ebx, 30), avx512vl = bitSet (leaf7ebx, 31);

    // XGETBV faults where the operating system has not enabled it.
    unsigned int xcr0 = 0;

    if (osxsave)
    {
        unsigned int high = 0;
        __asm__ volatile ("xgetbv" : "=a" (xcr0), "=d" (high) : "c" (0));
    }

    // Bits 1 and 2 must both be set: an xcr0 of 0x7 passes, but 0x3 (no AVX state saved) fails.
    const bool osSavesYmm = (xcr0 & 0x6u) == 0x6u;            // SSE and AVX state
    const bool osSavesZmm = osSavesYmm && (xcr0 & 0xe0u) == 0xe0u; // opmask and both halves of ZMM

    features.sse4 = ssse3 && sse41 && sse42;
    // Each level requires the one below it, so avx512 being true implies that avx2 and sse4 are
    // true as well.
    features.avx2 = features.sse4 && osSavesYmm && avx && avx2 && fma && f16c && bmi && bmi2;
    features.avx512 = features.avx2 && osSavesZmm && avx512f && avx512vl && avx512dq && avx512bw;
    return features;
}

bool machineRuns (harlune::EngineInstructionSet set) noexcept
{
    using Set = harlune::EngineInstructionSet;
    // The features are read on the first call only; the language makes the initialisation of this
    // static thread-safe.
    static const MachineFeatures features = readMachineFeatures();

    switch (set)
    {
        case Set::scalar: return true;
        case Set::sse4: return features.sse4;
        case Set::avx2: return features.avx2;
        case Set::avx512: return features.avx512;
    }

    // This is reached only for a value outside the listed enumerators.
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
    // Scalar needs no machine check and exists in every build.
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

    // In a build without SIMD, every set except scalar ends here with null.
    return nullptr;
}

const harlune::EngineKernels& harlune::bestEngineKernels() noexcept
{
    // The lambda runs once; because the order is avx512, then avx2, then sse4, the widest set the
    // machine runs wins, and scalar is used when none does.
    static const EngineKernels* const best = []
    {
        for (auto set : { EngineInstructionSet::avx512, EngineInstructionSet::avx2, EngineInstructionSet::sse4 })
            if (auto* kernels = engineKernelsFor (set))
                return kernels;

        return &scalarKernels;
    }();

    return *best;
}
