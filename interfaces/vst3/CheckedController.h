#pragma once

// The edit controller that the module's factory hands out: the client layer's
// own controller behind a front of ours, built like the component's
// (CheckedComponent.h). Every interface the layer's controller offers a host is
// answered by the front, which forwards each call unchanged except where the
// layer or the SDK beneath it would fail on an argument: an index outside the
// parameter list, the units or the program lists, a text or a destination that
// is missing, a normalised value that is not a number, a message without its
// attributes. Those are refused before they reach the layer.

#include <pluginterfaces/base/funknown.h>

namespace harlune::vst3
{
// Takes over the caller's one reference to `clientLayerController`;
// `layerClassId` is the class identifier it was created under, which the layer
// also answers with the address it uses to introduce itself to a component.
// Returns the front with one reference for the caller, or null, with the
// controller released, when the controller lacks an interface that the front forwards.
Steinberg::FUnknown* createCheckedController (Steinberg::FUnknown* clientLayerController,
                                              const Steinberg::TUID layerClassId) noexcept;
} // namespace harlune::vst3
