#pragma once

// The abstract interfaces that pass between a host and a module. Only plain
// types and pointers cross: a host built apart from the module (a test, or a
// different compiler's output one day) sees nothing but these vtables.
//
// Ownership: whatever a host hands out (descriptors, component descriptors,
// property maps) stays the host's, which is why their destructors are
// protected. Effect and editor objects are made by the module's procs and
// given to the host, which deletes them through their virtual destructors;
// an editor object goes before the effect it is attached to.

#include "AAXTypes.h"

namespace aaxsi
{
class IEffectParameters;
class IEffectGUI;

using CreateEffectParametersProc = IEffectParameters* (*) ();
using CreateEffectGUIProc = IEffectGUI* (*) ();

//==============================================================================
class IPropertyMap
{
public:
    virtual Result addProperty (Property property, PropertyValue value) = 0;
    // False when the property was never added.
    virtual bool getProperty (Property property, PropertyValue* value) const = 0;

protected:
    ~IPropertyMap() = default;
};

// One configuration of an effect: its algorithm context, its processing proc
// and the property map that goes with that proc.
class IComponentDescriptor
{
public:
    virtual IPropertyMap* newPropertyMap() = 0;

    virtual Result addAudioIn (FieldIndex field) = 0;
    virtual Result addAudioOut (FieldIndex field) = 0;
    virtual Result addAudioBufferLength (FieldIndex field) = 0;
    virtual Result addDataInPort (FieldIndex field, std::uint32_t sizeInBytes) = 0;
    virtual Result addPrivateData (FieldIndex field, std::uint32_t sizeInBytes) = 0;

    virtual Result addProcessProc (ProcessProc proc, IPropertyMap* properties) = 0;

protected:
    ~IComponentDescriptor() = default;
};

class IEffectDescriptor
{
public:
    virtual Result addName (const char* name) = 0;
    virtual Result addCategory (std::uint32_t category) = 0;
    virtual Result addEffectParametersProc (CreateEffectParametersProc proc) = 0;
    virtual Result addEffectGUIProc (CreateEffectGUIProc proc) = 0;

    virtual IComponentDescriptor* newComponentDescriptor() = 0;
    virtual Result addComponent (IComponentDescriptor* component) = 0;

protected:
    ~IEffectDescriptor() = default;
};

// What the host hands a module at registration.
class ICollection
{
public:
    // May give nothing, for instance when the host is out of memory.
    virtual IEffectDescriptor* newDescriptor() = 0;
    virtual Result addEffect (const char* effectIdentifier, IEffectDescriptor* descriptor) = 0;

    virtual Result setManufacturerName (const char* name) = 0;
    virtual Result addPackageName (const char* name) = 0;
    virtual Result setPackageVersion (std::uint32_t version) = 0;

protected:
    ~ICollection() = default;
};

//==============================================================================
// One effect instance as the host sees it: its controls and its chunks.
class IEffectParameters
{
public:
    virtual ~IEffectParameters() = default;

    virtual Result effectInit (const EffectSetup& setup) = 0;

    virtual std::int32_t getNumberOfParameters() const = 0;
    virtual Result getParameterInfo (std::int32_t index, ParameterInfo* info) const = 0;
    virtual Result getParameterNormalizedValue (const char* identifier, double* value) const = 0;
    virtual Result setParameterNormalizedValue (const char* identifier, double value) = 0;

    virtual std::int32_t getNumberOfChunks() const = 0;
    virtual Result getChunkIDFromIndex (std::int32_t index, TypeID* chunkID) const = 0;
    virtual Result getChunkSize (TypeID chunkID, std::uint32_t* size) const = 0;
    // Fills at most capacity bytes; bufferTooSmall when the chunk is larger.
    virtual Result getChunk (TypeID chunkID, void* destination, std::uint32_t capacity,
                             std::uint32_t* written) const = 0;
    virtual Result setChunk (TypeID chunkID, const void* data, std::uint32_t size) = 0;

    // Lets the instance fill a private field of its algorithm context.
    virtual Result resetFieldData (FieldIndex field, void* data, std::uint32_t sizeInBytes) const = 0;
};

class IEffectGUI
{
public:
    virtual ~IEffectGUI() = default;

    virtual Result attach (IEffectParameters* effect) = 0;
    virtual Result createViewContents() = 0;
    virtual Result deleteViewContents() = 0;
    virtual Result getViewSize (std::int32_t* width, std::int32_t* height) const = 0;
};
} // namespace aaxsi
