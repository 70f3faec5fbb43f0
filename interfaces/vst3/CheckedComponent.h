#pragma once

// The audio component that the module's factory hands out: the client layer's
// own component behind a front of ours. The front implements every interface
// that the layer's component offers a host and forwards each call to it, except
// that a state to restore is first read into memory and checked
// (ComponentStateCheck.h); only a state that passes reaches the layer, as a
// memory stream of ours holding exactly the checked bytes. Every interface a
// host asks the front for is answered by the front itself, so that no host can
// reach the layer's own, unchecked setState through another pointer.

#include <pluginterfaces/base/funknown.h>

#include <cstdint>

namespace harlune::vst3
{
struct CheckedComponentIdentity
{
    // The plug-in's four-character code, first character in the most significant byte.
    std::uint32_t pluginCode = 0;

    // The private interface through which the layer's edit controller finds
    // the processor behind a component it is connected to. It exposes no state
    // operation, so a query for it is passed on to the layer's component.
    Steinberg::TUID processorLinkIid {};
};

// Takes over the caller's one reference to `clientLayerComponent`. Returns the
// front with one reference for the caller, or null, with the component
// released, when the component lacks an interface that the front forwards.
Steinberg::FUnknown* createCheckedComponent (Steinberg::FUnknown* clientLayerComponent,
                                             const CheckedComponentIdentity& identity) noexcept;
} // namespace harlune::vst3
