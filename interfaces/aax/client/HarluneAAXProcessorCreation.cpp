/*
 * Builds a processor through the framework's plug-in factory, tagged with the AAX wrapper type,
 * turns a null result into an exception, and deletes the processor again for ProcessorDeleter.
 */
#include "HarluneAAXProcessorCreation.h"

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <stdexcept>

namespace harlune::aax
{
juce::AudioProcessor* createProcessor()
{
    auto processor = juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_AAX);

    if (processor == nullptr)
        throw std::runtime_error ("the plug-in made no processor");

    return processor.release();
}

void destroyProcessor (juce::AudioProcessor* processor) noexcept { delete processor; }
} // namespace harlune::aax
