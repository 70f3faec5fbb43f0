/*
 * Builds the about-box and new-version dialog texts in English or Japanese from the product
 * identity. Each text is put together on every call, and the caller picks the language through
 * wantsJapaneseTexts. Non-ASCII literals pass through utf8 so that their bytes are decoded as
 * UTF-8.
 */
#include "DialogTexts.h"

#include "PluginIdentity.h"

namespace harlune
{
namespace
{
// juce::String's plain char constructor assumes ASCII, so every literal holding Japanese goes
// through here.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Built once at static initialisation from the identity constants and reused by every call.
const juce::String product = identity::productName;
const juce::String vendor = identity::vendor;

// The credits. The maker's own people; the Japanese lines name the maker in
// katakana as well.
const char* const soundDesigner = "Ilse Vandermeer";
const char* const interfaceDesigner = "Tomas Okoro";
const char* const distributors = "KAVRO-AUDIO, Northlight Distribution";
const char* const vendorInKatakana = "カヴロ・オーディオ";
const char* const copyrightNotice = "Copyright (C) 2026 KAVRO-AUDIO";
} // namespace

bool wantsJapaneseTexts (const juce::String& displayLanguage)
{
    // A plain prefix test: "ja-JP" and "ja" match, while "JA" and "jp" do not.
    return displayLanguage.startsWith ("ja");
}

AboutTexts aboutTexts (bool japanese)
{
    juce::StringArray lines;
    lines.add ("Version:" + juce::String (identity::version));
    // Empty entries become blank lines once joined, separating the version, the credits and the
    // notice.
    lines.add ({});

    if (japanese)
    {
        lines.add (utf8 ("サウンドデザイン : ") + soundDesigner);
        lines.add (utf8 ("UIデザイン : ") + interfaceDesigner);
        lines.add (utf8 ("開発 : ") + vendor + utf8 ("（") + utf8 (vendorInKatakana) + utf8 ("）"));
        lines.add (utf8 ("販売 : ") + distributors);
    }
    else
    {
        lines.add (juce::String ("Sound design : ") + soundDesigner);
        lines.add (juce::String ("UI Design :  ") + interfaceDesigner);
        lines.add ("Development : " + vendor);
        lines.add (juce::String ("Distribute : ") + distributors);
    }

    lines.add ({});
    lines.add (copyrightNotice);

    const auto title = japanese ? product + utf8 ("について") : "About " + product;
    // The lines are joined with "\n", so the message ends without a trailing newline.
    return { title, lines.joinIntoString ("\n") };
}

NewVersionTexts newVersionTexts (bool japanese)
{
    if (japanese)
        return { utf8 ("新しいバージョンの") + product + utf8 ("がリリースされています"),
                 utf8 ("Webサイトから新しいバージョンを入手しますか？ "),
                 utf8 ("はい"),
                 utf8 ("いいえ") };

    return { "New " + product + " is released",
             "Do you want to get the new version ? ",
             "Yes, open the webpage",
             "No, check later" };
}

juce::URL homePage()
{
    // Trailing slashes are stripped and exactly one added back, so a site given with none, one or
    // several ends in one slash.
    return juce::URL (juce::String (identity::makerWebsite).trimCharactersAtEnd ("/") + "/");
}
} // namespace harlune
