#pragma once

// Where a Linux host finds the VST3 module's binary inside its bundle.

#include <sys/utsname.h>

#include <string>

namespace harlune::test
{
// By the machine's architecture and the bundle's own name.
inline std::string vst3BinaryInBundle (const std::string& bundle)
{
    auto stem = bundle.substr (bundle.find_last_of ('/') + 1);
    stem = stem.substr (0, stem.rfind (".vst3"));

    utsname machine {};
    uname (&machine);
    return bundle + "/Contents/" + machine.machine + "-linux/" + stem + ".so";
}
} // namespace harlune::test
