// The Windows modules, loaded with LoadLibrary and driven through the entry
// points a Windows host of each format calls. Nothing of the plug-in or of the
// framework is linked in; the interfaces come from the VST3 SDK's headers and
// from fst-dev. Also reads each module's PE export and import tables, and its
// version resource and manifest, both from the loaded module and from the raw
// bytes that wrestool extracted on the build machine.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

// Defined before the include, since the header reads it as it is processed.
#define FST2VST 1
#include <pluginterfaces/fst/fst.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include "ClassIdentifier.h"
#include "FinishesWithin.h"
#include "HostileStates.h"
#include "ReferenceFile.h"
#include "Vst2HostChecks.h"
#include "Vst2HostileHost.h"
#include "Vst3HostChecks.h"
#include "Vst3MemoryStream.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
using namespace harlune::test;

using Bytes = std::vector<uint8_t>;

constexpr const char* productName = "Harlune";
constexpr const char* vendorName = "KAVRO-AUDIO";
constexpr const char* versionString = "1.0.1";
constexpr int versionCode = 0x10001;

// The class identifiers as a Windows host reads them: the VST 2.4-compatible
// identifier "VST" / "VSE", "Qzuf", "harlune", with the first three GUID fields
// in little-endian order (bytes 0-3, 4-5 and 6-7 reversed).
constexpr ClassId componentClassId { 0x51, 0x54, 0x53, 0x56, 0x75, 0x7A, 0x68, 0x66,
                                     0x61, 0x72, 0x6C, 0x75, 0x6E, 0x65, 0x00, 0x00 };
constexpr ClassId controllerClassId { 0x51, 0x45, 0x53, 0x56, 0x75, 0x7A, 0x68, 0x66,
                                      0x61, 0x72, 0x6C, 0x75, 0x6E, 0x65, 0x00, 0x00 };

// Packs four characters with the first in the top byte, so "VstP" gives 'V' << 24 | 's' << 16 |
// 't' << 8 | 'P'. Each char goes through uint8_t first so a byte above 0x7F does not sign-extend
// over the higher bytes. Exactly four characters are read.
int fourCC (const char* code)
{
    return (int) (((uint32_t) (uint8_t) code[0] << 24) | ((uint32_t) (uint8_t) code[1] << 16)
                  | ((uint32_t) (uint8_t) code[2] << 8) | (uint32_t) (uint8_t) code[3]);
}

// Reads the thread's last error, so it is streamed straight after the call that failed, before
// anything else can overwrite it.
std::string lastError()
{
    return "Windows error " + std::to_string (GetLastError());
}

//==============================================================================
// The three modules.
struct Module
{
    // The label names the test instances and the extracted resource files; path comes from the
    // build; exports is the exact set of names the module must export.
    const char* label;
    const char* path;
    std::set<std::string> exports;
};

const Module modules[] = {
    { "VST3", HARLUNE_VST3_FILE, { "GetPluginFactory", "InitDll", "ExitDll" } },
    { "VST", HARLUNE_VST2_FILE, { "VSTPluginMain" } },
    { "AAX",
      HARLUNE_AAX_FILE,
      { "ACFRegisterPlugin", "ACFRegisterComponent", "ACFGetClassFactory", "ACFCanUnloadNow", "ACFStartup", "ACFShutdown",
        "ACFGetSDKVersion" } },
};

void PrintTo (const Module& m, std::ostream* os) { *os << m.label; }

std::string nameOf (const ::testing::TestParamInfo<Module>& info) { return info.param.label; }

class EveryModule : public ::testing::TestWithParam<Module>
{
protected:
    // A path whose first character is the terminator marks a module this build did not produce;
    // GTEST_SKIP in SetUp skips the test body.
    void SetUp() override
    {
        if (*GetParam().path == 0)
            GTEST_SKIP() << "this build has no " << GetParam().label << " module";
    }
};

//==============================================================================
// The PE tables of a module as the loader mapped it.
struct ImageTables
{
    WORD machine = 0;
    bool isDll = false;
    std::vector<std::string> exportNames;
    DWORD exportedFunctions = 0;
    std::vector<std::string> importedDlls;
};

// Walks the headers of an image as the loader mapped it, so every relative address is resolved by
// adding it to the module base. Any signature that does not match returns the default tables, with
// machine 0 and no names, which fails the tests' checks.
ImageTables readImageTables (HMODULE module)
{
    ImageTables tables;
    const auto* base = reinterpret_cast<const uint8_t*> (module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*> (base);

    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return tables;

    // e_lfanew gives the offset of the NT headers from the start of the image.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*> (base + dos->e_lfanew);

    // Only 64-bit images are read; a 32-bit optional header would be misread through the 64-bit
    // layout, so it stops here.
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return tables;

    tables.machine = nt->FileHeader.Machine;
    tables.isDll = (nt->FileHeader.Characteristics & IMAGE_FILE_DLL) != 0;

    const auto& exportEntry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];

    if (exportEntry.VirtualAddress != 0)
    {
        const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*> (base + exportEntry.VirtualAddress);
        const auto* names = reinterpret_cast<const DWORD*> (base + exports->AddressOfNames);
        // NumberOfFunctions counts every slot of the export address table, including ordinal-only
        // exports, while NumberOfNames counts only named ones; the test compares both.
        tables.exportedFunctions = exports->NumberOfFunctions;

        for (DWORD i = 0; i < exports->NumberOfNames; ++i)
            tables.exportNames.emplace_back (reinterpret_cast<const char*> (base + names[i]));
    }

    const auto& importEntry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];

    if (importEntry.VirtualAddress != 0)
        for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*> (base + importEntry.VirtualAddress); d->Name != 0; ++d)
        {
            std::string name = reinterpret_cast<const char*> (base + d->Name);
            // Lower-cased so the prefix checks below match however the import table spells the
            // name.
            std::transform (name.begin(), name.end(), name.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
            tables.importedDlls.push_back (name);
        }

    return tables;
}

// Loads each module for real, reads its headers and export table, and requires exactly the entry
// points of its format.
TEST_P (EveryModule, IsA64BitDllExportingExactlyItsEntryPoints)
{
    const auto& m = GetParam();
    HMODULE module = LoadLibraryA (m.path);
    ASSERT_NE (module, nullptr) << m.path << ": " << lastError();

    const auto tables = readImageTables (module);
    EXPECT_EQ (tables.machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_TRUE (tables.isDll);

    const std::set<std::string> exported (tables.exportNames.begin(), tables.exportNames.end());
    EXPECT_EQ (exported, m.exports);
    // The set drops duplicates, so a name exported twice shows as a size difference here.
    EXPECT_EQ (tables.exportNames.size(), m.exports.size()) << "a name is exported twice";
    EXPECT_EQ (tables.exportedFunctions, m.exports.size()) << "something is exported by ordinal only";

    for (const auto& name : m.exports)
        EXPECT_NE (GetProcAddress (module, name.c_str()), nullptr) << name;

    FreeLibrary (module);
}

TEST_P (EveryModule, NeedsNoRuntimeDllBesideIt)
{
    const auto& m = GetParam();
    HMODULE module = LoadLibraryA (m.path);
    ASSERT_NE (module, nullptr) << m.path << ": " << lastError();

    const auto tables = readImageTables (module);
    // Guards the loop below, which would otherwise pass on an empty list.
    EXPECT_FALSE (tables.importedDlls.empty());

    // The C++ runtime, the GCC support library and the thread library are
    // linked in; a host's folder never holds them.
    for (const auto& dll : tables.importedDlls)
    {
        // rfind with position 0 only matches at the start, so npos means the DLL name does not
        // begin with the prefix.
        EXPECT_EQ (dll.rfind ("libstdc++", 0), std::string::npos) << dll;
        EXPECT_EQ (dll.rfind ("libgcc", 0), std::string::npos) << dll;
        EXPECT_EQ (dll.rfind ("libwinpthread", 0), std::string::npos) << dll;
        EXPECT_EQ (dll.rfind ("zlib", 0), std::string::npos) << dll;
        EXPECT_EQ (dll.rfind ("libpng", 0), std::string::npos) << dll;
        EXPECT_EQ (dll.rfind ("libjpeg", 0), std::string::npos) << dll;
    }

    FreeLibrary (module);
}

//==============================================================================
// VS_VERSIONINFO, read by its documented layout: each node is a length, a value
// length, a type (1 text, 0 binary), a UTF-16 key, padding to 32 bits, the
// value, padding, and the child nodes up to the node's length.
struct VersionNode
{
    std::string key;
    int type = -1;
    Bytes value;
    int valueLength = 0;
    std::vector<VersionNode> children;
    std::string text; // the value of a text node, without its terminator
};

// Rounds up to a multiple of four: 6 gives 8, 8 stays 8.
size_t alignedTo4 (size_t n) { return (n + 3) & ~(size_t) 3; }

// Little-endian: the low byte comes first. dword joins two such words the same way.
uint16_t word (const Bytes& b, size_t at) { return (uint16_t) (b[at] | (b[at + 1] << 8)); }

uint32_t dword (const Bytes& b, size_t at) { return (uint32_t) word (b, at) | ((uint32_t) word (b, at + 2) << 16); }

// Parses one node and, recursively, its children. limit is the parent's end; end returns start
// plus the node's length, unaligned. On false, error says what went wrong; each failure returns
// through a comma expression that sets error first.
bool parseVersionNode (const Bytes& b, size_t start, size_t limit, VersionNode& node, size_t& end, std::string& error)
{
    if (start + 6 > limit)
        return (error = "node header runs past its parent at " + std::to_string (start)), false;

    const size_t length = word (b, start);
    node.valueLength = word (b, start + 2);
    node.type = word (b, start + 4);
    end = start + length;

    // A length below 6 cannot hold the header; it also guarantees that each child ends past its
    // start, so the child loop below always advances.
    if (length < 6 || end > limit)
        return (error = "node length " + std::to_string (length) + " at " + std::to_string (start)), false;

    size_t at = start + 6;

    // The key is UTF-16 up to a zero character; non-ASCII characters become '?'.
    for (;; at += 2)
    {
        if (at + 2 > end)
            return (error = "unterminated key at " + std::to_string (start)), false;

        const auto c = word (b, at);

        if (c == 0)
            break;

        node.key += c < 0x80 ? (char) c : '?';
    }

    // Skips the terminator and pads to four bytes. Offsets count from the start of b, so the
    // alignment assumes the resource itself starts on a four-byte boundary.
    at = alignedTo4 (at + 2);
    // A text value's length counts UTF-16 characters, a binary one's counts bytes: "1.0.1" with
    // its terminator has valueLength 6 and takes 12 bytes.
    const size_t valueBytes = node.type == 1 ? 2 * (size_t) node.valueLength : (size_t) node.valueLength;

    if (at + valueBytes > end)
        return (error = "value of " + node.key + " runs past its node"), false;

    node.value.assign (b.begin() + (ptrdiff_t) at, b.begin() + (ptrdiff_t) (at + valueBytes));

    // Text stops at the first zero character, so the terminator is not part of node.text.
    if (node.type == 1)
        for (size_t i = 0; i + 1 < valueBytes && word (node.value, i) != 0; i += 2)
            node.text += word (node.value, i) < 0x80 ? (char) word (node.value, i) : '?';

    at = alignedTo4 (at + valueBytes);

    // Whatever follows the padded value up to the node's end is child nodes.
    while (at < end)
    {
        VersionNode child;
        size_t childEnd = 0;

        if (! parseVersionNode (b, at, end, child, childEnd, error))
            return false;

        node.children.push_back (std::move (child));
        // Children start on four-byte boundaries, so the next one begins at the aligned end of
        // this one.
        at = alignedTo4 (childEnd);
    }

    return true;
}

void expectVersionResource (const Bytes& resource)
{
    // 92 bytes is the smallest possible root: a 6-byte header, 32 bytes for "VS_VERSION_INFO" with
    // its terminator, padding to 40, then the 52-byte fixed structure.
    ASSERT_GE (resource.size(), 92u);

    VersionNode root;
    size_t end = 0;
    std::string error;
    // Only the root is parsed from offset 0; its children are reached through the recursion.
    ASSERT_TRUE (parseVersionNode (resource, 0, resource.size(), root, end, error)) << error;
    EXPECT_LE (end, resource.size());

    EXPECT_EQ (root.key, "VS_VERSION_INFO");
    EXPECT_EQ (root.type, 0);
    ASSERT_EQ (root.valueLength, 52); // VS_FIXEDFILEINFO: thirteen 32-bit fields
    ASSERT_EQ (root.value.size(), 52u);

    struct Field
    {
        const char* name;
        uint32_t expected;
    };

    // File version 1.0.1.0; product version, mask, flags, OS, type, subtype and date all zero.
    const Field fixed[] = {
        { "signature", 0xFEEF04BDu },     { "structure version", 0x00010000u },
        { "file version, high", 0x00010000u }, { "file version, low", 0x00010000u },
        { "product version, high", 0u },  { "product version, low", 0u },
        { "file flags mask", 0u },        { "file flags", 0u },
        { "file OS", 0u },                { "file type", 0u },
        { "file subtype", 0u },           { "file date, high", 0u },
        { "file date, low", 0u },
    };

    // Field i sits at byte 4 * i of the fixed structure.
    for (size_t i = 0; i < std::size (fixed); ++i)
        EXPECT_EQ (dword (root.value, 4 * i), fixed[i].expected) << fixed[i].name;

    // Exactly two children, in the order StringFileInfo then VarFileInfo.
    ASSERT_EQ (root.children.size(), 2u);
    const auto& stringInfo = root.children[0];
    const auto& varInfo = root.children[1];

    EXPECT_EQ (stringInfo.key, "StringFileInfo");
    ASSERT_EQ (stringInfo.children.size(), 1u) << "one string table only";

    const auto& table = stringInfo.children[0];
    EXPECT_EQ (table.key, "040904E4"); // US English, code page 1252

    std::map<std::string, std::string> strings;

    for (const auto& entry : table.children)
    {
        EXPECT_EQ (entry.type, 1) << entry.key;
        // The stored length counts characters including the terminator, so "1.0.1" must have
        // valueLength 6.
        EXPECT_EQ ((size_t) entry.valueLength, entry.text.size() + 1) << entry.key << ": the length counts the terminator";
        // emplace reports false for a key already present, catching duplicate entries.
        EXPECT_TRUE (strings.emplace (entry.key, entry.text).second) << entry.key << " appears twice";
    }

    const std::map<std::string, std::string> expectedStrings {
        { "CompanyName", vendorName },   { "FileDescription", productName }, { "FileVersion", versionString },
        { "ProductName", productName },  { "ProductVersion", versionString },
    };
    // The map must equal the expected one exactly, so an extra string entry fails as well as a
    // missing or wrong one.
    EXPECT_EQ (strings, expectedStrings);

    EXPECT_EQ (varInfo.key, "VarFileInfo");
    ASSERT_EQ (varInfo.children.size(), 1u);
    const auto& translation = varInfo.children[0];
    EXPECT_EQ (translation.key, "Translation");
    EXPECT_EQ (translation.type, 0);
    ASSERT_EQ (translation.value.size(), 4u);
    EXPECT_EQ (word (translation.value, 0), 0x0409);
    // The same language and code page as the string table's key "040904E4".
    EXPECT_EQ (word (translation.value, 2), 1252);
}

// The attributes of the first element with this tag inside the text.
std::map<std::string, std::string> attributesOf (const std::string& xml, const std::string& tag, int* count = nullptr)
{
    // The tag is followed by \b, so "assembly" does not match inside "<assemblyIdentity", where no
    // word boundary follows the y. [^>]* captures everything up to the closing bracket.
    std::map<std::string, std::string> attributes;
    const std::regex element ("<" + tag + R"(\b([^>]*)/?>)");
    // Attribute names may hold colons and dots, and only double-quoted values are read.
    const std::regex attribute (R"re(([A-Za-z_:][-A-Za-z0-9_:.]*)\s*=\s*"([^"]*)")re");

    auto elements = std::sregex_iterator (xml.begin(), xml.end(), element);

    // count covers every matching element, while the attributes come from the first one only.
    if (count != nullptr)
        *count = (int) std::distance (elements, std::sregex_iterator());

    if (elements == std::sregex_iterator())
        return attributes;

    const std::string inside = (*elements)[1].str();

    for (auto a = std::sregex_iterator (inside.begin(), inside.end(), attribute); a != std::sregex_iterator(); ++a)
        attributes[(*a)[1].str()] = (*a)[2].str();

    return attributes;
}

void expectManifest (const Bytes& resource)
{
    const std::string xml (resource.begin(), resource.end());
    ASSERT_FALSE (xml.empty());
    // rfind at position 0 only matches at the very start, so the declaration must begin the
    // resource.
    EXPECT_EQ (xml.rfind ("<?xml", 0), 0u) << xml;

    int assemblies = 0;
    const auto assembly = attributesOf (xml, "assembly", &assemblies);
    EXPECT_EQ (assemblies, 1);
    // at throws when the attribute is missing; GoogleTest reports the thrown exception as a
    // failure of the test.
    EXPECT_EQ (assembly.at ("manifestVersion"), "1.0");
    EXPECT_EQ (assembly.at ("xmlns"), "urn:schemas-microsoft-com:asm.v1");

    int levels = 0;
    const std::map<std::string, std::string> level { { "level", "asInvoker" }, { "uiAccess", "false" } };
    EXPECT_EQ (attributesOf (xml, "requestedExecutionLevel", &levels), level);
    EXPECT_EQ (levels, 1);

    int dependencies = 0, identities = 0;
    // Only the number of dependentAssembly elements is checked; their attributes are not.
    attributesOf (xml, "dependentAssembly", &dependencies);
    EXPECT_EQ (dependencies, 1);

    const std::map<std::string, std::string> commonControls {
        { "type", "win32" },           { "name", "Microsoft.Windows.Common-Controls" },
        { "version", "6.0.0.0" },      { "processorArchitecture", "*" },
        { "publicKeyToken", "6595b64144ccf1df" }, { "language", "*" },
    };
    // The first assemblyIdentity must be the common controls one; with a count of 1 there is no
    // other.
    EXPECT_EQ (attributesOf (xml, "assemblyIdentity", &identities), commonControls);
    EXPECT_EQ (identities, 1) << "the module names no assembly of its own and depends on one only";
}

//==============================================================================
// The resources, as Windows finds them inside the module.
struct ModuleResources
{
    // Ids found by enumerating each resource type, and the bytes loaded from the ids the tests
    // expect.
    std::vector<ULONG_PTR> versionIds, manifestIds;
    Bytes version, manifest;
};

// Called by EnumResourceNamesA for each name of a type; returning TRUE continues the enumeration.
BOOL CALLBACK collectName (HMODULE, LPCSTR, LPSTR name, LONG_PTR ids)
{
    // Named (not numbered) resources are collected as 0, which no test expects.
    reinterpret_cast<std::vector<ULONG_PTR>*> (ids)->push_back (IS_INTRESOURCE (name) ? (ULONG_PTR) name : 0);
    return TRUE;
}

// Looks the resource up by numeric id and type; an absent resource, or one that cannot be locked,
// yields empty bytes.
Bytes loadResource (HMODULE module, WORD type, WORD id)
{
    HRSRC found = FindResourceA (module, MAKEINTRESOURCEA (id), MAKEINTRESOURCEA (type));

    if (found == nullptr)
        return {};

    const auto* data = static_cast<const uint8_t*> (LockResource (LoadResource (module, found)));
    return data == nullptr ? Bytes() : Bytes (data, data + SizeofResource (module, found));
}

ModuleResources readModuleResources (const char* path)
{
    ModuleResources r;
    // LOAD_LIBRARY_AS_DATAFILE maps the file without running its entry point or resolving its
    // imports, so the resources are read without starting the plug-in.
    HMODULE module = LoadLibraryExA (path, nullptr, LOAD_LIBRARY_AS_DATAFILE);

    if (module == nullptr)
        return r;

    // 16 is RT_VERSION and 24 is RT_MANIFEST.
    EnumResourceNamesA (module, MAKEINTRESOURCEA (16), collectName, (LONG_PTR) &r.versionIds);
    EnumResourceNamesA (module, MAKEINTRESOURCEA (24), collectName, (LONG_PTR) &r.manifestIds);
    r.version = loadResource (module, 16, 1);
    // The bytes are copied out before FreeLibrary, so they outlive the mapping.
    r.manifest = loadResource (module, 24, 2);
    FreeLibrary (module);
    return r;
}

// A missing file reads as empty bytes, which the expectations then fail on.
Bytes readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return Bytes (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

TEST_P (EveryModule, HoldsOneVersionResourceAndOneManifest)
{
    const auto r = readModuleResources (GetParam().path);
    // One numbered version resource with id 1 and one manifest with id 2; a named resource would
    // be listed as 0.
    EXPECT_EQ (r.versionIds, std::vector<ULONG_PTR> { 1 });
    EXPECT_EQ (r.manifestIds, std::vector<ULONG_PTR> { 2 });
}

TEST_P (EveryModule, VersionResourceReadsBackFieldByField)
{
    {
        SCOPED_TRACE ("found in the loaded module");
        expectVersionResource (readModuleResources (GetParam().path).version);
    }
    {
        SCOPED_TRACE ("extracted by wrestool");
        // The extracted copy is named after the module's label with a .version extension.
        expectVersionResource (readFile (std::string (HARLUNE_RESOURCES_DIR) + "/" + GetParam().label + ".version"));
    }
}

TEST_P (EveryModule, ManifestAsksForTheInvokersLevelAndCommonControls6)
{
    {
        SCOPED_TRACE ("found in the loaded module");
        expectManifest (readModuleResources (GetParam().path).manifest);
    }
    {
        SCOPED_TRACE ("extracted by wrestool");
        expectManifest (readFile (std::string (HARLUNE_RESOURCES_DIR) + "/" + GetParam().label + ".manifest"));
    }
}

// The same values through the system's own version reader, which is what the
// Explorer's property sheet and most hosts use.
TEST_P (EveryModule, SystemVersionReaderAgrees)
{
    const char* path = GetParam().path;
    DWORD handle = 0;
    // The handle argument is filled in but not needed; GetFileVersionInfoA is given 0 instead.
    const DWORD size = GetFileVersionInfoSizeA (path, &handle);
    ASSERT_GT (size, 0u) << lastError();

    std::vector<char> info (size);
    ASSERT_TRUE (GetFileVersionInfoA (path, 0, size, info.data())) << lastError();

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root path "\\" returns the fixed structure; its length proves the whole structure is
    // there.
    ASSERT_TRUE (VerQueryValueA (info.data(), "\\", reinterpret_cast<void**> (&fixed), &length));
    ASSERT_EQ (length, sizeof (VS_FIXEDFILEINFO));
    EXPECT_EQ (fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ (fixed->dwFileVersionLS, 0x00010000u);
    EXPECT_EQ (fixed->dwProductVersionMS, 0u);
    EXPECT_EQ (fixed->dwProductVersionLS, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE (VerQueryValueA (info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**> (&translation), &length));
    ASSERT_EQ (length, 4u);
    EXPECT_EQ (translation[0], 0x0409);
    EXPECT_EQ (translation[1], 1252);

    const std::pair<const char*, const char*> strings[] = {
        { "CompanyName", vendorName },  { "FileDescription", productName }, { "FileVersion", versionString },
        { "ProductName", productName }, { "ProductVersion", versionString },
    };

    for (const auto& [key, expected] : strings)
    {
        char* value = nullptr;
        // The string table's key in the path must be the one the module holds, or the query fails.
        const auto query = std::string ("\\StringFileInfo\\040904E4\\") + key;
        ASSERT_TRUE (VerQueryValueA (info.data(), query.c_str(), reinterpret_cast<void**> (&value), &length)) << key;
        EXPECT_STREQ (value, expected) << key;
    }
}

// Every EveryModule test runs once per module, named by its label.
INSTANTIATE_TEST_SUITE_P (Each, EveryModule, ::testing::ValuesIn (modules), nameOf);

//==============================================================================
// The VST3 module's factory, as a Windows VST3 host reads it.
using namespace Steinberg;

// Loads the module and enters it as a Windows host does: InitDll, then the factory.
class Vst3Module : public ::testing::Test
{
protected:
    // Enters the module as a host does: InitDll first, then the factory. entered records a
    // successful InitDll, so TearDown calls ExitDll only then; an ASSERT here ends SetUp early,
    // and TearDown still runs with whatever was set.
    void SetUp() override
    {
        module = LoadLibraryA (HARLUNE_VST3_FILE);
        ASSERT_NE (module, nullptr) << HARLUNE_VST3_FILE << ": " << lastError();

        auto init = reinterpret_cast<bool (*)()> (GetProcAddress (module, "InitDll"));
        exitDll = reinterpret_cast<bool (*)()> (GetProcAddress (module, "ExitDll"));
        auto getFactory = reinterpret_cast<IPluginFactory* (PLUGIN_API*) ()> (GetProcAddress (module, "GetPluginFactory"));
        ASSERT_NE (init, nullptr);
        ASSERT_NE (exitDll, nullptr);
        ASSERT_NE (getFactory, nullptr);

        ASSERT_TRUE (init());
        entered = true;

        factory = getFactory();
        ASSERT_NE (factory, nullptr);
    }

    // Undoes SetUp in reverse: release the factory, leave through ExitDll, then unload.
    void TearDown() override
    {
        if (factory != nullptr)
            factory->release();

        if (entered)
            EXPECT_TRUE (exitDll());

        if (module != nullptr)
            FreeLibrary (module);
    }

    HMODULE module = nullptr;
    bool (*exitDll)() = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
};

TEST_F (Vst3Module, FactoryNamesTheMakerAndCarriesUnicodeClassInfo)
{
    PFactoryInfo info;
    // The factory info gives the vendor, the maker's website and email as the build defines them,
    // and the Unicode flag alone.
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_EQ (text (info.vendor), vendorName);
    EXPECT_EQ (text (info.url), HARLUNE_MAKER_WEBSITE);
    EXPECT_EQ (text (info.email), HARLUNE_MAKER_EMAIL);
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
}

TEST_F (Vst3Module, ListsTheComponentAndTheControllerWithWindowsOrderedIdentifiers)
{
    // Two classes, in the order component then controller, which the loop below relies on.
    ASSERT_EQ (factory->countClasses(), 2);

    struct Expected
    {
        const char* category;
        ClassId id;
    };

    const Expected expected[] = {
        { "Audio Module Class", componentClassId },
        { "Component Controller Class", controllerClassId },
    };

    IPluginFactory2* factory2 = nullptr;
    IPluginFactory3* factory3 = nullptr;
    // queryInterface adds a reference to each extra factory interface; both are released at the
    // end.
    ASSERT_EQ (factory->queryInterface (IPluginFactory2::iid, reinterpret_cast<void**> (&factory2)), kResultOk);
    ASSERT_EQ (factory->queryInterface (IPluginFactory3::iid, reinterpret_cast<void**> (&factory3)), kResultOk);

    for (int32 i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (expected[i].category);

        PClassInfo info;
        ASSERT_EQ (factory->getClassInfo (i, &info), kResultOk);
        // Identifiers are compared as hex text so a failure prints readable bytes.
        EXPECT_EQ (hex (toClassId (info.cid)), hex (expected[i].id));
        EXPECT_EQ (text (info.category), expected[i].category);
        EXPECT_EQ (text (info.name), productName);
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);

        PClassInfo2 info2;
        ASSERT_EQ (factory2->getClassInfo2 (i, &info2), kResultOk);
        EXPECT_EQ (hex (toClassId (info2.cid)), hex (expected[i].id));
        EXPECT_EQ (text (info2.subCategories), "Fx|Dynamics|Mastering");
        EXPECT_EQ (text (info2.vendor), vendorName);
        EXPECT_EQ (text (info2.version), versionString);
        EXPECT_EQ (text (info2.sdkVersion), "VST 3.8.0");
        EXPECT_EQ (info2.classFlags, 0u);

        PClassInfoW infoW;
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &infoW), kResultOk);
        EXPECT_EQ (hex (toClassId (infoW.cid)), hex (expected[i].id));
        EXPECT_EQ (text (infoW.name), productName);
        EXPECT_EQ (text (infoW.vendor), vendorName);
    }

    factory2->release();
    factory3->release();
}

TEST_F (Vst3Module, CreatesInstancesOnlyForItsOwnIdentifiers)
{
    struct Case
    {
        const char* label;
        ClassId id;
        const TUID& iid;
        bool created;
    };

    ClassId unknown = componentClassId;
    // Differs from the component's identifier in its last byte only.
    unknown[15] = 0x01;
    // The identifier as it reads on Linux: the same bytes, not swapped.
    const ClassId unswapped = componentIdAsWrittenOnLinux;

    const Case cases[] = {
        { "component", componentClassId, Vst::IComponent::iid, true },
        { "controller", controllerClassId, Vst::IEditController::iid, true },
        { "unknown identifier", unknown, Vst::IComponent::iid, false },
        { "identifier in the other byte order", unswapped, Vst::IComponent::iid, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        void* object = nullptr;
        // createInstance takes the class identifier as a pointer to its 16 bytes.
        const auto result = factory->createInstance (reinterpret_cast<FIDString> (c.id.data()), c.iid, &object);

        // Both the result and the pointer must agree with the case, so an instance returned
        // alongside an error also fails.
        EXPECT_EQ (result == kResultOk, c.created);
        EXPECT_EQ (object != nullptr, c.created);

        // Each created object is released so the factory holds no instance when TearDown calls
        // ExitDll.
        if (object != nullptr)
            static_cast<FUnknown*> (object)->release();
    }
}

// The audio component's identifier, read from the VST3 module's factory.
bool readVst3ComponentId (ClassId& id, std::string& error)
{
    // Loads and enters the VST3 module on its own, outside the Vst3Module fixture, so the VST 2.4
    // tests can compare against it. Class index 0 is the component, as the factory test above
    // checks.
    HMODULE module = LoadLibraryA (HARLUNE_VST3_FILE);

    if (module == nullptr)
        return (error = lastError()), false;

    auto init = reinterpret_cast<bool (*)()> (GetProcAddress (module, "InitDll"));
    auto exit = reinterpret_cast<bool (*)()> (GetProcAddress (module, "ExitDll"));
    auto getFactory = reinterpret_cast<IPluginFactory* (PLUGIN_API*) ()> (GetProcAddress (module, "GetPluginFactory"));
    bool found = false;

    if (init != nullptr && exit != nullptr && getFactory != nullptr && init())
    {
        if (auto* factory = getFactory())
        {
            PClassInfo info;

            if (factory->getClassInfo (0, &info) == kResultOk)
            {
                id = toClassId (info.cid);
                found = true;
            }

            factory->release();
        }

        // ExitDll runs only after a successful InitDll, whatever happened with the factory.
        exit();
    }

    FreeLibrary (module);

    if (! found)
        error = "the VST3 module gave no component identifier";

    return found;
}

//==============================================================================
// The VST 2.4 module, through VSTPluginMain and a host callback of our own.
struct HostCall
{
    int opcode;
    bool withEffect;
};

// The callback is a plain function pointer with no context, so what it records and answers lives
// in globals; Vst2Module::SetUp resets both.
std::vector<HostCall> hostCalls;
t_fstPtrInt versionAnswer = 2400;

t_fstPtrInt VSTCALLBACK hostCallback (AEffect* effect, int opcode, int, t_fstPtrInt, void*, float)
{
    hostCalls.push_back ({ opcode, effect != nullptr });
    // Only the version query gets an answer; every other opcode returns 0.
    return opcode == audioMasterVersion ? versionAnswer : 0;
}

using PluginMain = AEffect* (VSTCALLBACK*) (audioMasterCallback);

class Vst2Module : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = LoadLibraryA (HARLUNE_VST2_FILE);
        ASSERT_NE (module, nullptr) << HARLUNE_VST2_FILE << ": " << lastError();
        main = reinterpret_cast<PluginMain> (GetProcAddress (module, "VSTPluginMain"));
        ASSERT_NE (main, nullptr);
        hostCalls.clear();
        versionAnswer = 2400;
    }

    // Suspends first if a test resumed the effect, then closes it; no effect means nothing to
    // close.
    void TearDown() override
    {
        if (effect != nullptr)
        {
            if (resumed)
                dispatch (effMainsChanged, 0, 0);

            dispatch (effClose);
        }

        if (module != nullptr)
            FreeLibrary (module);
    }

    // The flags are read before effOpen, so a change made during open shows against the value
    // checked later.
    void open()
    {
        effect = main (hostCallback);
        ASSERT_NE (effect, nullptr);
        flagsAtCreation = effect->flags;
        dispatch (effOpen);
    }

    // Every opcode goes through the effect's own dispatcher with the same argument order a host
    // uses.
    t_fstPtrInt dispatch (int opcode, int index = 0, t_fstPtrInt value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher (effect, opcode, index, value, ptr, opt);
    }

    // The buffer is filled with 0x7F rather than zeros, so an answer that writes no terminator
    // does not read as a clean empty string.
    std::string stringAnswer (int opcode)
    {
        char buffer[256];
        std::memset (buffer, 0x7F, sizeof (buffer));
        dispatch (opcode, 0, 0, buffer);
        return text (buffer);
    }

    HMODULE module = nullptr;
    PluginMain main = nullptr;
    AEffect* effect = nullptr;
    t_fstPtrInt flagsAtCreation = 0;
    bool resumed = false;
};

TEST_F (Vst2Module, GivesNoEffectToAHostWhoseVersionQueryAnswersZero)
{
    // A host answering 0 to the version query must get no effect, and may receive no other call on
    // the way.
    versionAnswer = 0;
    EXPECT_EQ (main (hostCallback), nullptr);

    ASSERT_FALSE (hostCalls.empty());

    for (const auto& call : hostCalls)
    {
        EXPECT_EQ (call.opcode, audioMasterVersion) << "nothing but the version query may reach such a host";
        EXPECT_FALSE (call.withEffect);
    }
}

TEST_F (Vst2Module, EffectRecordAndIdentityAnswers)
{
    // open asserts internally, which only leaves open itself, so ASSERT_NO_FATAL_FAILURE stops the
    // test when it failed.
    ASSERT_NO_FATAL_FAILURE (open());

    EXPECT_EQ (effect->magic, fourCC ("VstP"));
    EXPECT_EQ (effect->numPrograms, 1);
    EXPECT_EQ (effect->numParams, 4);
    EXPECT_EQ (effect->numInputs, 2);
    EXPECT_EQ (effect->numOutputs, 2);
    EXPECT_EQ (effect->initialDelay, 0);
    EXPECT_EQ (effect->uniqueID, fourCC ("Qzuf"));
    EXPECT_EQ (effect->version, versionCode);
    // Editor, replacing, program chunks, no sound in stop, double replacing.
    EXPECT_EQ (flagsAtCreation, 0x1231);
    EXPECT_EQ (effect->flags, 0x1231);

    EXPECT_EQ (stringAnswer (effGetEffectName), productName);
    EXPECT_EQ (stringAnswer (effGetProductString), productName);
    EXPECT_EQ (stringAnswer (effGetVendorString), vendorName);
    EXPECT_EQ (dispatch (effGetVendorVersion), versionCode);
    EXPECT_EQ (dispatch (effGetPlugCategory), 1);
    EXPECT_EQ (dispatch (effGetVstVersion), 2400);

    const char* parameterNames[] = { "Enable", "Amount", "Snap", "Output" };

    for (int i = 0; i < 4; ++i)
    {
        char name[256];
        // Filled as in stringAnswer, so a name without a terminator cannot pass.
        std::memset (name, 0x7F, sizeof (name));
        dispatch (effGetParamName, i, 0, name);
        EXPECT_EQ (text (name), parameterNames[i]) << "parameter " << i;
    }
}

TEST_F (Vst2Module, HandsOutTheVst3ComponentIdentifierOnRequest)
{
    ClassId fromVst3Module {};
    std::string error;
    ASSERT_TRUE (readVst3ComponentId (fromVst3Module, error)) << error;
    // The VST3 module's identifier is checked first against the expected bytes; the VST 2.4 effect
    // must then hand out those same bytes.
    EXPECT_EQ (hex (fromVst3Module), hex (componentClassId));

    ASSERT_NO_FATAL_FAILURE (open());

    // Both four-character indexes must answer; the buffer is filled with 0xEE so any byte left
    // unwritten shows.
    for (const char* index : { "stCA", "stCa" })
    {
        SCOPED_TRACE (index);
        ClassId buffer;
        buffer.fill (0xEE);
        EXPECT_EQ (dispatch (effVendorSpecific, fourCC (index), fourCC ("FUID"), buffer.data()), 1);
        EXPECT_EQ (hex (buffer), hex (fromVst3Module));
    }
}

// Pins and speakers, asked as a host asks after choosing the track's layout.
class Vst2PinsAndSpeakers : public Vst2Module,
                          public ::testing::WithParamInterface<vst2::LayoutCase>
{
};

TEST_P (Vst2PinsAndSpeakers, DescribeTheLayoutTheHostChose)
{
    ASSERT_NO_FATAL_FAILURE (open());
    vst2::expectLayoutAnswers ([this] (int opcode, int index, t_fstPtrInt value, void* ptr) { return dispatch (opcode, index, value, ptr); },
                               GetParam());
}

INSTANTIATE_TEST_SUITE_P (Layout, Vst2PinsAndSpeakers, ::testing::ValuesIn (vst2::layoutCases()), vst2::layoutName);

// The effect's audio callbacks against the output computed on the build machine.
struct Vst2AudioCase
{
    const char* referenceName;
    bool enable;
};

void PrintTo (const Vst2AudioCase& c, std::ostream* os) { *os << c.referenceName << (c.enable ? "" : ", Enable off"); }

class Vst2Audio : public Vst2Module,
                  public ::testing::WithParamInterface<Vst2AudioCase>
{
protected:
    template <typename Sample>
    void run (const harlune::reference::Case& c, const harlune::reference::File& file)
    {
        using namespace harlune::reference;
        const bool doublePrecision = std::is_same_v<Sample, double>;

        // Precision is set while the effect is still suspended and must be accepted with 1; the
        // sample rate travels in the float argument and the block size in the value argument.
        ASSERT_EQ (dispatch (effSetProcessPrecision, 0, doublePrecision ? kVstProcessPrecision64 : kVstProcessPrecision32), 1);
        dispatch (effSetSampleRate, 0, 0, nullptr, (float) sampleRate);
        dispatch (effSetBlockSize, 0, blockSize);

        // Enable is always written here, unlike in the host test, since the disabled cases share
        // reference names with the enabled ones.
        effect->setParameter (effect, 0, GetParam().enable ? 1.0f : 0.0f);

        if (! c.keepDefaults)
        {
            effect->setParameter (effect, 1, c.amount);
            effect->setParameter (effect, 2, c.snap);
            effect->setParameter (effect, 3, c.output);
        }

        const float expectedValues[] = { GetParam().enable ? 1.0f : 0.0f, c.amount, c.snap, c.output };

        for (int i = 0; i < 4; ++i)
            ASSERT_EQ (effect->getParameter (effect, i), expectedValues[i]) << "parameter " << i;

        // A value of 1 resumes the effect; resumed tells TearDown to suspend it before closing.
        dispatch (effMainsChanged, 0, 1);
        resumed = true;

        // Inputs and outputs are separate buffers, because the replacing callbacks write to the
        // outputs, not in place.
        std::vector<Sample> in[2], out[2];
        Sample* inputs[2];
        Sample* outputs[2];

        for (int ch = 0; ch < 2; ++ch)
        {
            in[ch].resize (blockSize);
            out[ch].resize (blockSize);
            inputs[ch] = in[ch].data();
            outputs[ch] = out[ch].data();
        }

        int mismatches = 0;
        double largestDifference = 0.0;

        for (int b = 0; b < numBlocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < blockSize; ++k)
                {
                    in[ch][(size_t) k] = (Sample) file.input[(size_t) ch][(size_t) (b * blockSize + k)];
                    // Every output starts at 12345, so any sample the effect fails to write shows
                    // as a mismatch.
                    out[ch][(size_t) k] = (Sample) 12345;
                }

            // if constexpr picks the callback at compile time, so only the one matching Sample is
            // compiled.
            if constexpr (doublePrecision)
                effect->processDoubleReplacing (effect, inputs, outputs, blockSize);
            else
                effect->processReplacing (effect, inputs, outputs, blockSize);

            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < blockSize; ++k)
                {
                    const auto n = (size_t) (b * blockSize + k);
                    const Sample actual = out[ch][(size_t) k];

                    if (! GetParam().enable)
                    {
                        // Bitwise, as in the host test: with Enable off each output sample must
                        // equal its input exactly.
                        if (std::memcmp (&actual, &in[ch][(size_t) k], sizeof (Sample)) != 0 && mismatches++ < 5)
                            ADD_FAILURE() << "Enable off changed channel " << ch << " sample " << n;
                        continue;
                    }

                    const double expected = file.output[(size_t) ch][n];
                    largestDifference = std::max (largestDifference, std::abs ((double) actual - expected));

                    if (! matches (actual, expected) && mismatches++ < 5)
                        ADD_FAILURE() << "channel " << ch << " sample " << n << ": " << actual << " instead of " << expected;
                }
        }

        EXPECT_EQ (mismatches, 0) << "largest difference " << largestDifference;
    }
};

TEST_P (Vst2Audio, MatchesTheBuildMachinesOutput)
{
    using namespace harlune::reference;
    const Case* c = nullptr;

    // Finds the reference case by name; if no name matches, c stays null and the assertion below
    // stops the test.
    for (const auto& candidate : cases)
        if (std::strcmp (candidate.name, GetParam().referenceName) == 0)
            c = &candidate;

    ASSERT_NE (c, nullptr);
    // Only stereo references can be used, since run always feeds two channels.
    ASSERT_EQ (c->channels, 2) << "the VST 2.4 effect is stereo only";

    File file;
    ASSERT_TRUE (file.read (std::string (HARLUNE_REFERENCE_DIR) + "/" + c->name + ".ref")) << file.error;

    ASSERT_NO_FATAL_FAILURE (open());

    if (c->singlePrecision)
        run<float> (*c, file);
    else
        run<double> (*c, file);
}

// Each name must match an entry of reference::cases; the disabled cases reuse two of the enabled
// names.
INSTANTIATE_TEST_SUITE_P (Reference,
                          Vst2Audio,
                          ::testing::Values (Vst2AudioCase { "StereoDoubleDefaults", true },
                                             Vst2AudioCase { "StereoFloatDefaults", true },
                                             Vst2AudioCase { "StereoDoubleHot", true },
                                             Vst2AudioCase { "StereoDoubleDefaults", false },
                                             Vst2AudioCase { "StereoFloatDefaults", false }),
                          [] (const ::testing::TestParamInfo<Vst2AudioCase>& info)
                          { return std::string (info.param.referenceName) + (info.param.enable ? "" : "EnableOff"); });

//==============================================================================
// States that no version of the plug-in wrote (HostileStates.h), restored into
// the VST3 component and as VST 2.4 chunks, exactly as on the build machine. The
// component's own saved state shows whether anything changed: it carries every
// parameter and the bypass.
namespace hostile = harlune::test::hostile;

// Snap is written as 0.6 in single precision widened to double, which is 0.6000000238418579.
const std::string defaultSettingsText =
    R"(<?xml version="1.0" encoding="UTF-8"?> <MYPLUGINSETTINGS hlEnable="1" hlAmount="0.5" hlSnap="0.6000000238418579" hlOutput="0.5"/>)";

// Wraps the default settings text, and a private block holding a bypass that is off, in a bank
// record and a header, in that order from the inside out.
Bytes defaultFramedState()
{
    return hostile::headerBlockOf (hostile::bankRecordOf (
        hostile::concat ({ hostile::settingsChunkOf (defaultSettingsText), hostile::privateBlockOf (hostile::bypassTree (false)) })));
}

// The four values as a saved state's settings text gives them; NaN when one is missing.
std::vector<double> valuesInState (const Bytes& state)
{
    // Each attribute's first occurrence is read with strtod from just after its opening quote, so
    // hlAmount="0.25" gives 0.25.
    const std::string text (state.begin(), state.end());
    std::vector<double> values;

    for (const char* attribute : { "hlEnable=\"", "hlAmount=\"", "hlSnap=\"", "hlOutput=\"" })
    {
        const auto at = text.find (attribute);
        values.push_back (at == std::string::npos ? std::nan ("") : std::strtod (text.c_str() + at + std::strlen (attribute), nullptr));
    }

    return values;
}

std::string labelOf (const ::testing::TestParamInfo<hostile::LabelledState>& p) { return p.param.label; }

// A component, initialised and holding settings that differ from the defaults
// (restored from a chunk), so that a hostile state that restores anything shows.
class Vst3ComponentState : public Vst3Module
{
protected:
    // A fatal failure in the base SetUp only returns from it, so it is checked before the factory
    // is used. heldState must differ from freshState, or a hostile state that reset everything to
    // defaults would go unnoticed.
    void SetUp() override
    {
        Vst3Module::SetUp();

        if (HasFatalFailure())
            return;

        ASSERT_EQ (factory->createInstance (reinterpret_cast<FIDString> (componentClassId.data()), Vst::IComponent::iid,
                                            reinterpret_cast<void**> (&component)),
                   kResultOk);
        ASSERT_NE (component, nullptr);
        ASSERT_EQ (component->initialize (nullptr), kResultOk);

        freshState = state();
        ASSERT_EQ (restore (hostile::settingsChunkOf (hostile::validSettingsText()), "the held settings"), kResultOk);
        heldState = state();
        ASSERT_NE (heldState, freshState);
    }

    // The component is terminated and released before the base releases the factory and leaves the
    // module.
    void TearDown() override
    {
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }

        Vst3Module::TearDown();
    }

    // EXPECT rather than ASSERT, so a failed save still returns the stream's content, possibly
    // empty, for the caller's comparison.
    Bytes state()
    {
        MemoryStream stream;
        EXPECT_EQ (component->getState (&stream), kResultOk);
        return stream.content();
    }

    // finishesWithin bounds the restore by hangLimit, so a state that loops forever fails with the
    // label instead of stalling the run.
    tresult restore (const Bytes& bytes, const std::string& label)
    {
        return finishesWithin (hangLimit, "restoring the state " + label, [&]
        {
            MemoryStream stream (bytes);
            return component->setState (&stream);
        });
    }

    // A valid state restores exactly afterwards, and audio comes back finite.
    void expectStillUsable()
    {
        // The default state must restore to exactly what a fresh component saves, byte for byte,
        // after whatever came before.
        ASSERT_EQ (restore (defaultFramedState(), "a valid state afterwards"), kResultOk);
        EXPECT_EQ (state(), freshState);

        expectFiniteStereoAudio (*component, 20);
    }

    Vst::IComponent* component = nullptr;
    Bytes freshState, heldState;
};

class HostileComponentStates : public Vst3ComponentState,
                               public ::testing::WithParamInterface<hostile::LabelledState>
{
};

TEST_P (HostileComponentStates, AreRefusedAndChangeNothing)
{
    // The answer must be kResultFalse exactly, and the saved state must still equal the held one.
    EXPECT_EQ (restore (GetParam().bytes, GetParam().label), kResultFalse);
    EXPECT_EQ (state(), heldState);
    expectStillUsable();
}

INSTANTIATE_TEST_SUITE_P (Vst3, HostileComponentStates, ::testing::ValuesIn (hostile::hostileComponentStates()), labelOf);

//==============================================================================
// Host calls that the module's fronts check before the client layer sees them.
namespace
{
// One stereo block through `component`, set up with the maximum `announced`.
std::vector<float> blockThrough (Vst::IComponent& component, int32 announced, int32 numSamples, tresult& answer)
{
    // Runs one process call of numSamples on a component set up with announced as its maximum
    // block size. Outputs start at 7.0 so unwritten samples show; buffers hold at least one
    // sample, so zero or negative counts still give valid pointers. Returns left then right: 4099
    // samples give 8198 values.
    Vst::IAudioProcessor* processor = nullptr;
    component.queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor));
    std::vector<float> in[2], out[2];

    if (processor == nullptr)
    {
        answer = kNoInterface;
        return {};
    }

    // Realtime mode, 32-bit samples, the announced maximum, and a 48 kHz rate.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, announced, 48000.0 };
    processor->setupProcessing (setup);
    component.activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component.activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    component.setActive (true);
    processor->setProcessing (true);

    for (int ch = 0; ch < 2; ++ch)
    {
        in[ch].resize ((size_t) std::max (numSamples, 1));
        out[ch].assign ((size_t) std::max (numSamples, 1), 7.0f);

        for (size_t i = 0; i < in[ch].size(); ++i)
            in[ch][i] = (float) (0.9 * std::sin (0.03 * (double) (i + 1) * (ch + 1)));
    }

    float* inputs[2] = { in[0].data(), in[1].data() };
    float* outputs[2] = { out[0].data(), out[1].data() };
    Vst::AudioBusBuffers inputBus, outputBus;
    inputBus.numChannels = outputBus.numChannels = 2;
    inputBus.channelBuffers32 = inputs;
    outputBus.channelBuffers32 = outputs;

    Vst::ProcessData data;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;
    answer = processor->process (data);

    // Processing stops and the component deactivates in the reverse order of starting.
    processor->setProcessing (false);
    component.setActive (false);
    processor->release();

    std::vector<float> both (out[0]);
    both.insert (both.end(), out[1].begin(), out[1].end());
    return both;
}
} // namespace

TEST_F (Vst3ComponentState, BlocksLongerThanAnnouncedSoundAsIfTheyHadBeenAnnounced)
{
    Vst::IComponent* reference = nullptr;
    ASSERT_EQ (factory->createInstance (reinterpret_cast<FIDString> (componentClassId.data()), Vst::IComponent::iid,
                                        reinterpret_cast<void**> (&reference)),
               kResultOk);
    ASSERT_EQ (reference->initialize (nullptr), kResultOk);
    // restore acts on the fixture's component, not on reference, bringing it back to the defaults
    // that the freshly created reference holds.
    ASSERT_EQ (restore (hostile::settingsChunkOf (defaultSettingsText), "the default settings"), kResultOk);

    // Each announced maximum, including 0, -1 and the largest int32, is run with a 4099-sample
    // block and compared against a component that announced 4099.
    for (int32 announced : { 64, 1, 0, -1, std::numeric_limits<int32>::max() })
    {
        SCOPED_TRACE (announced);
        tresult answer = kResultFalse, referenceAnswer = kResultFalse;
        const auto out = blockThrough (*component, announced, 4099, answer);
        const auto expected = blockThrough (*reference, 4099, 4099, referenceAnswer);
        EXPECT_EQ (answer, kResultOk);
        ASSERT_EQ (referenceAnswer, kResultOk);
        ASSERT_EQ (out.size(), expected.size());
        // The comparison is bitwise over both channels, so the announcement may not change a
        // single sample.
        EXPECT_EQ (std::memcmp (out.data(), expected.data(), out.size() * sizeof (float)), 0);

        // Each run starts from the same engine state.
        component->setActive (true);
        component->setActive (false);
        reference->setActive (true);
        reference->setActive (false);
    }

    tresult answer = kResultOk;
    // A negative count must be refused with kInvalidArgument, and both one-sample outputs must
    // still hold 7.0.
    const auto untouched = blockThrough (*component, 256, -5, answer);
    EXPECT_EQ (answer, kInvalidArgument);
    EXPECT_TRUE (std::all_of (untouched.begin(), untouched.end(), [] (float v) { return v == 7.0f; }));

    // The reference component is not owned by the fixture, so it is terminated and released here.
    reference->terminate();
    reference->release();
}

TEST_F (Vst3ComponentState, ArrangementsAndIndicesTheLayerWouldFailOnAreRefused)
{
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor)), kResultOk);
    ASSERT_EQ (component->queryInterface (Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)), kResultOk);

    // An arrangement with only bit 63 set must be refused, while plain stereo must be accepted
    // with kResultTrue.
    Vst::SpeakerArrangement topBit = (Vst::SpeakerArrangement) 1 << 63, stereo = Vst::SpeakerArr::kStereo;
    EXPECT_EQ (processor->setBusArrangements (&topBit, 1, &topBit, 1), kResultFalse);
    EXPECT_EQ (processor->setBusArrangements (&stereo, 1, &stereo, 1), kResultTrue);

    Vst::UnitInfo unit {};
    EXPECT_EQ (units->getUnitInfo (std::numeric_limits<int32>::min(), unit), kInvalidArgument);
    EXPECT_EQ (units->getUnitInfo (0, unit), kResultOk);

    Vst::IEditController* controller = nullptr;
    ASSERT_EQ (factory->createInstance (reinterpret_cast<FIDString> (controllerClassId.data()), Vst::IEditController::iid,
                                        reinterpret_cast<void**> (&controller)),
               kResultOk);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);
    Vst::ParameterInfo info {};

    // Index 5 is one past the five host parameters; -1 and the smallest int32 must be refused the
    // same way.
    for (int32 index : { 5, -1, std::numeric_limits<int32>::min() })
        EXPECT_EQ (controller->getParameterInfo (index, info), kInvalidArgument) << index;

    // Parameter 0 exists, so this refusal is due to the NaN value itself.
    EXPECT_EQ (controller->setParamNormalized (0, std::numeric_limits<double>::quiet_NaN()), kInvalidArgument);
    controller->terminate();
    controller->release();

    units->release();
    processor->release();
    expectStillUsable();
}

TEST_F (Vst3ComponentState, CutCopiesOfItsOwnStateAreRefused)
{
    // Each cut copy must be refused; ASSERT stops at the first that changes the held state, since
    // later copies would then be judged against a moved baseline.
    const auto copies = hostile::damagedCopies (heldState);

    for (const auto& copy : copies.cut)
    {
        SCOPED_TRACE (copy.label);
        EXPECT_EQ (restore (copy.bytes, copy.label), kResultFalse);
        ASSERT_EQ (state(), heldState);
    }

    expectStillUsable();
}

class HostileSettingsChunks : public Vst3ComponentState,
                              public ::testing::WithParamInterface<hostile::LabelledState>
{
};

TEST_P (HostileSettingsChunks, LeaveTheParametersInRangeAndTheComponentUsable)
{
    const std::string text (GetParam().bytes.begin(), GetParam().bytes.end());

    // Each text is tried with and without a terminating zero; the restore's answer is not checked,
    // only that every value saved afterwards is a number from 0 to 1.
    for (bool terminated : { true, false })
    {
        SCOPED_TRACE (terminated ? "with its terminating zero" : "without a terminating zero");
        restore (hostile::settingsChunkOf (text, terminated), GetParam().label);

        for (double value : valuesInState (state()))
        {
            EXPECT_FALSE (std::isnan (value));
            EXPECT_GE (value, 0.0);
            EXPECT_LE (value, 1.0);
        }
    }

    expectStillUsable();
}

INSTANTIATE_TEST_SUITE_P (Vst3, HostileSettingsChunks, ::testing::ValuesIn (hostile::hostileSettingsTexts()), labelOf);

class HostileVst2Chunks : public Vst2Module,
                          public ::testing::WithParamInterface<hostile::LabelledState>
{
};

TEST_P (HostileVst2Chunks, LeaveTheParametersInRangeAndTheEffectUsable)
{
    ASSERT_NO_FATAL_FAILURE (open());
    vst2::expectChunkLeavesParametersInRange (
        effect, [this] (int opcode, int index, t_fstPtrInt value, void* ptr) { return dispatch (opcode, index, value, ptr); },
        GetParam());

    // After a hostile chunk, a valid one must still restore: its values are expected within 1e-6
    // of 0, 0.25, 1 and 0.
    auto valid = hostile::settingsChunkOf (hostile::validSettingsText());
    dispatch (effSetChunk, 0, (t_fstPtrInt) valid.size(), valid.data());
    const float expected[] = { 0.0f, 0.25f, 1.0f, 0.0f };

    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (effect->getParameter (effect, i), expected[i], 1.0e-6f) << "parameter " << i;

    constexpr int blockSize = 256;
    dispatch (effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch (effSetBlockSize, 0, blockSize);
    dispatch (effMainsChanged, 0, 1);
    resumed = true;

    std::vector<float> in[2], out[2];
    float* inputs[2];
    float* outputs[2];

    for (int ch = 0; ch < 2; ++ch)
    {
        // A constant 0.5 input for eight blocks of 256; every output must be finite.
        in[ch].assign (blockSize, 0.5f);
        out[ch].resize (blockSize);
        inputs[ch] = in[ch].data();
        outputs[ch] = out[ch].data();
    }

    for (int block = 0; block < 8; ++block)
    {
        effect->processReplacing (effect, inputs, outputs, blockSize);

        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < blockSize; ++k)
                ASSERT_TRUE (std::isfinite (out[ch][(size_t) k])) << "block " << block << ", channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Vst2, HostileVst2Chunks, ::testing::ValuesIn (hostile::hostileSettingsTexts()), labelOf);

//==============================================================================
// The VST 2.4 module's checks in front of the client layer (Vst2HostileHost.h),
// as on the build machine: every case on a fresh effect.
class HostileVst2Calls : public Vst2Module,
                         public ::testing::WithParamInterface<vst2::HostileCall>
{
};

TEST_P (HostileVst2Calls, ReturnAndLeaveTheEffectUsable)
{
    ASSERT_NO_FATAL_FAILURE (open());
    // Each hostile call runs on a freshly opened effect, which must still work afterwards.
    GetParam().call (effect);
    vst2::expectStillUsable (effect);
}

INSTANTIATE_TEST_SUITE_P (Vst2, HostileVst2Calls, ::testing::ValuesIn (vst2::hostileCalls()), vst2::hostileCallName);

class OversizedVst2Blocks : public Vst2Module,
                            public ::testing::WithParamInterface<vst2::Render>
{
protected:
    template <typename Sample>
    void expectSameAsRightlyAnnounced()
    {
        // The effect under test is set up with a small block size first and then given larger
        // blocks; a second effect from the same entry point, announced rightly, renders the
        // reference, and is closed here since TearDown only closes the fixture's own effect.
        vst2::prepareSmallFirst (effect, GetParam());
        const auto actual = vst2::render<Sample> (effect, GetParam());

        auto* reference = main (hostCallback);
        ASSERT_NE (reference, nullptr);
        vst2::call (reference, effOpen);
        const auto expected = vst2::render<Sample> (reference, vst2::announcedRightly (GetParam()));
        vst2::call (reference, effClose);

        vst2::expectSameAudio (actual, expected);
        vst2::expectFiniteAndAudible (actual);
    }
};

TEST_P (OversizedVst2Blocks, SoundExactlyAsAfterTheRightAnnouncement)
{
    ASSERT_NO_FATAL_FAILURE (open());

    if (GetParam().doublePrecision)
        expectSameAsRightlyAnnounced<double>();
    else
        expectSameAsRightlyAnnounced<float>();
}

INSTANTIATE_TEST_SUITE_P (Vst2, OversizedVst2Blocks, ::testing::ValuesIn (vst2::oversizedBlockRenders()), vst2::renderName);

class RefusedVst2Blocks : public Vst2Module,
                          public ::testing::WithParamInterface<vst2::RefusedBlock>
{
};

TEST_P (RefusedVst2Blocks, WriteNothingInEitherPrecision)
{
    ASSERT_NO_FATAL_FAILURE (open());

    // Both precisions run on one effect; precision is set only while it is suspended, which the
    // suspend at the end of each pass ensures.
    for (bool doublePrecision : { false, true })
    {
        SCOPED_TRACE (doublePrecision ? "double" : "float");
        ASSERT_EQ (dispatch (effSetProcessPrecision, 0, doublePrecision ? kVstProcessPrecision64 : kVstProcessPrecision32), 1);
        dispatch (effSetSampleRate, 0, 0, nullptr, 48000.0f);
        dispatch (effSetBlockSize, 0, 512);
        dispatch (effMainsChanged, 0, 1);

        if (doublePrecision)
            vst2::expectBlockRefused<double> (effect, GetParam());
        else
            vst2::expectBlockRefused<float> (effect, GetParam());

        // Suspends again so the next pass can change precision; resumed stays false, so TearDown
        // does not suspend twice.
        dispatch (effMainsChanged, 0, 0);
    }

    vst2::expectStillUsable (effect);
}

INSTANTIATE_TEST_SUITE_P (Vst2, RefusedVst2Blocks, ::testing::ValuesIn (vst2::refusedBlocks()), vst2::refusedBlockName);
} // namespace

int main (int argc, char** argv)
{
    // Plain line ends, so that the build machine's tools read the test list.
    _setmode (_fileno (stdout), _O_BINARY);
    testing::InitGoogleTest (&argc, argv);
    // Unlike the host tests, these run through RUN_ALL_TESTS directly, since each fixture loads
    // its module itself.
    return RUN_ALL_TESTS();
}
