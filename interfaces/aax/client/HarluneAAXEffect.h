#pragma once

// One AAX effect instance: the processor the host talks to through the
// stand-in's controls and chunks, and the editor object that shows it.

#include "HarluneAAXProcessorCreation.h"

#include <aaxsi/AAXEffectParametersBase.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace harlune::aax
{
// The algorithm context: one pointer-sized slot per field, in this order.
// Fields the plug-in does not use are still declared, because the context has
// no gaps: the meter and side-chain slots are placeholders.
enum ContextField : aaxsi::FieldIndex
{
    inputChannelsField = 0,
    outputChannelsField,
    bufferLengthField,
    bypassField,          // 4 bytes, non-zero while bypassed
    instanceField,        // the HarluneEffect*, filled through resetFieldData
    preparedField,        // 4 bytes, 1 once the instance has been set up
    meterTapsField,
    sideChainField,
    numContextFields
};

// Declares the fields above on one configuration, in order.
void addContextFields (aaxsi::IComponentDescriptor& component);

// The process proc given with every configuration.
void processContexts (aaxsi::ContextSlot* const* contextsBegin, aaxsi::ContextSlot* const* contextsEnd);

class HarluneEffect final : public aaxsi::EffectParametersBase,
                            private juce::AudioProcessorListener
{
public:
    // The chunk that carries the processor's own state.
    static constexpr aaxsi::TypeID stateChunkID = aaxsi::fourCC ("juce");
    static constexpr const char* masterBypassID = "MasterBypassID";

    HarluneEffect();
    ~HarluneEffect() override;

    // The proc registered with the descriptor; null if the processor cannot be made.
    static aaxsi::IEffectParameters* create();

    aaxsi::Result effectInit (const aaxsi::EffectSetup& setup) override;

    std::int32_t getNumberOfChunks() const override;
    aaxsi::Result getChunkIDFromIndex (std::int32_t index, aaxsi::TypeID* chunkID) const override;
    aaxsi::Result getChunkSize (aaxsi::TypeID chunkID, std::uint32_t* size) const override;
    aaxsi::Result getChunk (aaxsi::TypeID chunkID, void* destination, std::uint32_t capacity,
                            std::uint32_t* written) const override;
    aaxsi::Result setChunk (aaxsi::TypeID chunkID, const void* data, std::uint32_t size) override;

    aaxsi::Result resetFieldData (aaxsi::FieldIndex field, void* data, std::uint32_t sizeInBytes) const override;

    juce::AudioProcessor& getProcessor() const noexcept { return *processor; }

    void process (const float* const* inputs, float* const* outputs, int numSamples, bool bypassed);

private:
    void controlChanged (int index, double normalisedValue) override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::MemoryBlock getState() const;

    // The framework must be up before the processor is made and until it is gone.
    juce::ScopedJuceInitialiser_GUI juceScope;
    ProcessorPtr processor;
    // The processor has no bypass parameter of its own, so the layer publishes this one.
    juce::AudioParameterBool masterBypass { juce::ParameterID { masterBypassID, 0 }, "Master Bypass", false };
    // Control index -> parameter: the processor's parameters in their order, then the bypass.
    std::vector<juce::AudioProcessorParameter*> published;

    juce::MidiBuffer midi;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE (HarluneEffect)
};

class HarluneEffectGUI final : public aaxsi::IEffectGUI
{
public:
    ~HarluneEffectGUI() override;

    static aaxsi::IEffectGUI* create();

    aaxsi::Result attach (aaxsi::IEffectParameters* effect) override;
    aaxsi::Result createViewContents() override;
    aaxsi::Result deleteViewContents() override;
    aaxsi::Result getViewSize (std::int32_t* width, std::int32_t* height) const override;

private:
    juce::ScopedJuceInitialiser_GUI juceScope;
    HarluneEffect* effect = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace harlune::aax
