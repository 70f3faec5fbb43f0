#pragma once

// States that a host may hand a plug-in to restore and that no version of the
// plug-in ever wrote: damaged, cut short, or made to lead a reader astray. Each
// module test drives them through its own format's restore call.
//
//   hostileComponentStates()  the VST3 component's framing: the VST 2.4 headers
//                             ("VstW", the "CcnK" bank record), a whole "VST3"
//                             preset file, the client layer's private block and
//                             the value tree inside it. None of them is a state
//                             to restore: each must be refused and change nothing.
//   damagedCopies (state)     a valid framed state cut at every length and with
//                             each of its length fields bent.
//   hostileSettingsTexts()    XML texts for the processor's chunk that a lenient
//                             or recursive reader stumbles over; wrapped as a
//                             chunk with settingsChunkOf.
//
// Plain C++, so that the Windows tests can use it too.

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace harlune::test::hostile
{
using StateBytes = std::vector<uint8_t>;

struct LabelledState
{
    std::string label;
    StateBytes bytes;
};

// How GoogleTest names a case in its messages.
inline void PrintTo (const LabelledState& s, std::ostream* os) { *os << s.label << " (" << s.bytes.size() << " bytes)"; }

//==============================================================================
// Byte by byte: GCC 12 takes a range insert into a vector that is still empty
// for a write into no room (-Wstringop-overflow), though it allocates first.
inline void appendText (StateBytes& b, const std::string& text)
{
    for (const char c : text)
        b.push_back ((uint8_t) c);
}

inline void appendBigEndian32 (StateBytes& b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back ((uint8_t) (v >> shift));
}

inline void appendLittleEndian32 (StateBytes& b, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        b.push_back ((uint8_t) (v >> shift));
}

inline void appendLittleEndian64 (StateBytes& b, uint64_t v)
{
    appendLittleEndian32 (b, (uint32_t) v);
    appendLittleEndian32 (b, (uint32_t) (v >> 32));
}

inline void putBigEndian32 (StateBytes& b, size_t at, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i)
        b[at + i] = (uint8_t) (v >> (24 - 8 * i));
}

inline void putLittleEndian64 (StateBytes& b, size_t at, uint64_t v)
{
    for (size_t i = 0; i < 8; ++i)
        b[at + i] = (uint8_t) (v >> (8 * i));
}

inline uint32_t fourCC (const char* code)
{
    return ((uint32_t) (uint8_t) code[0] << 24) | ((uint32_t) (uint8_t) code[1] << 16)
         | ((uint32_t) (uint8_t) code[2] << 8) | (uint32_t) (uint8_t) code[3];
}

inline StateBytes concat (std::initializer_list<StateBytes> parts)
{
    StateBytes all;

    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());

    return all;
}

//==============================================================================
// The forms themselves, as the plug-in and VST 2.4 hosts write them.
constexpr const char* pluginCode = "Qzuf";
constexpr uint32_t versionCode = 0x10001;
constexpr size_t bankRecordSize = 160;
const std::string privateTag = "JUCEPrivateData";

// The processor's chunk: "VC2!", the text's length (little-endian), the text and,
// unless left off, its terminating zero.
inline StateBytes settingsChunkOf (const std::string& text, bool terminated = true)
{
    StateBytes chunk;
    appendText (chunk, "VC2!");
    appendLittleEndian32 (chunk, (uint32_t) text.size());
    appendText (chunk, text);

    if (terminated)
        chunk.push_back (0);

    return chunk;
}

inline const std::string& validSettingsText()
{
    static const std::string text =
        R"(<?xml version="1.0" encoding="UTF-8"?> <MYPLUGINSETTINGS hlEnable="0" hlAmount="0.25" hlSnap="1.0" hlOutput="0.0"/>)";
    return text;
}

// A bank record holding `chunk`, with its fields as a VST 2.4 host writes them.
inline StateBytes bankRecordOf (const StateBytes& chunk, uint32_t statedChunkSize, uint32_t version = 1, const char* code = pluginCode)
{
    StateBytes bank;
    appendText (bank, "CcnK");
    appendBigEndian32 (bank, (uint32_t) (bankRecordSize - 8 + chunk.size()));
    appendText (bank, "FBCh");
    appendBigEndian32 (bank, version);
    appendBigEndian32 (bank, fourCC (code));
    appendBigEndian32 (bank, versionCode);
    appendBigEndian32 (bank, 1);
    bank.resize (bankRecordSize - 4, 0);
    appendBigEndian32 (bank, statedChunkSize);
    bank.insert (bank.end(), chunk.begin(), chunk.end());
    return bank;
}

inline StateBytes bankRecordOf (const StateBytes& chunk) { return bankRecordOf (chunk, (uint32_t) chunk.size()); }

// The 16-byte header in front of a bank record, with the size of its rest as stated.
inline StateBytes headerBlockOf (const StateBytes& bank, uint32_t statedHeaderSize = 8, uint32_t version = 1)
{
    StateBytes block;
    appendText (block, "VstW");
    appendBigEndian32 (block, statedHeaderSize);
    appendBigEndian32 (block, version);
    appendBigEndian32 (block, 0);
    block.insert (block.end(), bank.begin(), bank.end());
    return block;
}

// The private block behind a chunk: 8 zero bytes, the tree, its stated length, the tag.
inline StateBytes privateBlockOf (const StateBytes& tree, uint64_t statedTreeSize)
{
    StateBytes block;
    appendLittleEndian64 (block, 0);
    block.insert (block.end(), tree.begin(), tree.end());
    appendLittleEndian64 (block, statedTreeSize);
    appendText (block, privateTag);
    return block;
}

inline StateBytes privateBlockOf (const StateBytes& tree) { return privateBlockOf (tree, tree.size()); }

// Value trees in the framework's stream form: zero-terminated names, counts as a
// size byte (number of little-endian bytes, sign in the top bit) and the bytes.
inline StateBytes compressed (uint32_t magnitude, bool negative = false)
{
    StateBytes b;
    uint8_t numBytes = 0;

    for (uint32_t v = magnitude; v != 0; v >>= 8)
        ++numBytes;

    b.push_back ((uint8_t) (numBytes | (negative ? 0x80 : 0)));

    for (uint8_t i = 0; i < numBytes; ++i)
        b.push_back ((uint8_t) (magnitude >> (8 * i)));

    return b;
}

inline StateBytes name (const std::string& text)
{
    StateBytes b (text.begin(), text.end());
    b.push_back (0);
    return b;
}

// The tree the client layer writes: its type, one property "Bypass" (a bool), no children.
inline StateBytes bypassTree (bool bypass)
{
    return concat ({ name (privateTag), compressed (1), name ("Bypass"), compressed (1), { (uint8_t) (bypass ? 2 : 3) }, compressed (0) });
}

// A whole preset file: the 48-byte header pointing at a list of entries, each
// four letters, a 64-bit offset and a 64-bit size.
struct PresetEntry
{
    const char* id;
    uint64_t offset, size;
};

inline StateBytes presetFileOf (const StateBytes& content, const std::vector<PresetEntry>& entries,
                                uint32_t statedEntryCount, uint32_t statedListOffset)
{
    StateBytes file;
    appendText (file, "VST3");
    appendLittleEndian32 (file, 1);
    file.resize (40, '0'); // the class identifier as ASCII, which nobody checks
    appendLittleEndian32 (file, statedListOffset);
    file.resize (48, 0);
    file.insert (file.end(), content.begin(), content.end());
    appendText (file, "List");
    appendLittleEndian32 (file, statedEntryCount);

    for (const auto& entry : entries)
    {
        appendText (file, entry.id);
        appendLittleEndian64 (file, entry.offset);
        appendLittleEndian64 (file, entry.size);
    }

    return file;
}

// A preset file whose one "Comp" entry holds `component` (right after the header).
inline StateBytes presetFileHolding (const StateBytes& component)
{
    return presetFileOf (component, { { "Comp", 48, component.size() } }, 1, (uint32_t) (48 + component.size()));
}

//==============================================================================
inline std::vector<LabelledState> hostileComponentStates()
{
    const auto chunk = settingsChunkOf (validSettingsText());
    const auto framed = headerBlockOf (bankRecordOf (concat ({ chunk, privateBlockOf (bypassTree (true)) })));

    auto treeState = [&chunk] (const StateBytes& tree) { return concat ({ chunk, privateBlockOf (tree) }); };
    auto bytesOf = [] (const std::string& text) { return StateBytes (text.begin(), text.end()); };

    std::vector<LabelledState> states = {
        // Cut short before anything can be read.
        { "Empty", {} },
        { "OneByte", { 'V' } },
        { "HeaderTagOnly", bytesOf ("VstW") },
        { "HeaderTagAndSizeOnly", concat ({ bytesOf ("VstW"), { 0, 0, 0, 8 } }) },
        { "BankTagOnly", bytesOf ("CcnK") },
        { "BankCutAfter24Bytes", StateBytes (framed.begin() + 16, framed.begin() + 40) },
        { "PresetTagOnly", bytesOf ("VST3") },
        { "PrivateTagOnly", bytesOf (privateTag) },
        { "NotAStateAtAll", bytesOf ("hello, plug-in") },

        // The header's stated size, pointing anywhere but at the bank record.
        { "HeaderSizeFarBeyondTheData", headerBlockOf (bankRecordOf (chunk), 0x7FFFF000) },
        { "HeaderSizeOverflowingAnInt", headerBlockOf (bankRecordOf (chunk), 0x7FFFFFFC) },
        { "HeaderSizeNegative", headerBlockOf (bankRecordOf (chunk), 0xFFFFFFF0) },
        { "HeaderSizeOneTooLarge", headerBlockOf (bankRecordOf (chunk), 9) },
        { "HeaderSizeZero", headerBlockOf (bankRecordOf (chunk), 0) },
        { "HeaderVersionTwo", headerBlockOf (bankRecordOf (chunk), 8, 2) },

        // The bank record's own fields.
        { "BankChunkSizeBeyondTheData", bankRecordOf (chunk, (uint32_t) chunk.size() + 1) },
        { "BankChunkSizeNegative", bankRecordOf (chunk, 0x80000000) },
        { "BankChunkSizeAllOnes", bankRecordOf (chunk, 0xFFFFFFFF) },
        { "BankChunkEmpty", bankRecordOf ({}) },
        { "BankOfAnotherPlugin", bankRecordOf (chunk, (uint32_t) chunk.size(), 1, "Xxxx") },
        { "BankVersionThree", bankRecordOf (chunk, (uint32_t) chunk.size(), 3) },
        { "BankWithoutItsChunkMagic", [&] { auto b = bankRecordOf (chunk); b[8] = 'X'; return b; }() },
        { "BankHoldingABank", bankRecordOf (bankRecordOf (chunk)) },
        { "BankHoldingAHeaderBlock", bankRecordOf (headerBlockOf (bankRecordOf (chunk))) },
        { "HeaderBlockHoldingAHeaderBlock", headerBlockOf (headerBlockOf (bankRecordOf (chunk))) },

        // Whole preset files.
        { "PresetOf48BytesListOffsetOutsideTheData", [] { auto f = presetFileOf ({}, {}, 1, 0x7FFFFFF0); f.resize (48); return f; }() },
        { "PresetListOffsetOutsideTheData", presetFileOf ({}, {}, 1, 0x7FFFFFF0) },
        { "PresetListOffsetNegative", presetFileOf ({}, {}, 1, 0xFFFFFFF8) },
        { "PresetListOffsetAtTheVeryEnd", presetFileOf ({}, {}, 1, 52) },
        { "PresetListWithoutItsTag", [&] { auto f = presetFileHolding (framed); f[48 + framed.size()] = 'X'; return f; }() },
        { "PresetEntryCountHuge", presetFileOf (framed, { { "Comp", 48, framed.size() } }, 0x7FFFFFFF, (uint32_t) (48 + framed.size())) },
        { "PresetEntryCountNegative", presetFileOf (framed, { { "Comp", 48, framed.size() } }, 0x80000000, (uint32_t) (48 + framed.size())) },
        { "PresetEntryCountZero", presetFileOf (framed, {}, 0, (uint32_t) (48 + framed.size())) },
        // The client layer restores the first entry, gives up at the missing
        // second one and then reads the whole file once more.
        { "PresetListRunningOutAfterAGoodEntry", presetFileOf (framed, { { "Comp", 48, framed.size() } }, 2, (uint32_t) (48 + framed.size())) },
        { "PresetWithoutAComponentEntry", presetFileOf (framed, { { "Cont", 48, framed.size() } }, 1, (uint32_t) (48 + framed.size())) },
        { "PresetEntryBeyondTheData", presetFileOf (framed, { { "Comp", 48, framed.size() + 1000 } }, 1, (uint32_t) (48 + framed.size())) },
        { "PresetEntryOffsetNegative", presetFileOf (framed, { { "Comp", (uint64_t) -16, framed.size() + 64 } }, 1, (uint32_t) (48 + framed.size())) },
        { "PresetEntryOffsetAndSizeOverflowing", presetFileOf (framed, { { "Comp", 0x7FFFFFFFFFFFFFF0ull, 0x7FFFFFFFFFFFFFF0ull } }, 1, (uint32_t) (48 + framed.size())) },
        { "PresetEntryHoldingABareBank", presetFileHolding (bankRecordOf (concat ({ chunk, privateBlockOf (bypassTree (true)) }))) },
        { "PresetEntryHoldingAPreset", presetFileHolding (presetFileHolding (framed)) },
        { "PresetEntryHoldingAHeaderCutShort", presetFileHolding (StateBytes (framed.begin(), framed.begin() + 12)) },

        // The private block's stated tree length.
        { "PrivateSizeLargerThanTheState", concat ({ chunk, privateBlockOf (bypassTree (true), 0x10000000) }) },
        { "PrivateSizeLeavingNoRoomForItsPadding", [&] { auto s = concat ({ chunk, privateBlockOf (bypassTree (true)) }); putLittleEndian64 (s, s.size() - 23, s.size() - 23); return s; }() },
        { "PrivateSizeTopBitSet", concat ({ chunk, privateBlockOf (bypassTree (true), 0x8000000000000000ull) }) },
        { "PrivateSizeAllOnes", concat ({ chunk, privateBlockOf (bypassTree (true), ~0ull) }) },
        { "PrivateBlockWithoutAChunk", privateBlockOf (bypassTree (true)) },
        { "PrivateBlockInsideABankWithoutAChunk", headerBlockOf (bankRecordOf (privateBlockOf (bypassTree (true)))) },

        // The value tree inside it, with counts and sizes that a reader trusting
        // them would allocate, loop or recurse on.
        { "TreeWithEmptyType", treeState (concat ({ name (""), compressed (0), compressed (0) })) },
        { "TreeTypeWithoutTerminator", treeState (StateBytes (privateTag.begin(), privateTag.end())) },
        { "TreeChildCountHuge", treeState (concat ({ name (privateTag), compressed (0), compressed (0x7FFFFFFF) })) },
        { "TreeChildCountNegative", treeState (concat ({ name (privateTag), compressed (0), compressed (5, true) })) },
        { "TreePropertyCountHuge", treeState (concat ({ name (privateTag), compressed (0x7FFFFFFF), name ("Bypass"), compressed (1), { 2 }, compressed (0) })) },
        { "TreePropertyCountNegative", treeState (concat ({ name (privateTag), compressed (1, true), compressed (0) })) },
        { "TreeCountSmallestInt", treeState (concat ({ name (privateTag), { 0x84, 0, 0, 0, 0x80 }, compressed (0) })) },
        { "TreeCountWithFiveBytes", treeState (concat ({ name (privateTag), { 5, 1, 0, 0, 0, 0 }, compressed (0) })) },
        { "TreePropertyWithEmptyName", treeState (concat ({ name (privateTag), compressed (1), name (""), compressed (1), { 2 }, compressed (0) })) },
        { "TreeBinaryValueHuge", treeState (concat ({ name (privateTag), compressed (1), name ("Blob"), compressed (0x7FFFFFFF), { 8 }, compressed (0) })) },
        { "TreeTextValueHuge", treeState (concat ({ name (privateTag), compressed (1), name ("Text"), compressed (0x7FFFFFFF), { 5 }, compressed (0) })) },
        { "TreeArrayCountHuge", treeState (concat ({ name (privateTag), compressed (1), name ("List"), compressed (6), { 7 }, compressed (0x7FFFFFFF), compressed (0) })) },
        { "TreeValueSizeNegative", treeState (concat ({ name (privateTag), compressed (1), name ("Bypass"), compressed (3, true), { 2 }, compressed (0) })) },
        { "TreeValueOfUnknownKind", treeState (concat ({ name (privateTag), compressed (1), name ("Bypass"), compressed (1), { 42 }, compressed (0) })) },
        { "TreeIntValueOfWrongSize", treeState (concat ({ name (privateTag), compressed (1), name ("Bypass"), compressed (2), { 1, 1 }, compressed (0) })) },
        { "TreeBypassAsALongNumberText", treeState (concat ({ name (privateTag), compressed (1), name ("Bypass"), compressed (402), { 5 }, StateBytes (400, '9'), { 0 }, compressed (0) })) },
        { "TreeWithBytesLeftOver", treeState (concat ({ bypassTree (true), { 0 } })) },
        { "TreeCutShort", treeState ([] { auto t = bypassTree (true); t.resize (t.size() - 2); return t; }()) },
    };

    // Nesting far deeper than any reader's stack: arrays in arrays, trees in trees.
    constexpr int depth = 200000;
    {
        // Built from the inside out: each array's stated size covers its marker,
        // its count and the array inside it.
        std::vector<StateBytes> headers;
        size_t innerSize = 1; // the innermost value: void

        for (int i = 0; i < depth; ++i)
        {
            auto header = concat ({ compressed ((uint32_t) (innerSize + 3)), { 7 }, compressed (1) });
            innerSize += header.size();
            headers.push_back (std::move (header));
        }

        StateBytes tree = concat ({ name (privateTag), compressed (1), name ("List") });

        for (auto h = headers.rbegin(); h != headers.rend(); ++h)
            tree.insert (tree.end(), h->begin(), h->end());

        tree.push_back (0);
        tree.push_back (0); // no children
        states.push_back ({ "TreeArraysNestedDeep", treeState (tree) });
    }
    {
        StateBytes tree;
        const StateBytes level = concat ({ name ("T"), compressed (0), compressed (1) });

        for (int i = 0; i < depth; ++i)
            tree.insert (tree.end(), level.begin(), level.end());

        const auto innermost = concat ({ name ("T"), compressed (0), compressed (0) });
        tree.insert (tree.end(), innermost.begin(), innermost.end());
        states.push_back ({ "TreeChildrenNestedDeep", treeState (tree) });
    }

    return states;
}

//==============================================================================
// A framed state as the VST3 module writes it ("VstW" header, bank record,
// chunk, private block), cut at every length and with each of its length fields
// bent. Only the cut copies are certain to be refused; a bent field may still
// leave a readable state.
struct DamagedCopies
{
    std::vector<LabelledState> cut, bent;
};

inline DamagedCopies damagedCopies (const StateBytes& framed)
{
    DamagedCopies copies;

    for (size_t length = 0; length < framed.size(); ++length)
        copies.cut.push_back ({ "CutTo" + std::to_string (length), StateBytes (framed.begin(), framed.begin() + (long) length) });

    const uint64_t bends[] = { 0, 1, 7, 8, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x100000000ull, 0x8000000000000000ull, ~0ull };

    struct Field
    {
        const char* label;
        size_t at;
        bool wide;
    };

    const Field fields[] = {
        { "HeaderSize", 4, false },
        { "BankSize", 16 + 4, false },
        { "BankChunkSize", 16 + 156, false },
        { "TreeSize", framed.size() - 23, true },
    };

    for (const auto& field : fields)
    {
        if (field.at + (field.wide ? 8 : 4) > framed.size())
            continue;

        uint64_t original = 0;

        for (size_t i = 0; i < (field.wide ? 8u : 4u); ++i)
            original = field.wide ? original | ((uint64_t) framed[field.at + i] << (8 * i)) : (original << 8) | framed[field.at + i];

        std::vector<std::pair<std::string, uint64_t>> values = { { "Plus1", original + 1 }, { "Minus1", original - 1 } };

        for (auto bend : bends)
            values.push_back ({ "To" + std::to_string (bend), bend });

        for (const auto& [suffix, value] : values)
        {
            auto copy = framed;

            if (field.wide)
                putLittleEndian64 (copy, field.at, value);
            else
                putBigEndian32 (copy, field.at, (uint32_t) value);

            if (copy != framed)
                copies.bent.push_back ({ std::string (field.label) + suffix, std::move (copy) });
        }
    }

    return copies;
}

//==============================================================================
// Texts for the processor's chunk that lead an XML reader astray.
inline std::vector<LabelledState> hostileSettingsTexts()
{
    auto text = [] (const std::string& s) { return StateBytes (s.begin(), s.end()); };

    std::string nested = "<MYPLUGINSETTINGS hlAmount=\"0.75\">";

    for (int i = 0; i < 26000; ++i)
        nested += "<a>";

    for (int i = 0; i < 26000; ++i)
        nested += "</a>";

    nested += "</MYPLUGINSETTINGS>";

    return {
        { "ProcessingInstructionInsideAnElement", text ("<A><?x?>t</A>") },
        { "RecursiveEntity", text (R"(<!DOCTYPE MYPLUGINSETTINGS [<!ENTITY a "&a;">]><MYPLUGINSETTINGS hlAmount="&a;"/>)") },
        { "EntityCutByAMultiByteCharacter", concat ({ text (R"(<??><S e="" A="&)"), { 0xC3, 0xA9 } }) },
        { "AttributeEndingInALeadByte", concat ({ text (R"(<MYPLUGINSETTINGS hlAmount="0.75)"), { 0xF0 } }) },
        { "UnterminatedCharacterReference", text (R"(<MYPLUGINSETTINGS hlAmount="&#x)") },
        { "ElementsNested26000Deep", text (nested) },
        { "NumberOf400Digits", text (R"(<MYPLUGINSETTINGS hlAmount=")" + std::string (400, '7') + R"("/>)") },
    };
}
} // namespace harlune::test::hostile
