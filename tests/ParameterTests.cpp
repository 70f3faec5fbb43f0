/*
 * Tests the plug-in's four parameters as a host sees them: their order, IDs, defaults, step
 * counts, text shown and typed, clamping and grid snapping on host writes, refusal of NaN, and the
 * Enable switch at one half. They also test harlune::assignValue and
 * approximatelyEqualForAssignment, which store a value and notify both the parameter's own
 * listeners and the processor's only when the value really changes. Each test builds a fresh
 * HarluneAudioProcessor. Listeners are attached after any setup writes, so only the call under
 * test is logged. Values are compared through bitsOf rather than as floats.
 */
#include "HarluneAudioProcessor.h"
#include "ParameterAssignment.h"

#include <gtest/gtest.h>

#include "ParameterHelpers.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace harlune::test;

// Steps upward by one representable float per ulp, e.g. floatAbove (0.5f, 2) is two floats above
// 0.5. Zero ulps returns the value unchanged, and at 2.0 nextafter leaves the value in place.
float floatAbove (float value, int ulps)
{
    for (int i = 0; i < ulps; ++i)
        value = std::nextafter (value, 2.0f);
    return value;
}

// The same notifications seen from one parameter's own listener list.
struct ParameterLog : juce::AudioProcessorParameter::Listener
{
    // Registers in the constructor and unregisters in the destructor, so the log must not outlive
    // the parameter it watches.
    explicit ParameterLog (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~ParameterLog() override { parameter.removeListener (this); }

    // Keeps every value change with its index, in order, so it can be compared with the host's
    // log. Gesture changes are ignored.
    void parameterValueChanged (int index, float value) override { changes.emplace_back (index, value); }
    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorParameter& parameter;
    std::vector<Change> changes;
};

// Casts to the framework's ID-carrying parameter type and records a test failure if the cast gives
// null.
juce::AudioProcessorParameterWithID& withId (juce::AudioProcessorParameter* parameter)
{
    auto* typed = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
    EXPECT_NE (typed, nullptr);
    return *typed;
}
} // namespace

//==============================================================================
TEST (ParameterTable, IdentityOrderAndDefaultsAsTheHostSeesThem)
{
    HarluneAudioProcessor processor;
    const auto& list = processor.getParameters();
    ASSERT_EQ (list.size(), 4);

    struct Row
    {
        juce::AudioProcessorParameter* member;
        const char* identifier;
        const char* name;
        uint32_t defaultBits;
    };

    const Row rows[] = {
        { processor.enableParameter, "hlEnable", "Enable", 0x3F800000u },
        { processor.amountParameter, "hlAmount", "Amount", 0x3F000000u },
        { processor.snapParameter, "hlSnap", "Snap", 0x3F19999Au },
        { processor.outputParameter, "hlOutput", "Output", 0x3F000000u },
    };

    // Checks that each position in the host's list holds the matching member, and that the
    // parameter's own index equals that position.
    for (int index = 0; index < 4; ++index)
    {
        const auto& row = rows[index];
        SCOPED_TRACE (row.identifier);
        auto* parameter = list[index];

        EXPECT_EQ (parameter, row.member);
        EXPECT_EQ (parameter->getParameterIndex(), index);

        auto& identified = withId (parameter);
        EXPECT_EQ (identified.getParameterID(), row.identifier);
        EXPECT_EQ (identified.getVersionHint(), 0);

        // With a length of 3, "Amount" must come back as "Amo": the name is cut, not refused.
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_EQ (parameter->getName (3), juce::String (row.name).substring (0, 3));
        EXPECT_TRUE (parameter->getLabel().isEmpty());
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_FALSE (parameter->isOrientationInverted());

        // Both the default and the current value are checked, so a fresh processor must start
        // exactly at its defaults.
        EXPECT_EQ (bitsOf (parameter->getDefaultValue()), row.defaultBits);
        EXPECT_EQ (bitsOf (parameter->getValue()), row.defaultBits);
    }

    EXPECT_TRUE (processor.enableParameter->get());
    EXPECT_EQ (bitsOf (processor.snapParameter->get()), 0x3F19999Au);
}

TEST (ParameterTable, StepCountsAndKinds)
{
    HarluneAudioProcessor processor;

    // Enable is the one parameter with two steps, flagged both discrete and boolean.
    auto& enable = hostSide (processor.enableParameter);
    EXPECT_EQ (enable.getNumSteps(), 2);
    EXPECT_TRUE (enable.isDiscrete());
    EXPECT_TRUE (enable.isBoolean());

    for (juce::RangedAudioParameter* parameter :
         { processor.amountParameter, processor.snapParameter, processor.outputParameter })
    {
        SCOPED_TRACE (parameter->getName (100));
        // Continuous to the host, even though values move on a 1001-point grid.
        EXPECT_EQ (parameter->getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());
        EXPECT_FALSE (parameter->isDiscrete());
        EXPECT_FALSE (parameter->isBoolean());

        // Each float parameter uses a plain linear 0..1 range with an unskewed step interval, so
        // the normalised value and the real value are the same number.
        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (range.start, 0.0f);
        EXPECT_EQ (range.end, 1.0f);
        EXPECT_EQ (bitsOf (range.interval), 0x3A83126Fu);
        EXPECT_EQ (range.skew, 1.0f);
    }
}

//==============================================================================
TEST (ParameterText, HostTextsHaveTwoDecimalsAndEnableReadsOnOff)
{
    HarluneAudioProcessor processor;

    struct Case
    {
        juce::AudioProcessorParameter* parameter;
        float value;
        int maximumLength;
        const char* expected;
    };

    // Texts are rounded to two places, not cut: 0.123 reads "0.12" and 0.457 reads "0.46". A
    // maximum length of 3 cuts "0.50" to "0.5", and 0 means no limit. Enable reads On from exactly
    // 0.5 upward, and one float below 0.5 already reads Off.
    const Case cases[] = {
        { processor.amountParameter, 0.5f, 0, "0.50" },
        { processor.amountParameter, 0.123f, 0, "0.12" },
        { processor.snapParameter, 0.0f, 0, "0.00" },
        { processor.snapParameter, 1.0f, 0, "1.00" },
        { processor.outputParameter, 0.457f, 0, "0.46" },
        { processor.outputParameter, 0.5f, 3, "0.5" }, // cut to the host's length
        { processor.outputParameter, 0.5f, 100, "0.50" },
        { processor.enableParameter, 1.0f, 0, "On" },
        { processor.enableParameter, 0.5f, 0, "On" },
        { processor.enableParameter, std::nextafter (0.5f, 0.0f), 0, "Off" },
        { processor.enableParameter, 0.3f, 0, "Off" },
        { processor.enableParameter, 0.0f, 0, "Off" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parameter->getName (100) + " " + juce::String (c.value, 7));
        EXPECT_EQ (c.parameter->getText (c.value, c.maximumLength), c.expected);
    }
}

TEST (ParameterText, HostTextEntryForEnable)
{
    HarluneAudioProcessor processor;
    auto& enable = hostSide (processor.enableParameter);

    struct Case
    {
        const char* text;
        float expected;
    };

    // Words are matched in any case. Any other text is read as an integer, where any nonzero
    // value, even "-1" or "2", means on. Unknown words and the empty text mean off.
    const Case cases[] = {
        { "yes", 1.0f }, { "Yes", 1.0f }, { "TRUE", 1.0f }, { "on", 1.0f },
        { "no", 0.0f },  { "False", 0.0f }, { "OFF", 0.0f },
        { "1", 1.0f },   { "2", 1.0f },   { "-1", 1.0f }, { "0", 0.0f },
        { "maybe", 0.0f }, { "", 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (enable.getValueForText (c.text), c.expected);
    }
}

// Enable's text entry gives the framework's answer for every valid text, the
// framework's own reader standing by as the reference: the six words in any
// case but not padded, otherwise the integer the C library's atoi reads (after
// white space, with a sign, cut to 32 bits).
TEST (ParameterText, EnableTextEntryAgreesWithTheFrameworkOnValidTexts)
{
    HarluneAudioProcessor processor;
    auto& enable = hostSide (processor.enableParameter);
    // A stock boolean parameter serves as the reference. Each case is checked against it, and also
    // against the fixed answer unless that answer is -1.
    juce::AudioParameterBool framework ({ "reference", 1 }, "Reference", true);
    auto& reference = hostSide (&framework);

    struct Case
    {
        const char* text;
        int expected; // -1: whatever the framework says (it depends on the C library: locale, size of long)
    };

    const Case cases[] = {
        { "on", 1 }, { "ON", 1 }, { "oN", 1 }, { "Yes", 1 }, { "yEs", 1 }, { "TRUE", 1 }, { "tRuE", 1 },
        { "off", 0 }, { "OfF", 0 }, { "No", 0 }, { "nO", 0 }, { "FALSE", 0 }, { "fAlSe", 0 },
        { " on", 0 }, { "on ", 0 }, { "onn", 0 }, { "o", 0 }, { "yes!", 0 }, { "true1", 0 },
        { "1", 1 }, { "2", 1 }, { "-1", 1 }, { "0", 0 }, { "-0", 0 }, { "000", 0 }, { "007", 1 },
        { "+1", 1 }, { "+-1", 0 }, { "1.5", 1 }, { "0.5", 0 }, { ".5", 0 }, { "0.9999", 0 }, { "1e3", 1 },
        { "0x10", 0 }, { " 3", 1 }, { "\t\n\v\f\r-4", 1 }, { "- 4", 0 }, { "--1", 0 }, { "12abc", 1 },
        { "abc12", 0 }, { "2147483648", 1 }, { "-2147483648", 1 }, { "nan", 0 }, { "inf", 0 }, { "", 0 },
        { "maybe", 0 },
        { "4294967296", -1 }, { "4294967297", -1 }, { "99999999999999999999", -1 }, { "-99999999999999999999", -1 },
        { "\xC3\x96n", 0 },               // Ön
        { "\xEF\xBD\x8F\xEF\xBD\x8E", 0 }, // fullwidth on
        { "\xC3\xA9" "1", 0 },             // é1
        { "\xC2\xA0" "5", -1 },            // no-break space, then 5
        { "\xE3\x80\x80" "5", -1 },        // ideographic space, then 5
        { "\xF0\x9F\x8E\xB5" "1", 0 },     // a four-byte character, then 1
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (std::string (c.text)));
        const auto text = juce::String::fromUTF8 (c.text);
        const float ours = enable.getValueForText (text);
        EXPECT_EQ (ours, reference.getValueForText (text));

        if (c.expected >= 0)
        {
            EXPECT_EQ (ours, (float) c.expected);
        }
    }

    // Random texts built from pieces that matter to the reader, always valid UTF-8.
    const char* const pieces[] = { "o", "n", "O", "N", "y", "e", "s", "t", "r", "u", "f", "a", "l", "F", "0", "1", "9",
                                   "-", "+", " ", "\t", ".", "x", "\xC3\xA9", "\xE3\x80\x80", "\xC2\xA0", "\xC4\xB0" };
    // A fixed seed makes every run try the same 20000 texts. nextInt (7) gives 0 to 6 pieces, so
    // the empty text is among them. ASSERT stops at the first disagreement and prints its text.
    juce::Random random (15);

    for (int i = 0; i < 20000; ++i)
    {
        std::string text;
        for (int n = random.nextInt (7); n > 0; --n)
            text += pieces[random.nextInt ((int) std::size (pieces))];

        const auto string = juce::String::fromUTF8 (text.c_str());
        ASSERT_EQ (enable.getValueForText (string), reference.getValueForText (string))
            << testing::PrintToString (text);
    }
}

// Texts that are not valid UTF-8, as a host may hand them over: a defined
// answer, 0 or 1, and nothing read beyond the text (the sanitizer build
// watches). The framework's reader is not asked here: on some of these it
// reads past the end of the string.
TEST (ParameterText, EnableTextEntryIsDefinedForAnyBytes)
{
    HarluneAudioProcessor processor;
    auto& enable = hostSide (processor.enableParameter);

    struct Case
    {
        const char* bytes;
        float expected;
    };

    // A broken sequence before the number gives 0, as with "\x80" "1". Digits read before a bad
    // trailing byte still count: "7\xC3" gives 1 and "-12" followed by a cut sequence gives 1.
    const Case cases[] = {
        { "0.5\xC3", 0.0f },              // ends in a lead byte
        { "7\xC3", 1.0f },
        { "\xC3", 0.0f },
        { "on\xC3", 0.0f },
        { "ON\xE3\x80", 0.0f },           // a three-byte sequence cut short
        { "-12\xF0\x9F\x8E", 1.0f },
        { "\xE3\x80" "5", 0.0f },         // cut short in the middle of the text
        { "\x80" "1", 0.0f },             // a stray continuation byte
        { "\x89" "1", 0.0f },
        { "\xC0\xA0" "1", 0.0f },         // an overlong space
        { "\xED\xA0\x80" "1", 0.0f },     // a surrogate
        { "\xF4\x90\x80\x80" "1", 0.0f }, // beyond U+10FFFF
        { "\xFF\xFE" "1", 0.0f },
        { " \xC3", 0.0f },
        { "\t-\xC3", 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::PrintToString (std::string (c.bytes)));
        EXPECT_EQ (enable.getValueForText (juce::String::fromUTF8 (c.bytes)), c.expected);
    }

    // Random bytes of every value but zero, ending anywhere.
    juce::Random random (16);

    // 1 + nextInt (255) gives bytes from 1 to 255. A zero byte never appears, so c_str() never
    // cuts the text short. Lengths run from 1 to 8.
    for (int i = 0; i < 20000; ++i)
    {
        std::string bytes;
        for (int n = 1 + random.nextInt (8); n > 0; --n)
            bytes += (char) (1 + random.nextInt (255));

        const float answer = enable.getValueForText (juce::String::fromUTF8 (bytes.c_str()));
        // Only exactly 0 or 1 is accepted; no in-between value and no NaN.
        ASSERT_TRUE (answer == 0.0f || answer == 1.0f) << testing::PrintToString (bytes);
    }
}

TEST (ParameterText, HostTextEntryForFloatsSnapsToGrid)
{
    HarluneAudioProcessor processor;
    auto& amount = hostSide (processor.amountParameter);

    struct Case
    {
        const char* text;
        int gridIndex;
    };

    // Typed text is snapped to the 1001-point grid. "0.4567" lands on point 457, trailing text as
    // in "0.25 dB" is ignored, leading spaces are skipped, out-of-range numbers clamp to 0 or
    // 1000, text that is no number gives 0, and "0.0005", half a step, rounds up to point 1.
    const Case cases[] = {
        { "0.4567", 457 }, { "0.5", 500 }, { "0.25 dB", 250 }, { "  0.75", 750 },
        { "2.5", 1000 },   { "-1", 0 },    { "abc", 0 },       { "0.0005", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (bitsOf (amount.getValueForText (c.text)), bitsOf (gridValue (c.gridIndex)));
    }

    // Storing the parsed value must keep grid point 457 exactly, and showing it must round to
    // "0.46".
    amount.setValue (amount.getValueForText ("0.4567"));
    EXPECT_EQ (bitsOf (processor.amountParameter->get()), bitsOf (gridValue (457)));
    EXPECT_EQ (amount.getText (amount.getValue(), 0), "0.46");
}

//==============================================================================
TEST (ParameterHostWrites, FloatParametersClampAndSnapSilently)
{
    HarluneAudioProcessor processor;
    HostLog host (processor);

    struct Case
    {
        juce::AudioParameterFloat* parameter;
        float written;
        int gridIndex;
    };

    // Writes are clamped to 0..1 and then rounded to the nearest point on the grid. 0.0004999
    // falls to point 0 while 0.0005 rises to point 1, so the rounding boundary sits at half a
    // step.
    const Case cases[] = {
        { processor.amountParameter, 0.12345f, 123 },
        { processor.snapParameter, 0.9996f, 1000 },
        { processor.outputParameter, 0.0004999f, 0 },
        { processor.outputParameter, 0.0005f, 1 },
        { processor.amountParameter, 0.7364f, 736 },
        { processor.amountParameter, -0.25f, 0 },
        { processor.snapParameter, 1.5f, 1000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parameter->getName (100) + " " + juce::String (c.written, 7));
        auto& side = hostSide (c.parameter);
        side.setValue (c.written);
        EXPECT_EQ (bitsOf (c.parameter->get()), bitsOf (gridValue (c.gridIndex)));
        EXPECT_EQ (bitsOf (side.getValue()), bitsOf (gridValue (c.gridIndex)));
    }

    auto& amount = hostSide (processor.amountParameter);
    amount.setValue (0.12345f);
    EXPECT_EQ (amount.getText (amount.getValue(), 0), "0.12");

    // The HostLog was attached before the writes, and it must stay empty because setValue is the
    // host's own write.
    EXPECT_TRUE (host.changes.empty()) << "a host write must not echo back to the host";
}

TEST (ParameterHostWrites, EnableStoresTheValueAndSwitchesAtOneHalf)
{
    HarluneAudioProcessor processor;
    auto& enable = hostSide (processor.enableParameter);
    HostLog host (processor);

    // Enable keeps the raw 0.3 rather than rounding it to 0 or 1. Only get() and the text turn it
    // into a switch.
    enable.setValue (0.3f);
    EXPECT_EQ (bitsOf (enable.getValue()), bitsOf (0.3f));
    EXPECT_FALSE (processor.enableParameter->get());
    EXPECT_EQ (enable.getText (enable.getValue(), 0), "Off");

    enable.setValue (std::nextafter (0.5f, 0.0f));
    EXPECT_FALSE (processor.enableParameter->get());

    // Exactly one half switches on, while one float below it does not.
    enable.setValue (0.5f);
    EXPECT_EQ (enable.getValue(), 0.5f);
    EXPECT_TRUE (processor.enableParameter->get());
    EXPECT_EQ (enable.getText (enable.getValue(), 0), "On");

    EXPECT_TRUE (host.changes.empty());
}

// Text typed at the host is read with defined behaviour whatever its length:
// an exponent far beyond any double saturates, and the grid clamps the result.
TEST (ParameterText, HostTextEntryWithEndlessDigitsStaysOnTheGrid)
{
    HarluneAudioProcessor processor;
    auto& amount = hostSide (processor.amountParameter);
    const std::string nines (400, '9');

    // With 400 nines, an exponent saturates to a huge or a tiny value, which then clamps to point
    // 1000 or 0. "0.25" followed by nines reads as about 0.26 and rounds to point 260.
    const std::pair<std::string, int> cases[] = {
        { "1e" + nines, 1000 },
        { "-1e" + nines, 0 },
        { "1e-" + nines, 0 },
        { nines, 1000 },
        { "0." + std::string (400, '0') + "5", 0 },
        { "0.25" + nines, 260 },
    };

    for (const auto& [text, gridIndex] : cases)
    {
        SCOPED_TRACE (text.substr (0, 12) + "... (" + std::to_string (text.size()) + " characters)");
        EXPECT_EQ (bitsOf (amount.getValueForText (juce::String (text))), bitsOf (gridValue (gridIndex)));
    }
}

// Chosen behaviour: a host value that is not a number has no meaning, so every
// parameter keeps the value it had. JUCE alone would store it, and the engine's
// envelopes would turn to NaN on the next sample and stay there.
TEST (ParameterHostWrites, NotANumberIsRefusedAndEnableStaysWithinRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();

    HarluneAudioProcessor processor;
    HostLog host (processor);

    for (auto* parameter : processor.getParameters())
    {
        SCOPED_TRACE (parameter->getName (100));
        auto& side = hostSide (parameter);
        // Each parameter starts from 0.25, so a NaN write that was stored or snapped would show as
        // changed bits.
        side.setValue (0.25f);
        const uint32_t before = bitsOf (side.getValue());

        for (float written : { nan, -nan })
        {
            side.setValue (written);
            EXPECT_EQ (bitsOf (side.getValue()), before);
        }

        // Typed into the host's value box of a float parameter: the text is no
        // value, so the value stands. (For Enable it is just a word that is not
        // "on", which switches it off like any other.)
        if (parameter != processor.enableParameter)
        {
            side.setValue (side.getValueForText ("nan"));
            EXPECT_EQ (bitsOf (side.getValue()), before);
        }

        // Typed "NaN" must never produce a NaN value, for any parameter, Enable included.
        EXPECT_FALSE (std::isnan (side.getValueForText ("NaN")));
    }

    // The switch is on from one half, as before, but what the host reads back
    // stays within the normalised range.
    auto& enable = hostSide (processor.enableParameter);
    // Enable clamps what it stores into 0..1: 2, 1e30 and infinity store 1, while -1 and minus
    // infinity store 0. get() follows the one-half rule on the stored value.
    const std::pair<float, float> switched[] = { { 2.0f, 1.0f }, { infinity, 1.0f }, { 1.0e30f, 1.0f },
                                                 { -1.0f, 0.0f }, { -infinity, 0.0f } };
    for (const auto& [written, stored] : switched)
    {
        SCOPED_TRACE (written);
        enable.setValue (written);
        EXPECT_EQ (enable.getValue(), stored);
        EXPECT_EQ (processor.enableParameter->get(), stored >= 0.5f);
    }

    EXPECT_TRUE (host.changes.empty()) << "a host write must not echo back to the host";
}

//==============================================================================
// Assignments that must neither store nor notify: the value is the stored one,
// or so close to it that only a float/double round trip could have made it.
TEST (ParameterAssignment, ApproximatelyEqualOrInvalidValuesAreIgnored)
{
    struct Case
    {
        const char* what;
        float stored;
        float assigned;
    };

    const float smallestNormal = std::numeric_limits<float>::min();

    // Each case is at most one float away from the stored value, or a NaN. Next to zero, the
    // smallest normal float still counts as equal.
    const Case cases[] = {
        { "same value", 0.5f, 0.5f },
        { "one ulp above", 0.5f, floatAbove (0.5f, 1) },
        { "one ulp below", 0.5f, std::nextafter (0.5f, 0.0f) },
        { "one ulp above one", 1.0f, floatAbove (1.0f, 1) },
        { "denormal next to zero", 0.0f, smallestNormal * 0.5f },
        { "smallest normal next to zero", 0.0f, smallestNormal },
        { "not a number", 0.25f, std::numeric_limits<float>::quiet_NaN() },
        { "negative not a number", 0.25f, -std::numeric_limits<float>::quiet_NaN() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh processor for each case keeps notifications from earlier cases out of the logs.
        // The logs are attached only after the stored value is set up.
        HarluneAudioProcessor processor;
        auto& amount = *processor.amountParameter;
        hostSide (&amount).setValue (c.stored);
        const uint32_t before = bitsOf (amount.get());

        HostLog host (processor);
        ParameterLog own (amount);
        harlune::assignValue (amount, c.assigned);

        EXPECT_EQ (bitsOf (amount.get()), before);
        EXPECT_TRUE (host.changes.empty());
        EXPECT_TRUE (own.changes.empty());
    }
}

// Assignments that do reach the host. The host hears the value after snapping,
// which for values just off a grid point is the unchanged stored value.
TEST (ParameterAssignment, OtherValuesAreSnappedStoredAndReported)
{
    struct Case
    {
        const char* what;
        int parameterIndex;
        float stored;
        float assigned;
        float expected;
    };

    // Indices 1 to 3 are Amount, Snap and Output, in the host's order checked above. 0.5004 and
    // two floats above 0.5 both snap back to 0.5 but are still reported once. Infinities clamp to
    // the range ends.
    const Case cases[] = {
        { "0.5004 onto 0.5", 1, 0.5f, 0.5004f, 0.5f },
        { "two ulps above 0.5", 1, 0.5f, floatAbove (0.5f, 2), 0.5f },
        { "plain grid change", 2, 0.6f, 0.25f, gridValue (250) },
        { "off-grid change", 3, 0.5f, 0.2504f, gridValue (250) },
        { "above the range", 1, 0.5f, 7.0f, 1.0f },
        { "below the range", 1, 0.5f, -1.0f, 0.0f },
        { "positive infinity", 2, 0.5f, std::numeric_limits<float>::infinity(), 1.0f },
        { "negative infinity", 3, 0.5f, -std::numeric_limits<float>::infinity(), 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HarluneAudioProcessor processor;
        auto& parameter = *dynamic_cast<juce::AudioParameterFloat*> (processor.getParameters()[c.parameterIndex]);
        hostSide (&parameter).setValue (c.stored);

        HostLog host (processor);
        ParameterLog own (parameter);
        harlune::assignValue (parameter, c.assigned);

        EXPECT_EQ (bitsOf (parameter.get()), bitsOf (c.expected));
        ASSERT_EQ (host.changes.size(), 1u);
        EXPECT_EQ (host.changes[0].first, c.parameterIndex);
        EXPECT_EQ (bitsOf (host.changes[0].second), bitsOf (c.expected));
        // The parameter's own listeners must hear exactly the same changes as the host.
        EXPECT_EQ (own.changes, host.changes);
    }
}

TEST (ParameterAssignment, EnableNotifiesOnlyWhenTheSwitchChanges)
{
    HarluneAudioProcessor processor;
    auto& enable = *processor.enableParameter;
    HostLog host (processor);
    ParameterLog own (enable);

    // Enable starts on, so assigning true is no change and stays silent. Assigning false twice
    // reports only the first.
    harlune::assignValue (enable, true);
    EXPECT_TRUE (host.changes.empty());

    harlune::assignValue (enable, false);
    EXPECT_EQ (host.changes, (std::vector<Change> { { 0, 0.0f } }));
    EXPECT_EQ (hostSide (&enable).getValue(), 0.0f);

    harlune::assignValue (enable, false);
    EXPECT_EQ (host.changes.size(), 1u);

    harlune::assignValue (enable, true);
    EXPECT_EQ (host.changes, (std::vector<Change> { { 0, 0.0f }, { 0, 1.0f } }));
    EXPECT_EQ (hostSide (&enable).getValue(), 1.0f);
    EXPECT_EQ (own.changes, host.changes);

    // A host left the switch at an in-between value: "off" is already true of
    // it, so only "on" is a change, and it stores a clean 1.
    hostSide (&enable).setValue (0.3f);
    host.changes.clear();
    harlune::assignValue (enable, false);
    EXPECT_TRUE (host.changes.empty());
    EXPECT_EQ (bitsOf (hostSide (&enable).getValue()), bitsOf (0.3f));
    harlune::assignValue (enable, true);
    EXPECT_EQ (host.changes, (std::vector<Change> { { 0, 1.0f } }));
}

TEST (ParameterAssignment, ParameterListenersHearBeforeTheProcessor)
{
    HarluneAudioProcessor processor;
    auto& snap = *processor.snapParameter;

    std::vector<std::string> order;

    struct Tagged : juce::AudioProcessorParameter::Listener
    {
        Tagged (std::vector<std::string>& o, std::string t) : log (o), tag (std::move (t)) {}
        void parameterValueChanged (int, float) override { log.push_back (tag); }
        void parameterGestureChanged (int, bool) override {}
        std::vector<std::string>& log;
        std::string tag;
    };

    struct TaggedHost : juce::AudioProcessorListener
    {
        explicit TaggedHost (std::vector<std::string>& o) : log (o) {}
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { log.push_back ("host"); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<std::string>& log;
    };

    // Listeners added first and second must be called in reverse order, newest first, and both
    // before the processor's listener.
    Tagged first (order, "first"), second (order, "second");
    TaggedHost host (order);
    snap.addListener (&first);
    snap.addListener (&second);
    processor.addListener (&host);

    harlune::assignValue (snap, 0.25f);

    // The listeners are removed before they are compared and destroyed. processor outlives them,
    // so it would otherwise hold pointers to destroyed objects.
    processor.removeListener (&host);
    snap.removeListener (&second);
    snap.removeListener (&first);

    EXPECT_EQ (order, (std::vector<std::string> { "second", "first", "host" }));
}

TEST (ParameterAssignment, ApproximateEqualityRule)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float smallestNormal = std::numeric_limits<float>::min();

    struct Case
    {
        float a, b;
        bool expected;
    };

    // Values one float apart are equal, but two floats apart are not. Zero equals the smallest
    // normal float, but not twice that value. Infinities equal only an infinity of the same sign,
    // and NaN equals nothing, not even NaN.
    const Case cases[] = {
        { 0.5f, floatAbove (0.5f, 1), true },
        { 0.5f, floatAbove (0.5f, 2), false },
        { 0.0f, smallestNormal, true },
        { 0.0f, 2.0f * smallestNormal, false },
        { floatFromBits (0x3F19999Au), floatFromBits (0x3F19999Bu), true },
        { inf, inf, true },
        { -inf, -inf, true },
        { inf, 1.0f, false },
        { inf, -inf, false },
        { nan, nan, false },
        { nan, 0.5f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.a, 9) + " vs " + juce::String (c.b, 9));
        // Both argument orders are checked, so the rule must be symmetric.
        EXPECT_EQ (harlune::approximatelyEqualForAssignment (c.a, c.b), c.expected);
        EXPECT_EQ (harlune::approximatelyEqualForAssignment (c.b, c.a), c.expected);
    }
}
