#include "CheckedComponent.h"

#include "CheckedUnitInfo.h"
#include "ComponentStateCheck.h"
#include "FrontLinks.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace harlune::vst3
{
namespace
{
using namespace Steinberg;

// The block sizes the client layer is prepared for. Its scratch buffers are
// sized for the announced maximum; a smaller announcement (none at all, even)
// is raised to a floor that keeps the pieces of a longer block from getting
// tiny, and a larger one is capped at a size whose buffers can be had, beyond
// which blocks go through in pieces as well.
constexpr int32 smallestPreparedBlock = 64;
constexpr int32 largestPreparedBlock = 1 << 20;
// What the layer prepares for when initialised, before any setup: its own default.
constexpr int32 layerDefaultBlock = 1024;

// Room for the channel pointers of the pieces of an oversized block, made with
// the front: the plug-in has one bus each way with at most two channels, and a
// host that hands more is refused by the layer anyway.
constexpr int32 maxPieceBuses = 8;
constexpr int32 maxPieceChannels = 64;

// The speaker arrangements the layer turns into a layout the plug-in takes:
// mono (as the mono speaker or the centre speaker alone) and stereo.
bool isArrangementThePluginTakes (Vst::SpeakerArrangement arrangement) noexcept
{
    return arrangement == Vst::SpeakerArr::kMono || arrangement == (Vst::SpeakerArrangement) Vst::kSpeakerC
        || arrangement == Vst::SpeakerArr::kStereo;
}

//==============================================================================
// The checked bytes, offered to the client layer as the stream it reads a state
// from. It lives on the stack for the one call; the layer's references to it end
// before the call returns, so counting them deletes nothing.
class CheckedStateStream final : public IBStream, public ISizeableStream
{
public:
    explicit CheckedStateStream (const std::vector<unsigned char>& content) noexcept : bytes (content) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        if (numBytesRead != nullptr)
            *numBytesRead = 0;

        if (numBytes < 0 || (buffer == nullptr && numBytes > 0))
            return kInvalidArgument;

        const auto available = cursor < (int64) bytes.size() ? (int64) bytes.size() - cursor : 0;
        const auto n = (int32) std::min<int64> (numBytes, available);

        if (n > 0)
            std::memcpy (buffer, bytes.data() + cursor, (size_t) n);

        cursor += n;

        if (numBytesRead != nullptr)
            *numBytesRead = n;

        return kResultOk;
    }

    tresult PLUGIN_API write (void*, int32, int32* numBytesWritten) override
    {
        if (numBytesWritten != nullptr)
            *numBytesWritten = 0;

        return kNotImplemented;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const auto size = (int64) bytes.size();
        int64 base = 0;

        if (mode == kIBSeekSet)
            base = 0;
        else if (mode == kIBSeekCur)
            base = cursor;
        else if (mode == kIBSeekEnd)
            base = size;
        else
            return kInvalidArgument;

        // Positions stay within the data: both operands are bounded by it before adding.
        if (pos < -base || pos > size - base)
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

    tresult PLUGIN_API setStreamSize (int64) override { return kNotImplemented; }

    tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        if (sameIid (requested, IBStream::iid) || sameIid (requested, FUnknown::iid))
            *obj = static_cast<IBStream*> (this);
        else if (sameIid (requested, ISizeableStream::iid))
            *obj = static_cast<ISizeableStream*> (this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }

        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override { return --references; }

private:
    const std::vector<unsigned char>& bytes;
    int64 cursor = 0;
    std::atomic<uint32> references { 1 };
};

// Reads the host's whole stream from its start, the way the client layer would,
// into memory of our own. The host's stream is trusted for nothing: its answers
// are clamped to what was asked, and reading stops at a limit.
bool readWholeStream (IBStream& stream, std::vector<unsigned char>& bytes)
{
    if (stream.seek (0, IBStream::kIBSeekSet, nullptr) != kResultOk)
        return false;

    constexpr int32 blockSize = 64 * 1024;
    std::vector<unsigned char> block ((size_t) blockSize);

    for (;;)
    {
        int32 numRead = 0;
        const auto status = stream.read (block.data(), blockSize, &numRead);

        if (status != kResultOk || numRead <= 0)
            break;

        const auto n = (size_t) std::min (numRead, blockSize);

        if (bytes.size() + n > ComponentStateLimits::maxStateSize)
            return false;

        bytes.insert (bytes.end(), block.begin(), block.begin() + (long) n);
    }

    return ! bytes.empty();
}

//==============================================================================
class CheckedComponent final : public Vst::IComponent,
                               public Vst::IAudioProcessor,
                               public CheckedUnitInfo,
                               public Vst::IConnectionPoint,
                               public Vst::IProcessContextRequirements,
                               public LayerConnection
{
public:
    explicit CheckedComponent (const CheckedComponentIdentity& id) noexcept : identity (id) {}

    ~CheckedComponent()
    {
        for (FUnknown* link : { (FUnknown*) requirements, (FUnknown*) connection, (FUnknown*) units,
                                (FUnknown*) processor, (FUnknown*) component, inner })
            if (link != nullptr)
                link->release();
    }

    CheckedComponent (const CheckedComponent&) = delete;
    CheckedComponent& operator= (const CheckedComponent&) = delete;

    // Takes over one reference to the layer's component; false when an interface is missing.
    bool attach (FUnknown* clientLayerComponent) noexcept
    {
        inner = clientLayerComponent;
        return obtainFrom (*inner, component) && obtainFrom (*inner, processor) && obtainFrom (*inner, units)
            && obtainFrom (*inner, connection) && obtainFrom (*inner, requirements);
    }

    //==============================================================================
    tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        *obj = nullptr;

        if (sameIid (requested, FUnknown::iid) || sameIid (requested, IPluginBase::iid) || sameIid (requested, Vst::IComponent::iid))
            *obj = static_cast<Vst::IComponent*> (this);
        else if (sameIid (requested, Vst::IAudioProcessor::iid))
            *obj = static_cast<Vst::IAudioProcessor*> (this);
        else if (sameIid (requested, Vst::IUnitInfo::iid))
            *obj = static_cast<Vst::IUnitInfo*> (this);
        else if (sameIid (requested, Vst::IConnectionPoint::iid))
            *obj = static_cast<Vst::IConnectionPoint*> (this);
        else if (sameIid (requested, Vst::IProcessContextRequirements::iid))
            *obj = static_cast<Vst::IProcessContextRequirements*> (this);
        else if (sameIid (requested, layerConnectionIid))
            *obj = static_cast<LayerConnection*> (this);
        else if (sameIid (requested, identity.processorLinkIid))
            return inner->queryInterface (requested, obj);
        else
            return kNoInterface;

        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        const auto remaining = --references;

        if (remaining == 0)
            delete this;

        return remaining;
    }

    Vst::IConnectionPoint* layerConnectionPoint() noexcept override { return connection; }

    //==============================================================================
    // The layer prepares its buffers for its default block size here.
    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        const auto answer = guardedAnswer ([&] { return component->initialize (context); });

        if (answer == kResultOk && pieceSize.load() <= 0)
            pieceSize = layerDefaultBlock;

        return answer;
    }

    tresult PLUGIN_API terminate() override { return guardedAnswer ([&] { return component->terminate(); }); }

    tresult PLUGIN_API getControllerClassId (TUID classId) override
    {
        return guardedAnswer ([&] { return component->getControllerClassId (classId); });
    }

    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override { return guardedAnswer ([&] { return component->setIoMode (mode); }); }

    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override
    {
        return guardedValue<int32> (0, [&] { return component->getBusCount (type, dir); });
    }

    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return guardedAnswer ([&] { return component->getBusInfo (type, dir, index, bus); });
    }

    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo) override
    {
        return guardedAnswer ([&] { return component->getRoutingInfo (inInfo, outInfo); });
    }

    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return guardedAnswer ([&] { return component->activateBus (type, dir, index, state); });
    }

    tresult PLUGIN_API setActive (TBool state) override { return guardedAnswer ([&] { return component->setActive (state); }); }

    tresult PLUGIN_API setState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;

        try
        {
            std::vector<unsigned char> bytes;

            if (! readWholeStream (*state, bytes))
                return kResultFalse;

            // A VST 2.4 program record the layer would read as a bank record,
            // from the wrong place: it gets the equivalent bank record instead.
            auto asBank = bankRecordForProgramRecord (bytes.data(), bytes.size(), identity.pluginCode);

            if (! asBank.empty())
                bytes.swap (asBank);

            if (! isRestorableComponentState (bytes.data(), bytes.size(), identity.pluginCode))
                return kResultFalse;

            CheckedStateStream checked (bytes);
            return component->setState (&checked);
        }
        catch (const std::bad_alloc&)
        {
            return kOutOfMemory;
        }
        catch (...)
        {
            return kInternalError;
        }
    }

    tresult PLUGIN_API getState (IBStream* state) override { return guardedAnswer ([&] { return component->getState (state); }); }

    //==============================================================================
    // The layer turns every arrangement it is given into a channel layout, and
    // some bit patterns (the top bit above all) make its conversion overflow.
    // An arrangement the plug-in cannot take is refused here, with the answer
    // the layer gives it; the ones it can take, and requests the layer reads
    // no arrangement from, go on unchanged.
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                           Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        return guardedAnswer ([&]
        {
            const auto numInputBuses = component->getBusCount (Vst::kAudio, Vst::kInput);
            const auto numOutputBuses = component->getBusCount (Vst::kAudio, Vst::kOutput);

            // More buses than the plug-in has: the layer refuses them with an
            // answer that reads as success, so the refusal is made here.
            if (numIns > numInputBuses || numOuts > numOutputBuses)
                return (tresult) kResultFalse;

            if ((numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr))
                return (tresult) kInvalidArgument;

            for (int32 i = 0; i < numIns; ++i)
                if (! isArrangementThePluginTakes (inputs[i]))
                    return (tresult) kResultFalse;

            for (int32 i = 0; i < numOuts; ++i)
                if (! isArrangementThePluginTakes (outputs[i]))
                    return (tresult) kResultFalse;

            return processor->setBusArrangements (inputs, numIns, outputs, numOuts);
        });
    }

    tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override
    {
        return guardedAnswer ([&] { return processor->getBusArrangement (dir, index, arr); });
    }

    tresult PLUGIN_API canProcessSampleSize (int32 symbolicSampleSize) override
    {
        return guardedAnswer ([&] { return processor->canProcessSampleSize (symbolicSampleSize); });
    }

    uint32 PLUGIN_API getLatencySamples() override { return guardedValue<uint32> (0, [&] { return processor->getLatencySamples(); }); }

    // The layer is prepared for a maximum it can have (see smallestPreparedBlock);
    // process() then hands it longer blocks in pieces of that size. Should the
    // layer still run out of memory, it is prepared for the floor instead, so
    // that what it holds matches what process() hands it.
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override
    {
        Vst::ProcessSetup prepared = setup;
        prepared.maxSamplesPerBlock = std::clamp (setup.maxSamplesPerBlock, smallestPreparedBlock, largestPreparedBlock);

        const auto answer = guardedAnswer ([&] { return processor->setupProcessing (prepared); });

        if (answer == kResultOk)
        {
            pieceSize = prepared.maxSamplesPerBlock;
            pieceSampleSize = prepared.symbolicSampleSize;
            return answer;
        }

        if (answer == kOutOfMemory)
        {
            prepared.maxSamplesPerBlock = smallestPreparedBlock;

            if (guardedAnswer ([&] { return processor->setupProcessing (prepared); }) == kResultOk)
            {
                pieceSize = prepared.maxSamplesPerBlock;
                pieceSampleSize = prepared.symbolicSampleSize;
            }
        }

        return answer;
    }

    tresult PLUGIN_API setProcessing (TBool state) override { return guardedAnswer ([&] { return processor->setProcessing (state); }); }

    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        if (! hasSoundShape (data))
            return kInvalidArgument;

        const auto limit = pieceSize.load (std::memory_order_relaxed);

        if (data.numSamples <= limit)
            return guardedAnswer ([&] { return processor->process (data); });

        // Not initialised: the layer has no buffers yet.
        if (limit <= 0)
            return kResultFalse;

        return guardedAnswer ([&] { return processInPieces (data, limit); });
    }

    uint32 PLUGIN_API getTailSamples() override { return guardedValue<uint32> (0, [&] { return processor->getTailSamples(); }); }

    //==============================================================================
    tresult PLUGIN_API connect (IConnectionPoint* other) override
    {
        return guardedAnswer ([&] { return connection->connect (layerSideOf (other)); });
    }

    tresult PLUGIN_API disconnect (IConnectionPoint* other) override
    {
        return guardedAnswer ([&] { return connection->disconnect (layerSideOf (other)); });
    }

    // The layer reads the message's attributes unasked, and takes the number
    // under its controller attribute for the address of a controller.
    tresult PLUGIN_API notify (Vst::IMessage* message) override
    {
        if (message == nullptr)
            return kInvalidArgument;

        auto* attributes = message->getAttributes();

        if (attributes == nullptr)
            return kInvalidArgument;

        int64 address = 0;

        if (attributes->getInt (layerControllerAttribute, address) == kResultOk && ! isLayerController (address))
            return kResultFalse;

        return guardedAnswer ([&] { return connection->notify (message); });
    }

    //==============================================================================
    uint32 PLUGIN_API getProcessContextRequirements() override
    {
        return guardedValue<uint32> (0, [&] { return requirements->getProcessContextRequirements(); });
    }

private:
    // What the layer would read before it looks at a single sample: counts it
    // would iterate or copy by, and the arrays it would walk.
    static bool hasSoundShape (const Vst::ProcessData& data) noexcept
    {
        if (data.numSamples < 0 || data.numInputs < 0 || data.numOutputs < 0)
            return false;

        if ((data.numInputs > 0 && data.inputs == nullptr) || (data.numOutputs > 0 && data.outputs == nullptr))
            return false;

        for (int32 i = 0; i < data.numInputs; ++i)
            if (data.inputs[i].numChannels < 0)
                return false;

        for (int32 i = 0; i < data.numOutputs; ++i)
            if (data.outputs[i].numChannels < 0)
                return false;

        return true;
    }

    // The buses of one piece: the host's, with every channel pointer moved on
    // by `offset` samples, in the front's own arrays. Null when they do not fit.
    static Vst::AudioBusBuffers* piecesOf (Vst::AudioBusBuffers* hostBuses, int32 numBuses, Vst::AudioBusBuffers* buses,
                                           void** channels, int32 offset, bool doublePrecision) noexcept
    {
        const auto step = (size_t) offset * (doublePrecision ? sizeof (Vst::Sample64) : sizeof (Vst::Sample32));
        int32 used = 0;

        for (int32 b = 0; b < numBuses; ++b)
        {
            buses[b] = hostBuses[b];
            auto** hostChannels = doublePrecision ? reinterpret_cast<void**> (hostBuses[b].channelBuffers64)
                                                  : reinterpret_cast<void**> (hostBuses[b].channelBuffers32);

            if (hostChannels == nullptr)
                continue;

            const auto numChannels = hostBuses[b].numChannels;

            if (numChannels > maxPieceChannels - used)
                return nullptr;

            for (int32 c = 0; c < numChannels; ++c)
                channels[used + c] = hostChannels[c] != nullptr ? static_cast<unsigned char*> (hostChannels[c]) + step : nullptr;

            if (doublePrecision)
                buses[b].channelBuffers64 = reinterpret_cast<Vst::Sample64**> (channels + used);
            else
                buses[b].channelBuffers32 = reinterpret_cast<Vst::Sample32**> (channels + used);

            used += numChannels;
        }

        return buses;
    }

    // The host's context as it stands `offset` samples into its block.
    void advanceContext (const Vst::ProcessContext& host, int32 offset) noexcept
    {
        pieceContext = host;
        pieceContext.projectTimeSamples += offset;

        if ((host.state & Vst::ProcessContext::kContTimeValid) != 0)
            pieceContext.continousTimeSamples += offset;

        if (host.sampleRate > 0.0)
        {
            const auto seconds = (double) offset / host.sampleRate;

            if ((host.state & Vst::ProcessContext::kSystemTimeValid) != 0)
                pieceContext.systemTime += (int64) (seconds * 1.0e9);

            if ((host.state & Vst::ProcessContext::kProjectTimeMusicValid) != 0 && (host.state & Vst::ProcessContext::kTempoValid) != 0
                && host.tempo > 0.0 && host.tempo < 1.0e6)
                pieceContext.projectTimeMusic += seconds * host.tempo / 60.0;
        }
    }

    // A block longer than the layer is prepared for, in pieces it is prepared
    // for. The layer applies the host's parameter changes before it processes,
    // once per call, and reports the changes it holds after; so the first piece
    // takes the host's changes and events and the last one reports, which
    // leaves the audio as it would be for the whole block in one call.
    // Everything used here was made with the front: nothing is allocated.
    tresult processInPieces (Vst::ProcessData& data, int32 limit)
    {
        if (data.numInputs > maxPieceBuses || data.numOutputs > maxPieceBuses)
            return kResultFalse;

        const bool doublePrecision = pieceSampleSize.load (std::memory_order_relaxed) == Vst::kSample64;
        Vst::ProcessData piece = data;

        for (int32 done = 0; done < data.numSamples;)
        {
            const auto length = std::min (limit, data.numSamples - done);
            const bool first = done == 0, last = done + length == data.numSamples;

            piece.numSamples = length;
            piece.inputs = piecesOf (data.inputs, data.numInputs, pieceInputs, pieceInputChannels, done, doublePrecision);
            piece.outputs = piecesOf (data.outputs, data.numOutputs, pieceOutputs, pieceOutputChannels, done, doublePrecision);

            if ((data.numInputs > 0 && piece.inputs == nullptr) || (data.numOutputs > 0 && piece.outputs == nullptr))
                return kResultFalse;

            piece.inputParameterChanges = first ? data.inputParameterChanges : nullptr;
            piece.inputEvents = first ? data.inputEvents : nullptr;
            piece.outputParameterChanges = last ? data.outputParameterChanges : nullptr;
            piece.outputEvents = last ? data.outputEvents : nullptr;

            if (data.processContext != nullptr && ! first)
            {
                advanceContext (*data.processContext, done);
                piece.processContext = &pieceContext;
            }

            const auto answer = processor->process (piece);

            if (answer != kResultOk)
                return answer;

            done += length;
        }

        return kResultOk;
    }

    const CheckedComponentIdentity identity;
    std::atomic<uint32> references { 1 };

    // Set by setupProcessing on the host's message thread, read by process on its audio thread.
    std::atomic<int32> pieceSize { 0 };
    std::atomic<int32> pieceSampleSize { Vst::kSample32 };

    Vst::AudioBusBuffers pieceInputs[maxPieceBuses] {};
    Vst::AudioBusBuffers pieceOutputs[maxPieceBuses] {};
    void* pieceInputChannels[maxPieceChannels] {};
    void* pieceOutputChannels[maxPieceChannels] {};
    Vst::ProcessContext pieceContext {};

    FUnknown* inner = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IConnectionPoint* connection = nullptr;
    Vst::IProcessContextRequirements* requirements = nullptr;
};
} // namespace

FUnknown* createCheckedComponent (FUnknown* clientLayerComponent, const CheckedComponentIdentity& identity) noexcept
{
    if (clientLayerComponent == nullptr)
        return nullptr;

    auto* front = new (std::nothrow) CheckedComponent (identity);

    if (front == nullptr)
    {
        clientLayerComponent->release();
        return nullptr;
    }

    // From here the front owns the reference, and releases it with itself.
    if (! front->attach (clientLayerComponent))
    {
        front->release();
        return nullptr;
    }

    return static_cast<Vst::IComponent*> (front);
}
} // namespace harlune::vst3
