#include "MessageLoop.h"

// The framework's window-system classes are declared only along with the X
// headers; nothing else in the tests sees them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace juce
{
// The step that the framework's own message loop is made of.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

void pumpFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

bool pumpUntil (const std::function<bool()>& condition, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        pumpFor (5);
    }

    return true;
}

// Where a window's paint can still come from, on X11:
// - an exposure the display has sent (or is about to send) that the framework
//   has not handled yet; handling it queues the area in the peer;
// - an area queued in the peer, which its vertical-blank timer paints, but
//   only once the display has finished copying the previous paint into the
//   window (the shared-memory completion event has been handled).
// A round trip to the display brings every such event into Xlib's queue, and
// handing the connection to the framework's own reader handles all of them
// now. With no copy left unfinished, the peer then paints what it holds.
bool paintEverythingPending (juce::ComponentPeer& window, int limitMs)
{
#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display != nullptr)
    {
        auto* x = juce::X11Symbols::getInstance();
        const auto handle = (::Window) window.getNativeHandle();

        const auto handleEverythingTheDisplaySent = [&]
        {
            int connection = -1;
            {
                juce::XWindowSystemUtilities::ScopedXLock lock;
                x->xSync (display, False);
                connection = x->xConnectionNumber (display);
            }

            // The round trip has read the events off the connection, so the
            // loop's poll would not see them until something else arrived;
            // this is how a host tells the framework that its connection is
            // ready, and the framework reads on until Xlib's queue is empty.
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);

            return windowSystem->getNumPaintsPendingForWindow (handle) == 0;
        };

        // After one round trip every copy sent before it has completed; a
        // paint made in between by the loop is waited for the same way.
        if (! pumpUntil (handleEverythingTheDisplaySent, limitMs))
            return false;
    }
#endif

    window.performAnyPendingRepaintsNow();
    return true;
}
