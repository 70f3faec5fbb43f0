#include "MultibandDynamics.h"
#include <gtest/gtest.h>
TEST (Engine, Placeholder) { MultibandDynamics d; EXPECT_EQ (d.rmsWindow[0], nullptr); }
