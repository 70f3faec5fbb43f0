#include "HarluneAudioProcessor.h"
#include "MultibandDynamics.h"
#include "ParameterAssignment.h"

#include <gtest/gtest.h>

#include "ParameterHelpers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace harlune::test;

constexpr double rate = 48000.0;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

using Channel = std::vector<double>;

// The three continuous settings as the audio thread sees them: the
// parameters' float values widened to double.
struct Settings
{
    double amount, snap, output;

    static Settings of (const HarluneAudioProcessor& p)
    {
        return { p.amountParameter->get(), p.snapParameter->get(), p.outputParameter->get() };
    }
};

void setSettings (HarluneAudioProcessor& p, float amount, float snap, float output)
{
    hostSide (p.amountParameter).setValue (amount);
    hostSide (p.snapParameter).setValue (snap);
    hostSide (p.outputParameter).setValue (output);
}

// What a host does before it starts the audio: tell the rate, then prepare.
void prepare (HarluneAudioProcessor& p, double sampleRate, int blockSize = 512)
{
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
}

// Music-like material that makes every band of the engine work: a pumping bass,
// a mid tone, a high tone and some noise, different on the two sides.
Channel makeSignal (int numSamples, int seed, double level = 0.8)
{
    juce::Random random (seed);
    Channel x ((size_t) numSamples);
    const double phase = 0.3 * seed;

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / rate;
        const double pump = 0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 3.0 * t + phase);
        x[(size_t) i] = level * (0.6 * pump * std::sin (2.0 * juce::MathConstants<double>::pi * 90.0 * t + phase)
                                 + 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 1300.0 * t)
                                 + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 7100.0 * t + phase)
                                 + 0.15 * (2.0 * random.nextDouble() - 1.0));
    }

    return x;
}

// The engine driven directly, with the values a test says the processor should
// have handed it for each sample, through the engine's block path with the
// kernels the processor uses (the engine tests hold that path to the per-sample
// formulas).
struct Reference
{
    explicit Reference (double sampleRate = rate) : fs (sampleRate) {}

    void block (const double* inL, const double* inR, double* outL, double* outR, int numSamples,
                const std::function<Settings (int)>& settingsAt, bool mono = false)
    {
        engine.setLowPass (fs, 500.0, 0.8);
        engine.setHighPass (fs, 4000.0, 0.8);

        std::vector<double> amount ((size_t) numSamples), snap ((size_t) numSamples), output ((size_t) numSamples);
        for (int k = 0; k < numSamples; ++k)
        {
            const auto s = settingsAt (k);
            amount[(size_t) k] = s.amount;
            snap[(size_t) k] = s.snap;
            output[(size_t) k] = s.output;
        }

        engine.processBlock (inL, inR, outL, outR, numSamples, fs, amount.data(), snap.data(), output.data(), mono,
                             harlune::bestEngineKernels());
    }

    void block (const double* inL, const double* inR, double* outL, double* outR, int numSamples, Settings s,
                bool mono = false)
    {
        block (inL, inR, outL, outR, numSamples, [s] (int) { return s; }, mono);
    }

    MultibandDynamics engine;
    double fs;
};

juce::AudioBuffer<double> makeBuffer (const std::vector<Channel>& channels)
{
    const int numSamples = channels.empty() ? 0 : (int) channels[0].size();
    juce::AudioBuffer<double> buffer ((int) channels.size(), numSamples);
    for (int c = 0; c < (int) channels.size(); ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, channels[(size_t) c][(size_t) i]);
    return buffer;
}

juce::AudioBuffer<float> narrowed (const juce::AudioBuffer<double>& source)
{
    juce::AudioBuffer<float> buffer;
    buffer.makeCopyOf (source);
    return buffer;
}

template <typename T>
void run (juce::AudioProcessor& p, juce::AudioBuffer<T>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

// One block of these channels through the processor, handed back as it left it.
juce::AudioBuffer<double> processed (juce::AudioProcessor& p, const std::vector<Channel>& channels)
{
    auto buffer = makeBuffer (channels);
    run (p, buffer);
    return buffer;
}

template <typename A, typename B>
testing::AssertionResult sameBits (const A* actual, const B* expected, int numSamples)
{
    static_assert (sizeof (A) == sizeof (B));

    for (int i = 0; i < numSamples; ++i)
        if (std::memcmp (actual + i, expected + i, sizeof (A)) != 0)
            return testing::AssertionFailure() << "first difference at sample " << i << " of " << numSamples
                                               << ": " << actual[i] << " instead of " << expected[i];

    return testing::AssertionSuccess();
}

template <typename T>
testing::AssertionResult sameBits (const juce::AudioBuffer<T>& actual, int channel, const std::vector<T>& expected)
{
    if ((size_t) actual.getNumSamples() != expected.size())
        return testing::AssertionFailure() << "length " << actual.getNumSamples() << " instead of " << expected.size();

    return sameBits (actual.getReadPointer (channel), expected.data(), actual.getNumSamples());
}

// One stereo block through the processor in each precision: both come back
// exactly as they went in.
void expectPassesUntouched (juce::AudioProcessor& p, const Channel& left, const Channel& right)
{
    auto doubles = processed (p, { left, right });
    EXPECT_TRUE (sameBits (doubles, 0, left));
    EXPECT_TRUE (sameBits (doubles, 1, right));

    const auto original = narrowed (makeBuffer ({ left, right }));
    auto floats = original;
    run (p, floats);

    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE (sameBits (floats.getReadPointer (c), original.getReadPointer (c), original.getNumSamples()))
            << "channel " << c;
}

// A band's window that has not taken a single value yet (its length is the
// one for the rate it was made for).
bool windowIsEmpty (const MultibandDynamics& engine, int band)
{
    if (engine.rmsWindow[band] == nullptr)
        return false;

    for (int32_t i = 0; i < MultibandDynamics::windowLengthFor (engine.rmsSampleRate[band]); ++i)
        if (engine.rmsWindow[band][(size_t) i] != 0.0)
            return false;

    return engine.rmsPosition[band] == 0 && engine.rmsSum[band] == 0.0 && engine.rmsLastRemoved[band] == 0.0;
}

bool windowIsUnused (const MultibandDynamics& engine, int band, double sampleRate)
{
    return engine.rmsSampleRate[band] == sampleRate && windowIsEmpty (engine, band);
}

// No sample has reached the engine since it was created or prepared: the
// windows that a prepare made are still empty.
bool engineUntouched (const MultibandDynamics& engine)
{
    for (int band = 0; band < 4; ++band)
        if (engine.rmsWindow[band] != nullptr && ! windowIsEmpty (engine, band))
            return false;

    for (const auto& channel : engine.envelopeDb)
        for (double value : channel)
            if (value != 0.0)
                return false;

    for (const auto& filter : engine.x1)
        for (double value : filter)
            if (value != 0.0)
                return false;

    return true;
}

class BlockProcessing : public testing::Test
{
protected:
    void SetUp() override
    {
        prepare (processor, rate);
        setSettings (processor, 0.8f, 0.3f, 0.65f);
    }

    HarluneAudioProcessor processor;
};
} // namespace

//==============================================================================
TEST_F (BlockProcessing, EnableOffPassesAudioBitExactlyInBothPrecisions)
{
    const int n = 64;
    Channel left = makeSignal (n, 1), right = makeSignal (n, 2);
    const double oddValues[] = { 0.0, -0.0, 1e-9, -4.9e-324, 1e30, -1.0, 1.0, infinity, -infinity, notANumber };
    for (size_t i = 0; i < std::size (oddValues); ++i)
        left[i * 3] = right[i * 5] = oddValues[i];

    // Let the engine run first, so that "off" is not just an idle engine.
    auto warmUp = processed (processor, { makeSignal (256, 3), makeSignal (256, 4) });

    for (const float offValue : { 0.0f, 0.3f, std::nextafter (0.5f, 0.0f) })
    {
        SCOPED_TRACE (offValue);
        hostSide (processor.enableParameter).setValue (offValue);

        expectPassesUntouched (processor, left, right);
    }
}

TEST_F (BlockProcessing, StereoBlocksAreTheEngineSampleBySample)
{
    Reference reference;
    const Settings settings = Settings::of (processor);

    for (const int n : { 512, 1, 7, 0, 1000, 3 })
    {
        SCOPED_TRACE (n);
        const Channel left = makeSignal (n, n + 10), right = makeSignal (n, n + 20);
        Channel expectedL ((size_t) n), expectedR ((size_t) n);
        reference.block (left.data(), right.data(), expectedL.data(), expectedR.data(), n, settings);

        auto buffer = makeBuffer ({ left, right });
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        processor.processBlock (buffer, midi);

        EXPECT_TRUE (sameBits (buffer, 0, expectedL));
        EXPECT_TRUE (sameBits (buffer, 1, expectedR));
        ASSERT_EQ (midi.getNumEvents(), 1);
        EXPECT_TRUE ((*midi.begin()).getMessage().isNoteOn());
    }
}

// The processor against the engine's per-sample path: at every rate a host
// may run, with settings that change between blocks of odd sizes (some larger
// than announced), the double-precision output stays within 1e-12 of full
// scale, and the single-precision output is that output rounded.
TEST (BlockProcessingAccuracy, ProcessorStaysWithinOneInATrillionOfThePerSampleEngine)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0, 192000.0, 8000.0, 768000.0 })
    {
        SCOPED_TRACE (fs);
        HarluneAudioProcessor doubles, floats;
        for (auto* p : { &doubles, &floats })
            prepare (*p, fs, 512);

        MultibandDynamics perSample;
        perSample.setLowPass (fs, 500.0, 0.8);
        perSample.setHighPass (fs, 4000.0, 0.8);

        const int total = MultibandDynamics::windowLengthFor (fs) + 3000;
        double largest = 0.0;
        int start = 0, floatMismatches = 0;

        for (int block = 0; start < total; ++block)
        {
            constexpr int sizes[] = { 512, 77, 1024, 1, 300 };
            const int n = std::min (sizes[block % 5], total - start);
            const float amount = block % 3 == 0 ? 0.9f : 0.4f, snap = 0.1f * (float) (block % 10),
                        output = block % 2 == 0 ? 0.5f : 0.75f;
            for (auto* p : { &doubles, &floats })
                setSettings (*p, amount, snap, output);

            // The same input for both precisions: values a float holds exactly.
            Channel left = makeSignal (n, block + 1, 1.4), right = makeSignal (n, block + 2, 0.9);
            for (auto* channel : { &left, &right })
                for (auto& x : *channel)
                    x = (double) (float) x;

            auto asDouble = makeBuffer ({ left, right });
            auto asFloat = narrowed (asDouble);
            run (doubles, asDouble);
            run (floats, asFloat);

            const Settings s = Settings::of (doubles);
            for (int k = 0; k < n; ++k)
            {
                double l = 0.0, r = 0.0;
                perSample.processSample (left[(size_t) k], right[(size_t) k], l, r, fs, s.amount, s.snap, s.output, false);
                largest = std::max ({ largest, std::abs (asDouble.getSample (0, k) - l), std::abs (asDouble.getSample (1, k) - r) });
                for (int c = 0; c < 2; ++c)
                    floatMismatches += asFloat.getSample (c, k) != (float) asDouble.getSample (c, k);
            }

            start += n;
        }

        EXPECT_LE (largest, 1e-12);
        EXPECT_EQ (floatMismatches, 0);
    }
}

TEST_F (BlockProcessing, FloatPathIsTheDoublePathRoundedBack)
{
    HarluneAudioProcessor twin;
    prepare (twin, rate);
    setSettings (twin, 0.8f, 0.3f, 0.65f);

    // Prepared for 512: the larger blocks go through in pieces and must not show it.
    for (const int n : { 300, 1, 64, 0, 777, 1536, 1601 })
    {
        SCOPED_TRACE (n);
        auto asFloat = narrowed (makeBuffer ({ makeSignal (n, n + 1), makeSignal (n, n + 2) }));
        juce::AudioBuffer<double> asDouble;
        asDouble.makeCopyOf (asFloat);

        run (processor, asFloat);
        run (twin, asDouble);

        for (int c = 0; c < 2; ++c)
        {
            std::vector<float> expected ((size_t) n);
            for (int i = 0; i < n; ++i)
                expected[(size_t) i] = (float) asDouble.getSample (c, i);
            EXPECT_TRUE (sameBits (asFloat, c, expected));
        }
    }
}

// A single-precision block that the framework flags as cleared is silence,
// whatever its memory holds; it keeps the flag, and its memory, unless the
// engine writes into it.
TEST_F (BlockProcessing, ClearedFloatBlockIsTreatedAsSilence)
{
    HarluneAudioProcessor twin;
    prepare (twin, rate);
    setSettings (twin, 0.8f, 0.3f, 0.65f);

    // Both run first, so that silence in still gives a tail out.
    auto warmUp = processed (processor, { makeSignal (700, 1), makeSignal (700, 2) });
    auto twinWarmUp = processed (twin, { makeSignal (700, 1), makeSignal (700, 2) });

    for (const bool enabled : { true, false })
    {
        for (const int n : { 300, 1300 })
        {
            SCOPED_TRACE (testing::Message() << (enabled ? "on " : "off ") << n);
            hostSide (processor.enableParameter).setValue (enabled ? 1.0f : 0.0f);
            hostSide (twin.enableParameter).setValue (enabled ? 1.0f : 0.0f);

            juce::AudioBuffer<float> floats (2, n);
            floats.clear();
            // Stale memory behind the flag, as a host may leave it.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    const_cast<float*> (floats.getReadPointer (c))[i] = 0.25f;
            ASSERT_TRUE (floats.hasBeenCleared());

            juce::AudioBuffer<double> silence (2, n);
            silence.clear();
            run (processor, floats);
            run (twin, silence);

            EXPECT_EQ (floats.hasBeenCleared(), ! enabled);
            for (int c = 0; c < 2; ++c)
            {
                std::vector<float> expected ((size_t) n, 0.25f);
                if (enabled)
                    for (int i = 0; i < n; ++i)
                        expected[(size_t) i] = (float) silence.getSample (c, i);
                EXPECT_TRUE (sameBits (floats, c, expected)) << "channel " << c;
            }
        }
    }
}

//==============================================================================
// Mono can reach the processor through either of the framework's ways of
// setting the channel configuration.
class MonoLayout : public testing::TestWithParam<bool>
{
};

TEST_P (MonoLayout, WritesTheOneChannelAsTheEnginesLeftResult)
{
    const bool throughBusesLayout = GetParam();
    HarluneAudioProcessor processor;

    if (throughBusesLayout)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        ASSERT_TRUE (processor.setBusesLayout (layout));
        prepare (processor, rate);
    }
    else
    {
        processor.setPlayConfigDetails (1, 1, rate, 512);
        processor.prepareToPlay (rate, 512);
    }

    ASSERT_EQ (processor.getTotalNumInputChannels(), 1);
    ASSERT_EQ (processor.getTotalNumOutputChannels(), 1);
    setSettings (processor, 0.9f, 0.7f, 0.4f);

    Reference reference;
    const int n = 700;
    const Channel input = makeSignal (n, 5);
    Channel expected ((size_t) n);
    reference.block (input.data(), input.data(), expected.data(), nullptr, n, Settings::of (processor), true);

    auto buffer = processed (processor, { input });
    EXPECT_TRUE (sameBits (buffer, 0, expected));

    // A second channel in the buffer is no business of a mono processor: the
    // engine's right-hand result goes nowhere.
    const Channel next = makeSignal (n, 6), bystander = makeSignal (n, 7);
    reference.block (next.data(), next.data(), expected.data(), nullptr, n, Settings::of (processor), true);

    auto wide = processed (processor, { next, bystander });
    EXPECT_TRUE (sameBits (wide, 0, expected));
    EXPECT_TRUE (sameBits (wide, 1, bystander));
}

INSTANTIATE_TEST_SUITE_P (BlockProcessing, MonoLayout, testing::Bool(),
                          [] (const testing::TestParamInfo<bool>& param)
                          { return param.param ? "SetBusesLayout" : "SetPlayConfigDetails"; });

//==============================================================================
TEST_F (BlockProcessing, AutomationBetweenBlocksAppliesFromTheNextSample)
{
    Reference reference;
    const int sizes[] = { 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 1, 1, 233 };
    const float grid[] = { 0.0f, 1.0f, 0.25f, 0.731f, 0.5f, 0.999f, 0.001f, 0.6f };

    int block = 0;
    for (const int n : sizes)
    {
        SCOPED_TRACE (block);
        const float a = grid[(size_t) block % std::size (grid)];
        const float s = grid[(size_t) (block + 3) % std::size (grid)];
        const float o = grid[(size_t) (block + 5) % std::size (grid)];

        // Every way the values can arrive: a host write, a write that notifies
        // the host, and the program's own assignment.
        switch (block % 3)
        {
            case 0: setSettings (processor, a, s, o); break;
            case 1:
                processor.amountParameter->setValueNotifyingHost (a);
                processor.snapParameter->setValueNotifyingHost (s);
                processor.outputParameter->setValueNotifyingHost (o);
                break;
            default:
                harlune::assignValue (*processor.amountParameter, a);
                harlune::assignValue (*processor.snapParameter, s);
                harlune::assignValue (*processor.outputParameter, o);
                break;
        }

        const Channel left = makeSignal (n, block + 40), right = makeSignal (n, block + 80);
        Channel expectedL ((size_t) n), expectedR ((size_t) n);
        reference.block (left.data(), right.data(), expectedL.data(), expectedR.data(), n, Settings::of (processor));

        auto buffer = processed (processor, { left, right });
        ASSERT_TRUE (sameBits (buffer, 0, expectedL));
        ASSERT_TRUE (sameBits (buffer, 1, expectedR));
        ++block;
    }
}

// The message thread moves a knob while the audio thread is inside a long
// block. Where exactly the change lands is up to the scheduler; what must hold
// is that the block is the old setting up to some sample and the new setting
// from that sample on, with the switch somewhere inside the block.
TEST (BlockProcessingThreads, ChangeFromAnotherThreadTakesEffectInsideTheBlock)
{
    const int n = 1 << 17;
    const Channel left = makeSignal (n, 91), right = makeSignal (n, 92);

    // How long one such block takes here: only to aim the change at its middle.
    double blockSeconds = 0.0;
    {
        HarluneAudioProcessor calibration;
        prepare (calibration, rate);
        auto buffer = makeBuffer ({ left, right });
        const auto start = std::chrono::steady_clock::now();
        run (calibration, buffer);
        blockSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    struct Knob
    {
        const char* name;
        int index;
    };

    for (const auto& knob : { Knob { "Amount", 1 }, Knob { "Snap", 2 }, Knob { "Output", 3 } })
    {
        SCOPED_TRACE (knob.name);
        bool landedInside = false;

        // On a busy machine one block can take much more or much less than the
        // calibration said, so the wait is steered by where each try landed.
        double waitSeconds = blockSeconds * 0.5;

        for (int attempt = 0; attempt < 40 && ! landedInside; ++attempt)
        {
            HarluneAudioProcessor processor;
            prepare (processor, rate);
            setSettings (processor, 0.7f, 0.4f, 0.5f);
            const Settings before = Settings::of (processor);
            auto& parameter = hostSide (processor.getParameters()[knob.index]);

            auto buffer = makeBuffer ({ left, right });
            std::atomic<bool> started { false };
            std::thread audio ([&]
                               {
                                   started = true;
                                   run (processor, buffer);
                               });

            while (! started)
                std::this_thread::yield();
            std::this_thread::sleep_for (std::chrono::duration<double> (waitSeconds));
            parameter.setValueNotifyingHost (0.2f);
            audio.join();

            const Settings after = Settings::of (processor);

            Reference unchanged;
            Channel oldL ((size_t) n), oldR ((size_t) n);
            unchanged.block (left.data(), right.data(), oldL.data(), oldR.data(), n, before);

            int k = 0;
            while (k < n && buffer.getSample (0, k) == oldL[(size_t) k] && buffer.getSample (1, k) == oldR[(size_t) k])
                ++k;

            // Landed before or after the block: try again, waiting longer or shorter.
            if (k == 0)
            {
                waitSeconds *= 1.5;
                continue;
            }

            if (k == n)
            {
                waitSeconds *= 0.5;
                continue;
            }

            landedInside = true;
            Reference switched;
            Channel expectedL ((size_t) n), expectedR ((size_t) n);
            switched.block (left.data(), right.data(), expectedL.data(), expectedR.data(), n,
                            [&] (int i) { return i < k ? before : after; });

            EXPECT_TRUE (sameBits (buffer, 0, expectedL)) << "switch found at sample " << k;
            EXPECT_TRUE (sameBits (buffer, 1, expectedR)) << "switch found at sample " << k;
        }

        EXPECT_TRUE (landedInside) << "a change made during a block never showed inside that block";
    }
}

//==============================================================================
TEST_F (BlockProcessing, EnableOffBetweenBlocksFreezesTheEngineUntilItComesBack)
{
    Reference reference;
    const Settings settings = Settings::of (processor);
    const int n = 400;

    const Channel aL = makeSignal (n, 11), aR = makeSignal (n, 12);
    const Channel bL = makeSignal (n, 13), bR = makeSignal (n, 14);
    const Channel cL = makeSignal (n, 15), cR = makeSignal (n, 16);

    Channel expectedL ((size_t) n), expectedR ((size_t) n);

    auto a = processed (processor, { aL, aR });
    reference.block (aL.data(), aR.data(), expectedL.data(), expectedR.data(), n, settings);
    ASSERT_TRUE (sameBits (a, 0, expectedL));

    // Off for two blocks, reached by the two ways a switch goes off.
    harlune::assignValue (*processor.enableParameter, false);
    auto b = processed (processor, { bL, bR });
    EXPECT_TRUE (sameBits (b, 0, bL));
    EXPECT_TRUE (sameBits (b, 1, bR));

    hostSide (processor.enableParameter).setValue (0.2f);
    auto b2 = processed (processor, { bR, bL });
    EXPECT_TRUE (sameBits (b2, 0, bR));

    // Back on: the engine carries on from block A as if B had never happened.
    hostSide (processor.enableParameter).setValue (0.5f);
    auto c = processed (processor, { cL, cR });
    reference.block (cL.data(), cR.data(), expectedL.data(), expectedR.data(), n, settings);
    EXPECT_TRUE (sameBits (c, 0, expectedL));
    EXPECT_TRUE (sameBits (c, 1, expectedR));
}

TEST_F (BlockProcessing, ZeroSampleBlocksLeaveEverythingAsItWas)
{
    juce::AudioBuffer<double> emptyDoubles (2, 0);
    juce::AudioBuffer<float> emptyFloats (2, 0);
    juce::AudioBuffer<double> nothing (0, 0);

    run (processor, emptyDoubles);
    run (processor, emptyFloats);
    run (processor, nothing);
    EXPECT_TRUE (engineUntouched (*processor.dynamics)) << "an empty block must not start the engine";

    Reference reference;
    const Settings settings = Settings::of (processor);
    const int n = 256;

    for (int block = 0; block < 3; ++block)
    {
        const Channel left = makeSignal (n, block + 30), right = makeSignal (n, block + 33);
        Channel expectedL ((size_t) n), expectedR ((size_t) n);
        reference.block (left.data(), right.data(), expectedL.data(), expectedR.data(), n, settings);

        auto buffer = processed (processor, { left, right });
        run (processor, emptyDoubles);
        run (processor, emptyFloats);
        ASSERT_TRUE (sameBits (buffer, 0, expectedL));
        ASSERT_TRUE (sameBits (buffer, 1, expectedR));
    }
}

TEST_F (BlockProcessing, EveryPrepareStartsTheEngineFromScratch)
{
    const int n = 600;
    const Channel left = makeSignal (n, 50), right = makeSignal (n, 51);

    // releaseResources alone forgets nothing: the next block carries on.
    {
        Reference reference;
        Channel expectedL ((size_t) n), expectedR ((size_t) n);
        for (int block = 0; block < 2; ++block)
        {
            reference.block (left.data(), right.data(), expectedL.data(), expectedR.data(), n, Settings::of (processor));
            auto buffer = processed (processor, { left, right });
            ASSERT_TRUE (sameBits (buffer, 0, expectedL));
            processor.releaseResources();
        }
    }

    for (const double newRate : { rate, 44100.0, rate })
    {
        SCOPED_TRACE (newRate);
        // The prepare makes the windows for the new rate, still empty, so that
        // the first block need not.
        prepare (processor, newRate);
        for (int band = 0; band < 3; ++band)
            EXPECT_TRUE (windowIsUnused (*processor.dynamics, band, newRate)) << "band " << band;
        EXPECT_EQ (processor.dynamics->rmsWindow[3], nullptr);

        HarluneAudioProcessor fresh;
        prepare (fresh, newRate);
        setSettings (fresh, 0.8f, 0.3f, 0.65f);

        auto used = makeBuffer ({ left, right });
        auto reference = makeBuffer ({ left, right });
        run (processor, used);
        run (fresh, reference);
        EXPECT_TRUE (sameBits (used.getReadPointer (0), reference.getReadPointer (0), n));
        EXPECT_TRUE (sameBits (used.getReadPointer (1), reference.getReadPointer (1), n));

        processor.releaseResources();
    }
}

//==============================================================================
TEST_F (BlockProcessing, InputsBelowTheFlushLevelReachTheEngineAsZero)
{
    const double justBelow = std::nextafter (1e-8, 0.0);
    const double tiny[] = { justBelow, -justBelow, 5e-9, 4.9e-324, -2.2e-308, 1e-8, -1e-8, 2e-8 };

    // Isolated tiny values in silence, then tiny values inside real material.
    const int n = 600;
    Channel left ((size_t) n, 0.0), right ((size_t) n, 0.0);
    const Channel music = makeSignal (n, 60);
    for (int i = 300; i < n; ++i)
        left[(size_t) i] = right[(size_t) i] = music[(size_t) i];
    for (size_t i = 0; i < std::size (tiny); ++i)
    {
        left[20 + 30 * i] = tiny[i];
        right[25 + 30 * i] = -tiny[i];
        left[310 + 30 * i] = tiny[i];
        right[320 + 30 * i] = tiny[i];
    }

    const auto flushed = [] (Channel x)
    {
        for (double& v : x)
            if (std::abs (v) < 1e-8)
                v = 0.0;
        return x;
    };

    const Settings settings = Settings::of (processor);
    Reference clean, raw;
    Channel expectedL ((size_t) n), expectedR ((size_t) n), rawL ((size_t) n), rawR ((size_t) n);
    const Channel cleanL = flushed (left), cleanR = flushed (right);
    clean.block (cleanL.data(), cleanR.data(), expectedL.data(), expectedR.data(), n, settings);
    raw.block (left.data(), right.data(), rawL.data(), rawR.data(), n, settings);
    ASSERT_FALSE (sameBits (rawL.data(), expectedL.data(), n)) << "the material cannot tell flushing apart";

    auto buffer = processed (processor, { left, right });
    EXPECT_TRUE (sameBits (buffer, 0, expectedL));
    EXPECT_TRUE (sameBits (buffer, 1, expectedR));
}

// Chosen behaviour: a sample that is not a finite number is treated as
// silence on its way into the engine, so one bad sample from a host cannot
// poison the filters for the rest of the session.
TEST_F (BlockProcessing, NonFiniteInputsEnterTheEngineAsZero)
{
    const int n = 500;
    Channel left = makeSignal (n, 70), right = makeSignal (n, 71);
    const double bad[] = { notANumber, infinity, -infinity, -notANumber };
    for (size_t i = 0; i < std::size (bad); ++i)
    {
        left[10 + 40 * i] = bad[i];
        right[30 + 40 * i] = bad[(i + 1) % std::size (bad)];
        left[200 + 10 * i] = right[200 + 10 * i] = bad[i];
    }

    Channel cleanL = left, cleanR = right;
    for (auto* channel : { &cleanL, &cleanR })
        for (double& v : *channel)
            if (! std::isfinite (v))
                v = 0.0;

    const Settings settings = Settings::of (processor);
    HarluneAudioProcessor twin;
    prepare (twin, rate);
    setSettings (twin, 0.8f, 0.3f, 0.65f);

    Reference reference;
    Channel expectedL ((size_t) n), expectedR ((size_t) n);
    for (int block = 0; block < 2; ++block)
    {
        SCOPED_TRACE (block);
        reference.block (cleanL.data(), cleanR.data(), expectedL.data(), expectedR.data(), n, settings);

        auto doubles = processed (processor, { left, right });
        EXPECT_TRUE (sameBits (doubles, 0, expectedL));
        EXPECT_TRUE (sameBits (doubles, 1, expectedR));

        auto floats = narrowed (makeBuffer ({ left, right }));
        run (twin, floats);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (std::isfinite (floats.getSample (c, i))) << "channel " << c << " sample " << i;
    }
}

namespace
{
// Both processors get the same music; one of them has a burst of a bad value in
// the middle (opposite signs on the two sides). The hit one must never put out
// anything non-finite, and one second after the burst it must sound exactly as
// the one that never saw it (within 1e-9, or one step of a float sample).
template <typename Sample>
void expectRecoveryFrom (double badValue, int burstLength)
{
    constexpr int blockSize = 512;
    const int total = (int) (2.0 * rate);
    const int burstStart = (int) (0.25 * rate) + 7;
    const int settled = burstStart + burstLength + (int) rate;
    const Channel music[2] = { makeSignal (total, 80), makeSignal (total, 81) };

    HarluneAudioProcessor hit, clean;
    for (auto* p : { &hit, &clean })
    {
        prepare (*p, rate, blockSize);
        setSettings (*p, 0.8f, 0.3f, 0.65f);
    }

    double largestDifference = 0.0;

    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        juce::AudioBuffer<Sample> hitBlock (2, n), cleanBlock (2, n);

        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                const int k = start + i;
                const bool inBurst = k >= burstStart && k < burstStart + burstLength;
                cleanBlock.setSample (c, i, (Sample) music[c][(size_t) k]);
                hitBlock.setSample (c, i, inBurst ? (Sample) (c == 0 ? badValue : -badValue) : (Sample) music[c][(size_t) k]);
            }
        }

        run (hit, hitBlock);
        run (clean, cleanBlock);

        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                const Sample out = hitBlock.getSample (c, i);
                ASSERT_TRUE (std::isfinite (out)) << "channel " << c << " sample " << start + i;

                if (start + i >= settled)
                {
                    const Sample expected = cleanBlock.getSample (c, i);
                    const double tolerance = std::max (1.0e-9, (double) (std::nextafter (std::abs (expected), (Sample) 1.0e30) - std::abs (expected)));
                    const double difference = std::abs ((double) out - (double) expected);
                    largestDifference = std::max (largestDifference, difference);
                    ASSERT_LE (difference, tolerance) << "channel " << c << " sample " << start + i;
                }
            }
        }
    }

    testing::Test::RecordProperty ("largestDifferenceAfterOneSecond", std::to_string (largestDifference));
}

struct ExtremeBurst
{
    const char* what;
    double value;
    int length;
};

void PrintTo (const ExtremeBurst& b, std::ostream* os) { *os << b.what; }

class ExtremeDoubleSamples : public testing::TestWithParam<ExtremeBurst> {};
class ExtremeFloatSamples : public testing::TestWithParam<ExtremeBurst> {};
} // namespace

TEST_P (ExtremeDoubleSamples, LeaveTheOutputFiniteAndNoTraceOnceTheyAreGone)
{
    expectRecoveryFrom<double> (GetParam().value, GetParam().length);
}

TEST_P (ExtremeFloatSamples, LeaveTheOutputFiniteAndNoTraceOnceTheyAreGone)
{
    expectRecoveryFrom<float> (GetParam().value, GetParam().length);
}

INSTANTIATE_TEST_SUITE_P (
    BlockProcessing,
    ExtremeDoubleSamples,
    testing::Values (ExtremeBurst { "OneSampleOf1e308", 1.0e308, 1 },
                     ExtremeBurst { "LargestDouble", std::numeric_limits<double>::max(), 64 },
                     ExtremeBurst { "LargestFloat", (double) std::numeric_limits<float>::max(), 256 },
                     ExtremeBurst { "OneSampleOf1e300", 1.0e300, 1 },
                     ExtremeBurst { "BurstOf1e30", 1.0e30, 64 },
                     ExtremeBurst { "Plus120dB", 1.0e6, 480 },
                     ExtremeBurst { "Plus40dB", 100.0, 4800 },
                     ExtremeBurst { "Infinity", infinity, 64 },
                     ExtremeBurst { "NotANumber", notANumber, 64 }),
    [] (const testing::TestParamInfo<ExtremeBurst>& p) { return std::string (p.param.what); });

INSTANTIATE_TEST_SUITE_P (
    BlockProcessing,
    ExtremeFloatSamples,
    testing::Values (ExtremeBurst { "LargestFloat", (double) std::numeric_limits<float>::max(), 64 },
                     ExtremeBurst { "OneSampleOf1e30", 1.0e30, 1 },
                     ExtremeBurst { "Infinity", infinity, 64 },
                     ExtremeBurst { "NotANumber", notANumber, 64 }),
    [] (const testing::TestParamInfo<ExtremeBurst>& p) { return std::string (p.param.what); });

// Chosen behaviour: a value that is not a number, written by the host to any
// parameter in any form, changes nothing: the audio and the saved state are
// those of a twin that never received it, in both precisions.
TEST_F (BlockProcessing, NotANumberFromTheHostNeverReachesTheAudioOrTheState)
{
    HarluneAudioProcessor twin;
    prepare (twin, rate);
    setSettings (twin, 0.8f, 0.3f, 0.65f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int n = 256;

    for (int block = 0; block < 40; ++block)
    {
        SCOPED_TRACE (block);
        auto* parameter = processor.getParameters()[block % 4];
        auto& side = hostSide (parameter);
        const bool typed = block % 8 >= 4 && parameter != processor.enableParameter;
        side.setValue (typed ? side.getValueForText ("nan") : nan);

        const std::vector<Channel> music = { makeSignal (n, 90 + block), makeSignal (n, 190 + block) };

        if (block % 2 == 0)
        {
            auto ours = processed (processor, music);
            auto theirs = processed (twin, music);
            for (int c = 0; c < 2; ++c)
                ASSERT_TRUE (sameBits (ours.getReadPointer (c), theirs.getReadPointer (c), n)) << "channel " << c;
        }
        else
        {
            auto ours = narrowed (makeBuffer (music));
            auto theirs = narrowed (makeBuffer (music));
            run (processor, ours);
            run (twin, theirs);
            for (int c = 0; c < 2; ++c)
                ASSERT_TRUE (sameBits (ours.getReadPointer (c), theirs.getReadPointer (c), n)) << "channel " << c;
        }
    }

    juce::MemoryBlock ours, theirs;
    processor.getStateInformation (ours);
    twin.getStateInformation (theirs);
    EXPECT_EQ (ours, theirs);
    EXPECT_FALSE (ours.toString().containsIgnoreCase ("nan"));
}

//==============================================================================
// Chosen behaviour: where the 4 kHz crossover cannot exist (no rate yet, a
// nonsensical rate, or Nyquist at or below the corner) the block passes
// untouched and the engine is not fed, so it is still fresh once a usable
// rate arrives.
TEST (BlockProcessingRates, UnusableSampleRatesPassTheAudioAndSpareTheEngine)
{
    struct Case
    {
        const char* what;
        double sampleRate;
        bool prepared;
    };

    const Case cases[] = {
        { "never prepared", 0.0, false },
        { "prepared at zero", 0.0, true },
        { "negative", -48000.0, true },
        { "not a number", notANumber, true },
        { "7000 Hz", 7000.0, true },
        { "4000 Hz", 4000.0, true },
        { "1 Hz", 1.0, true },
        // Below 2.5 Hz the engine does not run, whatever the crossover's
        // coefficients happen to be; negative rates among these once gave
        // NaN and infinite audio from the second sample on.
        { "just below 2.5 Hz", std::nextafter (2.5, 0.0), true },
        { "0.5 Hz", 0.5, true },
        { "tiniest rate", std::numeric_limits<double>::denorm_min(), true },
        { "-0.5 Hz", -0.5, true },
        { "-1 Hz", -1.0, true },
        { "-2 Hz", -2.0, true },
        { "-3 Hz", -3.0, true },
        { "-4 Hz", -4.0, true },
        { "-100 Hz", -100.0, true },
        { "-250 Hz", -250.0, true },
        { "-500 Hz", -500.0, true },
        { "-700 Hz", -700.0, true },
        { "-1000 Hz", -1000.0, true },
        { "-44100 Hz", -44100.0, true },
        { "most negative", std::numeric_limits<double>::lowest(), true },
        { "infinite", infinity, true },
        { "minus infinite", -infinity, true },
        { "negative not a number", -notANumber, true },
    };

    const int n = 300;
    const Channel left = makeSignal (n, 80), right = makeSignal (n, 81);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HarluneAudioProcessor processor;
        if (c.prepared)
            prepare (processor, c.sampleRate);
        ASSERT_TRUE (processor.enableParameter->get());

        expectPassesUntouched (processor, left, right);

        EXPECT_TRUE (engineUntouched (*processor.dynamics));

        // A usable rate without a new prepare: the engine starts from zero.
        processor.setRateAndBufferSizeDetails (rate, 512);
        Reference reference;
        Channel expectedL ((size_t) n), expectedR ((size_t) n);
        reference.block (left.data(), right.data(), expectedL.data(), expectedR.data(), n, Settings::of (processor));

        auto later = processed (processor, { left, right });
        EXPECT_TRUE (sameBits (later, 0, expectedL));
        EXPECT_TRUE (sameBits (later, 1, expectedR));
    }
}

// A rate that the engine does not run at, arriving in the middle of a session
// without a prepare (as the framework may pass one on) and then replaced by a
// usable one: meanwhile the audio passes untouched in both precisions, and
// afterwards the engine carries on from where it stopped, exactly as if those
// blocks had never come.
TEST (BlockProcessingRates, SessionCarriesOnAfterAnUnusableRate)
{
    const int n = 512;

    for (const double unusable : { -1.0, -0.5, -700.0, 1.0, 2.4, notANumber, infinity, -infinity })
    {
        SCOPED_TRACE (unusable);
        HarluneAudioProcessor processor;
        prepare (processor, rate);
        setSettings (processor, 0.9f, 0.2f, 0.7f);
        Reference reference;
        const auto settings = Settings::of (processor);

        for (int block = 0; block < 9; ++block)
        {
            SCOPED_TRACE (block);
            const Channel left = makeSignal (n, 300 + block, 1.4), right = makeSignal (n, 400 + block, 1.4);
            const bool resting = block >= 3 && block < 6;
            processor.setRateAndBufferSizeDetails (resting ? unusable : rate, n);

            if (resting)
            {
                expectPassesUntouched (processor, left, right);
                continue;
            }

            Channel expectedL ((size_t) n), expectedR ((size_t) n);
            reference.block (left.data(), right.data(), expectedL.data(), expectedR.data(), n, settings);

            auto ours = processed (processor, { left, right });
            ASSERT_TRUE (sameBits (ours, 0, expectedL));
            ASSERT_TRUE (sameBits (ours, 1, expectedR));
        }
    }
}

// A block size that cannot be had, or none at all: the prepare returns, and the
// blocks give the audio of a processor prepared with an ordinary size, in both
// precisions, whatever their length.
TEST (BlockProcessingPrepare, AbsurdBlockSizesStillGiveTheUsualAudio)
{
    for (const int announced : { INT_MAX, INT_MAX - 1, 1 << 30, (1 << 16) + 1, 0, -1, INT_MIN })
    {
        SCOPED_TRACE (announced);
        HarluneAudioProcessor processor, twin;
        EXPECT_NO_THROW (prepare (processor, rate, announced));
        prepare (twin, rate, 512);

        for (auto* p : { &processor, &twin })
            setSettings (*p, 0.7f, 0.4f, 0.55f);

        int seed = 500;

        for (const int n : { 512, 70000, 3, 0, 1000 })
        {
            SCOPED_TRACE (n);
            const std::vector<Channel> music = { makeSignal (n, ++seed), makeSignal (n, ++seed) };

            auto ours = narrowed (makeBuffer (music));
            auto theirs = ours;
            run (processor, ours);
            run (twin, theirs);

            auto oursTwice = makeBuffer (music);
            auto theirsTwice = oursTwice;
            run (processor, oursTwice);
            run (twin, theirsTwice);

            for (int c = 0; c < 2; ++c)
            {
                ASSERT_TRUE (sameBits (ours.getReadPointer (c), theirs.getReadPointer (c), n)) << "channel " << c;
                ASSERT_TRUE (sameBits (oursTwice.getReadPointer (c), theirsTwice.getReadPointer (c), n)) << "channel " << c;
            }
        }
    }
}

//==============================================================================
// Chosen behaviour: a host that hands fewer channels than the layout promises
// gets exactly those channels processed (one channel as mono) and nothing
// outside the buffer is read or written.
TEST_F (BlockProcessing, BufferWithOneChannelUnderStereoLayoutIsProcessedAsMono)
{
    ASSERT_EQ (processor.getTotalNumInputChannels(), 2);

    const int n = 500, guard = 64;
    const double sentinel = 12345.678;
    const Channel input = makeSignal (n, 90);

    Reference reference;
    Channel expected ((size_t) n);
    reference.block (input.data(), input.data(), expected.data(), nullptr, n, Settings::of (processor), true);

    std::vector<double> storage ((size_t) (n + 2 * guard), sentinel);
    std::copy (input.begin(), input.end(), storage.begin() + guard);
    double* channels[] = { storage.data() + guard };
    juce::AudioBuffer<double> buffer (channels, 1, n);
    run (processor, buffer);

    EXPECT_TRUE (sameBits (storage.data() + guard, expected.data(), n));
    for (int i = 0; i < guard; ++i)
    {
        ASSERT_EQ (storage[(size_t) i], sentinel) << "written before the channel";
        ASSERT_EQ (storage[(size_t) (guard + n + i)], sentinel) << "written after the channel";
    }

    // The single-precision path treats it the same way.
    auto floats = narrowed (makeBuffer ({ makeSignal (n, 91) }));
    Channel next ((size_t) n);
    for (int i = 0; i < n; ++i)
        next[(size_t) i] = floats.getSample (0, i);
    reference.block (next.data(), next.data(), expected.data(), nullptr, n, Settings::of (processor), true);
    run (processor, floats);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (floats.getSample (0, i), (float) expected[(size_t) i]) << "sample " << i;
}

TEST_F (BlockProcessing, BufferWithoutChannelsIsLeftAlone)
{
    juce::AudioBuffer<double> doubles (0, 256);
    juce::AudioBuffer<float> floats (0, 256);
    run (processor, doubles);
    run (processor, floats);
    EXPECT_EQ (doubles.getNumChannels(), 0);
    EXPECT_EQ (floats.getNumChannels(), 0);
    EXPECT_TRUE (engineUntouched (*processor.dynamics));
}

// No accepted layout has more outputs than inputs, so a processor that lets
// one through stands in for a host that ignores the layout test.
TEST (BlockProcessingChannels, OutputChannelsBeyondTheInputsAreCleared)
{
    struct AnyLayoutProcessor : HarluneAudioProcessor
    {
        bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
    };

    AnyLayoutProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (layout));
    ASSERT_EQ (processor.getTotalNumInputChannels(), 1);
    ASSERT_EQ (processor.getTotalNumOutputChannels(), 2);
    prepare (processor, rate);

    const int n = 300;
    const Channel left = makeSignal (n, 100), right = makeSignal (n, 101);
    const Channel silence ((size_t) n, 0.0);

    Reference reference;
    Channel expected ((size_t) n);
    reference.block (left.data(), left.data(), expected.data(), nullptr, n, Settings::of (processor), true);

    auto on = processed (processor, { left, right });
    EXPECT_TRUE (sameBits (on, 0, expected));
    EXPECT_TRUE (sameBits (on, 1, silence));

    hostSide (processor.enableParameter).setValue (0.0f);
    auto off = processed (processor, { left, right });
    EXPECT_TRUE (sameBits (off, 0, left));
    EXPECT_TRUE (sameBits (off, 1, silence));
}
