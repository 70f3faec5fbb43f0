#include "HarluneAudioProcessor.h"

#include "HarluneAudioProcessorEditor.h"

#include "HostParameters.h"
#include "ParameterAssignment.h"
#include "PluginIdentity.h"
#include "StateChunk.h"
#include "UpdateCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

namespace
{
constexpr double inputFlushThreshold = 1e-8;

// +120 dB over full scale: far beyond any real signal, yet small enough that the
// drive, the filters and the squares of the RMS window stay finite and the
// output fits a single-precision sample.
constexpr double largestEngineInput = 1.0e6;

constexpr const char* stateTag = "MYPLUGINSETTINGS";

// The double-precision copy of a single-precision block holds at most this
// many samples per channel (1 MiB for stereo); a host that announces more gets
// its blocks widened in pieces of this size. No host's real blocks come near
// it, but an announcement of INT_MAX would otherwise ask for 32 GiB.
constexpr int largestWidenedPiece = 1 << 16;

// Without a copy of our own (never prepared, or memory was short when we were
// prepared) a single-precision block is widened in pieces of this many samples
// on the audio thread's stack, so that the audio thread still allocates
// nothing. Every layout we accept has at most two channels.
constexpr int stackPieceLength = 256;
constexpr int stackPieceChannels = 2;

// A sample that is tiny, or not a finite number at all, enters the engine as
// silence. A single NaN or infinity would otherwise lodge in the filter states
// and turn every later output into NaN until the host prepares us again; a
// finite but absurdly large one (1e308) would overflow them on the way, so it
// is clipped.
inline double engineInput (double x) noexcept
{
    if (std::abs (x) < inputFlushThreshold || ! std::isfinite (x))
        return 0.0;

    return std::clamp (x, -largestEngineInput, largestEngineInput);
}

juce::AudioParameterFloat* makeUnitParameter (const char* identifier, const char* name, float defaultValue)
{
    // Built with the 0.01 interval of this constructor, which fixes the host
    // text at two decimals, and only then moved onto the finer 0.001 grid.
    auto parameter = std::make_unique<harlune::FloatParameter> (juce::ParameterID { identifier, 0 }, name,
                                                                0.0f, 1.0f, defaultValue);
    parameter->range = juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f);
    return parameter.release();
}

// Double to float without leaving the float range in undefined ways: values
// beyond it become infinities, which the parameter's grid clamps to 0 or 1.
float toFloatSaturating (double value) noexcept
{
    constexpr double largest = (double) std::numeric_limits<float>::max();

    if (value > largest)
        return std::numeric_limits<float>::infinity();

    if (value < -largest)
        return -std::numeric_limits<float>::infinity();

    return (float) value;
}
} // namespace

HarluneAudioProcessor::HarluneAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    dynamics = std::make_unique<MultibandDynamics>();

    enableParameter = new harlune::SwitchParameter (juce::ParameterID { "hlEnable", 0 }, "Enable", true,
                                                    juce::AudioParameterBoolAttributes());
    addParameter (enableParameter);

    amountParameter = makeUnitParameter ("hlAmount", "Amount", 0.5f);
    addParameter (amountParameter);

    snapParameter = makeUnitParameter ("hlSnap", "Snap", 0.6f);
    addParameter (snapParameter);

    outputParameter = makeUnitParameter ("hlOutput", "Output", 0.5f);
    addParameter (outputParameter);

    startUpdateCheck();
}

HarluneAudioProcessor::~HarluneAudioProcessor()
{
    // The check must be over before the members go. Cancelling first ends a
    // request that is still under way within milliseconds, keeps one that has
    // not begun from being sent and keeps updateAvailable as it is; the join
    // then only waits for the thread to notice.
    updateRequest.cancel();

    if (updateThread.joinable())
        updateThread.join();
}

void HarluneAudioProcessor::startUpdateCheck()
{
    bool expected = false;

    if (! updateCheckStarted.compare_exchange_strong (expected, true))
        return;

    updateThread = std::thread (runUpdateCheckThread, this);
}

void HarluneAudioProcessor::runUpdateCheckThread (HarluneAudioProcessor* processor)
{
    // Stores the answer into updateAvailable, unless the destructor has
    // cancelled the request by then.
    processor->updateRequest.run (harlune::updateCheckAddress(), processor->updateAvailable);
}

const juce::String HarluneAudioProcessor::getName() const
{
    return harlune::identity::productName;
}

//==============================================================================
void HarluneAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Everything the audio thread needs is made here, where allocating is
    // allowed: the engine's windows for this rate and the double-precision
    // copy of a block. The host can change the buses only before a prepare, so
    // the channel count is fixed until the next one. A host that announces no
    // sensible block size, or one beyond largestWidenedPiece, still gets a
    // buffer: its blocks go through in pieces.
    dynamics->prepare (sampleRate);

    const int channels = juce::jmax (1, getTotalNumInputChannels(), getTotalNumOutputChannels());
    const int samples = juce::jlimit (1, largestWidenedPiece, maximumExpectedSamplesPerBlock);

    try
    {
        widenedBlock.setSize (channels, samples);
    }
    catch (const std::bad_alloc&)
    {
        // A host's prepare must not end in an exception. The failed resize
        // may have left the buffer half-made, so it starts afresh, empty;
        // single-precision blocks then go through in small pieces on the stack.
        widenedBlock = juce::AudioBuffer<double>();
    }
}

void HarluneAudioProcessor::releaseResources() {}

void HarluneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The double-precision path touches no channel beyond the processor's own,
    // so only those need to travel; the others stay exactly as they came.
    const int channels = juce::jmin (buffer.getNumChannels(),
                                     juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()));

    if (channels <= widenedBlock.getNumChannels() && widenedBlock.getNumSamples() > 0)
    {
        processWidened (buffer, channels, widenedBlock.getArrayOfWritePointers(), widenedBlock.getNumSamples(), midi);
        return;
    }

    // Never prepared, buses changed behind our back, or no memory for our copy
    // at the prepare: small pieces on the stack, so that nothing is allocated
    // here either.
    if (channels <= stackPieceChannels)
    {
        double storage[stackPieceChannels][stackPieceLength];
        double* const scratch[stackPieceChannels] = { storage[0], storage[1] };
        processWidened (buffer, channels, scratch, stackPieceLength, midi);
    }

    // Wider than any layout we accept: the block stays as it came.
}

void HarluneAudioProcessor::processWidened (juce::AudioBuffer<float>& buffer, int channels, double* const* scratch,
                                            int pieceSize, juce::MidiBuffer& midi)
{
    const int numSamples = buffer.getNumSamples();

    // A block flagged as cleared is silence whatever its memory holds, and it
    // stays flagged unless the double-precision path writes into it.
    const bool cleared = buffer.hasBeenCleared();

    // At least one pass, so that a block of no samples still sets the crossover.
    // A block larger than announced goes through in pieces of the prepared
    // size: the engine works sample by sample, so the pieces give the same
    // samples as the whole, except that Enable is read at the start of each
    // piece rather than once for the block.
    int start = 0;

    do
    {
        const int length = juce::jmin (pieceSize, numSamples - start);

        // Refers to our channels without copying or allocating (fewer than 32 channels).
        juce::AudioBuffer<double> piece (scratch, channels, length);

        if (cleared)
        {
            piece.clear();
        }
        else if (length > 0)
        {
            for (int channel = 0; channel < channels; ++channel)
            {
                const float* const source = buffer.getReadPointer (channel, start);
                double* const destination = scratch[channel];

                for (int i = 0; i < length; ++i)
                    destination[i] = static_cast<double> (source[i]);
            }
        }

        processBlock (piece, midi);

        if (length > 0 && ! piece.hasBeenCleared())
        {
            for (int channel = 0; channel < channels; ++channel)
            {
                const double* const source = scratch[channel];
                float* const destination = buffer.getWritePointer (channel, start);

                for (int i = 0; i < length; ++i)
                    destination[i] = static_cast<float> (source[i]);
            }
        }

        start += length;
    }
    while (start < numSamples);
}

void HarluneAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    const int numSamples = buffer.getNumSamples();
    const double sampleRate = getSampleRate();
    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();

    // A host may hand over fewer channels than the negotiated layout promises;
    // only the channels that are really there are ever touched.
    const int available = buffer.getNumChannels();
    const int inChannels = juce::jmin (ins, available);
    const int outChannels = juce::jmin (outs, available);

    for (int channel = ins; channel < outChannels; ++channel)
        buffer.clear (channel, 0, numSamples);

    // A sample rate the engine does not run at (below 2.5 Hz, zero, negative,
    // not a number, infinite): the audio passes untouched and the engine rests
    // entirely, keeping its state for the next usable rate. Not even the
    // crossover is worked out, which would divide by a rate of zero.
    if (! MultibandDynamics::runsAt (sampleRate))
        return;

    dynamics->setLowPass (sampleRate, MultibandDynamics::lowCrossoverHz, MultibandDynamics::crossoverQ);
    dynamics->setHighPass (sampleRate, MultibandDynamics::highCrossoverHz, MultibandDynamics::crossoverQ);

    if (! enableParameter->get())
        return;

    // No usable input or output channel, or a rate at which the crossover
    // cannot work: the audio passes untouched and the engine rests.
    if (inChannels < 1 || outChannels < 1 || ! dynamics->crossoverIsStable())
        return;

    // The main buses start at channel 0, so the bus view's channels are the
    // block's own first channels.
    const double* const inL = buffer.getReadPointer (0);
    const double* const inR = inChannels > 1 ? buffer.getReadPointer (1) : inL;
    double* const outL = buffer.getWritePointer (0);
    double* const outR = outChannels > 1 ? buffer.getWritePointer (1) : outL;
    const bool mono = inChannels < 2;

    // The engine takes the block a chunk at a time, with each sample's own
    // parameter values: they are read for every sample, so that automation
    // inside a block takes effect at the very next sample. Every input of a
    // chunk is read before its outputs are written, which keeps in-place
    // processing exact.
    constexpr int chunkLength = harlune::engineChunkLength;
    double left[chunkLength], right[chunkLength];
    double amount[chunkLength], snap[chunkLength], output[chunkLength];

    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const int length = juce::jmin (chunkLength, numSamples - start);

        for (int k = 0; k < length; ++k)
        {
            left[k] = engineInput (inL[start + k]);
            right[k] = engineInput (inR[start + k]);
            amount[k] = amountParameter->get();
            snap[k] = snapParameter->get();
            output[k] = outputParameter->get();
        }

        dynamics->processBlock (left, right, outL + start, outR + start, length, sampleRate, amount, snap, output,
                                mono, *engineKernels);
    }
}

bool HarluneAudioProcessor::supportsDoublePrecisionProcessing() const { return true; }

//==============================================================================
double HarluneAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool HarluneAudioProcessor::acceptsMidi() const { return false; }
bool HarluneAudioProcessor::producesMidi() const { return false; }
bool HarluneAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* HarluneAudioProcessor::createEditor()
{
    return new HarluneAudioProcessorEditor (*this);
}

bool HarluneAudioProcessor::hasEditor() const { return true; }

int HarluneAudioProcessor::getNumPrograms() { return 1; }
int HarluneAudioProcessor::getCurrentProgram() { return 0; }
void HarluneAudioProcessor::setCurrentProgram (int) {}
const juce::String HarluneAudioProcessor::getProgramName (int) { return {}; }
void HarluneAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void HarluneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Running out of memory here propagates: each format's front turns it into
    // that format's failure answer, where an empty chunk would be saved by the
    // host as if it were the settings.
    juce::XmlElement xml (stateTag);
    xml.setAttribute ("hlEnable", enableParameter->get() ? 1 : 0);
    xml.setAttribute ("hlAmount", (double) amountParameter->get());
    xml.setAttribute ("hlSnap", (double) snapParameter->get());
    xml.setAttribute ("hlOutput", (double) outputParameter->get());
    copyXmlToBinary (xml, destData);
}

void HarluneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Our own reader rather than the framework's XML parser and number reader,
    // which loop, overflow or read past the end on hostile bytes.
    const auto settings = harlune::readStateChunk (data, sizeInBytes, { "hlEnable", "hlAmount", "hlSnap", "hlOutput" });

    if (! settings.has_value() || ! settings->hasTagName (stateTag))
        return;

    // An absent attribute leaves its parameter alone and tells the host nothing.
    const auto number = [&settings] (const char* attribute) -> std::optional<double>
    {
        const auto* text = settings->findAttribute (attribute);

        if (text == nullptr)
            return std::nullopt;

        return harlune::readStateNumber (*text);
    };

    // The switch is on for any number but zero, and not-a-number is not zero.
    if (const auto enable = number ("hlEnable"))
        harlune::assignValue (*enableParameter, *enable != 0.0);

    // A float parameter whose text reads as not-a-number is left alone: no
    // value of its range is nearer to it than any other.
    const auto restore = [&number] (juce::AudioParameterFloat& parameter, const char* attribute)
    {
        if (const auto value = number (attribute); value.has_value() && ! std::isnan (*value))
            harlune::assignValue (parameter, toFloatSaturating (*value));
    };

    restore (*amountParameter, "hlAmount");
    restore (*snapParameter, "hlSnap");
    restore (*outputParameter, "hlOutput");
}

//==============================================================================
bool HarluneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new HarluneAudioProcessor();
}
