#pragma once

#include <juce_core/juce_core.h>

namespace harlune
{
// The user's display language as a tag such as "ja-JP" or "zh-CN", or "en"
// when the system names none. On Windows this is JUCE's answer. JUCE 7 on
// Linux answers with locale names ("Japanese-Japan") instead, and as a side
// effect switches the whole host process to the user's locale; here the tag
// is read from the locale environment instead, leaving the process alone.
juce::String displayLanguage();

// The tag for one locale name as the environment spells it: "ja_JP.UTF-8" and
// "ja_JP@euro" give "ja-JP"; "C", "POSIX" and "" give "" (no language).
juce::String languageTagFromLocaleName (const juce::String& localeName);

// Makes a face the default sans-serif typeface of all text drawn through the
// default look-and-feel, but only when the face is installed: JUCE 7 on Linux
// draws a missing face as an empty typeface, which would make text vanish.
// Returns whether the face was set.
bool setDefaultSansSerifTypefaceIfInstalled (const juce::String& faceName);

// The face that a display language asks for: "Microsoft YaHei UI" for "zh...",
// "Meiryo UI" for "ja...", none for anything else. Case counts.
juce::String typefaceForDisplayLanguage (const juce::String& language);
} // namespace harlune
