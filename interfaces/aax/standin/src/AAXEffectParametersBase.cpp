/*
 * Keeps an effect instance's published controls as atomic normalised values and serves them
 * through the parameter and chunk calls. Values set by the host or by a chunk pass through
 * clampNormalised and then controlChanged; updateControlValue stores a value without the callback.
 * The one controls chunk is text rebuilt from the current values on each request, and setChunk
 * parses it back through setParameterNormalizedValue. Construction and destruction count live
 * instances for the module's unload check.
 */
#include "aaxsi/AAXEffectParametersBase.h"

#include "aaxsi/AAXEntryPoints.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace aaxsi
{
namespace
{
// Every constructor of the base raises this count and every destructor lowers it, so it counts
// instances of any derived effect; liveEffectInstances reads it.
std::atomic<int> liveInstances { 0 };

double clampNormalised (double value) noexcept
{
    // std::clamp would return NaN unchanged, because every comparison with NaN is false, so NaN is
    // mapped to 0 first.
    if (std::isnan (value))
        return 0.0;

    return std::clamp (value, 0.0, 1.0);
}
} // namespace

int liveEffectInstances() noexcept { return liveInstances.load(); }

EffectParametersBase::EffectParametersBase() { ++liveInstances; }

EffectParametersBase::~EffectParametersBase() { --liveInstances; }

//==============================================================================
void EffectParametersBase::addControl (ControlSpec spec)
{
    auto control = std::make_unique<Control>();
    control->value = clampNormalised (spec.defaultValue);
    control->spec = std::move (spec);
    controls.push_back (std::move (control));
}

// Destroys the controls, so any identifier and name pointers handed out by getParameterInfo dangle
// afterwards.
void EffectParametersBase::removeAllControls() { controls.clear(); }

int EffectParametersBase::findControl (const char* identifier) const noexcept
{
    if (identifier == nullptr)
        return -1;

    for (size_t i = 0; i < controls.size(); ++i)
        if (controls[i]->spec.identifier == identifier)
            return (int) i;

    return -1;
}

double EffectParametersBase::getControlValue (int index) const noexcept
{
    // There is no bounds check, so index must come from findControl or lie in 0 to
    // getNumberOfParameters() - 1.
    return controls[(size_t) index]->value.load();
}

void EffectParametersBase::updateControlValue (int index, double normalisedValue) noexcept
{
    if (index >= 0 && (size_t) index < controls.size())
        controls[(size_t) index]->value = clampNormalised (normalisedValue);
}

//==============================================================================
std::int32_t EffectParametersBase::getNumberOfParameters() const { return (std::int32_t) controls.size(); }

Result EffectParametersBase::getParameterInfo (std::int32_t index, ParameterInfo* info) const
{
    if (info == nullptr)
        return result::nullObject;

    if (index < 0 || (size_t) index >= controls.size())
        return result::invalidArgument;

    const auto& spec = controls[(size_t) index]->spec;
    // These pointers point into this control's own strings and stay valid only while the control
    // exists.
    info->identifier = spec.identifier.c_str();
    info->name = spec.name.c_str();
    info->kind = spec.kind;
    info->defaultValue = spec.defaultValue;
    info->numSteps = spec.numSteps;
    info->automatable = spec.automatable;
    return result::noError;
}

Result EffectParametersBase::getParameterNormalizedValue (const char* identifier, double* value) const
{
    if (value == nullptr)
        return result::nullObject;

    const int index = findControl (identifier);

    if (index < 0)
        return result::unknownIdentifier;

    *value = getControlValue (index);
    return result::noError;
}

Result EffectParametersBase::setParameterNormalizedValue (const char* identifier, double value)
{
    const int index = findControl (identifier);

    if (index < 0)
        return result::unknownIdentifier;

    // The value is stored before the callback runs, so controlChanged can read it back; for
    // example, 1.7 is stored and passed on as 1.0.
    const double clamped = clampNormalised (value);
    controls[(size_t) index]->value = clamped;
    controlChanged (index, clamped);
    return result::noError;
}

//==============================================================================
// The controls chunk is one line per control, "identifier=value\n", the value
// in the shortest form that reads back to the same double. Text, so that it
// is the same on every platform; to_chars, so that no locale can put a comma
// into a number.
std::string EffectParametersBase::writeControlsChunk() const
{
    std::string text;

    for (const auto& control : controls)
    {
        char number[32];
        // 32 bytes hold any shortest round-trip double, so written.ptr marks the end; control mix
        // at 0.25 gives the line mix=0.25.
        const auto written = std::to_chars (number, number + sizeof (number), control->value.load());
        text += control->spec.identifier;
        text += '=';
        text.append (number, written.ptr);
        text += '\n';
    }

    return text;
}

std::int32_t EffectParametersBase::getNumberOfChunks() const { return 1; }

Result EffectParametersBase::getChunkIDFromIndex (std::int32_t index, TypeID* chunkID) const
{
    if (chunkID == nullptr)
        return result::nullObject;

    if (index != 0)
        return result::invalidArgument;

    *chunkID = controlsChunkID;
    return result::noError;
}

Result EffectParametersBase::getChunkSize (TypeID chunkID, std::uint32_t* size) const
{
    if (size == nullptr)
        return result::nullObject;

    if (chunkID != controlsChunkID)
        return result::unknownIdentifier;

    *size = (std::uint32_t) writeControlsChunk().size();
    return result::noError;
}

Result EffectParametersBase::getChunk (TypeID chunkID, void* destination, std::uint32_t capacity,
                                       std::uint32_t* written) const
{
    if (destination == nullptr || written == nullptr)
        return result::nullObject;

    if (chunkID != controlsChunkID)
        return result::unknownIdentifier;

    const auto text = writeControlsChunk();

    if (text.size() > capacity)
        return result::bufferTooSmall;

    std::memcpy (destination, text.data(), text.size());
    *written = (std::uint32_t) text.size();
    return result::noError;
}

Result EffectParametersBase::setChunk (TypeID chunkID, const void* data, std::uint32_t size)
{
    // A null pointer with size 0 is an empty chunk: the loop below never runs and the call returns
    // noError.
    if (data == nullptr && size > 0)
        return result::nullObject;

    if (chunkID != controlsChunkID)
        return result::unknownIdentifier;

    const char* position = static_cast<const char*> (data);
    const char* const end = position + size;

    // Lines that do not parse, and identifiers we do not publish, are skipped:
    // a chunk from another version of the plug-in restores what it can.
    while (position < end)
    {
        const char* const lineEnd = std::find (position, end, '\n');
        const char* const equals = std::find (position, lineEnd, '=');

        if (equals != lineEnd)
        {
            double value = 0.0;
            const auto parsed = std::from_chars (equals + 1, lineEnd, value);

            // The number must fill the rest of the line, so 0.5x or a trailing carriage return
            // drops the line; the identifier is everything before the first '='.
            if (parsed.ec == std::errc() && parsed.ptr == lineEnd)
            {
                const std::string identifier (position, equals);
                // This goes through the public setter, so each value is clamped and controlChanged
                // fires per line; a later line for the same identifier wins, and the result code
                // is dropped.
                setParameterNormalizedValue (identifier.c_str(), value);
            }
        }

        position = lineEnd == end ? end : lineEnd + 1;
    }

    return result::noError;
}

Result EffectParametersBase::resetFieldData (FieldIndex, void*, std::uint32_t) const
{
    // The base declares no private fields, so every field is refused.
    return result::unknownIdentifier;
}
} // namespace aaxsi
