// Loads the built VST3 module with dlopen and drives it through its exported
// entry points and the interfaces of its factory, component and controller, as
// a VST3 host does. Only the SDK's interface headers are compiled in; what the
// plug-in shows comes through the module file alone.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/iupdatehandler.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstchannelcontextinfo.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include "ClassIdentifier.h"
#include "FinishesWithin.h"
#include "HostileStates.h"
#include "Vst3BundleBinary.h"
#include "Vst3HostChecks.h"
#include "Vst3MemoryStream.h"
#include "Vst2ModuleChunk.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace Steinberg;
using namespace harlune::test;

// The values the module must report about itself; the tests compare the module's answers with
// these constants and never with anything the module computes.
constexpr const char* productName = "Harlune";
constexpr const char* vendorName = "KAVRO-AUDIO";
constexpr const char* pluginCode = "Qzuf";
constexpr const char* versionString = "1.0.1";
// The version as the 32-bit number written into bank and program records; splitState compares it
// with the field at offset 20 of the bank record, and programRecordOf writes it at the same
// offset.
constexpr uint32_t versionCode = 0x10001;
constexpr const char* subCategories = "Fx|Dynamics|Mastering";
// The text the extended and Unicode class information must carry in their sdkVersion fields, for
// both classes alike.
constexpr const char* sdkVersion = "VST 3.8.0";

using Bytes = std::vector<uint8_t>;

//==============================================================================
uint32_t fourCC (const char* code)
{
    // Packs four characters with the first in the top byte, so fourCC ("byps") compares directly
    // with a ParamID and with fields read by bigEndian32. Each character is cast to uint8_t before
    // widening, so a byte above 0x7F cannot sign-extend into the upper bits. The text must hold at
    // least four characters; nothing checks its length.
    return ((uint32_t) (uint8_t) code[0] << 24) | ((uint32_t) (uint8_t) code[1] << 16)
         | ((uint32_t) (uint8_t) code[2] << 8) | (uint32_t) (uint8_t) code[3];
}

// Reads four bytes starting at `at`, most significant first. Indexing is unchecked, so callers
// must make sure at + 3 lies inside b. For the bytes 'V', 's', 't', 'W' the result equals fourCC
// ("VstW").
uint32_t bigEndian32 (const Bytes& b, size_t at)
{
    return ((uint32_t) b[at] << 24) | ((uint32_t) b[at + 1] << 16) | ((uint32_t) b[at + 2] << 8) | (uint32_t) b[at + 3];
}

// The mirror of bigEndian32, least significant byte first. This is the order of the settings
// chunk's text length and of the private block's lengths.
uint32_t littleEndian32 (const Bytes& b, size_t at)
{
    return (uint32_t) b[at] | ((uint32_t) b[at + 1] << 8) | ((uint32_t) b[at + 2] << 16) | ((uint32_t) b[at + 3] << 24);
}

// Two little-endian words, the lower at `at` and the upper at at + 4. For the bytes 01 00 00 00 02
// 00 00 00 the result is 0x0000000200000001.
uint64_t littleEndian64 (const Bytes& b, size_t at)
{
    return (uint64_t) littleEndian32 (b, at) | ((uint64_t) littleEndian32 (b, at + 4) << 32);
}

// Appends v with its top byte first, using shifts of 24, 16, 8 and 0. For 0x10001 the appended
// bytes are 00 01 00 01.
void appendBigEndian32 (Bytes& b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back ((uint8_t) (v >> shift));
}

// Appends the low byte first. For 160 the appended bytes are A0 00 00 00.
void appendLittleEndian32 (Bytes& b, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        b.push_back ((uint8_t) (v >> shift));
}

// The low 32 bits go first and the high 32 bits follow, which matches what littleEndian64 reads
// back.
void appendLittleEndian64 (Bytes& b, uint64_t v)
{
    appendLittleEndian32 (b, (uint32_t) v);
    appendLittleEndian32 (b, (uint32_t) (v >> 32));
}

// Appends only the characters, with no terminating zero. Callers add a zero where the format needs
// one, as settingsChunk does after the XML.
void appendText (Bytes& b, const std::string& text) { b.insert (b.end(), text.begin(), text.end()); }

// Both identifiers come from the same derivation and differ only in the kind letter: 'T' for the
// component and 'E' for the controller. A test below relies on that letter sitting at byte 2.
const ClassId componentClassId = vst2CompatibleClassId ('T', pluginCode, productName);
const ClassId controllerClassId = vst2CompatibleClassId ('E', pluginCode, productName);

// Passes the 16 identifier bytes as the FIDString that createInstance and queryInterface take.
// Only a pointer into the ClassId is passed, so the ClassId must outlive the call.
FIDString asFid (const ClassId& id) { return reinterpret_cast<FIDString> (id.data()); }

//==============================================================================
// A host object's answer to a query: itself as `Interface`, asked for by that
// interface's identifier or by FUnknown's.
template <typename Interface>
tresult handOut (Interface* object, const TUID requested, void** obj)
{
    // Either identifier gives back the same pointer, so a plug-in asking for FUnknown gets what it
    // would get for the concrete interface. A successful answer adds a reference, which the asker
    // is expected to release.
    if (FUnknownPrivate::iidEqual (requested, FUnknown::iid) || FUnknownPrivate::iidEqual (requested, Interface::iid))
    {
        object->addRef();
        *obj = object;
        return kResultOk;
    }

    *obj = nullptr;
    // On a miss the out pointer is cleared, so a caller that tests it for null sees no stale
    // value.
    return kNoInterface;
}

// The host's objects are owned by the test, not by their reference counts: the
// plug-in may count references, but the objects outlive every instance anyway.
class TestHost final : public Vst::IHostApplication
{
public:
    // Copies the ASCII name one character per TChar and terminates it. The name is far shorter
    // than the 128 units of a String128, so no bound is checked.
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char* hostName = "Harlune module test";
        size_t i = 0;

        for (; hostName[i] != 0; ++i)
            name[i] = (Vst::TChar) hostName[i];

        name[i] = 0;
        return kResultOk;
    }

    // Component and controller are connected directly, so nothing needs the
    // host's message objects.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        // Refusing is enough here, because PluginInstance connects component and controller
        // directly. ProxiedInstance uses MessagingHost when messages are needed.
        return kNotImplemented;
    }

    tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override
    {
        return handOut<Vst::IHostApplication> (this, requested, obj);
    }

    // The count only records calls. Nothing is freed when it reaches zero, because testHost is a
    // namespace-scope object that lives until the program ends.
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override { return --references; }

private:
    uint32 references = 1;
};

// The single host object given to every PluginInstance's initialize and to the factory's
// setHostContext.
TestHost testHost;

// Returns the interface together with the reference that queryInterface added, or null when the
// object is null or the query fails. The caller owns that reference and must release it, as the
// tests here do after use.
template <typename Interface>
Interface* queryFrom (FUnknown* object)
{
    void* obj = nullptr;

    if (object == nullptr || object->queryInterface (Interface::iid, &obj) != kResultOk)
        return nullptr;

    return static_cast<Interface*> (obj);
}

//==============================================================================
// The module is loaded once per test program, entered, and asked for its factory;
// all of that is undone when the program ends, as a host does on unloading.
struct LoadedModule
{
    // path is the binary found inside the bundle. error keeps dlerror's text when dlopen fails,
    // and the first test prints it.
    std::string path, error;
    void* handle = nullptr;
    // These are resolved by dlsym and stay null when the module lacks the symbol. The first test
    // turns each missing one into a failure.
    bool (*moduleEntry) (void*) = nullptr;
    bool (*moduleExit)() = nullptr;
    IPluginFactory* (PLUGIN_API* getPluginFactory)() = nullptr;
    // What ModuleEntry returned. It stays false both when the call refused and when the symbol was
    // missing, so the call never happened.
    bool entryAnswer = false;
    // The pointer GetPluginFactory handed out, carrying its reference. TearDown releases it before
    // ModuleExit.
    IPluginFactory* factory = nullptr;
};

LoadedModule loaded;

// A gtest global environment: SetUp runs once before the first test and TearDown once after the
// last. Every test therefore shares the one loaded module and its factory.
class ModuleEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // vst3BinaryInBundle maps the bundle directory fixed at build time to the shared object
        // inside it.
        loaded.path = vst3BinaryInBundle (HARLUNE_VST3_BUNDLE);
        // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather
        // than partway through a test. RTLD_LOCAL keeps the module's symbols out of the resolution
        // of later loads.
        loaded.handle = dlopen (loaded.path.c_str(), RTLD_NOW | RTLD_LOCAL);

        // Setup stops at a failed load. Every later step needs the handle, and the tests then fail
        // on the null handle or null factory with their own messages.
        if (loaded.handle == nullptr)
        {
            loaded.error = dlerror();
            return;
        }

        // Looked up by their exported names. A symbol that is missing leaves its pointer null, and
        // the steps below skip that call.
        loaded.moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (loaded.handle, "ModuleEntry"));
        loaded.moduleExit = reinterpret_cast<bool (*)()> (dlsym (loaded.handle, "ModuleExit"));
        loaded.getPluginFactory = reinterpret_cast<IPluginFactory* (PLUGIN_API*) ()> (dlsym (loaded.handle, "GetPluginFactory"));

        // On Linux the module is entered before anything else in it is called.
        if (loaded.moduleEntry != nullptr)
            loaded.entryAnswer = loaded.moduleEntry (loaded.handle);

        // The factory is requested only after ModuleEntry has run, so the module is initialised
        // before any of its objects exist.
        if (loaded.getPluginFactory != nullptr)
            loaded.factory = loaded.getPluginFactory();

        // When the factory offers IPluginFactory3, the host context is set before any instance is
        // made. The extra reference from queryFrom is dropped at once, while loaded.factory keeps
        // its own.
        if (auto* factory3 = queryFrom<IPluginFactory3> (loaded.factory))
        {
            factory3->setHostContext (&testHost);
            factory3->release();
        }
    }

    // Undoes SetUp in reverse order. The factory is released and ModuleExit is called while the
    // code is still mapped, and dlclose comes last because any call into the module after it would
    // jump into unmapped memory.
    void TearDown() override
    {
        if (loaded.factory != nullptr)
            loaded.factory->release();

        if (loaded.moduleExit != nullptr)
        {
            // ModuleExit must report success, just as ModuleEntry had to.
            EXPECT_TRUE (loaded.moduleExit());
        }

        if (loaded.handle != nullptr)
        {
            // dlclose returns 0 on success; on failure dlerror explains why.
            EXPECT_EQ (dlclose (loaded.handle), 0) << dlerror();
        }
    }
};

// Registration must happen before RUN_ALL_TESTS, and initialising this namespace-scope constant
// does it during static initialisation. gtest takes ownership of the environment object and
// deletes it.
const auto* const moduleEnvironment = ::testing::AddGlobalTestEnvironment (new ModuleEnvironment);

// Null when loading failed, so each factory test starts with an ASSERT on it.
IPluginFactory* factory() { return loaded.factory; }

//==============================================================================
TEST (Module, IsEnteredThenHandsOutItsFactory)
{
    // Each ASSERT stops the test at the first missing piece, so the failure names exactly which
    // step of loading went wrong.
    ASSERT_NE (loaded.handle, nullptr) << loaded.path << ": " << loaded.error;
    ASSERT_NE (loaded.moduleEntry, nullptr) << "ModuleEntry is not exported";
    ASSERT_NE (loaded.moduleExit, nullptr) << "ModuleExit is not exported";
    ASSERT_NE (loaded.getPluginFactory, nullptr) << "GetPluginFactory is not exported";
    EXPECT_TRUE (loaded.entryAnswer);
    EXPECT_NE (factory(), nullptr);
}

TEST (Factory, InformationNamesTheMakerAndPromisesUnicodeClasses)
{
    ASSERT_NE (factory(), nullptr);

    // The info structure is left uninitialised on purpose, so the test depends on getFactoryInfo
    // filling every field it checks.
    PFactoryInfo info;
    ASSERT_EQ (factory()->getFactoryInfo (&info), kResultOk);

    EXPECT_EQ (text (info.vendor), vendorName);
    EXPECT_EQ (text (info.url), HARLUNE_MAKER_WEBSITE);
    EXPECT_EQ (text (info.email), HARLUNE_MAKER_EMAIL);
    // The flags must equal kUnicode alone: any other bit set makes the comparison fail.
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
    // The raw value is checked next to the named constant, which pins the number the module
    // reports.
    EXPECT_EQ (info.flags, 16);
}

TEST (Factory, ListsTheComponentThenTheControllerInAllThreeForms)
{
    ASSERT_NE (factory(), nullptr);
    // Exactly two classes: the component and its controller.
    ASSERT_EQ (factory()->countClasses(), 2);

    auto* factory2 = queryFrom<IPluginFactory2> (factory());
    auto* factory3 = queryFrom<IPluginFactory3> (factory());
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    struct Expected
    {
        const char* category;
        ClassId id;
    };

    // The order matters: index 0 must be the component and index 1 the controller.
    const Expected expected[] = {
        { "Audio Module Class", componentClassId },
        { "Component Controller Class", controllerClassId },
    };

    for (int32 i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (expected[i].category);

        // The same class is read through all three structures, and each form must agree on
        // identifier, cardinality, category and name.
        PClassInfo plain;
        ASSERT_EQ (factory()->getClassInfo (i, &plain), kResultOk);
        EXPECT_EQ (hex (toClassId (plain.cid)), hex (expected[i].id));
        EXPECT_EQ (plain.cardinality, PClassInfo::kManyInstances);
        // Checked as a raw number as well as through the named constant.
        EXPECT_EQ (plain.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (text (plain.category), expected[i].category);
        EXPECT_EQ (text (plain.name), productName);

        PClassInfo2 extended;
        ASSERT_EQ (factory2->getClassInfo2 (i, &extended), kResultOk);
        EXPECT_EQ (hex (toClassId (extended.cid)), hex (expected[i].id));
        EXPECT_EQ (extended.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (text (extended.category), expected[i].category);
        EXPECT_EQ (text (extended.name), productName);
        // No class flags are expected, the same as in the Unicode form below.
        EXPECT_EQ (extended.classFlags, 0u);
        EXPECT_EQ (text (extended.subCategories), subCategories);
        EXPECT_EQ (text (extended.vendor), vendorName);
        EXPECT_EQ (text (extended.version), versionString);
        EXPECT_EQ (text (extended.sdkVersion), sdkVersion);

        // The Unicode form must carry the same texts as the extended one, read back through
        // text().
        PClassInfoW unicode;
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &unicode), kResultOk);
        EXPECT_EQ (hex (toClassId (unicode.cid)), hex (expected[i].id));
        EXPECT_EQ (unicode.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (text (unicode.category), expected[i].category);
        EXPECT_EQ (text (unicode.name), productName);
        EXPECT_EQ (unicode.classFlags, 0u);
        EXPECT_EQ (text (unicode.subCategories), subCategories);
        EXPECT_EQ (text (unicode.vendor), vendorName);
        EXPECT_EQ (text (unicode.version), versionString);
        EXPECT_EQ (text (unicode.sdkVersion), sdkVersion);
    }

    // Releases the references queryFrom added; loaded.factory keeps its own.
    factory2->release();
    factory3->release();
}

TEST (Factory, ClassIdentifiersCarryTheKindLetterThePluginCodeAndTheName)
{
    // The rule written out for this plug-in, so that a fault in the rule cannot
    // hide one in the module.
   #if ! defined(_WIN32)
    EXPECT_EQ (hex (componentClassId), hex (componentIdAsWrittenOnLinux));
   #endif

    // Writing 'E' into byte 2 of the component's identifier must give the controller's. This
    // places the kind letter at index 2 and shows that nothing else in the identifier depends on
    // it.
    ClassId onlyKindDiffers = componentClassId;
    onlyKindDiffers[2] = 'E';
    EXPECT_EQ (hex (controllerClassId), hex (onlyKindDiffers));

    ASSERT_NE (factory(), nullptr);
    PClassInfo component, controller;
    ASSERT_EQ (factory()->getClassInfo (0, &component), kResultOk);
    ASSERT_EQ (factory()->getClassInfo (1, &controller), kResultOk);

    // The factory's identifiers must match the derived ones byte for byte, compared as hex text so
    // a failure shows both.
    EXPECT_EQ (hex (toClassId (component.cid)), hex (componentClassId));
    EXPECT_EQ (hex (toClassId (controller.cid)), hex (controllerClassId));

    // "Harlune" has seven letters: the last two bytes stay zero.
    EXPECT_EQ (component.cid[14], 0);
    EXPECT_EQ (component.cid[15], 0);
}

TEST (Factory, RefusesClassInformationWithoutADestination)
{
    // Both extended factory interfaces are needed, because each one has its own info call to test
    // with a null destination.
    ASSERT_NE (factory(), nullptr);
    auto* factory2 = queryFrom<IPluginFactory2> (factory());
    auto* factory3 = queryFrom<IPluginFactory3> (factory());
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    // A null destination must be answered with kInvalidArgument, not with a write through null.
    EXPECT_EQ (factory()->getFactoryInfo (nullptr), kInvalidArgument);

    for (int32 i = 0; i < 2; ++i)
    {
        EXPECT_EQ (factory()->getClassInfo (i, nullptr), kInvalidArgument) << "class " << i;
        EXPECT_EQ (factory2->getClassInfo2 (i, nullptr), kInvalidArgument) << "class " << i;
        EXPECT_EQ (factory3->getClassInfoUnicode (i, nullptr), kInvalidArgument) << "class " << i;
    }

    factory2->release();
    factory3->release();
}

TEST (Factory, CreatesNothingForRequestsItCannotServe)
{
    ASSERT_NE (factory(), nullptr);

    struct Case
    {
        const char* label;
        ClassId classId;
        const TUID& interfaceId;
    };

    // Each case names a class the factory lacks, or a class with the other object's interface. An
    // all-zero ClassId is value-initialised, so every byte is 0.
    const Case cases[] = {
        { "an identifier with another kind letter", vst2CompatibleClassId ('X', pluginCode, productName), Vst::IComponent::iid },
        { "an all-zero identifier", ClassId {}, Vst::IComponent::iid },
        { "the controller asked for the component's interface", controllerClassId, Vst::IComponent::iid },
        { "the component asked for the controller's interface", componentClassId, Vst::IEditController::iid },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        void* obj = &obj; // anything but null, so that clearing it shows
        // Any failing result passes. The test asks only that nothing is created and that the out
        // pointer ends cleared.
        EXPECT_NE (factory()->createInstance (asFid (c.classId), c.interfaceId, &obj), kResultOk);
        EXPECT_EQ (obj, nullptr);
    }
}

//==============================================================================
struct Settings
{
    // The five parameters as normalised values, in the controller's list order: Enable, Amount,
    // Snap, Output, then the bypass switch.
    double enable, amount, snap, output, bypass;
};

// A component with its controller, set up and torn down in the order a host uses.
class PluginInstance
{
public:
    PluginInstance() = default;
    // Copying is deleted because destroy releases raw interface pointers; two copies would release
    // them twice.
    PluginInstance (const PluginInstance&) = delete;
    PluginInstance& operator= (const PluginInstance&) = delete;
    // The destructor tears down whatever create managed to make, so a failed ASSERT inside create
    // still releases it.
    ~PluginInstance() { destroy(); }

    // The ASSERT macros return from create at the first failure and leave later pointers null.
    // destroy checks each pointer for null, so a half-made instance is still torn down. Callers
    // wrap create in ASSERT_NO_FATAL_FAILURE to stop the test.
    void create()
    {
        ASSERT_NE (factory(), nullptr);

        ASSERT_EQ (factory()->createInstance (asFid (componentClassId), Vst::IComponent::iid, reinterpret_cast<void**> (&component)), kResultOk);
        ASSERT_NE (component, nullptr);
        // The component is initialised before it is asked for its controller's class identifier,
        // the order a host uses.
        ASSERT_EQ (component->initialize (&testHost), kResultOk);

        TUID controllerId {};
        ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
        ASSERT_EQ (hex (toClassId (controllerId)), hex (controllerClassId));

        // The controller is created from the identifier the component named, which the previous
        // line already compared with controllerClassId.
        ASSERT_EQ (factory()->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller)), kResultOk);
        ASSERT_NE (controller, nullptr);
        ASSERT_EQ (controller->initialize (&testHost), kResultOk);

        componentPoint = queryFrom<Vst::IConnectionPoint> (component);
        controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);
        ASSERT_NE (componentPoint, nullptr);
        ASSERT_NE (controllerPoint, nullptr);
        // Both directions are connected, so each side can send messages to the other.
        ASSERT_EQ (componentPoint->connect (controllerPoint), kResultOk);
        ASSERT_EQ (controllerPoint->connect (componentPoint), kResultOk);

        // A host brings the controller up to the component's state before use.
        MemoryStream state;
        ASSERT_EQ (component->getState (&state), kResultOk);
        // getState leaves the stream positioned at its end, so the stream is rewound before the
        // controller reads from it.
        state.seek (0, IBStream::kIBSeekSet, nullptr);
        // The answer is not checked; the parameter checks that follow show whether the controller
        // took the state.
        controller->setComponentState (&state);

        // Identifiers are gathered in list order, so parameterIds[1] is Amount and parameterIds[4]
        // is the bypass. The tests index them that way.
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            ASSERT_EQ (controller->getParameterInfo (i, info), kResultOk);
            parameterIds.push_back (info.id);
        }
    }

    // Runs create in reverse: both sides are disconnected, the connection-point references
    // released, then the controller and the component are each terminated and released.
    // std::exchange nulls each pointer before its release, so a second call, such as the
    // destructor after an explicit destroy, does nothing.
    void destroy()
    {
        // Disconnects only when both points exist; a create that failed between the two queries
        // skips this step.
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }

        for (auto** point : { &componentPoint, &controllerPoint })
            if (*point != nullptr)
                std::exchange (*point, nullptr)->release();

        if (controller != nullptr)
        {
            controller->terminate();
            std::exchange (controller, nullptr)->release();
        }

        if (component != nullptr)
        {
            component->terminate();
            std::exchange (component, nullptr)->release();
        }
    }

    // Returns the component's whole state as bytes. It uses EXPECT, so a failing getState still
    // returns whatever the stream holds instead of stopping the test.
    Bytes state()
    {
        MemoryStream stream;
        EXPECT_EQ (component->getState (&stream), kResultOk);
        return stream.content();
    }

    // Passes only when setState answers kResultOk. Tests that expect a refusal call restoreAnswer
    // instead.
    void restore (const Bytes& state)
    {
        MemoryStream stream (state);
        EXPECT_EQ (component->setState (&stream), kResultOk);
    }

    // What the controller shows once the host has handed it the component's
    // current state: the values the processor side really holds.
    Settings settings()
    {
        // The controller is first brought up to the component's current state. The values read
        // then show what the processor side holds, not what the controller last saw.
        MemoryStream stream (state());
        controller->setComponentState (&stream);

        double values[5] {};

        // Bounded both by five and by the list's length. A controller with fewer parameters leaves
        // the rest at zero instead of reading past parameterIds.
        for (size_t i = 0; i < 5 && i < parameterIds.size(); ++i)
            values[i] = controller->getParamNormalized (parameterIds[i]);

        return { values[0], values[1], values[2], values[3], values[4] };
    }

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    std::vector<Vst::ParamID> parameterIds;
};

// Each value may differ by up to 1e-6, which is enough for values that went through float storage
// and text.
void expectSettings (const Settings& actual, const Settings& expected)
{
    EXPECT_NEAR (actual.enable, expected.enable, 1.0e-6);
    EXPECT_NEAR (actual.amount, expected.amount, 1.0e-6);
    EXPECT_NEAR (actual.snap, expected.snap, 1.0e-6);
    EXPECT_NEAR (actual.output, expected.output, 1.0e-6);
    EXPECT_NEAR (actual.bypass, expected.bypass, 1.0e-6);
}

// Snap's default is written as (double) 0.6f because the parameter holds a float. The exact
// comparisons in the parameter-list test need that widened value, which the settings text shows as
// 0.6000000238418579.
const Settings defaultSettings { 1.0, 0.5, (double) 0.6f, 0.5, 0.0 };

class Instance : public ::testing::Test
{
protected:
    // ASSERT_NO_FATAL_FAILURE ends the test before its body when create fails, so every body can
    // use plugin's pointers freely.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE (plugin.create()); }

    PluginInstance plugin;
};

//==============================================================================
TEST_F (Instance, ControllerListsTheFourParametersThenTheBypassSwitch)
{
    struct Expected
    {
        const char* title;
        double defaultValue;
        int32 stepCount;
        bool bypass;
    };

    const Expected expected[] = {
        { "Enable", 1.0, 1, false },
        { "Amount", 0.5, 0, false },
        { "Snap", (double) 0.6f, 0, false },
        { "Output", 0.5, 0, false },
        { "Bypass", 0.0, 1, true },
    };

    // Four settings and the bypass switch, and nothing more.
    ASSERT_EQ (plugin.controller->getParameterCount(), 5);

    for (int32 i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (expected[i].title);
        Vst::ParameterInfo info {};
        ASSERT_EQ (plugin.controller->getParameterInfo (i, info), kResultOk);

        EXPECT_EQ (text (info.title), expected[i].title);
        // EXPECT_DOUBLE_EQ allows only a few units in the last place, so Snap's expected value has
        // to be the widened float.
        EXPECT_DOUBLE_EQ (info.defaultNormalizedValue, expected[i].defaultValue);
        EXPECT_DOUBLE_EQ (plugin.controller->getParamNormalized (info.id), expected[i].defaultValue);
        // A step count of 1 marks a two-state switch; 0 marks a continuous parameter.
        EXPECT_EQ (info.stepCount, expected[i].stepCount);
        EXPECT_EQ (info.unitId, Vst::kRootUnitId);
        EXPECT_NE (info.flags & Vst::ParameterInfo::kCanAutomate, 0);
        // Only the last parameter may carry the bypass flag.
        EXPECT_EQ ((info.flags & Vst::ParameterInfo::kIsBypass) != 0, expected[i].bypass);
    }

    // The client layer keeps the historical identifier 'byps' for its switch;
    // the others must not collide with it or with each other.
    EXPECT_EQ (plugin.parameterIds[4], fourCC ("byps"));
    // Sorting a copy and then calling std::unique returns end only when no two identifiers are
    // equal.
    auto ids = plugin.parameterIds;
    std::sort (ids.begin(), ids.end());
    EXPECT_EQ (std::unique (ids.begin(), ids.end()), ids.end());
}

TEST_F (Instance, UnitInformationHoldsTheRootUnitWithOneFactoryPresetsList)
{
    // Unit information is asked of the controller; a later test asks the component for the same
    // interface.
    auto* units = queryFrom<Vst::IUnitInfo> (plugin.controller);
    ASSERT_NE (units, nullptr);

    ASSERT_EQ (units->getUnitCount(), 1);
    Vst::UnitInfo unit {};
    ASSERT_EQ (units->getUnitInfo (0, unit), kResultOk);
    EXPECT_EQ (unit.id, Vst::kRootUnitId);
    EXPECT_EQ (unit.id, 0);
    EXPECT_EQ (unit.parentUnitId, Vst::kNoParentUnitId);
    EXPECT_EQ (text (unit.name), "Root Unit");
    // The root unit names its program list by fourCC ("prst"), the same identifier the list itself
    // reports below.
    EXPECT_EQ ((uint32_t) unit.programListId, fourCC ("prst"));

    ASSERT_EQ (units->getProgramListCount(), 1);
    Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ ((uint32_t) list.id, fourCC ("prst"));
    EXPECT_EQ (text (list.name), "Factory Presets");
    EXPECT_EQ (list.programCount, 1);

    Vst::String128 programName {};
    // Prefilled with 'x' so that an untouched buffer shows: the call must write an empty,
    // terminated name.
    programName[0] = 'x';
    EXPECT_EQ (units->getProgramName (list.id, 0, programName), kResultOk);
    EXPECT_EQ (text (programName), "");

    units->release();
}

//==============================================================================
// The component's state as the VST3 client layer writes it when its identifiers
// follow the VST 2.4-compatible rule: the 16-byte header and the 160-byte bank
// record under which VST 2.4 hosts keep an effect's chunk, then that chunk, which
// is the processor's settings followed by the client layer's private block.
constexpr size_t headerSize = 16;
// Together with the 16-byte header, this puts the chunk at byte 176 of a component state.
constexpr size_t bankRecordSize = 160;
constexpr size_t chunkStart = headerSize + bankRecordSize;
// The text that ends the private block and is also the private tree's type. splitState finds the
// block by reading this tag at the very end of the state.
const std::string privateTag = "JUCEPrivateData";

// Written exactly as the processor writes it, with no newline, and compared byte for byte with
// what splitState extracts. It is 129 characters long.
const std::string defaultSettingsText =
    R"(<?xml version="1.0" encoding="UTF-8"?> <MYPLUGINSETTINGS hlEnable="1" hlAmount="0.5" hlSnap="0.6000000238418579" hlOutput="0.5"/>)";
const std::string changedSettingsText =
    R"(<?xml version="1.0" encoding="UTF-8"?> <MYPLUGINSETTINGS hlEnable="0" hlAmount="0.25" hlSnap="1.0" hlOutput="0.0"/>)";
// The bypass is 0 here because the settings text carries no bypass; only a private block or a
// header sets it.
const Settings changedSettings { 0.0, 0.25, 1.0, 0.0, 0.0 };

// The processor's chunk layout: the tag "VC2!", the text length as little-endian 32 bits, the
// text, and one zero byte that the length does not count. For defaultSettingsText that makes 4 + 4
// + 129 + 1 = 138 bytes.
Bytes settingsChunk (const std::string& xml)
{
    Bytes chunk;
    appendText (chunk, "VC2!");
    appendLittleEndian32 (chunk, (uint32_t) xml.size());
    appendText (chunk, xml);
    chunk.push_back (0);
    return chunk;
}

// Wraps a chunk in the 160-byte bank record. The record holds its tag, the size of everything
// after its first eight bytes, the kind "FBCh", version 1, the plug-in code, the version code and
// a 1. Zero fill follows up to offset 156, where the chunk's size goes. For the 138-byte default
// chunk the size at offset 4 is 160 - 8 + 138 = 290.
Bytes inBankRecord (const Bytes& chunk)
{
    Bytes bank;
    appendText (bank, "CcnK");
    appendBigEndian32 (bank, (uint32_t) (bankRecordSize - 8 + chunk.size()));
    appendText (bank, "FBCh");
    appendBigEndian32 (bank, 1);
    appendBigEndian32 (bank, fourCC (pluginCode));
    appendBigEndian32 (bank, versionCode);
    appendBigEndian32 (bank, 1);
    // Resizing to 156 zero-fills the remaining fields and leaves room for the 4-byte chunk size
    // that ends the 160 bytes.
    bank.resize (bankRecordSize - 4, 0);
    appendBigEndian32 (bank, (uint32_t) chunk.size());
    bank.insert (bank.end(), chunk.begin(), chunk.end());
    return bank;
}

// Puts the 16-byte header in front: the tag, 8 for the header bytes that follow, version 1, and a
// bypass field of 0. These are the fields splitState checks at offsets 0 to 12.
Bytes behindHeader (const Bytes& bank)
{
    Bytes state;
    appendText (state, "VstW");
    appendBigEndian32 (state, 8);
    appendBigEndian32 (state, 1);
    appendBigEndian32 (state, 0);
    state.insert (state.end(), bank.begin(), bank.end());
    return state;
}

// The private block's value tree in the framework's stream form: the type and
// each property name as zero-terminated text, counts as compressed integers (a
// byte giving how many little-endian bytes follow), each value as a compressed
// size, a type marker (2 true, 3 false for a boolean) and its data.
struct PrivateTree
{
    // True only when every read stayed inside the range and the last read ended exactly at its
    // end.
    bool complete = false;
    std::string type;
    std::vector<std::string> properties;
    // Stays -1 when no one-byte boolean called Bypass was found; otherwise it holds 1 or 0 from
    // the type marker.
    int bypass = -1;
    int children = -1;
};

// Reads [start, end) of b with a cursor. ok turns false at the first read that would pass end and
// then stays false, so later reads return empty text or zero without indexing b.
PrivateTree readPrivateTree (const Bytes& b, size_t start, size_t end)
{
    PrivateTree tree;
    size_t pos = start;
    bool ok = true;

    auto readText = [&]
    {
        std::string s;

        while (ok && pos < end && b[pos] != 0)
            s += (char) b[pos++];

        // ok fails when the loop reached end before finding a zero. pos still steps past the
        // terminator, or past end on failure, and the next read sees that through ok.
        ok = ok && pos < end;
        ++pos;
        return s;
    };

    auto readCompressed = [&]
    {
        // Refuses a byte count above 4, which a 32-bit value cannot hold, and any count whose
        // bytes would run past end. The count's top bit marks a negative value.
        if (! ok || pos >= end || (b[pos] & 0x7F) > 4 || pos + 1 + (b[pos] & 0x7Fu) > end)
        {
            ok = false;
            return 0;
        }

        const auto count = b[pos] & 0x7Fu;
        const bool negative = (b[pos] & 0x80) != 0;
        uint32_t value = 0;

        // Little-endian: the bytes 02 05 01 give a count of 2 and the value 0x0105, which is 261.
        for (uint32_t i = 0; i < count; ++i)
            value |= (uint32_t) b[pos + 1 + i] << (8 * i);

        pos += 1 + count;
        return negative ? -(int) value : (int) value;
    };

    tree.type = readText();
    const int numProperties = readCompressed();

    for (int i = 0; ok && i < numProperties; ++i)
    {
        tree.properties.push_back (readText());
        const int size = readCompressed();

        // A value needs at least its one type-marker byte and must end before end; otherwise
        // reading stops, with complete left false.
        if (! ok || size < 1 || pos + (size_t) size > end)
        {
            ok = false;
            break;
        }

        // Only a one-byte value whose marker is 2 or 3 counts as the boolean; a Bypass in any
        // other form leaves bypass at -1.
        if (tree.properties.back() == "Bypass" && size == 1 && (b[pos] == 2 || b[pos] == 3))
            tree.bypass = b[pos] == 2 ? 1 : 0;

        pos += (size_t) size;
    }

    // The child count is read even after a failure; ok makes it 0 then, and complete still records
    // the failure.
    tree.children = readCompressed();
    tree.complete = ok && pos == end;
    return tree;
}

struct StateParts
{
    bool bypassInHeader = false;
    std::string settingsText;
    PrivateTree privateTree;
};

// Splits a component state into its parts, checking every fixed field on the way.
void splitState (const Bytes& state, StateParts& parts)
{
    // The smallest state this can split: the header and record, a settings chunk with empty text
    // (9 bytes), the 8 bytes after it, the 8-byte tree length and the tag. The ASSERT returns
    // before any of the reads below could index past the end.
    ASSERT_GE (state.size(), chunkStart + 9 + 8 + 8 + privateTag.size());

    EXPECT_EQ (bigEndian32 (state, 0), fourCC ("VstW"));
    EXPECT_EQ (bigEndian32 (state, 4), 8u);  // the size of the rest of the header
    EXPECT_EQ (bigEndian32 (state, 8), 1u);  // header version
    // The bypass field may only be 0 or 1, and 1 counts as on.
    EXPECT_LE (bigEndian32 (state, 12), 1u); // bypass
    parts.bypassInHeader = bigEndian32 (state, 12) == 1;

    const size_t bank = headerSize;
    EXPECT_EQ (bigEndian32 (state, bank + 0), fourCC ("CcnK"));
    // For the default state of 176 + 138 + 8 + 29 + 8 + 15 = 374 bytes, this size is 374 - 16 - 8
    // = 350.
    EXPECT_EQ (bigEndian32 (state, bank + 4), state.size() - bank - 8); // the rest of the record
    EXPECT_EQ (bigEndian32 (state, bank + 8), fourCC ("FBCh"));         // a bank holding an opaque chunk
    // A bank record of version 1 or 2 is accepted.
    EXPECT_GE (bigEndian32 (state, bank + 12), 1u);
    EXPECT_LE (bigEndian32 (state, bank + 12), 2u);
    EXPECT_EQ (bigEndian32 (state, bank + 16), fourCC (pluginCode));
    EXPECT_EQ (bigEndian32 (state, bank + 20), versionCode);
    // The chunk that the record carries runs to the end of the state: the
    // settings and the private block together.
    EXPECT_EQ (bigEndian32 (state, bank + 156), state.size() - chunkStart);

    // The chunk must open with "VC2!". This is an ASSERT because the length that follows means
    // nothing otherwise.
    ASSERT_EQ (std::memcmp (state.data() + chunkStart, "VC2!", 4), 0);
    const size_t textLength = littleEndian32 (state, chunkStart + 4);
    // The settings end after the 8 bytes of tag and length, the text and its one zero. For the
    // default text that is 176 + 8 + 129 + 1 = 314.
    const size_t settingsEnd = chunkStart + 8 + textLength + 1;
    // Checks there is room for the two 8-byte fields and the tag after the settings before reading
    // them.
    ASSERT_LE (settingsEnd + 8 + 8 + privateTag.size(), state.size());
    EXPECT_EQ (state[settingsEnd - 1], 0);
    parts.settingsText.assign (state.begin() + (long) chunkStart + 8, state.begin() + (long) (settingsEnd - 1));

    // The eight bytes right after the settings must be zero.
    EXPECT_EQ (littleEndian64 (state, settingsEnd), 0u);
    const size_t tagStart = state.size() - privateTag.size();
    EXPECT_EQ (std::string (state.begin() + (long) tagStart, state.end()), privateTag);
    // The tree's length is stored just before the tag, at the block's end, so the block is located
    // by counting back from the end of the state.
    const auto treeLength = littleEndian64 (state, tagStart - 8);
    // The pieces must add up to the whole state exactly. With the default values: 314 + 8 + 29 + 8
    // + 15 = 374.
    ASSERT_EQ (settingsEnd + 8 + treeLength + 8 + privateTag.size(), state.size());

    // The tree lies between the zeroed 8 bytes after the settings and its own length field.
    parts.privateTree = readPrivateTree (state, settingsEnd + 8, tagStart - 8);
}

TEST_F (Instance, StateIsTheBankRecordAroundTheSettingsAndThePrivateBlock)
{
    const auto state = plugin.state();

    StateParts parts;
    ASSERT_NO_FATAL_FAILURE (splitState (state, parts));

    EXPECT_FALSE (parts.bypassInHeader);
    EXPECT_EQ (parts.settingsText, defaultSettingsText);
    // 138 is the default settings chunk: 9 bytes around 129 characters of text. 29 is the private
    // tree: its 16-byte type with the zero, a two-byte property count, "Bypass" with its zero, a
    // two-byte size, the one-byte false marker and a one-byte child count.
    EXPECT_EQ (state.size(), chunkStart + 138 + 8 + 29 + 8 + 15);

    EXPECT_TRUE (parts.privateTree.complete);
    EXPECT_EQ (parts.privateTree.type, privateTag);
    EXPECT_EQ (parts.privateTree.properties, std::vector<std::string> { "Bypass" });
    EXPECT_EQ (parts.privateTree.bypass, 0);
    EXPECT_EQ (parts.privateTree.children, 0);
}

TEST_F (Instance, StateRestoresSettingsAndBypassIntoAFreshInstance)
{
    // A bare chunk sets the four settings. The bypass comes next, from the controller.
    plugin.restore (settingsChunk (changedSettingsText));
    // With no audio running, the controller passes a host's edit straight on
    // to the processor side.
    ASSERT_EQ (plugin.controller->setParamNormalized (plugin.parameterIds[4], 1.0), kResultOk);

    // The saved state must carry the bypass both in the header and in the private block.
    const auto saved = plugin.state();
    StateParts parts;
    ASSERT_NO_FATAL_FAILURE (splitState (saved, parts));
    EXPECT_TRUE (parts.bypassInHeader);
    EXPECT_EQ (parts.settingsText, changedSettingsText);
    EXPECT_EQ (parts.privateTree.bypass, 1);

    PluginInstance fresh;
    ASSERT_NO_FATAL_FAILURE (fresh.create());

    {
        SCOPED_TRACE ("before the restore");
        // A fresh instance still holds the defaults, so the values after the restore can only have
        // come from the saved state.
        expectSettings (fresh.settings(), defaultSettings);
    }

    fresh.restore (saved);

    {
        SCOPED_TRACE ("after the restore");
        auto expected = changedSettings;
        // The bypass travels in the state along with the four settings.
        expected.bypass = 1.0;
        expectSettings (fresh.settings(), expected);
    }

    // The restored instance writes back exactly the bytes it was given, so a round trip neither
    // loses nor reorders anything.
    EXPECT_EQ (fresh.state(), saved);
}

TEST_F (Instance, StateWithTheBypassClearedInThePrivateBlockSwitchesBypassOff)
{
    // The bypass is switched on first, so that switching it off shows.
    ASSERT_EQ (plugin.controller->setParamNormalized (plugin.parameterIds[4], 1.0), kResultOk);
    ASSERT_EQ (plugin.settings().bypass, 1.0);

    PluginInstance fresh;
    ASSERT_NO_FATAL_FAILURE (fresh.create());
    // The fresh instance's state carries the bypass off, both in its header and in its private
    // block.
    plugin.restore (fresh.state());

    EXPECT_EQ (plugin.settings().bypass, 0.0);
}

//==============================================================================
// States that did not come from this module's own getState: each carries the
// changed settings, and the processor must receive all of its chunk.
struct ForeignState
{
    const char* label;
    Bytes bytes;
};

// gtest prints a parameter through this function, so failures name the case by its label instead
// of dumping its bytes.
void PrintTo (const ForeignState& s, std::ostream* os) { *os << s.label; }

// Appends, after a bare settings chunk, bytes that imitate the end of a private block: eight zero
// bytes, a length, and a tag that is close to privateTag but not equal to it. A restore passes
// only when the near-miss tag is not taken for the real one and the whole chunk reaches the
// processor.
Bytes chunkFollowedBy (const std::string& tag)
{
    auto state = settingsChunk (changedSettingsText);
    const auto chunkSize = state.size();
    appendLittleEndian64 (state, 0);
    // Were this taken for the private block, its length would cut the chunk
    // down to 12 bytes, which hold no settings.
    appendLittleEndian64 (state, chunkSize - 12);
    appendText (state, tag);
    return state;
}

class ForeignStates : public Instance,
                      public ::testing::WithParamInterface<ForeignState>
{
};

TEST_P (ForeignStates, RestoreTheSettingsWhole)
{
    // restore expects kResultOk, so every foreign form must be accepted as well as read correctly.
    plugin.restore (GetParam().bytes);
    expectSettings (plugin.settings(), changedSettings);
}

// The five forms are a bare chunk, a chunk followed by each of two near-miss tags, the chunk
// inside a bank record, and that record behind the 16-byte header. The last lambda names each
// instance after its label.
INSTANTIATE_TEST_SUITE_P (
    Component,
    ForeignStates,
    ::testing::Values (ForeignState { "BareChunk", settingsChunk (changedSettingsText) },
                       ForeignState { "TagDifferingInItsLastLetter", chunkFollowedBy ("JUCEPrivateDatX") },
                       ForeignState { "TagInLowerCase", chunkFollowedBy ("juceprivatedata") },
                       ForeignState { "Vst2BankRecord", inBankRecord (settingsChunk (changedSettingsText)) },
                       ForeignState { "Vst2BankRecordBehindHeader", behindHeader (inBankRecord (settingsChunk (changedSettingsText))) }),
    [] (const ::testing::TestParamInfo<ForeignState>& p) { return std::string (p.param.label); });
} // namespace

//==============================================================================
// States that no version of the plug-in wrote (HostileStates.h). The module must
// read each without crashing, hanging or reading outside it; a state it does not
// understand is refused and changes nothing, and the instance stays usable.
namespace
{
namespace hostile = harlune::test::hostile;

// The held values of HeldInstance: the changed settings with the bypass on, differing from the
// defaults in all five values.
const Settings changedSettingsWithBypass { 0.0, 0.25, 1.0, 0.0, 1.0 };

// The module's answer to a restore, on a thread of its own so that a hang fails
// the test instead of blocking the run.
tresult restoreAnswer (PluginInstance& plugin, const Bytes& state, const std::string& label)
{
    // Returns setState's answer unchanged, so callers can require exactly kResultOk or
    // kResultFalse. The label appears in the message when the call exceeds hangLimit.
    return finishesWithin (hangLimit, "restoring the state " + label, [&]
    {
        MemoryStream stream (state);
        return plugin.component->setState (&stream);
    });
}

// A framed state carrying the default settings with the bypass off, built from
// the table's own pieces rather than taken from the module.
Bytes defaultFramedState()
{
    // Nests the pieces as the module writes them: the settings chunk and a private block with the
    // bypass off, inside a bank record, inside the header block. It is built apart from getState,
    // so the module's writer cannot make this reference agree with itself.
    return hostile::headerBlockOf (hostile::bankRecordOf (
        hostile::concat ({ hostile::settingsChunkOf (defaultSettingsText), hostile::privateBlockOf (hostile::bypassTree (false)) })));
}

void expectWithinRange (const Settings& s)
{
    for (double v : { s.enable, s.amount, s.snap, s.output, s.bypass })
    {
        // NaN is checked on its own so that its failure names the cause; the bounds checks then
        // require [0, 1].
        EXPECT_FALSE (std::isnan (v));
        EXPECT_GE (v, 0.0);
        EXPECT_LE (v, 1.0);
    }
}


// After whatever came before, a valid state restores exactly and the audio is sound.
void expectStillUsable (PluginInstance& plugin)
{
    // This is an ASSERT, because if a valid state is refused, comparing the settings afterwards
    // would say nothing.
    ASSERT_EQ (restoreAnswer (plugin, defaultFramedState(), "a valid state afterwards"), kResultOk);
    expectSettings (plugin.settings(), defaultSettings);
    expectFiniteStereoAudio (*plugin.component, 40);
}

// An instance holding settings that differ from the defaults in every value, the
// bypass included, so that any change a hostile state makes shows.
class HeldInstance : public Instance
{
protected:
    // Instance::SetUp may fail fatally; HasFatalFailure stops here, so the steps below never run
    // on a half-made instance.
    void SetUp() override
    {
        Instance::SetUp();

        if (HasFatalFailure())
            return;

        // The chunk changes the four settings and the controller switches the bypass on.
        // expectSettings confirms that all five differ from the defaults before the test body
        // runs.
        plugin.restore (settingsChunk (changedSettingsText));
        ASSERT_EQ (plugin.controller->setParamNormalized (plugin.parameterIds[4], 1.0), kResultOk);
        expectSettings (plugin.settings(), changedSettingsWithBypass);
    }
};

std::string labelOf (const ::testing::TestParamInfo<hostile::LabelledState>& p) { return p.param.label; }

//==============================================================================
class HostileComponentStates : public HeldInstance,
                               public ::testing::WithParamInterface<hostile::LabelledState>
{
};

TEST_P (HostileComponentStates, AreRefusedAndChangeNothing)
{
    // The answer must be exactly kResultFalse, not just any failure.
    EXPECT_EQ (restoreAnswer (plugin, GetParam().bytes, GetParam().label), kResultFalse);
    // A refused state leaves every held value in place, the bypass included.
    expectSettings (plugin.settings(), changedSettingsWithBypass);
    expectStillUsable (plugin);
}

// One test instance per entry in the table, named after its label by labelOf.
INSTANTIATE_TEST_SUITE_P (Component, HostileComponentStates, ::testing::ValuesIn (hostile::hostileComponentStates()), labelOf);

//==============================================================================
// The table's builders make states that the module does restore, each form
// carrying the settings it should; so a refusal above is the module's judgement
// of the damage, not of a builder's mistake.
TEST_F (Instance, EveryValidFormBuiltForTheTableRestores)
{
    const auto chunk = hostile::settingsChunkOf (changedSettingsText);
    // The chunk with a private block that switches the bypass on.
    const auto withBypass = hostile::concat ({ chunk, hostile::privateBlockOf (hostile::bypassTree (true)) });
    const auto framed = hostile::headerBlockOf (hostile::bankRecordOf (withBypass));

    struct Case
    {
        const char* label;
        Bytes state;
        Settings expected;
    };

    // Forms that carry the private block turn the bypass on. Forms with only the chunk leave it
    // off, as a fresh instance starts with it off.
    const Case cases[] = {
        { "bare chunk", chunk, changedSettings },
        { "chunk and private block", withBypass, changedSettingsWithBypass },
        { "bank record", hostile::bankRecordOf (withBypass), changedSettingsWithBypass },
        { "bank record of version 2", hostile::bankRecordOf (withBypass, (uint32_t) withBypass.size(), 2), changedSettingsWithBypass },
        { "bank record with bytes after its chunk", hostile::concat ({ hostile::bankRecordOf (chunk), { 1, 2, 3 } }), changedSettings },
        { "header block", framed, changedSettingsWithBypass },
        { "preset file", hostile::presetFileHolding (framed), changedSettingsWithBypass },
        { "preset file with an entry before the component's",
          hostile::presetFileOf (framed, { { "Info", 0, 4 }, { "Comp", 48, framed.size() } }, 2, (uint32_t) (48 + framed.size())),
          changedSettingsWithBypass },
        { "the default state, built", defaultFramedState(), defaultSettings },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        PluginInstance fresh;
        ASSERT_NO_FATAL_FAILURE (fresh.create());

        // Only the defaults have Enable at 1, so this picks out the default-state case.
        if (c.expected.enable == defaultSettings.enable)
            fresh.restore (settingsChunk (changedSettingsText)); // so that restoring the defaults shows

        // The restore runs through restoreAnswer, so a hang in any form fails the test instead of
        // blocking it.
        EXPECT_EQ (restoreAnswer (fresh, c.state, c.label), kResultOk);
        expectSettings (fresh.settings(), c.expected);
    }
}

//==============================================================================
// The module's own state, damaged: cut at every length, which must be refused,
// and with each length field bent, which must be either refused, changing
// nothing, or read as some mix of what the state carries and what was there.
TEST_F (Instance, DamagedCopiesOfItsOwnStateAreRefusedOrReadWithinTheirBytes)
{
    PluginInstance source;
    ASSERT_NO_FATAL_FAILURE (source.create());
    source.restore (settingsChunk (changedSettingsText));
    ASSERT_EQ (source.controller->setParamNormalized (source.parameterIds[4], 1.0), kResultOk);
    // The source state carries the changed settings with the bypass on, so any value it leaves
    // behind is told apart from plugin's defaults.
    const auto framed = source.state();
    const auto copies = hostile::damagedCopies (framed);

    // Every cut copy must be refused and leave plugin at its defaults. The loop returns at the
    // first failure, so one broken length does not repeat its failures for every other cut.
    for (const auto& copy : copies.cut)
    {
        SCOPED_TRACE (copy.label);
        EXPECT_EQ (restoreAnswer (plugin, copy.bytes, copy.label), kResultFalse);
        expectSettings (plugin.settings(), defaultSettings);

        if (HasFailure())
            return;
    }

    for (const auto& copy : copies.bent)
    {
        SCOPED_TRACE (copy.label);
        // A bent copy may be accepted or refused; the checks below cover both answers.
        const auto answer = restoreAnswer (plugin, copy.bytes, copy.label);
        const auto after = plugin.settings();
        expectWithinRange (after);

        // A refused copy must change nothing.
        if (answer != kResultOk)
        {
            expectSettings (after, defaultSettings);
        }
        else
        {
            // An accepted copy may mix the two sources: each value must be either what the source
            // carried or what plugin held, never a third value.
            const double carried[] = { 0.0, 0.25, 1.0, 0.0, 1.0 };
            const double held[] = { 1.0, 0.5, (double) 0.6f, 0.5, 0.0 };
            const double now[] = { after.enable, after.amount, after.snap, after.output, after.bypass };

            for (int i = 0; i < 5; ++i)
                EXPECT_TRUE (std::abs (now[i] - carried[i]) < 1.0e-6 || std::abs (now[i] - held[i]) < 1.0e-6)
                    << "value " << i << " became " << now[i];
        }

        // Back to the defaults for the next copy.
        ASSERT_EQ (restoreAnswer (plugin, defaultFramedState(), "the default state"), kResultOk);
    }

    // The undamaged original still restores, so the refusals above were judgements of the damage,
    // not of the state's form.
    ASSERT_EQ (restoreAnswer (plugin, framed, "the undamaged state"), kResultOk);
    expectSettings (plugin.settings(), changedSettingsWithBypass);
}

//==============================================================================
// Chunks whose XML text leads a reader astray, restored as a bare chunk: the
// processor reads the text; whatever it makes of it, nothing may leave the
// parameters' range, and the instance must stay usable.
class HostileSettingsChunks : public HeldInstance,
                              public ::testing::WithParamInterface<hostile::LabelledState>
{
};

TEST_P (HostileSettingsChunks, LeaveTheParametersInRangeAndTheInstanceUsable)
{
    // The table's entries are XML texts, turned back into a string so that settingsChunkOf can
    // frame them.
    const std::string text (GetParam().bytes.begin(), GetParam().bytes.end());

    // Each text is tried once ending in the chunk's zero byte and once without it.
    for (bool terminated : { true, false })
    {
        SCOPED_TRACE (terminated ? "with its terminating zero" : "without a terminating zero");
        // The answer is ignored: the processor may accept or refuse the text, and only the range
        // of the resulting values is checked.
        restoreAnswer (plugin, hostile::settingsChunkOf (text, terminated), GetParam().label);
        expectWithinRange (plugin.settings());
    }

    expectStillUsable (plugin);
}

INSTANTIATE_TEST_SUITE_P (Component, HostileSettingsChunks, ::testing::ValuesIn (hostile::hostileSettingsTexts()), labelOf);

//==============================================================================
// Every interface a host can ask the component for is the checked component
// itself: no other pointer leads to a restore that skips the check.
TEST_F (Instance, EveryInterfaceOfTheComponentRefusesAHostileState)
{
    // Every interface listed is queried, and each must lead back to the same component.
    const FUID* interfaces[] = { &FUnknown::iid, &IPluginBase::iid, &Vst::IComponent::iid, &Vst::IAudioProcessor::iid,
                                 &Vst::IUnitInfo::iid, &Vst::IConnectionPoint::iid };

    void* identity = nullptr;
    // FUnknown asked of the component is the identity that every other path must reach.
    ASSERT_EQ (plugin.component->queryInterface (FUnknown::iid, &identity), kResultOk);

    for (const auto* iid : interfaces)
    {
        void* obj = nullptr;
        ASSERT_EQ (plugin.component->queryInterface (*iid, &obj), kResultOk);
        auto* asUnknown = static_cast<FUnknown*> (obj);

        // The same object, whichever way it was reached.
        void* again = nullptr;
        // Asking any interface for FUnknown must give the same pointer as asking the component
        // itself.
        ASSERT_EQ (asUnknown->queryInterface (FUnknown::iid, &again), kResultOk);
        EXPECT_EQ (again, identity);
        static_cast<FUnknown*> (again)->release();

        auto* component = queryFrom<Vst::IComponent> (asUnknown);
        ASSERT_NE (component, nullptr);
        // A state built by the table to be refused, sent in through each interface the component
        // answers for.
        MemoryStream stream (hostile::privateBlockOf (hostile::bypassTree (true), 0x10000000));
        EXPECT_EQ (component->setState (&stream), kResultFalse);
        // One release for queryFrom's reference, one for the query at the top of the loop.
        component->release();
        asUnknown->release();
    }

    // The component's class identifier names no interface of it.
    void* obj = &obj;
    // The same pre-filled out pointer as earlier shows whether the call cleared it.
    EXPECT_NE (plugin.component->queryInterface (asFid (componentClassId), &obj), kResultOk);
    EXPECT_EQ (obj, nullptr);

    static_cast<FUnknown*> (identity)->release();
    // After six refused restores the instance still holds its defaults.
    expectSettings (plugin.settings(), defaultSettings);
}

TEST (Factory, RefusesClassInformationForIndicesItDoesNotHave)
{
    ASSERT_NE (factory(), nullptr);
    auto* factory2 = queryFrom<IPluginFactory2> (factory());
    auto* factory3 = queryFrom<IPluginFactory3> (factory());
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    // Indices on both sides of the two valid ones, and the extremes of int32; each must fail on
    // all three info calls.
    for (int32 index : { -1, 2, 3, 1000, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max() })
    {
        SCOPED_TRACE (index);
        PClassInfo plain;
        PClassInfo2 extended;
        PClassInfoW unicode;
        EXPECT_NE (factory()->getClassInfo (index, &plain), kResultOk);
        EXPECT_NE (factory2->getClassInfo2 (index, &extended), kResultOk);
        EXPECT_NE (factory3->getClassInfoUnicode (index, &unicode), kResultOk);
    }

    factory2->release();
    factory3->release();
}
} // namespace

//==============================================================================
// Host calls with arguments no host should pass, each answered without a crash,
// an abort, a sanitizer report or a value out of range, and blocks longer than
// the host announced, which must sound exactly as if it had announced them.
namespace
{
constexpr int32 smallestInt = std::numeric_limits<int32>::min();
constexpr int32 largestInt = std::numeric_limits<int32>::max();

// One parameter's changes within a block, and the set of them, as a host hands them over.
class ParameterQueue final : public Vst::IParamValueQueue
{
public:
    // Holds a single point: value, applied at sampleOffset within the block.
    ParameterQueue (Vst::ParamID paramId, int32 offset, double v) : id (paramId), sampleOffset (offset), value (v) {}

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return 1; }

    // Only index 0 exists; any other index is refused without writing offset or v.
    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& v) override
    {
        if (index != 0)
            return kResultFalse;

        offset = sampleOffset;
        v = value;
        return kResultOk;
    }

    // Adding is refused, so the queue always holds its one point.
    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override { return handOut<Vst::IParamValueQueue> (this, requested, obj); }
    // The counts are fixed and nothing is freed, because each queue lives in ParameterChanges'
    // vector, owned by the test.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    Vst::ParamID id;
    int32 sampleOffset;
    double value;
};

class ParameterChanges final : public Vst::IParameterChanges
{
public:
    // Pointers to queues point into this vector, so it must not grow once processing has begun;
    // outputOf fills it first.
    std::vector<ParameterQueue> queues;

    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        // Out-of-range indices give null instead of an element past the vector.
        return index >= 0 && index < (int32) queues.size() ? &queues[(size_t) index] : nullptr;
    }

    // Adding is refused, so the plug-in cannot grow this input list.
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }
    tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override { return handOut<Vst::IParameterChanges> (this, requested, obj); }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// The test signal: full of detail, loud enough for the dynamics to work on it.
template <typename Sample>
void fillSignal (std::vector<Sample>& left, std::vector<Sample>& right, size_t start)
{
    constexpr double twoPi = 6.283185307179586;

    for (size_t i = 0; i < left.size(); ++i)
    {
        // Time carries on from start, so consecutive blocks form one continuous signal whatever
        // the block size. That makes the outputs of runs with different block sizes comparable
        // sample by sample.
        const double t = (double) (start + i) / 48000.0;
        // Each channel is a sum of two sines: the left peaks can reach 1.2 and the right 1.0.
        left[i] = (Sample) (0.9 * std::sin (twoPi * 220.0 * t) + 0.3 * std::sin (twoPi * 5000.0 * t));
        right[i] = (Sample) (0.8 * std::sin (twoPi * 330.0 * t) + 0.2 * std::sin (twoPi * 9100.0 * t));
    }
}

// An instance set up for stereo audio as a host does, with the maximum it announces.
struct AudioRun
{
    Vst::IAudioProcessor* processor = nullptr;
    int32 sampleSize = Vst::kSample32;

    // Follows a host's order: bus arrangements, setupProcessing, bus activation, setActive, then
    // setProcessing. Only setupProcessing's answer is returned; the other answers are not checked.
    tresult setUp (PluginInstance& plugin, int32 announcedMaximum, int32 symbolicSampleSize)
    {
        processor = queryFrom<Vst::IAudioProcessor> (plugin.component);
        sampleSize = symbolicSampleSize;
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        processor->setBusArrangements (&stereo, 1, &stereo, 1);
        // Realtime processing at 48000 Hz, with the sample size and the announced maximum taken
        // from the caller.
        Vst::ProcessSetup setup { Vst::kRealtime, symbolicSampleSize, announcedMaximum, 48000.0 };
        const auto answer = processor->setupProcessing (setup);
        plugin.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        plugin.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        plugin.component->setActive (true);
        processor->setProcessing (true);
        return answer;
    }

    // Releases the reference queryFrom added; the component itself belongs to the PluginInstance.
    ~AudioRun()
    {
        if (processor != nullptr)
            processor->release();
    }

    // One block through the component: the answer, and the output in `out`.
    template <typename Sample>
    tresult process (std::vector<Sample> (&in)[2], std::vector<Sample> (&out)[2], int32 numSamples,
                     Vst::IParameterChanges* changes = nullptr, Vst::ProcessContext* context = nullptr)
    {
        // The pointer arrays live on this call's stack, so the bus buffers point at them only for
        // the one process call.
        Sample* inputs[2] = { in[0].data(), in[1].data() };
        Sample* outputs[2] = { out[0].data(), out[1].data() };
        Vst::AudioBusBuffers inputBus, outputBus;
        inputBus.numChannels = outputBus.numChannels = 2;

        // The sample type chooses which member of the buffers' union carries the channel pointers;
        // it must match the sample size given to setUp.
        if constexpr (sizeof (Sample) == 8)
        {
            inputBus.channelBuffers64 = inputs;
            outputBus.channelBuffers64 = outputs;
        }
        else
        {
            inputBus.channelBuffers32 = inputs;
            outputBus.channelBuffers32 = outputs;
        }

        // Fields not set here keep the values ProcessData's constructor gives them, so no output
        // parameter changes or events are passed.
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = sampleSize;
        data.numSamples = numSamples;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
        data.inputParameterChanges = changes;
        data.processContext = context;
        return processor->process (data);
    }
};

// Output of a run of blocks of `blockSize` after announcing `announced`: the
// first block carries a change of Amount half-way through, and a playing transport.
template <typename Sample>
std::vector<Sample> outputOf (int32 announced, int32 blockSize, int blocks, tresult& setupAnswer)
{
    // A fresh instance for every run, so two runs start from identical states and their outputs
    // can be compared bit for bit.
    PluginInstance plugin;
    plugin.create();
    AudioRun run;
    // The symbolic sample size follows the element type: 8-byte samples take kSample64.
    setupAnswer = run.setUp (plugin, announced, sizeof (Sample) == 8 ? Vst::kSample64 : Vst::kSample32);

    std::vector<Sample> in[2], out[2];
    std::vector<Sample> all;

    for (auto& v : in)
        v.resize ((size_t) blockSize);

    for (auto& v : out)
        v.resize ((size_t) blockSize);

    ParameterChanges changes;
    // Amount changes to 0.9 half-way through the first block. With blocks of 1 sample the offset
    // is 1 / 2 = 0.
    changes.queues.emplace_back (plugin.parameterIds[1], blockSize / 2, 0.9);

    Vst::ProcessContext context {};
    // A playing transport at 120 beats per minute and 48000 Hz, with its time information marked
    // valid.
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kProjectTimeMusicValid;
    context.sampleRate = 48000.0;
    context.tempo = 120.0;

    for (int b = 0; b < blocks; ++b)
    {
        fillSignal (in[0], in[1], (size_t) b * (size_t) blockSize);
        EXPECT_EQ (run.process (in, out, blockSize, b == 0 ? &changes : nullptr, &context), kResultOk) << "block " << b;
        // The transport advances one block at a time, so both runs see the same project times.
        context.projectTimeSamples += blockSize;

        // Output is collected block by block, left then right, so sample i of channel ch in block
        // b lands at b * 2 * blockSize + ch * blockSize + i.
        for (int ch = 0; ch < 2; ++ch)
            all.insert (all.end(), out[ch].begin(), out[ch].end());
    }

    return all;
}

struct OversizedCase
{
    int32 announced, blockSize;
    int blocks;
};

void PrintTo (const OversizedCase& c, std::ostream* os) { *os << "announced " << c.announced << ", blocks of " << c.blockSize; }

class OversizedBlocks : public ::testing::TestWithParam<OversizedCase>
{
};

template <typename Sample>
void expectSameAudioAsTheRightAnnouncement (const OversizedCase& c)
{
    tresult answer = kResultFalse, referenceAnswer = kResultFalse;
    // Runs the same signal and the same blocks twice: once after announcing c.announced, and once
    // after announcing exactly the block size, which is the reference.
    const auto out = outputOf<Sample> (c.announced, c.blockSize, c.blocks, answer);
    const auto reference = outputOf<Sample> (c.blockSize, c.blockSize, c.blocks, referenceAnswer);

    EXPECT_EQ (answer, kResultOk) << "setupProcessing";
    // The reference setup must succeed for the comparison to mean anything, so it is an ASSERT,
    // while the announced maximum's answer is only expected.
    ASSERT_EQ (referenceAnswer, kResultOk);
    ASSERT_EQ (out.size(), reference.size());

    for (size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite ((double) out[i])) << "sample " << i;
        // memcmp rather than ==, so the outputs must match bit for bit, down to the sign of a
        // zero.
        ASSERT_EQ (std::memcmp (&out[i], &reference[i], sizeof (Sample)), 0) << "sample " << i << ": " << out[i] << " instead of " << reference[i];
    }

    // The dynamics were at work, so that sameness means something (a run of a
    // few samples is too short for them to show).
    if ((size_t) c.blockSize * (size_t) c.blocks < 512)
        return;

    // Measured on the left channel only, against the input recomputed block by block with the same
    // fillSignal.
    double largestChange = 0.0;
    std::vector<Sample> in[2] = { std::vector<Sample> ((size_t) c.blockSize), std::vector<Sample> ((size_t) c.blockSize) };

    for (int b = 0; b < c.blocks; ++b)
    {
        fillSignal (in[0], in[1], (size_t) b * (size_t) c.blockSize);

        // The left output of block b starts at b * 2 * blockSize, following the layout outputOf
        // uses.
        for (size_t i = 0; i < (size_t) c.blockSize; ++i)
            largestChange = std::max (largestChange, std::abs ((double) out[(size_t) b * 2 * (size_t) c.blockSize + i] - (double) in[0][i]));
    }

    // A difference above 0.001 somewhere shows the processor changed the signal.
    EXPECT_GT (largestChange, 1.0e-3);
}

TEST_P (OversizedBlocks, SoundAsIfTheHostHadAnnouncedThemInSinglePrecision) { expectSameAudioAsTheRightAnnouncement<float> (GetParam()); }
TEST_P (OversizedBlocks, SoundAsIfTheHostHadAnnouncedThemInDoublePrecision) { expectSameAudioAsTheRightAnnouncement<double> (GetParam()); }

// Announced maxima of 0, -1 and 1 with blocks of 1, 64 and 512, a maximum of 64 with larger
// blocks, the int32 extremes, and 1 << 24.
INSTANTIATE_TEST_SUITE_P (Component,
                          OversizedBlocks,
                          ::testing::Values (OversizedCase { 0, 1, 8 }, OversizedCase { 0, 64, 8 }, OversizedCase { 0, 512, 8 },
                                             OversizedCase { -1, 1, 8 }, OversizedCase { -1, 64, 8 }, OversizedCase { -1, 512, 8 },
                                             OversizedCase { 1, 1, 8 }, OversizedCase { 1, 64, 8 }, OversizedCase { 1, 512, 8 },
                                             OversizedCase { 64, 4096, 4 }, OversizedCase { 64, 4099, 3 },
                                             OversizedCase { smallestInt, 700, 3 }, OversizedCase { largestInt, 5000, 2 },
                                             OversizedCase { 1 << 24, 3000, 2 },
                                             // Beyond the largest size the front prepares the layer for.
                                             OversizedCase { 1 << 20, (1 << 20) + 777, 1 }),
                          [] (const ::testing::TestParamInfo<OversizedCase>& p)
                          {
                              // Negative values become "minus" followed by their size, widened to
                              // int64 so that negating smallestInt cannot overflow; smallestInt
                              // becomes "minus2147483648". Test names must be identifiers, which a
                              // '-' would not be.
                              const auto named = [] (int32 v) { return v < 0 ? "minus" + std::to_string (-(int64_t) v) : std::to_string (v); };
                              return "Announced" + named (p.param.announced) + "Blocks" + named (p.param.blockSize);
                          });

//==============================================================================
TEST_F (Instance, NegativeBlockLengthsAreRefusedAndTheBuffersLeftAlone)
{
    AudioRun run;
    // Announces 256 samples, the length of the buffers below.
    ASSERT_EQ (run.setUp (plugin, 256, Vst::kSample32), kResultOk);

    // Buffers prefilled with fixed values, so any write to either side shows.
    std::vector<float> in[2] = { std::vector<float> (256, 0.5f), std::vector<float> (256, 0.5f) };
    std::vector<float> out[2] = { std::vector<float> (256, 7.0f), std::vector<float> (256, 7.0f) };

    for (int32 length : { -1, -256, smallestInt })
    {
        SCOPED_TRACE (length);
        // A negative length must be refused with kInvalidArgument before any sample is read or
        // written.
        EXPECT_EQ (run.process (in, out, length), kInvalidArgument);

        for (const auto& v : out)
            EXPECT_TRUE (std::all_of (v.begin(), v.end(), [] (float s) { return s == 7.0f; }));

        for (const auto& v : in)
            EXPECT_TRUE (std::all_of (v.begin(), v.end(), [] (float s) { return s == 0.5f; }));
    }

    // A valid length still processes after the refusals.
    EXPECT_EQ (run.process (in, out, 256), kResultOk);
}

TEST_F (Instance, ProcessingWithBusesTheLayerWouldWalkPastIsRefused)
{
    AudioRun run;
    ASSERT_EQ (run.setUp (plugin, 256, Vst::kSample32), kResultOk);

    // Starts from the constructor's values and sets only the fields each case needs.
    Vst::ProcessData data;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = 64;

    data.numInputs = 1; // and no array of buses
    EXPECT_EQ (run.processor->process (data), kInvalidArgument);

    // A negative bus count is refused as well.
    data.numInputs = -3;
    EXPECT_EQ (run.processor->process (data), kInvalidArgument);

    Vst::AudioBusBuffers bus;
    // A negative channel count on an output bus must be refused too.
    bus.numChannels = -2;
    data.numInputs = 0;
    data.numOutputs = 1;
    data.outputs = &bus;
    EXPECT_EQ (run.processor->process (data), kInvalidArgument);
}

// The maxima a host may announce: the ones that cannot be had are capped, and
// every one leaves a component that processes.
TEST_F (Instance, AnyAnnouncedMaximumLeavesAWorkingComponent)
{
    auto* processor = queryFrom<Vst::IAudioProcessor> (plugin.component);
    ASSERT_NE (processor, nullptr);

    // Maxima that cannot be allocated, the int32 extremes, zero and one. Each is tried for both
    // sample sizes, and audio must still flow afterwards.
    for (int32 maximum : { largestInt, 1 << 20, 1 << 24, largestInt - 1, 0, -1, smallestInt, 1 })
    {
        SCOPED_TRACE (maximum);

        for (int32 sampleSize : { Vst::kSample32, Vst::kSample64 })
        {
            Vst::ProcessSetup setup { Vst::kRealtime, sampleSize, maximum, 48000.0 };
            EXPECT_EQ (processor->setupProcessing (setup), kResultOk);
            // setupProcessing receives setup by reference, and the plug-in must not write its
            // capped value back into the host's copy.
            EXPECT_EQ (setup.maxSamplesPerBlock, maximum) << "the host's record is the host's";
        }

        expectFiniteStereoAudio (*plugin.component, 4);
    }

    processor->release();
}

//==============================================================================
// Indices and values the layer or the SDK beneath it would fail on.
TEST_F (Instance, ControllerRefusesIndicesOutsideItsListsAndValuesThatAreNoNumbers)
{
    auto* units = queryFrom<Vst::IUnitInfo> (plugin.controller);
    auto* componentUnits = queryFrom<Vst::IUnitInfo> (plugin.component);
    ASSERT_NE (units, nullptr);
    ASSERT_NE (componentUnits, nullptr);

    // 5 and 6 are just past the five parameters; the rest are negative or extreme.
    for (int32 index : { 5, 6, -1, smallestInt, largestInt })
    {
        SCOPED_TRACE (index);
        Vst::ParameterInfo info {};
        EXPECT_EQ (plugin.controller->getParameterInfo (index, info), kInvalidArgument);
    }

    for (auto* u : { units, componentUnits })
    {
        // Only index 0 exists in the unit list and the program-list list, for the controller and
        // the component alike.
        for (int32 index : { 1, -1, smallestInt, largestInt })
        {
            SCOPED_TRACE (index);
            Vst::UnitInfo unit {};
            EXPECT_EQ (u->getUnitInfo (index, unit), kInvalidArgument);
            Vst::ProgramListInfo list {};
            EXPECT_EQ (u->getProgramListInfo (index, list), kInvalidArgument);
            Vst::String128 name {};
            // The answer is not checked; only that the call returns without crashing.
            u->getProgramName ((Vst::ProgramListID) fourCC ("prst"), index, name);
        }

        // A null name buffer is refused even for a valid index.
        EXPECT_EQ (u->getProgramName ((Vst::ProgramListID) fourCC ("prst"), 0, nullptr), kInvalidArgument);
        Vst::UnitInfo root {};
        EXPECT_EQ (u->getUnitInfo (0, root), kResultOk);
    }

    const auto nan = std::numeric_limits<double>::quiet_NaN();

    for (auto id : plugin.parameterIds)
    {
        EXPECT_EQ (plugin.controller->setParamNormalized (id, nan), kInvalidArgument);
        // Both NaNs are tried, which differ only in their sign bit.
        EXPECT_EQ (plugin.controller->setParamNormalized (id, -nan), kInvalidArgument);
        Vst::String128 text {};
        EXPECT_EQ (plugin.controller->getParamStringByValue (id, nan, text), kInvalidArgument);
        // A null text buffer is refused even for a valid value.
        EXPECT_EQ (plugin.controller->getParamStringByValue (id, 0.5, nullptr), kInvalidArgument);
        Vst::ParamValue value = 0.25;
        EXPECT_EQ (plugin.controller->getParamValueByString (id, nullptr, value), kInvalidArgument);
    }

    // Infinities are clamped as the layer always clamped.
    EXPECT_EQ (plugin.controller->setParamNormalized (plugin.parameterIds[1], std::numeric_limits<double>::infinity()), kResultOk);
    // The value reads back as exactly 1.0, not merely close to it.
    EXPECT_EQ (plugin.controller->getParamNormalized (plugin.parameterIds[1]), 1.0);

    // Identifiers the controller does not list: each must be refused, and reading one gives 0.0.
    for (auto id : { (Vst::ParamID) 0, (Vst::ParamID) 12345, (Vst::ParamID) 0xFFFFFFFF })
    {
        Vst::String128 text {};
        EXPECT_NE (plugin.controller->getParamStringByValue (id, 0.5, text), kResultOk);
        EXPECT_NE (plugin.controller->setParamNormalized (id, 0.5), kResultOk);
        EXPECT_EQ (plugin.controller->getParamNormalized (id), 0.0);
    }

    // What every text reads as is a normalised value.
    const char16_t* texts[] = { u"nan", u"inf", u"-inf", u"1e308", u"-1e308", u"", u"on", u"0.5\u00c3" };

    for (auto id : plugin.parameterIds)
        for (const auto* t : texts)
        {
            Vst::ParamValue value = 0.25;
            Vst::String128 text {};
            // Copying into a zeroed String128 leaves the text terminated; the longest text is 6
            // characters.
            std::copy (t, t + std::char_traits<char16_t>::length (t), text);

            // A text may be refused; only an accepted value is checked.
            if (plugin.controller->getParamValueByString (id, text, value) == kResultOk)
            {
                EXPECT_FALSE (std::isnan (value));
                EXPECT_GE (value, 0.0);
                EXPECT_LE (value, 1.0);
            }
        }

    // Only Amount changed, through the infinity above. With it set back to 0.5 everything must
    // match the defaults.
    auto settings = plugin.settings();
    expectWithinRange (settings);
    EXPECT_EQ (settings.amount, 1.0);
    settings.amount = 0.5;
    expectSettings (settings, defaultSettings);
    expectFiniteStereoAudio (*plugin.component, 4);

    units->release();
    componentUnits->release();
}

// Every interface a host can ask the controller for is the checked controller itself.
TEST_F (Instance, EveryInterfaceOfTheControllerIsTheCheckedOne)
{
    // Every interface listed is queried, and each must lead back to the same controller.
    const FUID* interfaces[] = { &FUnknown::iid, &IPluginBase::iid, &Vst::IEditController::iid, &Vst::IEditController2::iid,
                                 &Vst::IConnectionPoint::iid, &Vst::IMidiMapping::iid, &Vst::IUnitInfo::iid,
                                 &Vst::ChannelContext::IInfoListener::iid, &IDependent::iid };

    void* identity = nullptr;
    ASSERT_EQ (plugin.controller->queryInterface (FUnknown::iid, &identity), kResultOk);

    for (const auto* iid : interfaces)
    {
        void* obj = nullptr;
        ASSERT_EQ (plugin.controller->queryInterface (*iid, &obj), kResultOk);
        auto* asUnknown = static_cast<FUnknown*> (obj);

        void* again = nullptr;
        ASSERT_EQ (asUnknown->queryInterface (FUnknown::iid, &again), kResultOk);
        EXPECT_EQ (again, identity);
        static_cast<FUnknown*> (again)->release();

        auto* controller = queryFrom<Vst::IEditController> (asUnknown);
        ASSERT_NE (controller, nullptr);
        Vst::ParameterInfo info {};
        // Index 5 is one past the list, so each interface reached must answer with the refusal.
        EXPECT_EQ (controller->getParameterInfo (5, info), kInvalidArgument);
        controller->release();
        asUnknown->release();
    }

    // Neither class identifier names an interface of it: the layer's own
    // controller stays behind the front.
    for (const auto& id : { controllerClassId, componentClassId })
    {
        // Pre-filled so that a cleared out pointer shows.
        void* obj = &obj;
        EXPECT_NE (plugin.controller->queryInterface (asFid (id), &obj), kResultOk);
        EXPECT_EQ (obj, nullptr);
    }

    // Releases the reference from the identity query at the top.
    static_cast<FUnknown*> (identity)->release();

    // The editor still opens from the checked controller, and only the editor.
    EXPECT_EQ (plugin.controller->createView (nullptr), nullptr);
    // An unknown view name gives no view, just as a null name does.
    EXPECT_EQ (plugin.controller->createView ("no such view"), nullptr);
}

//==============================================================================
// Bus arrangements: those the plug-in takes go to the layer and are answered as
// before; the others are refused as the layer refuses them, without the layer
// turning their bits into channels.
TEST_F (Instance, BusArrangementsThePluginCannotTakeAreRefused)
{
    auto* processor = queryFrom<Vst::IAudioProcessor> (plugin.component);
    ASSERT_NE (processor, nullptr);

    using namespace Vst::SpeakerArr;
    // The highest bit of the 64-bit arrangement, which names no speaker of the two layouts
    // accepted.
    const Vst::SpeakerArrangement topBit = (Vst::SpeakerArrangement) 1 << 63;
    const Vst::SpeakerArrangement centre = Vst::kSpeakerC;

    struct Case
    {
        const char* label;
        std::vector<Vst::SpeakerArrangement> ins, outs;
        tresult answer;
        Vst::SpeakerArrangement arrangementAfter; // of both buses, when the answer was kResultTrue
    };

    // A single centre speaker is accepted and reported back as kMono. Mixed, empty, unknown or
    // multi-bus requests are refused.
    const Case cases[] = {
        { "stereo", { kStereo }, { kStereo }, kResultTrue, kStereo },
        { "mono", { kMono }, { kMono }, kResultTrue, kMono },
        { "the centre speaker alone, which is mono", { centre }, { centre }, kResultTrue, kMono },
        { "stereo output only", {}, { kStereo }, kResultTrue, kStereo },
        { "mono in, stereo out", { kMono }, { kStereo }, kResultFalse, 0 },
        { "5.1", { k51 }, { k51 }, kResultFalse, 0 },
        { "none", { kEmpty }, { kEmpty }, kResultFalse, 0 },
        { "the top bit", { topBit }, { topBit }, kResultFalse, 0 },
        { "stereo with the top bit", { kStereo | topBit }, { kStereo | topBit }, kResultFalse, 0 },
        { "every bit", { ~(Vst::SpeakerArrangement) 0 }, { ~(Vst::SpeakerArrangement) 0 }, kResultFalse, 0 },
        { "stereo in, the top bit out", { kStereo }, { topBit }, kResultFalse, 0 },
        { "the mono and the centre speaker", { kMono | centre }, { kMono | centre }, kResultFalse, 0 },
        { "two stereo buses each way, one more than there is", { kStereo, kStereo }, { kStereo, kStereo }, kResultFalse, 0 },
        { "stereo in, two buses out", { kStereo }, { kStereo, kStereo }, kResultFalse, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto ins = c.ins;
        auto outs = c.outs;
        // Copies are passed because setBusArrangements takes non-const pointers.
        EXPECT_EQ (processor->setBusArrangements (ins.data(), (int32) ins.size(), outs.data(), (int32) outs.size()), c.answer);

        if (c.answer == kResultTrue)
        {
            Vst::SpeakerArrangement in = 0, out = 0;
            // After an accepted request, both buses report the expected arrangement.
            EXPECT_EQ (processor->getBusArrangement (Vst::kInput, 0, in), kResultTrue);
            EXPECT_EQ (processor->getBusArrangement (Vst::kOutput, 0, out), kResultTrue);
            EXPECT_EQ (in, c.arrangementAfter);
            EXPECT_EQ (out, c.arrangementAfter);
        }

        // Back to stereo for the next.
        Vst::SpeakerArrangement stereo = kStereo;
        // Each case starts from stereo, so a refused one cannot be confused with the state the
        // previous case left.
        ASSERT_EQ (processor->setBusArrangements (&stereo, 1, &stereo, 1), kResultTrue);
    }

    // Arrangements announced but not handed over.
    EXPECT_EQ (processor->setBusArrangements (nullptr, 1, nullptr, 1), kInvalidArgument);

    // After all the refusals the component still processes stereo audio.
    expectFiniteStereoAudio (*plugin.component, 4);
    processor->release();
}

//==============================================================================
// A host that proxies the connection between component and controller: each
// side is connected to a proxy of the host's, which passes messages on.
class HostAttributes final : public Vst::IAttributeList
{
public:
    // Keeps each integer under its name, in the order set. A repeated name is appended, and getInt
    // returns the first match.
    tresult PLUGIN_API setInt (AttrID id, int64 value) override
    {
        ints.emplace_back (id, value);
        return kResultOk;
    }

    tresult PLUGIN_API getInt (AttrID id, int64& value) override
    {
        // The AttrID is compared as text with each stored name; a null id never matches.
        for (const auto& [name, v] : ints)
            if (id != nullptr && name == id)
            {
                value = v;
                return kResultOk;
            }

        return kResultFalse;
    }

    // Only integers are stored; every other attribute type is refused.
    tresult PLUGIN_API setFloat (AttrID, double) override { return kResultFalse; }
    tresult PLUGIN_API getFloat (AttrID, double&) override { return kResultFalse; }
    tresult PLUGIN_API setString (AttrID, const Vst::TChar*) override { return kResultFalse; }
    tresult PLUGIN_API getString (AttrID, Vst::TChar*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API setBinary (AttrID, const void*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API getBinary (AttrID, const void*&, uint32&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override { return handOut<Vst::IAttributeList> (this, requested, obj); }
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override { return --references; }

    std::vector<std::pair<std::string, int64>> ints;
    uint32 references = 1;
};

class HostMessage final : public Vst::IMessage
{
public:
    // With false, getAttributes returns null, making a message with no attribute list.
    explicit HostMessage (bool withAttributes = true) : hasAttributes (withAttributes) {}

    FIDString PLUGIN_API getMessageID() override { return id.c_str(); }
    // A null identifier is stored as empty text, so getMessageID always returns a valid string.
    void PLUGIN_API setMessageID (FIDString newId) override { id = newId != nullptr ? newId : ""; }
    Vst::IAttributeList* PLUGIN_API getAttributes() override { return hasAttributes ? &attributes : nullptr; }

    tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override { return handOut<Vst::IMessage> (this, requested, obj); }
    uint32 PLUGIN_API addRef() override { return ++references; }

    // Deletes itself when the count reaches zero. Messages are made with new and a count of 1, so
    // the creator's own release frees each one once every other reference is gone.
    uint32 PLUGIN_API release() override
    {
        const auto remaining = --references;

        if (remaining == 0)
            delete this;

        return remaining;
    }

    std::string id;
    HostAttributes attributes;
    bool hasAttributes;
    uint32 references = 1;
};

class MessagingHost final : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override { return testHost.getName (name); }

    tresult PLUGIN_API createInstance (TUID cid, TUID iid, void** obj) override
    {
        // Only a request for IMessage, both as class and as interface, gets a new message; the
        // caller owns its single reference.
        if (FUnknownPrivate::iidEqual (cid, Vst::IMessage::iid) && FUnknownPrivate::iidEqual (iid, Vst::IMessage::iid))
        {
            *obj = static_cast<Vst::IMessage*> (new HostMessage());
            return kResultOk;
        }

        *obj = nullptr;
        return kNotImplemented;
    }

    tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override { return handOut<Vst::IHostApplication> (this, requested, obj); }
    // The counts are fixed because messagingHost is a namespace-scope object that is never freed.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

MessagingHost messagingHost;

class ConnectionProxy final : public Vst::IConnectionPoint
{
public:
    // side is the plug-in object this proxy stands for; messages arriving from side go on to the
    // peer's side.
    explicit ConnectionProxy (Vst::IConnectionPoint* plugInSide) : side (plugInSide) {}

    // The host pairs the proxies itself; the plug-in's objects connect to them.
    tresult PLUGIN_API connect (IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect (IConnectionPoint*) override { return kResultOk; }

    // A message from the plug-in side goes to the other side's plug-in object.
    tresult PLUGIN_API notify (Vst::IMessage* message) override { return peer != nullptr ? peer->side->notify (message) : kResultFalse; }

    tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override { return handOut<Vst::IConnectionPoint> (this, requested, obj); }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    Vst::IConnectionPoint* side;
    // Stays null until ProxiedInstance::connect pairs the two proxies.
    ConnectionProxy* peer = nullptr;
};

class ProxiedInstance : public ::testing::Test
{
protected:
    // Creates and initialises both objects with messagingHost but connects nothing, so each test
    // decides when connect runs.
    void SetUp() override
    {
        ASSERT_NE (factory(), nullptr);
        ASSERT_EQ (factory()->createInstance (asFid (componentClassId), Vst::IComponent::iid, reinterpret_cast<void**> (&component)), kResultOk);
        ASSERT_EQ (component->initialize (&messagingHost), kResultOk);
        // The controller is created straight from controllerClassId, without asking the component.
        ASSERT_EQ (factory()->createInstance (asFid (controllerClassId), Vst::IEditController::iid, reinterpret_cast<void**> (&controller)), kResultOk);
        ASSERT_EQ (controller->initialize (&messagingHost), kResultOk);
        componentPoint = queryFrom<Vst::IConnectionPoint> (component);
        controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);
        ASSERT_NE (componentPoint, nullptr);
        ASSERT_NE (controllerPoint, nullptr);
        // Each proxy wraps its own plug-in side; they stay unpaired until connect.
        componentProxy = std::make_unique<ConnectionProxy> (componentPoint);
        controllerProxy = std::make_unique<ConnectionProxy> (controllerPoint);
    }

    // Pairs the proxies before handing them out, so a message sent during connect already has a
    // peer.
    void connect()
    {
        componentProxy->peer = controllerProxy.get();
        controllerProxy->peer = componentProxy.get();
        ASSERT_EQ (componentPoint->connect (componentProxy.get()), kResultOk);
        ASSERT_EQ (controllerPoint->connect (controllerProxy.get()), kResultOk);
    }

    // Disconnects from the proxies while they still exist. The unique_ptr members are destroyed
    // only with the fixture, after TearDown, so the plug-in objects are terminated and released
    // while the proxies are still alive.
    void TearDown() override
    {
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (componentProxy.get());
            controllerPoint->disconnect (controllerProxy.get());
        }

        // Releases the connection-point references before terminating the objects, as
        // PluginInstance::destroy does.
        for (FUnknown* p : { (FUnknown*) componentPoint, (FUnknown*) controllerPoint })
            if (p != nullptr)
                p->release();

        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }

        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    std::unique_ptr<ConnectionProxy> componentProxy, controllerProxy;
};

TEST_F (ProxiedInstance, ComponentAndControllerLinkThroughTheHostsMessages)
{
    // Without a connection the controller lists no parameters.
    ASSERT_EQ (controller->getParameterCount(), 0) << "linked before the connection";
    ASSERT_NO_FATAL_FAILURE (connect());
    ASSERT_EQ (controller->getParameterCount(), 5);

    // An edit on the controller reaches the processor side behind the component.
    Vst::ParameterInfo bypass {};
    ASSERT_EQ (controller->getParameterInfo (4, bypass), kResultOk);
    // The edit goes through the controller, the proxies and the host's message objects.
    EXPECT_EQ (controller->setParamNormalized (bypass.id, 1.0), kResultOk);

    MemoryStream stream;
    ASSERT_EQ (component->getState (&stream), kResultOk);
    const auto state = stream.content();
    ASSERT_GE (state.size(), 16u);
    // The state's header shows the bypass, which only the processor side can have set.
    EXPECT_EQ (bigEndian32 (state, 12), 1u) << "the bypass in the state's header";
}

TEST_F (ProxiedInstance, MessagesNamingNoControllerOfTheModuleAreRefused)
{
    // Integers that are not a controller of this module: zero, small values, negatives, the host's
    // address, and even the controller's own interface pointer.
    const int64 addresses[] = { 0, 1, 0x1000, -1, std::numeric_limits<int64>::min(), (int64) (intptr_t) &messagingHost,
                                (int64) (intptr_t) controller };

    for (auto address : addresses)
    {
        SCOPED_TRACE (address);
        auto* message = new HostMessage();
        // The message is named and carries the address as an integer attribute under the same
        // name.
        message->setMessageID ("JuceVST3EditController");
        message->attributes.setInt ("JuceVST3EditController", address);
        EXPECT_EQ (componentPoint->notify (message), kResultFalse);
        // Drops the test's reference; the message is freed unless the plug-in kept one.
        message->release();
    }

    for (auto* point : { componentPoint, controllerPoint })
    {
        // A null message is refused by both connection points.
        EXPECT_EQ (point->notify (nullptr), kInvalidArgument);
        auto* bare = new HostMessage (false);
        bare->setMessageID ("TextMessage");
        // A message with no attribute list is refused as an invalid argument.
        EXPECT_EQ (point->notify (bare), kInvalidArgument);
        bare->release();
    }

    // The real link still forms afterwards.
    ASSERT_NO_FATAL_FAILURE (connect());
    // The refusals left no damage: a proper connection still links the two sides.
    EXPECT_EQ (controller->getParameterCount(), 5);
}
} // namespace

//==============================================================================
// A VST 2.4 program record, the form of the VST 2.4 module's preset files,
// made from the chunk that module really hands out.
namespace
{
// Builds a program record: the tag, the size of the rest (52 + chunk), the kind "FPCh", version 1,
// the plug-in code, the version code, a 4, a 28-byte zero-padded name, then the chunk's size at
// offset 56 and the chunk. The fixed part is 60 bytes, and 60 - 8 gives the 52.
Bytes programRecordOf (const Bytes& chunk)
{
    Bytes record;
    appendText (record, "CcnK");
    appendBigEndian32 (record, (uint32_t) (52 + chunk.size()));
    appendText (record, "FPCh");
    appendBigEndian32 (record, 1);
    appendBigEndian32 (record, fourCC (pluginCode));
    appendBigEndian32 (record, versionCode);
    appendBigEndian32 (record, 4);
    std::string name = "A preset";
    // Padded with zeros to exactly 28 bytes, so the chunk size lands at offset 56.
    name.resize (28, '\0');
    appendText (record, name);
    appendBigEndian32 (record, (uint32_t) chunk.size());
    record.insert (record.end(), chunk.begin(), chunk.end());
    return record;
}

// The same 16-byte header as behindHeader, except that the caller chooses the bypass field.
Bytes headerBlockOf (const Bytes& record, bool bypass)
{
    Bytes block;
    appendText (block, "VstW");
    appendBigEndian32 (block, 8);
    appendBigEndian32 (block, 1);
    appendBigEndian32 (block, bypass ? 1 : 0);
    block.insert (block.end(), record.begin(), record.end());
    return block;
}

TEST_F (Instance, Vst2ProgramRecordRestoresWhatTheVst2ModuleSaved)
{
    Bytes chunk;
    std::string error;
    const float parameters[4] = { 0.0f, 0.25f, 1.0f, 0.0f };
    // The chunk comes from the VST 2.4 module's own code, with the four settings set to the
    // changed values.
    ASSERT_TRUE (vst2ModuleProgramChunk (parameters, chunk, error)) << error;
    // The saved text: everything after the 8 bytes of tag and length, minus a trailing zero if
    // there is one.
    const std::string savedText (chunk.begin() + 8, chunk.end() - (chunk.back() == 0 ? 1 : 0));

    for (bool bypass : { false, true })
    {
        struct Case
        {
            const char* label;
            Bytes state;
        };

        // The header's bypass is not what decides: the instance keeps its own.
        const Case cases[] = { { "alone", programRecordOf (chunk) }, { "behind a header", headerBlockOf (programRecordOf (chunk), ! bypass) } };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.label) + (bypass ? ", bypass on" : ", bypass off"));
            PluginInstance fresh;
            ASSERT_NO_FATAL_FAILURE (fresh.create());
            // The bypass is set before the restore; the header carries the opposite value, so the
            // result shows which one wins.
            ASSERT_EQ (fresh.controller->setParamNormalized (fresh.parameterIds[4], bypass ? 1.0 : 0.0), kResultOk);

            EXPECT_EQ (restoreAnswer (fresh, c.state, c.label), kResultOk);

            StateParts parts;
            // The state written after the restore carries the VST 2.4 module's settings text
            // unchanged.
            ASSERT_NO_FATAL_FAILURE (splitState (fresh.state(), parts));
            EXPECT_EQ (parts.settingsText, savedText);
            expectSettings (fresh.settings(), Settings { 0.0, 0.25, 1.0, 0.0, bypass ? 1.0 : 0.0 });
        }
    }
}

TEST_F (HeldInstance, DamagedProgramRecordsAreRefusedAndChangeNothing)
{
    const auto chunk = settingsChunk (defaultSettingsText);
    const auto record = programRecordOf (chunk);

    // Overwrites the four bytes at offset at with value, most significant first, in a copy of the
    // record.
    auto withField = [&record] (size_t at, uint32_t value)
    {
        auto r = record;

        for (int i = 0; i < 4; ++i)
            r[at + (size_t) i] = (uint8_t) (value >> (24 - 8 * i));

        return r;
    };

    // Offset 56 holds the chunk size, 16 the plug-in code and 12 the version. A 59-byte cut ends
    // one byte short of the 60-byte fixed part, and byte 7 of a header block is the low byte of
    // its size field.
    const hostile::LabelledState cases[] = {
        { "chunk size beyond the record", withField (56, (uint32_t) chunk.size() + 1) },
        { "largest chunk size", withField (56, 0xFFFFFFFFu) },
        { "another plug-in's code", withField (16, fourCC ("Abcd")) },
        { "version 3", withField (12, 3) },
        { "cut inside its fields", Bytes (record.begin(), record.begin() + 59) },
        { "cut inside its chunk", Bytes (record.begin(), record.end() - 1) },
        { "header of a wrong size in front", [&] { auto b = headerBlockOf (record, false); b[7] = 200; return b; }() },
        { "a chunk the processor does not write", programRecordOf (Bytes (40, 'x')) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // The answer must be exactly kResultFalse, and the held values must remain.
        EXPECT_EQ (restoreAnswer (plugin, c.bytes, c.label), kResultFalse);
        expectSettings (plugin.settings(), changedSettingsWithBypass);
    }

    // After every refusal a valid state still restores, and the audio stays finite.
    expectStillUsable (plugin);
}
} // namespace
