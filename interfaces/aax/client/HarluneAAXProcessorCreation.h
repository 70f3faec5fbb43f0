#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace harlune::aax
{
// Every processor this client layer uses is made and unmade by these two,
// which live alone in their own file so that a test can link its own pair in
// their place and watch the processors come and go.

// A new processor, marked as made for the AAX format; never null. Throws what
// the processor's construction throws.
juce::AudioProcessor* createProcessor();
void destroyProcessor (juce::AudioProcessor* processor) noexcept;

struct ProcessorDeleter
{
    void operator() (juce::AudioProcessor* processor) const noexcept { destroyProcessor (processor); }
};

using ProcessorPtr = std::unique_ptr<juce::AudioProcessor, ProcessorDeleter>;

inline ProcessorPtr makeProcessor() { return ProcessorPtr (createProcessor()); }
} // namespace harlune::aax
