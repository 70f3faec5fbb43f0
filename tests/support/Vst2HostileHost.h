/*
 * Collects labelled, parameterised cases that drive an effect only through its AEffect entry
 * points, with `call` wrapping the dispatcher so that every request, index, value, pointer and
 * option reaches it as a host would send it. `render` resumes, feeds a fixed synthetic signal,
 * suspends and returns the outputs; `oversizedBlockRenders`, `announcedRightly` and
 * `prepareSmallFirst` build a hostile render and its reference, and `expectSameAudio` compares the
 * two bit for bit. `hostileCalls` returns one lambda per rule broken, each with its own
 * expectations, and `expectStillUsable` checks the effect afterwards. `refusedBlocks` and
 * `expectBlockRefused` hand the process callbacks broken blocks and check that the output buffers
 * keep their marker value.
 */
#pragma once

// A VST 2.4 host that breaks the interface's rules, shared by the Linux and the
// Windows module tests: null pointers, indices outside every range, sizes no
// host means, requests out of order, blocks longer than announced. Whatever it
// does, each call must return, leave the parameters in 0 to 1 and the effect
// able to process finite audio. Include fst.h (with FST2VST) first.

#include <gtest/gtest.h>

#include "AudioChecks.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace harlune::test::vst2
{
// fst-dev gives these requests placeholder numbers; hosts send the interface's.
constexpr int tailSizeRequest = 52;

// Every argument after the opcode defaults to zero or null, so each case spells out only what it
// breaks; `opt` carries the float argument, such as the sample rate or a scale factor.
inline t_fstPtrInt call (AEffect* effect, int opcode, int index = 0, t_fstPtrInt value = 0, void* ptr = nullptr, float opt = 0.0f)
{
    return effect->dispatcher (effect, opcode, index, value, ptr, opt);
}

// Goes through uintptr_t so that a pointer can travel in the dispatcher's integer value argument,
// as the speaker arrangement requests expect.
inline t_fstPtrInt pointerValue (const void* p) { return (t_fstPtrInt) reinterpret_cast<std::uintptr_t> (p); }

// Walks `numParams` as the effect reports it, unlike the other checks here, which assume four
// parameters.
inline void expectParametersInRange (AEffect* effect)
{
    for (int i = 0; i < effect->numParams; ++i)
    {
        const float value = effect->getParameter (effect, i);
        // Written as two ordered comparisons so that NaN, for which both are false, also fails.
        EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << "parameter " << i << " is " << value;
    }
}

//==============================================================================
// Audio as a host renders it: a hot two-tone signal that depends only on the
// sample's position, so that two renders of the same length see the same input.
struct Render
{
    bool doublePrecision = false;
    // A t_fstPtrInt, so sizes beyond 32 bits and negative ones reach the effect unchanged.
    t_fstPtrInt announced = 512;      // the block size the host tells the effect
    bool announceAfterResume = false; // told after the resume instead of before
    int frames = 512;                 // frames per block
    int blocks = 8;
    bool aliasedOutputs = false;      // both outputs point at one buffer
};

inline void PrintTo (const Render& r, std::ostream* os)
{
    *os << (r.doublePrecision ? "double" : "float") << ", announced " << (long long) r.announced
        << (r.announceAfterResume ? " after the resume" : "") << ", blocks of " << r.frames
        << (r.aliasedOutputs ? ", aliased outputs" : "");
}

inline double renderInput (int channel, long long n)
{
    // Channel 1 runs 37 samples ahead of channel 0 (sample 0 of channel 1 sits at t = 37/48000),
    // so the channels differ. The peak of 0.7 + 0.28 = 0.98 keeps the sum just under full scale.
    const double t = (double) (n + 37 * channel) / 48000.0, twoPi = 6.283185307179586;
    return 0.7 * std::sin (twoPi * 220.0 * t) + 0.28 * std::sin (twoPi * 5300.0 * t);
}

// Resumes the effect, runs the blocks and suspends it again; returns every
// output buffer after every block, one after another.
template <typename Sample>
std::vector<Sample> render (AEffect* effect, const Render& r)
{
    std::vector<Sample> result;
    // The precision request must be accepted with 1; the sample rate travels in `opt`, not in the
    // value.
    EXPECT_EQ (call (effect, effSetProcessPrecision, 0, r.doublePrecision ? kVstProcessPrecision64 : kVstProcessPrecision32), 1);
    call (effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);

    // The announcement comes either before the resume, as hosts normally send it, or after it when
    // the case tests a size told while running.
    if (! r.announceAfterResume)
        call (effect, effSetBlockSize, 0, r.announced);

    call (effect, effMainsChanged, 0, 1);

    if (r.announceAfterResume)
        call (effect, effSetBlockSize, 0, r.announced);

    std::vector<Sample> in[2], out[2];

    for (int ch = 0; ch < 2; ++ch)
    {
        in[ch].resize ((size_t) r.frames);
        out[ch].resize ((size_t) r.frames);
    }

    Sample* inputs[] = { in[0].data(), in[1].data() };
    // With aliased outputs both pointers name out[0], so whatever the effect writes for the second
    // channel lands in the first buffer.
    Sample* outputs[] = { out[0].data(), r.aliasedOutputs ? out[0].data() : out[1].data() };
    // Only distinct buffers are collected: 8 blocks of 512 frames give 8192 samples apart and 4096
    // aliased.
    const int buffers = r.aliasedOutputs ? 1 : 2;

    for (int b = 0; b < r.blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int k = 0; k < r.frames; ++k)
                in[ch][(size_t) k] = (Sample) renderInput (ch, (long long) b * r.frames + k);

            // Refilled before every block so that any sample the effect leaves unwritten shows up
            // as 12345 rather than as the previous block's output.
            std::fill (out[ch].begin(), out[ch].end(), (Sample) 12345);
        }

        if constexpr (std::is_same_v<Sample, double>)
            effect->processDoubleReplacing (effect, inputs, outputs, r.frames);
        else
            effect->processReplacing (effect, inputs, outputs, r.frames);

        for (int ch = 0; ch < buffers; ++ch)
            result.insert (result.end(), out[ch].begin(), out[ch].end());
    }

    // Suspends again, so the effect is left in the same suspended state the render found it in and
    // can be rendered once more.
    call (effect, effMainsChanged, 0, 0);
    return result;
}

// Requires equal sizes and finite samples, then equal bytes: memcmp also separates 0.0 from -0.0,
// which operator== treats as equal.
template <typename Sample>
void expectSameAudio (const std::vector<Sample>& actual, const std::vector<Sample>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());

    for (size_t i = 0; i < actual.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite ((double) actual[i])) << "sample " << i;
        ASSERT_EQ (std::memcmp (&actual[i], &expected[i], sizeof (Sample)), 0)
            << "sample " << i << ": " << actual[i] << " instead of " << expected[i];
    }
}

template <typename Sample>
void expectFiniteAndAudible (const std::vector<Sample>& out)
{
    // Accumulated in double even for float output, so thousands of squared samples lose no
    // precision.
    double energy = 0.0;

    for (size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite ((double) out[i])) << "sample " << i;
        energy += (double) out[i] * (double) out[i];
    }

    // The RMS must exceed 0.01. The max with 1 avoids a division by zero, so empty output gives an
    // RMS of 0 and fails instead of producing NaN.
    EXPECT_GT (std::sqrt (energy / (double) std::max<size_t> (out.size(), 1)), 1.0e-2) << "the effect went silent";
}

// After whatever a case did: the parameters in range and audio that flows.
inline void expectStillUsable (AEffect* effect)
{
    // Checked first, so that a parameter that left 0 to 1 is reported before any audio runs.
    expectParametersInRange (effect);

    for (bool doublePrecision : { false, true })
    {
        SCOPED_TRACE (doublePrecision ? "afterwards, double" : "afterwards, float");
        Render r;
        r.doublePrecision = doublePrecision;
        // Four blocks of 512 frames at an announced 512: an ordinary render, in each precision,
        // that only has to stay finite and audible.
        r.blocks = 4;

        if (doublePrecision)
            expectFiniteAndAudible (render<double> (effect, r));
        else
            expectFiniteAndAudible (render<float> (effect, r));
    }
}

//==============================================================================
// Blocks longer than the effect was told to expect, in both precisions, with the
// outputs apart and aliased (a host with a disabled channel). Each must sound
// exactly like the same blocks after an announcement of their real length.
inline std::vector<Render> oversizedBlockRenders()
{
    struct Announcement
    {
        t_fstPtrInt size;
        bool afterResume;
        int frames;
    };

    // Ten announcements, each rendered apart and aliased in both precisions, give 40 renders. The
    // frame counts exceed every size announced except the 4096 told while running, which
    // `prepareSmallFirst` makes grow from 64, and INT_MAX and 2^40, which are larger than the 512
    // frames that follow.
    const Announcement announcements[] = {
        { 64, false, 4096 },
        { 1, false, 300 },
        { 0, false, 2500 },
        { -1, false, 2500 },
        { INT_MIN, false, 1500 },
        { 64, true, 4096 },   // a larger block size told while running
        { 4096, true, 4096 }, // the same, after a small one at the resume (below)
        { INT_MAX, false, 512 },
        { (t_fstPtrInt) 1 << 40, false, 512 },
        { 100000, false, 100000 },
    };

    std::vector<Render> renders;

    for (const auto& a : announcements)
        for (bool aliased : { false, true })
            for (bool doublePrecision : { false, true })
            {
                Render r;
                r.doublePrecision = doublePrecision;
                r.announced = a.size;
                r.announceAfterResume = a.afterResume;
                r.frames = a.frames;
                // A block of 100000 frames runs twice, so the render stays short; every other case
                // runs six blocks.
                r.blocks = a.frames >= 10000 ? 2 : 6;
                r.aliasedOutputs = aliased;
                renders.push_back (r);
            }

    return renders;
}

inline std::string renderName (const ::testing::TestParamInfo<Render>& p)
{
    const auto& r = p.param;
    // Negative sizes become "Minus" plus their magnitude, for example -1 with 2500 aliased float
    // frames gives "AnnouncedMinus1Blocks2500AliasedFloat"; the cast to long long comes before the
    // negation, so INT_MIN does not overflow.
    std::string size = r.announced < 0 ? "Minus" + std::to_string (-(long long) r.announced) : std::to_string ((long long) r.announced);
    return "Announced" + size + (r.announceAfterResume ? "WhileRunning" : "") + "Blocks" + std::to_string (r.frames)
         + (r.aliasedOutputs ? "Aliased" : "") + (r.doublePrecision ? "Double" : "Float");
}

// The reference: the same blocks on a fresh effect told their real length.
inline Render announcedRightly (Render r)
{
    // Only the announcement changes; precision, frames, block count and aliasing stay, so both
    // renders see the same input and must give the same bytes.
    r.announced = r.frames;
    r.announceAfterResume = false;
    return r;
}

// A small size at the resume first, so that "told while running" grows it.
inline void prepareSmallFirst (AEffect* effect, const Render& r)
{
    if (! r.announceAfterResume)
        return;

    // Resumes at 64 and suspends again, so that the render's later announcement, made after its
    // own resume, is larger than what the effect last prepared for.
    call (effect, effSetBlockSize, 0, 64);
    call (effect, effMainsChanged, 0, 1);
    call (effect, effMainsChanged, 0, 0);
}

//==============================================================================
// Single calls of a hostile host, each on a fresh, open effect.
struct HostileCall
{
    // Run once on a fresh effect that is already open; the lambda holds its own expectations.
    std::string label;
    std::function<void (AEffect*)> call;
};

inline void PrintTo (const HostileCall& c, std::ostream* os) { *os << c.label; }

inline std::string hostileCallName (const ::testing::TestParamInfo<HostileCall>& p) { return p.param.label; }

// Unlike HostSpeakerArrangement, it sets only the type and the count and leaves every speaker
// record zeroed, whatever count it claims.
class Arrangement
{
public:
    Arrangement (int type, int channels)
    {
        get().type = type;
        get().numChannels = channels;
    }

    VstSpeakerArrangement& get() { return *reinterpret_cast<VstSpeakerArrangement*> (storage); }

private:
    // Zero-initialised room for the record and eight more speaker records, so a count of up to
    // eight stays inside the storage.
    alignas (VstSpeakerArrangement) unsigned char storage[sizeof (VstSpeakerArrangement) + 8 * sizeof (VstSpeakerProperties)] {};
};

inline std::vector<HostileCall> hostileCalls()
{
    std::vector<HostileCall> calls;

    // Every request that reads or writes through a pointer, with none.
    struct NullCase
    {
        const char* label;
        int opcode;
        int index;
        t_fstPtrInt value;
    };

    // Each entry is sent with a null ptr and must be answered with 0; the parameter requests use
    // index 1 so that the index itself is in range and only the pointer is missing.
    const NullCase nulls[] = {
        { "CanDo", effCanDo, 0, 0 },
        { "GetEffectName", effGetEffectName, 0, 0 },
        { "GetVendorString", effGetVendorString, 0, 0 },
        { "GetProductString", effGetProductString, 0, 0 },
        { "GetProgramName", effGetProgramName, 0, 0 },
        { "SetProgramName", effSetProgramName, 0, 0 },
        { "GetProgramNameIndexed", effGetProgramNameIndexed, 0, 0 },
        { "GetParamLabel", effGetParamLabel, 1, 0 },
        { "GetParamDisplay", effGetParamDisplay, 1, 0 },
        { "GetParamName", effGetParamName, 1, 0 },
        { "String2Parameter", effString2Parameter, 1, 0 },
        { "GetInputProperties", effGetInputProperties, 0, 0 },
        { "GetOutputProperties", effGetOutputProperties, 0, 0 },
        { "GetBankChunk", effGetChunk, 0, 0 },
        { "GetProgramChunk", effGetChunk, 1, 0 },
        { "SetBankChunk", effSetChunk, 0, 138 },
        { "SetProgramChunk", effSetChunk, 1, 138 },
        { "EditGetRect", effEditGetRect, 0, 0 },
        { "EditOpen", effEditOpen, 0, 0 },
        { "SetSpeakerArrangement", effSetSpeakerArrangement, 0, 0 },
        { "GetSpeakerArrangement", effGetSpeakerArrangement, 0, 0 },
    };

    for (const auto& n : nulls)
        calls.push_back ({ std::string ("Null") + n.label, [n] (AEffect* e)
        {
            EXPECT_EQ (call (e, n.opcode, n.index, n.value, nullptr), 0);
        } });

    // The two requests that also take a pointer in the value, with one of the two missing.
    calls.push_back ({ "SetSpeakerArrangementWithoutOutput", [] (AEffect* e)
    {
        Arrangement stereo (kSpeakerArrStereo, 2);
        // The input arrangement goes in the value as an integer and the output in ptr; here the
        // output is null.
        EXPECT_EQ (call (e, effSetSpeakerArrangement, 0, pointerValue (&stereo.get()), nullptr), 0);
    } });
    calls.push_back ({ "SetSpeakerArrangementWithoutInput", [] (AEffect* e)
    {
        Arrangement stereo (kSpeakerArrStereo, 2);
        EXPECT_EQ (call (e, effSetSpeakerArrangement, 0, 0, &stereo.get()), 0);
    } });
    calls.push_back ({ "GetSpeakerArrangementWithoutOutput", [] (AEffect* e)
    {
        VstSpeakerArrangement* input = nullptr;
        // The get request writes pointers into the two variables it is given; only the input slot
        // exists, and the answer must be 0.
        EXPECT_EQ (call (e, effGetSpeakerArrangement, 0, pointerValue (&input), nullptr), 0);
    } });
    calls.push_back ({ "GetSpeakerArrangementWithoutInput", [] (AEffect* e)
    {
        VstSpeakerArrangement* output = nullptr;
        EXPECT_EQ (call (e, effGetSpeakerArrangement, 0, 0, &output), 0);
    } });

    // Indices outside every range: nothing answered, nothing written, nothing changed.
    const int badIndices[] = { -1, 4, INT_MAX, INT_MIN };

    for (int index : badIndices)
    {
        // Names the four indices: -1, the first past the last of the four parameters, and both int
        // extremes.
        const std::string suffix = index == -1 ? "Minus1" : index == 4 ? "4" : index == INT_MAX ? "IntMax" : "IntMin";

        calls.push_back ({ "ParameterIndex" + suffix, [index] (AEffect* e)
        {
            e->setParameter (e, index, 0.0f);
            EXPECT_EQ (e->getParameter (e, index), 0.0f);

            // The values a fresh effect is expected to hold; they must hold before and after the
            // calls, so no out-of-range request may have written to any parameter.
            const float defaults[] = { 1.0f, 0.5f, 0.6f, 0.5f };

            for (int i = 0; i < 4; ++i)
                EXPECT_FLOAT_EQ (e->getParameter (e, i), defaults[i]) << "parameter " << i;

            for (int opcode : { effGetParamLabel, effGetParamDisplay, effGetParamName, effGetProgramNameIndexed })
            {
                char buffer[256];
                std::memset (buffer, 0x7F, sizeof (buffer));
                EXPECT_EQ (call (e, opcode, index, 0, buffer), 0) << "request " << opcode;
                // The buffer is filled with 0x7F, so a first byte that is no longer 0x7F shows
                // that the refused request wrote a string anyway.
                EXPECT_EQ (buffer[0], 0x7F) << "request " << opcode << " wrote into the buffer";
            }

            EXPECT_EQ (call (e, effCanBeAutomated, index), 0);

            std::string text = "0.25";
            EXPECT_EQ (call (e, effString2Parameter, index, 0, text.data()), 0);

            for (int opcode : { effGetInputProperties, effGetOutputProperties })
            {
                unsigned char pin[sizeof (VstPinProperties) + 48];
                // Index 4 is sent as pin 2, the first pin index for which the layout cases expect
                // an answer of 0; the other indices go as they are.
                EXPECT_EQ (call (e, opcode, index == 4 ? 2 : index, 0, pin), 0) << "request " << opcode;
            }

            // The bad index is sent as the program number in the value; the current program must
            // still read 0 afterwards.
            call (e, effSetProgram, 0, index);
            EXPECT_EQ (call (e, effGetProgram), 0);

            for (int i = 0; i < 4; ++i)
                EXPECT_FLOAT_EQ (e->getParameter (e, i), defaults[i]) << "parameter " << i;
        } });
    }

    // Values that are not in 0 to 1.
    const float badValues[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), -1.0f, 2.0f, 1.0e30f };

    // Each bad value is set on each of the four parameters in turn and must read back inside 0 to
    // 1, NaN included.
    calls.push_back ({ "ParameterValuesOutOfRange", [badValues] (AEffect* e)
    {
        for (float v : badValues)
            for (int i = 0; i < 4; ++i)
            {
                e->setParameter (e, i, v);
                const float value = e->getParameter (e, i);
                EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << "parameter " << i << " set to " << v << " reads " << value;
            }
    } });

    // Chunk sizes that no chunk has: refused, the settings stay as they are.
    struct ChunkSize
    {
        const char* label;
        t_fstPtrInt size;
        bool withData;
    };

    const ChunkSize chunkSizes[] = {
        { "Minus1", -1, true },
        { "IntMin", INT_MIN, true },
        { "Zero", 0, true },
        { "Above32Bits", ((t_fstPtrInt) 1 << 32) + 16, true },
        { "TwoTo40", (t_fstPtrInt) 1 << 40, true },
        { "Int64Min", std::numeric_limits<t_fstPtrInt>::min(), true },
        { "IntMaxWithoutData", INT_MAX, false },
    };

    for (const auto& c : chunkSizes)
        calls.push_back ({ std::string ("ChunkSize") + c.label, [c] (AEffect* e)
        {
            // A whole chunk that would set Amount to 0.25 if it were read.
            const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?> <MYPLUGINSETTINGS hlEnable="1" hlAmount="0.25" hlSnap="0.6" hlOutput="0.5"/>)";
            // Four marker bytes, then the text's length in four bytes, low byte first, then the
            // text, its terminating zero and 64 zero bytes of slack.
            std::vector<char> chunk { 'V', 'C', '2', '!' };

            for (int shift = 0; shift < 32; shift += 8)
                chunk.push_back ((char) (uint8_t) (xml.size() >> shift));

            chunk.insert (chunk.end(), xml.begin(), xml.end());
            chunk.push_back (0);
            chunk.resize (chunk.size() + 64, 0);

            for (int index : { 0, 1 })
            {
                EXPECT_EQ (call (e, effSetChunk, index, c.size, c.withData ? chunk.data() : nullptr), 0);
                // Amount is parameter 1, whose value in a fresh effect is 0.5; had the chunk been
                // read, it would read 0.25.
                EXPECT_FLOAT_EQ (e->getParameter (e, 1), 0.5f) << "the chunk was read";
            }
        } });

    // Block sizes no host can mean, then a resume: the layer prepares nothing huge.
    const t_fstPtrInt blockSizes[] = { INT_MAX, std::numeric_limits<t_fstPtrInt>::max(), 0, -1, INT_MIN };

    for (auto size : blockSizes)
        calls.push_back ({ "BlockSize" + (size < 0 ? "Minus" + std::to_string (-(long long) size) : std::to_string ((long long) size)), [size] (AEffect* e)
        {
            // The lambda checks no answers: the size, resume and suspend only have to return, and
            // later checks see the result.
            call (e, effSetBlockSize, 0, size);
            call (e, effMainsChanged, 0, 1);
            call (e, effMainsChanged, 0, 0);
        } });

    // A sample rate that is not a number: the tail stays 0.
    const float badRates[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity() };

    for (float rate : badRates)
        calls.push_back ({ std::string ("TailAfterSampleRate") + (std::isnan (rate) ? "NaN" : rate > 0 ? "Infinity" : "MinusInfinity"),
                           [rate] (AEffect* e)
        {
            call (e, effSetSampleRate, 0, 0, nullptr, rate);
            EXPECT_EQ (call (e, tailSizeRequest), 0);
            // A valid rate afterwards must also give a tail of 0; the tail request is sent under
            // the interface's number, not the one fst-dev gives it.
            call (e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
            EXPECT_EQ (call (e, tailSizeRequest), 0);
        } });

    // Speaker arrangements with channel counts no layout has.
    struct BadArrangement
    {
        const char* label;
        int type;
        int channels;
        bool refused;
    };

    const BadArrangement arrangements[] = {
        { "UnknownTypeIntMaxChannels", 100, INT_MAX, true },
        { "UserDefinedIntMaxChannels", -2, INT_MAX, true },
        { "StereoIntMaxChannels", kSpeakerArrStereo, INT_MAX, true },
        { "StereoThreeChannels", kSpeakerArrStereo, 3, true },
        { "StereoMinus1Channels", kSpeakerArrStereo, -1, false },
        { "UserDefinedIntMinChannels", -2, INT_MIN, false },
        { "TypeIntMin", INT_MIN, 2, false },
        { "TypeIntMax", INT_MAX, 2, false },
    };

    for (const auto& a : arrangements)
        calls.push_back ({ std::string ("SpeakerArrangement") + a.label, [a] (AEffect* e)
        {
            // Each hostile arrangement goes once as the input with stereo as the output and once
            // the other way round.
            Arrangement hostile (a.type, a.channels), stereo (kSpeakerArrStereo, 2);

            if (a.refused)
            {
                EXPECT_EQ (call (e, effSetSpeakerArrangement, 0, pointerValue (&hostile.get()), &stereo.get()), 0);
                EXPECT_EQ (call (e, effSetSpeakerArrangement, 0, pointerValue (&stereo.get()), &hostile.get()), 0);
            }
            else
            {
                call (e, effSetSpeakerArrangement, 0, pointerValue (&hostile.get()), &stereo.get());
                call (e, effSetSpeakerArrangement, 0, pointerValue (&stereo.get()), &hostile.get());
            }

            // Whatever became of the hostile arrangement, a plain stereo pair afterwards must
            // still be accepted with 1.
            EXPECT_EQ (call (e, effSetSpeakerArrangement, 0, pointerValue (&stereo.get()), &stereo.get()), 1);
        } });

    // Editor requests out of order, and scale factors that are not sizes.
    calls.push_back ({ "EditorCloseIdleWithoutOpen", [] (AEffect* e)
    {
        // Close and idle are sent before any open, close twice; only returning is required.
        call (e, effEditClose);
        call (e, effEditIdle);
        call (e, effEditClose);
    } });

    const float badScales[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.0f, -1.0f };

    calls.push_back ({ "EditorScaleFactorsThatAreNoSize", [badScales] (AEffect* e)
    {
        // Packs four characters into an int with the first in the highest byte; the index and the
        // value each carry one such code.
        const auto pres = (int) (((uint32_t) 'P' << 24) | ((uint32_t) 'r' << 16) | ((uint32_t) 'e' << 8) | (uint32_t) 'S');
        const auto aecs = (t_fstPtrInt) (((uint32_t) 'A' << 24) | ((uint32_t) 'e' << 16) | ((uint32_t) 'C' << 8) | (uint32_t) 's');

        for (float scale : badScales)
            EXPECT_EQ (call (e, effVendorSpecific, pres, aecs, nullptr, scale), 0) << scale;

        // A scale of 1 with the same codes must be answered with 1, so the zeros above come from
        // refusing the scale, not from an unknown request.
        EXPECT_EQ (call (e, effVendorSpecific, pres, aecs, nullptr, 1.0f), 1);
    } });

    // Resume and suspend in every order, with blocks between.
    struct Sequence
    {
        const char* label;
        const char* steps; // R resume, S suspend, B a block
    };

    const Sequence sequences[] = {
        { "BlockWithoutResume", "BB" },
        { "BlockAfterSuspend", "RBSB" },
        { "SuspendFirstThenBlocks", "SBB" },
        { "ResumeTwice", "RRBB" },
        { "SuspendTwice", "RBSSBRB" },
        { "ResumeAfterSuspend", "RBSRBB" },
    };

    for (const auto& s : sequences)
        calls.push_back ({ std::string ("Mains") + s.label, [s] (AEffect* e)
        {
            // Constant input of 0.25 on both channels and zeroed outputs of 256 frames, reused for
            // every block of the sequence.
            std::vector<float> in[2], out[2];

            for (int ch = 0; ch < 2; ++ch)
            {
                in[ch].assign (256, 0.25f);
                out[ch].assign (256, 0.0f);
            }

            float* inputs[] = { in[0].data(), in[1].data() };
            float* outputs[] = { out[0].data(), out[1].data() };

            // Reads the steps until the terminating zero; any letter other than R or S runs a
            // block.
            for (const char* step = s.steps; *step != 0; ++step)
            {
                if (*step == 'R')
                    call (e, effMainsChanged, 0, 1);
                else if (*step == 'S')
                    call (e, effMainsChanged, 0, 0);
                else
                    e->processReplacing (e, inputs, outputs, 256);

                for (int ch = 0; ch < 2; ++ch)
                    for (float v : out[ch])
                        ASSERT_TRUE (std::isfinite (v));
            }

            // A final suspend, whatever the last step was, so the effect is left suspended.
            call (e, effMainsChanged, 0, 0);
        } });

    return calls;
}

//==============================================================================
// Blocks the effect must refuse: nothing processed, nothing written.
struct RefusedBlock
{
    const char* label;
    int frames;
    // Which of the three pointers are passed: the input array, the output array and, within the
    // inputs, the first channel.
    bool inputArray, outputArray, firstInput;
};

inline void PrintTo (const RefusedBlock& b, std::ostream* os) { *os << b.label; }

inline std::vector<RefusedBlock> refusedBlocks()
{
    return {
        { "FramesMinus1", -1, true, true, true },
        { "FramesIntMin", INT_MIN, true, true, true },
        { "NoInputArray", 256, false, true, true },
        { "NoOutputArray", 256, true, false, true },
        { "NoFirstInput", 256, true, true, false },
    };
}

inline std::string refusedBlockName (const ::testing::TestParamInfo<RefusedBlock>& p) { return p.param.label; }

template <typename Sample>
void expectBlockRefused (AEffect* effect, const RefusedBlock& b)
{
    std::vector<Sample> in[2], out[2];

    for (int ch = 0; ch < 2; ++ch)
    {
        // Inputs hold 0.5 and outputs 12345, so any write to an output shows up as a changed
        // marker.
        in[ch].assign (256, (Sample) 0.5);
        out[ch].assign (256, (Sample) 12345);
    }

    // Only the first input may be null; the second channel's input and both outputs remain valid.
    Sample* inputs[] = { b.firstInput ? in[0].data() : nullptr, in[1].data() };
    Sample* outputs[] = { out[0].data(), out[1].data() };

    if constexpr (std::is_same_v<Sample, double>)
        effect->processDoubleReplacing (effect, b.inputArray ? inputs : nullptr, b.outputArray ? outputs : nullptr, b.frames);
    else
        effect->processReplacing (effect, b.inputArray ? inputs : nullptr, b.outputArray ? outputs : nullptr, b.frames);

    // Every sample of both outputs must still be the marker; the first one written stops the test.
    for (int ch = 0; ch < 2; ++ch)
        for (size_t k = 0; k < out[ch].size(); ++k)
            ASSERT_EQ (out[ch][k], (Sample) 12345) << "channel " << ch << " sample " << k << " was written";
}
} // namespace harlune::test::vst2
