// A VST 2.4 host that quits while an effect is young: loads the module, opens
// one effect and returns from main after the number of microseconds given as
// its argument, without closing the effect or unloading the module. The
// process must still end cleanly.

#define FST2VST 1
#include <pluginterfaces/fst/fst.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
t_fstPtrInt hostCallback (AEffect*, int opcode, int, t_fstPtrInt, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}
} // namespace

int main (int argc, char** argv)
{
    const int waitUs = argc > 1 ? std::atoi (argv[1]) : 0;

    void* const module = dlopen (HARLUNE_VST2_MODULE, RTLD_NOW | RTLD_LOCAL);

    if (module == nullptr)
    {
        std::fprintf (stderr, "%s\n", dlerror());
        return 2;
    }

    using PluginMain = AEffect* (*) (audioMasterCallback);
    const auto main = reinterpret_cast<PluginMain> (dlsym (module, "VSTPluginMain"));
    AEffect* const effect = main != nullptr ? main (hostCallback) : nullptr;

    if (effect == nullptr)
        return 3;

    effect->dispatcher (effect, effOpen, 0, 0, nullptr, 0.0f);

    if (waitUs > 0)
        std::this_thread::sleep_for (std::chrono::microseconds (waitUs));
    return 0;
}
