#pragma once

// What the module's two fronts (CheckedComponent.h, CheckedController.h) share:
// the way they recognise each other when a host connects them, the list of the
// client layer's edit controllers that our factory made, and the guard that
// keeps exceptions from leaving an entry point.

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <new>

namespace harlune::vst3
{
// A front's private face: the client layer's own connection point behind it.
// The layer links its component and its controller by looking for its own
// private interfaces on the object it is connected to, which a front does not
// offer a host; so when a host connects one front directly to the other, each
// front connects its layer object to the other front's layer object instead.
class LayerConnection : public Steinberg::FUnknown
{
public:
    virtual Steinberg::Vst::IConnectionPoint* layerConnectionPoint() noexcept = 0;
};

extern const Steinberg::TUID layerConnectionIid;

// `other` as the layer should see it: the layer object behind it when it is one
// of our fronts, otherwise `other` itself (a host's proxy, say).
Steinberg::Vst::IConnectionPoint* layerSideOf (Steinberg::Vst::IConnectionPoint* other) noexcept;

// Where a host proxies the connection, the layer's controller sends its own
// address to the component in a message, and the component's layer takes the
// number it finds there for a controller. Only the addresses of controllers that
// our factory made and that are still alive are let through.
void addLayerController (const void* address);
void removeLayerController (const void* address) noexcept;
bool isLayerController (Steinberg::int64 address) noexcept;

// The attribute under which the layer's controller sends its address.
inline constexpr const char* layerControllerAttribute = "JuceVST3EditController";

bool sameIid (const Steinberg::TUID a, const Steinberg::TUID b) noexcept;

// Asks the client layer's object behind a front for one of its interfaces;
// the front keeps the reference it gets and releases it with itself.
template <typename Interface>
bool obtainFrom (Steinberg::FUnknown& layerObject, Interface*& link) noexcept
{
    void* obj = nullptr;

    if (layerObject.queryInterface (Interface::iid, &obj) != Steinberg::kResultOk || obj == nullptr)
        return false;

    link = static_cast<Interface*> (obj);
    return true;
}

// A call into the layer whose exceptions stop here: running out of memory is
// the host's kOutOfMemory, anything else an internal error.
template <typename Call>
Steinberg::tresult guardedAnswer (Call&& call) noexcept
{
    try
    {
        return call();
    }
    catch (const std::bad_alloc&)
    {
        return Steinberg::kOutOfMemory;
    }
    catch (...)
    {
        return Steinberg::kInternalError;
    }
}

// The same for calls that answer with a value: `fallback` when the call throws.
template <typename Value, typename Call>
Value guardedValue (Value fallback, Call&& call) noexcept
{
    try
    {
        return call();
    }
    catch (...)
    {
        return fallback;
    }
}
} // namespace harlune::vst3
