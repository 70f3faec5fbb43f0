// The module's exported factory function. It builds the client layer's factory
// as before and hands it out behind a factory of ours that forwards every call,
// except that a new audio component or edit controller comes wrapped in its
// checked front (CheckedComponent.h, CheckedController.h), and class
// information is asked only for classes that exist.

#include "CheckedComponent.h"
#include "CheckedController.h"
#include "FrontLinks.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

// The client layer's own factory function, renamed by ClientLayerEntryName.h.
extern "C" Steinberg::IPluginFactory* PLUGIN_API harluneClientLayerGetPluginFactory();

namespace harlune::vst3
{
namespace
{
using namespace Steinberg;

constexpr std::uint32_t fourCC (const char* code) noexcept
{
    return ((std::uint32_t) (unsigned char) code[0] << 24) | ((std::uint32_t) (unsigned char) code[1] << 16)
         | ((std::uint32_t) (unsigned char) code[2] << 8) | (std::uint32_t) (unsigned char) code[3];
}

constexpr std::uint32_t pluginCode = fourCC (HARLUNE_VST3_PLUGIN_CODE);
constexpr std::uint32_t manufacturerCode = fourCC (HARLUNE_VST3_MANUFACTURER_CODE);

// The client layer's private link from its edit controller to the processor
// behind a connected component, formed from the two codes as the layer forms it.
const TUID processorLinkIid = INLINE_UID (0x0101ABAB, 0xABCDEF01, manufacturerCode, pluginCode);

class CheckedFactory final : public IPluginFactory3
{
public:
    // Takes over the caller's reference to the layer's factory.
    explicit CheckedFactory (IPluginFactory* clientLayerFactory) noexcept : inner (clientLayerFactory)
    {
        void* obj = nullptr;

        if (inner->queryInterface (IPluginFactory2::iid, &obj) == kResultOk)
            inner2 = static_cast<IPluginFactory2*> (obj);

        obj = nullptr;

        if (inner->queryInterface (IPluginFactory3::iid, &obj) == kResultOk)
            inner3 = static_cast<IPluginFactory3*> (obj);

        identity.pluginCode = pluginCode;
        std::memcpy (identity.processorLinkIid, processorLinkIid, sizeof (TUID));
    }

    ~CheckedFactory()
    {
        if (inner3 != nullptr)
            inner3->release();

        if (inner2 != nullptr)
            inner2->release();

        inner->release();
    }

    CheckedFactory (const CheckedFactory&) = delete;
    CheckedFactory& operator= (const CheckedFactory&) = delete;

    static CheckedFactory* current;

    //==============================================================================
    tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;

        *obj = nullptr;

        if (sameIid (requested, FUnknown::iid) || sameIid (requested, IPluginFactory::iid))
            *obj = static_cast<IPluginFactory*> (this);
        else if (sameIid (requested, IPluginFactory2::iid) && inner2 != nullptr)
            *obj = static_cast<IPluginFactory2*> (this);
        else if (sameIid (requested, IPluginFactory3::iid) && inner3 != nullptr)
            *obj = static_cast<IPluginFactory3*> (this);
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
        {
            if (current == this)
                current = nullptr;

            delete this;
        }

        return remaining;
    }

    //==============================================================================
    tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override { return inner->getFactoryInfo (info); }
    int32 PLUGIN_API countClasses() override { return inner->countClasses(); }

    // The layer looks a class up by index without checking the index.
    tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
    {
        return isClassIndex (index) ? inner->getClassInfo (index, info) : kInvalidArgument;
    }

    tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
    {
        return isClassIndex (index) && inner2 != nullptr ? inner2->getClassInfo2 (index, info) : kInvalidArgument;
    }

    tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
    {
        return isClassIndex (index) && inner3 != nullptr ? inner3->getClassInfoUnicode (index, info) : kInvalidArgument;
    }

    tresult PLUGIN_API setHostContext (FUnknown* context) override
    {
        return inner3 != nullptr ? inner3->setHostContext (context) : kNotImplemented;
    }

    tresult PLUGIN_API createInstance (FIDString cid, FIDString requestedIid, void** obj) override
    {
        if (obj == nullptr || cid == nullptr || requestedIid == nullptr)
            return kInvalidArgument;

        *obj = nullptr;

        const auto kind = classKindOf (cid);

        if (kind == ClassKind::other)
            return inner->createInstance (cid, requestedIid, obj);

        // The layer's object first, as the identity interface; then the front
        // answers the host's request itself.
        void* created = nullptr;
        const auto result = inner->createInstance (cid, FUnknown::iid, &created);

        if (result != kResultOk || created == nullptr)
            return result != kResultOk ? result : kNoInterface;

        TUID classId;
        std::memcpy (classId, cid, sizeof (TUID));

        auto* front = kind == ClassKind::component ? createCheckedComponent (static_cast<FUnknown*> (created), identity)
                                                   : createCheckedController (static_cast<FUnknown*> (created), classId);

        if (front == nullptr)
            return kOutOfMemory;

        TUID requested;
        std::memcpy (requested, requestedIid, sizeof (TUID));
        const auto answer = front->queryInterface (requested, obj);
        front->release();
        return answer == kResultOk ? kResultOk : kNoInterface;
    }

private:
    bool isClassIndex (int32 index) noexcept { return index >= 0 && index < inner->countClasses(); }

    enum class ClassKind
    {
        component,
        controller,
        other
    };

    ClassKind classKindOf (FIDString cid) noexcept
    {
        for (int32 i = 0; i < inner->countClasses(); ++i)
        {
            PClassInfo info {};

            if (inner->getClassInfo (i, &info) != kResultOk || std::memcmp (info.cid, cid, sizeof (TUID)) != 0)
                continue;

            if (std::strncmp (info.category, kVstAudioEffectClass, sizeof (info.category)) == 0)
                return ClassKind::component;

            if (std::strncmp (info.category, kVstComponentControllerClass, sizeof (info.category)) == 0)
                return ClassKind::controller;
        }

        return ClassKind::other;
    }

    std::atomic<uint32> references { 1 };
    IPluginFactory* inner = nullptr;
    IPluginFactory2* inner2 = nullptr;
    IPluginFactory3* inner3 = nullptr;
    CheckedComponentIdentity identity;
};

CheckedFactory* CheckedFactory::current = nullptr;
} // namespace
} // namespace harlune::vst3

// Like the layer's own: one factory while any host holds it, a reference per call.
extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    using harlune::vst3::CheckedFactory;

    if (CheckedFactory::current != nullptr)
    {
        CheckedFactory::current->addRef();
        return CheckedFactory::current;
    }

    auto* inner = harluneClientLayerGetPluginFactory();

    if (inner == nullptr)
        return nullptr;

    auto* factory = new (std::nothrow) CheckedFactory (inner);

    if (factory == nullptr)
    {
        inner->release();
        return nullptr;
    }

    CheckedFactory::current = factory;
    return factory;
}
