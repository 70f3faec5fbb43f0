#include "CheckedComponent.h"

#include "ComponentStateCheck.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace harlune::vst3
{
namespace
{
using namespace Steinberg;

bool sameIid (const TUID a, const TUID b) noexcept { return std::memcmp (a, b, sizeof (TUID)) == 0; }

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
                               public Vst::IUnitInfo,
                               public Vst::IConnectionPoint,
                               public Vst::IProcessContextRequirements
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
        return obtain (component) && obtain (processor) && obtain (units) && obtain (connection) && obtain (requirements);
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

    //==============================================================================
    tresult PLUGIN_API initialize (FUnknown* context) override { return component->initialize (context); }
    tresult PLUGIN_API terminate() override { return component->terminate(); }

    tresult PLUGIN_API getControllerClassId (TUID classId) override { return component->getControllerClassId (classId); }
    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override { return component->setIoMode (mode); }
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override { return component->getBusCount (type, dir); }

    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return component->getBusInfo (type, dir, index, bus);
    }

    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo) override
    {
        return component->getRoutingInfo (inInfo, outInfo);
    }

    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return component->activateBus (type, dir, index, state);
    }

    tresult PLUGIN_API setActive (TBool state) override { return component->setActive (state); }

    tresult PLUGIN_API setState (IBStream* state) override
    {
        if (state == nullptr)
            return kInvalidArgument;

        try
        {
            std::vector<unsigned char> bytes;

            if (! readWholeStream (*state, bytes)
                || ! isRestorableComponentState (bytes.data(), bytes.size(), identity.pluginCode))
                return kResultFalse;

            CheckedStateStream checked (bytes);
            return component->setState (&checked);
        }
        catch (const std::bad_alloc&)
        {
            return kOutOfMemory;
        }
    }

    tresult PLUGIN_API getState (IBStream* state) override { return component->getState (state); }

    //==============================================================================
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                           Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        return processor->setBusArrangements (inputs, numIns, outputs, numOuts);
    }

    tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override
    {
        return processor->getBusArrangement (dir, index, arr);
    }

    tresult PLUGIN_API canProcessSampleSize (int32 symbolicSampleSize) override { return processor->canProcessSampleSize (symbolicSampleSize); }
    uint32 PLUGIN_API getLatencySamples() override { return processor->getLatencySamples(); }
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override { return processor->setupProcessing (setup); }
    tresult PLUGIN_API setProcessing (TBool state) override { return processor->setProcessing (state); }
    tresult PLUGIN_API process (Vst::ProcessData& data) override { return processor->process (data); }
    uint32 PLUGIN_API getTailSamples() override { return processor->getTailSamples(); }

    //==============================================================================
    int32 PLUGIN_API getUnitCount() override { return units->getUnitCount(); }
    tresult PLUGIN_API getUnitInfo (int32 unitIndex, Vst::UnitInfo& info) override { return units->getUnitInfo (unitIndex, info); }
    int32 PLUGIN_API getProgramListCount() override { return units->getProgramListCount(); }

    tresult PLUGIN_API getProgramListInfo (int32 listIndex, Vst::ProgramListInfo& info) override
    {
        return units->getProgramListInfo (listIndex, info);
    }

    tresult PLUGIN_API getProgramName (Vst::ProgramListID listId, int32 programIndex, Vst::String128 name) override
    {
        return units->getProgramName (listId, programIndex, name);
    }

    tresult PLUGIN_API getProgramInfo (Vst::ProgramListID listId, int32 programIndex, Vst::CString attributeId,
                                       Vst::String128 attributeValue) override
    {
        return units->getProgramInfo (listId, programIndex, attributeId, attributeValue);
    }

    tresult PLUGIN_API hasProgramPitchNames (Vst::ProgramListID listId, int32 programIndex) override
    {
        return units->hasProgramPitchNames (listId, programIndex);
    }

    tresult PLUGIN_API getProgramPitchName (Vst::ProgramListID listId, int32 programIndex, int16 midiPitch, Vst::String128 name) override
    {
        return units->getProgramPitchName (listId, programIndex, midiPitch, name);
    }

    Vst::UnitID PLUGIN_API getSelectedUnit() override { return units->getSelectedUnit(); }
    tresult PLUGIN_API selectUnit (Vst::UnitID unitId) override { return units->selectUnit (unitId); }

    tresult PLUGIN_API getUnitByBus (Vst::MediaType type, Vst::BusDirection dir, int32 busIndex, int32 channel, Vst::UnitID& unitId) override
    {
        return units->getUnitByBus (type, dir, busIndex, channel, unitId);
    }

    // Program data is a state too. The layer refuses it today; should it ever
    // read it, it must not do so unchecked through this door.
    tresult PLUGIN_API setUnitProgramData (int32, int32, IBStream*) override { return kNotImplemented; }

    //==============================================================================
    tresult PLUGIN_API connect (IConnectionPoint* other) override { return connection->connect (other); }
    tresult PLUGIN_API disconnect (IConnectionPoint* other) override { return connection->disconnect (other); }
    tresult PLUGIN_API notify (Vst::IMessage* message) override { return connection->notify (message); }

    //==============================================================================
    uint32 PLUGIN_API getProcessContextRequirements() override { return requirements->getProcessContextRequirements(); }

private:
    template <typename Interface>
    bool obtain (Interface*& link) noexcept
    {
        void* obj = nullptr;

        if (inner->queryInterface (Interface::iid, &obj) != kResultOk || obj == nullptr)
            return false;

        link = static_cast<Interface*> (obj);
        return true;
    }

    const CheckedComponentIdentity identity;
    std::atomic<uint32> references { 1 };

    FUnknown* inner = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IUnitInfo* units = nullptr;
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
