#include "aaxsi/AAXEntryPoints.h"

// Nothing may leave these functions as an exception: the caller is a host
// behind a C interface. A client failure is reported as clientFailure.

extern "C" AAXSI_EXPORT aaxsi::Result ACFRegisterPlugin (aaxsi::ICollection* collection)
{
    if (collection == nullptr)
        return aaxsi::result::nullObject;

    try
    {
        return aaxsi::getEffectDescriptions (*collection);
    }
    catch (...)
    {
        return aaxsi::result::clientFailure;
    }
}

extern "C" AAXSI_EXPORT aaxsi::Result ACFRegisterComponent (aaxsi::ICollection* collection, std::uint32_t)
{
    return collection == nullptr ? aaxsi::result::nullObject : aaxsi::result::noError;
}

extern "C" AAXSI_EXPORT aaxsi::Result ACFGetClassFactory (const char*, void** factory)
{
    if (factory != nullptr)
        *factory = nullptr;

    return aaxsi::result::nullObject;
}

extern "C" AAXSI_EXPORT aaxsi::Result ACFCanUnloadNow()
{
    return aaxsi::liveEffectInstances() == 0 ? aaxsi::result::noError : aaxsi::result::moduleInUse;
}

// The module keeps no global state to bring up or tear down: the framework is
// brought up inside each description and each instance, for as long as they last.
extern "C" AAXSI_EXPORT aaxsi::Result ACFStartup() { return aaxsi::result::noError; }

extern "C" AAXSI_EXPORT aaxsi::Result ACFShutdown() { return aaxsi::result::noError; }

extern "C" AAXSI_EXPORT aaxsi::Result ACFGetSDKVersion (std::uint64_t* version)
{
    if (version == nullptr)
        return aaxsi::result::nullObject;

    *version = AAXSI_SDK_VERSION;
    return aaxsi::result::noError;
}
