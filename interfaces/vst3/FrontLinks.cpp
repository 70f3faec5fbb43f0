#include "FrontLinks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace harlune::vst3
{
using namespace Steinberg;

// Ours alone; no host or layer asks for it.
const TUID layerConnectionIid = INLINE_UID (0x4B1E7A90, 0x5C3D4F21, 0x9A8B7C6D, 0x13572468);

bool sameIid (const TUID a, const TUID b) noexcept { return std::memcmp (a, b, sizeof (TUID)) == 0; }

Vst::IConnectionPoint* layerSideOf (Vst::IConnectionPoint* other) noexcept
{
    if (other == nullptr)
        return nullptr;

    void* obj = nullptr;

    if (other->queryInterface (layerConnectionIid, &obj) != kResultOk || obj == nullptr)
        return other;

    auto* front = static_cast<LayerConnection*> (obj);
    auto* layerSide = front->layerConnectionPoint();
    // The host holds `other` for the length of the call, and the front holds its layer object.
    front->release();
    return layerSide != nullptr ? layerSide : other;
}

namespace
{
// Touched on the host's message thread only, and rarely: at creation and
// destruction of a controller and at connection time.
std::mutex controllersLock;
std::vector<const void*> liveControllers;
} // namespace

void addLayerController (const void* address)
{
    const std::lock_guard<std::mutex> lock (controllersLock);
    liveControllers.push_back (address);
}

void removeLayerController (const void* address) noexcept
{
    const std::lock_guard<std::mutex> lock (controllersLock);
    const auto found = std::find (liveControllers.begin(), liveControllers.end(), address);

    if (found != liveControllers.end())
        liveControllers.erase (found);
}

bool isLayerController (int64 address) noexcept
{
    if (address == 0)
        return false;

    const std::lock_guard<std::mutex> lock (controllersLock);
    return std::any_of (liveControllers.begin(), liveControllers.end(),
                        [address] (const void* p) { return (int64) (std::intptr_t) p == address; });
}
} // namespace harlune::vst3
