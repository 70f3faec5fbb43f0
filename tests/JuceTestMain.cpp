#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace
{
// The framework installs its forgiving X error handler only in standalone
// applications; a test program keeps Xlib's default one, which ends the process
// at the first error. Test programs share one virtual display, and a window of
// another program can vanish while the framework asks about it (its focus
// check walks up from whichever window has the focus), so errors are ignored
// here as an application's handler would. libX11 is looked up at run time so
// that programs that never open a window need no display library.
void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto* setHandler = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { return 0; });
}
} // namespace

// The framework wants its message manager and shared objects alive around
// every test, the way a host's message thread has them.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
