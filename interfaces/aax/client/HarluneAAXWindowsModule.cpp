// Windows only: the framework finds the module's resources and registers its
// window classes through the handle of the DLL it lives in, not the host's.

#include <juce_core/juce_core.h>

extern "C" int __stdcall DllMain (void* instance, unsigned long reason, void*)
{
    constexpr unsigned long processAttach = 1;

    if (reason == processAttach)
        juce::Process::setCurrentModuleInstanceHandle (instance);

    return 1;
}
