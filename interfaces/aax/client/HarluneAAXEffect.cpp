/*
 * Connects one processor instance to the host's effect interface. HarluneEffect makes the
 * processor and publishes its parameters, plus a master bypass of its own, as host controls. It
 * keeps both sides in step through controlChanged and its processor listener, and saves the
 * processor's state as one extra chunk after the library's chunks. The host gets the instance
 * pointer and a prepared flag through resetFieldData. On each render call processContexts reads
 * them back from the context fields and hands the audio to process, which runs the processor in
 * place under its callback lock. HarluneEffectGUI makes the processor's editor only after attach
 * has given it an effect of this module.
 */
#include "HarluneAAXEffect.h"

#include "HarluneAAXLayouts.h"

#include <climits>
#include <cstring>

namespace harlune::aax
{
namespace
{
// The host identifier is the parameter's ID when it has one, otherwise its index as text, e.g. "3"
// for the fourth parameter.
juce::String identifierOf (juce::AudioProcessorParameter& parameter)
{
    if (auto* withID = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter))
        return withID->getParameterID();

    return juce::String (parameter.getParameterIndex());
}

// Boolean is tested first so that a switch is reported as a switch even when it also reports
// itself as discrete.
aaxsi::ParameterKind kindOf (const juce::AudioProcessorParameter& parameter)
{
    if (parameter.isBoolean())
        return aaxsi::ParameterKind::switchControl;

    return parameter.isDiscrete() ? aaxsi::ParameterKind::discrete : aaxsi::ParameterKind::continuous;
}

// Each slot points to the field's data and the cast only retypes that pointer; for instanceField,
// Value is HarluneEffect*, so the result points to the stored pointer and must be dereferenced
// twice.
template <typename Value>
const Value* slotAs (aaxsi::ContextSlot* context, ContextField field)
{
    return static_cast<const Value*> (context[field]);
}
} // namespace

//==============================================================================
void addContextFields (aaxsi::IComponentDescriptor& component)
{
    // Results are not checked one by one: a host that refuses a field refuses
    // the configuration when the process proc is added.
    component.addAudioIn (inputChannelsField);
    component.addAudioOut (outputChannelsField);
    component.addAudioBufferLength (bufferLengthField);
    component.addDataInPort (bypassField, sizeof (std::int32_t));
    // These sizes must match what resetFieldData writes: one pointer for the instance and four
    // bytes for the prepared flag.
    component.addPrivateData (instanceField, sizeof (HarluneEffect*));
    component.addPrivateData (preparedField, sizeof (std::int32_t));
    component.addPrivateData (meterTapsField, sizeof (std::uintptr_t));
    component.addPrivateData (sideChainField, sizeof (std::uintptr_t));
}

void processContexts (aaxsi::ContextSlot* const* contextsBegin, aaxsi::ContextSlot* const* contextsEnd)
{
    // Contexts are handled one by one; a context that fails the checks below is skipped and its
    // output buffers are not touched.
    for (auto* const* context = contextsBegin; context != contextsEnd; ++context)
    {
        aaxsi::ContextSlot* const slots = *context;

        const auto* instance = slotAs<HarluneEffect*> (slots, instanceField);
        const auto* prepared = slotAs<std::int32_t> (slots, preparedField);
        const auto* length = slotAs<std::int32_t> (slots, bufferLengthField);

        // A context is used only when the instance pointer is stored, the prepared flag is
        // non-zero (set by a successful effectInit) and the length is positive.
        if (instance == nullptr || *instance == nullptr || prepared == nullptr || *prepared == 0
            || length == nullptr || *length <= 0)
            continue;

        // A missing bypass field counts as not bypassed.
        const auto* bypass = slotAs<std::int32_t> (slots, bypassField);

        (*instance)->process (static_cast<const float* const*> (slots[inputChannelsField]),
                              static_cast<float* const*> (slots[outputChannelsField]), *length,
                              bypass != nullptr && *bypass != 0);
    }
}

//==============================================================================
HarluneEffect::HarluneEffect()
    : processor (makeProcessor())
{
    // Control i is processor parameter i because the controls follow getParameters() order; the
    // bypass comes last, at index published.size() - 1.
    for (auto* parameter : processor->getParameters())
        published.push_back (parameter);

    published.push_back (&masterBypass);

    for (auto* parameter : published)
    {
        ControlSpec spec;
        // Names are cut to 31 characters.
        spec.identifier = parameter == &masterBypass ? juce::String (masterBypassID).toStdString()
                                                     : identifierOf (*parameter).toStdString();
        spec.name = parameter->getName (31).toStdString();
        spec.kind = kindOf (*parameter);
        spec.defaultValue = parameter->getDefaultValue();
        // A negative step count is clamped to 0.
        spec.numSteps = (std::uint32_t) juce::jmax (0, parameter->getNumSteps());
        spec.automatable = parameter->isAutomatable();
        addControl (std::move (spec));
    }

    // The controls start where the parameters are, which need not be their defaults.
    for (size_t i = 0; i < published.size(); ++i)
        updateControlValue ((int) i, published[i]->getValue());

    // The listener is added only after every control exists, so no change can arrive for a control
    // that has not been added yet.
    processor->addListener (this);
}

HarluneEffect::~HarluneEffect()
{
    processor->removeListener (this);
}

aaxsi::IEffectParameters* HarluneEffect::create()
{
    try
    {
        // An exception thrown while making the processor becomes a null return, so none passes
        // into the host library.
        return new HarluneEffect();
    }
    catch (...)
    {
        return nullptr;
    }
}

//==============================================================================
aaxsi::Result HarluneEffect::effectInit (const aaxsi::EffectSetup& setup)
{
    const auto input = channelSetForStemFormat (setup.input);
    const auto output = channelSetForStemFormat (setup.output);

    // Both formats must map to a channel set, and the rate and block size must be positive, before
    // anything about the processor changes.
    if (! input.has_value() || ! output.has_value() || setup.sampleRate <= 0.0 || setup.maximumBlockSize <= 0)
        return aaxsi::result::invalidArgument;

    auto layout = processor->getBusesLayout();

    // A direction with no bus keeps its empty list; otherwise only the first bus is changed.
    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = *input;

    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = *output;

    // Resources are released before the layout change. If the layout is then refused, the instance
    // stays unprepared.
    if (prepared)
    {
        processor->releaseResources();
        prepared = false;
    }

    if (! processor->setBusesLayout (layout))
        return aaxsi::result::layoutRefused;

    // Rate and block size are set before prepareToPlay, so the processor already has them while it
    // prepares.
    processor->setRateAndBufferSizeDetails (setup.sampleRate, setup.maximumBlockSize);
    processor->prepareToPlay (setup.sampleRate, setup.maximumBlockSize);
    prepared = true;
    return aaxsi::result::noError;
}

void HarluneEffect::process (const float* const* inputs, float* const* outputs, int numSamples, bool bypassed)
{
    // Denormals are off and the processor's callback lock is held for the whole block.
    const juce::ScopedNoDenormals noDenormals;
    const juce::ScopedLock lock (processor->getCallbackLock());

    const int numInputs = processor->getTotalNumInputChannels();
    const int numOutputs = processor->getTotalNumOutputChannels();

    // Null inputs are accepted only when the processor has no input channels.
    if (outputs == nullptr || (inputs == nullptr && numInputs > 0))
        return;

    // The processor works in place on the output channels.
    for (int channel = 0; channel < juce::jmin (numInputs, numOutputs); ++channel)
        if (inputs[channel] != outputs[channel])
            std::memcpy (outputs[channel], inputs[channel], sizeof (float) * (size_t) numSamples);

    // The buffer wraps the host's output arrays, so the processor writes the result straight into
    // them.
    juce::AudioBuffer<float> buffer (outputs, numOutputs, numSamples);
    // Cleared every block so that MIDI left by the last block does not reach the next one.
    midi.clear();

    if (bypassed)
        processor->processBlockBypassed (buffer, midi);
    else
        processor->processBlock (buffer, midi);
}

//==============================================================================
void HarluneEffect::controlChanged (int index, double normalisedValue)
{
    // The control index maps through published, so the last index reaches masterBypass and not a
    // processor parameter.
    auto* parameter = published[(size_t) index];
    parameter->setValue ((float) normalisedValue);

    // Listeners other than us (the editor) hear of it; our own listener then
    // stores the value the parameter really took, on its grid.
    parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

// The bound leaves out the last entry, the master bypass. With 4 processor parameters, published
// has 5 entries and only indices 0 to 3 are forwarded.
void HarluneEffect::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float)
{
    // Changes made inside the plug-in (editor, state restore) reach the host's controls.
    if (juce::isPositiveAndBelow (parameterIndex, (int) published.size() - 1))
        updateControlValue (parameterIndex, published[(size_t) parameterIndex]->getValue());
}

//==============================================================================
juce::MemoryBlock HarluneEffect::getState() const
{
    // The processor's whole state, serialised into a fresh block on every call.
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    return state;
}

// One chunk more than the library's: the processor's state.
std::int32_t HarluneEffect::getNumberOfChunks() const { return EffectParametersBase::getNumberOfChunks() + 1; }

// If the library has 2 chunks, indices 0 and 1 go to it and index 2 is the state chunk.
aaxsi::Result HarluneEffect::getChunkIDFromIndex (std::int32_t index, aaxsi::TypeID* chunkID) const
{
    // Ours is the last one, after the library's own.
    if (index != EffectParametersBase::getNumberOfChunks())
        return EffectParametersBase::getChunkIDFromIndex (index, chunkID);

    if (chunkID == nullptr)
        return aaxsi::result::nullObject;

    *chunkID = stateChunkID;
    return aaxsi::result::noError;
}

aaxsi::Result HarluneEffect::getChunkSize (aaxsi::TypeID chunkID, std::uint32_t* size) const
{
    if (chunkID != stateChunkID)
        return EffectParametersBase::getChunkSize (chunkID, size);

    if (size == nullptr)
        return aaxsi::result::nullObject;

    // Out of memory is the host's failure answer, never an exception through the library.
    try
    {
        *size = (std::uint32_t) getState().getSize();
    }
    catch (...)
    {
        // Any exception while building the state, out of memory among them, is turned into this
        // result.
        return aaxsi::result::clientFailure;
    }

    return aaxsi::result::noError;
}

aaxsi::Result HarluneEffect::getChunk (aaxsi::TypeID chunkID, void* destination, std::uint32_t capacity,
                                       std::uint32_t* written) const
{
    if (chunkID != stateChunkID)
        return EffectParametersBase::getChunk (chunkID, destination, capacity, written);

    if (destination == nullptr || written == nullptr)
        return aaxsi::result::nullObject;

    // Made afresh: a parameter may have moved since the host asked for the
    // size, in which case the host is told and asks again.
    juce::MemoryBlock state;

    try
    {
        state = getState();
    }
    catch (...)
    {
        return aaxsi::result::clientFailure;
    }

    // The state may have grown since the size was asked for; the host then gets bufferTooSmall.
    if (state.getSize() > capacity)
        return aaxsi::result::bufferTooSmall;

    state.copyTo (destination, 0, state.getSize());
    *written = (std::uint32_t) state.getSize();
    return aaxsi::result::noError;
}

aaxsi::Result HarluneEffect::setChunk (aaxsi::TypeID chunkID, const void* data, std::uint32_t size)
{
    if (chunkID != stateChunkID)
        return EffectParametersBase::setChunk (chunkID, data, size);

    // Null data is accepted only with a size of 0.
    if (data == nullptr && size > 0)
        return aaxsi::result::nullObject;

    // The processor takes an int size, so larger sizes are rejected before the cast.
    if (size > (std::uint32_t) INT_MAX)
        return aaxsi::result::invalidArgument;

    try
    {
        processor->setStateInformation (data, (int) size);
    }
    catch (...)
    {
        // An exception from restoring the state is reported to the host as a failure and not
        // thrown on.
        return aaxsi::result::clientFailure;
    }

    // The host's controls follow the restored values. The master bypass is the
    // host's own setting and is not part of the processor's state.
    for (size_t i = 0; i + 1 < published.size(); ++i)
        updateControlValue ((int) i, published[i]->getValue());

    return aaxsi::result::noError;
}

// Fills the private context fields when the host asks; any other field goes to the library.
aaxsi::Result HarluneEffect::resetFieldData (aaxsi::FieldIndex field, void* data, std::uint32_t sizeInBytes) const
{
    if (data == nullptr)
        return aaxsi::result::nullObject;

    switch (field)
    {
        case instanceField:
        {
            if (sizeInBytes < sizeof (HarluneEffect*))
                return aaxsi::result::invalidArgument;

            // The pointer value itself is copied into the field, and processContexts reads it back
            // through slotAs<HarluneEffect*>.
            auto* self = const_cast<HarluneEffect*> (this);
            std::memcpy (data, &self, sizeof (self));
            return aaxsi::result::noError;
        }

        case preparedField:
        {
            if (sizeInBytes < sizeof (std::int32_t))
                return aaxsi::result::invalidArgument;

            // The flag is the prepared state at the moment of the call, as 1 or 0.
            const std::int32_t flag = prepared ? 1 : 0;
            std::memcpy (data, &flag, sizeof (flag));
            return aaxsi::result::noError;
        }

        case meterTapsField:
        case sideChainField:
            // These fields are not used, so the whole given size is zeroed.
            std::memset (data, 0, sizeInBytes);
            return aaxsi::result::noError;

        default:
            return EffectParametersBase::resetFieldData (field, data, sizeInBytes);
    }
}

//==============================================================================
HarluneEffectGUI::~HarluneEffectGUI() { deleteViewContents(); }

aaxsi::IEffectGUI* HarluneEffectGUI::create()
{
    try
    {
        return new HarluneEffectGUI();
    }
    catch (...)
    {
        return nullptr;
    }
}

aaxsi::Result HarluneEffectGUI::attach (aaxsi::IEffectParameters* effectToShow)
{
    if (effectToShow == nullptr)
        return aaxsi::result::nullObject;

    // Only an instance of this module can be shown by this module's editor.
    auto* ours = dynamic_cast<HarluneEffect*> (effectToShow);

    // An effect of another type is refused, because the editor needs this module's processor.
    if (ours == nullptr)
        return aaxsi::result::invalidArgument;

    // Any editor made for an earlier effect is destroyed before the new effect is kept.
    deleteViewContents();
    effect = ours;
    return aaxsi::result::noError;
}

aaxsi::Result HarluneEffectGUI::createViewContents()
{
    if (effect == nullptr)
        return aaxsi::result::nullObject;

    if (editor == nullptr)
    {
        try
        {
            // Made only once per attach; a null result is reported as clientFailure below.
            editor.reset (effect->getProcessor().createEditorIfNeeded());
        }
        catch (...)
        {
            return aaxsi::result::clientFailure;
        }
    }

    return editor != nullptr ? aaxsi::result::noError : aaxsi::result::clientFailure;
}

aaxsi::Result HarluneEffectGUI::deleteViewContents()
{
    editor.reset();
    return aaxsi::result::noError;
}

aaxsi::Result HarluneEffectGUI::getViewSize (std::int32_t* width, std::int32_t* height) const
{
    // The size is known only while an editor exists, i.e. after createViewContents has succeeded.
    if (width == nullptr || height == nullptr || editor == nullptr)
        return aaxsi::result::nullObject;

    *width = editor->getWidth();
    *height = editor->getHeight();
    return aaxsi::result::noError;
}
} // namespace harlune::aax
