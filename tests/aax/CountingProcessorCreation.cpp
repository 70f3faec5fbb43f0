// Linked in place of the client layer's own processor creation (a static
// library's object is only pulled in for symbols nobody else defines): makes
// processors the same way, and counts them coming and going.

#include "CountingProcessorCreation.h"

#include "HarluneAAXProcessorCreation.h"

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <system_error>

namespace counting
{
int created = 0;
int destroyed = 0;
bool failNextCreation = false;

void reset()
{
    created = 0;
    destroyed = 0;
    failNextCreation = false;
}
} // namespace counting

namespace harlune::aax
{
juce::AudioProcessor* createProcessor()
{
    if (counting::failNextCreation)
    {
        counting::failNextCreation = false;
        // What a processor whose update thread cannot start throws.
        throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
    }

    auto processor = juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_AAX);
    ++counting::created;
    return processor.release();
}

void destroyProcessor (juce::AudioProcessor* processor) noexcept
{
    if (processor != nullptr)
        ++counting::destroyed;

    delete processor;
}
} // namespace harlune::aax
