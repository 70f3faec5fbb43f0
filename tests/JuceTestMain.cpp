#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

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

#if HARLUNE_TEST_NEEDS_DISPLAY
// Without a display the framework does not fail politely: a dialog's window
// crashes it and a window that never shows leaves the tests waiting for
// paints that never come, so a program that opens windows checks first.
bool displayOpens()
{
    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);

    auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);

    if (x11 == nullptr)
        return false;

    auto* openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto* closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));

    if (openDisplay == nullptr || closeDisplay == nullptr)
        return false;

    auto* display = openDisplay (nullptr);

    if (display == nullptr)
        return false;

    closeDisplay (display);
    return true;
}
#endif
} // namespace

// The framework wants its message manager and shared objects alive around
// every test, the way a host's message thread has them.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

#if HARLUNE_TEST_NEEDS_DISPLAY
    // Listing the tests (as the build does) opens no window.
    if (! GTEST_FLAG_GET (list_tests) && ! displayOpens())
    {
        const char* display = std::getenv ("DISPLAY");
        const std::string problem = display == nullptr || *display == 0
                                        ? std::string ("DISPLAY is not set")
                                        : "the display \"" + std::string (display) + "\" cannot be opened";
        std::fprintf (stderr,
                      "%s: these tests open windows and need an X display, but %s.\n"
                      "Start a virtual one in this shell first (from the project's folder):\n"
                      "    source tools/virtual-display.sh; start_virtual_display\n",
                      argv[0], problem.c_str());
        return 2;
    }
#endif

    ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
