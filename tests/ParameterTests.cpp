#include "HarluneAudioProcessor.h"
#include <gtest/gtest.h>
TEST (Parameters, Placeholder) { HarluneAudioProcessor p; EXPECT_EQ (p.getParameters().size(), 4); }
