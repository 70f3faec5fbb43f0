/*
 * Records what a module reports at registration. The collection, each effect and each component
 * own what they make through unique_ptr vectors, so every pointer handed out lives as long as the
 * collection. addEffect, addComponent and addProcessProc accept only pointers made by that same
 * object, checked with findOwned, and keep const pointers to them. Each call's values are appended
 * in order, and only field indices are checked for duplicates.
 */
#include "aaxsi/AAXRecordingHost.h"

#include <algorithm>

namespace aaxsi::host
{
namespace
{
// Scans linearly and compares addresses, with the owned pointer converted to the interface type;
// nullptr means the object was not made here.
template <typename Owned, typename Given>
const Owned* findOwned (const std::vector<std::unique_ptr<Owned>>& owned, Given* given)
{
    for (const auto& object : owned)
        if (object.get() == given)
            return object.get();

    return nullptr;
}
} // namespace

//==============================================================================
Result RecordedPropertyMap::addProperty (Property property, PropertyValue value)
{
    entries.emplace_back (property, value);
    return result::noError;
}

bool RecordedPropertyMap::getProperty (Property property, PropertyValue* value) const
{
    // The last value added wins, as a host reading the map would see it.
    const auto found = std::find_if (entries.rbegin(), entries.rend(),
                                     [property] (const auto& entry) { return entry.first == property; });

    // An absent property answers false, and value may be null to ask only whether the property
    // exists.
    if (found == entries.rend())
        return false;

    if (value != nullptr)
        *value = found->second;

    return true;
}

//==============================================================================
IPropertyMap* RecordedComponent::newPropertyMap()
{
    // The map belongs to this component, so this component's addProcessProc refuses a map made by
    // any other component.
    maps.push_back (std::make_unique<RecordedPropertyMap>());
    return maps.back().get();
}

Result RecordedComponent::addField (FieldKind kind, FieldIndex index, std::uint32_t size)
{
    // Negative indices are refused before the duplicate check.
    if (index < 0)
        return result::invalidArgument;

    // Indices must be unique across all field kinds: addAudioIn(0) followed by addAudioOut(0)
    // returns invalidArgument.
    for (const auto& field : fields)
        if (field.index == index)
            return result::invalidArgument;

    fields.push_back ({ kind, index, size });
    return result::noError;
}

Result RecordedComponent::addAudioIn (FieldIndex field) { return addField (FieldKind::audioIn, field, 0); }
Result RecordedComponent::addAudioOut (FieldIndex field) { return addField (FieldKind::audioOut, field, 0); }

Result RecordedComponent::addAudioBufferLength (FieldIndex field)
{
    return addField (FieldKind::bufferLength, field, 0);
}

Result RecordedComponent::addDataInPort (FieldIndex field, std::uint32_t sizeInBytes)
{
    return addField (FieldKind::dataInPort, field, sizeInBytes);
}

Result RecordedComponent::addPrivateData (FieldIndex field, std::uint32_t sizeInBytes)
{
    return addField (FieldKind::privateData, field, sizeInBytes);
}

Result RecordedComponent::addProcessProc (ProcessProc proc, IPropertyMap* map)
{
    if (proc == nullptr || map == nullptr)
        return result::nullObject;

    const auto* ours = findOwned (maps, map);

    if (ours == nullptr)
        return result::invalidArgument;

    // A second call replaces both the proc and the map.
    processProc = proc;
    properties = ours;
    return result::noError;
}

//==============================================================================
Result RecordedEffect::addName (const char* name)
{
    if (name == nullptr)
        return result::nullObject;

    // Names accumulate, and nothing replaces an earlier name.
    names.emplace_back (name);
    return result::noError;
}

Result RecordedEffect::addCategory (std::uint32_t category)
{
    categories.push_back (category);
    return result::noError;
}

Result RecordedEffect::addEffectParametersProc (CreateEffectParametersProc proc)
{
    if (proc == nullptr)
        return result::nullObject;

    // A later call replaces the stored proc.
    createEffectParameters = proc;
    return result::noError;
}

Result RecordedEffect::addEffectGUIProc (CreateEffectGUIProc proc)
{
    if (proc == nullptr)
        return result::nullObject;

    createEffectGUI = proc;
    return result::noError;
}

IComponentDescriptor* RecordedEffect::newComponentDescriptor()
{
    // A component that has been made is not listed until addComponent accepts it.
    made.push_back (std::make_unique<RecordedComponent>());
    return made.back().get();
}

Result RecordedEffect::addComponent (IComponentDescriptor* component)
{
    if (component == nullptr)
        return result::nullObject;

    const auto* ours = findOwned (made, component);

    if (ours == nullptr)
        return result::invalidArgument;

    // Adding the same component twice lists it twice.
    components.push_back (ours);
    return result::noError;
}

//==============================================================================
IEffectDescriptor* RecordingCollection::newDescriptor()
{
    // Counts every call, including descriptors that are never passed to addEffect.
    ++descriptorsHandedOut;
    made.push_back (std::make_unique<RecordedEffect>());
    return made.back().get();
}

Result RecordingCollection::addEffect (const char* effectIdentifier, IEffectDescriptor* descriptor)
{
    if (effectIdentifier == nullptr || descriptor == nullptr)
        return result::nullObject;

    const auto* ours = findOwned (made, descriptor);

    if (ours == nullptr)
        return result::invalidArgument;

    // The identifier is copied, and the same identifier or descriptor may be registered more than
    // once.
    effects.push_back ({ effectIdentifier, ours });
    return result::noError;
}

Result RecordingCollection::setManufacturerName (const char* name)
{
    if (name == nullptr)
        return result::nullObject;

    manufacturerNames.emplace_back (name);
    return result::noError;
}

Result RecordingCollection::addPackageName (const char* name)
{
    if (name == nullptr)
        return result::nullObject;

    packageNames.emplace_back (name);
    return result::noError;
}

Result RecordingCollection::setPackageVersion (std::uint32_t version)
{
    packageVersions.push_back (version);
    return result::noError;
}
} // namespace aaxsi::host
