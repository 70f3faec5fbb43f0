// Loads the built VST 2.4 module with dlopen and drives it as a VST 2.4 host
// does: the entry function with a host callback of our own, then the effect
// record, its dispatcher, its parameters and its audio callbacks. The interface
// comes from fst-dev; nothing of the plug-in or of the framework is linked in.

#define FST2VST 1
#include <pluginterfaces/fst/fst.h>

// Only to read the VST3 module's component identifier, which this module must
// hand out on request.
#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>

#include "AudioChecks.h"
#include "ClassIdentifier.h"
#include "FinishesWithin.h"
#include "HostileStates.h"
#include "Vst2HostChecks.h"
#include "Vst2HostileHost.h"
#include "Vst3BundleBinary.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
using namespace harlune::test;

constexpr const char* productName = "Harlune";
constexpr const char* vendorName = "KAVRO-AUDIO";
constexpr const char* pluginCode = "Qzuf";
constexpr int versionCode = 0x10001;

// fst-dev has not identified these requests yet and gives them placeholder
// numbers; hosts send the numbers of the VST 2.4 interface, so the test does too.
enum : int
{
    setBypassRequest = 44,
    getTailSizeRequest = 52,
    getNumMidiInputChannelsRequest = 78,
    getNumMidiOutputChannelsRequest = 79
};

// Every request a VST 2.4 effect may make of its host has a small number.
constexpr int largestHostOpcode = 63;

// Packs four characters into an int with the first character in the top byte, so "VstP" gives
// 0x56737450 (checked at the effect's magic). Each char goes through uint8_t first so that bytes
// above 0x7F are not sign-extended over the higher bytes. The code must have at least four
// readable bytes.
int fourCC (const char* code)
{
    return (int) (((uint32_t) (uint8_t) code[0] << 24) | ((uint32_t) (uint8_t) code[1] << 16)
                  | ((uint32_t) (uint8_t) code[2] << 8) | (uint32_t) (uint8_t) code[3]);
}

//==============================================================================
// The host's side: answers the version query and records every request.
struct HostCall
{
    int opcode;
    int index;
    t_fstPtrInt value;
    // Whether the callback got a non-null effect pointer, which shows if a request came before the
    // module had an effect to name.
    bool withEffect;
};

// Guards hostCalls, since the callback may be entered while a test reads or clears the list.
std::mutex hostCallsLock;
std::vector<HostCall> hostCalls;
// Atomic so a test can switch the version answer to 0 to stand for a host without a version, then
// back to 2400.
std::atomic<t_fstPtrInt> versionAnswer { 2400 };

// Records every request before answering; only the version query gets a non-zero answer, so every
// other request the module makes is answered with 0.
t_fstPtrInt hostCallback (AEffect* effect, int opcode, int index, t_fstPtrInt value, void*, float)
{
    {
        const std::lock_guard<std::mutex> lock (hostCallsLock);
        hostCalls.push_back ({ opcode, index, value, effect != nullptr });
    }

    return opcode == audioMasterVersion ? versionAnswer.load() : 0;
}

// Hands back everything recorded so far and leaves the list empty, so it both clears stale calls
// before a test and collects a test's calls afterwards.
std::vector<HostCall> takeHostCalls()
{
    const std::lock_guard<std::mutex> lock (hostCallsLock);
    return std::exchange (hostCalls, {});
}

//==============================================================================
using PluginMain = AEffect* (*) (audioMasterCallback);

// Filled once by ModuleEnvironment::SetUp and shared by every test; when main stays null, error
// holds the reason for the failure messages.
struct LoadedModule
{
    void* handle = nullptr;
    PluginMain main = nullptr;
    std::string error;
};

LoadedModule loaded;

class ModuleEnvironment : public ::testing::Environment
{
public:
    // As a global gtest environment this runs before the first test and TearDown after the last,
    // so the module is loaded once for the whole run.
    void SetUp() override
    {
        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with a dlerror
        // text instead of in the middle of a test.
        loaded.handle = dlopen (HARLUNE_VST2_MODULE, RTLD_NOW | RTLD_LOCAL);

        if (loaded.handle == nullptr)
        {
            loaded.error = dlerror();
            return;
        }

        loaded.main = reinterpret_cast<PluginMain> (dlsym (loaded.handle, "VSTPluginMain"));

        if (loaded.main == nullptr)
            loaded.error = "VSTPluginMain is not exported";
    }

    void TearDown() override
    {
        if (loaded.handle != nullptr)
        {
            // dlclose returns 0 on success; anything else is reported with dlerror's reason.
            EXPECT_EQ (dlclose (loaded.handle), 0) << dlerror();
        }
    }
};

// Registered during static initialisation so it is in place before the tests run; gtest takes
// ownership of the environment.
const auto* const moduleEnvironment = ::testing::AddGlobalTestEnvironment (new ModuleEnvironment);

// The identifier that the VST3 module's factory gives its audio component, read
// as a VST3 host reads it.
bool readVst3ComponentId (ClassId& id, std::string& error)
{
    const auto path = vst3BinaryInBundle (HARLUNE_VST3_BUNDLE);
    void* handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        error = dlerror();
        return false;
    }

    // A VST3 module on Linux needs ModuleEntry to succeed before its factory is asked for, and
    // ModuleExit afterwards, so all three exports are required.
    auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<Steinberg::IPluginFactory* (PLUGIN_API*) ()> (dlsym (handle, "GetPluginFactory"));
    bool found = false;

    if (entry != nullptr && exit != nullptr && getFactory != nullptr && entry (handle))
    {
        if (auto* factory = getFactory())
        {
            Steinberg::PClassInfo info;

            // The class at index 0 is taken as the audio component.
            if (factory->getClassInfo (0, &info) == Steinberg::kResultOk)
            {
                id = toClassId (info.cid);
                found = true;
            }

            // The factory is released before ModuleExit, because exit may tear down what the
            // factory relies on.
            factory->release();
        }

        exit();
    }

    // Covers every way of failing after a successful dlopen: a missing export, a refused entry, no
    // factory or no class info.
    if (! found)
        error = "the VST3 module gave no component identifier";

    dlclose (handle);
    return found;
}

//==============================================================================
class Effect : public ::testing::Test
{
protected:
    // Each test gets a fresh effect from the shared module; old host calls are dropped first so
    // that TearDown checks only this test's requests.
    void SetUp() override
    {
        ASSERT_NE (loaded.main, nullptr) << HARLUNE_VST2_MODULE << ": " << loaded.error;
        takeHostCalls();

        effect = loaded.main (hostCallback);
        ASSERT_NE (effect, nullptr);
        // Read before effOpen, so the record test can show that opening leaves the flags as they
        // were.
        flagsAtCreation = effect->flags;

        dispatch (effOpen);
    }

    // The effect is null when SetUp failed, so there is nothing to close. A resumed effect is
    // suspended before effClose, in the order a host uses.
    void TearDown() override
    {
        if (effect == nullptr)
            return;

        if (resumed)
            dispatch (effMainsChanged, 0, 0);

        dispatch (effClose);
        effect = nullptr;

        // Every VST 2.4 host request has an opcode of at most largestHostOpcode, so a higher
        // number means the module sent something a host cannot understand.
        for (const auto& call : takeHostCalls())
            EXPECT_LE (call.opcode, largestHostOpcode) << "the module sent the host a request no VST 2.4 host knows";
    }

    t_fstPtrInt dispatch (int opcode, int index = 0, t_fstPtrInt value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher (effect, opcode, index, value, ptr, opt);
    }

    // The buffer is filled with a non-zero byte so that leftover zeros cannot make an answer look
    // terminated when the module wrote none.
    std::string stringAnswer (int opcode, t_fstPtrInt* answer = nullptr)
    {
        char buffer[256];
        std::memset (buffer, 0x7F, sizeof (buffer));
        const auto result = dispatch (opcode, 0, 0, buffer);

        if (answer != nullptr)
            *answer = result;

        return text (buffer);
    }

    // The precision must be accepted (answer 1) before the rate, the block size and the switch on.
    // resumed tells TearDown to send the matching switch off.
    void resume (bool doublePrecision)
    {
        ASSERT_EQ (dispatch (effSetProcessPrecision, 0, doublePrecision ? kVstProcessPrecision64 : kVstProcessPrecision32), 1);
        dispatch (effSetSampleRate, 0, 0, nullptr, 48000.0f);
        dispatch (effSetBlockSize, 0, blockSize);
        dispatch (effMainsChanged, 0, 1);
        resumed = true;
    }

    static constexpr int blockSize = 512;

    AEffect* effect = nullptr;
    t_fstPtrInt flagsAtCreation = 0;
    bool resumed = false;
};

//==============================================================================
TEST (Entry, GivesNoEffectToAHostWhoseVersionQueryAnswersZero)
{
    ASSERT_NE (loaded.main, nullptr) << HARLUNE_VST2_MODULE << ": " << loaded.error;
    takeHostCalls();

    // The entry should refuse to make an effect when the version query answers 0; the answer is
    // restored at once so later calls see a proper host.
    versionAnswer = 0;
    EXPECT_EQ (loaded.main (hostCallback), nullptr);
    versionAnswer = 2400;

    const auto calls = takeHostCalls();
    ASSERT_FALSE (calls.empty());
    // The version query must be the first request, made before any effect exists.
    EXPECT_EQ (calls.front().opcode, audioMasterVersion);
    EXPECT_FALSE (calls.front().withEffect);

    for (const auto& call : calls)
        EXPECT_EQ (call.opcode, audioMasterVersion) << "nothing but the version query may reach such a host";

    // The same host with a version gets its effect.
    auto* effect = loaded.main (hostCallback);
    ASSERT_NE (effect, nullptr);
    // This effect was never opened, so closing it is the only request it gets.
    effect->dispatcher (effect, effClose, 0, 0, nullptr, 0.0f);
}

// Checks the record as created, before any dispatcher request other than effOpen.
TEST_F (Effect, RecordDescribesAStereoEffectWithFourParametersAndOneProgram)
{
    EXPECT_EQ (effect->magic, 0x56737450);
    EXPECT_EQ (effect->magic, fourCC ("VstP"));
    EXPECT_EQ (effect->numPrograms, 1);
    EXPECT_EQ (effect->numParams, 4);
    EXPECT_EQ (effect->numInputs, 2);
    EXPECT_EQ (effect->numOutputs, 2);
    EXPECT_EQ (effect->initialDelay, 0);
    EXPECT_EQ (effect->uniqueID, fourCC (pluginCode));
    EXPECT_EQ (effect->version, versionCode);

    // Editor, replacing, program chunks, no sound in stop, double replacing;
    // the synthesiser bit stays clear. Opening the effect keeps them.
    EXPECT_EQ (flagsAtCreation, 0x1231);
    EXPECT_EQ (effect->flags, 0x1231);

    EXPECT_NE (effect->dispatcher, nullptr);
    EXPECT_NE (effect->setParameter, nullptr);
    EXPECT_NE (effect->getParameter, nullptr);
    EXPECT_NE (effect->processReplacing, nullptr);
    EXPECT_NE (effect->processDoubleReplacing, nullptr);
}

TEST_F (Effect, AnswersTheIdentityRequests)
{
    struct TextCase
    {
        const char* label;
        int opcode;
        const char* expected;
    };

    const TextCase texts[] = {
        { "effect name", effGetEffectName, productName },
        { "product string", effGetProductString, productName },
        { "vendor string", effGetVendorString, vendorName },
    };

    for (const auto& c : texts)
    {
        SCOPED_TRACE (c.label);
        t_fstPtrInt answer = 0;
        EXPECT_EQ (stringAnswer (c.opcode, &answer), c.expected);
        // 1 means the module handled the text request.
        EXPECT_EQ (answer, 1);
    }

    struct NumberCase
    {
        const char* label;
        int opcode;
        t_fstPtrInt value;
        t_fstPtrInt expected;
    };

    // Each row gives the value sent with the request and the answer expected; bypass answers 1
    // whether it is turned on or off.
    const NumberCase numbers[] = {
        { "vendor version", effGetVendorVersion, 0, versionCode },
        { "plug-in category", effGetPlugCategory, 0, 1 },
        { "VST version", effGetVstVersion, 0, 2400 },
        { "tail size", getTailSizeRequest, 0, 0 },
        { "MIDI input channels", getNumMidiInputChannelsRequest, 0, 0 },
        { "MIDI output channels", getNumMidiOutputChannelsRequest, 0, 0 },
        { "bypass on", setBypassRequest, 1, 1 },
        { "bypass off", setBypassRequest, 0, 1 },
    };

    for (const auto& c : numbers)
    {
        SCOPED_TRACE (c.label);
        EXPECT_EQ (dispatch (c.opcode, 0, c.value), c.expected);
    }
}

TEST_F (Effect, CanDoBypassAndTimeInfoButNoMidi)
{
    struct Case
    {
        const char* query;
        t_fstPtrInt expected;
    };

    // For effCanDo, 1 means yes and -1 means no.
    const Case cases[] = {
        { "bypass", 1 },
        { "receiveVstTimeInfo", 1 },
        { "receiveVstEvents", -1 },
        { "receiveVstMidiEvent", -1 },
        { "receiveVstMidiEvents", -1 },
        { "sendVstEvents", -1 },
        { "sendVstMidiEvent", -1 },
        { "sendVstMidiEvents", -1 },
    };

    for (const auto& c : cases)
    {
        // The dispatcher takes a non-const pointer, so the query is copied into a writable string
        // instead of passing the literal.
        std::string query = c.query;
        EXPECT_EQ (dispatch (effCanDo, 0, 0, query.data()), c.expected) << c.query;
    }
}

TEST_F (Effect, NamesItsFourParametersAndStartsAtTheirDefaults)
{
    struct Expected
    {
        const char* name;
        float value;
    };

    // Defaults in parameter index order, as getParameter reports them.
    const Expected expected[] = { { "Enable", 1.0f }, { "Amount", 0.5f }, { "Snap", 0.6f }, { "Output", 0.5f } };

    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (expected[i].name);
        char name[256];
        std::memset (name, 0x7F, sizeof (name));
        dispatch (effGetParamName, i, 0, name);

        EXPECT_EQ (text (name), expected[i].name);
        EXPECT_FLOAT_EQ (effect->getParameter (effect, i), expected[i].value);
    }
}

//==============================================================================
std::string chunkText (const char* data, t_fstPtrInt size)
{
    // The chunk layout is the tag "VC2!", a 4-byte little-endian text length, the text and a
    // terminating zero, so even empty text needs 9 bytes.
    if (data == nullptr || size < 9 || std::memcmp (data, "VC2!", 4) != 0)
        return "(not a settings chunk)";

    uint32_t length = 0;

    // Reads bytes 4 to 7 from the most significant (data[7]) down. A length of 129 is stored as 81
    // 00 00 00 and read back as 0x81.
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | (uint8_t) data[4 + i];

    // The length must equal the size less the 9 fixed bytes, and the last byte must be the zero;
    // for example, size 138 needs length 129.
    if ((t_fstPtrInt) length != size - 9 || data[size - 1] != 0)
        return "(text length does not match the chunk size)";

    return std::string (data + 8, length);
}

// Builds the layout that chunkText reads. The length is written low byte first and truncated to 32
// bits.
std::vector<char> settingsChunk (const std::string& xml)
{
    std::vector<char> chunk { 'V', 'C', '2', '!' };

    for (int shift = 0; shift < 32; shift += 8)
        chunk.push_back ((char) (uint8_t) (xml.size() >> shift));

    chunk.insert (chunk.end(), xml.begin(), xml.end());
    chunk.push_back (0);
    return chunk;
}

std::string settingsText (const char* enable, const char* amount, const char* snap, const char* output)
{
    // The attribute order and spelling must match what the module writes, because chunks read back
    // are compared as exact text.
    return std::string (R"(<?xml version="1.0" encoding="UTF-8"?> <MYPLUGINSETTINGS hlEnable=")") + enable + R"(" hlAmount=")"
         + amount + R"(" hlSnap=")" + snap + R"(" hlOutput=")" + output + R"("/>)";
}

TEST_F (Effect, BankAndProgramChunksCarryTheSettings)
{
    // Index 0 asks for the bank chunk and index 1 for the program chunk; both must carry the same
    // settings.
    for (int index : { 0, 1 })
    {
        SCOPED_TRACE (index == 0 ? "bank" : "program");
        void* data = nullptr;
        const auto size = dispatch (effGetChunk, index, 0, &data);
        // 138 bytes is 9 fixed bytes plus 129 bytes of default text.
        EXPECT_EQ (size, 138);
        // Snap's default 0.6 is held as a float, whose nearest value printed at double precision
        // reads 0.6000000238418579.
        EXPECT_EQ (chunkText (static_cast<const char*> (data), size), settingsText ("1", "0.5", "0.6000000238418579", "0.5"));
    }

    // Every value differs from the one before, so that each restore shows.
    struct Case
    {
        const char* label;
        int index;
        std::string text;
        float values[4];
    };

    // The text read back must match the text written character for character, so the module must
    // keep forms such as "1.0" and "0.0".
    const Case cases[] = {
        { "bank", 0, settingsText ("0", "0.25", "1.0", "0.0"), { 0.0f, 0.25f, 1.0f, 0.0f } },
        { "program", 1, settingsText ("1", "0.5", "0.5", "1.0"), { 1.0f, 0.5f, 0.5f, 1.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto chunk = settingsChunk (c.text);
        dispatch (effSetChunk, c.index, (t_fstPtrInt) chunk.size(), chunk.data());

        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR (effect->getParameter (effect, i), c.values[i], 1.0e-6f) << "parameter " << i;

        void* data = nullptr;
        const auto size = dispatch (effGetChunk, c.index, 0, &data);
        EXPECT_EQ (chunkText (static_cast<const char*> (data), size), c.text);
    }
}

//==============================================================================
TEST_F (Effect, HandsOutTheVst3ComponentIdentifierOnRequest)
{
    // The expected identifier is built from the same code and name that the VST3 module uses.
    const auto expected = vst2CompatibleClassId ('T', pluginCode, productName);

   #if ! defined(_WIN32)
    // Also pins it to the identifier written down for Linux, so that neither module can drift with
    // the other.
    EXPECT_EQ (hex (expected), hex (componentIdAsWrittenOnLinux));
   #endif

    ClassId fromVst3Module {};
    std::string error;
    ASSERT_TRUE (readVst3ComponentId (fromVst3Module, error)) << error;
    EXPECT_EQ (hex (fromVst3Module), hex (expected));

    struct Request
    {
        const char* index;
        const char* value;
        bool answered;
    };

    // Both the index and the value are four-character codes packed by fourCC. "stCA" and "stCa"
    // with "FUID" are answered; a lower-case value or another index is refused.
    const Request requests[] = {
        { "stCA", "FUID", true },
        { "stCa", "FUID", true },
        { "stCA", "fuid", false },
        { "stCB", "FUID", false },
    };

    for (const auto& r : requests)
    {
        SCOPED_TRACE (std::string (r.index) + " " + r.value);
        ClassId buffer;
        // Filled with 0xEE so that any write by a refused request shows up in the comparison.
        buffer.fill (0xEE);

        EXPECT_EQ (dispatch (effVendorSpecific, fourCC (r.index), fourCC (r.value), buffer.data()), r.answered ? 1 : 0);

        ClassId untouched;
        untouched.fill (0xEE);
        EXPECT_EQ (hex (buffer), hex (r.answered ? fromVst3Module : untouched));
    }
}

//==============================================================================
// Pins and speakers, asked as a host asks after choosing the track's layout.
class PinsAndSpeakers : public Effect,
                      public ::testing::WithParamInterface<vst2::LayoutCase>
{
};

TEST_P (PinsAndSpeakers, DescribeTheLayoutTheHostChose)
{
    // Adapts the member dispatch to the helper's four-argument form.
    vst2::expectLayoutAnswers ([this] (int opcode, int index, t_fstPtrInt value, void* ptr) { return dispatch (opcode, index, value, ptr); },
                               GetParam());
}

INSTANTIATE_TEST_SUITE_P (Layout, PinsAndSpeakers, ::testing::ValuesIn (vst2::layoutCases()), vst2::layoutName);

//==============================================================================
// Audio through the effect's callbacks, as a host's audio thread would call
// them; here on the test's thread, one block after another.
template <typename Sample>
void runBlocks (AEffect* effect, Signal kind, int blocks, int blockSize, std::vector<Sample>& in, std::vector<Sample>& out)
{
    // A fixed seed makes the noise the same on every run, so a failure can be reproduced.
    std::mt19937 random (0x5EED);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);

    std::vector<Sample> inputs[2], outputs[2];

    for (int ch = 0; ch < 2; ++ch)
    {
        inputs[ch].resize ((size_t) blockSize);
        outputs[ch].resize ((size_t) blockSize);
    }

    Sample* inputPointers[] = { inputs[0].data(), inputs[1].data() };
    Sample* outputPointers[] = { outputs[0].data(), outputs[1].data() };

    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int k = 0; k < blockSize; ++k)
            {
                // n counts samples across blocks, and 37 * ch puts the right channel ahead of the
                // left; block 1, sample 0, channel 1 gives n = 512 + 37 = 549.
                const double n = b * blockSize + k + 37 * ch;
                const double twoPi = 6.283185307179586;

                // The loud signal is 0.7 at 220 Hz plus 0.28 at 5300 Hz at 48 kHz, so its peaks
                // stay below 0.98.
                inputs[ch][(size_t) k] = kind == Signal::noise
                                           ? (Sample) noise (random)
                                           : (Sample) (0.7 * std::sin (twoPi * 220.0 * n / 48000.0) + 0.28 * std::sin (twoPi * 5300.0 * n / 48000.0));
            }

            // Outputs are prefilled with 12345 so that a sample the effect failed to write cannot
            // pass as processed.
            std::fill (outputs[ch].begin(), outputs[ch].end(), (Sample) 12345);
            // in gathers each block as the left channel then the right, and out uses the same
            // order, so the two line up index by index.
            in.insert (in.end(), inputs[ch].begin(), inputs[ch].end());
        }

        // The precision is chosen at compile time; resume has already announced the same precision
        // to the effect.
        if constexpr (std::is_same_v<Sample, double>)
            effect->processDoubleReplacing (effect, inputPointers, outputPointers, blockSize);
        else
            effect->processReplacing (effect, inputPointers, outputPointers, blockSize);

        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), outputs[ch].begin(), outputs[ch].end());
    }
}

class EffectAudio : public Effect,
                    public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        Effect::SetUp();

        // When the base SetUp hit a fatal assertion there is no usable effect, so resume must not
        // run.
        if (! HasFatalFailure())
            resume (GetParam());
    }

    template <typename Sample>
    void expectUntouchedWithEnableOff()
    {
        effect->setParameter (effect, 0, 0.0f);
        // The exact 0 shows that the off value is stored without rounding.
        ASSERT_EQ (effect->getParameter (effect, 0), 0.0f);

        std::vector<Sample> in, out;
        runBlocks<Sample> (effect, Signal::noise, 8, blockSize, in, out);
        ASSERT_EQ (in.size(), out.size());
        expectEverySampleUntouched (in, out);
    }

    template <typename Sample>
    void expectProcessedWithEnableOn()
    {
        // Enable defaults to 1, so the effect starts processing without any parameter change.
        ASSERT_GE (effect->getParameter (effect, 0), 0.5f);

        std::vector<Sample> in, out;
        runBlocks<Sample> (effect, Signal::loud, 40, blockSize, in, out);
        ASSERT_EQ (in.size(), out.size());
        expectReshapedButAudible (in, out);
    }
};

TEST_P (EffectAudio, EnableOffPassesTheSignalBitExactly)
{
    if (GetParam())
        expectUntouchedWithEnableOff<double>();
    else
        expectUntouchedWithEnableOff<float>();
}

TEST_P (EffectAudio, EnableOnReshapesALoudSignalAndStaysFinite)
{
    if (GetParam())
        expectProcessedWithEnableOn<double>();
    else
        expectProcessedWithEnableOn<float>();
}

INSTANTIATE_TEST_SUITE_P (Replacing,
                          EffectAudio,
                          ::testing::Values (false, true),
                          [] (const ::testing::TestParamInfo<bool>& p) { return p.param ? "Double" : "Float"; });
} // namespace

//==============================================================================
// Chunks whose XML text leads a reader astray (HostileStates.h), as bank and as
// program chunks, with and without the text's terminating zero. Whatever the
// processor makes of them, no parameter may leave its range, and the effect
// must still take a valid chunk and process audio afterwards.
namespace
{
namespace hostile = harlune::test::hostile;

class HostileChunks : public Effect,
                      public ::testing::WithParamInterface<hostile::LabelledState>
{
};

TEST_P (HostileChunks, LeaveTheParametersInRangeAndTheEffectUsable)
{
    vst2::expectChunkLeavesParametersInRange (
        effect, [this] (int opcode, int index, t_fstPtrInt value, void* ptr) { return dispatch (opcode, index, value, ptr); },
        GetParam());

    // After the hostile chunk, a valid one must still be taken in full, with values that differ
    // from the defaults so the restore shows.
    auto valid = settingsChunk (settingsText ("1", "0.25", "1.0", "0.0"));
    dispatch (effSetChunk, 0, (t_fstPtrInt) valid.size(), valid.data());
    const float expected[] = { 1.0f, 0.25f, 1.0f, 0.0f };

    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (effect->getParameter (effect, i), expected[i], 1.0e-6f) << "parameter " << i;

    // Resumed only after the chunks, so processing runs on whatever state they left.
    resume (false);
    std::vector<float> in, out;
    runBlocks<float> (effect, Signal::loud, 16, blockSize, in, out);
    ASSERT_EQ (in.size(), out.size());
    expectReshapedButAudible (in, out);
}

INSTANTIATE_TEST_SUITE_P (Chunk,
                          HostileChunks,
                          ::testing::ValuesIn (hostile::hostileSettingsTexts()),
                          [] (const ::testing::TestParamInfo<hostile::LabelledState>& p) { return p.param.label; });
} // namespace

//==============================================================================
// A host that breaks the rules (Vst2HostileHost.h), through the module's own
// entry point. Every case runs on a fresh effect; afterwards the parameters must
// be in range and the effect must still process audio.
namespace
{
TEST (Entry, BothEntryNamesLeadThroughTheChecksAndTheLayersEntryStaysInside)
{
    ASSERT_NE (loaded.main, nullptr) << HARLUNE_VST2_MODULE << ": " << loaded.error;
    // The older "main" export must lead to the same effect code as VSTPluginMain, while the inner
    // layer's entry name must stay unexported.
    auto legacyMain = reinterpret_cast<PluginMain> (dlsym (loaded.handle, "main"));
    ASSERT_NE (legacyMain, nullptr) << "main is not exported";
    EXPECT_EQ (dlsym (loaded.handle, "harluneClientLayerVSTPluginMain"), nullptr);

    AEffect* effects[] = { loaded.main (hostCallback), legacyMain (hostCallback) };
    ASSERT_NE (effects[0], nullptr);
    ASSERT_NE (effects[1], nullptr);
    // Equal callback pointers show that both entries reach the same implementation.
    EXPECT_EQ (effects[0]->dispatcher, effects[1]->dispatcher);
    EXPECT_EQ (effects[0]->processReplacing, effects[1]->processReplacing);

    for (auto* e : effects)
    {
        // These effects were never opened; effCanDo with a null query must answer 0 rather than
        // read through the pointer, and effClose answers 1.
        EXPECT_EQ (vst2::call (e, effCanDo, 0, 0, nullptr), 0);
        EXPECT_EQ (vst2::call (e, effClose), 1);
    }
}

class HostileCalls : public Effect,
                     public ::testing::WithParamInterface<vst2::HostileCall>
{
};

TEST_P (HostileCalls, ReturnAndLeaveTheEffectUsable)
{
    // The hostile call runs on the opened effect that SetUp made, and TearDown still closes it
    // afterwards.
    GetParam().call (effect);
    vst2::expectStillUsable (effect);
}

INSTANTIATE_TEST_SUITE_P (Dispatcher, HostileCalls, ::testing::ValuesIn (vst2::hostileCalls()), vst2::hostileCallName);

class OversizedBlocks : public Effect,
                        public ::testing::WithParamInterface<vst2::Render>
{
protected:
    template <typename Sample>
    void expectSameAsRightlyAnnounced()
    {
        // The block is rendered after a smaller size was announced; it must sound the same as a
        // fresh effect that was told the right size.
        vst2::prepareSmallFirst (effect, GetParam());
        const auto actual = vst2::render<Sample> (effect, GetParam());

        // The reference comes from the same entry and host callback, so its requests also fall
        // under TearDown's opcode check.
        auto* reference = loaded.main (hostCallback);
        ASSERT_NE (reference, nullptr);
        vst2::call (reference, effOpen);
        // The reference renders the same case, rewritten so that it announces the right size.
        const auto expected = vst2::render<Sample> (reference, vst2::announcedRightly (GetParam()));
        vst2::call (reference, effClose);

        vst2::expectSameAudio (actual, expected);
        vst2::expectFiniteAndAudible (actual);
    }
};

TEST_P (OversizedBlocks, SoundExactlyAsAfterTheRightAnnouncement)
{
    if (GetParam().doublePrecision)
        expectSameAsRightlyAnnounced<double>();
    else
        expectSameAsRightlyAnnounced<float>();
}

INSTANTIATE_TEST_SUITE_P (Replacing, OversizedBlocks, ::testing::ValuesIn (vst2::oversizedBlockRenders()), vst2::renderName);

class RefusedBlocks : public Effect,
                      public ::testing::WithParamInterface<vst2::RefusedBlock>
{
};

TEST_P (RefusedBlocks, WriteNothingInEitherPrecision)
{
    // Each refused block is tried in both precisions, resuming for each in turn.
    for (bool doublePrecision : { false, true })
    {
        SCOPED_TRACE (doublePrecision ? "double" : "float");
        resume (doublePrecision);

        if (doublePrecision)
            vst2::expectBlockRefused<double> (effect, GetParam());
        else
            vst2::expectBlockRefused<float> (effect, GetParam());

        // The effect is suspended and resumed cleared, so the next resume starts from a
        // switched-off effect and TearDown does not switch it off a second time.
        dispatch (effMainsChanged, 0, 0);
        resumed = false;
    }

    // After both refusals the effect must still work normally.
    vst2::expectStillUsable (effect);
}

INSTANTIATE_TEST_SUITE_P (Replacing, RefusedBlocks, ::testing::ValuesIn (vst2::refusedBlocks()), vst2::refusedBlockName);
} // namespace
