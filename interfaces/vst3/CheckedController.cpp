/*
 * Puts the client layer's edit controller behind a front of ours that answers every interface a
 * host asks for and forwards each call to the matching layer interface gathered by attach. Some
 * calls are checked or corrected first: parameter indices, normalised values, NaN, null strings
 * and messages without attributes. Calls into the layer go through guardedAnswer or guardedValue.
 * attach also records the address of the layer's controller with addLayerController, and the
 * destructor removes it. The component front's notify refuses any message whose controller
 * attribute names an address not recorded this way.
 */
#include "CheckedController.h"

#include "CheckedUnitInfo.h"
#include "FrontLinks.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/iupdatehandler.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstchannelcontextinfo.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <atomic>
#include <cmath>
#include <new>

namespace harlune::vst3
{
namespace
{
using namespace Steinberg;

// queryInterface never passes a query on to the layer, so the layer's objects are reached only
// through the pointers that attach fills.
class CheckedController final : public Vst::IEditController,
                                public Vst::IEditController2,
                                public Vst::IConnectionPoint,
                                public Vst::IMidiMapping,
                                public CheckedUnitInfo,
                                public Vst::ChannelContext::IInfoListener,
                                public IDependent,
                                public LayerConnection
{
public:
    CheckedController() = default;

    // The address is removed before any link is released, and only when attach recorded it. The
    // links are released in the reverse of the order attach obtains them. Null ones are skipped,
    // so a front whose attach stopped part way releases only what it got.
    ~CheckedController()
    {
        if (layerAddress != nullptr)
            removeLayerController (layerAddress);

        for (FUnknown* link : { (FUnknown*) dependent, (FUnknown*) channelInfo, (FUnknown*) units, (FUnknown*) midiMapping,
                                (FUnknown*) connection, (FUnknown*) controller2, (FUnknown*) controller, inner })
            if (link != nullptr)
                link->release();
    }

    CheckedController (const CheckedController&) = delete;
    CheckedController& operator= (const CheckedController&) = delete;

    // Takes over one reference to the layer's controller; false when an interface is missing.
    bool attach (FUnknown* clientLayerController, const TUID layerClassId) noexcept
    {
        // inner is set before anything can fail, so the destructor releases the taken-over
        // reference even when attach returns false.
        inner = clientLayerController;

        // The chain stops at the first missing interface. The ones obtained before it stay in
        // their fields and are released by the destructor.
        if (! (obtainFrom (*inner, controller) && obtainFrom (*inner, controller2) && obtainFrom (*inner, connection)
               && obtainFrom (*inner, midiMapping) && obtainFrom (*inner, units) && obtainFrom (*inner, channelInfo)
               && obtainFrom (*inner, dependent)))
            return false;

        void* self = nullptr;

        // The query for the layer's own class ID yields a pointer to the layer's controller
        // object. Its value is what the component front compares the controller attribute of a
        // message against.
        if (inner->queryInterface (layerClassId, &self) == kResultOk && self != nullptr)
        {
            // The front holds the controller already; this was only to learn its address.
            static_cast<FUnknown*> (self)->release();

            // layerAddress is set only after addLayerController returns, so the destructor never
            // removes an address that was not added.
            try
            {
                addLayerController (self);
                layerAddress = self;
            }
            catch (...)
            {
                // Without it only a proxied connection fails to link, as if the host had not connected.
            }
        }

        // A layer that does not answer to its class ID still gives a working front. It simply has
        // no recorded address.
        return true;
    }

    //==============================================================================
    tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        *obj = nullptr;

        // An interface ID not listed here gets kNoInterface with *obj left null, never the layer's
        // own object.
        if (sameIid (requested, FUnknown::iid) || sameIid (requested, IPluginBase::iid) || sameIid (requested, Vst::IEditController::iid))
            *obj = static_cast<Vst::IEditController*> (this);
        else if (sameIid (requested, Vst::IEditController2::iid))
            *obj = static_cast<Vst::IEditController2*> (this);
        else if (sameIid (requested, Vst::IConnectionPoint::iid))
            *obj = static_cast<Vst::IConnectionPoint*> (this);
        else if (sameIid (requested, Vst::IMidiMapping::iid))
            *obj = static_cast<Vst::IMidiMapping*> (this);
        else if (sameIid (requested, Vst::IUnitInfo::iid))
            *obj = static_cast<Vst::IUnitInfo*> (this);
        else if (sameIid (requested, Vst::ChannelContext::IInfoListener::iid))
            *obj = static_cast<Vst::ChannelContext::IInfoListener*> (this);
        else if (sameIid (requested, IDependent::iid))
            *obj = static_cast<IDependent*> (this);
        else if (sameIid (requested, layerConnectionIid))
            *obj = static_cast<LayerConnection*> (this);
        else
            return kNoInterface;

        // The pointer handed out carries one reference for the caller, as the FUnknown rules
        // require.
        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    // The count starts at 1 for the creator, and the front deletes itself when the last reference
    // goes.
    uint32 PLUGIN_API release() override
    {
        const auto remaining = --references;

        if (remaining == 0)
            delete this;

        return remaining;
    }

    Vst::IConnectionPoint* layerConnectionPoint() noexcept override { return connection; }

    //==============================================================================
    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        return guardedAnswer ([&] { return controller->initialize (context); });
    }

    tresult PLUGIN_API terminate() override { return guardedAnswer ([&] { return controller->terminate(); }); }

    tresult PLUGIN_API setComponentState (IBStream* state) override
    {
        return guardedAnswer ([&] { return controller->setComponentState (state); });
    }

    tresult PLUGIN_API setState (IBStream* state) override { return guardedAnswer ([&] { return controller->setState (state); }); }
    tresult PLUGIN_API getState (IBStream* state) override { return guardedAnswer ([&] { return controller->getState (state); }); }

    int32 PLUGIN_API getParameterCount() override { return guardedValue<int32> (0, [&] { return controller->getParameterCount(); }); }

    // The SDK's parameter list looks an index up with a bounds-checked access
    // whose exception would end the host.
    tresult PLUGIN_API getParameterInfo (int32 index, Vst::ParameterInfo& info) override
    {
        return guardedAnswer ([&]
        {
            // The count is asked for on every call, so an index that isIndexBelow rejects against
            // it never reaches the layer.
            return isIndexBelow (index, controller->getParameterCount()) ? controller->getParameterInfo (index, info) : kInvalidArgument;
        });
    }

    // The layer's parameters convert the value to float and into their own
    // range; only a normalised value is one they can take.
    tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue value, Vst::String128 string) override
    {
        // isNormalised is false for NaN as well, since every comparison with it fails. For
        // example, 1.5 and NaN are both refused here.
        if (string == nullptr || ! isNormalised (value))
            return kInvalidArgument;

        return guardedAnswer ([&] { return controller->getParamStringByValue (id, value, string); });
    }

    // Whatever the text, what comes back is a normalised value or a refusal.
    tresult PLUGIN_API getParamValueByString (Vst::ParamID id, Vst::TChar* string, Vst::ParamValue& value) override
    {
        if (string == nullptr)
            return kInvalidArgument;

        return guardedAnswer ([&]
        {
            Vst::ParamValue read = 0.0;
            const auto answer = controller->getParamValueByString (id, string, read);

            // A NaN from the layer is turned into a refusal, and value is left as the caller had
            // it.
            if (answer == kResultOk && std::isnan (read))
                return (tresult) kResultFalse;

            // value is written only on success, clamped into 0..1. For example, 1.25 becomes 1.0
            // and -0.1 becomes 0.0.
            if (answer == kResultOk)
                value = read < 0.0 ? 0.0 : (read > 1.0 ? 1.0 : read);

            return answer;
        });
    }

    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID id, Vst::ParamValue value) override
    {
        return guardedValue<Vst::ParamValue> (0.0, [&] { return controller->normalizedParamToPlain (id, value); });
    }

    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID id, Vst::ParamValue plain) override
    {
        return guardedValue<Vst::ParamValue> (0.0, [&] { return controller->plainParamToNormalized (id, plain); });
    }

    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID id) override
    {
        return guardedValue<Vst::ParamValue> (0.0, [&] { return controller->getParamNormalized (id); });
    }

    // The layer clamps the value into 0..1, which lets a NaN through; the rest,
    // infinities included, it clamps as before.
    tresult PLUGIN_API setParamNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        if (std::isnan (value))
            return kInvalidArgument;

        return guardedAnswer ([&] { return controller->setParamNormalized (id, value); });
    }

    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* handler) override
    {
        return guardedAnswer ([&] { return controller->setComponentHandler (handler); });
    }

    IPlugView* PLUGIN_API createView (FIDString name) override
    {
        return guardedValue<IPlugView*> (nullptr, [&] { return controller->createView (name); });
    }

    //==============================================================================
    tresult PLUGIN_API setKnobMode (Vst::KnobMode mode) override { return guardedAnswer ([&] { return controller2->setKnobMode (mode); }); }
    tresult PLUGIN_API openHelp (TBool onlyCheck) override { return guardedAnswer ([&] { return controller2->openHelp (onlyCheck); }); }
    tresult PLUGIN_API openAboutBox (TBool onlyCheck) override { return guardedAnswer ([&] { return controller2->openAboutBox (onlyCheck); }); }

    //==============================================================================
    tresult PLUGIN_API connect (IConnectionPoint* other) override
    {
        return guardedAnswer ([&] { return connection->connect (layerSideOf (other)); });
    }

    tresult PLUGIN_API disconnect (IConnectionPoint* other) override
    {
        return guardedAnswer ([&] { return connection->disconnect (layerSideOf (other)); });
    }

    // The SDK reads a message's attributes without asking whether there are any.
    tresult PLUGIN_API notify (Vst::IMessage* message) override
    {
        if (message == nullptr || message->getAttributes() == nullptr)
            return kInvalidArgument;

        return guardedAnswer ([&] { return connection->notify (message); });
    }

    //==============================================================================
    tresult PLUGIN_API getMidiControllerAssignment (int32 busIndex, int16 channel, Vst::CtrlNumber number, Vst::ParamID& id) override
    {
        return guardedAnswer ([&] { return midiMapping->getMidiControllerAssignment (busIndex, channel, number, id); });
    }

    //==============================================================================
    tresult PLUGIN_API setChannelContextInfos (Vst::IAttributeList* list) override
    {
        return guardedAnswer ([&] { return channelInfo->setChannelContextInfos (list); });
    }

    //==============================================================================
    void PLUGIN_API update (FUnknown* changedUnknown, int32 message) override
    {
        // update returns nothing, so the lambda returns kResultOk only to fit guardedAnswer, and
        // the answer is dropped.
        guardedAnswer ([&]
        {
            dependent->update (changedUnknown, message);
            return kResultOk;
        });
    }

private:
    static bool isNormalised (Vst::ParamValue v) noexcept { return v >= 0.0 && v <= 1.0; }

    std::atomic<uint32> references { 1 };
    // Stays null when attach recorded no address. The destructor then skips removeLayerController.
    const void* layerAddress = nullptr;

    FUnknown* inner = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IEditController2* controller2 = nullptr;
    Vst::IConnectionPoint* connection = nullptr;
    Vst::IMidiMapping* midiMapping = nullptr;
    Vst::ChannelContext::IInfoListener* channelInfo = nullptr;
    IDependent* dependent = nullptr;
};
} // namespace

// Takes over the caller's one reference to the layer's controller. Every path either hands it to
// the front or releases it.
FUnknown* createCheckedController (FUnknown* clientLayerController, const TUID layerClassId) noexcept
{
    if (clientLayerController == nullptr)
        return nullptr;

    auto* front = new (std::nothrow) CheckedController();

    if (front == nullptr)
    {
        clientLayerController->release();
        return nullptr;
    }

    if (! front->attach (clientLayerController, layerClassId))
    {
        // This drops the count from 1 to 0, so the front is deleted. Its destructor releases inner
        // and every link attach obtained.
        front->release();
        return nullptr;
    }

    // The front is returned as its IEditController base, the same pointer queryInterface gives for
    // FUnknown. The caller holds the one reference the front was made with.
    return static_cast<Vst::IEditController*> (front);
}
} // namespace harlune::vst3
