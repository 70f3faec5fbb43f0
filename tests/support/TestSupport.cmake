# The helpers that more than one test program uses: header-only, in this folder.
set(HARLUNE_TEST_SUPPORT_DIR "${CMAKE_CURRENT_LIST_DIR}")

# JUCE's hosting side with the VST3 format only, for the programs that load the
# plug-in from its module as a DAW built on JUCE would.
function(harlune_use_juce_vst3_hosting target)
    target_compile_definitions(${target} PRIVATE
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_VST=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_USE_CURL=0
        JUCE_WEB_BROWSER=0
        JUCE_DISPLAY_SPLASH_SCREEN=0)

    target_link_libraries(${target} PRIVATE
        juce::juce_audio_processors
        juce::juce_recommended_config_flags)
endfunction()
