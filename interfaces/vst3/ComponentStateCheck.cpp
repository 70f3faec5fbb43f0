#include "ComponentStateCheck.h"

#include <climits>
#include <cstring>

namespace harlune::vst3
{
namespace
{
using Byte = unsigned char;

constexpr std::uint32_t fourCC (const char (&code)[5]) noexcept
{
    return ((std::uint32_t) (Byte) code[0] << 24) | ((std::uint32_t) (Byte) code[1] << 16)
         | ((std::uint32_t) (Byte) code[2] << 8) | (std::uint32_t) (Byte) code[3];
}

std::uint32_t bigEndian32 (const Byte* p) noexcept
{
    return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | (std::uint32_t) p[3];
}

std::uint32_t littleEndian32 (const Byte* p) noexcept
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

std::uint64_t littleEndian64 (const Byte* p) noexcept
{
    return (std::uint64_t) littleEndian32 (p) | ((std::uint64_t) littleEndian32 (p + 4) << 32);
}

bool startsWith (const Byte* p, std::size_t size, const char (&tag)[5]) noexcept
{
    return size >= 4 && std::memcmp (p, tag, 4) == 0;
}

// The client layer converts sizes and offsets to int on the way; anything that
// would not survive that conversion is refused before it gets there.
constexpr std::size_t largestIntSize = (std::size_t) INT_MAX;

//==============================================================================
// The processor's chunk: the check stops at its header, the processor reads the rest.
constexpr std::uint32_t processorChunkMagic = 0x21324356; // "VC2!" read as little-endian

bool isProcessorChunk (const Byte* p, std::size_t size) noexcept
{
    if (size <= 8 || littleEndian32 (p) != processorChunkMagic)
        return false;

    const auto textLength = littleEndian32 (p + 4);
    return textLength > 0 && textLength <= (std::uint32_t) INT_MAX;
}

//==============================================================================
// The private block's value tree in the framework's stream form. Every count is
// held against the bytes that are left, so no loop runs longer than the data and
// nothing is sized from a count alone; nesting is limited.
class PrivateTreeReader
{
public:
    PrivateTreeReader (const Byte* d, std::size_t n) noexcept : data (d), size (n) {}

    bool readWholeTree() noexcept { return readTree (0) && pos == size; }

private:
    enum Marker : Byte
    {
        markerInt = 1,
        markerBoolTrue = 2,
        markerBoolFalse = 3,
        markerDouble = 4,
        markerString = 5,
        markerInt64 = 6,
        markerArray = 7,
        markerBinary = 8,
        markerUndefined = 9
    };

    std::size_t left() const noexcept { return size - pos; }

    // A zero-terminated name, which the framework requires to be non-empty.
    bool readName (const Byte*& start, std::size_t& length) noexcept
    {
        const auto* end = static_cast<const Byte*> (std::memchr (data + pos, 0, left()));

        if (end == nullptr || end == data + pos)
            return false;

        start = data + pos;
        length = (std::size_t) (end - start);
        pos += length + 1;
        return true;
    }

    // A size byte (count of little-endian bytes in its low bits, sign in its top
    // bit) and that many bytes. Counts whose magnitude does not fit an int, or
    // which would need the framework to negate the smallest int, are refused.
    bool readCompressed (long long& value) noexcept
    {
        if (left() < 1)
            return false;

        const Byte sizeByte = data[pos++];
        const std::size_t numBytes = sizeByte & 0x7Fu;

        if (numBytes > 4 || numBytes > left())
            return false;

        std::uint32_t magnitude = 0;

        for (std::size_t i = 0; i < numBytes; ++i)
            magnitude |= (std::uint32_t) data[pos + i] << (8 * i);

        pos += numBytes;

        if (magnitude > (std::uint32_t) INT_MAX)
            return false;

        value = (sizeByte & 0x80u) != 0 ? -(long long) magnitude : (long long) magnitude;
        return true;
    }

    // A count of items that each take at least one byte.
    bool readCount (long long& count) noexcept
    {
        return readCompressed (count) && count >= 0 && (unsigned long long) count <= left();
    }

    bool skip (std::size_t numBytes) noexcept
    {
        if (numBytes > left())
            return false;

        pos += numBytes;
        return true;
    }

    // One value; `marker` tells the caller what it was (0 for void).
    bool readValue (int depth, Byte& marker) noexcept
    {
        marker = 0;
        long long numBytes = 0;

        if (! readCompressed (numBytes) || numBytes < 0)
            return false;

        if (numBytes == 0)
            return true;

        if (left() < 1)
            return false;

        marker = data[pos++];
        const auto payload = (std::size_t) (numBytes - 1);

        switch (marker)
        {
            case markerBoolTrue:
            case markerBoolFalse:
            case markerUndefined:
                return payload == 0;

            // The framework reads these fixed sizes whatever the stated size
            // says; a stated size that disagrees would set the rest adrift.
            case markerInt:
                return payload == 4 && skip (4);

            case markerInt64:
            case markerDouble:
                return payload == 8 && skip (8);

            case markerString:
            case markerBinary:
                return skip (payload);

            case markerArray:
            {
                if (depth >= ComponentStateLimits::maxPrivateTreeDepth || payload > left())
                    return false;

                const auto end = pos + payload;
                long long count = 0;

                if (! readCount (count))
                    return false;

                for (long long i = 0; i < count; ++i)
                {
                    Byte elementMarker = 0;

                    if (! readValue (depth + 1, elementMarker) || pos > end)
                        return false;
                }

                return pos == end;
            }

            default:
                return false;
        }
    }

    bool readTree (int depth) noexcept
    {
        if (depth >= ComponentStateLimits::maxPrivateTreeDepth)
            return false;

        const Byte* name = nullptr;
        std::size_t nameLength = 0;

        if (! readName (name, nameLength))
            return false;

        long long numProperties = 0;

        if (! readCount (numProperties))
            return false;

        for (long long i = 0; i < numProperties; ++i)
        {
            if (! readName (name, nameLength))
                return false;

            Byte marker = 0;

            if (! readValue (depth + 1, marker))
                return false;

            // The client layer turns the top tree's "Bypass" into a bool. A text
            // would be read as a number first, digit by digit into an int; only
            // the kinds the layer itself writes, and plain numbers, get there.
            static constexpr char bypassName[] = "Bypass";

            if (depth == 0 && nameLength == sizeof (bypassName) - 1 && std::memcmp (name, bypassName, nameLength) == 0
                && marker != markerBoolTrue && marker != markerBoolFalse && marker != markerInt
                && marker != markerInt64 && marker != markerDouble)
                return false;
        }

        long long numChildren = 0;

        if (! readCount (numChildren))
            return false;

        for (long long i = 0; i < numChildren; ++i)
            if (! readTree (depth + 1))
                return false;

        return true;
    }

    const Byte* data;
    std::size_t size;
    std::size_t pos = 0;
};

//==============================================================================
// A chunk as the client layer's own state reader takes it: when it ends in the
// private block's tag, the 64-bit length before the tag locates the tree, and
// what lies before the tree and its 8 leading bytes is the processor's.
bool isChunkWithOptionalPrivateBlock (const Byte* p, std::size_t size) noexcept
{
    static constexpr char tag[] = "JUCEPrivateData";
    constexpr std::size_t tagSize = sizeof (tag) - 1;
    constexpr std::size_t lengthSize = 8;
    constexpr std::size_t paddingSize = 8;

    if (size >= tagSize + lengthSize && std::memcmp (p + size - tagSize, tag, tagSize) == 0)
    {
        const auto treeSize = littleEndian64 (p + size - tagSize - lengthSize);
        const auto framing = tagSize + lengthSize + paddingSize;

        if (size < framing || treeSize > size - framing)
            return false;

        const auto treeStart = size - tagSize - lengthSize - (std::size_t) treeSize;

        if (treeSize > 0 && ! PrivateTreeReader (p + treeStart, (std::size_t) treeSize).readWholeTree())
            return false;

        return isProcessorChunk (p, treeStart - paddingSize);
    }

    return isProcessorChunk (p, size);
}

//==============================================================================
// The VST 2.4 forms.
constexpr std::size_t bankRecordSize = 160; // the chunk follows the record's fixed fields
constexpr std::size_t bankChunkSizeOffset = 156;

bool isBankRecord (const Byte* p, std::size_t size, std::uint32_t pluginCode) noexcept
{
    if (size < bankRecordSize)
        return false;

    const auto version = bigEndian32 (p + 12);

    if (bigEndian32 (p) != fourCC ("CcnK") || bigEndian32 (p + 8) != fourCC ("FBCh")
        || (version != 1 && version != 2) || bigEndian32 (p + 16) != pluginCode)
        return false;

    // A stated chunk larger than the record holds is a damaged record, not one
    // to be read as far as it goes.
    const auto chunkSize = bigEndian32 (p + bankChunkSizeOffset);

    if (chunkSize > size - bankRecordSize)
        return false;

    return isChunkWithOptionalPrivateBlock (p + bankRecordSize, chunkSize);
}

// Where the record behind a "VstW" header block starts, or 0 when the header
// is not one the client layer reads.
std::size_t recordOffsetBehindHeader (const Byte* p, std::size_t size) noexcept
{
    // Tag, size of the rest of the header, then inside the header its version and the bypass.
    constexpr std::size_t fixedSize = 8;
    constexpr std::size_t smallestHeader = 8;

    if (size < fixedSize + smallestHeader || bigEndian32 (p) != fourCC ("VstW") || bigEndian32 (p + 8) != 1)
        return 0;

    const auto headerSize = bigEndian32 (p + 4);

    if (headerSize < smallestHeader || headerSize > size - fixedSize)
        return 0;

    return fixedSize + (std::size_t) headerSize;
}

bool isHeaderBlock (const Byte* p, std::size_t size, std::uint32_t pluginCode) noexcept
{
    const auto bankStart = recordOffsetBehindHeader (p, size);
    return bankStart != 0 && isBankRecord (p + bankStart, size - bankStart, pluginCode);
}

// A whole preset file: 48 bytes of header whose last field locates the list of
// entries; the client layer reads every "Comp" entry as a header block.
bool isPresetFile (const Byte* p, std::size_t size, std::uint32_t pluginCode) noexcept
{
    constexpr std::size_t fileHeaderSize = 48;
    constexpr std::size_t listHeaderSize = 8;
    constexpr std::size_t entrySize = 20;

    if (size < fileHeaderSize || std::memcmp (p, "VST3", 4) != 0)
        return false;

    const std::size_t listOffset = littleEndian32 (p + 40);

    if (listOffset > size || size - listOffset < listHeaderSize || std::memcmp (p + listOffset, "List", 4) != 0)
        return false;

    const std::size_t numEntries = littleEndian32 (p + listOffset + 4);
    const auto entriesStart = listOffset + listHeaderSize;

    // Every entry the list announces must be there: the layer gives up half-way
    // through a list that runs out and then reads the whole file a second time.
    if (numEntries == 0 || numEntries > (size - entriesStart) / entrySize)
        return false;

    bool anyComponentEntry = false;

    for (std::size_t i = 0; i < numEntries; ++i)
    {
        const auto* entry = p + entriesStart + i * entrySize;

        if (std::memcmp (entry, "Comp", 4) != 0)
            continue;

        const auto offset = littleEndian64 (entry + 4);
        const auto length = littleEndian64 (entry + 12);

        if (offset > size || length > size - offset
            || ! isHeaderBlock (p + offset, (std::size_t) length, pluginCode))
            return false;

        anyComponentEntry = true;
    }

    return anyComponentEntry;
}
} // namespace

std::vector<unsigned char> bankRecordForProgramRecord (const unsigned char* data, std::size_t size, std::uint32_t pluginCode)
{
    if (data == nullptr || size > ComponentStateLimits::maxStateSize)
        return {};

    const auto* record = data;
    auto recordSize = size;

    if (startsWith (data, size, "VstW"))
    {
        const auto recordStart = recordOffsetBehindHeader (data, size);

        if (recordStart == 0)
            return {};

        record = data + recordStart;
        recordSize = size - recordStart;
    }

    // Tag, size, "FPCh", version, plug-in code, plug-in version, number of
    // parameters, a 28-byte name, the chunk's size, then the chunk.
    constexpr std::size_t programRecordSize = 60;
    constexpr std::size_t programChunkSizeOffset = 56;

    if (recordSize < programRecordSize || bigEndian32 (record) != fourCC ("CcnK") || bigEndian32 (record + 8) != fourCC ("FPCh"))
        return {};

    const auto version = bigEndian32 (record + 12);
    const auto chunkSize = bigEndian32 (record + programChunkSizeOffset);

    if ((version != 1 && version != 2) || bigEndian32 (record + 16) != pluginCode || chunkSize > recordSize - programRecordSize
        || chunkSize > largestIntSize - bankRecordSize)
        return {};

    std::vector<unsigned char> bank (bankRecordSize + chunkSize, 0);

    const auto put = [&bank] (std::size_t at, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bank[at + (std::size_t) i] = (unsigned char) (value >> (24 - 8 * i));
    };

    put (0, fourCC ("CcnK"));
    put (4, (std::uint32_t) (bankRecordSize - 8 + chunkSize));
    put (8, fourCC ("FBCh"));
    put (12, 2);
    put (16, pluginCode);
    put (20, bigEndian32 (record + 20)); // the plug-in version
    put (24, 1);                         // one program
    put (bankChunkSizeOffset, chunkSize);
    std::memcpy (bank.data() + bankRecordSize, record + programRecordSize, chunkSize);
    return bank;
}

bool isRestorableComponentState (const unsigned char* data, std::size_t size, std::uint32_t pluginCode) noexcept
{
    if (data == nullptr || size == 0 || size > ComponentStateLimits::maxStateSize || size > largestIntSize)
        return false;

    // The same order of tests as the client layer's.
    if (startsWith (data, size, "VstW"))
        return isHeaderBlock (data, size, pluginCode);

    if (startsWith (data, size, "CcnK"))
        return isBankRecord (data, size, pluginCode);

    if (startsWith (data, size, "VST3"))
        return isPresetFile (data, size, pluginCode);

    return isChunkWithOptionalPrivateBlock (data, size);
}
} // namespace harlune::vst3
