/*
 * Google Test cases check how HarluneAudioProcessor answers a host: which bus layouts it accepts
 * and switches to, its default single stereo bus each way, its fixed answers about name, MIDI,
 * latency and programs, and that it can be built, destroyed and given an editor without ever being
 * prepared. Each test builds its own processor. The layout tests describe every case as a
 * LayoutCase, which makeLayout turns into a BusesLayout, so the input and output bus lists can be
 * set apart, including as empty lists.
 */
#include "HarluneAudioProcessor.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace
{
using juce::AudioChannelSet;

// One table row: a label for failure traces, the channel set of each bus in order, and the answer
// the processor is expected to give.
struct LayoutCase
{
    const char* what;
    std::vector<AudioChannelSet> inputs;
    std::vector<AudioChannelSet> outputs;
    bool accepted;
};

// Appends the sets in order, so the first entry on each side becomes the main bus and later
// entries become extra buses. An empty vector gives a layout with no bus on that side.
juce::AudioProcessor::BusesLayout makeLayout (const LayoutCase& c)
{
    juce::AudioProcessor::BusesLayout layout;
    for (const auto& set : c.inputs)
        layout.inputBuses.add (set);
    for (const auto& set : c.outputs)
        layout.outputBuses.add (set);
    return layout;
}
} // namespace

TEST (ProcessorLayouts, OnlyEqualMonoOrStereoMainBusesAreAccepted)
{
    const auto mono = AudioChannelSet::mono();
    const auto stereo = AudioChannelSet::stereo();
    const auto disabled = AudioChannelSet::disabled();
    const auto leftOnly = AudioChannelSet::channelSetWithChannels ({ AudioChannelSet::left });
    const auto rightOnly = AudioChannelSet::channelSetWithChannels ({ AudioChannelSet::right });
    const auto oneDiscrete = AudioChannelSet::discreteChannels (1);
    const auto twoDiscrete = AudioChannelSet::discreteChannels (2);
    const auto leftRightByName = AudioChannelSet::channelSetWithChannels ({ AudioChannelSet::right, AudioChannelSet::left });

    // Accepted rows include sets built channel by channel or in canonical form, and a second input
    // bus that is ignored. Rejected rows cover unequal widths, disabled or missing main buses,
    // single-channel sets other than mono, two discrete channels and wider surround formats.
    const LayoutCase cases[] = {
        { "mono to mono", { mono }, { mono }, true },
        { "stereo to stereo", { stereo }, { stereo }, true },
        { "left and right named one by one", { leftRightByName }, { leftRightByName }, true },
        { "canonical two channels", { AudioChannelSet::canonicalChannelSet (2) }, { stereo }, true },
        { "side-chain bus is not looked at", { stereo, mono }, { stereo }, true },

        { "mono to stereo", { mono }, { stereo }, false },
        { "stereo to mono", { stereo }, { mono }, false },
        { "stereo in, output disabled", { stereo }, { disabled }, false },
        { "both disabled", { disabled }, { disabled }, false },
        { "input disabled, stereo out", { disabled }, { stereo }, false },
        { "input disabled, mono out", { disabled }, { mono }, false },
        { "no input bus, stereo out", {}, { stereo }, false },
        { "no output bus, stereo in", { stereo }, {}, false },
        { "no buses at all", {}, {}, false },
        { "left only on both sides", { leftOnly }, { leftOnly }, false },
        { "right only on both sides", { rightOnly }, { rightOnly }, false },
        { "one discrete channel on both sides", { oneDiscrete }, { oneDiscrete }, false },
        { "mono in, one discrete channel out", { mono }, { oneDiscrete }, false },
        { "two discrete channels on both sides", { twoDiscrete }, { twoDiscrete }, false },
        { "LCR on both sides", { AudioChannelSet::createLCR() }, { AudioChannelSet::createLCR() }, false },
        { "quadraphonic on both sides", { AudioChannelSet::quadraphonic() }, { AudioChannelSet::quadraphonic() }, false },
        { "5.1 on both sides", { AudioChannelSet::create5point1() }, { AudioChannelSet::create5point1() }, false },
        { "7.1 on both sides", { AudioChannelSet::create7point1() }, { AudioChannelSet::create7point1() }, false },
        { "5.1 in, stereo out", { AudioChannelSet::create5point1() }, { stereo }, false },
    };

    // A single processor answers every row, so each answer must not depend on the rows checked
    // before it.
    HarluneAudioProcessor processor;

    for (const auto& c : cases)
    {
        // Puts the row's label into any failure message, since the loop alone would not show which
        // row failed.
        SCOPED_TRACE (c.what);
        EXPECT_EQ (processor.isBusesLayoutSupported (makeLayout (c)), c.accepted);
    }
}

TEST (ProcessorLayouts, HostCanSwitchToMonoAndBackButNotToMixedWidths)
{
    HarluneAudioProcessor processor;

    const LayoutCase monoCase { "mono", { AudioChannelSet::mono() }, { AudioChannelSet::mono() }, true };
    // The test stops here if the switch fails, because the channel counts below assume the mono
    // layout is in place.
    ASSERT_TRUE (processor.setBusesLayout (makeLayout (monoCase)));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);

    const LayoutCase mixed { "mono to stereo", { AudioChannelSet::mono() }, { AudioChannelSet::stereo() }, false };
    // A refused layout must leave the earlier mono layout as it was, which the counts of 1
    // confirm.
    EXPECT_FALSE (processor.setBusesLayout (makeLayout (mixed)));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);

    const LayoutCase stereoCase { "stereo", { AudioChannelSet::stereo() }, { AudioChannelSet::stereo() }, true };
    // Going back to stereo shows that the switch to mono can be undone.
    ASSERT_TRUE (processor.setBusesLayout (makeLayout (stereoCase)));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (ProcessorBuses, NewProcessorHasOneStereoBusEachWay)
{
    HarluneAudioProcessor processor;

    struct Direction
    {
        bool isInput;
        const char* name;
    };

    // One loop body checks both directions; the name in each entry is the bus name the processor
    // must report.
    for (const auto& d : { Direction { true, "Input" }, Direction { false, "Output" } })
    {
        SCOPED_TRACE (d.name);
        ASSERT_EQ (processor.getBusCount (d.isInput), 1);
        const auto* bus = processor.getBus (d.isInput, 0);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), d.name);
        EXPECT_TRUE (bus->isEnabled());
        EXPECT_TRUE (bus->isEnabledByDefault());
        EXPECT_EQ (bus->getDefaultLayout(), AudioChannelSet::stereo());
        EXPECT_EQ (bus->getCurrentLayout(), AudioChannelSet::stereo());
        // With adding and removing both refused, a host cannot change the count of one bus each
        // way.
        EXPECT_FALSE (processor.canAddBus (d.isInput));
        EXPECT_FALSE (processor.canRemoveBus (d.isInput));
    }

    // The only bus is the main bus, so the totals and the main-bus counts are all 2.
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
}

TEST (ProcessorAnswers, FixedAnswersToTheHost)
{
    HarluneAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "Harlune");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.supportsDoublePrecisionProcessing());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
}

TEST (ProcessorAnswers, SingleUnnamedProgramWhateverTheHostAsks)
{
    HarluneAudioProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // The indices include valid, out-of-range and extreme values. For each one the current program
    // must stay 0, every name must stay empty, and a rename must store nothing, even under index
    // 0.
    for (const int index : { 0, 1, 5, -1, INT_MAX, INT_MIN })
    {
        SCOPED_TRACE (index);
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), 0);
        EXPECT_TRUE (processor.getProgramName (index).isEmpty());

        processor.changeProgramName (index, "Crushed drums");
        EXPECT_TRUE (processor.getProgramName (index).isEmpty());
        EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    }

    // Program calls leave the parameters alone.
    EXPECT_TRUE (processor.enableParameter->get());
    // Nothing else touches the parameters, so these are the values the processor had when it was
    // built.
    EXPECT_EQ (processor.amountParameter->get(), 0.5f);
}

TEST (ProcessorLifecycle, CreatedAndDestroyedWithoutEverBeingPrepared)
{
    // Two live instances at once show that each processor owns its own dynamics object, which the
    // address check below confirms.
    auto first = std::make_unique<HarluneAudioProcessor>();
    auto second = std::make_unique<HarluneAudioProcessor>();

    for (auto* processor : { first.get(), second.get() })
    {
        ASSERT_NE (processor->dynamics, nullptr);
        // Every window is still null and the sample rate is still 0, which shows that no
        // preparation has taken place.
        for (const auto& window : processor->dynamics->rmsWindow)
            EXPECT_EQ (window, nullptr);
        EXPECT_EQ (processor->getSampleRate(), 0.0);
    }

    EXPECT_NE (first->dynamics.get(), second->dynamics.get());

    // Both instances are destroyed while their windows are still null, so destruction must not
    // depend on preparation.
    first.reset();
    second.reset();
}

TEST (ProcessorLifecycle, EditorIsCreatedOnTheProcessorAndDeletedFirst)
{
    HarluneAudioProcessor processor;

    // createEditor hands back a raw pointer, and the unique_ptr takes ownership of it.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    // The editor must point back at the exact processor that created it.
    EXPECT_EQ (editor->getAudioProcessor(), &processor);

    // The caller owns the editor and must let it go before the processor.
    editor.reset();
}
