#include "HarluneAudioProcessorEditor.h"

#include "DialogTexts.h"
#include "DisplayLanguage.h"
#include "EditorImages.h"
#include "ParameterAssignment.h"

#include <algorithm>
#include <initializer_list>

namespace
{
constexpr int editorWidth = 600;
constexpr int editorHeight = 512;
constexpr int knobDragSensitivity = 300;
constexpr int refreshIntervalMs = 50;
constexpr double glowStep = 0.05;

const juce::Rectangle<int> enableBounds { 27, 27, 43, 42 };
const juce::Rectangle<int> logoBounds { 327, 19, 251, 49 };
const juce::Rectangle<int> amountBounds { 57, 86, 289, 283 };
const juce::Rectangle<int> snapBounds { 417, 86, 156, 159 };
const juce::Rectangle<int> outputBounds { 413, 267, 164, 163 };
const juce::Rectangle<int> notificationBounds { 570, 6, 24, 24 };
const juce::Point<int> glowPosition { 71, 382 };

// Draws an image at its own size with its top-left corner at a point.
void drawImageAt (juce::Graphics& g, const juce::Image& image, juce::Point<int> topLeft)
{
    const int w = image.getWidth(), h = image.getHeight();
    g.drawImage (image, topLeft.x, topLeft.y, w, h, 0, 0, w, h, false);
}

template <typename ParameterType>
ParameterType* findByName (const juce::AudioProcessor& processor, const juce::Component& control)
{
    // The control carries its parameter's display name; the first parameter of
    // that name decides, and it must be of the asked kind.
    const auto parameters = processor.getParameters();

    for (auto* parameter : parameters)
        if (parameter->getName (100) == control.getName())
            return dynamic_cast<ParameterType*> (parameter);

    return nullptr;
}
} // namespace

HarluneAudioProcessorEditor::HarluneAudioProcessorEditor (HarluneAudioProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    // The controls are held through plain pointers, which unwinding would not
    // delete: when a step throws (an allocation failing), whatever was made
    // goes here, before the look-and-feels that it uses go with the members.
    try
    {
        // The face belongs to the process-wide default look-and-feel, so it holds
        // for all text of the module, both dialogs included, and stays in force
        // after the editor closes.
        const auto face = harlune::typefaceForDisplayLanguage (harlune::displayLanguage());

        if (face.isNotEmpty())
            harlune::setDefaultSansSerifTypefaceIfInstalled (face);

        for (auto* parameter : processorRef.getParameters())
        {
            if (auto* value = dynamic_cast<juce::AudioParameterFloat*> (parameter))
            {
                const auto identifier = value->getParameterID();

                if (identifier == "hlAmount")
                    amountSlider = makeKnob (*value, amountLookAndFeel);
                else if (identifier == "hlSnap")
                    snapSlider = makeKnob (*value, snapLookAndFeel);
                else if (identifier == "hlOutput")
                    outputSlider = makeKnob (*value, outputLookAndFeel);
            }
            else if (auto* toggle = dynamic_cast<juce::AudioParameterBool*> (parameter))
            {
                if (toggle->getParameterID() == "hlEnable")
                    enableButton = makeEnableToggle (*toggle);
            }
        }

        addAndMakeVisible (notificationButton);
        notificationLookAndFeel = std::make_unique<CustomLookAndFeel_NoticationBtn>();
        notificationButton.setLookAndFeel (notificationLookAndFeel.get());
        notificationButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        notificationButton.addListener (this);
        notificationButton.setVisible (false);
        // The badge's look-and-feel never draws these images, but an image button
        // only asks for its drawing while it holds a valid image.
        const auto lamp = harlune::images::lampImage();
        notificationButton.setImages (false, false, false,
                                      lamp, 1.0f, juce::Colours::transparentBlack,
                                      lamp, 1.0f, juce::Colours::transparentBlack,
                                      lamp, 1.0f, juce::Colours::transparentBlack, 0.0f);

        logoButton.setName ("logo");
        addAndMakeVisible (logoButton);
        logoButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        logoButton.addListener (this);
        logoButton.setWantsKeyboardFocus (false);

        setSize (editorWidth, editorHeight);
        startTimer (refreshIntervalMs);
    }
    catch (...)
    {
        deleteControls();
        throw;
    }
}

template <typename LookAndFeelType>
juce::Slider* HarluneAudioProcessorEditor::makeKnob (const juce::AudioParameterFloat& parameter,
                                                     std::unique_ptr<LookAndFeelType>& knobLookAndFeel)
{
    auto knob = std::make_unique<juce::Slider>();
    knob->setName (parameter.name);
    addAndMakeVisible (*knob);
    knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob->addListener (this);
    knob->setRange (0.0, 1.0, 0.001);
    knob->setMouseDragSensitivity (knobDragSensitivity);
    knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    const auto& asParameter = static_cast<const juce::AudioProcessorParameter&> (parameter);
    knob->setDoubleClickReturnValue (true, (double) asParameter.getDefaultValue(), juce::ModifierKeys::altModifier);
    knob->setSliderSnapsToMousePosition (false);
    knobLookAndFeel = std::make_unique<LookAndFeelType>();
    knob->setLookAndFeel (knobLookAndFeel.get());
    return knob.release();
}

juce::ToggleButton* HarluneAudioProcessorEditor::makeEnableToggle (const juce::AudioParameterBool& parameter)
{
    auto toggle = std::make_unique<juce::ToggleButton>();
    toggle->setName (parameter.name); // no button text: the toggle draws nothing
    addAndMakeVisible (*toggle);
    toggle->setToggleState (true, juce::dontSendNotification);
    toggle->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    toggle->addListener (this);
    enableLookAndFeel = std::make_unique<CustomLookAndFeel_BypassBtn>();
    toggle->setLookAndFeel (enableLookAndFeel.get());
    toggle->setWantsKeyboardFocus (false);
    return toggle.release();
}

HarluneAudioProcessorEditor::~HarluneAudioProcessorEditor()
{
    stopTimer();
    deleteControls();
}

void HarluneAudioProcessorEditor::deleteControls()
{
    // No component may still use a look-and-feel when it goes; the badge's is
    // declared after the badge and so would be destroyed first. A construction
    // that failed part-way may not have made every control yet.
    for (auto* control : std::initializer_list<juce::Component*> { enableButton, amountSlider, snapSlider, outputSlider })
        if (control != nullptr)
            control->setLookAndFeel (nullptr);

    notificationButton.setLookAndFeel (nullptr);

    delete enableButton;
    enableButton = nullptr;
    delete amountSlider;
    amountSlider = nullptr;
    delete snapSlider;
    snapSlider = nullptr;
    delete outputSlider;
    outputSlider = nullptr;
}

//==============================================================================
void HarluneAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.fillAll (juce::Colour (0xFF555555));
    g.setOpacity (1.0f);
    drawImageAt (g, harlune::images::backgroundImage(), {});

    // Every paint steps the glow one twentieth towards the toggle's state.
    if (enableButton->getToggleState())
    {
        drawImageAt (g, harlune::images::lampImage(), enableBounds.getTopLeft());
        glowLevel = (float) std::min (1.0, (double) glowLevel + glowStep);
    }
    else
    {
        glowLevel = (float) std::max (0.0, (double) glowLevel - glowStep);
    }

    g.setOpacity (glowLevel);
    drawImageAt (g, harlune::images::glowImage(), glowPosition);
    g.setOpacity (1.0f);
}

void HarluneAudioProcessorEditor::resized()
{
    enableButton->setBounds (enableBounds);
    logoButton.setBounds (logoBounds);
    amountSlider->setBounds (amountBounds);
    snapSlider->setBounds (snapBounds);
    outputSlider->setBounds (outputBounds);
    notificationButton.setBounds (notificationBounds);
}

//==============================================================================
juce::AudioParameterFloat* HarluneAudioProcessorEditor::findFloatParameter (const juce::Component& control) const
{
    return findByName<juce::AudioParameterFloat> (processor, control);
}

juce::AudioParameterBool* HarluneAudioProcessorEditor::findBoolParameter (const juce::Component& control) const
{
    return findByName<juce::AudioParameterBool> (processor, control);
}

void HarluneAudioProcessorEditor::sliderDragStarted (juce::Slider* slider)
{
    if (auto* parameter = findFloatParameter (*slider))
        parameter->beginChangeGesture();
}

void HarluneAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    auto* parameter = findFloatParameter (*slider);

    if (parameter == nullptr)
        return;

    if (slider == amountSlider || slider == snapSlider || slider == outputSlider)
        harlune::assignValue (*parameter, (float) slider->getValue());
}

void HarluneAudioProcessorEditor::sliderDragEnded (juce::Slider* slider)
{
    if (auto* parameter = findFloatParameter (*slider))
        parameter->endChangeGesture();
}

void HarluneAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button == &logoButton || button == &notificationButton)
    {
        showDialogs();
        return;
    }

    auto* parameter = findBoolParameter (*button);

    if (parameter == nullptr || button != enableButton)
        return;

    // The toggle has flipped already; the host gets a gesture on every click,
    // a change only when the switch really moves.
    const bool on = enableButton->getToggleState();
    parameter->beginChangeGesture();
    harlune::assignValue (*parameter, on);
    parameter->endChangeGesture();
}

void HarluneAudioProcessorEditor::timerCallback()
{
    // Host automation, restored state and every other change reach the
    // controls only here; dontSendNotification keeps the tick from writing
    // anything back.
    enableButton->setToggleState (processorRef.enableParameter->get(), juce::dontSendNotification);
    amountSlider->setValue (processorRef.amountParameter->get(), juce::dontSendNotification);
    snapSlider->setValue (processorRef.snapParameter->get(), juce::dontSendNotification);
    outputSlider->setValue (processorRef.outputParameter->get(), juce::dontSendNotification);

    if (! isShowing())
        return;

    notificationButton.setVisible (processorRef.updateAvailable.load());
    repaint();
}

//==============================================================================
void HarluneAudioProcessorEditor::showDialogs()
{
    // The language is asked at every click, so a change of the system's
    // language shows at the next one.
    const bool japanese = harlune::wantsJapaneseTexts (harlune::displayLanguage());
    const auto about = harlune::aboutTexts (japanese);

    if (processorRef.updateAvailable.load())
        showNewVersionDialog (japanese, about);
    else
        showAboutBox (about);
}

void HarluneAudioProcessorEditor::showNewVersionDialog (bool japanese, const harlune::AboutTexts& about)
{
    const auto texts = harlune::newVersionTexts (japanese);
    newVersionWindow = std::make_unique<juce::AlertWindow> (texts.title, texts.message,
                                                            juce::MessageBoxIconType::WarningIcon, nullptr);
    newVersionWindow->addButton (texts.openButton, 1, juce::KeyPress(), juce::KeyPress());
    newVersionWindow->addButton (texts.laterButton, 2, juce::KeyPress(), juce::KeyPress());

    // The result arrives after the dialog has ended, possibly after the editor
    // has gone with it; the safe pointer then reads null.
    juce::Component::SafePointer<HarluneAudioProcessorEditor> editor (this);
    newVersionWindow->enterModalState (true, juce::ModalCallbackFunction::create ([editor, about] (int result)
    {
        if (editor != nullptr)
            editor->onNewVersionDialogResult (result, about);
    }), false);
}

void HarluneAudioProcessorEditor::showAboutBox (const harlune::AboutTexts& about)
{
    aboutWindow = std::make_unique<juce::AlertWindow> (about.title, about.message,
                                                       juce::MessageBoxIconType::NoIcon, nullptr);
    aboutWindow->addButton (harlune::aboutButtonText, 1, juce::KeyPress(), juce::KeyPress());

    juce::Component::SafePointer<HarluneAudioProcessorEditor> editor (this);
    aboutWindow->enterModalState (true, juce::ModalCallbackFunction::create ([editor] (int result)
    {
        if (editor != nullptr)
            editor->onAboutBoxResult (result);
    }), false);
}

void HarluneAudioProcessorEditor::onNewVersionDialogResult (int result, const harlune::AboutTexts& about)
{
    newVersionWindow->setVisible (false);

    if (result == 1)
        openHomePage (harlune::homePage());
    else
        showAboutBox (about); // the texts of the click, whatever the language is now
}

void HarluneAudioProcessorEditor::onAboutBoxResult (int)
{
    aboutWindow->setVisible (false);
}
