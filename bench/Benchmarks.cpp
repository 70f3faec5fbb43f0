/*
 * Measures how fast the multiband engine and the whole processor run at 48 kHz on synthetic stereo
 * input. One benchmark feeds the engine one sample pair at a time. Another runs its block path
 * with each kernel set the machine supports, in 512-sample blocks. A third pushes full host-sized
 * buffers through HarluneAudioProcessor in single and double precision. Every benchmark ends by
 * calling addCounters with the sample pairs handled per iteration, so all runs report the same two
 * rates.
 */
#include "HarluneAudioProcessor.h"
#include "MultibandDynamics.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

// Throughput of the signal path at 48 kHz. Two counters make the figures easy
// to read: time_per_sample (per stereo sample pair) and realtime_factor (seconds
// of stereo audio processed per second of one core).

namespace
{
// Both the tone phases in testSignal and the realtime_factor counter are based on this rate.
constexpr double sampleRate = 48000.0;

// Programme-like material: two tones and noise, loud enough that every band's
// gain computer works in its knee and beyond rather than idling.
std::vector<double> testSignal (size_t length, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> noise (-0.25, 0.25);
    std::vector<double> signal (length);

    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / sampleRate;
        // The 110 Hz tone lies below the 500 Hz low-pass setting and the 6 kHz tone above the 4
        // kHz high-pass setting, so both the low and the high band carry signal; peaks reach at
        // most 0.5 + 0.3 + 0.25 = 1.05.
        signal[i] = 0.5 * std::sin (2.0 * M_PI * 110.0 * t) + 0.3 * std::sin (2.0 * M_PI * 6000.0 * t) + noise (random);
    }

    return signal;
}

void addCounters (benchmark::State& state, int64_t samplesPerIteration)
{
    // Total sample pairs over the run; with 4800 pairs per iteration, 1000 iterations give 4.8
    // million.
    const auto samples = (double) (state.iterations() * samplesPerIteration);
    // kIsRate divides by the measured time and kInvert flips the result, giving seconds per sample
    // pair.
    state.counters["time_per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of audio per second measured: 4800 pairs are 0.1 s, so an iteration taking 1 ms
    // reads as 100.
    state.counters["realtime_factor"] = benchmark::Counter (samples / sampleRate, benchmark::Counter::kIsRate);
}

void engineStereoSample (benchmark::State& state)
{
    constexpr size_t length = 4800;
    const auto left = testSignal (length, 1);
    const auto right = testSignal (length, 2);
    MultibandDynamics engine;
    engine.setLowPass (sampleRate, 500.0, 0.8);
    engine.setHighPass (sampleRate, 4000.0, 0.8);
    double outLeft = 0.0, outRight = 0.0;

    // The engine keeps its filter and envelope state across iterations, so only the first pass
    // starts from rest.
    for (auto _ : state)
    {
        for (size_t i = 0; i < length; ++i)
        {
            // The constants 0.5, 0.6 and 0.5 match the arrays the block benchmark passes, so the
            // two paths do the same work.
            engine.processSample (left[i], right[i], outLeft, outRight, sampleRate, 0.5, 0.6, 0.5, false);
            benchmark::DoNotOptimize (outLeft);
            benchmark::DoNotOptimize (outRight);
        }
    }

    addCounters (state, (int64_t) length);
}
BENCHMARK (engineStereoSample);

// The block path with one set of kernels, 512-sample blocks and every
// parameter value passed per sample, as the processor passes them.
void engineBlock (benchmark::State& state, harlune::EngineInstructionSet set)
{
    const auto* kernels = harlune::engineKernelsFor (set);

    // Returning before the loop skips the run and its counters, so missing instruction sets show
    // as errors rather than as figures.
    if (kernels == nullptr)
    {
        state.SkipWithError ("this machine cannot run these kernels");
        return;
    }

    constexpr size_t length = 4800;
    constexpr int blockSize = 512;
    const auto left = testSignal (length, 1);
    const auto right = testSignal (length, 2);
    const std::vector<double> amount (blockSize, 0.5), snap (blockSize, 0.6), output (blockSize, 0.5);
    std::vector<double> outLeft (length), outRight (length);
    MultibandDynamics engine;
    engine.prepare (sampleRate);
    engine.setLowPass (sampleRate, 500.0, 0.8);
    engine.setHighPass (sampleRate, 4000.0, 0.8);

    for (auto _ : state)
    {
        for (size_t start = 0; start < length; start += blockSize)
        {
            // 4800 = 9 × 512 + 192, so each pass makes nine full blocks and a last one of 192
            // samples.
            const int n = (int) std::min<size_t> (blockSize, length - start);
            engine.processBlock (left.data() + start, right.data() + start, outLeft.data() + start,
                                 outRight.data() + start, n, sampleRate, amount.data(), snap.data(), output.data(),
                                 false, *kernels);
        }

        // Marking the outputs once per pass stops the compiler from dropping the block calls as
        // dead stores.
        benchmark::DoNotOptimize (outLeft.data());
        benchmark::DoNotOptimize (outRight.data());
        benchmark::ClobberMemory();
    }

    state.SetLabel (kernels->name);
    addCounters (state, (int64_t) length);
}
BENCHMARK_CAPTURE (engineBlock, scalar, harlune::EngineInstructionSet::scalar);
BENCHMARK_CAPTURE (engineBlock, sse4, harlune::EngineInstructionSet::sse4);
BENCHMARK_CAPTURE (engineBlock, avx2, harlune::EngineInstructionSet::avx2);
BENCHMARK_CAPTURE (engineBlock, avx512, harlune::EngineInstructionSet::avx512);

template <typename Sample>
void processBlock (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    HarluneAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    // Precision must be set before prepareToPlay so the processor prepares for the sample type the
    // buffer holds.
    processor.setProcessingPrecision (std::is_same_v<Sample, double> ? juce::AudioProcessor::doublePrecision
                                                                      : juce::AudioProcessor::singlePrecision);
    processor.prepareToPlay (sampleRate, blockSize);

    // Both channels come from one buffer laid end to end: channel 0 reads indices 0 to blockSize −
    // 1, channel 1 reads the next blockSize.
    const auto source = testSignal ((size_t) blockSize * 2, 3);
    juce::AudioBuffer<Sample> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        // Fresh input every block, as a host would deliver it.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, (Sample) source[(size_t) (channel * blockSize + i)]);

        processor.processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }

    processor.releaseResources();
    // Counters count sample pairs per block, so 64- and 512-sample runs compare per sample.
    addCounters (state, blockSize);
}
BENCHMARK_TEMPLATE (processBlock, double)->Arg (64)->Arg (512);
BENCHMARK_TEMPLATE (processBlock, float)->Arg (64)->Arg (512);
} // namespace

int main (int argc, char** argv)
{
    // Keeps JUCE's message and GUI systems alive for the whole run, which the processor objects
    // may rely on.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    // Leftover arguments that neither library understood end the program with status 1 before
    // anything runs.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
