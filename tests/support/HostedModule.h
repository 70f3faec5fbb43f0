#pragma once

// The VST3 module loaded through JUCE's own VST3 hosting, as a DAW built on
// JUCE loads it. Only the hosting side of the framework is used: everything a
// test learns about the plug-in comes through the module file.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace harlune::test
{
// The order in which a host must list the parameters: the plug-in's four, then
// the bypass switch that the VST3 client layer adds because we have none.
enum ParameterIndex
{
    enableIndex = 0,
    amountIndex,
    snapIndex,
    outputIndex,
    bypassIndex,
    numHostParameters
};

// What a host is handed: the binary itself on Windows, the bundle's folder elsewhere.
inline bool isModuleThere (const juce::File& module)
{
   #if JUCE_WINDOWS
    return module.existsAsFile();
   #else
    return module.isDirectory();
   #endif
}

// The format manager outlives every instance: instances live inside single
// tests, the host for the whole run (see runAllTestsWithHost).
struct ModuleHost
{
    ModuleHost (juce::File moduleToLoad, double rate, int blockSize)
        : module (std::move (moduleToLoad)), sampleRate (rate), maximumBlockSize (blockSize)
    {
        formats.addFormat (new juce::VST3PluginFormat());
    }

    juce::OwnedArray<juce::PluginDescription> findTypes()
    {
        juce::OwnedArray<juce::PluginDescription> types;
        formats.getFormat (0)->findAllTypesForFile (types, module.getFullPathName());
        return types;
    }

    std::unique_ptr<juce::AudioPluginInstance> load (juce::String& error)
    {
        const auto types = findTypes();

        if (types.size() != 1)
        {
            error = "the module lists " + juce::String (types.size()) + " plug-in types";
            return nullptr;
        }

        return formats.createPluginInstance (*types[0], sampleRate, maximumBlockSize, error);
    }

    const juce::File module;
    const double sampleRate;
    const int maximumBlockSize;
    juce::AudioPluginFormatManager formats;
};

inline ModuleHost* host = nullptr;

// What a host's scan must find: one stereo dynamics effect by KAVRO-AUDIO.
inline void expectHarluneIdentity (const juce::PluginDescription& type)
{
    EXPECT_EQ (type.pluginFormatName, "VST3");
    EXPECT_EQ (type.name, "Harlune");
    EXPECT_EQ (type.manufacturerName, "KAVRO-AUDIO");
    EXPECT_EQ (type.version, "1.0.1");
    EXPECT_EQ (type.category, "Fx|Dynamics|Mastering");
    EXPECT_FALSE (type.isInstrument);
    EXPECT_EQ (type.numInputChannels, 2);
    EXPECT_EQ (type.numOutputChannels, 2);
}

inline std::unique_ptr<juce::AudioPluginInstance> loadInstance()
{
    juce::String error;
    auto loaded = host->load (error);
    EXPECT_NE (loaded, nullptr) << error;
    return loaded;
}

class HostedPlugin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (isModuleThere (host->module)) << "no module at " << host->module.getFullPathName();
        instance = loadInstance();
        ASSERT_NE (instance, nullptr);
        ASSERT_EQ (instance->getParameters().size(), numHostParameters);
    }

    void TearDown() override { instance.reset(); }

    juce::AudioProcessorParameter& parameter (int index) { return *instance->getParameters()[index]; }

    std::unique_ptr<juce::AudioPluginInstance> instance;
};

inline juce::AudioProcessor::BusesLayout makeLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

// The framework's message manager and shared objects stay alive for the whole
// run, as a host's message thread keeps them; the host's format manager lives
// inside that and outlives every plug-in instance, which tests delete as they end.
inline int runAllTestsWithHost (const juce::File& module, double sampleRate, int blockSize)
{
    juce::ScopedJuceInitialiser_GUI juce;

    int result = 0;
    {
        ModuleHost theHost (module, sampleRate, blockSize);
        host = &theHost;
        result = RUN_ALL_TESTS();
        host = nullptr;
    }

    return result;
}
} // namespace harlune::test
