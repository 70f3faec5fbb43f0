#pragma once

#include <functional>

// Driving JUCE's message loop from a test. Plug-in builds permit no modal
// loops, so MessageManager::runDispatchLoopUntil is compiled out; these run the
// loop one step at a time instead. Timers, painting, asynchronous clicks and
// modal callbacks are all delivered from here.

// Runs the loop for a while.
void pumpFor (int milliseconds);

// Runs the loop until the condition holds; false if it never did. The limit
// only bounds a failing test, it never measures anything.
bool pumpUntil (const std::function<bool()>& condition, int limitMs = 5000);
