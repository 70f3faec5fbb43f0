// A host's view of the built AAX module: the file is loaded as a host loads
// it, and everything is learnt through the seven entry points, the collection
// this test hands in and the objects the module's procs make. Nothing of the
// plug-in's code is linked into this program.

#include <aaxsi/AAXEntryPoints.h>
#include <aaxsi/AAXRecordingHost.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

#if defined(__linux__)
 #include <elf.h>
#endif

namespace
{
using namespace aaxsi;
using host::RecordedComponent;
using host::RecordedEffect;
using host::RecordingCollection;

// Used both to check that each entry point exists and, on Linux, as the exact set of symbols the
// module may export.
constexpr const char* entryPointNames[] = { "ACFRegisterPlugin", "ACFRegisterComponent", "ACFGetClassFactory",
                                            "ACFCanUnloadNow",   "ACFStartup",           "ACFShutdown",
                                            "ACFGetSDKVersion" };

//==============================================================================
// Loaded once and never unloaded, as hosts keep a scanned module.
class Module
{
public:
    // Function-local static, so the file is loaded on the first call and stays loaded until the
    // process ends; every test shares the same loaded copy.
    static Module& get()
    {
        static Module module;
        return module;
    }

    void* symbol (const char* name) const
    {
        // Lets callers look up symbols even when loading failed; they get null rather than
        // crashing.
        if (handle == nullptr)
            return nullptr;

       #if defined(_WIN32)
        return reinterpret_cast<void*> (GetProcAddress (static_cast<HMODULE> (handle), name));
       #else
        return dlsym (handle, name);
       #endif
    }

    template <typename Function>
    Function entry (const char* name) const
    {
        // The caller supplies the function-pointer type; a wrong type is not detected here, and a
        // missing symbol gives a null pointer.
        return reinterpret_cast<Function> (symbol (name));
    }

    bool loaded() const { return handle != nullptr; }
    const std::string& error() const { return loadError; }

private:
    // HARLUNE_AAX_MODULE is a path given at build time; the loader's error is kept so that
    // ModuleTest can report it.
    Module()
    {
       #if defined(_WIN32)
        handle = LoadLibraryA (HARLUNE_AAX_MODULE);
        if (handle == nullptr)
            loadError = "LoadLibrary failed: " + std::to_string (GetLastError());
       #else
        // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather
        // than at the first call; RTLD_LOCAL keeps the module's symbols out of this program's
        // global namespace.
        handle = dlopen (HARLUNE_AAX_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            loadError = dlerror();
       #endif
    }

    void* handle = nullptr;
    std::string loadError;
};

Result registerPlugin (ICollection* collection)
{
    // Looked up on each call through the shared module, so every scan runs on the same loaded
    // copy.
    auto* function = Module::get().entry<entry::RegisterPlugin> ("ACFRegisterPlugin");
    // Reports clientFailure when the entry point is missing, so a missing export shows up as a
    // failed registration rather than a crash.
    return function != nullptr ? function (collection) : result::clientFailure;
}

PropertyValue propertyOf (const RecordedComponent& component, Property property)
{
    // -1 is returned when the property is missing; the failure is recorded, but the caller goes
    // on.
    PropertyValue value = -1;
    EXPECT_TRUE (component.properties != nullptr && component.properties->getProperty (property, &value))
        << "property " << (int) property << " missing";
    return value;
}

// "com." + the first label of the maker's domain + "." + the plug-in name.
std::string expectedEffectIdentifier()
{
    std::string domain = HARLUNE_MAKER_DOMAIN;

    if (domain.rfind ("www.", 0) == 0)
        domain.erase (0, 4);

    return "com." + domain.substr (0, domain.find ('.')) + ".Harlune";
}

class ModuleTest : public testing::Test
{
protected:
    // An ASSERT inside SetUp skips the test body, so no test calls into a module that failed to
    // load; the loader's message goes with the failure.
    void SetUp() override { ASSERT_TRUE (Module::get().loaded()) << Module::get().error(); }
};

//==============================================================================
TEST_F (ModuleTest, TheModuleSitsInABundleFolderLikeTheRealFormat)
{
    const std::filesystem::path file (HARLUNE_AAX_MODULE);

    // The loadable file and the folders around it share one name:
    // Harlune.aaxplugin/Contents/<architecture>/Harlune.aaxplugin.
    EXPECT_EQ (file.filename(), "Harlune.aaxplugin");
   #if defined(_WIN32)
    EXPECT_EQ (file.parent_path().filename(), "x64");
   #else
    EXPECT_EQ (file.parent_path().filename(), "x86_64-linux");
   #endif
    EXPECT_EQ (file.parent_path().parent_path().filename(), "Contents");
    EXPECT_EQ (file.parent_path().parent_path().parent_path().filename(), "Harlune.aaxplugin");
}

TEST_F (ModuleTest, ExportsTheSevenEntryPoints)
{
    // Only checks presence; the Linux test below also rules out extra exports.
    for (const auto* name : entryPointNames)
        EXPECT_NE (Module::get().symbol (name), nullptr) << name;
}

#if defined(__linux__)
// Every defined global symbol in the module's dynamic symbol table. A module
// that exports the framework's symbols can bind to another plug-in's copy of
// the framework in the same host process.
std::set<std::string> definedDynamicSymbols (const std::string& path)
{
    // Reads the whole file into memory and treats it as a 64-bit ELF image.
    std::ifstream file (path, std::ios::binary);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    std::set<std::string> names;

    // A file too short for a header gives an empty set, which then fails the comparison with the
    // expected names.
    if (bytes.size() < sizeof (Elf64_Ehdr))
        return names;

    Elf64_Ehdr header;
    std::memcpy (&header, bytes.data(), sizeof (header));

    // Section headers begin at e_shoff and are e_shentsize apart, so section i is at e_shoff + i *
    // e_shentsize.
    const auto sectionAt = [&] (size_t index)
    {
        Elf64_Shdr section;
        std::memcpy (&section, bytes.data() + header.e_shoff + index * header.e_shentsize, sizeof (section));
        return section;
    };

    for (size_t i = 0; i < header.e_shnum; ++i)
    {
        const auto section = sectionAt (i);

        // Only the dynamic symbol table matters; the full symbol table may hold many more names
        // that the loader never exports.
        if (section.sh_type != SHT_DYNSYM)
            continue;

        // For a dynamic symbol table, sh_link is the index of the string table that holds its
        // names.
        const auto strings = sectionAt (section.sh_link);

        // Steps one symbol record at a time, and stops before any partial record at the end of the
        // section.
        for (size_t offset = 0; offset + sizeof (Elf64_Sym) <= section.sh_size; offset += sizeof (Elf64_Sym))
        {
            Elf64_Sym symbol;
            std::memcpy (&symbol, bytes.data() + section.sh_offset + offset, sizeof (symbol));

            const auto binding = ELF64_ST_BIND (symbol.st_info);

            // Undefined symbols are imports rather than exports, and local symbols are not visible
            // to other modules, so both are left out.
            if (symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK))
                names.insert (bytes.data() + strings.sh_offset + symbol.st_name);
        }
    }

    return names;
}

TEST_F (ModuleTest, ExportsNothingButTheSevenEntryPoints)
{
    // Set equality, so a missing entry point and an extra export both fail this test.
    const std::set<std::string> expected (std::begin (entryPointNames), std::end (entryPointNames));
    EXPECT_EQ (definedDynamicSymbols (HARLUNE_AAX_MODULE), expected);
}
#endif

TEST_F (ModuleTest, EntryPointsOtherThanRegistrationAnswerSimply)
{
    const auto& module = Module::get();

    // Startup is called first and Shutdown last, bracketing the other calls as a host would.
    EXPECT_EQ (module.entry<entry::Startup> ("ACFStartup")(), result::noError);

    std::uint64_t version = 0;
    EXPECT_EQ (module.entry<entry::GetSDKVersion> ("ACFGetSDKVersion") (&version), result::noError);
    EXPECT_EQ (version, AAXSI_SDK_VERSION);
    // A null output pointer is refused rather than written through.
    EXPECT_EQ (module.entry<entry::GetSDKVersion> ("ACFGetSDKVersion") (nullptr), result::nullObject);

    RecordingCollection collection;
    EXPECT_EQ (module.entry<entry::RegisterComponent> ("ACFRegisterComponent") (&collection, 0), result::noError);
    EXPECT_EQ (module.entry<entry::RegisterComponent> ("ACFRegisterComponent") (nullptr, 0), result::nullObject);
    // Component registration succeeds without asking the collection for any descriptor.
    EXPECT_EQ (collection.descriptorsHandedOut, 0);

    // Starts with a non-null value so the check below can tell that the entry point cleared it.
    void* factory = &version;
    EXPECT_EQ (module.entry<entry::GetClassFactory> ("ACFGetClassFactory") ("anything", &factory), result::nullObject);
    // The factory entry point refuses every class and sets the output to null.
    EXPECT_EQ (factory, nullptr);

    EXPECT_EQ (module.entry<entry::Shutdown> ("ACFShutdown")(), result::noError);
}

//==============================================================================
class Description : public ModuleTest
{
protected:
    void SetUp() override
    {
        ModuleTest::SetUp();
        // Each test gets a fresh collection filled by one registration through the loaded module.
        registration = registerPlugin (&collection);
        ASSERT_EQ (registration, result::noError);
        ASSERT_EQ (collection.effects.size(), 1u);
    }

    // Safe only after SetUp has confirmed that exactly one effect was recorded.
    const RecordedEffect& effect() const { return *collection.effects.front().effect; }

    RecordingCollection collection;
    Result registration = result::clientFailure;
};

TEST_F (Description, RegistersOneEffectWithTheMakersNamesAndVersion)
{
    // Exactly one descriptor was requested for the one effect.
    EXPECT_EQ (collection.descriptorsHandedOut, 1);
    EXPECT_EQ (collection.effects.front().identifier, expectedEffectIdentifier());
    EXPECT_EQ (collection.manufacturerNames, std::vector<std::string> { "KAVRO-AUDIO" });
    // The package name is recorded twice, so the exact vector comparison pins both calls.
    EXPECT_EQ (collection.packageNames, (std::vector<std::string> { "Harlune", "Harlune" }));
    // The version is compared as one packed integer.
    EXPECT_EQ (collection.packageVersions, std::vector<std::uint32_t> { 0x10001u });
}

TEST_F (Description, NamesTheEffectOnceAndFilesItUnderDynamics)
{
    EXPECT_EQ (effect().names, std::vector<std::string> { "Harlune" });
    EXPECT_EQ (effect().categories, std::vector<std::uint32_t> { category::dynamics });
    // Pins the numeric value of the category constant as well, since hosts see the number and not
    // the name.
    EXPECT_EQ (category::dynamics, 2u);
    EXPECT_NE (effect().createEffectParameters, nullptr);
    EXPECT_NE (effect().createEffectGUI, nullptr);
}

TEST_F (Description, DescribesMonoThenStereoAndNothingElse)
{
    // Components come in order: index 0 is mono, index 1 is stereo.
    ASSERT_EQ (effect().components.size(), 2u);

    struct Expected
    {
        StemFormat stem;
        const char* native;
        const char* audioSuite;
    };

    // Stem formats 1 and 0x10002 are positions 0 and 1 with widths 1 and 2; the identifiers follow
    // the rule from the mono and stereo cases, with native base "jcaa" and AudioSuite base "jyaa".
    const Expected expected[] = { { 1, "jcbb", "jybb" }, { 0x10002, "jccc", "jycc" } };

    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (expected[i].native);
        const auto& component = *effect().components[i];
        ASSERT_NE (component.processProc, nullptr);

        // Every property of the configuration, in the order it was given; a
        // property added twice or one too many shows here as well.
        const std::vector<std::pair<Property, PropertyValue>> properties {
            { Property::manufacturerID, (PropertyValue) fourCC ("Manu") },
            { Property::productID, (PropertyValue) fourCC ("Qzuf") },
            { Property::canBypass, 1 },
            { Property::inputStemFormat, expected[i].stem },
            { Property::outputStemFormat, expected[i].stem },
            { Property::usesHostGeneratedGUI, 0 },
            { Property::pluginIDNative, (PropertyValue) fourCC (expected[i].native[0], expected[i].native[1],
                                                                 expected[i].native[2], expected[i].native[3]) },
            { Property::pluginIDAudioSuite,
              (PropertyValue) fourCC (expected[i].audioSuite[0], expected[i].audioSuite[1],
                                      expected[i].audioSuite[2], expected[i].audioSuite[3]) },
            { Property::multiMonoSupport, 1 },
            { Property::clientConfigurationFlag, 1 },
        };

        // Compares the whole recorded list, so order, duplicates and extra properties all count.
        EXPECT_EQ (component.properties->entries, properties);
        // Also checks through the component's own property lookup, which the entries vector alone
        // would not exercise.
        EXPECT_EQ (fourCCToString ((TypeID) propertyOf (component, Property::pluginIDNative)), expected[i].native);
    }
}

TEST_F (Description, EveryConfigurationDeclaresTheSameContextWithoutGaps)
{
    // Each field's position is its index; the sizes given here are the ones StereoContext below
    // must match when it fills the slots.
    const std::vector<std::pair<FieldKind, std::uint32_t>> expected {
        { FieldKind::audioIn, 0 },
        { FieldKind::audioOut, 0 },
        { FieldKind::bufferLength, 0 },
        { FieldKind::dataInPort, 4 },                              // bypass
        { FieldKind::privateData, (std::uint32_t) sizeof (void*) }, // instance
        { FieldKind::privateData, 4 },                             // prepared flag
        { FieldKind::privateData, (std::uint32_t) sizeof (void*) }, // meters: none
        { FieldKind::privateData, (std::uint32_t) sizeof (void*) }, // side chain: none
    };

    for (const auto* component : effect().components)
    {
        ASSERT_EQ (component->fields.size(), expected.size());

        for (size_t i = 0; i < expected.size(); ++i)
        {
            // Indices must run 0, 1, 2 and so on with no gaps.
            EXPECT_EQ (component->fields[i].index, (FieldIndex) i);
            EXPECT_EQ (component->fields[i].kind, expected[i].first) << "field " << i;
            EXPECT_EQ (component->fields[i].sizeInBytes, expected[i].second) << "field " << i;
        }
    }
}

TEST_F (Description, ASecondScanDescribesTheSameEffect)
{
    RecordingCollection again;
    // A second scan in the same process must not reuse or change the first one's state.
    ASSERT_EQ (registerPlugin (&again), result::noError);
    ASSERT_EQ (again.effects.size(), 1u);

    const auto& first = effect();
    const auto& second = *again.effects.front().effect;
    EXPECT_EQ (second.names, first.names);
    ASSERT_EQ (second.components.size(), first.components.size());

    // Compares each component's full property list between the two scans.
    for (size_t i = 0; i < first.components.size(); ++i)
        EXPECT_EQ (second.components[i]->properties->entries, first.components[i]->properties->entries);
}

// A host that cannot hand out a descriptor.
class CollectionWithoutDescriptors final : public RecordingCollection
{
public:
    IEffectDescriptor* newDescriptor() override
    {
        // Counts the requests so the test can check that registration asks once and then gives up.
        ++asked;
        return nullptr;
    }

    int asked = 0;
};

TEST_F (ModuleTest, ACollectionThatGivesNoDescriptorGetsNullObjectAndNothingIsRegistered)
{
    CollectionWithoutDescriptors collection;

    // Failing on the first descriptor means no names, package data or version reach the
    // collection.
    EXPECT_EQ (registerPlugin (&collection), -20004);
    EXPECT_EQ (collection.asked, 1);
    EXPECT_TRUE (collection.effects.empty());
    EXPECT_TRUE (collection.manufacturerNames.empty());
    EXPECT_TRUE (collection.packageNames.empty());
    EXPECT_TRUE (collection.packageVersions.empty());

    // A null collection is refused before anything is requested.
    EXPECT_EQ (registerPlugin (nullptr), result::nullObject);
}

//==============================================================================
// Instances made the way a host makes them: through the proc of the description.
class Instance : public Description
{
protected:
    using EffectPtr = std::unique_ptr<IEffectParameters>;

    EffectPtr makeInstance() const
    {
        // Goes through the proc recorded in the description, the same way a host makes an
        // instance, and not through any function linked into this program.
        EffectPtr instance (effect().createEffectParameters());
        // EXPECT rather than ASSERT so the helper can return; callers assert non-null themselves.
        EXPECT_NE (instance, nullptr);
        return instance;
    }

    static double valueOf (const IEffectParameters& instance, const char* identifier)
    {
        // -1 is outside the normalised 0 to 1 range, so a failed read is visible in the compared
        // value.
        double value = -1.0;
        EXPECT_EQ (instance.getParameterNormalizedValue (identifier, &value), result::noError) << identifier;
        return value;
    }

    static std::vector<char> chunkOf (const IEffectParameters& instance, TypeID chunkID)
    {
        // Two-step read: ask for the size, then fetch into a buffer of exactly that size; written
        // must equal size.
        std::uint32_t size = 0;
        EXPECT_EQ (instance.getChunkSize (chunkID, &size), result::noError);
        std::vector<char> bytes (size);
        std::uint32_t written = 0;
        EXPECT_EQ (instance.getChunk (chunkID, bytes.data(), size, &written), result::noError);
        EXPECT_EQ (written, size);
        return bytes;
    }
};

// The processor's own parameters, without the host-owned master bypass, which the juce chunk does
// not carry.
constexpr const char* processorParameters[] = { "hlEnable", "hlAmount", "hlSnap", "hlOutput" };

TEST_F (Instance, PublishesTheFourParametersThenTheMasterBypass)
{
    const auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);

    struct Expected
    {
        const char* identifier;
        const char* name;
        ParameterKind kind;
        double defaultValue;
    };

    const Expected expected[] = {
        { "hlEnable", "Enable", ParameterKind::switchControl, 1.0 },
        { "hlAmount", "Amount", ParameterKind::continuous, 0.5 },
        { "hlSnap", "Snap", ParameterKind::continuous, 0.6 },
        { "hlOutput", "Output", ParameterKind::continuous, 0.5 },
        { "MasterBypassID", "Master Bypass", ParameterKind::switchControl, 0.0 },
    };

    // Four processor parameters plus the master bypass, which comes last.
    ASSERT_EQ (instance->getNumberOfParameters(), 5);

    for (int i = 0; i < 5; ++i)
    {
        ParameterInfo info;
        ASSERT_EQ (instance->getParameterInfo (i, &info), result::noError);
        EXPECT_STREQ (info.identifier, expected[i].identifier);
        EXPECT_STREQ (info.name, expected[i].name);
        EXPECT_EQ (info.kind, expected[i].kind) << expected[i].identifier;
        EXPECT_NEAR (info.defaultValue, expected[i].defaultValue, 1e-6) << expected[i].identifier;
        // Each current value on a fresh instance must equal the declared default.
        EXPECT_NEAR (valueOf (*instance, expected[i].identifier), expected[i].defaultValue, 1e-6);
    }

    ParameterInfo info;
    // Index 5 is one past the end and is refused.
    EXPECT_EQ (instance->getParameterInfo (5, &info), result::invalidArgument);
}

TEST_F (Instance, ChunksAreTheLibrarysControlsThenJuce)
{
    const auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->getNumberOfChunks(), 2);

    TypeID first = 0, second = 0;
    EXPECT_EQ (instance->getChunkIDFromIndex (0, &first), result::noError);
    EXPECT_EQ (instance->getChunkIDFromIndex (1, &second), result::noError);
    // The controls chunk is listed first and the processor state chunk second.
    EXPECT_EQ (fourCCToString (first), "ctrl");
    EXPECT_EQ (fourCCToString (second), "juce");
}

TEST_F (Instance, TheJuceChunkCarriesTheStateIntoAFreshInstance)
{
    const auto source = makeInstance();
    const auto target = makeInstance();
    ASSERT_TRUE (source != nullptr && target != nullptr);

    // Values the host sets on its controls reach the processor, which alone
    // writes the chunk.
    const double values[] = { 0.0, 0.736, 0.123, 0.999 };

    for (int i = 0; i < 4; ++i)
        ASSERT_EQ (source->setParameterNormalizedValue (processorParameters[i], values[i]), result::noError);

    // The target's bypass is set before the chunk is loaded, so the final check shows that loading
    // the chunk leaves it alone.
    ASSERT_EQ (target->setParameterNormalizedValue ("MasterBypassID", 1.0), result::noError);

    const auto chunk = chunkOf (*source, fourCC ("juce"));
    // At least long enough to compare the four-byte header.
    ASSERT_GE (chunk.size(), 9u);
    // The processor state chunk starts with these four bytes and contains the settings tag
    // somewhere after them.
    EXPECT_EQ (std::string (chunk.data(), 4), "VC2!");
    EXPECT_NE (std::string (chunk.begin(), chunk.end()).find ("MYPLUGINSETTINGS"), std::string::npos);

    ASSERT_EQ (target->setChunk (fourCC ("juce"), chunk.data(), (std::uint32_t) chunk.size()), result::noError);

    for (const auto* identifier : processorParameters)
        EXPECT_EQ (valueOf (*target, identifier), valueOf (*source, identifier)) << identifier;

    // An absolute check as well, so two equally wrong instances cannot pass the comparison above.
    EXPECT_NEAR (valueOf (*target, "hlAmount"), 0.736, 1e-6);
    // The bypass is the host's, not part of the processor's state.
    EXPECT_EQ (valueOf (*target, "MasterBypassID"), 1.0);
}

TEST_F (Instance, ChunkRequestsThatCannotBeServedAreRefused)
{
    const auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);

    std::uint32_t size = 0;
    ASSERT_EQ (instance->getChunkSize (fourCC ("juce"), &size), result::noError);
    // One byte short of the reported size, which must be refused rather than written partly.
    std::vector<char> small (size - 1);
    std::uint32_t written = 0;
    EXPECT_EQ (instance->getChunk (fourCC ("juce"), small.data(), size - 1, &written), result::bufferTooSmall);

    // An unknown chunk identifier is refused for both reading and writing.
    EXPECT_EQ (instance->getChunkSize (fourCC ("none"), &size), result::unknownIdentifier);
    EXPECT_EQ (instance->setChunk (fourCC ("none"), small.data(), 1), result::unknownIdentifier);

    // A state the processor cannot read leaves processor and controls alone.
    ASSERT_EQ (instance->setParameterNormalizedValue ("hlSnap", 0.25), result::noError);
    const char garbage[] = "not a state at all";
    // Accepted with noError even though the bytes cannot be read; the existing state must survive.
    EXPECT_EQ (instance->setChunk (fourCC ("juce"), garbage, sizeof (garbage)), result::noError);
    EXPECT_NEAR (valueOf (*instance, "hlSnap"), 0.25, 1e-6);
    const auto state = chunkOf (*instance, fourCC ("juce"));
    // The state as text must still record the value 0.25 set above, so the processor itself kept
    // it and not just the control.
    EXPECT_NE (std::string (state.begin(), state.end()).find ("hlSnap=\"0.25\""), std::string::npos);
}

TEST_F (Instance, TheControlsChunkRestoresEveryControlIncludingTheBypass)
{
    const auto source = makeInstance();
    const auto target = makeInstance();
    ASSERT_TRUE (source != nullptr && target != nullptr);

    ASSERT_EQ (source->setParameterNormalizedValue ("hlOutput", 0.3), result::noError);
    ASSERT_EQ (source->setParameterNormalizedValue ("MasterBypassID", 1.0), result::noError);

    const auto chunk = chunkOf (*source, fourCC ("ctrl"));
    // Unlike the juce chunk, this one carries the master bypass, so the bypass set on the source
    // must reach the target.
    ASSERT_EQ (target->setChunk (fourCC ("ctrl"), chunk.data(), (std::uint32_t) chunk.size()), result::noError);

    for (const auto* identifier : { "hlEnable", "hlAmount", "hlSnap", "hlOutput", "MasterBypassID" })
        EXPECT_EQ (valueOf (*target, identifier), valueOf (*source, identifier)) << identifier;
}

//==============================================================================
// A host's algorithm context for one stereo instance.
struct StereoContext
{
    // Slots follow the field order declared by the component: audio in, audio out, buffer length,
    // bypass, instance, prepared flag, meters, side chain.
    StereoContext (const IEffectParameters& instance, int numSamples)
        : left (numSamples), right (numSamples), outLeft (numSamples), outRight (numSamples), length (numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            // A 1 kHz sine at 48 kHz with peak 0.9; the right channel is the same signal at half
            // the level.
            left[(size_t) i] = 0.9f * (float) std::sin (2.0 * 3.141592653589793 * 1000.0 * i / 48000.0);
            right[(size_t) i] = 0.5f * left[(size_t) i];
        }

        slots[0] = inputs;
        slots[1] = outputs;
        slots[2] = &length;
        slots[3] = &bypass;
        slots[4] = &instancePointer;
        slots[5] = &prepared;
        slots[6] = &meters;
        slots[7] = &sideChain;

        // Only the private fields 4 to 7 are filled in by the instance; field 5 is 4 bytes and the
        // others are pointer-sized, matching the declared context.
        for (int field : { 4, 5, 6, 7 })
            EXPECT_EQ (instance.resetFieldData (field, slots[field], field == 5 ? 4u : (std::uint32_t) sizeof (void*)),
                       result::noError);
    }

    std::vector<float> left, right, outLeft, outRight;
    // Declared after the vectors, so their data() pointers are taken once the vectors exist; the
    // vectors must not be resized later.
    const float* inputs[2] = { left.data(), right.data() };
    float* outputs[2] = { outLeft.data(), outRight.data() };
    std::int32_t length;
    std::int32_t bypass = 0;
    void* instancePointer = nullptr;
    std::int32_t prepared = 0;
    // Starts at 1 so the test can see that the instance sets both to zero.
    std::uintptr_t meters = 1, sideChain = 1;
    ContextSlot slots[8] {};
};

TEST_F (Instance, ProcessesAudioAndPassesItThroughWhenBypassed)
{
    const auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);

    EffectSetup setup;
    setup.sampleRate = 48000.0;
    setup.maximumBlockSize = 512;
    setup.input = 0x10002;
    setup.output = 0x10002;
    // Stereo in and stereo out, at 48 kHz with blocks of up to 512 samples, before any context is
    // filled.
    ASSERT_EQ (instance->effectInit (setup), result::noError);
    // Full amount, so the processed output is expected to differ from the input.
    ASSERT_EQ (instance->setParameterNormalizedValue ("hlAmount", 1.0), result::noError);

    // Component 1 is the stereo configuration that matches this setup.
    const auto& component = *effect().components[1];

    StereoContext context (*instance, 512);
    // Filled after effectInit, so the prepared flag is already set.
    EXPECT_EQ (context.prepared, 1);
    EXPECT_EQ (context.meters, 0u);
    EXPECT_EQ (context.sideChain, 0u);

    // One context; processProc takes a begin and end pointer over the array.
    ContextSlot* const contexts[] = { context.slots };
    component.processProc (contexts, contexts + 1);
    EXPECT_NE (context.outLeft, context.left);

    context.bypass = 1;
    component.processProc (contexts, contexts + 1);
    // When bypassed, the output must equal the input sample for sample on both channels.
    EXPECT_EQ (context.outLeft, context.left);
    EXPECT_EQ (context.outRight, context.right);
}

TEST_F (Instance, RefusesALayoutTheProcessorDoesNotAccept)
{
    const auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);

    EffectSetup setup;
    setup.input = 1;
    setup.output = 0x10002;
    // Mono in with stereo out is refused by the processor.
    EXPECT_EQ (instance->effectInit (setup), result::layoutRefused);

    StereoContext context (*instance, 64);
    // The prepared flag stays 0, so the process proc would see an unprepared instance.
    EXPECT_EQ (context.prepared, 0);
}

TEST_F (Instance, TheModuleCanBeUnloadedOnlyWhenNoInstanceIsAlive)
{
    const auto canUnload = Module::get().entry<entry::CanUnloadNow> ("ACFCanUnloadNow");
    // The registration done in SetUp does not by itself keep the module in use.
    EXPECT_EQ (canUnload(), result::noError);

    auto instance = makeInstance();
    // A live instance holds the module in use until it is destroyed.
    EXPECT_EQ (canUnload(), result::moduleInUse);

    instance.reset();
    EXPECT_EQ (canUnload(), result::noError);
}

TEST_F (Instance, TheEditorObjectShowsTheInstancesEditor)
{
    const auto instance = makeInstance();
    ASSERT_NE (instance, nullptr);

    // Declared after the instance, so the GUI is destroyed before the instance it attached to.
    std::unique_ptr<IEffectGUI> gui (effect().createEffectGUI());
    ASSERT_NE (gui, nullptr);

    std::int32_t width = 0, height = 0;
    // Neither view contents nor attaching to null works before an instance is attached.
    EXPECT_EQ (gui->createViewContents(), result::nullObject);
    EXPECT_EQ (gui->attach (nullptr), result::nullObject);

    ASSERT_EQ (gui->attach (instance.get()), result::noError);
    ASSERT_EQ (gui->createViewContents(), result::noError);
    ASSERT_EQ (gui->getViewSize (&width, &height), result::noError);
    EXPECT_GT (width, 0);
    EXPECT_GT (height, 0);

    EXPECT_EQ (gui->deleteViewContents(), result::noError);
    // Once the contents are deleted there is no view left to measure.
    EXPECT_EQ (gui->getViewSize (&width, &height), result::nullObject);
}
} // namespace
