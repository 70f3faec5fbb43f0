#pragma once

// What a VST 2.4 host asks of an effect, shared by the Linux and the Windows
// module tests. Pins and speakers are asked as a host asks after choosing the
// track's layout; fst-dev
// leaves the pin flags at 0 and gives every speaker type but left and right a
// placeholder number, while hosts read the VST 2.4 interface's own numbers, so
// those are spelled out here. Include fst.h (with FST2VST) first.

#include <gtest/gtest.h>

#include "ClassIdentifier.h"
#include "FinishesWithin.h"
#include "HostileStates.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace harlune::test::vst2
{
enum : int
{
    pinIsActive = 1,
    pinIsStereo = 2, // the first pin of a stereo pair
    pinUseSpeaker = 4,

    speakerLeft = 1,
    speakerRight = 2,
    speakerCentre = 3,

    arrangementMono = 0,
    arrangementStereo = 1
};

// What a host hands the effect: the interface's pin record has 48 reserved
// bytes after the fields that fst-dev describes, and the speaker arrangement
// record room for eight speakers.
struct HostPinProperties
{
    VstPinProperties pin;
    char reserved[48];
};

class HostSpeakerArrangement
{
public:
    HostSpeakerArrangement (int type, const std::vector<int>& speakers)
    {
        auto& a = get();
        a.type = type;
        a.numChannels = (int) speakers.size();

        for (size_t i = 0; i < speakers.size(); ++i)
            a.speakers[i].type = speakers[i];
    }

    VstSpeakerArrangement& get() { return *reinterpret_cast<VstSpeakerArrangement*> (storage); }

private:
    alignas (VstSpeakerArrangement) unsigned char storage[sizeof (VstSpeakerArrangement) + 8 * sizeof (VstSpeakerProperties)] {};
};

static_assert (offsetof (VstSpeakerProperties, type) == 80 && sizeof (VstSpeakerProperties) == 112,
               "a speaker's type sits where hosts look for it");

struct PinAnswer
{
    t_fstPtrInt answer;
    int flags; // read only when the pin exists
};

struct LayoutCase
{
    const char* label;
    int arrangementType;
    std::vector<int> speakers;
    PinAnswer pins[3]; // the same for inputs and outputs
};

inline void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.label; }

inline std::vector<LayoutCase> layoutCases()
{
    return { LayoutCase { "Stereo",
                          arrangementStereo,
                          { speakerLeft, speakerRight },
                          { { 1, pinIsActive | pinIsStereo | pinUseSpeaker }, { 1, pinIsActive | pinUseSpeaker }, { 0, 0 } } },
             LayoutCase { "Mono", arrangementMono, { speakerCentre }, { { 1, pinIsActive | pinUseSpeaker }, { 0, 0 }, { 0, 0 } } } };
}

inline std::string layoutName (const ::testing::TestParamInfo<LayoutCase>& p) { return p.param.label; }

// Sets the layout as a host does, then asks every pin and the arrangement back.
// `dispatch` is the effect's dispatcher as (opcode, index, value, ptr).
template <typename Dispatch>
void expectLayoutAnswers (Dispatch&& dispatch, const LayoutCase& c)
{
    HostSpeakerArrangement input (c.arrangementType, c.speakers), output (c.arrangementType, c.speakers);
    ASSERT_EQ (dispatch (effSetSpeakerArrangement, 0, (t_fstPtrInt) &input.get(), &output.get()), 1);

    for (int opcode : { effGetInputProperties, effGetOutputProperties })
    {
        for (int index = 0; index < 3; ++index)
        {
            SCOPED_TRACE (std::string (opcode == effGetInputProperties ? "input" : "output") + " pin " + std::to_string (index));
            const auto& expected = c.pins[index];

            HostPinProperties properties;
            std::memset (&properties, 0x7F, sizeof (properties));
            ASSERT_EQ (dispatch (opcode, index, 0, &properties), expected.answer);

            if (expected.answer == 0)
                continue;

            EXPECT_EQ (properties.pin.flags, expected.flags);
            EXPECT_EQ (properties.pin.arrangementType, c.arrangementType);
            EXPECT_NE (text (properties.pin.label), "");
        }
    }

    VstSpeakerArrangement* answered[2] = { nullptr, nullptr };
    ASSERT_EQ (dispatch (effGetSpeakerArrangement, 0, (t_fstPtrInt) &answered[0], &answered[1]), 1);

    for (int direction = 0; direction < 2; ++direction)
    {
        SCOPED_TRACE (direction == 0 ? "input arrangement" : "output arrangement");
        ASSERT_NE (answered[direction], nullptr);
        const auto& arrangement = *answered[direction];

        EXPECT_EQ (arrangement.type, c.arrangementType);
        ASSERT_EQ (arrangement.numChannels, (int) c.speakers.size());

        for (size_t i = 0; i < c.speakers.size(); ++i)
            EXPECT_EQ (arrangement.speakers[i].type, c.speakers[i]) << "speaker " << i;
    }
}

// Hands a settings text to the effect as a bank and as a program chunk, with and
// without its terminating zero. Every call must return, and whatever the
// processor makes of the text, no parameter may leave 0 to 1.
template <typename Dispatch>
void expectChunkLeavesParametersInRange (AEffect* effect, Dispatch&& dispatch, const hostile::LabelledState& text)
{
    const std::string settings (text.bytes.begin(), text.bytes.end());

    for (int index : { 0, 1 })
    {
        for (bool terminated : { true, false })
        {
            SCOPED_TRACE (std::string (index == 0 ? "bank" : "program") + (terminated ? ", terminated" : ", unterminated"));
            auto chunk = hostile::settingsChunkOf (settings, terminated);

            finishesWithin (hangLimit, "effSetChunk with " + text.label, [&]
            {
                return dispatch (effSetChunk, index, (t_fstPtrInt) chunk.size(), chunk.data());
            });

            for (int i = 0; i < 4; ++i)
            {
                const float value = effect->getParameter (effect, i);
                EXPECT_FALSE (std::isnan (value)) << "parameter " << i;
                EXPECT_GE (value, 0.0f) << "parameter " << i;
                EXPECT_LE (value, 1.0f) << "parameter " << i;
            }
        }
    }
}
} // namespace harlune::test::vst2
