// The client layer linked directly, with this test's own processor creation in
// place of the layer's (CountingProcessorCreation.cpp): the identifier rule,
// the tables behind it, and how many processors a scan and an instance make.

#include "CountingProcessorCreation.h"

#include "HarluneAAXEffect.h"
#include "HarluneAAXLayouts.h"

#include <aaxsi/AAXEntryPoints.h>
#include <aaxsi/AAXRecordingHost.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace
{
using juce::AudioChannelSet;
using namespace harlune::aax;

//==============================================================================
struct IdentifierCase
{
    // Label streamed after a failed expectation so the failing case can be told apart in the
    // loop's output.
    const char* what;
    const char* base;
    AudioChannelSet input;
    AudioChannelSet output;
    // Built with an explicit length where needed, because a string literal would stop at the zero
    // and the comparison would then miss the trailing zero characters.
    std::string expected;  // may hold a zero character
};

// Turns a four-character code back into text so failures print readable identifiers rather than
// integers.
std::string codeString (aaxsi::TypeID code) { return aaxsi::fourCCToString (code); }

// Reads exactly four characters, so every base in the table must be at least four characters long.
aaxsi::TypeID codeFrom (const char* text) { return aaxsi::fourCC (text[0], text[1], text[2], text[3]); }

TEST (AAXPluginIdentifiers, FollowTheLayoutThroughTheAlphabet)
{
    // A one-character string holding only the zero character; the terminating-zero cases append it
    // twice.
    const std::string zero (1, '\0');

    // Traced rule, as the cases show it: the third character moves forward through a-z, A-Z, 0-9
    // by the input's table entry and the fourth by the output's. For example "jc98" with LCR
    // (entry 3) and mono (entry 1): '9' is position 61, and 61 + 3 = 64 is past 63, so it stays;
    // '8' is position 60, and 60 + 1 = 61 gives '9', so the result is "jc99". Disabled is entry 0
    // and so changes nothing.
    const IdentifierCase cases[] = {
        { "mono, native", "jcaa", AudioChannelSet::mono(), AudioChannelSet::mono(), "jcbb" },
        { "mono, AudioSuite", "jyaa", AudioChannelSet::mono(), AudioChannelSet::mono(), "jybb" },
        { "stereo, native", "jcaa", AudioChannelSet::stereo(), AudioChannelSet::stereo(), "jccc" },
        { "stereo, AudioSuite", "jyaa", AudioChannelSet::stereo(), AudioChannelSet::stereo(), "jycc" },
        { "mono to stereo", "jcaa", AudioChannelSet::mono(), AudioChannelSet::stereo(), "jcbc" },
        { "no input", "jcaa", AudioChannelSet::disabled(), AudioChannelSet::stereo(), "jcac" },
        { "LCR", "jcaa", AudioChannelSet::createLCR(), AudioChannelSet::createLCR(), "jcdd" },
        { "5.1.4 and 5.1", "jcaa", AudioChannelSet::create5point1point4(), AudioChannelSet::create5point1(),
          "jcwh" },
        // Entry 26 is the first upper-case letter.
        { "7.1.6 and 9.1.6 into the upper case", "jcaa", AudioChannelSet::create7point1point6(),
          AudioChannelSet::create9point1point6(), "jcAE" },
        { "fifth-order ambisonics", "jcaa", AudioChannelSet::ambisonic (5), AudioChannelSet::ambisonic (4), "jcGF" },
        // Sets the table does not hold leave their character alone.
        { "left-right-surround is not in the table", "jcaa", AudioChannelSet::createLRS(), AudioChannelSet::mono(),
          "jcab" },
        { "discrete channels are not in the table", "jcaa", AudioChannelSet::stereo(),
          AudioChannelSet::discreteChannels (2), "jcca" },
        { "a lone left channel is not mono", "jcaa", AudioChannelSet::mono(),
          AudioChannelSet::channelSetWithChannels ({ AudioChannelSet::left }), "jcba" },
        // The terminating zero is the 63rd position; beyond it nothing moves.
        { "onto the terminating zero", "jc89", AudioChannelSet::stereo(), AudioChannelSet::mono(), "jc" + zero + zero },
        { "a sum of 63 leaves the character", "jc99", AudioChannelSet::stereo(), AudioChannelSet::stereo(), "jc99" },
        { "a sum above 63 leaves the character", "jc98", AudioChannelSet::createLCR(), AudioChannelSet::mono(),
          "jc99" },
        { "characters outside the alphabet stay", "jc-_", AudioChannelSet::stereo(), AudioChannelSet::stereo(),
          "jc-_" },
    };

    // Every case is checked even after a failure, since EXPECT rather than ASSERT is used.
    for (const auto& c : cases)
        EXPECT_EQ (codeString (pluginIDFor (codeFrom (c.base), c.input, c.output)), c.expected) << c.what;
}

TEST (AAXPluginIdentifiers, AreDistinctForEveryPairOfTableEntries)
{
    // Collects the identifiers; a set drops repeats, so any two pairs mapping to the same
    // identifier leave it smaller than the pair count.
    std::set<aaxsi::TypeID> seen;
    int pairs = 0;

    // Empty table entries are skipped on both sides, so only pairs of real channel sets are
    // counted.
    for (const auto& input : channelSetTable())
        for (const auto& output : channelSetTable())
            if (input.has_value() && output.has_value())
            {
                // Uses the native base only; the rule is the same for any base whose last two
                // characters start low enough not to run off the alphabet.
                seen.insert (pluginIDFor (nativeIDBase, *input, *output));
                ++pairs;
            }

    // Equal only if no two input/output pairs collide.
    EXPECT_EQ ((int) seen.size(), pairs);
}

//==============================================================================
TEST (AAXStemFormats, ThirtyFourFormatsEachEncodingItsPositionAndWidth)
{
    const auto& formats = aaxsi::stemFormats();
    // Pins the count so that the per-entry checks below cover a known set.
    ASSERT_EQ (formats.size(), 34u);
    EXPECT_EQ (formats[0].format, 1);
    EXPECT_EQ (formats[1].format, 0x10002);

    for (size_t i = 0; i < formats.size(); ++i)
    {
        // The upper half of each format is its position in the list, so formats[0] is 1 and
        // formats[1] is 0x10002.
        EXPECT_EQ (formats[i].format >> 16, (int) i) << formats[i].name;
        // The lower half must decode to at least one channel.
        EXPECT_GT (aaxsi::stemChannelCount (formats[i].format), 0) << formats[i].name;
    }
}

TEST (AAXChannelSetTable, ThirtyFiveDistinctEntriesMatchingTheStemFormats)
{
    const auto& table = channelSetTable();
    const auto& formats = aaxsi::stemFormats();
    // One more entry than there are stem formats, because entry 0 holds the disabled set and stem
    // format i sits at entry i + 1.
    ASSERT_EQ (table.size(), 35u);

    EXPECT_EQ (table[0], AudioChannelSet::disabled());
    EXPECT_EQ (table[1], AudioChannelSet::mono());
    EXPECT_EQ (table[2], AudioChannelSet::stereo());

    for (size_t i = 0; i < formats.size(); ++i)
    {
        const auto& entry = table[i + 1];

        // Only ambisonics above fifth order have no channel types in this framework.
        if (! entry.has_value())
        {
            // Only formats at position 32 or later, table entries 33 and 34, may be left empty.
            EXPECT_GE (i, 32u) << formats[i].name;
            continue;
        }

        // The set's channel count has to agree with the width the stem format encodes.
        EXPECT_EQ (entry->size(), aaxsi::stemChannelCount (formats[i].format)) << formats[i].name;
        // The lookup must find this entry first, so no earlier entry holds an equal set.
        EXPECT_EQ (channelSetEntry (*entry), (int) i + 1) << formats[i].name << " is also at another entry";
        // The stem-format lookup must land on the same entry, which makes table and lookup
        // consistent in both directions.
        EXPECT_EQ (channelSetForStemFormat (formats[i].format), entry) << formats[i].name;
    }

    // The stem format for no channels maps to entry 0 rather than being refused.
    EXPECT_EQ (channelSetForStemFormat (aaxsi::stem::none), AudioChannelSet::disabled());
    // A format with a position far past the list yields no set instead of a wrong one.
    EXPECT_FALSE (channelSetForStemFormat (0x7fff0002).has_value());
}

//==============================================================================
class RegistrationWatcher final : public aaxsi::host::RecordingCollection
{
public:
    aaxsi::Result addEffect (const char* identifier, aaxsi::IEffectDescriptor* descriptor) override
    {
        // Snapshots the global counters at the moment the effect is registered, before the base
        // class records it.
        createdAtRegistration = counting::created;
        aliveAtRegistration = counting::alive();
        return RecordingCollection::addEffect (identifier, descriptor);
    }

    // Stays -1 if addEffect is never called, so a missing registration cannot pass as zero.
    int createdAtRegistration = -1;
    int aliveAtRegistration = -1;
};

class NoDescriptors final : public aaxsi::host::RecordingCollection
{
public:
    // Simulates a host that cannot supply a descriptor.
    aaxsi::IEffectDescriptor* newDescriptor() override { return nullptr; }
};

class Counting : public testing::Test
{
protected:
    // The counters are global and shared by every test in this program, so each test starts them
    // from zero.
    void SetUp() override { counting::reset(); }
};

TEST_F (Counting, AScanMakesOneProcessorAndDestroysItBeforeRegistering)
{
    RegistrationWatcher collection;

    ASSERT_EQ (aaxsi::getEffectDescriptions (collection), aaxsi::result::noError);
    ASSERT_EQ (collection.effects.size(), 1u);
    // One processor had been made by the time the effect was registered, and none were still
    // alive, so it was destroyed before addEffect was called.
    EXPECT_EQ (collection.createdAtRegistration, 1);
    EXPECT_EQ (collection.aliveAtRegistration, 0);
    EXPECT_EQ (counting::created, 1);
    EXPECT_EQ (counting::destroyed, 1);
}

TEST_F (Counting, NoDescriptorMeansNoProcessor)
{
    NoDescriptors collection;

    // The scan stops before making any processor when no descriptor is available.
    EXPECT_EQ (aaxsi::getEffectDescriptions (collection), aaxsi::result::nullObject);
    EXPECT_EQ (counting::created, 0);
    EXPECT_TRUE (collection.effects.empty());
}

TEST_F (Counting, AProcessorThatCannotBeMadeLeavesNothingRegistered)
{
    aaxsi::host::RecordingCollection collection;
    // Makes the next processor creation throw, which the scan passes on as std::system_error.
    counting::failNextCreation = true;

    EXPECT_THROW (aaxsi::getEffectDescriptions (collection), std::system_error);
    EXPECT_TRUE (collection.effects.empty());
    // Package names empty as well, so the scan wrote nothing into the collection before it failed.
    EXPECT_TRUE (collection.packageNames.empty());
    EXPECT_EQ (counting::alive(), 0);

    // Nor can the effect's proc hand the host an instance without one.
    counting::failNextCreation = true;
    // The same failure through the effect's creation proc gives a null pointer rather than an
    // exception, and leaves no live instance behind.
    EXPECT_EQ (HarluneEffect::create(), nullptr);
    EXPECT_EQ (aaxsi::liveEffectInstances(), 0);
}

TEST_F (Counting, EachInstanceOwnsOneProcessorForItsLifetime)
{
    std::unique_ptr<aaxsi::IEffectParameters> first (HarluneEffect::create());
    std::unique_ptr<aaxsi::IEffectParameters> second (HarluneEffect::create());
    ASSERT_TRUE (first != nullptr && second != nullptr);
    // Each instance holds its own processor while it lives, so two instances give two live
    // processors.
    EXPECT_EQ (counting::alive(), 2);

    first.reset();
    EXPECT_EQ (counting::alive(), 1);

    second.reset();
    // No extra processor is made or left over across the two lifetimes.
    EXPECT_EQ (counting::created, 2);
    EXPECT_EQ (counting::destroyed, 2);
}
} // namespace
