#pragma once

#include <functional>

namespace juce
{
class ComponentPeer;
}

// Driving JUCE's message loop from a test. Plug-in builds permit no modal
// loops, so MessageManager::runDispatchLoopUntil is compiled out; these run the
// loop one step at a time instead. Timers, painting, asynchronous clicks and
// modal callbacks are all delivered from here.

// Runs the loop for a while.
void pumpFor (int milliseconds);

// Runs the loop until the condition holds; false if it never did. The limit
// only bounds a failing test, it never measures anything.
bool pumpUntil (const std::function<bool()>& condition, int limitMs = 5000);

// Runs the loop until the window has no paint left to come from what happened
// before this call: every exposure the display has sent for it is handled and
// every area queued for repainting is painted. A hidden window takes no new
// repaints from its components, so afterwards it paints again only when shown
// or when the display exposes it. False if that state never came (the limit
// bounds a failing test only).
bool paintEverythingPending (juce::ComponentPeer& window, int limitMs = 5000);
