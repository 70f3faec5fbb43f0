/*
 * Loads the VST 2.4 module with dlopen, takes its effect from VSTPluginMain, opens it, sets the
 * four parameters, asks for the program chunk and copies it out before closing the effect. The
 * host callback answers only the version query.
 */
#include "Vst2ModuleChunk.h"

#define FST2VST 1
#include <pluginterfaces/fst/fst.h>

#include <dlfcn.h>

namespace harlune::test
{
namespace
{
t_fstPtrInt answerVersionOnly (AEffect*, int opcode, int, t_fstPtrInt, void*, float)
{
    // 2400 is how a VST 2.4 host reports its version; every other host request gets 0.
    return opcode == audioMasterVersion ? 2400 : 0;
}
} // namespace

bool vst2ModuleProgramChunk (const float (&parameters)[4], std::vector<uint8_t>& chunk, std::string& error)
{
    // Loaded for the call and left loaded: the module may hold threads of its own.
    void* handle = dlopen (HARLUNE_VST2_MODULE, RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        error = dlerror();
        return false;
    }

    using PluginMain = AEffect* (*) (audioMasterCallback);
    auto main = reinterpret_cast<PluginMain> (dlsym (handle, "VSTPluginMain"));
    AEffect* effect = main != nullptr ? main (answerVersionOnly) : nullptr;

    if (effect == nullptr)
    {
        error = "no effect from VSTPluginMain";
        return false;
    }

    effect->dispatcher (effect, effOpen, 0, 0, nullptr, 0.0f);

    for (int i = 0; i < 4; ++i)
        effect->setParameter (effect, i, parameters[i]);

    void* data = nullptr;
    // Index 1 asks for the current program's chunk rather than the whole bank.
    const auto size = effect->dispatcher (effect, effGetChunk, 1, 0, &data, 0.0f);

    // Copied before effClose, because `data` points into memory the module owns.
    if (data != nullptr && size > 0)
        chunk.assign (static_cast<const uint8_t*> (data), static_cast<const uint8_t*> (data) + size);
    else
        error = "no program chunk";

    effect->dispatcher (effect, effClose, 0, 0, nullptr, 0.0f);
    return ! chunk.empty();
}
} // namespace harlune::test
