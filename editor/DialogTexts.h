#pragma once

#include <juce_core/juce_core.h>

namespace harlune
{
// The texts of the about box and the new-version dialog, in English or, for a
// display language beginning with "ja" (case counting), in Japanese.
bool wantsJapaneseTexts (const juce::String& displayLanguage);

struct AboutTexts
{
    juce::String title, message;
};

struct NewVersionTexts
{
    juce::String title, message, openButton, laterButton;
};

AboutTexts aboutTexts (bool japanese);
NewVersionTexts newVersionTexts (bool japanese);

// The about box's only button, the same in both languages.
inline const char* const aboutButtonText = "  OK  ";

// The maker's home page that the new-version dialog offers to open.
juce::URL homePage();
} // namespace harlune
