#pragma once

// Forced into JUCE's VST3 client layer source alone (interfaces/vst3/CMakeLists.txt),
// ahead of everything else in it. The layer's factory function then goes by another
// name and is neither exported nor visible outside the module: the module's
// GetPluginFactory is ours (CheckedFactory.cpp), which hands out the layer's factory
// with the audio component behind its state check.

#include <pluginterfaces/base/fplatform.h>

#undef SMTG_EXPORT_SYMBOL
#define SMTG_EXPORT_SYMBOL

#define GetPluginFactory harluneClientLayerGetPluginFactory
