/*
 * Tests the processor's saved state end to end through getStateInformation and
 * setStateInformation. It covers the exact bytes written, bit-exact round trips over the whole
 * parameter grid, which restores the host hears of through HostLog, and that broken or unusual
 * chunks change nothing. The helpers build chunks by hand, save and restore through the processor,
 * and take a bit-level snapshot of all four parameters in index order (enable, amount, snap,
 * output). Two tests check parseStateText and readStateNumber against JUCE's parseXML and
 * String::getDoubleValue, on fixed and pseudo-random inputs. Only texts our reader accepts are
 * passed to JUCE. Restores that might not return run under restoreOrGiveUp, which ends the program
 * after ten seconds.
 */
#include "HarluneAudioProcessor.h"
#include "StateChunk.h"

#include <gtest/gtest.h>

#include "ParameterHelpers.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace harlune::test;

using Bytes = std::vector<uint8_t>;

// The declaration exactly as the processor writes it. withDeclaration puts it in front of every
// element that imitates the processor's output.
const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// A chunk put together by hand: magic, length, text, terminator, then whatever
// a client layer might have appended. The length field defaults to the text's.
Bytes makeChunk (const std::string& text, std::optional<uint32_t> lengthField = {}, const std::string& after = {})
{
    // By default the length counts the text only. The NUL and the appended bytes lie outside it.
    const uint32_t length = lengthField.value_or ((uint32_t) text.size());
    Bytes bytes { 0x56, 0x43, 0x32, 0x21 };
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back ((uint8_t) (length >> shift));
    bytes.insert (bytes.end(), text.begin(), text.end());
    bytes.push_back (0);
    // The appended bytes follow the terminator, so a reader that stops at the NUL never sees them.
    bytes.insert (bytes.end(), after.begin(), after.end());
    return bytes;
}

// Exactly one space separates the declaration from the element. The writing test compares whole
// texts built this way, so the processor writes the same spacing.
std::string withDeclaration (const std::string& element) { return declaration + " " + element; }

Bytes chunkWith (const std::string& attributes)
{
    return makeChunk (withDeclaration ("<MYPLUGINSETTINGS " + attributes + "/>"));
}

void restore (HarluneAudioProcessor& p, const Bytes& bytes)
{
    // The int cast is how the host passes the size. Every chunk here is far below the int limit.
    p.setStateInformation (bytes.data(), (int) bytes.size());
}

Bytes save (HarluneAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto* data = static_cast<const uint8_t*> (block.getData());
    // Copies the whole block, whose size getStateInformation sets, so bytes left in the block from
    // earlier show up in the result.
    return Bytes (data, data + block.getSize());
}

uint32_t lengthFieldOf (const Bytes& chunk)
{
    // Reads bytes 4 to 7, low byte first, to mirror makeChunk. The chunk must hold at least 8
    // bytes. For example, 0x10, 0x01, 0, 0 gives 0x0110 = 272.
    return (uint32_t) chunk[4] | ((uint32_t) chunk[5] << 8) | ((uint32_t) chunk[6] << 16) | ((uint32_t) chunk[7] << 24);
}

std::string textOf (const Bytes& chunk)
{
    // Drops the 8-byte header and the final byte, which is the terminator. This needs a chunk of
    // at least 9 bytes that ends in a single NUL, as the callers assert before using it.
    return std::string (chunk.begin() + 8, chunk.end() - 1);
}

// Every parameter's stored value, bit for bit.
std::array<uint32_t, 4> snapshot (HarluneAudioProcessor& p)
{
    // Takes the normalised values from getValue as bit patterns, so 0.0 and -0.0, or any two
    // floats that print alike, count as different. Indexes 0 to 3 must exist.
    std::array<uint32_t, 4> values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = bitsOf (p.getParameters()[(int) i]->getValue());
    return values;
}
} // namespace

//==============================================================================
TEST (StateChunkWriting, DefaultStateIsExactlyTheKnownBytes)
{
    const Bytes expected {
        0x56, 0x43, 0x32, 0x21, 0x81, 0x00, 0x00, 0x00, 0x3C, 0x3F, 0x78, 0x6D, 0x6C, 0x20, 0x76, 0x65,
        0x72, 0x73, 0x69, 0x6F, 0x6E, 0x3D, 0x22, 0x31, 0x2E, 0x30, 0x22, 0x20, 0x65, 0x6E, 0x63, 0x6F,
        0x64, 0x69, 0x6E, 0x67, 0x3D, 0x22, 0x55, 0x54, 0x46, 0x2D, 0x38, 0x22, 0x3F, 0x3E, 0x20, 0x3C,
        0x4D, 0x59, 0x50, 0x4C, 0x55, 0x47, 0x49, 0x4E, 0x53, 0x45, 0x54, 0x54, 0x49, 0x4E, 0x47, 0x53,
        0x20, 0x68, 0x6C, 0x45, 0x6E, 0x61, 0x62, 0x6C, 0x65, 0x3D, 0x22, 0x31, 0x22, 0x20, 0x68, 0x6C,
        0x41, 0x6D, 0x6F, 0x75, 0x6E, 0x74, 0x3D, 0x22, 0x30, 0x2E, 0x35, 0x22, 0x20, 0x68, 0x6C, 0x53,
        0x6E, 0x61, 0x70, 0x3D, 0x22, 0x30, 0x2E, 0x36, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x32, 0x33,
        0x38, 0x34, 0x31, 0x38, 0x35, 0x37, 0x39, 0x22, 0x20, 0x68, 0x6C, 0x4F, 0x75, 0x74, 0x70, 0x75,
        0x74, 0x3D, 0x22, 0x30, 0x2E, 0x35, 0x22, 0x2F, 0x3E, 0x00,
    };
    // Checks the length of the table itself, so a byte dropped from the literal fails here rather
    // than in the comparison.
    ASSERT_EQ (expected.size(), 138u);

    HarluneAudioProcessor processor;

    // Whatever the host's block held before is replaced, not appended to.
    juce::MemoryBlock block (1000, true);
    // Filling 1000 bytes with 0xEE makes any leftover or appended byte show up in the comparison
    // below.
    block.fillWith (0xEE);
    processor.getStateInformation (block);

    const auto* data = static_cast<const uint8_t*> (block.getData());
    EXPECT_EQ (Bytes (data, data + block.getSize()), expected);
}

TEST (StateChunkWriting, ValuesAreWrittenInTheFrameworksNumberFormat)
{
    struct Case
    {
        const char* what;
        float enable, amount, snap, output;
        const char* expectedAttributes;
    };

    // The switch is written "1" from a stored 0.5 upward and "0" below it. Floats are written as
    // the digits of the float widened to double, so 0.6 gives 0.6000000238418579. 0 and 1 give
    // "0.0" and "1.0", and exact binary fractions such as 0.25 stay short. In the last case the
    // text for 0.75 is 0.7500000596046448: the writer writes the value the parameter holds, which
    // need not be the number the host passed.
    const Case cases[] = {
        { "switched off", 0.0f, 0.5f, 0.6f, 0.5f,
          R"(hlEnable="0" hlAmount="0.5" hlSnap="0.6000000238418579" hlOutput="0.5")" },
        { "host left the switch below one half", 0.3f, 0.5f, 0.6f, 0.5f,
          R"(hlEnable="0" hlAmount="0.5" hlSnap="0.6000000238418579" hlOutput="0.5")" },
        { "host set the switch to one half", 0.5f, 0.5f, 0.6f, 0.5f,
          R"(hlEnable="1" hlAmount="0.5" hlSnap="0.6000000238418579" hlOutput="0.5")" },
        { "zero and one", 1.0f, 0.0f, 1.0f, 0.0f,
          R"(hlEnable="1" hlAmount="0.0" hlSnap="1.0" hlOutput="0.0")" },
        { "smallest step", 1.0f, 0.001f, 0.002f, 0.009f,
          R"(hlEnable="1" hlAmount="0.001000000047497451" hlSnap="0.002000000094994903" hlOutput="0.009000000543892384")" },
        { "hundredths", 1.0f, 0.05f, 0.01f, 0.099f,
          R"(hlEnable="1" hlAmount="0.05000000074505806" hlSnap="0.01000000070780516" hlOutput="0.09900000691413879")" },
        { "tenths", 1.0f, 0.123f, 0.999f, 0.25f,
          R"(hlEnable="1" hlAmount="0.1230000033974648" hlSnap="0.999000072479248" hlOutput="0.25")" },
        { "exact tie rounds to even", 1.0f, 0.736f, 0.1f, 0.75f,
          R"(hlEnable="1" hlAmount="0.7360000610351562" hlSnap="0.1000000014901161" hlOutput="0.7500000596046448")" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HarluneAudioProcessor processor;
        hostSide (processor.enableParameter).setValue (c.enable);
        hostSide (processor.amountParameter).setValue (c.amount);
        hostSide (processor.snapParameter).setValue (c.snap);
        hostSide (processor.outputParameter).setValue (c.output);

        const auto chunk = save (processor);
        ASSERT_GT (chunk.size(), 9u);
        EXPECT_EQ (Bytes (chunk.begin(), chunk.begin() + 4), (Bytes { 0x56, 0x43, 0x32, 0x21 }));
        // The length field equals the size minus 9: 8 header bytes and the terminator, which the
        // length does not count.
        EXPECT_EQ (lengthFieldOf (chunk), chunk.size() - 9);
        EXPECT_EQ (chunk.back(), 0);
        // The text must match to the character: declaration, one space, tag, attributes in the
        // fixed order, then "/>".
        EXPECT_EQ (textOf (chunk), withDeclaration (std::string ("<MYPLUGINSETTINGS ") + c.expectedAttributes + "/>"));
    }
}

//==============================================================================
TEST (StateChunkRoundTrip, EveryGridValueComesBackBitExact)
{
    HarluneAudioProcessor source, target;

    // Each pass moves all three knobs one step on, so over the whole run every
    // knob visits every one of its 1001 values and every restore changes them.
    for (int i = 0; i <= 1000; ++i)
    {
        // The offsets of 333 and 667, taken modulo 1001, keep the three knobs on different steps
        // of the grid. Enable alternates between off and on on every pass.
        hostSide (source.amountParameter).setValue ((float) i / 1000.0f);
        hostSide (source.snapParameter).setValue ((float) ((i + 333) % 1001) / 1000.0f);
        hostSide (source.outputParameter).setValue ((float) ((i + 667) % 1001) / 1000.0f);
        hostSide (source.enableParameter).setValue ((float) (i % 2));

        restore (target, save (source));
        // ASSERT stops at the first step that does not survive the round trip, and the message
        // names that step.
        ASSERT_EQ (snapshot (target), snapshot (source)) << "grid step " << i;
    }
}

TEST (StateChunkRoundTrip, FreshProcessorReceivesEveryValue)
{
    // The steps include both ends of the grid and values whose written text is long, such as 600
    // and 736.
    for (const int step : { 0, 1, 500, 600, 736, 999, 1000 })
    {
        SCOPED_TRACE (step);
        HarluneAudioProcessor source;
        // Enable is set to off so that the fresh processor, with a different starting value, must
        // really take the switch from the chunk.
        hostSide (source.enableParameter).setValue (0.0f);
        hostSide (source.amountParameter).setValue ((float) step / 1000.0f);
        hostSide (source.snapParameter).setValue ((float) step / 1000.0f);
        hostSide (source.outputParameter).setValue ((float) step / 1000.0f);

        HarluneAudioProcessor fresh;
        restore (fresh, save (source));
        EXPECT_EQ (snapshot (fresh), snapshot (source));
    }
}

TEST (StateChunkRoundTrip, RestoringOwnStateChangesAndReportsNothing)
{
    struct Case
    {
        const char* what;
        float enable, amount, snap, output;
    };

    // A switch the host left at 0.3 or 0.7 is written as "0" or "1". Restoring that text must
    // leave the stored 0.3 or 0.7 as it was, bit for bit.
    const Case cases[] = {
        { "defaults", 1.0f, 0.5f, 0.6f, 0.5f },
        { "range ends", 0.0f, 0.0f, 1.0f, 0.001f },
        { "awkward decimals", 1.0f, 0.736f, 0.999f, 0.123f },
        { "switch left at 0.3 by a host", 0.3f, 0.05f, 0.2f, 0.7f },
        { "switch left at 0.7 by a host", 0.7f, 0.05f, 0.2f, 0.7f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HarluneAudioProcessor processor;
        hostSide (processor.enableParameter).setValue (c.enable);
        hostSide (processor.amountParameter).setValue (c.amount);
        hostSide (processor.snapParameter).setValue (c.snap);
        hostSide (processor.outputParameter).setValue (c.output);
        const auto before = snapshot (processor);

        const auto chunk = save (processor);
        // The log is attached after the setup and the save, so only what the restore reports is
        // recorded.
        HostLog host (processor);
        restore (processor, chunk);

        EXPECT_EQ (snapshot (processor), before);
        EXPECT_TRUE (host.changes.empty());
        EXPECT_EQ (host.gestures, 0);
        // Saving again gives the same bytes, so restoring and saving leaves the state unchanged.
        EXPECT_EQ (save (processor), chunk);
    }
}

//==============================================================================
TEST (StateChunkReading, RestoreReportsEachChangedParameterInOrder)
{
    HarluneAudioProcessor processor;
    HostLog host (processor);

    // Attributes in reverse order, with strangers in between: the order of the
    // reports is the parameters' own.
    restore (processor, chunkWith (R"(hlOutput="0.125" vendor="x" hlSnap="0.75" hlAmount="0.25" hlEnable="0")"));

    // A Change pairs a parameter index with its new value. Reports follow the index order 0 to 3,
    // not the order of the attributes. No gestures are expected, only value changes.
    EXPECT_EQ (host.changes,
               (std::vector<Change> { { 0, 0.0f }, { 1, gridValue (250) }, { 2, gridValue (750) }, { 3, gridValue (125) } }));
    EXPECT_EQ (host.gestures, 0);
    EXPECT_FALSE (processor.enableParameter->get());
    EXPECT_EQ (bitsOf (processor.amountParameter->get()), bitsOf (gridValue (250)));
    EXPECT_EQ (bitsOf (processor.snapParameter->get()), bitsOf (gridValue (750)));
    EXPECT_EQ (bitsOf (processor.outputParameter->get()), bitsOf (gridValue (125)));
}

TEST (StateChunkReading, TagNameIgnoresCaseButAttributeNamesDoNot)
{
    struct Case
    {
        const char* what;
        std::string text;
        bool amountChanges;
    };

    // Three texts are accepted with a tag written in any case, or with no declaration. When the
    // attribute name differs in case, nothing is restored.
    const Case cases[] = {
        { "lower-case tag", withDeclaration (R"(<mypluginsettings hlAmount="0.25"/>)"), true },
        { "mixed-case tag", withDeclaration (R"(<MyPluginSettings hlAmount="0.25"/>)"), true },
        { "no declaration", R"(<MYPLUGINSETTINGS hlAmount="0.25"/>)", true },
        { "upper-case attribute", withDeclaration (R"(<MYPLUGINSETTINGS HLAMOUNT="0.25"/>)"), false },
        { "lower-case attribute", withDeclaration (R"(<MYPLUGINSETTINGS hlamount="0.25"/>)"), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HarluneAudioProcessor processor;
        // The snapshot comes before the log is attached, so the unchanged cases compare with the
        // processor's defaults.
        const auto before = snapshot (processor);
        HostLog host (processor);

        restore (processor, makeChunk (c.text));

        if (c.amountChanges)
        {
            EXPECT_EQ (host.changes, (std::vector<Change> { { 1, gridValue (250) } }));
            EXPECT_EQ (bitsOf (processor.amountParameter->get()), bitsOf (gridValue (250)));
        }
        else
        {
            EXPECT_TRUE (host.changes.empty());
            EXPECT_EQ (snapshot (processor), before);
        }
    }
}

TEST (StateChunkReading, ChunkWithOnlySnapTouchesOnlySnap)
{
    HarluneAudioProcessor processor;
    // The three parameters the chunk does not name are moved away from their defaults first, so a
    // restore that reset them to defaults would show.
    hostSide (processor.enableParameter).setValue (0.3f);
    hostSide (processor.amountParameter).setValue (0.111f);
    hostSide (processor.outputParameter).setValue (0.999f);
    auto before = snapshot (processor);

    HostLog host (processor);
    restore (processor, chunkWith (R"(hlSnap="0.25")"));

    EXPECT_EQ (host.changes, (std::vector<Change> { { 2, gridValue (250) } }));
    // Only the snap entry of the expected snapshot is updated. Every other entry, the switch left
    // at 0.3 included, must keep its bits.
    before[2] = bitsOf (gridValue (250));
    EXPECT_EQ (snapshot (processor), before);
}

TEST (StateChunkReading, EnableTextIsOnWhenItReadsAsNonZero)
{
    struct Case
    {
        const char* text;
        bool on;
    };

    // The switch text goes through the number reader. "1e-300" is nonzero, so on. "true", "on",
    // "off" and "" read as 0, so off. "-0" reads as a positive zero, so off.
    const Case cases[] = {
        { "1", true },     { "0.4", true },  { "-1", true },   { " 7", true }, { "1e-300", true },
        { "0", false },    { "0.0", false }, { "true", false }, { "off", false }, { "", false },
        { "on", false },   { "-0", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        HarluneAudioProcessor processor;
        // The switch starts at the opposite position, so every case produces exactly one reported
        // change.
        hostSide (processor.enableParameter).setValue (c.on ? 0.0f : 1.0f);

        HostLog host (processor);
        restore (processor, chunkWith (std::string ("hlEnable=\"") + c.text + "\""));

        EXPECT_EQ (processor.enableParameter->get(), c.on);
        EXPECT_EQ (host.changes, (std::vector<Change> { { 0, c.on ? 1.0f : 0.0f } }));
    }
}

TEST (StateChunkReading, FloatTextIsReadAsANumberAndBroughtOntoTheGrid)
{
    struct Case
    {
        const char* text;
        float expected;
    };

    // Values are clamped to 0..1 and brought onto the thousandths grid. 2 becomes 1, -3 becomes 0,
    // and 0.2504 and "0.25abc" both become step 250. Text with no number reads as 0.
    const Case cases[] = {
        { "2", 1.0f },          { "-3", 0.0f },           { "0.2504", gridValue (250) },
        { "0.25abc", gridValue (250) }, { "  0.75", gridValue (750) }, { "1e-1", gridValue (100) },
        { "abc", 0.0f },        { "", 0.0f },
    };

    // A number that only differs from the stored 0.5 by float rounding noise
    // is not a change: nothing is stored and the host hears nothing.
    for (const char* nearlyHalf : { "0.5000000596046448", "0.49999997", "0.50000001" })
    {
        SCOPED_TRACE (nearlyHalf);
        HarluneAudioProcessor processor;
        const auto before = snapshot (processor);
        HostLog host (processor);
        restore (processor, chunkWith (std::string ("hlAmount=\"") + nearlyHalf + "\""));
        EXPECT_EQ (snapshot (processor), before);
        EXPECT_TRUE (host.changes.empty());
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        HarluneAudioProcessor processor;
        // 0.5 is not among the expected values, so every case moves the parameter and must report
        // exactly one change.
        hostSide (processor.amountParameter).setValue (0.5f);

        HostLog host (processor);
        restore (processor, chunkWith (std::string ("hlAmount=\"") + c.text + "\""));

        EXPECT_EQ (bitsOf (processor.amountParameter->get()), bitsOf (c.expected));
        EXPECT_EQ (host.changes, (std::vector<Change> { { 1, c.expected } }));
    }
}

// Chosen behaviour for numbers the processor never writes itself: a value
// that is not a number leaves its parameter alone, infinities and huge values
// end at the nearer end of the range. Nothing ever leaves 0..1.
TEST (StateChunkReading, NonFiniteAndHugeNumbersStayInsideTheRange)
{
    struct Case
    {
        const char* text;
        std::optional<float> expected; // none: the parameter keeps its value
    };

    // "1e-300" is positive but rounds to grid step 0. Overflowing texts such as "1e400" read as
    // infinity and end at 1.
    const Case cases[] = {
        { "nan", std::nullopt }, { "-NaN", std::nullopt }, { "inf", 1.0f },   { "-inf", 0.0f },
        { "Infinity", 1.0f },    { "1e300", 1.0f },        { "-1e300", 0.0f }, { "1e400", 1.0f },
        { "1e-300", 0.0f },
    };

    for (const auto& c : cases)
    {
        // Indexes 1 to 3 are the three float parameters. The switch has its own rules, tested
        // elsewhere.
        for (int index = 1; index <= 3; ++index)
        {
            HarluneAudioProcessor processor;
            auto* parameter = processor.getParameters()[index];
            SCOPED_TRACE (std::string (c.text) + " into " + parameter->getName (100).toStdString());
            // Starting from 0.25 means that both ends of the range, 0 and 1, count as changes.
            hostSide (parameter).setValue (0.25f);
            const auto before = snapshot (processor);

            // The parameter's ID is used as the attribute name, so each float parameter is tested
            // under its own key.
            const auto& id = dynamic_cast<juce::AudioProcessorParameterWithID&> (*parameter).paramID;
            HostLog host (processor);
            restore (processor, chunkWith (id.toStdString() + "=\"" + c.text + "\""));

            if (c.expected.has_value())
            {
                EXPECT_EQ (bitsOf (parameter->getValue()), bitsOf (*c.expected));
                EXPECT_EQ (host.changes, (std::vector<Change> { { index, *c.expected } }));
            }
            else
            {
                EXPECT_EQ (snapshot (processor), before);
                EXPECT_TRUE (host.changes.empty());
            }
        }
    }
}

TEST (StateChunkReading, ExtrasAroundTheSettingsAreIgnored)
{
    // The text contains a child named hlAmount and a second, nested settings element. Only the
    // attributes of the outer start tag may count, so neither child changes anything.
    const std::string text = withDeclaration (
        R"(<MYPLUGINSETTINGS zoom="2" hlEnable="0" hlAmount="0.25" hlSnap="0.75" hlOutput="0.125" editor="wide">)"
        R"(<hlAmount value="0.9"/><MYPLUGINSETTINGS hlAmount="0.9" hlSnap="0.9"/>some text</MYPLUGINSETTINGS>)");

    // What a client layer appends after the terminator of the chunk proper.
    const std::string appended = std::string ("JUCEPrivateData") + '\0' + "\x01\x02\xFF" + R"(hlAmount="0.9")";

    HarluneAudioProcessor processor;
    HostLog host (processor);
    restore (processor, makeChunk (text, std::nullopt, appended));

    EXPECT_FALSE (processor.enableParameter->get());
    EXPECT_EQ (bitsOf (processor.amountParameter->get()), bitsOf (gridValue (250)));
    EXPECT_EQ (bitsOf (processor.snapParameter->get()), bitsOf (gridValue (750)));
    EXPECT_EQ (bitsOf (processor.outputParameter->get()), bitsOf (gridValue (125)));
    // The four known attributes give exactly four reports. The unknown zoom and editor attributes
    // give none.
    EXPECT_EQ (host.changes.size(), 4u);
}

//==============================================================================
TEST (StateChunkReading, BrokenChunksChangeAndReportNothing)
{
    // Every chunk here would switch Enable off and move all three knobs if it
    // were taken for a good one.
    const std::string attributes = R"(hlEnable="0" hlAmount="0.25" hlSnap="0.75" hlOutput="0.125")";
    // Attributes chosen so that every parameter would visibly move if a broken chunk were taken.
    const std::string element = "<MYPLUGINSETTINGS " + attributes + "/>";
    const std::string text = withDeclaration (element);
    const Bytes good = makeChunk (text);

    struct Case
    {
        std::string what;
        Bytes bytes;
        // A size of 0 in the table means the buffer's length. The "first 0 bytes" case still
        // passes 0, with a null pointer.
        int size; // as the host passes it
    };

    std::vector<Case> cases;

    // Sizes 0 to 8 give an empty buffer, a partial header or a header with no text at all.
    for (int size = 0; size <= 8; ++size)
        cases.push_back ({ "first " + std::to_string (size) + " bytes", Bytes (good.begin(), good.begin() + size), size });

    // A negative size with a full buffer behind it must be refused on the size alone.
    cases.push_back ({ "negative size", good, -1 });

    auto withMagic = [&] (std::initializer_list<uint8_t> magic)
    {
        Bytes bytes = good;
        // Overwrites only the four magic bytes and leaves the length and the text intact.
        std::copy (magic.begin(), magic.end(), bytes.begin());
        return bytes;
    };

    cases.push_back ({ "magic in big-endian order", withMagic ({ 0x21, 0x32, 0x43, 0x56 }), 0 });
    cases.push_back ({ "magic one bit off", withMagic ({ 0x56, 0x43, 0x32, 0x20 }), 0 });
    cases.push_back ({ "bare text", Bytes (text.begin(), text.end()), 0 });
    cases.push_back ({ "length zero", makeChunk (text, 0u), 0 });
    // Sets the top bit on top of the true length, so the field is wrong only by being negative as
    // a signed number.
    cases.push_back ({ "length with the top bit set", makeChunk (text, 0x80000000u | (uint32_t) text.size()), 0 });
    cases.push_back ({ "length all ones", makeChunk (text, 0xFFFFFFFFu), 0 });

    {
        // Cut inside a quoted value, the length field still claiming the lot.
        const auto cut = text.find ("0.125") + 2;
        Bytes truncated = makeChunk (text);
        truncated.resize (8 + cut);
        cases.push_back ({ "truncated inside a value", truncated, 0 });
    }

    // The settings element must be the root and have exactly the expected name. The same element
    // inside another root, or a tag with an extra suffix, is refused.
    const std::pair<const char*, std::string> malformed[] = {
        { "element never closed", withDeclaration ("<MYPLUGINSETTINGS " + attributes + ">") },
        { "illegal character", withDeclaration ("<MYPLUGINSETTINGS " + attributes + " %/>") },
        { "attribute without equals sign", withDeclaration (R"(<MYPLUGINSETTINGS hlEnable="0" hlAmount "0.25"/>)") },
        { "unterminated quote", withDeclaration (R"(<MYPLUGINSETTINGS hlEnable="0" hlAmount="0.25/>)") },
        { "declaration never closed", R"(<?xml version="1.0" encoding="UTF-8" )" + element },
        { "document type never closed", "<!DOCTYPE settings [ " + element },
        { "no tag name", "< " + attributes + "/>" },
        { "only white space", "   " },
        { "another tag", withDeclaration ("<OTHERSETTINGS " + attributes + "/>") },
        { "tag with a suffix", withDeclaration ("<MYPLUGINSETTINGSX " + attributes + "/>") },
        { "settings only as a child", withDeclaration ("<PRESET>" + element + "</PRESET>") },
    };

    for (const auto& [what, malformedText] : malformed)
        cases.push_back ({ what, makeChunk (malformedText), 0 });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        HarluneAudioProcessor processor;
        // Amount starts at 0.333, which none of the chunks' values equals, so a partial restore
        // would change the snapshot.
        hostSide (processor.amountParameter).setValue (0.333f);
        const auto before = snapshot (processor);
        HostLog host (processor);

        const int size = c.size != 0 ? c.size : (int) c.bytes.size();
        // An empty buffer is passed as null, as a host with no data might pass it.
        processor.setStateInformation (c.bytes.empty() ? nullptr : c.bytes.data(), size);

        EXPECT_EQ (snapshot (processor), before);
        EXPECT_TRUE (host.changes.empty());
    }
}

// A length field that runs past the end of the data is read as far as the
// bytes go. When what is left is still a readable element, the attributes that
// made it through are restored and the others keep their values.
TEST (StateChunkReading, LengthBeyondTheDataReadsWhatIsThere)
{
    const std::string text = withDeclaration (R"(<MYPLUGINSETTINGS hlEnable="0" hlAmount="0.25" hlSnap="0.75" hlOutput="0.125"/>)");

    {
        SCOPED_TRACE ("whole text present, length overstated");
        HarluneAudioProcessor processor;
        HostLog host (processor);
        // The length claims 500 bytes past the data, but the NUL ends the text, so all four
        // settings restore.
        restore (processor, makeChunk (text, (uint32_t) text.size() + 500));
        EXPECT_EQ (host.changes.size(), 4u);
        EXPECT_EQ (bitsOf (processor.outputParameter->get()), bitsOf (gridValue (125)));
    }

    {
        SCOPED_TRACE ("cut after the Amount attribute");
        // The 6 characters skipped are the quoted "0.25", so the cut falls right after Amount's
        // closing quote, between attributes.
        const auto cut = text.find (R"("0.25")") + 6;
        Bytes bytes = makeChunk (text);
        bytes.resize (8 + cut);

        HarluneAudioProcessor processor;
        HostLog host (processor);
        restore (processor, bytes);

        // Only the two attributes that made it through are reported. Snap and output keep their
        // starting values, 0.6 and 0.5, compared bit for bit below.
        EXPECT_EQ (host.changes, (std::vector<Change> { { 0, 0.0f }, { 1, gridValue (250) } }));
        EXPECT_FALSE (processor.enableParameter->get());
        EXPECT_EQ (bitsOf (processor.amountParameter->get()), bitsOf (gridValue (250)));
        EXPECT_EQ (bitsOf (processor.snapParameter->get()), bitsOf (0.6f));
        EXPECT_EQ (bitsOf (processor.outputParameter->get()), bitsOf (0.5f));
    }
}

//==============================================================================
namespace
{
// The four settings that each chunk below carries, and what a processor holds
// after taking them: every parameter moved away from its default.
const std::string settingsAttributes = R"(hlEnable="0" hlAmount="0.25" hlSnap="0.75" hlOutput="0.125")";

// Checks both the stored values and that exactly four changes were reported, in parameter order.
void expectSettingsTaken (HarluneAudioProcessor& processor, const HostLog& host)
{
    EXPECT_FALSE (processor.enableParameter->get());
    EXPECT_EQ (bitsOf (processor.amountParameter->get()), bitsOf (gridValue (250)));
    EXPECT_EQ (bitsOf (processor.snapParameter->get()), bitsOf (gridValue (750)));
    EXPECT_EQ (bitsOf (processor.outputParameter->get()), bitsOf (gridValue (125)));
    EXPECT_EQ (host.changes,
               (std::vector<Change> { { 0, 0.0f }, { 1, gridValue (250) }, { 2, gridValue (750) }, { 3, gridValue (125) } }));
}

// Restores on a thread of its own and waits a few seconds for it. Chunks of
// this kind made the framework's reader loop for ever; a thread stuck like
// that cannot be joined, so the whole program stops here.
void restoreOrGiveUp (HarluneAudioProcessor& processor, const Bytes& bytes, const std::string& what)
{
    // The processor and the bytes are captured by reference. This holds only because the function
    // waits for the restore, or aborts, before returning.
    auto finished = std::async (std::launch::async, [&] { restore (processor, bytes); });

    if (finished.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        std::fprintf (stderr, "Restoring did not return for: %s\n", what.c_str());
        std::fflush (stderr);
        std::abort();
    }

    // get rethrows any exception the restore threw, so it fails the test instead of being lost.
    finished.get();
}

std::string repeated (const std::string& piece, size_t times)
{
    std::string s;
    for (size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

} // namespace

// Chunks with a good header whose text made the framework's XML reader loop
// for ever, corrupt the heap, read past the end of the text or overflow the
// stack, and others that are not the XML subset the plug-in reads. Each leaves
// every parameter as it was and tells the host nothing.
TEST (StateChunkReading, HostileChunksChangeAndReportNothing)
{
    const std::string open = "<MYPLUGINSETTINGS " + settingsAttributes + ">";
    const std::string element = "<MYPLUGINSETTINGS " + settingsAttributes + "/>";

    // The nested and unclosed elements go past the depth limit. The rest break the character,
    // entity or structure rules. In several cases good attributes come before the fault, so the
    // whole chunk must be refused, not only the part after the fault.
    const std::pair<const char*, std::string> cases[] = {
        { "processing instruction then text inside an element", "<A><?x?>t</A>" },
        { "the same inside the settings", open + "<?x?>t</MYPLUGINSETTINGS>" },
        { "recursive entity",
          R"(<!DOCTYPE MYPLUGINSETTINGS [<!ENTITY a "&a;">]><MYPLUGINSETTINGS hlEnable="0" hlAmount="&a;" hlSnap="0.75"/>)" },
        { "entity that expands into itself",
          R"(<!DOCTYPE MYPLUGINSETTINGS [<!ENTITY a "x&a;">]><MYPLUGINSETTINGS hlEnable="0" hlAmount="&a;"/>)" },
        { "entity reference cut by stray continuation bytes", "<?" "?><S e=\"\" A=\"&\xA3\x81" },
        { "the same in the settings", "<MYPLUGINSETTINGS hlEnable=\"0\" hlAmount=\"&\xA3\x81" },
        { "entity reference cut by a two-byte character", "<?" "?><S e=\"\" A=\"&\xC3\xA9" },
        { "document type with a stray byte and an entity reference", "<!DOCTYPE a [\x80]><a b=\"&c;\"/>" },
        { "value ending in a UTF-8 lead byte", "<a b=\"x\xE2" },
        { "settings value ending in a UTF-8 lead byte", "<MYPLUGINSETTINGS hlEnable=\"0\" hlAmount=\"0.25\xE2" },
        { "unterminated hexadecimal character reference", "<A b=\"&#x" },
        { "unterminated hexadecimal character reference in text", "<MYPLUGINSETTINGS hlEnable=\"0\">&#x1" },
        { "26000 nested elements", open + repeated ("<abcde>", 26000) },
        { "30000 nested and closed elements", open + repeated ("<a>", 30000) + repeated ("</a>", 30000) + "</MYPLUGINSETTINGS>" },
        { "document type without entities", "<!DOCTYPE MYPLUGINSETTINGS>" + element },
        { "entity defined inside the settings", open + "<!ENTITY a \"b\"></MYPLUGINSETTINGS>" },
        { "processing instruction after the declaration", withDeclaration ("<?x?>" + element) },
        { "processing instruction after the settings", element + "<?x?>" },
        { "non-ASCII byte in a value", "<MYPLUGINSETTINGS hlEnable=\"0\" hlAmount=\"0.25\xC2\xA0\"/>" },
        { "control character in a value", "<MYPLUGINSETTINGS hlEnable=\"0\" hlAmount=\"0.25\x01\"/>" },
        { "undeclared entity in a value", R"(<MYPLUGINSETTINGS hlEnable="0" hlAmount="0.25&nbsp;"/>)" },
        { "character reference beyond ASCII", R"(<MYPLUGINSETTINGS hlEnable="0" hlAmount="0.25&#8232;"/>)" },
        { "unquoted value after good ones", R"(<MYPLUGINSETTINGS hlEnable="0" hlAmount=0.25/>)" },
        { "end tag of another name", open + "</OTHER>" },
        { "text after the settings", element + "junk" },
    };

    for (const auto& [what, text] : cases)
    {
        SCOPED_TRACE (what);
        HarluneAudioProcessor processor;
        // Amount starts at 0.333, so taking any value from a refused chunk would show in the
        // snapshot.
        hostSide (processor.amountParameter).setValue (0.333f);
        const auto before = snapshot (processor);
        HostLog host (processor);

        restoreOrGiveUp (processor, makeChunk (text), what);

        EXPECT_EQ (snapshot (processor), before);
        EXPECT_TRUE (host.changes.empty());
    }
}

// Ordinary XML of the same element and attributes, as another writer or a
// person with a text editor may produce it: restored as the plug-in's own
// chunk is, and read exactly as the framework's XML reader reads it.
TEST (StateChunkReading, OrdinaryXmlVariantsRestoreTheSettings)
{
    // Values with spaces around them, or followed by entity text, still read as numbers. For
    // example, "0.7&#53;&amp;&lt;&gt;" becomes "0.75&<>", which reads as 0.75. "&#48;" becomes
    // "0", which turns the switch off.
    const std::pair<const char*, std::string> cases[] = {
        { "as the plug-in writes it", withDeclaration ("<MYPLUGINSETTINGS " + settingsAttributes + "/>") },
        { "no declaration", "<MYPLUGINSETTINGS " + settingsAttributes + "/>" },
        { "declaration in single quotes", "<?xml version='1.0' encoding='utf-8' standalone='yes'?><MYPLUGINSETTINGS " + settingsAttributes + "/>" },
        { "other attribute order", R"(<MYPLUGINSETTINGS hlOutput="0.125" hlSnap="0.75" hlAmount="0.25" hlEnable="0"/>)" },
        { "single quotes", "<MYPLUGINSETTINGS hlEnable='0' hlAmount='0.25' hlSnap='0.75' hlOutput='0.125'/>" },
        { "white space around everything",
          "\n\t<?xml version=\"1.0\"?>\r\n<MYPLUGINSETTINGS\n  hlEnable = \"0\"\n  hlAmount\t=\t\"0.25\"\r\n  hlSnap=\"0.75\" hlOutput=\"0.125\"\n/>\n" },
        { "white space inside values", R"(<MYPLUGINSETTINGS hlEnable="  0" hlAmount=" 0.25 " hlSnap="0.75	" hlOutput="0.125"/>)" },
        { "extra attributes", R"(<MYPLUGINSETTINGS a="1" hlEnable="0" b:c="x" hlAmount="0.25" hlSnap="0.75" d.e-f_g="" hlOutput="0.125" z="9"/>)" },
        { "duplicates: the first wins", R"(<MYPLUGINSETTINGS hlEnable="0" hlAmount="0.25" hlSnap="0.75" hlOutput="0.125" hlAmount="0.9" hlEnable="1"/>)" },
        { "lower-case tag", "<mypluginsettings " + settingsAttributes + "/>" },
        { "separate end tag", "<MYPLUGINSETTINGS " + settingsAttributes + "></MYPLUGINSETTINGS>" },
        { "predefined entities and character references",
          R"(<MYPLUGINSETTINGS hlEnable="&#48;" hlAmount="&#x30;.25" hlSnap="0.7&#53;&amp;&lt;&gt;" hlOutput="0.125&quot;&apos;"/>)" },
        { "comments",
          "<?xml version=\"1.0\"?><!-- saved by hand --><MYPLUGINSETTINGS " + settingsAttributes + "><!-- nothing here --></MYPLUGINSETTINGS><!-- end -->" },
        { "child elements, text and CDATA",
          "<MYPLUGINSETTINGS " + settingsAttributes + ">some text &amp; more<preset name=\"x\"><hlAmount value=\"0.9\"/></preset>"
          "<![CDATA[<hlAmount>0.9</hlAmount>]]><MYPLUGINSETTINGS hlAmount=\"0.9\"/></MYPLUGINSETTINGS>" },
        { "children a few levels deep", "<MYPLUGINSETTINGS " + settingsAttributes + "><a><b><c><d>x</d></c></b></a></MYPLUGINSETTINGS>" },
    };

    for (const auto& [what, text] : cases)
    {
        SCOPED_TRACE (what);

        const auto ours = harlune::parseStateText (text);
        // JUCE receives the same bytes, decoded as UTF-8 and with an explicit length, so both
        // readers see identical text.
        const auto theirs = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
        ASSERT_TRUE (ours.has_value());
        ASSERT_NE (theirs, nullptr);
        // The tag is compared as written, including case, so the two readers must agree on
        // spelling as well as on acceptance.
        EXPECT_EQ (ours->tag, theirs->getTagName().toStdString());

        std::vector<std::pair<std::string, std::string>> theirAttributes;
        for (int i = 0; i < theirs->getNumAttributes(); ++i)
            theirAttributes.emplace_back (theirs->getAttributeName (i).toStdString(), theirs->getAttributeValue (i).toStdString());
        // The whole ordered list is compared, duplicates and unknown names included. The filtering
        // to known settings happens later, in the processor.
        EXPECT_EQ (ours->attributes, theirAttributes);

        HarluneAudioProcessor processor;
        HostLog host (processor);
        restore (processor, makeChunk (text));
        // The same text, wrapped in a chunk, must also restore all four settings through the
        // processor.
        expectSettingsTaken (processor, host);
    }
}

// A value that reads as not-a-number leaves a float parameter as it was. The
// switch is on for any number but zero, and not-a-number is not zero: it
// turns Enable on (or leaves it on).
TEST (StateChunkReading, NotANumberLeavesFloatsAloneAndTurnsTheSwitchOn)
{
    for (const char* text : { "nan", "-NaN", " NAN(0x7ff)", "nanometre" })
    {
        for (const bool enableOn : { false, true })
        {
            SCOPED_TRACE (std::string (text) + (enableOn ? ", switch on" : ", switch off"));
            HarluneAudioProcessor processor;
            hostSide (processor.enableParameter).setValue (enableOn ? 1.0f : 0.0f);
            hostSide (processor.amountParameter).setValue (0.25f);
            auto expected = snapshot (processor);
            // Whatever the starting position, the switch must end on, and the three floats keep
            // their bits.
            expected[0] = bitsOf (1.0f);
            HostLog host (processor);

            const std::string value = std::string ("=\"") + text + "\"";
            restore (processor, chunkWith ("hlEnable" + value + " hlAmount" + value + " hlSnap" + value + " hlOutput" + value));

            EXPECT_EQ (snapshot (processor), expected);
            // A change is reported only when the switch was off. When it was already on, nothing
            // is reported.
            const auto expectedChanges = enableOn ? std::vector<Change> {} : std::vector<Change> { { 0, 1.0f } };
            EXPECT_EQ (host.changes, expectedChanges);
        }
    }
}

// Long runs of digits, in the mantissa or the exponent, are read with a
// defined value: huge ones end at 1, tiny ones at 0, and the digits that fit
// count as they always did.
TEST (StateChunkReading, LongDigitRunsAreReadToTheNearerEnd)
{
    const std::string zeros400 (400, '0'), nines400 (400, '9');

    struct Case
    {
        std::string text;
        float amount;
        bool enableOn;
    };

    // "0.2" followed by 400 nines keeps 18 digits and lands on step 300. "25" followed by 400
    // zeros and "e-402" is 25 x 10^400 x 10^-402 = 0.25. A huge negative value turns the switch on
    // and leaves amount at 0. A tiny positive value leaves the switch off because it reads as
    // zero.
    const Case cases[] = {
        { "0.25" + zeros400, gridValue (250), true },
        { "0.2" + nines400, gridValue (300), true },
        { "0." + zeros400 + "1", 0.0f, false }, // digits beyond the 18th do not count
        { nines400, 1.0f, true },
        { "-" + nines400, 0.0f, true },
        { "0.25e" + zeros400, gridValue (250), true },
        { "0.25e-" + zeros400 + "1", gridValue (25), true },
        { "1e" + nines400, 1.0f, true },
        { "1e-" + nines400, 0.0f, false },
        { "-1e" + nines400, 0.0f, true },
        { "1e99999999999999999999", 1.0f, true },
        { "1e-99999999999999999999", 0.0f, false },
        { "1e400", 1.0f, true },
        { "25" + zeros400 + "e-" + std::to_string (402), gridValue (250), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substr (0, 40) + "... (" + std::to_string (c.text.size()) + " characters)");
        HarluneAudioProcessor processor;
        // The switch starts opposite to its expected end state, so every case must actually move
        // it.
        hostSide (processor.enableParameter).setValue (c.enableOn ? 0.0f : 1.0f);
        hostSide (processor.amountParameter).setValue (0.5f);

        // The same text goes into both the switch and amount, so one chunk checks both readings.
        restoreOrGiveUp (processor, chunkWith ("hlEnable=\"" + c.text + "\" hlAmount=\"" + c.text + "\""), c.text.substr (0, 40));

        EXPECT_EQ (processor.enableParameter->get(), c.enableOn);
        EXPECT_EQ (bitsOf (processor.amountParameter->get()), bitsOf (c.amount));
    }
}

// The framework's number reader is what the plug-in used before, and what a
// saved project was read with: for every text it reads without overflowing,
// ours gives the very same double, bit for bit.
TEST (StateChunkReading, NumbersReadAsTheFrameworksReaderReadsThem)
{
    // Hand-picked texts cover what the processor writes, signs, spaces, words, trailing text, the
    // overflow and underflow edges, and long digit runs.
    std::vector<std::string> texts = {
        "0.0", "1.0", "0.5", "0.6000000238418579", "0.001000000047497451", "0.999000072479248", "0.7360000610351562",
        ".5", "5.", "+0.5", "-3", "2", "1e-3", "1E+2", "  0.25", "\t\n 0.25", "0.5abc", "", "true", "-0", "-0.0", "+-1",
        "nan", "-inf", "Infinity", "in", "na", "1e308", "1e309", "1e310", "-1e-308", "1e-309", "0.001e-306", "0e400",
        "123456789012345678901234567890", "0.00000000000000000001", "12345678901234567890.123", "1.23456789012345678e-5",
        "5e", "5e+", "5e-x", "1.2.3", "0x1A", "007", "1e0000000002", "999999999999999999999e290",
    };

    // Built from the pieces a number is made of: space, sign, integer digits,
    // a point and fraction digits, an exponent of up to nine digits (the
    // framework's own reader overflows beyond that), something after it.
    uint32_t seed = 2024;
    // A fixed-seed linear congruential step. Its upper 24 bits, reduced modulo below, give a
    // reproducible value from 0 to below - 1.
    const auto next = [&seed] (uint32_t below) { seed = seed * 1664525u + 1013904223u; return (seed >> 8) % below; };
    const auto digits = [&] (uint32_t most)
    {
        std::string d;
        // From 0 to most digits. A third of the runs are three-quarters zeros, which brings out
        // leading zeros, trailing zeros and dropped digits.
        const auto n = next (most + 1);
        const bool zeroHeavy = next (3) == 0;
        for (uint32_t i = 0; i < n; ++i)
            d += (char) ('0' + (zeroHeavy && next (4) != 0 ? 0 : next (10)));
        return d;
    };

    for (int i = 0; i < 200000; ++i)
    {
        std::string t;
        // An optional leading whitespace character and sign come before the digits, because both
        // readers skip or accept them.
        if (next (4) == 0) t += " \t\n"[next (3)];
        if (next (3) == 0) t += "+-"[next (2)];
        t += digits (25);
        if (next (2) == 0) t += "." + digits (25);
        if (next (2) == 0)
        {
            t += "eE"[next (2)];
            if (next (2) == 0) t += "+-"[next (2)];
            t += next (2) == 0 ? std::to_string (next (400)) : digits (9);
        }
        // A stray character at the end checks that both readers stop at the same place.
        if (next (4) == 0) t += "x.e-"[next (4)];
        texts.push_back (t);
    }

    for (const auto& text : texts)
    {
        // JUCE's String constructor takes the text up to its first NUL. None of these texts
        // contains one.
        const double theirs = juce::String (text).getDoubleValue();
        const double ours = harlune::readStateNumber (text);

        if (std::isnan (theirs))
            EXPECT_TRUE (std::isnan (ours)) << text;
        else
            ASSERT_EQ (bitsOf (ours), bitsOf (theirs)) << '"' << text << "\" reads " << ours << ", the framework's reader " << theirs;
    }
}

// Chunks the plug-in wrote, and ordinary variants of them, damaged at random:
// bytes changed, inserted, deleted, repeated, the text cut, pieces of XML put
// in. Whatever our reader accepts, the framework's reader reads the same way
// (same tag, same attributes in the same order, same values), so that every
// chunk that restores at all restores as it did before. Only what ours
// accepts is handed to the framework's reader, which hangs on some of the rest.
TEST (StateChunkReading, DamagedChunksAreRefusedOrReadAsBefore)
{
    // Fragments of markup, references, quotes, number parts and bad bytes, inserted at random
    // positions to turn near-valid chunks into borderline ones.
    const std::string pieces[] = {
        "<!--", "-->", "<![CDATA[", "]]>", "&amp;", "&#x41;", "&#65;", "&#", ";", "<a>", "</a>", "<?x?>", "<!DOCTYPE", "/>",
        ">", "<", "\"", "'", "=", " ", "\t", "\n", "e", "-", ".", "999999999", "nan", "inf", "MYPLUGINSETTINGS", "hlAmount",
        "\xC3", "\x01", "&lt;", "</MYPLUGINSETTINGS>", "<b c='1'>", "</b>", "&", "?>",
    };

    // Three starting texts: the processor's own default output, a variant with single quotes and
    // an end tag, and one with a comment, content, a child and CDATA.
    const std::string seeds[] = {
        withDeclaration (R"(<MYPLUGINSETTINGS hlEnable="1" hlAmount="0.5" hlSnap="0.6000000238418579" hlOutput="0.5"/>)"),
        "<MYPLUGINSETTINGS hlEnable='0' hlAmount='0.25'></MYPLUGINSETTINGS>",
        withDeclaration ("<!-- c --><MYPLUGINSETTINGS " + settingsAttributes + ">text &amp; <c d=\"1\"><e/></c><![CDATA[x]]></MYPLUGINSETTINGS>"),
    };

    // A fixed seed, so the same 20000 damaged texts are produced on every run.
    std::mt19937 random (7);
    int accepted = 0;

    for (int i = 0; i < 20000; ++i)
    {
        std::string text = seeds[random() % std::size (seeds)];

        // From one to four kinds of damage, applied one after another to the same text.
        for (auto damage = 1 + random() % 4; damage > 0; --damage)
        {
            // The position can equal the size, so insertions may append at the end. Only the byte
            // overwrite needs the bounds check.
            const auto at = random() % (text.size() + 1);

            switch (random() % 6)
            {
                case 0: if (at < text.size()) text[at] = (char) (random() % 256); break;
                case 1: text.insert (at, 1, (char) (random() % 128)); break;
                // std::string::erase and substr clamp their counts at the end of the string, so
                // deletion and repetition near the end cannot overrun.
                case 2: text.erase (at, 1 + random() % 8); break;
                case 3: text.insert (at, pieces[random() % std::size (pieces)]); break;
                case 4: text.insert (at, text.substr (at, 1 + random() % 20)); break;
                default: text.resize (at); break;
            }
        }

        // Parsed with no cut-short flag, just as a text with a complete header would be.
        const auto ours = harlune::parseStateText (text);

        if (! ours.has_value())
            continue;

        ++accepted;
        const auto theirs = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
        ASSERT_NE (theirs, nullptr) << text;
        ASSERT_EQ (ours->tag, theirs->getTagName().toStdString()) << text;

        std::vector<std::pair<std::string, std::string>> theirAttributes;
        for (int k = 0; k < theirs->getNumAttributes(); ++k)
            theirAttributes.emplace_back (theirs->getAttributeName (k).toStdString(), theirs->getAttributeValue (k).toStdString());
        // Accepted texts must produce the same tag and the same ordered attributes as JUCE's
        // reader, so a damaged chunk restores exactly as it would have under JUCE.
        ASSERT_EQ (ours->attributes, theirAttributes) << text;
    }

    // The damage leaves enough chunks readable for the comparison to mean something.
    EXPECT_GT (accepted, 1000);
}
