/*
 * Finds the user's display language tag and the typeface it calls for. On Windows the tag comes
 * from JUCE. Elsewhere it comes from the POSIX locale variables, reduced to tags by
 * languageTagFromLocaleName. Setting the typeface changes the process-wide default look-and-feel.
 */
#include "DisplayLanguage.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace harlune
{
juce::String languageTagFromLocaleName (const juce::String& localeName)
{
    // The codeset is cut before the modifier, so "ja_JP.UTF-8@euro" and "ja_JP@euro" both become
    // "ja_JP".
    const auto name = localeName.upToFirstOccurrenceOf (".", false, false)
                          .upToFirstOccurrenceOf ("@", false, false)
                          .trim();

    if (name.isEmpty() || name == "C" || name == "POSIX")
        return {};

    return name.replaceCharacter ('_', '-');
}

juce::String displayLanguage()
{
   #if JUCE_WINDOWS
    return juce::SystemStats::getDisplayLanguage();
   #else
    const auto variable = [] (const char* name) { return juce::String::fromUTF8 (std::getenv (name)); };

    // The locale that governs messages, in POSIX order of precedence.
    juce::String locale = variable ("LC_ALL");

    if (locale.isEmpty())
        locale = variable ("LC_MESSAGES");

    if (locale.isEmpty())
        locale = variable ("LANG");

    auto tag = languageTagFromLocaleName (locale);

    // With no usable locale, LANGUAGE is not consulted, just as a C locale ignores it.
    if (tag.isEmpty())
        return "en";

    // Like gettext, a LANGUAGE priority list overrides the locale's language,
    // unless the locale itself is C.
    const auto preferred = languageTagFromLocaleName (variable ("LANGUAGE").upToFirstOccurrenceOf (":", false, false));
    return preferred.isNotEmpty() ? preferred : tag;
   #endif
}

bool setDefaultSansSerifTypefaceIfInstalled (const juce::String& faceName)
{
    // Lists every installed face on each call.
    if (! juce::Font::findAllTypefaceNames().contains (faceName))
        return false;

    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName (faceName);
    return true;
}

juce::String typefaceForDisplayLanguage (const juce::String& language)
{
    if (language.startsWith ("zh"))
        return "Microsoft YaHei UI";

    if (language.startsWith ("ja"))
        return "Meiryo UI";

    return {};
}
} // namespace harlune
