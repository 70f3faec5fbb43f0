#pragma once

// The seven functions a module exports by name, and the one hook that the
// client layer linked into the module supplies.

#include "AAXInterfaces.h"

#if defined(_WIN32)
 #define AAXSI_EXPORT __declspec (dllexport)
#else
 #define AAXSI_EXPORT __attribute__ ((visibility ("default")))
#endif

// The interface level this stand-in imitates, 2.9, as (major << 32) | (minor << 16).
// The encoding is ours.
#define AAXSI_SDK_VERSION ((std::uint64_t (2) << 32) | (std::uint64_t (9) << 16))

extern "C"
{
// Describes the module's effects into the host's collection.
AAXSI_EXPORT aaxsi::Result ACFRegisterPlugin (aaxsi::ICollection* collection);
// The module has no components beyond its effects: answers noError, adds nothing.
AAXSI_EXPORT aaxsi::Result ACFRegisterComponent (aaxsi::ICollection* collection, std::uint32_t index);
// The module hands out no class factories: the factory is set to null.
AAXSI_EXPORT aaxsi::Result ACFGetClassFactory (const char* identifier, void** factory);
// noError when no effect instance is alive, moduleInUse otherwise.
AAXSI_EXPORT aaxsi::Result ACFCanUnloadNow();
AAXSI_EXPORT aaxsi::Result ACFStartup();
AAXSI_EXPORT aaxsi::Result ACFShutdown();
AAXSI_EXPORT aaxsi::Result ACFGetSDKVersion (std::uint64_t* version);
}

// The same seven as the host finds them with dlsym or GetProcAddress.
namespace aaxsi::entry
{
using RegisterPlugin = Result (*) (ICollection*);
using RegisterComponent = Result (*) (ICollection*, std::uint32_t);
using GetClassFactory = Result (*) (const char*, void**);
using CanUnloadNow = Result (*)();
using Startup = Result (*)();
using Shutdown = Result (*)();
using GetSDKVersion = Result (*) (std::uint64_t*);
} // namespace aaxsi::entry

namespace aaxsi
{
// Supplied by the client layer: fills the collection with the module's effects.
Result getEffectDescriptions (ICollection& collection);

// Effect instances alive in this module, kept by EffectParametersBase.
int liveEffectInstances() noexcept;
} // namespace aaxsi
