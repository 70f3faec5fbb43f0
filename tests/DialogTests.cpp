#include "DialogTexts.h"
#include "EditorImages.h"
#include "HarluneAudioProcessor.h"
#include "HarluneAudioProcessorEditor.h"
#include "LoopbackHttpServer.h"
#include "MessageLoop.h"
#include "PluginIdentity.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

// The about box and the new-version dialog in real windows on the (virtual)
// display: the editor sits on the desktop the way a host shows it, clicks and
// keys arrive through the windows' peers like a user's, and the update check
// is answered by a loopback server of the tests' own.

namespace juce
{
// Readable failure messages for lists of texts (found by argument lookup).
static void PrintTo (const StringArray& texts, std::ostream* out)
{
    *out << "{ ";

    for (const auto& text : texts)
        *out << "\"" << text << "\" ";

    *out << "}";
}
} // namespace juce

namespace
{
using Clock = std::chrono::steady_clock;

// Long enough for every pending asynchronous step (a click, a modal callback,
// a few timer ticks) to have run, so that "nothing followed" means something.
constexpr int settleMs = 250;

//==============================================================================
// The locale environment that the display language is read from. Every test
// starts from a known one and gets the caller's back at the end.
class LocaleEnvironment
{
public:
    LocaleEnvironment()
    {
        for (const auto* name : names)
            if (const auto* value = std::getenv (name))
                saved[name] = value;
    }

    ~LocaleEnvironment()
    {
        for (const auto* name : names)
        {
            const auto it = saved.find (name);

            if (it != saved.end())
                ::setenv (name, it->second.c_str(), 1);
            else
                ::unsetenv (name);
        }
    }

    using Variables = std::vector<std::pair<const char*, const char*>>;

    // Clears all four variables, then sets the given ones.
    void use (const Variables& variables)
    {
        for (const auto* name : names)
            ::unsetenv (name);

        for (const auto& [name, value] : variables)
            ::setenv (name, value, 1);
    }

private:
    static constexpr const char* names[] = { "LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE" };
    std::map<std::string, std::string> saved;
};

//==============================================================================
// What a dialog window shows.
juce::String titleOf (const juce::AlertWindow& window) { return window.getName(); }

juce::String messageOf (const juce::AlertWindow& window)
{
    // The alert window keeps its message private; its accessible description
    // is the title, ". " and the message.
    const auto prefix = window.getName() + ". ";
    const auto description = window.getDescription();
    EXPECT_TRUE (description.startsWith (prefix)) << description;
    return description.fromFirstOccurrenceOf (prefix, false, false);
}

// The dialog's buttons from left to right.
std::vector<juce::TextButton*> buttonsOf (const juce::AlertWindow& window)
{
    std::vector<juce::TextButton*> buttons;

    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            buttons.push_back (button);

    std::sort (buttons.begin(), buttons.end(),
               [] (auto* a, auto* b) { return a->getX() < b->getX(); });
    return buttons;
}

juce::StringArray buttonTextsOf (const juce::AlertWindow& window)
{
    juce::StringArray texts;

    for (auto* button : buttonsOf (window))
        texts.add (button->getButtonText());

    return texts;
}


// Every alert window that exists, shown or hidden: each is a desktop window.
std::vector<juce::AlertWindow*> alertWindowsOnDesktop()
{
    std::vector<juce::AlertWindow*> windows;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            windows.push_back (window);

    return windows;
}

int visibleAlertWindows()
{
    const auto windows = alertWindowsOnDesktop();
    return (int) std::count_if (windows.begin(), windows.end(), [] (auto* w) { return w->isVisible(); });
}

//==============================================================================
// A user's input: events handed to the window's peer as the windowing system
// would hand them, so modality, hit testing and focus all take part.
juce::int64 nextEventTime()
{
    static juce::int64 time = juce::Time::currentTimeMillis();
    return ++time;
}

void clickAt (juce::Component& target, juce::Point<int> localPoint)
{
    auto* peer = target.getPeer();
    ASSERT_NE (peer, nullptr) << "not on the desktop: " << target.getName();

    const auto position = peer->getComponent().getLocalPoint (&target, localPoint.toFloat());
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    const auto pressure = juce::MouseInputSource::defaultPressure;
    const auto orientation = juce::MouseInputSource::defaultOrientation;

    peer->handleMouseEvent (mouse, position, {}, pressure, orientation, nextEventTime());
    peer->handleMouseEvent (mouse, position, juce::ModifierKeys::leftButtonModifier, pressure, orientation, nextEventTime());
    peer->handleMouseEvent (mouse, position, {}, pressure, orientation, nextEventTime());
}

void click (juce::Component& target) { clickAt (target, target.getLocalBounds().getCentre()); }

// A user's click on the dialog's button with this text, or at this place
// from the left.
void pressButton (const juce::AlertWindow& window, const juce::String& text)
{
    for (auto* button : buttonsOf (window))
        if (button->getButtonText() == text)
            return click (*button);

    FAIL() << "no button \"" << text << "\" in " << window.getName();
}

void pressButtonAt (const juce::AlertWindow& window, size_t index)
{
    const auto buttons = buttonsOf (window);
    ASSERT_LT (index, buttons.size()) << window.getName();
    click (*buttons[index]);
}

void pressKey (juce::Component& window, int keyCode)
{
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    peer->handleKeyPress (juce::KeyPress (keyCode));
}

//==============================================================================
bool isModalAndVisible (const juce::AlertWindow* window)
{
    return window != nullptr && window->isCurrentlyModal() && window->isVisible();
}

bool isEnded (const juce::AlertWindow* window)
{
    return window != nullptr && ! window->isCurrentlyModal (false) && ! window->isVisible();
}

// Waits until the window that an editor member holds (possibly not yet) is
// the running modal dialog.
bool becomesModal (const std::unique_ptr<juce::AlertWindow>& member)
{
    return pumpUntil ([&member] { return isModalAndVisible (member.get()); });
}

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

//==============================================================================
class Dialogs : public testing::Test
{
protected:
    void SetUp() override { locale.use ({ { "LANG", "en_US.UTF-8" } }); }

    void TearDown() override
    {
        editor.reset();
        pumpFor (50);
        processor.reset();
    }

    // A processor whose own update check has ended, so that the flag holds what
    // the test puts there. (Its check asks the loopback port, where nobody
    // listens unless a test serves.)
    void makeProcessorKnowingUpdate (bool newer)
    {
        processor = std::make_unique<HarluneAudioProcessor>();

        if (processor->updateThread.joinable())
            processor->updateThread.join();

        processor->updateAvailable = newer;
    }

    // The editor on the desktop, shown as a host shows it. The home page is
    // recorded instead of starting a browser.
    void openEditor()
    {
        ASSERT_NE (processor, nullptr);
        editor = std::make_unique<HarluneAudioProcessorEditor> (*processor);
        editor->openHomePage = [pages = openedPages] (const juce::URL& url) { pages->add (url.toString (true)); };
        editor->setTopLeftPosition (40, 40);
        editor->setVisible (true);
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        ASSERT_TRUE (pumpUntil ([this] { return editor->isShowing(); })) << "the editor never came on screen";
    }

    void openEditorKnowingUpdate (bool newer)
    {
        makeProcessorKnowingUpdate (newer);
        openEditor();
    }

    // A user's click on the logo. The button reports it during the mouse-up,
    // so the dialog it opens is there when this returns.
    void clickLogo() { click (editor->logoButton); }

    // A click delivered by the framework's asynchronous button click, which
    // reaches the editor whatever is modal or hidden.
    void triggerAndWait (juce::Button& button, std::function<bool()> opened)
    {
        button.triggerClick();
        EXPECT_TRUE (pumpUntil (std::move (opened))) << "no dialog after the click on " << button.getName();
    }

    juce::AlertWindow* newVersion() const { return editor->newVersionWindow.get(); }
    juce::AlertWindow* about() const { return editor->aboutWindow.get(); }

    bool newVersionShows() { return becomesModal (editor->newVersionWindow); }
    bool aboutShows() { return becomesModal (editor->aboutWindow); }

    void expectNoDialogRunning() const
    {
        EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 0);
        EXPECT_EQ (visibleAlertWindows(), 0);
    }

    void expectShows (const juce::AlertWindow& window, const harlune::AboutTexts& texts) const
    {
        EXPECT_EQ (titleOf (window), texts.title);
        EXPECT_EQ (messageOf (window), texts.message);
        EXPECT_EQ (buttonTextsOf (window), juce::StringArray { "  OK  " });
    }

    void expectShows (const juce::AlertWindow& window, const harlune::NewVersionTexts& texts) const
    {
        EXPECT_EQ (titleOf (window), texts.title);
        EXPECT_EQ (messageOf (window), texts.message);
        EXPECT_EQ (buttonTextsOf (window), (juce::StringArray { texts.openButton, texts.laterButton }));
    }

    LocaleEnvironment locale;
    std::shared_ptr<juce::StringArray> openedPages = std::make_shared<juce::StringArray>();
    std::unique_ptr<HarluneAudioProcessor> processor;
    std::unique_ptr<HarluneAudioProcessorEditor> editor;
};

} // namespace

//==============================================================================
// The texts themselves.

TEST (DialogTexts, JapaneseOnlyForTagsBeginningWithLowerCaseJa)
{
    const std::pair<const char*, bool> cases[] = {
        { "ja-JP", true }, { "ja", true }, { "jam", true },
        { "JA-JP", false }, { "Ja-JP", false }, { "j", false }, { "", false },
        { "en-US", false }, { "en", false }, { "zh-CN", false }, { "Japanese-Japan", false },
    };

    for (const auto& [tag, japanese] : cases)
        EXPECT_EQ (harlune::wantsJapaneseTexts (tag), japanese) << "tag \"" << tag << "\"";
}

TEST (DialogTexts, AboutMessageHasEightLinesWithTheVersionAndTheCredits)
{
    for (const bool japanese : { false, true })
    {
        SCOPED_TRACE (japanese ? "Japanese" : "English");
        const auto message = harlune::aboutTexts (japanese).message;

        EXPECT_FALSE (message.endsWithChar ('\n'));
        EXPECT_FALSE (message.containsChar ('\r'));

        juce::StringArray lines;
        lines.addTokens (message, "\n", {});
        ASSERT_EQ (lines.size(), 8) << message;

        EXPECT_EQ (lines[0], "Version:1.0.1");
        EXPECT_EQ (lines[1], "");
        EXPECT_EQ (lines[6], "");

        for (const int filled : { 2, 3, 4, 5, 7 })
            EXPECT_TRUE (lines[filled].trim().isNotEmpty()) << "line " << filled + 1;
    }
}

TEST (DialogTexts, EnglishTexts)
{
    const auto about = harlune::aboutTexts (false);
    EXPECT_EQ (about.title, "About Harlune");

    juce::StringArray lines;
    lines.addTokens (about.message, "\n", {});
    ASSERT_EQ (lines.size(), 8);
    EXPECT_TRUE (lines[2].startsWith ("Sound design : ")) << lines[2];
    // Two blanks after this colon, then the name itself.
    EXPECT_TRUE (lines[3].startsWith ("UI Design :  ")) << lines[3];
    EXPECT_FALSE (lines[3].startsWith ("UI Design :   ")) << lines[3];
    EXPECT_EQ (lines[4], "Development : KAVRO-AUDIO");
    EXPECT_TRUE (lines[5].startsWith ("Distribute : ")) << lines[5];

    for (const int credit : { 2, 3, 5 })
        EXPECT_TRUE (lines[credit].fromFirstOccurrenceOf (":", false, false).trim().isNotEmpty()) << lines[credit];

    const auto newVersion = harlune::newVersionTexts (false);
    EXPECT_EQ (newVersion.title, "New Harlune is released");
    EXPECT_EQ (newVersion.message, "Do you want to get the new version ? ");
    EXPECT_EQ (newVersion.openButton, "Yes, open the webpage");
    EXPECT_EQ (newVersion.laterButton, "No, check later");

    EXPECT_STREQ (harlune::aboutButtonText, "  OK  ");
}

TEST (DialogTexts, JapaneseTextsNameTheSamePeopleAsTheEnglishOnes)
{
    const auto about = harlune::aboutTexts (true);
    EXPECT_EQ (about.title, "Harlune" + utf8 ("について"));

    juce::StringArray ja, en;
    ja.addTokens (about.message, "\n", {});
    en.addTokens (harlune::aboutTexts (false).message, "\n", {});
    ASSERT_EQ (ja.size(), 8);
    ASSERT_EQ (en.size(), 8);

    const auto name = [] (const juce::String& line) { return line.fromFirstOccurrenceOf (" : ", false, false).trim(); };

    EXPECT_TRUE (ja[2].startsWith (utf8 ("サウンドデザイン : "))) << ja[2];
    EXPECT_TRUE (ja[3].startsWith (utf8 ("UIデザイン : "))) << ja[3];
    EXPECT_TRUE (ja[5].startsWith (utf8 ("販売 : "))) << ja[5];

    for (const int credit : { 2, 3, 5 })
        EXPECT_EQ (name (ja[credit]), name (en[credit])) << "line " << credit + 1;

    // The maker, then its name in katakana inside full-width parentheses.
    const auto development = ja[4];
    const auto prefix = utf8 ("開発 : KAVRO-AUDIO（");
    ASSERT_TRUE (development.startsWith (prefix)) << development;
    ASSERT_TRUE (development.endsWith (utf8 ("）"))) << development;
    const auto katakana = development.substring (prefix.length(), development.length() - 1);
    ASSERT_TRUE (katakana.isNotEmpty());

    for (const auto character : katakana)
        EXPECT_TRUE (character >= 0x30A0 && character <= 0x30FF) << "not katakana: U+" << juce::String::toHexString ((int) character);

    EXPECT_EQ (ja[0], en[0]);
    EXPECT_EQ (ja[7], en[7]);

    const auto newVersion = harlune::newVersionTexts (true);
    EXPECT_EQ (newVersion.title, utf8 ("新しいバージョンの") + "Harlune" + utf8 ("がリリースされています"));
    EXPECT_EQ (newVersion.message, utf8 ("Webサイトから新しいバージョンを入手しますか？ "));
    EXPECT_EQ (newVersion.openButton, utf8 ("はい"));
    EXPECT_EQ (newVersion.laterButton, utf8 ("いいえ"));
}

TEST (DialogTexts, HomePageIsTheMakersSiteOverHttpsAtTheRoot)
{
    const auto page = harlune::homePage();
    EXPECT_EQ (page.getScheme(), "https");
    EXPECT_EQ (page.getDomain(), juce::URL (harlune::identity::makerWebsite).getDomain());
    EXPECT_TRUE (page.getDomain().isNotEmpty());
    EXPECT_EQ (page.getSubPath (true), "");
    EXPECT_EQ (page.toString (true), "https://" + page.getDomain() + "/");
}

//==============================================================================
// Which dialog a click opens, and what it looks like.

TEST_F (Dialogs, WithNoUpdateKnownAClickOpensTheAboutBoxAtOnce)
{
    openEditorKnowingUpdate (false);
    clickLogo();

    ASSERT_TRUE (aboutShows()) << "no about box";
    EXPECT_EQ (newVersion(), nullptr);
    EXPECT_EQ (about()->getAlertType(), juce::MessageBoxIconType::NoIcon);
    expectShows (*about(), harlune::aboutTexts (false));
    const auto buttons = buttonsOf (*about());
    ASSERT_EQ (buttons.size(), 1u);
    EXPECT_EQ (buttons[0]->getCommandID(), 1);
    EXPECT_TRUE (about()->hasKeyboardFocus (true)) << "the about box did not take the keyboard focus";
    EXPECT_EQ (about()->getParentComponent(), nullptr);
    EXPECT_EQ (visibleAlertWindows(), 1);
}

TEST_F (Dialogs, WithAnUpdateKnownAClickOpensTheNewVersionDialogFirst)
{
    openEditorKnowingUpdate (true);
    clickLogo();

    ASSERT_TRUE (newVersionShows()) << "no new-version dialog";
    EXPECT_EQ (about(), nullptr);
    EXPECT_EQ (newVersion()->getAlertType(), juce::MessageBoxIconType::WarningIcon);
    expectShows (*newVersion(), harlune::newVersionTexts (false));

    // Yes on the left with result 1, No on the right with result 2.
    const auto buttons = buttonsOf (*newVersion());
    ASSERT_EQ (buttons.size(), 2u);
    EXPECT_EQ (buttons[0]->getCommandID(), 1);
    EXPECT_EQ (buttons[1]->getCommandID(), 2);
    EXPECT_TRUE (newVersion()->hasKeyboardFocus (true)) << "the new-version dialog did not take the keyboard focus";
    EXPECT_EQ (visibleAlertWindows(), 1);
}

TEST_F (Dialogs, TheBadgeLeadsToTheSameDialogsAsTheLogo)
{
    for (const bool newer : { false, true })
    {
        for (const bool viaBadge : { false, true })
        {
            SCOPED_TRACE (juce::String (viaBadge ? "badge" : "logo") + (newer ? ", update known" : ", no update"));
            openEditorKnowingUpdate (newer);
            auto& button = viaBadge ? static_cast<juce::Button&> (editor->notificationButton)
                                    : static_cast<juce::Button&> (editor->logoButton);

            triggerAndWait (button, [] { return juce::Component::getNumCurrentlyModalComponents() > 0; });

            if (newer)
            {
                ASSERT_TRUE (isModalAndVisible (newVersion()));
                EXPECT_EQ (about(), nullptr);
                expectShows (*newVersion(), harlune::newVersionTexts (false));
            }
            else
            {
                ASSERT_TRUE (isModalAndVisible (about()));
                EXPECT_EQ (newVersion(), nullptr);
                expectShows (*about(), harlune::aboutTexts (false));
            }

            editor.reset();
            pumpFor (50);
        }
    }
}

TEST_F (Dialogs, LanguageOfTheClickChoosesTheTextsOfBothDialogs)
{
    struct Case
    {
        LocaleEnvironment::Variables environment;
        bool japanese;
    };

    const Case cases[] = {
        { { { "LANG", "ja_JP.UTF-8" } }, true },
        { { { "LANG", "ja" } }, true },
        { { { "LC_ALL", "ja_JP.UTF-8" }, { "LANG", "en_US.UTF-8" } }, true },
        { { { "LANG", "en_US.UTF-8" }, { "LANGUAGE", "ja_JP:en" } }, true },
        { { { "LANG", "JA_JP.UTF-8" } }, false },
        { { { "LANG", "en_US.UTF-8" }, { "LANGUAGE", "JA_JP" } }, false },
        { { { "LANG", "en_US.UTF-8" } }, false },
        { { { "LANG", "zh_CN.UTF-8" } }, false },
        { { { "LANG", "C" }, { "LANGUAGE", "ja" } }, false },
        { {}, false },
    };

    // One editor for all of them: the language is asked anew at every click.
    openEditorKnowingUpdate (true);

    for (const auto& c : cases)
    {
        juce::String label;

        for (const auto& [name, value] : c.environment)
            label << name << "=" << value << " ";

        SCOPED_TRACE (label.isEmpty() ? juce::String ("no locale variables") : label);
        locale.use (c.environment);

        clickLogo();
        ASSERT_TRUE (newVersionShows());
        expectShows (*newVersion(), harlune::newVersionTexts (c.japanese));

        pressButtonAt (*newVersion(), 1);
        ASSERT_TRUE (aboutShows());
        expectShows (*about(), harlune::aboutTexts (c.japanese));

        pressButton (*about(), "  OK  ");
        ASSERT_TRUE (pumpUntil ([this] { return isEnded (about()); }));
    }

    // The DialogTexts tests check those texts word for word; one Japanese
    // dialog spelled out here as well, as its window shows it.
    locale.use ({ { "LANG", "ja_JP.UTF-8" } });
    clickLogo();
    ASSERT_TRUE (newVersionShows());
    EXPECT_EQ (titleOf (*newVersion()), utf8 ("新しいバージョンのHarluneがリリースされています"));
    EXPECT_EQ (messageOf (*newVersion()), utf8 ("Webサイトから新しいバージョンを入手しますか？ "));
    EXPECT_EQ (buttonTextsOf (*newVersion()), (juce::StringArray { utf8 ("はい"), utf8 ("いいえ") }));
}

TEST_F (Dialogs, TheWindowsShowTheExactEnglishTexts)
{
    openEditorKnowingUpdate (true);
    clickLogo();
    ASSERT_TRUE (newVersionShows());
    EXPECT_EQ (titleOf (*newVersion()), "New Harlune is released");
    EXPECT_EQ (messageOf (*newVersion()), "Do you want to get the new version ? ");
    EXPECT_EQ (buttonTextsOf (*newVersion()), (juce::StringArray { "Yes, open the webpage", "No, check later" }));

    pressButton (*newVersion(), "No, check later");
    ASSERT_TRUE (aboutShows());
    EXPECT_EQ (titleOf (*about()), "About Harlune");
    EXPECT_EQ (buttonTextsOf (*about()), juce::StringArray { "  OK  " });

    const auto message = messageOf (*about());
    EXPECT_TRUE (message.startsWith ("Version:1.0.1\n\nSound design : ")) << message;
    EXPECT_TRUE (message.contains ("\nUI Design :  ")) << message;
    EXPECT_TRUE (message.contains ("\nDevelopment : KAVRO-AUDIO\nDistribute : ")) << message;
    EXPECT_EQ (message.length() - message.removeCharacters ("\n").length(), 7) << "eight lines, no line feed at the end";
}

//==============================================================================
// The new-version dialog's endings.

TEST_F (Dialogs, OpeningTheWebpageHidesTheDialogAndOpensNoAboutBox)
{
    openEditorKnowingUpdate (true);
    clickLogo();
    ASSERT_TRUE (newVersionShows());

    pressButton (*newVersion(), "Yes, open the webpage");
    ASSERT_TRUE (pumpUntil ([this] { return ! openedPages->isEmpty(); })) << "the home page was not opened";
    pumpFor (settleMs);

    EXPECT_EQ (*openedPages, juce::StringArray { harlune::homePage().toString (true) });
    EXPECT_TRUE (openedPages->getReference (0).startsWith ("https://"));
    EXPECT_TRUE (isEnded (newVersion()));
    EXPECT_EQ (about(), nullptr);
    expectNoDialogRunning();
}

TEST_F (Dialogs, DecliningLeadsOnToTheAboutBox)
{
    const std::pair<const char*, std::function<void (juce::AlertWindow&)>> endings[] = {
        { "second button", [] (juce::AlertWindow& w) { pressButton (w, "No, check later"); } },
        { "Escape", [] (juce::AlertWindow& w) { pressKey (w, juce::KeyPress::escapeKey); } },
    };

    for (const auto& [name, end] : endings)
    {
        SCOPED_TRACE (name);
        openEditorKnowingUpdate (true);
        clickLogo();
        ASSERT_TRUE (newVersionShows());

        end (*newVersion());
        ASSERT_TRUE (aboutShows()) << "no about box followed";
        EXPECT_TRUE (isEnded (newVersion()));
        expectShows (*about(), harlune::aboutTexts (false));
        EXPECT_EQ (about()->getAlertType(), juce::MessageBoxIconType::NoIcon);
        EXPECT_EQ (visibleAlertWindows(), 1);

        pressButton (*about(), "  OK  ");
        ASSERT_TRUE (pumpUntil ([this] { return isEnded (about()); }));
        pumpFor (settleMs);
        EXPECT_TRUE (openedPages->isEmpty());
        expectNoDialogRunning();

        editor.reset();
        pumpFor (50);
    }
}

TEST_F (Dialogs, AboutBoxAfterDecliningKeepsTheLanguageOfTheClick)
{
    for (const bool japaneseAtClick : { true, false })
    {
        SCOPED_TRACE (japaneseAtClick ? "Japanese at the click, English later" : "English at the click, Japanese later");
        locale.use ({ { "LANG", japaneseAtClick ? "ja_JP.UTF-8" : "en_US.UTF-8" } });
        openEditorKnowingUpdate (true);
        clickLogo();
        ASSERT_TRUE (newVersionShows());
        expectShows (*newVersion(), harlune::newVersionTexts (japaneseAtClick));

        locale.use ({ { "LANG", japaneseAtClick ? "en_US.UTF-8" : "ja_JP.UTF-8" } });
        pressButtonAt (*newVersion(), 1);
        ASSERT_TRUE (aboutShows());
        expectShows (*about(), harlune::aboutTexts (japaneseAtClick));

        editor.reset();
        pumpFor (50);
    }
}

//==============================================================================
// The about box's endings.

TEST_F (Dialogs, OkReturnAndEscapeEachEndTheAboutBoxAndNothingFollows)
{
    const std::pair<const char*, std::function<void (juce::AlertWindow&)>> endings[] = {
        { "OK button", [] (juce::AlertWindow& w) { pressButton (w, "  OK  "); } },
        { "Return", [] (juce::AlertWindow& w) { pressKey (w, juce::KeyPress::returnKey); } },
        { "Escape", [] (juce::AlertWindow& w) { pressKey (w, juce::KeyPress::escapeKey); } },
    };

    for (const bool fromNewVersionDialog : { false, true })
    {
        for (const auto& [name, end] : endings)
        {
            SCOPED_TRACE (juce::String (name) + (fromNewVersionDialog ? ", after the new-version dialog" : ""));
            openEditorKnowingUpdate (fromNewVersionDialog);
            clickLogo();

            if (fromNewVersionDialog)
            {
                ASSERT_TRUE (newVersionShows());
                pressButtonAt (*newVersion(), 1);
            }

            ASSERT_TRUE (aboutShows());
            juce::Component::SafePointer<juce::AlertWindow> shown (about());

            end (*about());
            ASSERT_TRUE (pumpUntil ([this] { return isEnded (about()); })) << "the about box did not end";
            pumpFor (settleMs);

            // Hidden, not deleted, and no other window came up.
            EXPECT_EQ (shown.getComponent(), about());
            EXPECT_TRUE (openedPages->isEmpty());
            EXPECT_EQ (alertWindowsOnDesktop().size(), fromNewVersionDialog ? 2u : 1u);
            expectNoDialogRunning();

            editor.reset();
            pumpFor (50);
        }
    }
}

//==============================================================================
// Modality and the windows' lifetimes.

TEST_F (Dialogs, AClickWhileADialogIsModalOpensNothing)
{
    for (const bool newer : { false, true })
    {
        SCOPED_TRACE (newer ? "new-version dialog up" : "about box up");
        openEditorKnowingUpdate (newer);

        clickLogo();
        const auto& running = newer ? editor->newVersionWindow : editor->aboutWindow;
        ASSERT_TRUE (becomesModal (running));
        juce::Component::SafePointer<juce::AlertWindow> first (running.get());

        // The logo, and the badge once the timer shows it (it goes on while
        // the dialog is up), are blocked by the modal dialog.
        processor->updateAvailable = true;
        ASSERT_TRUE (pumpUntil ([this] { return editor->notificationButton.isVisible(); }))
            << "the timer stopped showing the badge while a dialog was up";

        for (int i = 0; i < 3; ++i)
        {
            clickLogo();
            click (editor->notificationButton);
            clickAt (editor->logoButton, { 5, 5 });
        }

        pumpFor (settleMs);
        EXPECT_EQ (first.getComponent(), running.get()) << "the dialog was replaced";
        EXPECT_TRUE (isModalAndVisible (first.getComponent()));
        EXPECT_EQ (alertWindowsOnDesktop().size(), 1u);
        EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 1);
        EXPECT_EQ ((newer ? editor->aboutWindow : editor->newVersionWindow).get(), nullptr);

        editor.reset();
        pumpFor (50);
    }
}

TEST_F (Dialogs, RepeatedClicksReplaceEachWindowOfAKind)
{
    openEditorKnowingUpdate (true);

    juce::Component::SafePointer<juce::AlertWindow> previousNewVersion, previousAbout;

    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round + 1));

        // Alternate the ways of ending the new-version dialog that lead on.
        clickLogo();
        ASSERT_TRUE (newVersionShows());
        EXPECT_EQ (previousNewVersion.getComponent(), nullptr) << "the previous new-version dialog still exists";
        EXPECT_NE (newVersion(), nullptr);

        if (round % 2 == 0)
            pressKey (*newVersion(), juce::KeyPress::escapeKey);
        else
            pressButtonAt (*newVersion(), 1);

        ASSERT_TRUE (aboutShows());
        EXPECT_EQ (previousAbout.getComponent(), nullptr) << "the previous about box still exists";

        pressButton (*about(), "  OK  ");
        ASSERT_TRUE (pumpUntil ([this] { return isEnded (about()); }));

        // One window of each kind, both hidden.
        EXPECT_EQ (alertWindowsOnDesktop().size(), 2u);
        expectNoDialogRunning();

        previousNewVersion = newVersion();
        previousAbout = about();
    }

    // The about box alone, with no update known, replaces its kind too.
    processor->updateAvailable = false;
    clickLogo();
    ASSERT_TRUE (aboutShows());
    EXPECT_EQ (previousAbout.getComponent(), nullptr);
    EXPECT_EQ (previousNewVersion.getComponent(), newVersion()) << "the new-version dialog is not the about box's to replace";
    EXPECT_EQ (alertWindowsOnDesktop().size(), 2u);
}

TEST_F (Dialogs, ClosingTheEditorTakesItsDialogsAndLateResultsDoNothing)
{
    enum class Before
    {
        nothing,
        yesPressed, // the dialog has ended, its result not yet delivered
        noPressed,
    };

    struct Case
    {
        const char* name;
        bool newer;
        bool aboutFromNewVersionDialog;
        Before before;
    };

    const Case cases[] = {
        { "new-version dialog modal", true, false, Before::nothing },
        { "about box modal", false, false, Before::nothing },
        { "about box modal after the new-version dialog", true, true, Before::nothing },
        { "Yes pressed, result pending", true, false, Before::yesPressed },
        { "No pressed, result pending", true, false, Before::noPressed },
        { "OK pressed, result pending", false, false, Before::yesPressed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        openEditorKnowingUpdate (c.newer);
        clickLogo();

        if (c.newer)
        {
            ASSERT_TRUE (newVersionShows());

            if (c.aboutFromNewVersionDialog)
            {
                pressButtonAt (*newVersion(), 1);
                ASSERT_TRUE (aboutShows());
            }
        }
        else
        {
            ASSERT_TRUE (aboutShows());
        }

        // The button is pressed and the editor closed in one go: the dialog's
        // result is still waiting in the message queue when the editor goes.
        if (c.before != Before::nothing)
        {
            auto& dialog = c.newer ? *newVersion() : *about();
            pressButtonAt (dialog, c.before == Before::yesPressed ? 0 : 1);
            ASSERT_FALSE (dialog.isCurrentlyModal (false));
        }

        juce::Component::SafePointer<juce::AlertWindow> newVersionWindow (newVersion()), aboutWindow (about());
        juce::Component::SafePointer<juce::Component> closed (editor.get());
        editor.reset();
        pumpFor (settleMs);

        EXPECT_EQ (closed.getComponent(), nullptr);
        EXPECT_EQ (newVersionWindow.getComponent(), nullptr);
        EXPECT_EQ (aboutWindow.getComponent(), nullptr);
        EXPECT_TRUE (openedPages->isEmpty()) << "a browser was opened";
        EXPECT_EQ (juce::Component::getNumCurrentlyModalComponents(), 0);
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0) << "a window was left behind";
        EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
    }
}

//==============================================================================
// The real update check, answered 202 by the loopback server.

class DialogsWithUpdateServer : public Dialogs
{
protected:
    void SetUp() override
    {
        Dialogs::SetUp();
        port = loopbackPortOf (harlune::identity::updateServer);

        if (port == 0)
            GTEST_SKIP() << "this build asks " << harlune::identity::updateServer << ", not a loopback server";
    }

    // Waits for the processor's own check to store its answer.
    bool checkReportsNewerVersion()
    {
        if (! pumpUntil ([this] { return processor->updateAvailable.load(); }, 10000))
            return false;

        processor->updateThread.join();
        return true;
    }

    int port = 0;
};

TEST_F (DialogsWithUpdateServer, CheckAnswered202ShowsTheBadgeAndTheNewVersionDialog)
{
    // The server holds its answer until the editor is up, so the badge is seen
    // to appear in a running editor.
    std::atomic<bool> answer { false };
    LoopbackHttpServer server (port, [&answer] (const std::string&)
    {
        const auto giveUp = Clock::now() + std::chrono::seconds (10);

        while (! answer && Clock::now() < giveUp)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));

        return LoopbackHttpServer::Reply { 202, {}, {}, false };
    });
    ASSERT_TRUE (server.isListening()) << "port " << port << " is taken";

    struct Release
    {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } release { answer };

    // The check gives up on a server that sends nothing for 3 s, and the hold
    // must stay well inside that however busy the machine. Decoding the
    // editor's images is most of the time an editor takes to open (about 0.2 s
    // of 0.25 s on an idle machine, seconds on a loaded one), so they are
    // decoded before the check starts; the framework's image cache keeps them
    // while they are held here.
    const juce::Image editorImages[] = {
        harlune::images::backgroundImage(), harlune::images::amountFilmStrip(), harlune::images::snapFilmStrip(),
        harlune::images::outputFilmStrip(), harlune::images::glowImage(),       harlune::images::lampImage(),
    };

    for (const auto& image : editorImages)
        ASSERT_TRUE (image.isValid());

    const auto checkStarted = Clock::now();
    processor = std::make_unique<HarluneAudioProcessor>();
    openEditor();
    ASSERT_TRUE (server.waitForRequests (1, 5000));

    pumpFor (200);
    EXPECT_FALSE (processor->updateAvailable.load());
    EXPECT_FALSE (editor->notificationButton.isVisible()) << "the badge showed before the server answered";
    const auto before = editor->createComponentSnapshot (editor->getLocalBounds());

    const auto heldMs = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - checkStarted).count();
    answer = true;
    ASSERT_TRUE (checkReportsNewerVersion()) << "the check never reported the newer version (the server held its answer for "
                                             << heldMs << " ms; the check stops waiting after 3 s without data)";
    ASSERT_TRUE (pumpUntil ([this] { return editor->notificationButton.isVisible(); }, 1000))
        << "no timer tick showed the badge";
    EXPECT_EQ (editor->notificationButton.getBounds(), juce::Rectangle<int> (570, 6, 24, 24));

    editor->repaint();
    pumpFor (100);
    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());

    const auto folderName = juce::SystemStats::getEnvironmentVariable ("HARLUNE_TEST_OUTPUT_DIR", {});
    const auto folder = folderName.isNotEmpty() ? juce::File (folderName) : juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("harlune-editor-update-badge.png");
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (snapshot, out));
    }
    EXPECT_GT (file.getSize(), 0);

    // The badge: a red disc with a white exclamation mark (bar and dot) at its
    // place in the window's top right corner.
    const auto isRed = [] (juce::Colour c) { return c.getRed() >= 240 && c.getGreen() <= 16 && c.getBlue() <= 16; };
    const auto isWhite = [] (juce::Colour c) { return c.getRed() >= 240 && c.getGreen() >= 240 && c.getBlue() >= 240; };

    const juce::Point<int> disc[] = { { 574, 18 }, { 590, 18 }, { 582, 8 }, { 582, 28 }, { 582, 21 } };
    const juce::Point<int> mark[] = { { 582, 12 }, { 581, 16 }, { 582, 24 } };

    for (const auto p : disc)
        EXPECT_TRUE (isRed (snapshot.getPixelAt (p.x, p.y))) << "disc at " << p.toString() << ": " << snapshot.getPixelAt (p.x, p.y).toDisplayString (true);

    for (const auto p : mark)
        EXPECT_TRUE (isWhite (snapshot.getPixelAt (p.x, p.y))) << "mark at " << p.toString() << ": " << snapshot.getPixelAt (p.x, p.y).toDisplayString (true);

    // The same pixels belonged to the background before the badge appeared,
    // and the corner outside the disc still does.
    EXPECT_FALSE (isRed (before.getPixelAt (574, 18)));
    EXPECT_FALSE (isWhite (before.getPixelAt (582, 12)) && isRed (before.getPixelAt (582, 21)));
    EXPECT_EQ (snapshot.getPixelAt (570, 6), before.getPixelAt (570, 6));

    // The user clicks the badge: the new-version dialog, from the check's answer.
    click (editor->notificationButton);
    ASSERT_TRUE (newVersionShows());
    EXPECT_EQ (about(), nullptr);
    expectShows (*newVersion(), harlune::newVersionTexts (false));
    EXPECT_EQ (newVersion()->getAlertType(), juce::MessageBoxIconType::WarningIcon);

    pressButton (*newVersion(), "Yes, open the webpage");
    ASSERT_TRUE (pumpUntil ([this] { return ! openedPages->isEmpty(); }));
    EXPECT_EQ (*openedPages, juce::StringArray { harlune::homePage().toString (true) });

    // The check ran once: reopening dialogs asks the server nothing more.
    EXPECT_EQ (server.requestLines().size(), 1u);
}
