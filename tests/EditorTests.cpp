// The editor in real windows on the display: its controls and their layout,
// the binding of the controls to the parameters in both directions, the timer's
// refresh, the painted face with its lamp and glow, and its destruction.
//
// Mouse input goes through the window's peer, the way the windowing system
// delivers it, so the framework's own hit-testing, drag and click logic runs.

#include "CustomLookAndFeel.h"
#include "DisplayLanguage.h"
#include "EditorImages.h"
#include "HarluneAudioProcessor.h"
#include "HarluneAudioProcessorEditor.h"
#include "MessageLoop.h"
#include "PixelComparison.h"
#include "ScopedLocaleEnvironment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
using namespace harlune::test;

//==============================================================================
// What the host hears from the parameters: gestures and value changes, in order.

struct ParameterEvent
{
    std::string what; // "begin Amount", "set Amount", "end Amount"
    float value = 0.0f;

    bool operator== (const ParameterEvent& other) const
    {
        return what == other.what && std::abs (value - other.value) <= 1.0e-6f;
    }
};

void PrintTo (const ParameterEvent& e, std::ostream* os)
{
    *os << e.what;

    if (e.what.rfind ("set", 0) == 0)
        *os << " " << e.value;
}

ParameterEvent began (const std::string& name) { return { "begin " + name }; }
ParameterEvent ended (const std::string& name) { return { "end " + name }; }
ParameterEvent assigned (const std::string& name, float value) { return { "set " + name, value }; }

class ParameterLog : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ParameterLog (juce::AudioProcessor& processor) : parameters (processor.getParameters())
    {
        for (auto* p : parameters)
            p->addListener (this);
    }

    ~ParameterLog() override
    {
        for (auto* p : parameters)
            p->removeListener (this);
    }

    std::vector<ParameterEvent> events;

    int count (const std::string& prefix) const
    {
        return (int) std::count_if (events.begin(), events.end(),
                                    [&] (const ParameterEvent& e) { return e.what.rfind (prefix, 0) == 0; });
    }

private:
    std::string nameOf (int index) const { return parameters[index]->getName (100).toStdString(); }

    void parameterValueChanged (int index, float value) override { events.push_back (assigned (nameOf (index), value)); }

    void parameterGestureChanged (int index, bool starting) override
    {
        events.push_back (starting ? began (nameOf (index)) : ended (nameOf (index)));
    }

    juce::Array<juce::AudioProcessorParameter*> parameters;
};

//==============================================================================
// Mouse input through a window's peer, with a clock of its own so that separate
// presses are never taken for a double-click and the two presses of one are.

class WindowMouse
{
public:
    // A press well after the previous one: never part of a double-click.
    void press (juce::Component& target, juce::Point<float> at, juce::ModifierKeys keys = {})
    {
        clock += 1000;
        pressAtOnce (target, at, keys);
    }

    void moveBy (float dx, float dy)
    {
        position += { dx, dy };
        send (keysHeld.withFlags (juce::ModifierKeys::leftButtonModifier));
    }

    void release()
    {
        send (keysHeld);
        juce::ModifierKeys::currentModifiers = {};
    }

    void click (juce::Component& target, juce::Point<float> at, juce::ModifierKeys keys = {})
    {
        press (target, at, keys);
        release();
    }

    void doubleClick (juce::Component& target, juce::Point<float> at)
    {
        press (target, at);
        release();
        clock += 60;
        pressAtOnce (target, at, {});
        release();
    }

private:
    void pressAtOnce (juce::Component& target, juce::Point<float> at, juce::ModifierKeys keys)
    {
        pressed = &target;
        position = at;
        keysHeld = keys;
        // Keyboard modifiers reach mouse events through the global state, as
        // they do when a key is really held.
        juce::ModifierKeys::currentModifiers = keys;
        send (keys);
        send (keys.withFlags (juce::ModifierKeys::leftButtonModifier));
    }

    void send (juce::ModifierKeys mods)
    {
        clock += 10;
        auto* peer = pressed->getPeer();
        ASSERT_NE (peer, nullptr) << "the component is in no window";
        const auto inPeer = peer->getComponent().getLocalPoint (pressed, position);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, mods,
                                juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, clock);
    }

    juce::Component* pressed = nullptr;
    juce::Point<float> position;
    juce::ModifierKeys keysHeld;
    juce::int64 clock = juce::Time::currentTimeMillis();
};

//==============================================================================
// Pixels.

const juce::Rectangle<int> lampArea { 27, 27, 43, 42 };
const juce::Rectangle<int> glowArea { 71, 382, 260, 124 };

struct KnobInEditor
{
    const char* name;
    juce::Slider* HarluneAudioProcessorEditor::*member;
    juce::Rectangle<int> bounds;
    juce::Image (*strip)();
    float textX, textWidth;
    float defaultValue; // the parameter's
    double knobDefault; // the knob's, on its 0.001 grid
    int defaultFrame;   // the strip's frame that pictures the default
};

const KnobInEditor knobs[] = {
    { "Amount", &HarluneAudioProcessorEditor::amountSlider, { 57, 86, 289, 283 }, harlune::images::amountFilmStrip, 110.0f, 50.0f, 0.5f, 0.5, 32 },
    { "Snap", &HarluneAudioProcessorEditor::snapSlider, { 417, 86, 156, 159 }, harlune::images::snapFilmStrip, 50.0f, 50.0f, 0.6f, 0.6, 38 },
    { "Output", &HarluneAudioProcessorEditor::outputSlider, { 413, 267, 164, 163 }, harlune::images::outputFilmStrip, 50.0f, 55.0f, 0.5f, 0.5, 32 },
};

// Where a knob's value text may put pixels, in the knob's own coordinates: a
// margin around the text's line, whose vertical centre is 31 above the bottom.
juce::Rectangle<int> valueTextArea (const KnobInEditor& knob)
{
    return { (int) knob.textX - 4, knob.bounds.getHeight() - 47, (int) knob.textWidth + 8, 32 };
}

//==============================================================================
// The display language may change the framework's default face; the one in use.
juce::String defaultSansSerifFace() { return juce::Font().getTypefacePtr()->getName(); }

//==============================================================================
// A processor and its editor. The processor's update check is over before a
// test begins, so that it cannot write `updateAvailable` behind a test's back.

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (processor.updateThread.joinable())
            processor.updateThread.join();

        processor.updateAvailable = false; // whatever the check found
    }

    void makeEditor() { editor = std::make_unique<HarluneAudioProcessorEditor> (processor); }

    juce::Slider& knob (const KnobInEditor& k) { return *(editor.get()->*k.member); }

    juce::AudioParameterFloat& parameterOf (const KnobInEditor& k)
    {
        return *dynamic_cast<juce::AudioParameterFloat*> (processor.getParameters()[indexOf (k)]);
    }

    static int indexOf (const KnobInEditor& k) { return (int) (&k - knobs) + 1; } // after Enable

    // A host's writes, both without a gesture: one that tells the parameter's
    // listeners, and one that only stores the value.
    static void hostSets (juce::AudioProcessorParameter& p, float value) { p.setValueNotifyingHost (value); }
    static void hostStores (juce::AudioProcessorParameter& p, float value) { p.setValue (value); }

    juce::Image snapshot (juce::Rectangle<int> area) { return editor->createComponentSnapshot (area); }
    juce::Image snapshot() { return snapshot (editor->getLocalBounds()); }

    HarluneAudioProcessor processor;
    std::unique_ptr<HarluneAudioProcessorEditor> editor;
};

// The editor in a window on the display, as a host shows it. The window sits
// away from the pointer's resting place so that no real pointer event joins in.
class ShownEditorTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        makeEditor();
        window = std::make_unique<juce::DocumentWindow> ("Harlune", juce::Colours::black, 0);
        window->setContentNonOwned (editor.get(), true);
        window->setTopLeftPosition (20, 20);
        window->setVisible (true);
        ASSERT_TRUE (pumpUntil ([this] { return editor->isShowing(); }));
    }

    void TearDown() override
    {
        window.reset();
        editor.reset();
    }

    // Sets a knob's parameter and waits until a tick has shown it.
    void knobShows (const KnobInEditor& k, float value)
    {
        hostSets (parameterOf (k), value);
        ASSERT_TRUE (pumpUntil ([&] { return std::abs (knob (k).getValue() - value) < 1.0e-6; }));
    }

    juce::Point<float> centreOf (juce::Component& c) { return c.getLocalBounds().toFloat().getCentre(); }

    std::unique_ptr<juce::DocumentWindow> window;
    WindowMouse mouse;
};

//==============================================================================
// Structure and layout

// The framework reaches the editor through these interfaces.
static_assert (std::is_base_of_v<juce::AudioProcessorEditor, HarluneAudioProcessorEditor>);
static_assert (std::is_base_of_v<juce::Slider::Listener, HarluneAudioProcessorEditor>);
static_assert (std::is_base_of_v<juce::Timer, HarluneAudioProcessorEditor>);
static_assert (std::is_base_of_v<juce::Button::Listener, HarluneAudioProcessorEditor>);

TEST_F (EditorTest, ControlsAreChildrenInCreationOrderWithOnlyTheBadgeHidden)
{
    makeEditor();
    auto& e = *editor;

    EXPECT_EQ (e.getWidth(), 600);
    EXPECT_EQ (e.getHeight(), 512);
    EXPECT_FALSE (e.isResizable());

    const juce::Component* expected[] = { e.enableButton, e.amountSlider, e.snapSlider, e.outputSlider,
                                          &e.notificationButton, &e.logoButton };
    ASSERT_EQ (e.getNumChildComponents(), 6);

    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (i);
        ASSERT_NE (expected[i], nullptr);
        EXPECT_EQ (e.getChildComponent (i), expected[i]);
        EXPECT_EQ (expected[i]->isVisible(), expected[i] != &e.notificationButton);
    }

    // The binding finds parameters by these names; the toggle has no text to draw.
    EXPECT_EQ (e.enableButton->getName(), "Enable");
    EXPECT_EQ (e.amountSlider->getName(), "Amount");
    EXPECT_EQ (e.snapSlider->getName(), "Snap");
    EXPECT_EQ (e.outputSlider->getName(), "Output");
    EXPECT_EQ (e.logoButton.getName(), "logo");
    EXPECT_TRUE (e.enableButton->getButtonText().isEmpty());

    EXPECT_FALSE (e.enableButton->getWantsKeyboardFocus());
    EXPECT_FALSE (e.logoButton.getWantsKeyboardFocus());
    EXPECT_TRUE (e.notificationButton.getWantsKeyboardFocus());

    // Each control draws with the look-and-feel object the editor keeps for it.
    EXPECT_EQ (&e.amountSlider->getLookAndFeel(), e.amountLookAndFeel.get());
    EXPECT_EQ (&e.snapSlider->getLookAndFeel(), e.snapLookAndFeel.get());
    EXPECT_EQ (&e.outputSlider->getLookAndFeel(), e.outputLookAndFeel.get());
    EXPECT_EQ (&e.enableButton->getLookAndFeel(), e.enableLookAndFeel.get());
    EXPECT_EQ (&e.notificationButton.getLookAndFeel(), e.notificationLookAndFeel.get());
}

TEST_F (EditorTest, LayoutPutsEachControlAtItsFixedBoundsAtAnyEditorSize)
{
    makeEditor();
    auto& e = *editor;

    const std::pair<juce::Component*, juce::Rectangle<int>> layout[] = {
        { e.enableButton, { 27, 27, 43, 42 } },     { &e.logoButton, { 327, 19, 251, 49 } },
        { e.amountSlider, { 57, 86, 289, 283 } },   { e.snapSlider, { 417, 86, 156, 159 } },
        { e.outputSlider, { 413, 267, 164, 163 } }, { &e.notificationButton, { 570, 6, 24, 24 } },
    };

    for (auto size : { juce::Point<int> (600, 512), { 800, 600 }, { 100, 100 }, { 1, 1 }, { 600, 512 } })
    {
        SCOPED_TRACE (size.toString());
        e.setSize (size.x, size.y);

        for (const auto& [control, bounds] : layout)
            EXPECT_EQ (control->getBounds(), bounds) << control->getName();
    }
}

//==============================================================================
// Construction state and the timer's refresh

TEST_F (EditorTest, ShowsItsConstructionStateUntilTheFirstTickThenTheParameters)
{
    hostSets (*processor.enableParameter, 0.0f);
    hostSets (*processor.amountParameter, 0.3f);
    hostSets (*processor.snapParameter, 0.9f);
    hostSets (*processor.outputParameter, 0.1f);
    processor.updateAvailable = true;

    makeEditor();
    ParameterLog log (processor);

    EXPECT_TRUE (editor->enableButton->getToggleState());
    EXPECT_EQ (editor->amountSlider->getValue(), 0.0);
    EXPECT_EQ (editor->snapSlider->getValue(), 0.0);
    EXPECT_EQ (editor->outputSlider->getValue(), 0.0);
    EXPECT_EQ (editor->glowLevel, 0.0f);
    EXPECT_FALSE (editor->notificationButton.isVisible());

    ASSERT_TRUE (pumpUntil ([this] { return ! editor->enableButton->getToggleState(); }));
    EXPECT_DOUBLE_EQ (editor->amountSlider->getValue(), 0.3);
    EXPECT_DOUBLE_EQ (editor->snapSlider->getValue(), 0.9);
    EXPECT_DOUBLE_EQ (editor->outputSlider->getValue(), 0.1);

    // On no screen: the ticks neither show the badge nor repaint, so the glow
    // never moves; and showing the values writes nothing back.
    pumpFor (200);
    EXPECT_FALSE (editor->isShowing());
    EXPECT_FALSE (editor->notificationButton.isVisible());
    EXPECT_EQ (editor->glowLevel, 0.0f);
    EXPECT_TRUE (log.events.empty());
}

TEST_F (ShownEditorTest, HostChangesShowAtTheNextTickWithoutGestureOrAssignment)
{
    hostSets (*processor.amountParameter, 0.7f);
    hostStores (*processor.snapParameter, 0.25f);
    hostSets (*processor.outputParameter, 1.0f);
    ParameterLog log (processor);

    ASSERT_TRUE (pumpUntil ([this] { return std::abs (editor->amountSlider->getValue() - 0.7) < 1.0e-9; }))
        << editor->amountSlider->getValue();
    EXPECT_DOUBLE_EQ (editor->snapSlider->getValue(), 0.25);
    EXPECT_DOUBLE_EQ (editor->outputSlider->getValue(), 1.0);

    pumpFor (150);
    EXPECT_TRUE (log.events.empty());
}

TEST_F (ShownEditorTest, TheToggleIsOnFromHalfwayUp)
{
    // Each value flips the toggle, so each case waits for a tick of its own.
    const std::pair<float, bool> cases[] = { { 1.0f, true }, { 0.4999f, false }, { 0.5f, true },
                                             { 0.0f, false }, { 0.75f, true } };
    ParameterLog log (processor);

    for (const auto& [value, on] : cases)
    {
        SCOPED_TRACE (value);
        hostStores (*processor.enableParameter, value);
        EXPECT_TRUE (pumpUntil ([&, on = on] { return editor->enableButton->getToggleState() == on; }));
    }

    EXPECT_TRUE (log.events.empty());
}

//==============================================================================
// Knob drags

TEST_F (ShownEditorTest, ThreeHundredPixelsOfTravelSweepAKnobFromZeroToOne)
{
    struct Path
    {
        const char* name;
        std::vector<juce::Point<float>> moves;
        std::vector<float> values; // the knob's values along the way
    };

    const Path paths[] = {
        { "right", { { 300.0f, 0.0f } }, { 1.0f } },
        { "up", { { 0.0f, -300.0f } }, { 1.0f } },
        { "right then up", { { 150.0f, 0.0f }, { 0.0f, -150.0f } }, { 0.5f, 1.0f } },
        { "up then right", { { 0.0f, -150.0f }, { 150.0f, 0.0f } }, { 0.5f, 1.0f } },
        { "right in steps", std::vector<juce::Point<float>> (10, { 30.0f, 0.0f }),
          { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f } },
    };

    for (const auto& k : knobs)
    {
        for (const auto& path : paths)
        {
            SCOPED_TRACE (std::string (k.name) + ", " + path.name);
            ASSERT_NO_FATAL_FAILURE (knobShows (k, 0.0f));
            ParameterLog log (processor);

            mouse.press (knob (k), centreOf (knob (k)));

            for (auto move : path.moves)
                mouse.moveBy (move.x, move.y);

            // Travel beyond the end leaves the knob at 1 and assigns nothing more.
            mouse.moveBy (100.0f, -50.0f);
            mouse.release();

            std::vector<ParameterEvent> expected { began (k.name) };

            for (auto v : path.values)
                expected.push_back (assigned (k.name, v));

            expected.push_back (ended (k.name));
            EXPECT_EQ (log.events, expected);
            EXPECT_EQ (knob (k).getValue(), 1.0);
            EXPECT_EQ (parameterOf (k).get(), 1.0f);
        }
    }
}

TEST_F (ShownEditorTest, TravelLeftOrDownLowersAKnobAndStopsAtZero)
{
    for (const auto& k : knobs)
    {
        SCOPED_TRACE (k.name);
        ASSERT_NO_FATAL_FAILURE (knobShows (k, 1.0f));
        ParameterLog log (processor);

        mouse.press (knob (k), centreOf (knob (k)));
        mouse.moveBy (-60.0f, 0.0f);
        mouse.moveBy (0.0f, 90.0f);
        mouse.moveBy (-150.0f, 0.0f);
        mouse.moveBy (-40.0f, 40.0f);
        mouse.release();

        const std::vector<ParameterEvent> expected { began (k.name), assigned (k.name, 0.8f), assigned (k.name, 0.5f),
                                                     assigned (k.name, 0.0f), ended (k.name) };
        EXPECT_EQ (log.events, expected);
        EXPECT_EQ (knob (k).getValue(), 0.0);
        EXPECT_EQ (parameterOf (k).get(), 0.0f);
    }
}

TEST_F (ShownEditorTest, APressAndReleaseThatChangeNothingGiveAnEmptyGesture)
{
    for (const auto& k : knobs)
    {
        SCOPED_TRACE (k.name);
        ASSERT_NO_FATAL_FAILURE (knobShows (k, 0.25f));
        ParameterLog log (processor);

        mouse.click (knob (k), centreOf (knob (k)));

        // A drag that comes back to where it began changes nothing either.
        mouse.press (knob (k), centreOf (knob (k)));
        mouse.moveBy (0.0f, 0.1f);
        mouse.moveBy (0.0f, -0.1f);
        mouse.release();

        const std::vector<ParameterEvent> expected { began (k.name), ended (k.name), began (k.name), ended (k.name) };
        EXPECT_EQ (log.events, expected);
        EXPECT_DOUBLE_EQ (knob (k).getValue(), 0.25);
    }
}

TEST_F (ShownEditorTest, DoubleClickResetsEachKnobToItsParametersDefaultInOneGesture)
{
    for (const auto& k : knobs)
    {
        SCOPED_TRACE (k.name);

        // The framework's double-click handler alone: one gesture around the reset.
        ASSERT_NO_FATAL_FAILURE (knobShows (k, 0.1f));
        {
            ParameterLog log (processor);
            const auto source = juce::Desktop::getInstance().getMainMouseSource();
            const auto now = juce::Time::getCurrentTime();
            const juce::MouseEvent doubleClick (source, { 5.0f, 5.0f }, {}, juce::MouseInputSource::defaultPressure,
                                                juce::MouseInputSource::defaultOrientation,
                                                juce::MouseInputSource::defaultRotation,
                                                juce::MouseInputSource::defaultTiltX,
                                                juce::MouseInputSource::defaultTiltY, &knob (k), &knob (k), now,
                                                { 5.0f, 5.0f }, now, 2, false);
            knob (k).mouseDoubleClick (doubleClick);

            const std::vector<ParameterEvent> expected { began (k.name), assigned (k.name, k.defaultValue), ended (k.name) };
            EXPECT_EQ (log.events, expected);
            EXPECT_DOUBLE_EQ (knob (k).getValue(), k.knobDefault);
            EXPECT_EQ (parameterOf (k).get(), k.defaultValue);
        }

        // A real double-click: each press and release is an empty gesture of
        // its own; the reset is the one gesture with an assignment.
        ASSERT_NO_FATAL_FAILURE (knobShows (k, 0.1f));
        {
            ParameterLog log (processor);
            mouse.doubleClick (knob (k), centreOf (knob (k)));

            const std::vector<ParameterEvent> expected { began (k.name), ended (k.name), began (k.name), ended (k.name),
                                                         began (k.name), assigned (k.name, k.defaultValue), ended (k.name) };
            EXPECT_EQ (log.events, expected);
            EXPECT_EQ (parameterOf (k).get(), k.defaultValue);
        }

        // Already at the default: the gesture comes, the assignment does not.
        {
            ParameterLog log (processor);
            mouse.doubleClick (knob (k), centreOf (knob (k)));
            EXPECT_EQ (log.count ("set"), 0);
            EXPECT_EQ (log.count ("begin"), 3);
            EXPECT_EQ (log.count ("end"), 3);
        }
    }
}

TEST_F (ShownEditorTest, AltClickResetsAKnobAndStartsNoDrag)
{
    const auto alt = juce::ModifierKeys (juce::ModifierKeys::altModifier);
    const auto altShift = juce::ModifierKeys (juce::ModifierKeys::altModifier | juce::ModifierKeys::shiftModifier);

    for (const auto& k : knobs)
    {
        SCOPED_TRACE (k.name);
        ASSERT_NO_FATAL_FAILURE (knobShows (k, 0.9f));
        {
            ParameterLog log (processor);
            mouse.press (knob (k), centreOf (knob (k)), alt);
            mouse.moveBy (120.0f, -40.0f); // no drag follows the reset
            mouse.release();

            const std::vector<ParameterEvent> expected { began (k.name), assigned (k.name, k.defaultValue), ended (k.name) };
            EXPECT_EQ (log.events, expected);
            EXPECT_EQ (parameterOf (k).get(), k.defaultValue);
        }

        // With another modifier as well it is an ordinary press.
        ASSERT_NO_FATAL_FAILURE (knobShows (k, 0.9f));
        {
            ParameterLog log (processor);
            mouse.click (knob (k), centreOf (knob (k)), altShift);

            const std::vector<ParameterEvent> expected { began (k.name), ended (k.name) };
            EXPECT_EQ (log.events, expected);
            EXPECT_DOUBLE_EQ (knob (k).getValue(), 0.9);
        }
    }
}

//==============================================================================
// The enable toggle

TEST_F (ShownEditorTest, AToggleClickSendsBeginAssignmentAndEndInThisOrder)
{
    ASSERT_TRUE (pumpUntil ([this] { return editor->amountSlider->getValue() == 0.5; })); // a tick has come
    ASSERT_TRUE (editor->enableButton->getToggleState());
    ParameterLog log (processor);

    // The lamp is the toggle: a click on the lamp's last pixel still counts.
    mouse.click (*editor, { 69.0f, 68.0f });
    EXPECT_FALSE (editor->enableButton->getToggleState());
    EXPECT_FALSE (processor.enableParameter->get());

    mouse.click (*editor, { 48.0f, 48.0f });
    EXPECT_TRUE (editor->enableButton->getToggleState());
    EXPECT_TRUE (processor.enableParameter->get());

    const std::vector<ParameterEvent> expected { began ("Enable"), assigned ("Enable", 0.0f), ended ("Enable"),
                                                 began ("Enable"), assigned ("Enable", 1.0f), ended ("Enable") };
    EXPECT_EQ (log.events, expected);
}

TEST_F (ShownEditorTest, AToggleClickGivesAGestureEvenWhenTheParameterAlreadyHasTheNewState)
{
    // The toggle shows on while the parameter is off: the state of a new editor
    // before its first tick. Nothing pumps the loop here, so no tick intervenes.
    hostSets (*processor.enableParameter, 0.0f);
    editor->enableButton->setToggleState (true, juce::dontSendNotification);
    ParameterLog log (processor);

    mouse.click (*editor->enableButton, { 20.0f, 20.0f });

    EXPECT_FALSE (editor->enableButton->getToggleState());
    const std::vector<ParameterEvent> expected { began ("Enable"), ended ("Enable") };
    EXPECT_EQ (log.events, expected);
}

//==============================================================================
// The badge and the repaint follow the screen

TEST_F (ShownEditorTest, WhileHiddenTheControlsFollowButTheBadgeAndTheGlowStandStill)
{
    struct Hiding
    {
        const char* name;
        std::function<void (bool)> setShown;
    };

    const Hiding ways[] = {
        { "window hidden", [this] (bool shown) { window->setVisible (shown); } },
        { "editor hidden in its window", [this] (bool shown) { editor->setVisible (shown); } },
    };

    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        processor.updateAvailable = true;
        ASSERT_TRUE (pumpUntil ([this] { return editor->notificationButton.isVisible(); }));

        way.setShown (false);
        ASSERT_FALSE (editor->isShowing());

        // A repaint asked for just before hiding, or an exposure the display
        // sent before, is still owed to the window: it is painted now, so that
        // any later step of the glow could only come from the editor.
        auto* peer = window->getPeer();
        ASSERT_NE (peer, nullptr);
        ASSERT_TRUE (paintEverythingPending (*peer)) << "the window's last paint never completed";

        processor.updateAvailable = false;
        editor->glowLevel = 0.5f;
        hostSets (*processor.amountParameter, 0.2f);
        EXPECT_TRUE (pumpUntil ([this] { return std::abs (editor->amountSlider->getValue() - 0.2) < 1.0e-9; }));
        pumpFor (300);
        EXPECT_TRUE (editor->notificationButton.isVisible());
        EXPECT_EQ (editor->glowLevel, 0.5f);

        // Shown again: the next ticks hide the badge and the glow moves on.
        way.setShown (true);
        ASSERT_TRUE (editor->isShowing());
        EXPECT_TRUE (pumpUntil ([this] { return ! editor->notificationButton.isVisible(); }));
        EXPECT_TRUE (pumpUntil ([this] { return editor->glowLevel > 0.5f; }));
    }
}

TEST_F (ShownEditorTest, TheBadgeAppearsAtTheNextTickAndIsDrawnAsARedDisc)
{
    ASSERT_FALSE (editor->notificationButton.isVisible());
    processor.updateAvailable = true;
    ASSERT_TRUE (pumpUntil ([this] { return editor->notificationButton.isVisible(); }));

    const auto face = snapshot();
    EXPECT_EQ (face.getPixelAt (582, 8).getARGB(), 0xFFFF0000u);  // disc, above the bar
    EXPECT_EQ (face.getPixelAt (581, 12).getARGB(), 0xFFFFFFFFu); // bar
    EXPECT_EQ (face.getPixelAt (581, 24).getARGB(), 0xFFFFFFFFu); // dot
}

//==============================================================================
// Painting: the face, the lamp and the glow. These paint an editor that is on
// no screen into images, so that no paint of the display's joins in and every
// step of the fade is one of the test's.

// The glow's levels over a fade, as the editor stores them: each step is
// formed in double precision from the stored single-precision level.
std::vector<float> fade (float from, double step)
{
    std::vector<float> levels;
    auto level = from;

    for (int i = 0; i < 20; ++i)
        levels.push_back (level = (float) std::clamp ((double) level + step, 0.0, 1.0));

    return levels;
}

TEST_F (EditorTest, TwentyPaintsWithTheToggleOnFadeTheGlowUpToExactlyOne)
{
    makeEditor();
    const auto expected = fade (0.0f, 0.05);

    for (int i = 0; i < 20; ++i)
    {
        snapshot();
        EXPECT_EQ (editor->glowLevel, expected[(size_t) i]) << "paint " << i + 1;
        EXPECT_NEAR (editor->glowLevel, 0.05 * (i + 1), 1.0e-6);
    }

    EXPECT_EQ (editor->glowLevel, 1.0f);
    snapshot();
    snapshot();
    EXPECT_EQ (editor->glowLevel, 1.0f);
}

TEST_F (EditorTest, TwentyPaintsWithTheToggleOffFadeTheGlowDownToExactlyZero)
{
    makeEditor();
    editor->enableButton->setToggleState (false, juce::dontSendNotification);
    editor->glowLevel = 1.0f;
    const auto expected = fade (1.0f, -0.05);

    for (int i = 0; i < 20; ++i)
    {
        snapshot();
        EXPECT_EQ (editor->glowLevel, expected[(size_t) i]) << "paint " << i + 1;
    }

    EXPECT_EQ (editor->glowLevel, 0.0f);
    snapshot();
    EXPECT_EQ (editor->glowLevel, 0.0f);
}

TEST_F (EditorTest, TurningTheToggleOffMidFadeReversesFromTheLevelReached)
{
    makeEditor();

    for (int i = 0; i < 7; ++i)
        snapshot();

    const auto reached = editor->glowLevel;
    ASSERT_NEAR (reached, 0.35f, 1.0e-6f);

    editor->enableButton->setToggleState (false, juce::dontSendNotification);
    snapshot();
    EXPECT_EQ (editor->glowLevel, (float) ((double) reached - 0.05));

    editor->enableButton->setToggleState (true, juce::dontSendNotification);
    snapshot();
    snapshot();
    EXPECT_NEAR (editor->glowLevel, 0.4f, 1.0e-6f);
}

TEST_F (EditorTest, APaintOfASmallAreaStepsTheGlowLikeAPaintOfTheWhole)
{
    makeEditor();
    editor->glowLevel = 0.5f;

    snapshot ({ 100, 150, 8, 8 }); // inside the Amount knob
    EXPECT_EQ (editor->glowLevel, 0.55f);

    snapshot ({ 590, 500, 4, 4 }); // a corner of the panel
    EXPECT_EQ (editor->glowLevel, (float) ((double) 0.55f + 0.05));
}

TEST_F (EditorTest, TheLampIsDrawnOverTheBackgroundWhileTheToggleIsOn)
{
    makeEditor();
    const auto lamp = harlune::images::lampImage();
    const auto background = harlune::images::backgroundImage();
    ASSERT_EQ (lamp.getBounds(), lampArea.withZeroOrigin());

    // Otherwise the comparisons below could not tell the two apart.
    ASSERT_GT (comparePixels (lamp, lamp.getBounds(), background, lampArea.getPosition()).mismatches, 0);

    EXPECT_SAME_PIXELS (comparePixels (snapshot(), lampArea, lamp, {}));

    editor->enableButton->setToggleState (false, juce::dontSendNotification);
    EXPECT_SAME_PIXELS (comparePixels (snapshot(), lampArea, background, lampArea.getPosition()));
}

TEST_F (EditorTest, TheGlowIsDrawnAtTheLevelAfterThisPaintsStep)
{
    makeEditor();
    const auto background = harlune::images::backgroundImage();
    const auto glow = harlune::images::glowImage();

    // The first paint draws the glow at 0.05, not at the 0 it started from.
    juce::Image expected (juce::Image::ARGB, 600, 512, true);
    {
        juce::Graphics g (expected);
        g.fillAll (juce::Colour (0xFF555555));
        g.drawImageAt (background, 0, 0);
        g.setOpacity (0.05f);
        g.drawImageAt (glow, glowArea.getX(), glowArea.getY());
    }

    const auto first = snapshot();
    EXPECT_SAME_PIXELS (comparePixels (first, glowArea, expected, glowArea.getPosition()));
    EXPECT_GT (comparePixels (first, glowArea, background, glowArea.getPosition()).mismatches, 0);

    // At full level the glow replaces the background there.
    editor->glowLevel = 0.95f;
    EXPECT_SAME_PIXELS (comparePixels (snapshot(), glowArea, glow, {}));

    // Faded out it leaves the background alone.
    editor->enableButton->setToggleState (false, juce::dontSendNotification);
    editor->glowLevel = 0.05f;
    EXPECT_SAME_PIXELS (comparePixels (snapshot(), glowArea, background, glowArea.getPosition()));
}

TEST_F (EditorTest, TheFaceIsTheBackgroundWithEachKnobsFrameAtItsPlace)
{
    makeEditor();
    ASSERT_TRUE (pumpUntil ([this] { return editor->snapSlider->getValue() != 0.0; })); // a tick: the defaults

    editor->enableButton->setToggleState (false, juce::dontSendNotification);
    const auto face = snapshot();
    ASSERT_EQ (editor->glowLevel, 0.0f);

    std::vector<juce::Rectangle<int>> knobAreas;

    for (const auto& k : knobs)
    {
        SCOPED_TRACE (k.name);
        knobAreas.push_back (k.bounds);

        const int frame = k.defaultFrame;
        const auto text = valueTextArea (k).translated (k.bounds.getX(), k.bounds.getY());
        EXPECT_SAME_PIXELS (comparePixels (face, k.bounds, k.strip(), { 0, frame * k.bounds.getHeight() }, { text }));
    }

    // Neither the toggle, nor the logo, nor the hidden badge draws anything.
    EXPECT_SAME_PIXELS (comparePixels (face, face.getBounds(), harlune::images::backgroundImage(), {}, knobAreas));
}

//==============================================================================
// The typeface of the display language

TEST_F (EditorTest, AMissingFaceForTheDisplayLanguageLeavesTheDefaultFace)
{
    const auto installed = juce::Font::findAllTypefaceNames();

    if (installed.contains ("Meiryo UI") || installed.contains ("Microsoft YaHei UI"))
        GTEST_SKIP() << "the faces this test expects to be missing are installed";

    const auto before = defaultSansSerifFace();
    ScopedLocaleEnvironment environment;

    for (auto* lang : { "ja_JP.UTF-8", "zh_CN.UTF-8", "zh_TW.UTF-8" })
    {
        SCOPED_TRACE (lang);
        environment.onlyLang (lang);
        makeEditor();
        EXPECT_EQ (defaultSansSerifFace(), before);

        // An unusable face would leave every text of the module invisible.
        EXPECT_GT (juce::Font().getStringWidthFloat ("50 %"), 0.0f);
        editor.reset();
    }
}

//==============================================================================
// Destruction

TEST_F (EditorTest, EditorsOpenAndCloseRepeatedlyWithTheirWindows)
{
    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();
    HarluneAudioProcessor others[2];

    for (auto& other : others)
        if (other.updateThread.joinable())
            other.updateThread.join();

    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE (round);
        std::vector<std::unique_ptr<juce::DocumentWindow>> windows;

        for (auto* p : { &processor, &others[0], &others[1] })
        {
            p->updateAvailable = (round % 2) == 1;
            auto* hostEditor = p->createEditorIfNeeded();
            ASSERT_NE (dynamic_cast<HarluneAudioProcessorEditor*> (hostEditor), nullptr);

            auto w = std::make_unique<juce::DocumentWindow> ("Harlune", juce::Colours::black, 0);
            w->setContentOwned (hostEditor, true);
            w->setTopLeftPosition (20 + 20 * (int) windows.size(), 20); // left of x = 670, where the host test shows its editor
            w->setVisible (true);
            windows.push_back (std::move (w));
        }

        pumpFor (70); // a tick or so, with painting

        // Close in a different order each round; the window deletes its editor.
        if (round % 3 == 1)
            std::reverse (windows.begin(), windows.end());

        windows.clear();
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
        EXPECT_EQ (others[0].getActiveEditor(), nullptr);
    }

    // An editor on no screen, closed before its first tick.
    for (int i = 0; i < 5; ++i)
        std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded()).reset();

    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);
    pumpFor (60); // nothing left behind may still fire
}

} // namespace
