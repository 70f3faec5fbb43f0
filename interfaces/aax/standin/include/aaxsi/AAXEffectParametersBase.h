#pragma once

// The module side's base for an effect instance: the published controls, and
// the library's own chunk of control values. A client layer derives from it,
// publishes its controls and adds chunks of its own after ours.

#include "AAXInterfaces.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace aaxsi
{
class EffectParametersBase : public IEffectParameters
{
public:
    // The chunk that carries every control's value.
    static constexpr TypeID controlsChunkID = fourCC ("ctrl");

    EffectParametersBase();
    ~EffectParametersBase() override;

    std::int32_t getNumberOfParameters() const override;
    Result getParameterInfo (std::int32_t index, ParameterInfo* info) const override;
    Result getParameterNormalizedValue (const char* identifier, double* value) const override;
    Result setParameterNormalizedValue (const char* identifier, double value) override;

    std::int32_t getNumberOfChunks() const override;
    Result getChunkIDFromIndex (std::int32_t index, TypeID* chunkID) const override;
    Result getChunkSize (TypeID chunkID, std::uint32_t* size) const override;
    Result getChunk (TypeID chunkID, void* destination, std::uint32_t capacity,
                     std::uint32_t* written) const override;
    Result setChunk (TypeID chunkID, const void* data, std::uint32_t size) override;

    Result resetFieldData (FieldIndex field, void* data, std::uint32_t sizeInBytes) const override;

protected:
    struct ControlSpec
    {
        std::string identifier;
        std::string name;
        ParameterKind kind = ParameterKind::continuous;
        double defaultValue = 0.0;
        std::uint32_t numSteps = 0;
        bool automatable = true;
    };

    // Only while the instance is being set up, before the host looks at it.
    void addControl (ControlSpec spec);
    void removeAllControls();

    // -1 when there is no such control.
    int findControl (const char* identifier) const noexcept;
    double getControlValue (int index) const noexcept;
    // Stores a value that came from the plug-in itself, without calling
    // controlChanged back.
    void updateControlValue (int index, double normalisedValue) noexcept;

    // The host moved a control; the value is already clamped to 0..1 and stored.
    virtual void controlChanged (int index, double normalisedValue) = 0;

private:
    struct Control
    {
        ControlSpec spec;
        std::atomic<double> value { 0.0 };
    };

    std::string writeControlsChunk() const;

    std::vector<std::unique_ptr<Control>> controls;
};
} // namespace aaxsi
