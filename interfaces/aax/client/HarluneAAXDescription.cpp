// The effect description a host asks for when it scans the module.

#include "HarluneAAXEffect.h"
#include "HarluneAAXIdentity.h"
#include "HarluneAAXLayouts.h"
#include "HarluneAAXProcessorCreation.h"

#include <aaxsi/AAXEntryPoints.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace harlune::aax
{
namespace
{
void describeConfiguration (aaxsi::IComponentDescriptor& component, aaxsi::StemFormat inputFormat,
                            aaxsi::StemFormat outputFormat, const juce::AudioChannelSet& inputSet,
                            const juce::AudioChannelSet& outputSet)
{
    using aaxsi::Property;

    addContextFields (component);

    auto* properties = component.newPropertyMap();

    if (properties == nullptr)
        return;

    properties->addProperty (Property::manufacturerID, (aaxsi::PropertyValue) aaxsi::fourCC (identity::manufacturerCode));
    properties->addProperty (Property::productID, (aaxsi::PropertyValue) aaxsi::fourCC (identity::pluginCode));
    properties->addProperty (Property::canBypass, 1);
    properties->addProperty (Property::inputStemFormat, inputFormat);
    properties->addProperty (Property::outputStemFormat, outputFormat);
    properties->addProperty (Property::usesHostGeneratedGUI, 0);
    properties->addProperty (Property::pluginIDNative,
                             (aaxsi::PropertyValue) pluginIDFor (nativeIDBase, inputSet, outputSet));
    properties->addProperty (Property::pluginIDAudioSuite,
                             (aaxsi::PropertyValue) pluginIDFor (audioSuiteIDBase, inputSet, outputSet));
    properties->addProperty (Property::multiMonoSupport, 1);
    properties->addProperty (Property::clientConfigurationFlag, 1);

    component.addProcessProc (&processContexts, properties);
}

// Reads what it needs from the processor; the caller destroys it afterwards.
void describeEffect (aaxsi::IEffectDescriptor& descriptor, juce::AudioProcessor& processor)
{
    auto names = processor.getAlternateDisplayNames();
    names.insert (0, identity::pluginName);
    names.removeDuplicates (false);

    for (const auto& name : names)
        descriptor.addName (name.toRawUTF8());

    descriptor.addCategory (aaxsi::category::dynamics);
    descriptor.addEffectGUIProc (&HarluneEffectGUI::create);
    descriptor.addEffectParametersProc (&HarluneEffect::create);

    // A direction without a bus is described by the empty format alone.
    const auto& formats = aaxsi::stemFormats();
    const int numInputFormats = processor.getBusCount (true) > 0 ? (int) formats.size() : 0;
    const int numOutputFormats = processor.getBusCount (false) > 0 ? (int) formats.size() : 0;

    for (int in = 0; in < juce::jmax (numInputFormats, 1); ++in)
    {
        const auto inputFormat = numInputFormats > 0 ? formats[(size_t) in].format : aaxsi::stem::none;
        const auto inputSet = channelSetForStemFormat (inputFormat);

        for (int out = 0; out < juce::jmax (numOutputFormats, 1); ++out)
        {
            const auto outputFormat = numOutputFormats > 0 ? formats[(size_t) out].format : aaxsi::stem::none;
            const auto outputSet = channelSetForStemFormat (outputFormat);

            // A format the framework cannot express cannot be offered to the processor.
            if (! inputSet.has_value() || ! outputSet.has_value())
                continue;

            auto layout = processor.getBusesLayout();

            if (numInputFormats > 0)
                layout.inputBuses.getReference (0) = *inputSet;

            if (numOutputFormats > 0)
                layout.outputBuses.getReference (0) = *outputSet;

            if (! processor.checkBusesLayoutSupported (layout))
                continue;

            if (auto* component = descriptor.newComponentDescriptor())
            {
                describeConfiguration (*component, inputFormat, outputFormat, *inputSet, *outputSet);
                descriptor.addComponent (component);
            }
        }
    }
}
} // namespace
} // namespace harlune::aax

aaxsi::Result aaxsi::getEffectDescriptions (aaxsi::ICollection& collection)
{
    using namespace harlune::aax;

    const juce::ScopedJuceInitialiser_GUI juceScope;

    auto* descriptor = collection.newDescriptor();

    if (descriptor == nullptr)
        return result::nullObject;

    {
        // Made only to be read, and gone before anything is registered.
        const auto processor = makeProcessor();
        describeEffect (*descriptor, *processor);
    }

    collection.addEffect (identity::effectIdentifier, descriptor);
    collection.setManufacturerName (identity::manufacturerName);
    collection.addPackageName (identity::description);
    collection.addPackageName (identity::pluginName);
    collection.setPackageVersion (identity::versionCode);
    return result::noError;
}
