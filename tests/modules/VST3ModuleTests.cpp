// Loads the built VST3 module with dlopen and drives it through its exported
// entry points and the interfaces of its factory, component and controller, as
// a VST3 host does. Only the SDK's interface headers are compiled in; what the
// plug-in shows comes through the module file alone.

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include "ClassIdentifier.h"
#include "FinishesWithin.h"
#include "HostileStates.h"
#include "Vst3BundleBinary.h"
#include "Vst3HostChecks.h"
#include "Vst3MemoryStream.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace Steinberg;
using namespace harlune::test;

constexpr const char* productName = "Harlune";
constexpr const char* vendorName = "KAVRO-AUDIO";
constexpr const char* pluginCode = "Qzuf";
constexpr const char* versionString = "1.0.1";
constexpr uint32_t versionCode = 0x10001;
constexpr const char* subCategories = "Fx|Dynamics|Mastering";
constexpr const char* sdkVersion = "VST 3.8.0";

using Bytes = std::vector<uint8_t>;

//==============================================================================
uint32_t fourCC (const char* code)
{
    return ((uint32_t) (uint8_t) code[0] << 24) | ((uint32_t) (uint8_t) code[1] << 16)
         | ((uint32_t) (uint8_t) code[2] << 8) | (uint32_t) (uint8_t) code[3];
}

uint32_t bigEndian32 (const Bytes& b, size_t at)
{
    return ((uint32_t) b[at] << 24) | ((uint32_t) b[at + 1] << 16) | ((uint32_t) b[at + 2] << 8) | (uint32_t) b[at + 3];
}

uint32_t littleEndian32 (const Bytes& b, size_t at)
{
    return (uint32_t) b[at] | ((uint32_t) b[at + 1] << 8) | ((uint32_t) b[at + 2] << 16) | ((uint32_t) b[at + 3] << 24);
}

uint64_t littleEndian64 (const Bytes& b, size_t at)
{
    return (uint64_t) littleEndian32 (b, at) | ((uint64_t) littleEndian32 (b, at + 4) << 32);
}

void appendBigEndian32 (Bytes& b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back ((uint8_t) (v >> shift));
}

void appendLittleEndian32 (Bytes& b, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        b.push_back ((uint8_t) (v >> shift));
}

void appendLittleEndian64 (Bytes& b, uint64_t v)
{
    appendLittleEndian32 (b, (uint32_t) v);
    appendLittleEndian32 (b, (uint32_t) (v >> 32));
}

void appendText (Bytes& b, const std::string& text) { b.insert (b.end(), text.begin(), text.end()); }

const ClassId componentClassId = vst2CompatibleClassId ('T', pluginCode, productName);
const ClassId controllerClassId = vst2CompatibleClassId ('E', pluginCode, productName);

FIDString asFid (const ClassId& id) { return reinterpret_cast<FIDString> (id.data()); }

//==============================================================================
// A host object's answer to a query: itself as `Interface`, asked for by that
// interface's identifier or by FUnknown's.
template <typename Interface>
tresult handOut (Interface* object, const TUID requested, void** obj)
{
    if (FUnknownPrivate::iidEqual (requested, FUnknown::iid) || FUnknownPrivate::iidEqual (requested, Interface::iid))
    {
        object->addRef();
        *obj = object;
        return kResultOk;
    }

    *obj = nullptr;
    return kNoInterface;
}

// The host's objects are owned by the test, not by their reference counts: the
// plug-in may count references, but the objects outlive every instance anyway.
class TestHost final : public Vst::IHostApplication
{
public:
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
        return kNotImplemented;
    }

    tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override
    {
        return handOut<Vst::IHostApplication> (this, requested, obj);
    }

    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override { return --references; }

private:
    uint32 references = 1;
};

TestHost testHost;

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
    std::string path, error;
    void* handle = nullptr;
    bool (*moduleEntry) (void*) = nullptr;
    bool (*moduleExit)() = nullptr;
    IPluginFactory* (PLUGIN_API* getPluginFactory)() = nullptr;
    bool entryAnswer = false;
    IPluginFactory* factory = nullptr;
};

LoadedModule loaded;

class ModuleEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        loaded.path = vst3BinaryInBundle (HARLUNE_VST3_BUNDLE);
        loaded.handle = dlopen (loaded.path.c_str(), RTLD_NOW | RTLD_LOCAL);

        if (loaded.handle == nullptr)
        {
            loaded.error = dlerror();
            return;
        }

        loaded.moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (loaded.handle, "ModuleEntry"));
        loaded.moduleExit = reinterpret_cast<bool (*)()> (dlsym (loaded.handle, "ModuleExit"));
        loaded.getPluginFactory = reinterpret_cast<IPluginFactory* (PLUGIN_API*) ()> (dlsym (loaded.handle, "GetPluginFactory"));

        // On Linux the module is entered before anything else in it is called.
        if (loaded.moduleEntry != nullptr)
            loaded.entryAnswer = loaded.moduleEntry (loaded.handle);

        if (loaded.getPluginFactory != nullptr)
            loaded.factory = loaded.getPluginFactory();

        if (auto* factory3 = queryFrom<IPluginFactory3> (loaded.factory))
        {
            factory3->setHostContext (&testHost);
            factory3->release();
        }
    }

    void TearDown() override
    {
        if (loaded.factory != nullptr)
            loaded.factory->release();

        if (loaded.moduleExit != nullptr)
        {
            EXPECT_TRUE (loaded.moduleExit());
        }

        if (loaded.handle != nullptr)
        {
            EXPECT_EQ (dlclose (loaded.handle), 0) << dlerror();
        }
    }
};

const auto* const moduleEnvironment = ::testing::AddGlobalTestEnvironment (new ModuleEnvironment);

IPluginFactory* factory() { return loaded.factory; }

//==============================================================================
TEST (Module, IsEnteredThenHandsOutItsFactory)
{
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

    PFactoryInfo info;
    ASSERT_EQ (factory()->getFactoryInfo (&info), kResultOk);

    EXPECT_EQ (text (info.vendor), vendorName);
    EXPECT_EQ (text (info.url), HARLUNE_MAKER_WEBSITE);
    EXPECT_EQ (text (info.email), HARLUNE_MAKER_EMAIL);
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
    EXPECT_EQ (info.flags, 16);
}

TEST (Factory, ListsTheComponentThenTheControllerInAllThreeForms)
{
    ASSERT_NE (factory(), nullptr);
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

    const Expected expected[] = {
        { "Audio Module Class", componentClassId },
        { "Component Controller Class", controllerClassId },
    };

    for (int32 i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (expected[i].category);

        PClassInfo plain;
        ASSERT_EQ (factory()->getClassInfo (i, &plain), kResultOk);
        EXPECT_EQ (hex (toClassId (plain.cid)), hex (expected[i].id));
        EXPECT_EQ (plain.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ (plain.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (text (plain.category), expected[i].category);
        EXPECT_EQ (text (plain.name), productName);

        PClassInfo2 extended;
        ASSERT_EQ (factory2->getClassInfo2 (i, &extended), kResultOk);
        EXPECT_EQ (hex (toClassId (extended.cid)), hex (expected[i].id));
        EXPECT_EQ (extended.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (text (extended.category), expected[i].category);
        EXPECT_EQ (text (extended.name), productName);
        EXPECT_EQ (extended.classFlags, 0u);
        EXPECT_EQ (text (extended.subCategories), subCategories);
        EXPECT_EQ (text (extended.vendor), vendorName);
        EXPECT_EQ (text (extended.version), versionString);
        EXPECT_EQ (text (extended.sdkVersion), sdkVersion);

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

    ClassId onlyKindDiffers = componentClassId;
    onlyKindDiffers[2] = 'E';
    EXPECT_EQ (hex (controllerClassId), hex (onlyKindDiffers));

    ASSERT_NE (factory(), nullptr);
    PClassInfo component, controller;
    ASSERT_EQ (factory()->getClassInfo (0, &component), kResultOk);
    ASSERT_EQ (factory()->getClassInfo (1, &controller), kResultOk);

    EXPECT_EQ (hex (toClassId (component.cid)), hex (componentClassId));
    EXPECT_EQ (hex (toClassId (controller.cid)), hex (controllerClassId));

    // "Harlune" has seven letters: the last two bytes stay zero.
    EXPECT_EQ (component.cid[14], 0);
    EXPECT_EQ (component.cid[15], 0);
}

TEST (Factory, RefusesClassInformationWithoutADestination)
{
    ASSERT_NE (factory(), nullptr);
    auto* factory2 = queryFrom<IPluginFactory2> (factory());
    auto* factory3 = queryFrom<IPluginFactory3> (factory());
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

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
        EXPECT_NE (factory()->createInstance (asFid (c.classId), c.interfaceId, &obj), kResultOk);
        EXPECT_EQ (obj, nullptr);
    }
}

//==============================================================================
struct Settings
{
    double enable, amount, snap, output, bypass;
};

// A component with its controller, set up and torn down in the order a host uses.
class PluginInstance
{
public:
    PluginInstance() = default;
    PluginInstance (const PluginInstance&) = delete;
    PluginInstance& operator= (const PluginInstance&) = delete;
    ~PluginInstance() { destroy(); }

    void create()
    {
        ASSERT_NE (factory(), nullptr);

        ASSERT_EQ (factory()->createInstance (asFid (componentClassId), Vst::IComponent::iid, reinterpret_cast<void**> (&component)), kResultOk);
        ASSERT_NE (component, nullptr);
        ASSERT_EQ (component->initialize (&testHost), kResultOk);

        TUID controllerId {};
        ASSERT_EQ (component->getControllerClassId (controllerId), kResultOk);
        ASSERT_EQ (hex (toClassId (controllerId)), hex (controllerClassId));

        ASSERT_EQ (factory()->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller)), kResultOk);
        ASSERT_NE (controller, nullptr);
        ASSERT_EQ (controller->initialize (&testHost), kResultOk);

        componentPoint = queryFrom<Vst::IConnectionPoint> (component);
        controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);
        ASSERT_NE (componentPoint, nullptr);
        ASSERT_NE (controllerPoint, nullptr);
        ASSERT_EQ (componentPoint->connect (controllerPoint), kResultOk);
        ASSERT_EQ (controllerPoint->connect (componentPoint), kResultOk);

        // A host brings the controller up to the component's state before use.
        MemoryStream state;
        ASSERT_EQ (component->getState (&state), kResultOk);
        state.seek (0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (&state);

        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            ASSERT_EQ (controller->getParameterInfo (i, info), kResultOk);
            parameterIds.push_back (info.id);
        }
    }

    void destroy()
    {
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

    Bytes state()
    {
        MemoryStream stream;
        EXPECT_EQ (component->getState (&stream), kResultOk);
        return stream.content();
    }

    void restore (const Bytes& state)
    {
        MemoryStream stream (state);
        EXPECT_EQ (component->setState (&stream), kResultOk);
    }

    // What the controller shows once the host has handed it the component's
    // current state: the values the processor side really holds.
    Settings settings()
    {
        MemoryStream stream (state());
        controller->setComponentState (&stream);

        double values[5] {};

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

void expectSettings (const Settings& actual, const Settings& expected)
{
    EXPECT_NEAR (actual.enable, expected.enable, 1.0e-6);
    EXPECT_NEAR (actual.amount, expected.amount, 1.0e-6);
    EXPECT_NEAR (actual.snap, expected.snap, 1.0e-6);
    EXPECT_NEAR (actual.output, expected.output, 1.0e-6);
    EXPECT_NEAR (actual.bypass, expected.bypass, 1.0e-6);
}

const Settings defaultSettings { 1.0, 0.5, (double) 0.6f, 0.5, 0.0 };

class Instance : public ::testing::Test
{
protected:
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

    ASSERT_EQ (plugin.controller->getParameterCount(), 5);

    for (int32 i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (expected[i].title);
        Vst::ParameterInfo info {};
        ASSERT_EQ (plugin.controller->getParameterInfo (i, info), kResultOk);

        EXPECT_EQ (text (info.title), expected[i].title);
        EXPECT_DOUBLE_EQ (info.defaultNormalizedValue, expected[i].defaultValue);
        EXPECT_DOUBLE_EQ (plugin.controller->getParamNormalized (info.id), expected[i].defaultValue);
        EXPECT_EQ (info.stepCount, expected[i].stepCount);
        EXPECT_EQ (info.unitId, Vst::kRootUnitId);
        EXPECT_NE (info.flags & Vst::ParameterInfo::kCanAutomate, 0);
        EXPECT_EQ ((info.flags & Vst::ParameterInfo::kIsBypass) != 0, expected[i].bypass);
    }

    // The client layer keeps the historical identifier 'byps' for its switch;
    // the others must not collide with it or with each other.
    EXPECT_EQ (plugin.parameterIds[4], fourCC ("byps"));
    auto ids = plugin.parameterIds;
    std::sort (ids.begin(), ids.end());
    EXPECT_EQ (std::unique (ids.begin(), ids.end()), ids.end());
}

TEST_F (Instance, UnitInformationHoldsTheRootUnitWithOneFactoryPresetsList)
{
    auto* units = queryFrom<Vst::IUnitInfo> (plugin.controller);
    ASSERT_NE (units, nullptr);

    ASSERT_EQ (units->getUnitCount(), 1);
    Vst::UnitInfo unit {};
    ASSERT_EQ (units->getUnitInfo (0, unit), kResultOk);
    EXPECT_EQ (unit.id, Vst::kRootUnitId);
    EXPECT_EQ (unit.id, 0);
    EXPECT_EQ (unit.parentUnitId, Vst::kNoParentUnitId);
    EXPECT_EQ (text (unit.name), "Root Unit");
    EXPECT_EQ ((uint32_t) unit.programListId, fourCC ("prst"));

    ASSERT_EQ (units->getProgramListCount(), 1);
    Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ ((uint32_t) list.id, fourCC ("prst"));
    EXPECT_EQ (text (list.name), "Factory Presets");
    EXPECT_EQ (list.programCount, 1);

    Vst::String128 programName {};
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
constexpr size_t bankRecordSize = 160;
constexpr size_t chunkStart = headerSize + bankRecordSize;
const std::string privateTag = "JUCEPrivateData";

const std::string defaultSettingsText =
    R"(<?xml version="1.0" encoding="UTF-8"?> <MYPLUGINSETTINGS hlEnable="1" hlAmount="0.5" hlSnap="0.6000000238418579" hlOutput="0.5"/>)";
const std::string changedSettingsText =
    R"(<?xml version="1.0" encoding="UTF-8"?> <MYPLUGINSETTINGS hlEnable="0" hlAmount="0.25" hlSnap="1.0" hlOutput="0.0"/>)";
const Settings changedSettings { 0.0, 0.25, 1.0, 0.0, 0.0 };

Bytes settingsChunk (const std::string& xml)
{
    Bytes chunk;
    appendText (chunk, "VC2!");
    appendLittleEndian32 (chunk, (uint32_t) xml.size());
    appendText (chunk, xml);
    chunk.push_back (0);
    return chunk;
}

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
    bank.resize (bankRecordSize - 4, 0);
    appendBigEndian32 (bank, (uint32_t) chunk.size());
    bank.insert (bank.end(), chunk.begin(), chunk.end());
    return bank;
}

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
    bool complete = false;
    std::string type;
    std::vector<std::string> properties;
    int bypass = -1;
    int children = -1;
};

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

        ok = ok && pos < end;
        ++pos;
        return s;
    };

    auto readCompressed = [&]
    {
        if (! ok || pos >= end || (b[pos] & 0x7F) > 4 || pos + 1 + (b[pos] & 0x7Fu) > end)
        {
            ok = false;
            return 0;
        }

        const auto count = b[pos] & 0x7Fu;
        const bool negative = (b[pos] & 0x80) != 0;
        uint32_t value = 0;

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

        if (! ok || size < 1 || pos + (size_t) size > end)
        {
            ok = false;
            break;
        }

        if (tree.properties.back() == "Bypass" && size == 1 && (b[pos] == 2 || b[pos] == 3))
            tree.bypass = b[pos] == 2 ? 1 : 0;

        pos += (size_t) size;
    }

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
    ASSERT_GE (state.size(), chunkStart + 9 + 8 + 8 + privateTag.size());

    EXPECT_EQ (bigEndian32 (state, 0), fourCC ("VstW"));
    EXPECT_EQ (bigEndian32 (state, 4), 8u);  // the size of the rest of the header
    EXPECT_EQ (bigEndian32 (state, 8), 1u);  // header version
    EXPECT_LE (bigEndian32 (state, 12), 1u); // bypass
    parts.bypassInHeader = bigEndian32 (state, 12) == 1;

    const size_t bank = headerSize;
    EXPECT_EQ (bigEndian32 (state, bank + 0), fourCC ("CcnK"));
    EXPECT_EQ (bigEndian32 (state, bank + 4), state.size() - bank - 8); // the rest of the record
    EXPECT_EQ (bigEndian32 (state, bank + 8), fourCC ("FBCh"));         // a bank holding an opaque chunk
    EXPECT_GE (bigEndian32 (state, bank + 12), 1u);
    EXPECT_LE (bigEndian32 (state, bank + 12), 2u);
    EXPECT_EQ (bigEndian32 (state, bank + 16), fourCC (pluginCode));
    EXPECT_EQ (bigEndian32 (state, bank + 20), versionCode);
    // The chunk that the record carries runs to the end of the state: the
    // settings and the private block together.
    EXPECT_EQ (bigEndian32 (state, bank + 156), state.size() - chunkStart);

    ASSERT_EQ (std::memcmp (state.data() + chunkStart, "VC2!", 4), 0);
    const size_t textLength = littleEndian32 (state, chunkStart + 4);
    const size_t settingsEnd = chunkStart + 8 + textLength + 1;
    ASSERT_LE (settingsEnd + 8 + 8 + privateTag.size(), state.size());
    EXPECT_EQ (state[settingsEnd - 1], 0);
    parts.settingsText.assign (state.begin() + (long) chunkStart + 8, state.begin() + (long) (settingsEnd - 1));

    EXPECT_EQ (littleEndian64 (state, settingsEnd), 0u);
    const size_t tagStart = state.size() - privateTag.size();
    EXPECT_EQ (std::string (state.begin() + (long) tagStart, state.end()), privateTag);
    const auto treeLength = littleEndian64 (state, tagStart - 8);
    ASSERT_EQ (settingsEnd + 8 + treeLength + 8 + privateTag.size(), state.size());

    parts.privateTree = readPrivateTree (state, settingsEnd + 8, tagStart - 8);
}

TEST_F (Instance, StateIsTheBankRecordAroundTheSettingsAndThePrivateBlock)
{
    const auto state = plugin.state();

    StateParts parts;
    ASSERT_NO_FATAL_FAILURE (splitState (state, parts));

    EXPECT_FALSE (parts.bypassInHeader);
    EXPECT_EQ (parts.settingsText, defaultSettingsText);
    EXPECT_EQ (state.size(), chunkStart + 138 + 8 + 29 + 8 + 15);

    EXPECT_TRUE (parts.privateTree.complete);
    EXPECT_EQ (parts.privateTree.type, privateTag);
    EXPECT_EQ (parts.privateTree.properties, std::vector<std::string> { "Bypass" });
    EXPECT_EQ (parts.privateTree.bypass, 0);
    EXPECT_EQ (parts.privateTree.children, 0);
}

TEST_F (Instance, StateRestoresSettingsAndBypassIntoAFreshInstance)
{
    plugin.restore (settingsChunk (changedSettingsText));
    // With no audio running, the controller passes a host's edit straight on
    // to the processor side.
    ASSERT_EQ (plugin.controller->setParamNormalized (plugin.parameterIds[4], 1.0), kResultOk);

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
        expectSettings (fresh.settings(), defaultSettings);
    }

    fresh.restore (saved);

    {
        SCOPED_TRACE ("after the restore");
        auto expected = changedSettings;
        expected.bypass = 1.0;
        expectSettings (fresh.settings(), expected);
    }

    EXPECT_EQ (fresh.state(), saved);
}

TEST_F (Instance, StateWithTheBypassClearedInThePrivateBlockSwitchesBypassOff)
{
    ASSERT_EQ (plugin.controller->setParamNormalized (plugin.parameterIds[4], 1.0), kResultOk);
    ASSERT_EQ (plugin.settings().bypass, 1.0);

    PluginInstance fresh;
    ASSERT_NO_FATAL_FAILURE (fresh.create());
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

void PrintTo (const ForeignState& s, std::ostream* os) { *os << s.label; }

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
    plugin.restore (GetParam().bytes);
    expectSettings (plugin.settings(), changedSettings);
}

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

const Settings changedSettingsWithBypass { 0.0, 0.25, 1.0, 0.0, 1.0 };

// The module's answer to a restore, on a thread of its own so that a hang fails
// the test instead of blocking the run.
tresult restoreAnswer (PluginInstance& plugin, const Bytes& state, const std::string& label)
{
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
    return hostile::headerBlockOf (hostile::bankRecordOf (
        hostile::concat ({ hostile::settingsChunkOf (defaultSettingsText), hostile::privateBlockOf (hostile::bypassTree (false)) })));
}

void expectWithinRange (const Settings& s)
{
    for (double v : { s.enable, s.amount, s.snap, s.output, s.bypass })
    {
        EXPECT_FALSE (std::isnan (v));
        EXPECT_GE (v, 0.0);
        EXPECT_LE (v, 1.0);
    }
}


// After whatever came before, a valid state restores exactly and the audio is sound.
void expectStillUsable (PluginInstance& plugin)
{
    ASSERT_EQ (restoreAnswer (plugin, defaultFramedState(), "a valid state afterwards"), kResultOk);
    expectSettings (plugin.settings(), defaultSettings);
    expectFiniteStereoAudio (*plugin.component, 40);
}

// An instance holding settings that differ from the defaults in every value, the
// bypass included, so that any change a hostile state makes shows.
class HeldInstance : public Instance
{
protected:
    void SetUp() override
    {
        Instance::SetUp();

        if (HasFatalFailure())
            return;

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
    EXPECT_EQ (restoreAnswer (plugin, GetParam().bytes, GetParam().label), kResultFalse);
    expectSettings (plugin.settings(), changedSettingsWithBypass);
    expectStillUsable (plugin);
}

INSTANTIATE_TEST_SUITE_P (Component, HostileComponentStates, ::testing::ValuesIn (hostile::hostileComponentStates()), labelOf);

//==============================================================================
// The table's builders make states that the module does restore, each form
// carrying the settings it should; so a refusal above is the module's judgement
// of the damage, not of a builder's mistake.
TEST_F (Instance, EveryValidFormBuiltForTheTableRestores)
{
    const auto chunk = hostile::settingsChunkOf (changedSettingsText);
    const auto withBypass = hostile::concat ({ chunk, hostile::privateBlockOf (hostile::bypassTree (true)) });
    const auto framed = hostile::headerBlockOf (hostile::bankRecordOf (withBypass));

    struct Case
    {
        const char* label;
        Bytes state;
        Settings expected;
    };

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

        if (c.expected.enable == defaultSettings.enable)
            fresh.restore (settingsChunk (changedSettingsText)); // so that restoring the defaults shows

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
    const auto framed = source.state();
    const auto copies = hostile::damagedCopies (framed);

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
        const auto answer = restoreAnswer (plugin, copy.bytes, copy.label);
        const auto after = plugin.settings();
        expectWithinRange (after);

        if (answer != kResultOk)
        {
            expectSettings (after, defaultSettings);
        }
        else
        {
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
    const std::string text (GetParam().bytes.begin(), GetParam().bytes.end());

    for (bool terminated : { true, false })
    {
        SCOPED_TRACE (terminated ? "with its terminating zero" : "without a terminating zero");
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
    const FUID* interfaces[] = { &FUnknown::iid, &IPluginBase::iid, &Vst::IComponent::iid, &Vst::IAudioProcessor::iid,
                                 &Vst::IUnitInfo::iid, &Vst::IConnectionPoint::iid };

    void* identity = nullptr;
    ASSERT_EQ (plugin.component->queryInterface (FUnknown::iid, &identity), kResultOk);

    for (const auto* iid : interfaces)
    {
        void* obj = nullptr;
        ASSERT_EQ (plugin.component->queryInterface (*iid, &obj), kResultOk);
        auto* asUnknown = static_cast<FUnknown*> (obj);

        // The same object, whichever way it was reached.
        void* again = nullptr;
        ASSERT_EQ (asUnknown->queryInterface (FUnknown::iid, &again), kResultOk);
        EXPECT_EQ (again, identity);
        static_cast<FUnknown*> (again)->release();

        auto* component = queryFrom<Vst::IComponent> (asUnknown);
        ASSERT_NE (component, nullptr);
        MemoryStream stream (hostile::privateBlockOf (hostile::bypassTree (true), 0x10000000));
        EXPECT_EQ (component->setState (&stream), kResultFalse);
        component->release();
        asUnknown->release();
    }

    // The component's class identifier names no interface of it.
    void* obj = &obj;
    EXPECT_NE (plugin.component->queryInterface (asFid (componentClassId), &obj), kResultOk);
    EXPECT_EQ (obj, nullptr);

    static_cast<FUnknown*> (identity)->release();
    expectSettings (plugin.settings(), defaultSettings);
}

TEST (Factory, RefusesClassInformationForIndicesItDoesNotHave)
{
    ASSERT_NE (factory(), nullptr);
    auto* factory2 = queryFrom<IPluginFactory2> (factory());
    auto* factory3 = queryFrom<IPluginFactory3> (factory());
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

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
