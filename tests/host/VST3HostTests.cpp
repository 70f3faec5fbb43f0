// Loads the built VST3 module through JUCE's own VST3 hosting and checks what a
// host sees: identity, parameters, layouts, audio in both precisions, state and
// editor. Nothing of the plug-in's code is linked in; the module file is all.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "AudioChecks.h"
#include "HostedModule.h"
#include "HostileStates.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using namespace harlune::test;

// Each instance in this program is prepared at this rate and block size, and main passes the same
// pair to runAllTestsWithHost; makeSignal also divides by this rate, so changing it changes how
// many samples each test tone's cycle spans.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

juce::File bundle() { return juce::File (HARLUNE_VST3_BUNDLE); }

//==============================================================================
TEST (HostScan, ModuleListsOneDynamicsEffectWithItsIdentity)
{
    // Checked first so that a missing build stops with the path it looked at, not with an empty
    // list of types.
    ASSERT_TRUE (bundle().isDirectory()) << "no module at " << bundle().getFullPathName();

    // Exactly one description is allowed: the module must offer a single plug-in class.
    const auto types = host->findTypes();
    ASSERT_EQ (types.size(), 1);

    expectHarluneIdentity (*types[0]);
}

TEST_F (HostedPlugin, AnswersAsAStereoEffectWithoutMidiLatencyOrTail)
{
    // The queries a host makes before routing audio. Latency and tail are read only after
    // prepareToPlay, and the instance is released again at the end.
    EXPECT_EQ (instance->getName(), "Harlune");
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->supportsDoublePrecisionProcessing());

    instance->prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    instance->releaseResources();
}

TEST_F (HostedPlugin, HasAnEditor)
{
    EXPECT_TRUE (instance->hasEditor());
}

//==============================================================================
TEST_F (HostedPlugin, ListsTheFourParametersThenTheBypassSwitch)
{
    // One row per host parameter: its name, its default normalised value, the text shown at that
    // default, and whether it is a switch.
    struct Expected
    {
        const char* name;
        float defaultValue;
        const char* text;
        bool discrete;
    };

    // Row i is compared with parameter (i), so the rows must follow the host's parameter order,
    // with the bypass switch last.
    const Expected expected[] = {
        { "Enable", 1.0f, "On", true },
        { "Amount", 0.5f, "0.50", false },
        { "Snap", 0.6f, "0.60", false },
        { "Output", 0.5f, "0.50", false },
        { "Bypass", 0.0f, "Off", true },
    };

    // numHostParameters must not exceed the five rows, because expected[i] is indexed with it.
    for (int i = 0; i < numHostParameters; ++i)
    {
        SCOPED_TRACE (expected[i].name);
        auto& p = parameter (i);

        // A limit of 100 characters leaves every name whole.
        EXPECT_EQ (p.getName (100), expected[i].name);
        EXPECT_FLOAT_EQ (p.getDefaultValue(), expected[i].defaultValue);
        // A freshly loaded instance must also stand at its defaults, not only report them.
        EXPECT_FLOAT_EQ (p.getValue(), expected[i].defaultValue);
        EXPECT_EQ (p.getCurrentValueAsText(), expected[i].text);
        EXPECT_EQ (p.isDiscrete(), expected[i].discrete);
        EXPECT_TRUE (p.isAutomatable());

        // A continuous control must not be offered to the host as 1001 steps.
        if (! expected[i].discrete)
            EXPECT_EQ (p.getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());
        else
            EXPECT_EQ (p.getNumSteps(), 2);
    }

    // The bypass parameter must be the very object listed last, compared by address rather than by
    // name.
    EXPECT_EQ (instance->getBypassParameter(), &parameter (bypassIndex));

    // The client layer keeps the historical VST3 identifier 'byps' for its switch.
    const auto* bypass = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter (bypassIndex));
    // dynamic_cast gives null when the hosted parameter is not a HostedAudioProcessorParameter;
    // the assertion stops before it is dereferenced.
    ASSERT_NE (bypass, nullptr);
    // The expected identifier is the decimal text of this 32-bit number, which is how juce::String
    // prints a uint32.
    EXPECT_EQ (bypass->getParameterID(), juce::String ((juce::uint32) 0x62797073));
}

TEST_F (HostedPlugin, ShowsValuesAsTheHostWritesThem)
{
    // getText converts a value the host might write without setting it, so these cases leave the
    // parameters unchanged.
    struct Case
    {
        int index;
        float value;
        const char* text;
    };

    // Two decimals for the continuous controls, even on the finer 0.001 grid;
    // the switch is on from 0.5 upwards.
    const Case cases[] = {
        { amountIndex, 0.12345f, "0.12" },
        { snapIndex, 1.0f, "1.00" },
        { outputIndex, 0.0f, "0.00" },
        { enableIndex, 0.3f, "Off" },
        { enableIndex, 0.5f, "On" },
        { enableIndex, 0.0f, "Off" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.index) + " at " + juce::String (c.value));
        // For example, Amount at 0.12345 shows "0.12", and Enable shows "Off" at 0.3 but "On" at
        // 0.5. The limit of 1024 characters keeps any text from being cut.
        EXPECT_EQ (parameter (c.index).getText (c.value, 1024), c.text);
    }
}

//==============================================================================
struct LayoutCase
{
    // The label is what PrintTo shows in test names and failure messages.
    const char* label;
    juce::AudioChannelSet in, out;
    // Whether the module must accept both the query and the actual change for this pair.
    bool accepted;
};

// Without this, gtest would print the struct as raw bytes in its messages.
void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.label; }

// Adds a LayoutCase parameter to the hosted-instance fixture, so each case gets its own freshly
// loaded instance.
class HostedLayouts : public HostedPlugin,
                      public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P (HostedLayouts, AreNegotiatedThroughTheModule)
{
    const auto& c = GetParam();
    const auto layout = makeLayout (c.in, c.out);

    // Both the query and the change are checked, so the module's answer and its behaviour must
    // agree.
    EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.accepted);
    EXPECT_EQ (instance->setBusesLayout (layout), c.accepted);

    // A refused layout leaves the stereo default in place.
    const int expectedIn = c.accepted ? c.in.size() : 2;
    // For example, MonoToStereo is refused, so both expected counts fall back to 2.
    const int expectedOut = c.accepted ? c.out.size() : 2;
    EXPECT_EQ (instance->getTotalNumInputChannels(), expectedIn);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), expectedOut);
}

// Only matching mono or stereo on both sides is accepted; mixed widths and 5.1 are refused.
INSTANTIATE_TEST_SUITE_P (
    Host,
    HostedLayouts,
    ::testing::Values (LayoutCase { "MonoToMono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
                       LayoutCase { "StereoToStereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
                       LayoutCase { "MonoToStereo", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false },
                       LayoutCase { "StereoToMono", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
                       LayoutCase { "SurroundBothSides", juce::AudioChannelSet::create5point1(),
                                    juce::AudioChannelSet::create5point1(), false }));

//==============================================================================
// Audio through the module. A prepared instance is driven block by block, as a
// host's audio callback would, on this (the message) thread.
template <typename Sample>
juce::AudioBuffer<Sample> makeSignal (Signal kind, int channels, int numSamples, int firstSample, bool sameOnAllChannels)
{
    juce::AudioBuffer<Sample> buffer (channels, numSamples);
    // The seed depends on firstSample, so each block gets different noise, but the same block is
    // identical from run to run.
    juce::Random random (0x5EED + firstSample);

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        // Unless all channels are to match, channel c is shifted 37·c samples along the waveform;
        // for example, channel 1 at k = 0 of block 0 reads index 37.
        const int phase = sameOnAllChannels ? 0 : 37 * ch;

        for (int k = 0; k < numSamples; ++k)
        {
            // n is the absolute sample index, so block b, which starts at b·blockSize, carries on
            // the waveform from the block before without a phase jump.
            const double n = firstSample + k + phase;

            // Noise lies in [-0.5, 0.5). Every other kind gets 0.7 of a 220 Hz sine plus 0.28 of a
            // 5300 Hz sine, which peaks at no more than 0.98.
            if (kind == Signal::noise)
                data[k] = (Sample) (random.nextDouble() - 0.5);
            else
                data[k] = (Sample) (0.7 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * n / sampleRate)
                                    + 0.28 * std::sin (2.0 * juce::MathConstants<double>::pi * 5300.0 * n / sampleRate));
        }

        // Noise cannot be matched by phase, because every channel draws further numbers, so
        // channel 0 is copied over the others after they are filled.
        if (kind == Signal::noise && sameOnAllChannels && ch > 0)
            buffer.copyFrom (ch, 0, buffer, 0, 0, numSamples);
    }

    return buffer;
}

// One audio configuration: a label for the test name, the sample precision, and mono or stereo.
struct AudioCase
{
    const char* label;
    bool doublePrecision;
    bool mono;
};

void PrintTo (const AudioCase& c, std::ostream* os) { *os << c.label; }

void prepare (juce::AudioPluginInstance& plugin, const AudioCase& c)
{
    // The layout must be set before preparing. A failed ASSERT here only returns from prepare, so
    // callers check for fatal failures themselves.
    if (c.mono)
        ASSERT_TRUE (plugin.setBusesLayout (makeLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));

    // Precision is chosen before prepareToPlay, and the check afterwards confirms that the
    // instance took it.
    plugin.setProcessingPrecision (c.doublePrecision ? juce::AudioProcessor::doublePrecision
                                                     : juce::AudioProcessor::singlePrecision);
    plugin.prepareToPlay (sampleRate, blockSize);
    ASSERT_EQ (plugin.isUsingDoublePrecision(), c.doublePrecision);
}

// Runs `blocks` blocks of the signal through the plug-in; collects input and output,
// channel after channel within each block.
template <typename Sample>
void run (juce::AudioPluginInstance& plugin, Signal kind, int channels, int blocks, bool sameOnAllChannels,
          std::vector<Sample>& in, std::vector<Sample>& out)
{
    // An empty MIDI buffer, since the plug-in takes no MIDI.
    juce::MidiBuffer midi;
    // Both vectors are emptied first, so a caller may pass the same ones again.
    in.clear();
    out.clear();

    for (int b = 0; b < blocks; ++b)
    {
        // Block b covers absolute samples b·512 to b·512 + 511; block 2, for example, covers 1024
        // to 1535.
        auto buffer = makeSignal<Sample> (kind, channels, blockSize, b * blockSize, sameOnAllChannels);

        // Input is copied before processBlock, because processing overwrites the buffer in place.
        // Sample k of channel c in block b ends up at index (b·channels + c)·blockSize + k.
        for (int ch = 0; ch < channels; ++ch)
            in.insert (in.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);

        // The overload called, float or double, follows Sample, which must match the precision
        // chosen in prepare.
        plugin.processBlock (buffer, midi);

        for (int ch = 0; ch < channels; ++ch)
            out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
    }
}

class HostedAudio : public HostedPlugin,
                    public ::testing::WithParamInterface<AudioCase>
{
protected:
    void SetUp() override
    {
        HostedPlugin::SetUp();

        // A failed load in the base fixture leaves nothing to prepare.
        if (HasFatalFailure())
            return;

        prepare (*instance, GetParam());
    }

    void TearDown() override
    {
        // The instance may be null when loading failed; releasing here pairs with the
        // prepareToPlay in SetUp.
        if (instance != nullptr)
            instance->releaseResources();

        HostedPlugin::TearDown();
    }

    int channels() const { return GetParam().mono ? 1 : 2; }

    template <typename Sample>
    void expectUntouchedWithEnableOff()
    {
        // Enable is switched off directly, without notifying the host, before any audio runs.
        parameter (enableIndex).setValue (0.0f);

        std::vector<Sample> in, out;
        // Eight blocks of noise with unlike channels, so a swapped or mixed channel would show up.
        run<Sample> (*instance, Signal::noise, channels(), 8, false, in, out);

        ASSERT_EQ (in.size(), out.size());
        expectEverySampleUntouched (in, out);
    }

    template <typename Sample>
    void expectProcessedWithEnableOn()
    {
        // This relies on Enable's default of 1.0, shown in the parameter table, because nothing
        // sets it here.
        ASSERT_GE (parameter (enableIndex).getValue(), 0.5f);

        std::vector<Sample> in, out;
        // Forty blocks of the loud signal, a longer run than the bypass check.
        run<Sample> (*instance, Signal::loud, channels(), 40, false, in, out);
        expectReshapedButAudible (in, out);
    }
};

TEST_P (HostedAudio, EnableOffPassesTheSignalBitExactly)
{
    // The precision chosen for the instance picks the sample type, so the buffers passed always
    // match it.
    if (GetParam().doublePrecision)
        expectUntouchedWithEnableOff<double>();
    else
        expectUntouchedWithEnableOff<float>();
}

TEST_P (HostedAudio, EnableOnReshapesALoudSignalAndStaysFinite)
{
    if (GetParam().doublePrecision)
        expectProcessedWithEnableOn<double>();
    else
        expectProcessedWithEnableOn<float>();
}

// Every combination of single or double precision with a stereo or mono layout.
INSTANTIATE_TEST_SUITE_P (Host,
                          HostedAudio,
                          ::testing::Values (AudioCase { "StereoFloat", false, false },
                                             AudioCase { "StereoDouble", true, false },
                                             AudioCase { "MonoFloat", false, true },
                                             AudioCase { "MonoDouble", true, true }));

// A mono layout must sound exactly like the left side of a stereo layout fed
// the same signal on both sides: the engine sees that one channel on both sides.
template <typename Sample>
void expectMonoEqualsLeftOfStereo (juce::AudioPluginInstance& mono, juce::AudioPluginInstance& stereo)
{
    constexpr int blocks = 12;
    std::vector<Sample> monoIn, monoOut, stereoIn, stereoOut;
    // Both runs feed one signal on every channel.
    run<Sample> (mono, Signal::loud, 1, blocks, true, monoIn, monoOut);
    run<Sample> (stereo, Signal::loud, 2, blocks, true, stereoIn, stereoOut);

    for (int b = 0; b < blocks; ++b)
        for (int k = 0; k < blockSize; ++k)
        {
            const auto m = monoOut[(size_t) (b * blockSize + k)];
            // In the stereo run each block stores channel 0 and then channel 1, so the left side
            // of block b starts at 2·b·blockSize; block 1, sample 0 is index 512 in the mono
            // output and index 1024 in the stereo one.
            const auto l = stereoOut[(size_t) (2 * b * blockSize + k)];
            // memcmp compares bit patterns, which is stricter than ==: for example, +0 and -0
            // count as different.
            ASSERT_EQ (std::memcmp (&m, &l, sizeof (Sample)), 0) << "block " << b << " sample " << k << ": " << m << " vs " << l;
        }
}

TEST (HostedMono, SoundsLikeTheLeftSideOfStereo)
{
    for (const bool doublePrecision : { false, true })
    {
        SCOPED_TRACE (doublePrecision ? "double precision" : "single precision");

        // Both instances are loaded afresh on each pass, so nothing carries over from the
        // single-precision pass into the double one.
        auto mono = loadInstance();
        auto stereo = loadInstance();
        ASSERT_NE (mono, nullptr);
        ASSERT_NE (stereo, nullptr);

        // ASSERT_NO_FATAL_FAILURE stops this test when an assertion inside prepare fails, since
        // that assertion alone only leaves prepare.
        ASSERT_NO_FATAL_FAILURE (prepare (*mono, { "mono", doublePrecision, true }));
        ASSERT_NO_FATAL_FAILURE (prepare (*stereo, { "stereo", doublePrecision, false }));

        if (doublePrecision)
            expectMonoEqualsLeftOfStereo<double> (*mono, *stereo);
        else
            expectMonoEqualsLeftOfStereo<float> (*mono, *stereo);

        mono->releaseResources();
        stereo->releaseResources();
    }
}

TEST_F (HostedPlugin, HostBypassPassesTheSignalWhileEnableIsOn)
{
    instance->prepareToPlay (sampleRate, blockSize);
    juce::MidiBuffer midi;

    for (int b = 0; b < 4; ++b)
    {
        auto buffer = makeSignal<float> (Signal::loud, 2, blockSize, b * blockSize, false);
        // An untouched copy to compare against, because processing happens in place.
        const auto original = buffer;

        instance->processBlockBypassed (buffer, midi);

        // Each block must come back bit for bit as it went in.
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (buffer.getReadPointer (ch), original.getReadPointer (ch), sizeof (float) * blockSize), 0)
                << "block " << b << " channel " << ch;
    }

    // After the bypassed calls, the test expects the host's bypass switch to read on while Enable
    // stays unchanged.
    EXPECT_EQ (parameter (bypassIndex).getValue(), 1.0f);
    EXPECT_GE (parameter (enableIndex).getValue(), 0.5f);
    instance->releaseResources();
}

//==============================================================================
// The hosted state is JUCE's own wrapper around what the module's component
// returns; this digs that component state out of it.
juce::MemoryBlock componentStateOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    // getXmlFromBinary gives null for data that is not JUCE's binary XML; then the empty block is
    // returned.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

    // The component's state sits as base64 text inside the IComponent child; if that child is
    // missing, the result stays empty.
    if (xml != nullptr)
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());

    return component;
}

juce::MemoryBlock hostStateWithComponentState (const juce::MemoryBlock& component)
{
    // The inverse of componentStateOf: a wrapper holding only the IComponent child.
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (state, result);
    return result;
}

// The fields follow the host parameter order, as the value arrays built from this struct read
// them.
struct SavedSettings
{
    float enable, amount, snap, output, bypass;
};

// All on the 0.001 grid and exact in single precision, so that what the host
// writes is what the plug-in keeps.
constexpr SavedSettings changedSettings { 0.0f, 0.25f, 0.5f, 1.0f, 1.0f };

TEST_F (HostedPlugin, StateRestoresIntoAFreshInstance)
{
    const float values[] = { changedSettings.enable, changedSettings.amount, changedSettings.snap,
                             changedSettings.output, changedSettings.bypass };

    for (int i = 0; i < numHostParameters; ++i)
        parameter (i).setValueNotifyingHost (values[i]);

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    auto fresh = loadInstance();
    ASSERT_NE (fresh, nullptr);

    // Before the restore the fresh instance is at its defaults, so a passing
    // comparison below cannot come from the defaults themselves.
    EXPECT_EQ (fresh->getParameters()[amountIndex]->getValue(), 0.5f);

    fresh->setStateInformation (saved.getData(), (int) saved.getSize());

    for (int i = 0; i < numHostParameters; ++i)
    {
        SCOPED_TRACE (fresh->getParameters()[i]->getName (100));
        // Each value must be within 1e-6 of what was written and exactly equal to the source
        // instance's value.
        EXPECT_NEAR (fresh->getParameters()[i]->getValue(), values[i], 1.0e-6f);
        EXPECT_EQ (fresh->getParameters()[i]->getValue(), parameter (i).getValue());
    }

    EXPECT_EQ (fresh->getParameters()[amountIndex]->getCurrentValueAsText(), "0.25");
    EXPECT_EQ (fresh->getParameters()[enableIndex]->getCurrentValueAsText(), "Off");

    juce::MemoryBlock savedAgain;
    fresh->getStateInformation (savedAgain);
    // Saving again must give the same bytes, so nothing is lost or reordered in a round trip.
    EXPECT_EQ (savedAgain, saved);

    fresh.reset();
}

TEST_F (HostedPlugin, ComponentStateIsTheSettingsChunkFollowedByThePrivateBlock)
{
    parameter (amountIndex).setValueNotifyingHost (changedSettings.amount);
    parameter (enableIndex).setValueNotifyingHost (0.0f);

    juce::MemoryBlock hostState;
    instance->getStateInformation (hostState);
    const auto component = componentStateOf (hostState);

    // The class identifiers follow the VST 2.4-compatible rule, so the chunk
    // travels inside what VST 2.4 hosts store: a 16-byte header and a 160-byte
    // bank record, all numbers big-endian.
    constexpr size_t headerSize = 16, bankRecordSize = 160, chunkStart = headerSize + bankRecordSize;
    // A minimum size that keeps every fixed-offset read below in bounds: 176 bytes of header and
    // bank record, plus 9 for the magic, length and terminator, 8 zero bytes, an 8-byte length and
    // the 15-byte tag, 216 bytes in all.
    ASSERT_GT (component.getSize(), chunkStart + 9 + 8 + 8 + 15);

    const auto* bytes = static_cast<const char*> (component.getData());
    const auto size = component.getSize();

    EXPECT_EQ (std::memcmp (bytes, "VstW", 4), 0);
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (bytes + 4), 8u);  // the rest of the header
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (bytes + 8), 1u);  // header version
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (bytes + 12), 0u); // not bypassed

    const char* bank = bytes + headerSize;
    EXPECT_EQ (std::memcmp (bank, "CcnK", 4), 0);
    // The bank's length counts everything after its own first 8 bytes, that is, the total minus
    // the 16-byte header minus 8.
    EXPECT_EQ ((size_t) juce::ByteOrder::bigEndianInt (bank + 4), size - headerSize - 8);
    EXPECT_EQ (std::memcmp (bank + 8, "FBCh", 4), 0);
    // The plug-in's own four-character code, followed by its version number.
    EXPECT_EQ (std::memcmp (bank + 16, "Qzuf", 4), 0);
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (bank + 20), 0x10001u);
    // The record's chunk runs to the end: the settings and the private block.
    EXPECT_EQ ((size_t) juce::ByteOrder::bigEndianInt (bank + bankRecordSize - 4), size - chunkStart);

    // Then the settings chunk.
    const char* chunk = bytes + chunkStart;
    ASSERT_EQ (std::memcmp (chunk, "VC2!", 4), 0);
    // Unlike the big-endian header, this length is little-endian.
    const auto textLength = (size_t) juce::ByteOrder::littleEndianInt (chunk + 4);
    // The text, its terminating zero and at least one more byte must fit in the state.
    ASSERT_LT (chunkStart + 8 + textLength + 1, size);
    EXPECT_EQ (chunk[8 + textLength], 0);

    // Exactly textLength bytes are parsed, so the zero after them is not part of the text.
    const auto settings = juce::parseXML (juce::String::fromUTF8 (chunk + 8, (int) textLength));
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (settings->getTagName(), "MYPLUGINSETTINGS");
    EXPECT_EQ (settings->getStringAttribute ("hlEnable"), "0");
    EXPECT_EQ (settings->getStringAttribute ("hlAmount"), "0.25");

    // Then the client layer's block: eight zero bytes, the tree, its length and the tag.
    const char* privateBlock = chunk + 8 + textLength + 1;
    EXPECT_EQ (juce::ByteOrder::littleEndianInt64 (privateBlock), 0);
    EXPECT_EQ (std::memcmp (bytes + size - 15, "JUCEPrivateData", 15), 0);

    // The tree's length is stored in the 8 bytes just before the tag.
    const auto treeLength = (size_t) juce::ByteOrder::littleEndianInt64 (bytes + size - 15 - 8);
    // Whatever follows the terminator is 8 zero bytes, the tree, its length and the tag; a tree of
    // 100 bytes, for example, gives 131 bytes.
    EXPECT_EQ (8 + treeLength + 8 + 15, size - (chunkStart + 8 + textLength + 1));

    const auto tree = juce::ValueTree::readFromData (privateBlock + 8, treeLength);
    EXPECT_TRUE (tree.hasType ("JUCEPrivateData"));
    EXPECT_TRUE (tree.hasProperty ("Bypass"));
}

TEST_F (HostedPlugin, ComponentStateWithoutThePrivateBlockStillRestoresTheSettings)
{
    // A chunk as the processor alone writes it, carried with nothing after it.
    juce::XmlElement settings ("MYPLUGINSETTINGS");
    settings.setAttribute ("hlEnable", 0);
    settings.setAttribute ("hlAmount", 0.25);
    settings.setAttribute ("hlSnap", 1.0);
    settings.setAttribute ("hlOutput", 0.0);

    juce::MemoryBlock chunk;
    // copyXmlToBinary writes JUCE's binary XML framing, the same shape the previous test found
    // after the bank record.
    juce::AudioProcessor::copyXmlToBinary (settings, chunk);

    // Carried bare: no header, no bank record and no private block after it.
    const auto state = hostStateWithComponentState (chunk);
    instance->setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_EQ (parameter (enableIndex).getValue(), 0.0f);
    EXPECT_EQ (parameter (amountIndex).getValue(), 0.25f);
    EXPECT_EQ (parameter (snapIndex).getValue(), 1.0f);
    EXPECT_EQ (parameter (outputIndex).getValue(), 0.0f);
    // The chunk says nothing of Bypass, so it keeps its default of off.
    EXPECT_EQ (parameter (bypassIndex).getValue(), 0.0f);
}

TEST_F (HostedPlugin, UnreadableComponentStateChangesNothing)
{
    struct Case
    {
        const char* label;
        std::vector<unsigned char> bytes;
    };

    // Each of these must be refused whole, leaving every parameter at its default.
    const Case cases[] = {
        { "too short", { 0x56, 0x43, 0x32, 0x21, 0x01 } },
        { "wrong magic", { 'X', 'M', 'L', '!', 4, 0, 0, 0, '<', 'a', '/', '>', 0 } },
        { "zero length", { 0x56, 0x43, 0x32, 0x21, 0, 0, 0, 0, '<', 'a', '/', '>', 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto state = hostStateWithComponentState (juce::MemoryBlock (c.bytes.data(), c.bytes.size()));
        instance->setStateInformation (state.getData(), (int) state.getSize());

        EXPECT_EQ (parameter (enableIndex).getValue(), 1.0f);
        EXPECT_EQ (parameter (amountIndex).getValue(), 0.5f);
        // 0.6 is not exact in single precision, hence the looser comparison.
        EXPECT_FLOAT_EQ (parameter (snapIndex).getValue(), 0.6f);
        EXPECT_EQ (parameter (outputIndex).getValue(), 0.5f);
    }
}

//==============================================================================
// States that no version of the plug-in wrote (HostileStates.h), carried inside
// the host's own state as a DAW built on JUCE would restore them. The module
// refuses each framing fault, so nothing the host shows may change; hostile XML
// in a bare chunk may change values, but never out of range.
TEST_F (HostedPlugin, HostileComponentStatesChangeNothing)
{
    // Values are moved away from the defaults first, so a restore that fell back to the defaults
    // would also be caught.
    const float values[] = { changedSettings.enable, changedSettings.amount, changedSettings.snap,
                             changedSettings.output, changedSettings.bypass };

    for (int i = 0; i < numHostParameters; ++i)
        parameter (i).setValueNotifyingHost (values[i]);

    for (const auto& hostileState : harlune::test::hostile::hostileComponentStates())
    {
        SCOPED_TRACE (hostileState.label);
        const auto state = hostStateWithComponentState (juce::MemoryBlock (hostileState.bytes.data(), hostileState.bytes.size()));
        instance->setStateInformation (state.getData(), (int) state.getSize());

        for (int i = 0; i < numHostParameters; ++i)
            EXPECT_NEAR (parameter (i).getValue(), values[i], 1.0e-6f) << parameter (i).getName (100);
    }
}

TEST_F (HostedPlugin, HostileSettingsChunksKeepEveryValueInRange)
{
    for (const auto& text : harlune::test::hostile::hostileSettingsTexts())
    {
        SCOPED_TRACE (text.label);
        const auto chunk = harlune::test::hostile::settingsChunkOf (std::string (text.bytes.begin(), text.bytes.end()));
        const auto state = hostStateWithComponentState (juce::MemoryBlock (chunk.data(), chunk.size()));

        // On this thread: the hosting side takes the message manager's lock, so
        // the call cannot be watched from another thread (the module tests do that).
        instance->setStateInformation (state.getData(), (int) state.getSize());

        // Values may differ from before, but none may be NaN or outside [0, 1].
        for (int i = 0; i < numHostParameters; ++i)
        {
            const float value = parameter (i).getValue();
            EXPECT_FALSE (std::isnan (value)) << parameter (i).getName (100);
            EXPECT_GE (value, 0.0f) << parameter (i).getName (100);
            EXPECT_LE (value, 1.0f) << parameter (i).getName (100);
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // InitGoogleTest has already removed gtest's own flags from the arguments. runAllTestsWithHost
    // is given the module, rate and block size, and its result is the exit code.
    return harlune::test::runAllTestsWithHost (bundle(), sampleRate, blockSize);
}
