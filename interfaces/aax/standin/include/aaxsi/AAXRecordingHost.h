#pragma once

// The host side of the stand-in: a collection that keeps everything a module
// tells it, so that a host (or a test acting as one) can read the description
// back. It owns every object it hands out.

#include "AAXInterfaces.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace aaxsi::host
{
class RecordedPropertyMap final : public IPropertyMap
{
public:
    Result addProperty (Property property, PropertyValue value) override;
    bool getProperty (Property property, PropertyValue* value) const override;

    // In the order the module added them; a property added twice shows twice.
    std::vector<std::pair<Property, PropertyValue>> entries;
};

struct ContextField
{
    FieldKind kind;
    FieldIndex index;
    std::uint32_t sizeInBytes;  // for data ports and private data, else 0
};

class RecordedComponent final : public IComponentDescriptor
{
public:
    IPropertyMap* newPropertyMap() override;

    Result addAudioIn (FieldIndex field) override;
    Result addAudioOut (FieldIndex field) override;
    Result addAudioBufferLength (FieldIndex field) override;
    Result addDataInPort (FieldIndex field, std::uint32_t sizeInBytes) override;
    Result addPrivateData (FieldIndex field, std::uint32_t sizeInBytes) override;
    Result addProcessProc (ProcessProc proc, IPropertyMap* properties) override;

    std::vector<ContextField> fields;
    ProcessProc processProc = nullptr;
    // The map given with the process proc, if it is one of ours.
    const RecordedPropertyMap* properties = nullptr;

private:
    Result addField (FieldKind kind, FieldIndex index, std::uint32_t size);

    std::vector<std::unique_ptr<RecordedPropertyMap>> maps;
};

class RecordedEffect final : public IEffectDescriptor
{
public:
    Result addName (const char* name) override;
    Result addCategory (std::uint32_t category) override;
    Result addEffectParametersProc (CreateEffectParametersProc proc) override;
    Result addEffectGUIProc (CreateEffectGUIProc proc) override;
    IComponentDescriptor* newComponentDescriptor() override;
    Result addComponent (IComponentDescriptor* component) override;

    std::vector<std::string> names;
    std::vector<std::uint32_t> categories;
    CreateEffectParametersProc createEffectParameters = nullptr;
    CreateEffectGUIProc createEffectGUI = nullptr;
    // Only those added with addComponent, in that order.
    std::vector<const RecordedComponent*> components;

private:
    std::vector<std::unique_ptr<RecordedComponent>> made;
};

class RecordingCollection : public ICollection
{
public:
    RecordingCollection() = default;
    RecordingCollection (const RecordingCollection&) = delete;
    RecordingCollection& operator= (const RecordingCollection&) = delete;
    virtual ~RecordingCollection() = default;

    IEffectDescriptor* newDescriptor() override;
    Result addEffect (const char* effectIdentifier, IEffectDescriptor* descriptor) override;
    Result setManufacturerName (const char* name) override;
    Result addPackageName (const char* name) override;
    Result setPackageVersion (std::uint32_t version) override;

    struct Registration
    {
        std::string identifier;
        const RecordedEffect* effect;
    };

    std::vector<Registration> effects;
    std::vector<std::string> manufacturerNames;  // every call, in order
    std::vector<std::string> packageNames;
    std::vector<std::uint32_t> packageVersions;  // every call, in order
    int descriptorsHandedOut = 0;

private:
    std::vector<std::unique_ptr<RecordedEffect>> made;
};
} // namespace aaxsi::host
