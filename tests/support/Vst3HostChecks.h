#pragma once

// What a VST3 host does with a component after restoring a state into it,
// shared by the Linux and the Windows module tests.

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace harlune::test
{
// Runs the component's audio for a while with a loud stereo signal, as a host's
// audio thread would: every sample that comes back must be finite.
inline void expectFiniteStereoAudio (Steinberg::Vst::IComponent& component, int blocks)
{
    using namespace Steinberg;

    Vst::IAudioProcessor* processor = nullptr;
    ASSERT_EQ (component.queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor)), kResultOk);
    ASSERT_NE (processor, nullptr);

    constexpr int32 blockSize = 256;
    constexpr double twoPi = 6.283185307179586;
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
    ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
    component.activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component.activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    ASSERT_EQ (component.setActive (true), kResultOk);
    processor->setProcessing (true);

    std::vector<float> in[2], out[2];

    for (int ch = 0; ch < 2; ++ch)
    {
        in[ch].resize (blockSize);
        out[ch].resize (blockSize);
    }

    float* inputs[2] = { in[0].data(), in[1].data() };
    float* outputs[2] = { out[0].data(), out[1].data() };
    size_t sampleIndex = 0;

    for (int block = 0; block < blocks; ++block)
    {
        for (int i = 0; i < blockSize; ++i, ++sampleIndex)
        {
            const double t = (double) sampleIndex / 48000.0;
            in[0][(size_t) i] = (float) (0.9 * std::sin (twoPi * 220.0 * t) + 0.3 * std::sin (twoPi * 5000.0 * t));
            in[1][(size_t) i] = (float) (0.8 * std::sin (twoPi * 330.0 * t));
        }

        Vst::AudioBusBuffers inputBus, outputBus;
        inputBus.numChannels = 2;
        inputBus.channelBuffers32 = inputs;
        outputBus.numChannels = 2;
        outputBus.channelBuffers32 = outputs;

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;

        ASSERT_EQ (processor->process (data), kResultOk);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE (std::isfinite (out[ch][(size_t) i])) << "block " << block << ", channel " << ch << ", sample " << i;
    }

    processor->setProcessing (false);
    component.setActive (false);
    processor->release();
}
} // namespace harlune::test
