// The reader of the saved settings on its own, without the framework: the
// chunk header, the XML subset and the number reader.

#include "StateChunk.h"

#include <gtest/gtest.h>

#include "Bits.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
using harlune::test::bitsOf;
using Bytes = std::vector<uint8_t>;
using Attributes = std::vector<std::pair<std::string, std::string>>;

// Tests the reader of saved settings on its own, through four entry points: locating the text
// behind a chunk header, parsing that text into a tag and attribute list, reading a number from an
// attribute value, and the whole chunk path that joins the first two. Each test walks a table of
// cases and compares the result with an expected value: the text and cut-short flag for the
// header, the tag and the ordered attributes for the text, and the exact bit pattern for numbers.
// Chunks are built byte by byte with makeChunk, so header fields can disagree with the text they
// carry. Any call that might not return runs under finishesPromptly, which ends the whole program
// after ten seconds.
const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// Every value here is exactly representable in binary (0.25, 0.75, 0.125), so no number in these
// attributes depends on rounding.
const std::string settings = R"(hlEnable="0" hlAmount="0.25" hlSnap="0.75" hlOutput="0.125")";
// Attributes are compared as an ordered vector, so this list also fixes the order: the order in
// which they appear in `settings`.
const Attributes settingsAttributes {
    { "hlEnable", "0" }, { "hlAmount", "0.25" }, { "hlSnap", "0.75" }, { "hlOutput", "0.125" }
};

// Lays out four fixed magic bytes, a 32-bit length field written low byte first, the text and,
// unless terminate is false, one NUL. lengthField lets a case state a length that differs from the
// text it carries. For example, a 5-character text gives length bytes 5, 0, 0, 0 and 14 bytes in
// all.
Bytes makeChunk (const std::string& text, std::optional<uint32_t> lengthField = {}, bool terminate = true)
{
    // By default the length counts the text only, not the terminator.
    const uint32_t length = lengthField.value_or ((uint32_t) text.size());
    Bytes bytes { 0x56, 0x43, 0x32, 0x21 };
    // Shifts of 0, 8, 16 and 24 put the least significant byte first: 0x12345678 is written as
    // 0x78, 0x56, 0x34, 0x12.
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back ((uint8_t) (length >> shift));
    bytes.insert (bytes.end(), text.begin(), text.end());
    if (terminate)
        bytes.push_back (0);
    return bytes;
}

std::string repeated (const std::string& piece, size_t times)
{
    std::string s;
    // Reserving first keeps the 100000-piece inputs from growing the buffer again and again.
    s.reserve (piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Runs the work on a thread of its own and waits a few seconds for it. Inputs
// of this kind used to make the framework's reader loop for ever; a thread
// stuck like that cannot be joined, so the whole program stops here.
template <typename Work>
auto finishesPromptly (const std::string& what, Work work)
{
    // The explicit launch::async policy forces a new thread. Under a deferred policy, wait_for
    // would report deferred instead of ready, and every call would abort.
    auto future = std::async (std::launch::async, work);

    if (future.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        // stderr is flushed before abort because abort need not flush stdio buffers, and the case
        // name would be lost.
        std::fprintf (stderr, "The state reader did not return for: %s\n", what.c_str());
        std::fflush (stderr);
        std::abort();
    }

    // get hands back the work's result, or rethrows whatever the work threw, so failures inside
    // the reader still reach the test.
    return future.get();
}

// Forwards cutShort and namesToKeep unchanged. The text is captured by reference, and that
// reference stays valid because finishesPromptly does not return before the work is done. Only the
// first 80 characters label a timeout, so an input of millions of characters does not flood the
// log.
std::optional<harlune::StateElement> parse (const std::string& text, bool cutShort = false,
                                            std::initializer_list<std::string_view> namesToKeep = {})
{
    return finishesPromptly (text.substr (0, 80), [&] { return harlune::parseStateText (text, cutShort, namesToKeep); });
}

} // namespace

//==============================================================================
TEST (StateChunkHeader, TextIsFoundByTheHeaderRules)
{
    // The declaration, one space, then a self-closing element: the shape the header cases below
    // locate.
    const std::string text = declaration + " <MYPLUGINSETTINGS " + settings + "/>";

    struct Case
    {
        const char* what;
        Bytes bytes;
        // A nonzero size passes fewer bytes than the buffer holds (nine, eight) or a negative
        // count, so the reader must trust the size over the buffer.
        int size; // 0: the bytes' own size
        std::optional<std::string> expectedText;
        bool cutShort;
    };

    // The header is 8 bytes, so index 8 + 10 is the eleventh byte of the text. The reader stops at
    // the first NUL, which leaves the first 10 characters.
    Bytes withNul = makeChunk (text);
    withNul[8 + 10] = 0;

    // Only the header and 20 text bytes are kept, while the length field still states the full
    // text. The reader returns those 20 bytes and marks them as cut short.
    Bytes cut = makeChunk (text);
    cut.resize (8 + 20);

    // Lengths from 1 to 0x7FFFFFFF are accepted. 0x80000000 and above, which are negative when
    // read as signed 32-bit numbers, are refused, and so is zero. The "nine bytes" case passes the
    // header plus one text byte with no terminator under a full length field: it gives one
    // character, cut short. When the length is overstated but a NUL is present, the NUL ends the
    // text and the result is not cut short.
    const Case cases[] = {
        { "as written", makeChunk (text), 0, text, false },
        { "length field shorter than the text", makeChunk (text, 12u), 0, text.substr (0, 12), false },
        { "length field of one", makeChunk (text, 1u), 0, text.substr (0, 1), false },
        { "length overstated, terminator present", makeChunk (text, (uint32_t) text.size() + 500), 0, text, false },
        { "NUL inside the text", withNul, 0, text.substr (0, 10), false },
        { "data ends before the stated length", cut, 0, text.substr (0, 20), true },
        { "nine bytes", makeChunk (text, {}, false), 9, text.substr (0, 1), true },
        { "largest positive length", makeChunk (text, 0x7FFFFFFFu), 0, text, false },
        { "eight bytes", makeChunk (text), 8, std::nullopt, false },
        { "no bytes", {}, 0, std::nullopt, false },
        { "negative size", makeChunk (text), -5, std::nullopt, false },
        { "length zero", makeChunk (text, 0u), 0, std::nullopt, false },
        { "length negative as a signed number", makeChunk (text, 0x80000000u), 0, std::nullopt, false },
        { "length all ones", makeChunk (text, 0xFFFFFFFFu), 0, std::nullopt, false },
        { "magic in big-endian order", Bytes { 0x21, 0x32, 0x43, 0x56, 1, 0, 0, 0, '<', 0 }, 0, std::nullopt, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A size of 0 in the table means the buffer's own size. The "no bytes" case therefore
        // still passes 0.
        const int size = c.size != 0 ? c.size : (int) c.bytes.size();
        // An empty vector is passed as a null pointer, so that case exercises the null path and
        // does not depend on what data() returns.
        const auto found = harlune::findStateChunkText (c.bytes.empty() ? nullptr : c.bytes.data(), size);

        // ASSERT_EQ leaves the whole test on failure, so no later case runs after a mismatch here.
        ASSERT_EQ (found.has_value(), c.expectedText.has_value());

        if (found.has_value())
        {
            // Converted to std::string so it compares with the expected text by content.
            EXPECT_EQ (std::string (found->text), *c.expectedText);
            EXPECT_EQ (found->cutShort, c.cutShort);
        }
    }
}

TEST (StateChunkHeader, NullDataIsRefusedWhateverTheSize)
{
    // Null data must be refused even when the size claims bytes are there, both by the locator and
    // by the full chunk reader.
    EXPECT_FALSE (harlune::findStateChunkText (nullptr, 100).has_value());
    EXPECT_FALSE (harlune::readStateChunk (nullptr, 100).has_value());
}

//==============================================================================
// Ordinary XML around the same element and attributes, as another writer (or
// a person with a text editor) may produce it.
TEST (StateText, OrdinaryXmlGivesTheAttributes)
{
    struct Case
    {
        const char* what;
        std::string text;
        Attributes expected;
        // Only the lower-case case overrides this default, which shows that the tag comes back as
        // written, not folded to one case.
        const char* tag = "MYPLUGINSETTINGS";
    };

    // The result keeps the order of the document, not the order of the parameters or any sorted
    // order.
    const Attributes reversed { { "hlOutput", "0.125" }, { "hlSnap", "0.75" }, { "hlAmount", "0.25" }, { "hlEnable", "0" } };

    // In the character-reference case, &#48;, &#x2E; and &#x32; give "0", "." and "2", so hlAmount
    // is "0.25". Leading zeros in &#000000000000065; and &#x00041; are accepted. Without a name
    // filter, duplicates and unknown attributes are all kept. A '>' inside a value is accepted,
    // while '<' is refused in the next test.
    const Case cases[] = {
        { "as the plug-in writes it", declaration + " <MYPLUGINSETTINGS " + settings + "/>", settingsAttributes },
        { "no declaration", "<MYPLUGINSETTINGS " + settings + "/>", settingsAttributes },
        { "declaration in single quotes with standalone",
          "<?xml version='1.0' encoding='utf-8' standalone='yes' ?>\n<MYPLUGINSETTINGS " + settings + "/>", settingsAttributes },
        { "declaration without anything", "<?xml?><MYPLUGINSETTINGS " + settings + "/>", settingsAttributes },
        { "other order", R"(<MYPLUGINSETTINGS hlOutput="0.125" hlSnap="0.75" hlAmount="0.25" hlEnable="0"/>)", reversed },
        { "single quotes", "<MYPLUGINSETTINGS hlEnable='0' hlAmount='0.25' hlSnap='0.75' hlOutput='0.125'/>", settingsAttributes },
        { "quotes inside quotes", R"(<MYPLUGINSETTINGS a='say "1"' b="it's"/>)", { { "a", "say \"1\"" }, { "b", "it's" } } },
        { "white space everywhere",
          "\r\n\t <MYPLUGINSETTINGS\n\thlEnable = \"0\"\r\n hlAmount\t=\t'0.25'  hlSnap=\"0.75\"\nhlOutput=\"0.125\"\n/>\n\n",
          settingsAttributes },
        { "separate end tag", "<MYPLUGINSETTINGS " + settings + "></MYPLUGINSETTINGS >", settingsAttributes },
        { "lower-case tag", "<mypluginsettings " + settings + "/>", settingsAttributes, "mypluginsettings" },
        { "predefined entities",
          R"(<MYPLUGINSETTINGS a="&lt;&gt;&amp;&quot;&apos;"/>)", { { "a", "<>&\"'" } } },
        { "character references to ASCII", R"(<MYPLUGINSETTINGS hlAmount="&#48;&#x2E;&#x32;5" b="&#9;&#000000000000065;&#x00041;"/>)",
          { { "hlAmount", "0.25" }, { "b", "\tAA" } } },
        { "comments around and inside",
          "<?xml version=\"1.0\"?><!--a--><!-- b -->\n<MYPLUGINSETTINGS " + settings + "><!-- c --></MYPLUGINSETTINGS><!--d-->",
          settingsAttributes },
        { "children, text and CDATA are skipped",
          "<MYPLUGINSETTINGS " + settings + ">text &amp; more<child a=\"1\"><grandchild/>x</child>"
          "<![CDATA[ <not> &an element ]]><empty /></MYPLUGINSETTINGS>",
          settingsAttributes },
        { "extra and duplicate attributes kept in order",
          R"(<MYPLUGINSETTINGS zoom="2" hlAmount="0.25" hlAmount="0.9" x.y:z-w_1="">)" "</MYPLUGINSETTINGS>",
          { { "zoom", "2" }, { "hlAmount", "0.25" }, { "hlAmount", "0.9" }, { "x.y:z-w_1", "" } } },
        { "no attributes", "<MYPLUGINSETTINGS/>", {} },
        { "greater-than sign in a value", R"(<MYPLUGINSETTINGS a="1>0"/>)", { { "a", "1>0" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The defaults apply: not cut short, and no name filter, so every attribute is returned.
        const auto element = parse (c.text);
        ASSERT_TRUE (element.has_value());
        EXPECT_EQ (element->tag, c.tag);
        EXPECT_EQ (element->attributes, c.expected);
    }
}

TEST (StateText, TagIgnoresCaseAndTheFirstOfDuplicateAttributesWins)
{
    // Two attributes share the exact name hlAmount, and a third differs from them only in case.
    const auto element = parse (R"(<MyPluginSettings hlAmount="0.25" HLAMOUNT="0.5" hlAmount="0.9"/>)");
    ASSERT_TRUE (element.has_value());

    // Tag matching ignores case but must cover the whole name, so a shorter or longer name fails.
    EXPECT_TRUE (element->hasTagName ("MYPLUGINSETTINGS"));
    EXPECT_TRUE (element->hasTagName ("mypluginsettings"));
    EXPECT_FALSE (element->hasTagName ("MYPLUGINSETTING"));
    EXPECT_FALSE (element->hasTagName ("MYPLUGINSETTINGSX"));

    // Asserted first so that a null result ends the test instead of being dereferenced on the next
    // line.
    ASSERT_NE (element->findAttribute ("hlAmount"), nullptr);
    // With the same name twice, the first value ("0.25") is returned, not the later "0.9".
    EXPECT_EQ (*element->findAttribute ("hlAmount"), "0.25");
    EXPECT_EQ (*element->findAttribute ("HLAMOUNT"), "0.5");
    // Attribute lookup is case-sensitive: "hlamount" matches neither spelling present.
    EXPECT_EQ (element->findAttribute ("hlamount"), nullptr);
    EXPECT_EQ (element->findAttribute ("hlSnap"), nullptr);
}

TEST (StateText, OnlyTheFirstOfEachNameAskedForIsKept)
{
    // A host could hand over a chunk with a million attributes; only the ones
    // the plug-in reads take memory.
    const std::string text = R"(<MYPLUGINSETTINGS hlSnap="0.75" zoom="2" hlAmount="0.25")"
                           + repeated (" a=\"1\" hlAmount=\"0.9\" hlSnap=\"0.9\"", 100000) + R"( hlOutput="0.125"/>)";

    // hlSnap comes first in the expected list because it comes first in the text. The 100000 later
    // copies of hlAmount and hlSnap are dropped, and so are zoom and every "a". hlEnable is asked
    // for but absent, so it is simply missing from the result.
    const auto element = parse (text, false, { "hlEnable", "hlAmount", "hlSnap", "hlOutput" });
    ASSERT_TRUE (element.has_value());
    EXPECT_EQ (element->attributes, (Attributes { { "hlSnap", "0.75" }, { "hlAmount", "0.25" }, { "hlOutput", "0.125" } }));

    // What is dropped is still checked.
    EXPECT_FALSE (parse (R"(<MYPLUGINSETTINGS hlAmount="0.25" other="&bad;"/>)", false, { "hlAmount" }).has_value());
}

// Each of these is refused as a whole. The first group are inputs on which the
// framework's XML reader loops for ever, corrupts memory, reads past the end
// or runs out of stack.
TEST (StateText, HostileAndMalformedTextIsRefused)
{
    // Building blocks for the cases that follow: a complete element, an open start tag and the
    // matching end tag.
    const std::string element = "<MYPLUGINSETTINGS " + settings + "/>";
    const std::string open = "<MYPLUGINSETTINGS " + settings + ">";
    const std::string close = "</MYPLUGINSETTINGS>";

    // Besides syntax errors, the list pins down the character rules. Only a lower-case "x" opens a
    // hexadecimal reference. A reference must give a printable ASCII character or tab, so NUL,
    // escape, DEL, 233 and huge numbers are refused. Raw non-ASCII bytes, a byte order mark,
    // vertical tab, form feed and DEL are refused anywhere.
    const std::pair<const char*, std::string> cases[] = {
        { "processing instruction then text in an element", "<A><?x?>t</A>" },
        { "recursive entity",
          R"(<!DOCTYPE MYPLUGINSETTINGS [<!ENTITY a "&a;">]><MYPLUGINSETTINGS hlAmount="&a;"/>)" },
        { "entity that expands into itself", R"(<!DOCTYPE MYPLUGINSETTINGS [<!ENTITY a "x&a;">]><MYPLUGINSETTINGS hlAmount="&a;"/>)" },
        { "entity reference cut by stray continuation bytes", "<?" "?><S e=\"\" A=\"&\xA3\x81" },
        { "entity reference cut by a two-byte character", "<?" "?><S e=\"\" A=\"&\xC3\xA9" },
        { "document type with a stray byte and an entity", "<!DOCTYPE a [\xFF<!ENTITY b \"c\">]><a d=\"&b;\"/>" },
        { "value ending in a UTF-8 lead byte", "<a b=\"x\xE2" },
        { "unterminated hexadecimal reference in a value", "<A b=\"&#x" },
        { "unterminated hexadecimal reference in text", "<a>&#x1" },
        { "deep nesting", repeated ("<a b=\"1\">", 30000) },
        { "deep nesting of closed pairs", repeated ("<a>", 30000) + repeated ("</a>", 30000) },

        { "empty", "" },
        { "only white space", " \r\n\t" },
        { "only a declaration", declaration },
        { "only a comment", "<!-- -->" },
        { "document type", "<!DOCTYPE MYPLUGINSETTINGS>" + element },
        { "entity definition inside", open + "<!ENTITY a \"b\">" + close },
        { "processing instruction before the element", "<?php x ?>" + element },
        { "processing instruction after the declaration", declaration + "<?x?>" + element },
        { "processing instruction inside", open + "<?x?>" + close },
        { "processing instruction after the element", element + "<?x?>" },
        { "upper-case declaration", "<?XML version=\"1.0\"?>" + element },
        { "declaration not at the start", element + declaration },
        { "declaration never closed", R"(<?xml version="1.0" )" + element },
        { "declaration value unquoted", "<?xml version=1.0?>" + element },
        { "CDATA outside the element", "<![CDATA[x]]>" + element },
        { "CDATA never closed", open + "<![CDATA[ x" + close },
        { "comment never closed", "<!-- " + element },
        { "comment before the declaration", "<!-- x -->" + declaration + element },
        { "comment inside never closed", open + "<!-- " + close },
        { "element never closed", open },
        { "child never closed", open + "<child>" + close },
        { "end tag of another name", open + "</OTHER>" },
        { "end tags crossed", open + "<a><b></a></b>" + close },
        { "end tag never finished", open + "</MYPLUGINSETTINGS" },
        { "second element", element + element },
        { "text after the element", element + "x" },
        { "text before the element", "x" + element },
        { "space after the opening angle", "< MYPLUGINSETTINGS/>" },
        { "no tag name", "< " + settings + "/>" },
        { "attributes run together", R"(<MYPLUGINSETTINGS a="1"b="2"/>)" },
        { "attribute without value", "<MYPLUGINSETTINGS hlAmount/>" },
        { "attribute without equals sign", R"(<MYPLUGINSETTINGS hlAmount "0.25"/>)" },
        { "unquoted value", "<MYPLUGINSETTINGS hlAmount=0.25/>" },
        { "unterminated quote", R"(<MYPLUGINSETTINGS hlAmount="0.25/>)" },
        { "mismatched quotes", R"(<MYPLUGINSETTINGS hlAmount="0.25'/>)" },
        { "less-than sign in a value", R"(<MYPLUGINSETTINGS a="<"/>)" },
        { "bare ampersand in a value", R"(<MYPLUGINSETTINGS a="1 & 2"/>)" },
        { "bare ampersand in text", open + "a & b" + close },
        { "undeclared entity", R"(<MYPLUGINSETTINGS a="&nbsp;"/>)" },
        { "entity in upper case", R"(<MYPLUGINSETTINGS a="&AMP;"/>)" },
        { "entity without semicolon", R"(<MYPLUGINSETTINGS a="&amp"/>)" },
        { "reference without digits", R"(<MYPLUGINSETTINGS a="&#;"/>)" },
        { "hexadecimal reference without digits", R"(<MYPLUGINSETTINGS a="&#x;"/>)" },
        { "hexadecimal reference with capital X", R"(<MYPLUGINSETTINGS a="&#X41;"/>)" },
        { "reference to NUL", R"(<MYPLUGINSETTINGS a="&#0;"/>)" },
        { "reference to a control character", R"(<MYPLUGINSETTINGS a="&#27;"/>)" },
        { "reference to DEL", R"(<MYPLUGINSETTINGS a="&#x7F;"/>)" },
        { "reference beyond ASCII", R"(<MYPLUGINSETTINGS a="&#233;"/>)" },
        { "reference with a huge number", R"(<MYPLUGINSETTINGS a="&#99999999999999999999999999999999;"/>)" },
        { "reference with a huge hexadecimal number", R"(<MYPLUGINSETTINGS a="&#xFFFFFFFFFFFFFFFFFFFF41;"/>)" },
        { "byte order mark", "\xEF\xBB\xBF" + element },
        { "non-ASCII in a value", "<MYPLUGINSETTINGS a=\"\xC3\xA9\"/>" },
        { "non-ASCII in a comment", "<!-- \xC3\xA9 -->" + element },
        { "DEL", "<MYPLUGINSETTINGS a=\"\x7F\"/>" },
        { "vertical tab", "<MYPLUGINSETTINGS\va=\"1\"/>" },
        { "form feed", "\f" + element },
        { "escape character", "<MYPLUGINSETTINGS a=\"\x1B\"/>" },
        { "slash without angle", "<MYPLUGINSETTINGS /" },
    };

    for (const auto& [what, text] : cases)
    {
        SCOPED_TRACE (what);
        EXPECT_FALSE (parse (text).has_value());
        // Each case is also refused when the text is marked as cut short, so the leniency for a
        // lost tail does not let any of them through.
        EXPECT_FALSE (parse (text, true).has_value());
    }
}

TEST (StateText, NestingIsAcceptedUpToTheLimitOnly)
{
    // Builds the outer element plus depth - 1 nested <c> levels, so the deepest level equals
    // depth. For example, depth 3 gives <MYPLUGINSETTINGS a="1"><c><c></c></c></MYPLUGINSETTINGS>.
    const auto nested = [] (int depth)
    {
        return "<MYPLUGINSETTINGS a=\"1\">" + repeated ("<c>", (size_t) depth - 1) + repeated ("</c>", (size_t) depth - 1)
             + "</MYPLUGINSETTINGS>";
    };

    // Exactly at the limit the text is accepted, and the nested children add nothing to the outer
    // element's attributes.
    const auto deepest = parse (nested (harlune::maximumStateElementDepth));
    ASSERT_TRUE (deepest.has_value());
    EXPECT_EQ (deepest->attributes, (Attributes { { "a", "1" } }));

    // One level past the limit refuses the whole text.
    EXPECT_FALSE (parse (nested (harlune::maximumStateElementDepth + 1)).has_value());

    // Depth is what is limited, not length: siblings by the hundred thousand
    // are fine, and each level can be left and entered again.
    const std::string wide = "<MYPLUGINSETTINGS a=\"1\">" + repeated ("<c d='2'><e/>&amp;</c><!--x-->", 100000) + "</MYPLUGINSETTINGS>";
    EXPECT_TRUE (parse (wide).has_value());
}

// A chunk that lost its tail on the way (the data ends before the length its
// header states) may stop between two attributes of the outer start tag; the
// attributes that made it through count. Anywhere else, and in a text that
// was not cut short, an unfinished tag is refused.
TEST (StateText, TextCutShortMayEndBetweenAttributesOnly)
{
    struct Case
    {
        const char* what;
        std::string text;
        // nullopt means that the text is refused even when marked as cut short. Otherwise it holds
        // the attributes expected from the cut text.
        std::optional<Attributes> whenCutShort;
    };

    const Case cases[] = {
        { "after an attribute", declaration + R"( <MYPLUGINSETTINGS hlEnable="0" hlAmount="0.25")",
          Attributes { { "hlEnable", "0" }, { "hlAmount", "0.25" } } },
        { "after white space", R"(<MYPLUGINSETTINGS hlEnable="0" )", Attributes { { "hlEnable", "0" } } },
        { "after the tag name", "<MYPLUGINSETTINGS", Attributes {} },
        { "inside a value", R"(<MYPLUGINSETTINGS hlEnable="0" hlAmount="0.2)", std::nullopt },
        { "inside a name", R"(<MYPLUGINSETTINGS hlEnable="0" hlAm)", std::nullopt },
        { "after an equals sign", R"(<MYPLUGINSETTINGS hlEnable="0" hlAmount=)", std::nullopt },
        { "inside a reference", R"(<MYPLUGINSETTINGS hlEnable="&am)", std::nullopt },
        { "inside the closing of the tag", R"(<MYPLUGINSETTINGS hlEnable="0" /)", std::nullopt },
        { "inside the content", R"(<MYPLUGINSETTINGS hlEnable="0">)", std::nullopt },
        { "inside a child's tag", R"(<MYPLUGINSETTINGS hlEnable="0"><child a="1")", std::nullopt },
        { "inside the declaration", R"(<?xml version="1.0")", std::nullopt },
        { "before the element", declaration + " ", std::nullopt },
        { "after the opening angle", "<", std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Without the cut-short flag, every one of these unfinished texts is refused.
        EXPECT_FALSE (parse (c.text, false).has_value());

        // With the flag, only an ending inside the outer start tag and between attributes is
        // accepted. An ending inside a name, a value, a reference, "/>", the content, a child tag
        // or the declaration is still refused.
        const auto element = parse (c.text, true);
        ASSERT_EQ (element.has_value(), c.whenCutShort.has_value());

        if (element.has_value())
            EXPECT_EQ (element->attributes, *c.whenCutShort);
    }
}

TEST (StateText, WholeChunkIsReadThroughItsHeader)
{
    const std::string text = declaration + R"( <MYPLUGINSETTINGS hlEnable="0" hlAmount="0.25")";

    // The chunk is built for the complete text and then resized to the header plus the prefix. The
    // length field still claims more, so the chunk reader treats the text as cut short and keeps
    // both attributes.
    Bytes cut = makeChunk (text + " hlSnap=\"0.75\"/>");
    cut.resize (8 + text.size());
    const auto fromCut = harlune::readStateChunk (cut.data(), (int) cut.size());
    ASSERT_TRUE (fromCut.has_value());
    EXPECT_EQ (fromCut->attributes, (Attributes { { "hlEnable", "0" }, { "hlAmount", "0.25" } }));

    // The same bytes, but with a length field that says this is all there is.
    Bytes stated = makeChunk (text, {}, false);
    // Here the length matches the prefix exactly and there is no terminator. By its header the
    // chunk is complete, so the unfinished tag is refused.
    EXPECT_FALSE (harlune::readStateChunk (stated.data(), (int) stated.size()).has_value());

    // The terminator ends the text, whatever the length field claims after it.
    Bytes terminated = makeChunk (text + "/>", (uint32_t) text.size() + 100);
    // The junk, including 0xFF, comes after the NUL. It is never parsed, even though the length
    // field covers it.
    terminated.insert (terminated.end(), { 'j', 'u', 'n', 'k', 0xFF });
    EXPECT_TRUE (harlune::readStateChunk (terminated.data(), (int) terminated.size()).has_value());
}

//==============================================================================
TEST (StateNumber, TextsReadAsTheFrameworkReadsThem)
{
    constexpr double inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        std::string text;
        double expected;
    };

    // A run of 400 digits, far more than the 18 that count and more than any double exponent.
    const std::string digits400 (400, '7');

    // "0x10" reads 0 because reading stops at the "x". An exponent without digits ("5e", "5e+",
    // "5ex") is ignored. "0.001e-306" reaches 1e-309, a subnormal, because the mantissa and
    // exponent are combined before scaling. "1" followed by 307 zeros and "e-300" gives 1e7: 18
    // digits are kept, and the rest only move the point.
    const Case cases[] = {
        // What the plug-in writes.
        { "0.0", 0.0 },
        { "1.0", 1.0 },
        { "0.5", 0.5 },
        { "0.6000000238418579", 0.6000000238418579 },
        { "0.001000000047497451", 0.001000000047497451 },
        { "0.999000072479248", 0.999000072479248 },
        { "0.7360000610351562", 0.7360000610351562 },
        { "1", 1.0 },
        { "0", 0.0 },

        // Ordinary forms.
        { ".5", 0.5 },
        { "5.", 5.0 },
        { "+0.5", 0.5 },
        { "-3", -3.0 },
        { "2", 2.0 },
        { "1e-3", 1e-3 },
        { "1E+2", 100.0 },
        { "2.5e1", 25.0 },
        { "-0.0", -0.0 },
        { " \t\r\n0.25", 0.25 },
        { "0.5abc", 0.5 },
        { "0.5 0.7", 0.5 },
        { "1.2.3", 1.2 },
        { "0x10", 0.0 },
        { "007", 7.0 },
        { "5e", 5.0 },
        { "5e+", 5.0 },
        { "5ex", 5.0 },
        { "1e-300", 1e-300 },
        { "1e308", 1e308 },
        { "0.001e-306", 1e-309 },

        // No number at all.
        { "", 0.0 },
        { " ", 0.0 },
        { "true", 0.0 },
        { "off", 0.0 },
        { "on", 0.0 },
        { "-", 0.0 },
        { "+-5", 0.0 },
        { ".", 0.0 },
        { "-0", 0.0 },  // the framework's buffer holds only the sign: a positive zero
        { "e5", 0.0 },
        { "n", 0.0 },
        { "in", 0.0 },

        // Words.
        { "inf", inf },
        { "-inf", -inf },
        { "Infinity", inf },
        { "+INF", inf },

        // At most 18 significant digits; the rest are dropped, not rounded,
        // and zeros after the point count among them.
        { "123456789012345678901234567890", 123456789012345678e12 },
        { "0.1234567890123456789999", 0.123456789012345678 },
        { "0.00000000000000000001", 0.0 },
        { "0." + digits400, 0.777777777777777777 },
        { digits400 + ".5", inf },
        { "1" + std::string (300, '0'), 1e300 },
        { "1" + std::string (307, '0') + "e-300", 1e7 },

        // Exponents of any length.
        { "1e" + digits400, inf },
        { "-1e" + digits400, -inf },
        { "1e-" + digits400, 0.0 },
        { "-1e-" + digits400, -0.0 },
        { "1e99999999999999999999", inf },
        { "1e-99999999999999999999", 0.0 },
        { "1e400", inf },
        { "-1e400", -inf },
        { "1e-330", 0.0 },
        { "4.9e-324", 0.0 }, // the framework gives up on exponents below -308
        { "0e400", inf },    // and on those above 309, whatever the digits
        { "0.0001e-320", 0.0 },
        { "1e0000000000000000000000000000000000000002", 100.0 },
        { digits400 + "e-" + digits400, 0.0 },
        { "1" + std::string (400, '0') + "e-399", 10.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substr (0, 60));
        // Bit patterns are compared so that -0.0 and 0.0 differ and infinities must match exactly.
        // The value is printed on failure.
        EXPECT_EQ (bitsOf (harlune::readStateNumber (c.text)), bitsOf (c.expected)) << harlune::readStateNumber (c.text);
    }
}

TEST (StateNumber, NanWordsReadAsNan)
{
    // Bits are not compared because the NaN payload is not fixed. The word is found after leading
    // space and sign, and trailing text such as "(1)" or "x" does not stop it.
    for (const char* text : { "nan", "NaN", "-nan", "+NAN", " nan(1)", "nanx" })
    {
        SCOPED_TRACE (text);
        EXPECT_TRUE (std::isnan (harlune::readStateNumber (text)));
    }
}

// Whatever the text, the answer is a number (possibly infinite, or NaN for the
// word) and the reader returns: texts built from the characters a number is
// made of, in every order, plus a very long one.
TEST (StateNumber, AnyTextGivesAnAnswer)
{
    // The letters n, a, i and f let the generator form "nan", "inf" and parts of them among the
    // number characters.
    const std::string alphabet = "0123456789.eE+-x \tnaif";
    uint32_t seed = 12345;
    // A fixed-seed linear congruential generator, so every run tests the same texts. The low bits
    // of such a generator repeat with short periods, so only the upper 24 bits are used.
    const auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };

    for (int i = 0; i < 100000; ++i)
    {
        std::string text;
        // Lengths from 0 to 39 characters, the empty text included.
        const auto length = next() % 40;
        for (uint32_t k = 0; k < length; ++k)
            text += alphabet[next() % alphabet.size()];

        const double value = harlune::readStateNumber (text);
        // NaN is allowed only when the text contains "na", the start of the word. Any other text
        // must give a number.
        if (std::isnan (value))
            ASSERT_NE (text.find ("na"), std::string::npos) << text;
    }

    // More than ten million characters, with an exponent of five million nines. The value must be
    // positive infinity, and it must arrive within the timeout.
    const std::string huge = "0." + std::string (5'000'000, '3') + "e" + std::string (5'000'000, '9');
    EXPECT_EQ (finishesPromptly ("five million digits", [&] { return harlune::readStateNumber (huge); }),
               std::numeric_limits<double>::infinity());
}
