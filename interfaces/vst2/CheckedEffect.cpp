// The VST 2.4 module's entry function. It creates the effect through JUCE's
// client layer as before and hands the host the layer's own effect record, with
// the record's callbacks pointing here: each looks at what the host passed,
// refuses what the layer cannot take, and forwards everything else unchanged to
// the layer's callback. The layer answers every valid call exactly as it did.
//
// What the layer cannot take, and what happens instead:
//   - a null pointer where a request reads or writes through one: answer 0;
//   - a block longer than the block size the layer was told (its temporary
//     channels hold twice that): forwarded in pieces of that size;
//   - a block size below 1: not forwarded (the last one stays in force); one
//     above maxForwardedBlockSize: forwarded as that maximum;
//   - a negative frame count, missing channel arrays, or a block after the host
//     suspended a running effect (the layer has freed its channel list then):
//     nothing processed, nothing written;
//   - the tail size after a sample rate that is not a finite number: 0, the
//     plug-in's tail, without the layer converting rate times tail to int;
//   - a chunk size that is not a 32-bit size, speaker arrangements with more
//     channels than the effect has, an editor scale that is not a positive
//     number: answer 0.
//
// Plain C++ on the VST 2.4 interface headers (fst-dev through our folder); no
// framework code. The audio paths allocate nothing, take no lock and make no
// system call: the per-effect record is found by a walk over a list that only
// grows on the host's creating thread.

#include "pluginterfaces/vst2.x/aeffectx.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

// The client layer's own entry function, renamed by ClientLayerEntryName.h.
extern "C" AEffect* harluneClientLayerVSTPluginMain (audioMasterCallback host);

namespace harlune::vst2
{
namespace
{
// Larger blocks are forwarded in pieces of this size; the layer and the
// processor are never prepared for more. Well above any block a host renders,
// so a host's ordinary announcement always reaches the layer unchanged.
constexpr int maxForwardedBlockSize = 1 << 16;

// The layer's block size before any announcement.
constexpr int layerInitialBlockSize = 1024;

// The client layer offers at most 64 channels per direction; the pointer lists
// of a block forwarded in pieces live on the stack at this size.
constexpr int maxChannels = 64;

//==============================================================================
// The layer's callbacks: the same static functions for every effect it creates.
struct LayerCallbacks
{
    AEffectDispatcherProc dispatcher = nullptr;
    AEffectProcessProc process = nullptr;
    AEffectSetParameterProc setParameter = nullptr;
    AEffectGetParameterProc getParameter = nullptr;
    AEffectProcessProc processReplacing = nullptr;
    AEffectProcessDoubleProc processDoubleReplacing = nullptr;

    bool sameAs (const AEffect& e) const noexcept
    {
        return dispatcher == e.dispatcher && process == e.process && setParameter == e.setParameter
            && getParameter == e.getParameter && processReplacing == e.processReplacing
            && processDoubleReplacing == e.processDoubleReplacing;
    }
};

LayerCallbacks layer;
std::atomic<bool> layerKnown { false };

//==============================================================================
// What the front knows of one effect: what it forwarded, and the layer's
// processing state as those calls left it.
struct EffectState
{
    std::atomic<AEffect*> effect { nullptr }; // null while the record is free
    EffectState* next = nullptr;

    // The block size the layer holds, and the longest piece it can take: the
    // smallest size it was told since it last prepared, because its temporary
    // channels are made at the size in force when they are first needed.
    std::atomic<int> forwardedBlockSize { layerInitialBlockSize };
    std::atomic<int> pieceLimit { layerInitialBlockSize };

    // The layer prepares itself at its first block when the host never resumed
    // it; after a host's suspend its channel list is gone until the next resume.
    std::atomic<bool> firstBlockPending { true };
    std::atomic<bool> running { false };

    std::atomic<bool> sampleRateIsFinite { true };

    void reset (AEffect* e) noexcept
    {
        forwardedBlockSize = layerInitialBlockSize;
        pieceLimit = layerInitialBlockSize;
        firstBlockPending = true;
        running = false;
        sampleRateIsFinite = true;
        effect.store (e, std::memory_order_release);
    }
};

// Grows at the front only, on the thread that creates effects; records are
// reused after their effect closes and freed when the module unloads.
std::atomic<EffectState*> states { nullptr };

struct StatesOwner
{
    ~StatesOwner()
    {
        for (auto* s = states.exchange (nullptr); s != nullptr;)
            delete std::exchange (s, s->next);
    }
} statesOwner;

EffectState* find (AEffect* effect) noexcept
{
    if (effect == nullptr)
        return nullptr;

    for (auto* s = states.load (std::memory_order_acquire); s != nullptr; s = s->next)
        if (s->effect.load (std::memory_order_acquire) == effect)
            return s;

    return nullptr;
}

bool track (AEffect* effect)
{
    for (auto* s = states.load (std::memory_order_acquire); s != nullptr; s = s->next)
    {
        AEffect* expected = nullptr;

        if (s->effect.load (std::memory_order_relaxed) == nullptr
            && s->effect.compare_exchange_strong (expected, effect, std::memory_order_acq_rel))
        {
            s->reset (effect);
            return true;
        }
    }

    auto* s = new (std::nothrow) EffectState;

    if (s == nullptr)
        return false;

    s->reset (effect);
    s->next = states.load (std::memory_order_relaxed);

    while (! states.compare_exchange_weak (s->next, s, std::memory_order_acq_rel))
    {
    }

    return true;
}

//==============================================================================
// Requests that read or write through the pointer argument, or through the
// value taken as a pointer; a null one gets 0 and reaches nothing.
enum Pointers : unsigned
{
    none = 0,
    ptrArgument = 1,
    valueArgument = 2
};

struct PointerCheck
{
    int opcode;
    unsigned pointers;
};

constexpr PointerCheck pointerChecks[] = {
    { effSetProgramName, ptrArgument },         // reads a name
    { effGetProgramName, ptrArgument },         // writes a name
    { effGetParamLabel, ptrArgument },          // writes a label
    { effGetParamDisplay, ptrArgument },        // writes a value text
    { effGetParamName, ptrArgument },           // writes a name
    { effEditGetRect, ptrArgument },            // writes a rectangle pointer
    { effEditOpen, ptrArgument },               // the host's parent window
    { effGetChunk, ptrArgument },               // writes the chunk pointer
    { effSetChunk, ptrArgument },               // reads the chunk
    { effString2Parameter, ptrArgument },       // reads a text
    { effGetProgramNameIndexed, ptrArgument },  // writes a name
    { effGetInputProperties, ptrArgument },     // writes a pin record
    { effGetOutputProperties, ptrArgument },    // writes a pin record
    { effSetSpeakerArrangement, ptrArgument | valueArgument }, // reads both arrangements
    { effGetEffectName, ptrArgument },          // writes a name
    { effGetVendorString, ptrArgument },        // writes a name
    { effGetProductString, ptrArgument },       // writes a name
    { effCanDo, ptrArgument },                  // reads a text
    { effGetSpeakerArrangement, ptrArgument | valueArgument }, // writes both arrangement pointers
};

unsigned pointersOf (int opcode) noexcept
{
    for (const auto& c : pointerChecks)
        if (c.opcode == opcode)
            return c.pointers;

    return none;
}

constexpr std::int32_t fourCC (const char* code) noexcept
{
    return (std::int32_t) (((std::uint32_t) (unsigned char) code[0] << 24) | ((std::uint32_t) (unsigned char) code[1] << 16)
                           | ((std::uint32_t) (unsigned char) code[2] << 8) | (std::uint32_t) (unsigned char) code[3]);
}

bool arrangementFits (const VstSpeakerArrangement* arrangement, int channels) noexcept
{
    // The layer builds a channel set of the stated count for types it does not
    // know, one bit at a time; no count above the effect's own can be taken.
    return arrangement->numChannels <= channels;
}

//==============================================================================
t_fstPtrInt dispatchChecked (AEffect* effect, int opcode, int index, t_fstPtrInt value, void* ptr, float opt)
{
    auto* state = find (effect);

    if (state == nullptr)
        return 0;

    const auto pointers = pointersOf (opcode);

    if (((pointers & ptrArgument) != 0 && ptr == nullptr) || ((pointers & valueArgument) != 0 && value == 0))
        return 0;

    switch (opcode)
    {
        case effClose:
        {
            const auto answer = layer.dispatcher (effect, opcode, index, value, ptr, opt);
            state->effect.store (nullptr, std::memory_order_release);
            return answer;
        }

        case effSetBlockSize:
        {
            if (value < 1)
                return 0;

            const int size = (int) std::min<t_fstPtrInt> (value, maxForwardedBlockSize);
            const auto answer = layer.dispatcher (effect, opcode, index, size, ptr, opt);
            state->forwardedBlockSize = size;
            state->pieceLimit = std::min (state->pieceLimit.load(), size);
            return answer;
        }

        case effMainsChanged:
        {
            const auto answer = layer.dispatcher (effect, opcode, index, value, ptr, opt);

            if (value != 0)
            {
                state->pieceLimit = state->forwardedBlockSize.load();
                state->firstBlockPending = true;
                state->running = true;
            }
            else
            {
                state->running = false;
            }

            return answer;
        }

        case effSetSampleRate:
            state->sampleRateIsFinite = std::isfinite (opt);
            break;

        case effGetTailSize:
            if (! state->sampleRateIsFinite)
                return 0;
            break;

        case effSetChunk:
            if (value < 0 || value > std::numeric_limits<std::int32_t>::max())
                return 0;
            break;

        case effSetSpeakerArrangement:
            if (! arrangementFits (reinterpret_cast<const VstSpeakerArrangement*> (value), effect->numInputs)
                || ! arrangementFits (static_cast<const VstSpeakerArrangement*> (ptr), effect->numOutputs))
                return 0;
            break;

        case effVendorSpecific:
            // The editor's scale factor, in opt.
            if (index == fourCC ("PreS") && value == fourCC ("AeCs") && ! (std::isfinite (opt) && opt > 0.0f))
                return 0;
            break;

        default:
            break;
    }

    return layer.dispatcher (effect, opcode, index, value, ptr, opt);
}

// No exception may reach a host through this plain C callback: running out
// of memory while the layer saves or restores a chunk, say, is answered 0,
// which every request reads as "nothing done".
t_fstPtrInt VSTCALLBACK checkedDispatcher (AEffect* effect, int opcode, int index, t_fstPtrInt value, void* ptr, float opt)
{
    try
    {
        return dispatchChecked (effect, opcode, index, value, ptr, opt);
    }
    catch (...)
    {
        return 0;
    }
}

void VSTCALLBACK checkedSetParameter (AEffect* effect, int index, float value)
{
    if (find (effect) != nullptr)
        layer.setParameter (effect, index, value);
}

float VSTCALLBACK checkedGetParameter (AEffect* effect, int index)
{
    return find (effect) != nullptr ? layer.getParameter (effect, index) : 0.0f;
}

//==============================================================================
template <typename Sample, typename Forward>
void processChecked (AEffect* effect, Sample** inputs, Sample** outputs, int frames, Forward&& forward) noexcept
{
    auto* state = find (effect);

    if (state == nullptr || frames < 0 || inputs == nullptr || outputs == nullptr)
        return;

    const int numInputs = effect->numInputs, numOutputs = effect->numOutputs;

    if (numInputs < 0 || numOutputs < 0 || numInputs > maxChannels || numOutputs > maxChannels)
        return;

    // The layer copies every input; an output may be missing (it then works in
    // a channel of its own and writes nothing back).
    for (int ch = 0; ch < numInputs; ++ch)
        if (inputs[ch] == nullptr)
            return;

    if (state->firstBlockPending.exchange (false))
    {
        // The layer prepares itself at this block if the host never resumed it.
        if (! state->running.exchange (true))
            state->pieceLimit = state->forwardedBlockSize.load();
    }
    else if (! state->running)
    {
        return;
    }

    const int limit = std::max (1, state->pieceLimit.load());

    if (frames <= limit)
    {
        forward (effect, inputs, outputs, frames);
        return;
    }

    Sample* pieceInputs[maxChannels];
    Sample* pieceOutputs[maxChannels];

    for (int done = 0; done < frames;)
    {
        const int length = std::min (limit, frames - done);

        for (int ch = 0; ch < numInputs; ++ch)
            pieceInputs[ch] = inputs[ch] + done;

        for (int ch = 0; ch < numOutputs; ++ch)
            pieceOutputs[ch] = outputs[ch] != nullptr ? outputs[ch] + done : nullptr;

        forward (effect, pieceInputs, pieceOutputs, length);
        done += length;
    }
}

void VSTCALLBACK checkedProcess (AEffect* effect, float** inputs, float** outputs, int frames)
{
    processChecked (effect, inputs, outputs, frames, layer.process);
}

void VSTCALLBACK checkedProcessReplacing (AEffect* effect, float** inputs, float** outputs, int frames)
{
    processChecked (effect, inputs, outputs, frames, layer.processReplacing);
}

void VSTCALLBACK checkedProcessDoubleReplacing (AEffect* effect, double** inputs, double** outputs, int frames)
{
    processChecked (effect, inputs, outputs, frames, layer.processDoubleReplacing);
}

//==============================================================================
#if defined(__linux__)
// On Linux the client layer runs a message thread of its own for as long as an
// effect is open. A host that returns from main without closing its effects
// leaves that thread running while the exit handlers destroy the framework's
// static objects under it (it registers a new window-system object in a list
// that is already gone, for one). Registered once, after the first effect
// exists and so after the statics that thread uses, this handler runs before
// they go: it closes every effect still open, as the host should have, which
// stops the thread the way a normal close does. A host that closed its effects
// finds nothing left to close; the handler also runs if the module is unloaded.
void closeEffectsLeftOpen()
{
    for (auto* s = states.load (std::memory_order_acquire); s != nullptr; s = s->next)
        if (auto* effect = s->effect.load (std::memory_order_acquire))
            checkedDispatcher (effect, effClose, 0, 0, nullptr, 0.0f);
}

void closeEffectsLeftOpenAtExit()
{
    static const bool registered = std::atexit (closeEffectsLeftOpen) == 0;
    (void) registered;
}
#else
void closeEffectsLeftOpenAtExit() {}
#endif

//==============================================================================
AEffect* createCheckedEffect (audioMasterCallback host)
{
    if (host == nullptr)
        return nullptr;

    auto* effect = harluneClientLayerVSTPluginMain (host);

    if (effect == nullptr)
        return nullptr;

    if (! layerKnown.load (std::memory_order_acquire))
    {
        layer.dispatcher = effect->dispatcher;
        layer.process = effect->process;
        layer.setParameter = effect->setParameter;
        layer.getParameter = effect->getParameter;
        layer.processReplacing = effect->processReplacing;
        layer.processDoubleReplacing = effect->processDoubleReplacing;
        layerKnown.store (true, std::memory_order_release);
    }

    // An effect the front could not look after is closed again, not handed out.
    if (layer.dispatcher == nullptr || ! layer.sameAs (*effect) || ! track (effect))
    {
        effect->dispatcher (effect, effClose, 0, 0, nullptr, 0.0f);
        return nullptr;
    }

    closeEffectsLeftOpenAtExit();

    effect->dispatcher = checkedDispatcher;
    effect->setParameter = checkedSetParameter;
    effect->getParameter = checkedGetParameter;

    if (layer.process != nullptr)
        effect->process = checkedProcess;

    if (layer.processReplacing != nullptr)
        effect->processReplacing = checkedProcessReplacing;

    if (layer.processDoubleReplacing != nullptr)
        effect->processDoubleReplacing = checkedProcessDoubleReplacing;

    return effect;
}
} // namespace
} // namespace harlune::vst2

#if defined(_WIN32)
 #define HARLUNE_VST2_EXPORT extern "C" __declspec (dllexport)
#else
 #define HARLUNE_VST2_EXPORT extern "C" __attribute__ ((visibility ("default")))
#endif

HARLUNE_VST2_EXPORT AEffect* VSTCALLBACK VSTPluginMain (audioMasterCallback host);

HARLUNE_VST2_EXPORT AEffect* VSTCALLBACK VSTPluginMain (audioMasterCallback host)
{
    return harlune::vst2::createCheckedEffect (host);
}

#if defined(__linux__)
// The old-style Linux entry, which some hosts still look up by this name.
HARLUNE_VST2_EXPORT AEffect* harluneVst2LegacyMain (audioMasterCallback host) asm ("main");

HARLUNE_VST2_EXPORT AEffect* harluneVst2LegacyMain (audioMasterCallback host)
{
    return harlune::vst2::createCheckedEffect (host);
}
#endif
