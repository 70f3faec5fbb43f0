#pragma once

// Forced into the sources of the VST 2.4 module's own target alone
// (interfaces/vst2/CMakeLists.txt), ahead of everything else in them; of those
// sources only JUCE's VST client layer defines anything these names touch. The
// layer's entry function then goes by another name and stays inside the
// module: the module's VSTPluginMain (and, on Linux, main) is ours
// (CheckedEffect.cpp), which hands out the layer's effect behind its checks.
// The framework's files stay as installed: this header only renames.

#define VSTPluginMain harluneClientLayerVSTPluginMain

#if defined(__linux__)
// The layer also defines the old-style Linux entry under the assembler name
// "main", which calls its own entry directly. Made weak, it gives way to the
// module's own "main", so both names a host may look up lead through the checks.
 #pragma weak main_plugin
#endif

#if defined(_WIN32)
// On Windows the layer marks its entry for export with a plain
// __declspec (dllexport); the module's export table must list our VSTPluginMain
// only. In this translation unit nothing else is exported, so the attribute is
// turned into a harmless one.
 #define dllexport unused
#endif
