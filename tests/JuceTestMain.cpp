#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The framework wants its message manager and shared objects alive around
// every test, the way a host's message thread has them.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
