#pragma once

#include "MultibandDynamics.h"
#include "UpdateCheck.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <thread>

class HarluneAudioProcessor : public juce::AudioProcessor
{
public:
    HarluneAudioProcessor();
    ~HarluneAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    bool supportsDoublePrecisionProcessing() const override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Set once by the constructor; owned by the base class's parameter list,
    // which outlives every member, so they stay valid for the processor's life.
    juce::AudioParameterBool* enableParameter = nullptr;
    juce::AudioParameterFloat* amountParameter = nullptr;
    juce::AudioParameterFloat* snapParameter = nullptr;
    juce::AudioParameterFloat* outputParameter = nullptr;

    std::unique_ptr<MultibandDynamics> dynamics;

    // Set once the update check has been started, so that it never starts twice.
    std::atomic<bool> updateCheckStarted { false };
    std::thread updateThread;
    // The update check's answer: true once the maker's server has said that a
    // newer version exists. Written only by the update thread.
    std::atomic<bool> updateAvailable { false };

    // Starts the background update check, unless it was started before. The
    // constructor calls it as its last step.
    void startUpdateCheck();

private:
    static void runUpdateCheckThread (HarluneAudioProcessor* processor);

    // Runs the double-precision path over a single-precision block through
    // scratch channels of ours, one piece of at most pieceSize samples after
    // another.
    void processWidened (juce::AudioBuffer<float>& buffer, int channels, double* const* scratch, int pieceSize,
                         juce::MidiBuffer& midi);

    // The double-precision copy of a single-precision block, sized by
    // prepareToPlay for the processor's channels and the announced block size
    // (up to a limit), so that the audio thread never allocates one. Empty
    // when it could not be had.
    juce::AudioBuffer<double> widenedBlock;

    // The engine's vector kernels for this machine, looked up once here rather
    // than on the audio thread.
    const harlune::EngineKernels* engineKernels = &harlune::bestEngineKernels();

    // The update thread's request; the destructor cancels it before joining,
    // so that a host closing a project never waits for the maker's server.
    harlune::UpdateRequest updateRequest;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HarluneAudioProcessor)
};
