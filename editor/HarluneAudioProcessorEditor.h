#pragma once

#include "CustomLookAndFeel.h"
#include "DialogTexts.h"
#include "HarluneAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class HarluneAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::Slider::Listener,
                                    public juce::Timer,
                                    public juce::Button::Listener
{
public:
    explicit HarluneAudioProcessorEditor (HarluneAudioProcessor&);
    ~HarluneAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;

    void timerCallback() override;

    void buttonClicked (juce::Button*) override;

    // The parameter bound to a control: the first parameter whose display name
    // (its first 100 characters) equals the control's component name, when it
    // is of the asked kind; null otherwise.
    juce::AudioParameterFloat* findFloatParameter (const juce::Component&) const;
    juce::AudioParameterBool* findBoolParameter (const juce::Component&) const;

    HarluneAudioProcessor& processorRef;

    // The controls are owned here and deleted by the destructor itself, after
    // they have let go of their look-and-feels.
    juce::Slider* amountSlider = nullptr;
    std::unique_ptr<CustomLookAndFeel_AmountSlider> amountLookAndFeel;
    juce::Slider* snapSlider = nullptr;
    std::unique_ptr<CustomLookAndFeel_SnapSlider> snapLookAndFeel;
    juce::Slider* outputSlider = nullptr;
    std::unique_ptr<CustomLookAndFeel_OutputSlider> outputLookAndFeel;
    juce::ToggleButton* enableButton = nullptr;
    std::unique_ptr<CustomLookAndFeel_BypassBtn> enableLookAndFeel;
    juce::ImageButton logoButton;
    juce::ImageButton notificationButton;
    std::unique_ptr<CustomLookAndFeel_NoticationBtn> notificationLookAndFeel;

    // The glow's opacity; stepped by every paint towards the toggle's state.
    float glowLevel = 0.0f;

    std::unique_ptr<juce::AlertWindow> newVersionWindow;
    std::unique_ptr<juce::AlertWindow> aboutWindow;

    // Opens the maker's home page. The default browser unless replaced (the
    // tests watch it instead of starting a browser).
    std::function<void (const juce::URL&)> openHomePage = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };

private:
    // Detaches the controls made so far from their look-and-feels and deletes
    // them; the destructor and a construction that fails part-way both need it.
    void deleteControls();

    void showDialogs();
    void showNewVersionDialog (bool japanese, const harlune::AboutTexts& about);
    void showAboutBox (const harlune::AboutTexts& about);
    void onNewVersionDialogResult (int result, const harlune::AboutTexts& about);
    void onAboutBoxResult (int result);

    template <typename LookAndFeelType>
    juce::Slider* makeKnob (const juce::AudioParameterFloat& parameter, std::unique_ptr<LookAndFeelType>& knobLookAndFeel);
    juce::ToggleButton* makeEnableToggle (const juce::AudioParameterBool& parameter);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HarluneAudioProcessorEditor)
};
