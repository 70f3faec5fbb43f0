/*
 * Keeps one byte vector and one cursor that read, write, seek and tell share. A test can save a
 * state through these calls, then restore it from the same stream or from a new one built on
 * content(). Writes past the end grow the vector, and reads stop at its end.
 */
#pragma once

// A stream in memory, as a VST3 host hands one to a component to save into or to
// restore from. Owned by the test, not by its reference count.

#include <pluginterfaces/base/ibstream.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace harlune::test
{
namespace vst3_stream_detail
{
using namespace Steinberg;

class MemoryStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<uint8_t> content) : bytes (std::move (content)) {}

    const std::vector<uint8_t>& content() const { return bytes; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        if (numBytes < 0 || (buffer == nullptr && numBytes > 0))
            return kInvalidArgument;

        // At or past the end, available is 0, so the read copies nothing, reports 0 bytes and
        // still succeeds. For example, with 10 bytes, cursor 8 and a request for 4, it yields 2.
        const auto available = cursor < (int64) bytes.size() ? (int64) bytes.size() - cursor : 0;
        const auto n = (int32) std::min<int64> (numBytes, available);

        if (n > 0)
            std::memcpy (buffer, bytes.data() + cursor, (size_t) n);

        cursor += n;

        if (numBytesRead != nullptr)
            *numBytesRead = n;

        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0 || (buffer == nullptr && numBytes > 0))
            return kInvalidArgument;

        // Growing to cursor + numBytes zero-fills any gap left by a seek past the end. A 4-byte
        // write at cursor 6 of a 2-byte stream gives 10 bytes, with bytes 2 to 5 zero.
        if (cursor + numBytes > (int64) bytes.size())
            bytes.resize ((size_t) (cursor + numBytes));

        if (numBytes > 0)
            std::memcpy (bytes.data() + cursor, buffer, (size_t) numBytes);

        cursor += numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // Any mode other than set or current counts from the end. A position beyond the end is
        // accepted and only affects the next read or write.
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? cursor : (int64) bytes.size();

        if (base + pos < 0)
            return kInvalidArgument;

        cursor = base + pos;

        if (result != nullptr)
            *result = cursor;

        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;

        *pos = cursor;
        return kResultOk;
    }

    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = (int64) bytes.size();
        return kResultOk;
    }

    tresult PLUGIN_API setStreamSize (int64 size) override
    {
        if (size < 0)
            return kInvalidArgument;

        // The cursor stays where it was, even if it is now past the new end.
        bytes.resize ((size_t) size);
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override
    {
        // FUnknown resolves to the IBStream base, so each interface comes back as its own base
        // pointer of this one object.
        if (FUnknownPrivate::iidEqual (requested, ISizeableStream::iid))
            *obj = static_cast<ISizeableStream*> (this);
        else if (FUnknownPrivate::iidEqual (requested, IBStream::iid) || FUnknownPrivate::iidEqual (requested, FUnknown::iid))
            *obj = static_cast<IBStream*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }

        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }
    // The count starts at 1 and reaching 0 destroys nothing, so the stream must outlive every
    // component holding it.
    uint32 PLUGIN_API release() override { return --references; }

private:
    std::vector<uint8_t> bytes;
    int64 cursor = 0;
    uint32 references = 1;
};

} // namespace vst3_stream_detail

using vst3_stream_detail::MemoryStream;
} // namespace harlune::test
