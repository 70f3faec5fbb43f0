#include "StateChunk.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace harlune
{
namespace
{
constexpr uint32_t chunkMagic = 0x21324356; // "VC2!" read as a little-endian number

uint32_t littleEndian32 (const unsigned char* bytes) noexcept
{
    return (uint32_t) bytes[0] | ((uint32_t) bytes[1] << 8) | ((uint32_t) bytes[2] << 16) | ((uint32_t) bytes[3] << 24);
}

constexpr bool isXmlSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Everything the settings text may hold. Control characters other than the
// three line and tab characters, DEL and every byte of a multi-byte UTF-8
// sequence are refused outright: the plug-in never writes them, and they are
// where the framework's reader went wrong.
constexpr bool isAcceptedCharacter (unsigned char c) noexcept
{
    return (c >= 0x20 && c <= 0x7E) || isXmlSpace ((char) c);
}

// The characters of a tag or attribute name, as the framework's reader takes
// them (it does not hold the first character to stricter rules).
constexpr bool isNameCharacter (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == '-' || c == ':' || c == '.';
}

constexpr char toLowerAscii (char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? (char) (c - 'A' + 'a') : c;
}

int hexDigitValue (char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One pass over the text, front to back. Every loop moves the position on, and
// nesting is tracked in a fixed array rather than by recursion, so the time is
// linear in the text and the stack use is the same for any input.
class StateTextParser
{
public:
    StateTextParser (std::string_view textToRead, bool textWasCutShort, std::initializer_list<std::string_view> names) noexcept
        : text (textToRead), cutShort (textWasCutShort), namesToKeep (names)
    {
    }

    std::optional<StateElement> parse()
    {
        if (! std::all_of (text.begin(), text.end(), [] (char c) { return isAcceptedCharacter ((unsigned char) c); }))
            return std::nullopt;

        skipSpace();

        const bool declared = startsWith ("<?xml") && (isXmlSpace (peek (5)) || peek (5) == '?');

        if (declared && ! skipDeclaration())
            return std::nullopt;

        if (! skipSpaceAndComments())
            return std::nullopt;

        StateElement element;

        if (! readOuterElement (element))
            return std::nullopt;

        if (! stopped)
        {
            if (! skipSpaceAndComments() || ! atEnd())
                return std::nullopt;
        }

        return element;
    }

private:
    enum class StartTag
    {
        malformed,
        empty,    // <name ... />
        open,     // <name ...>, content follows
        cutShort, // the text ended between attributes
    };

    bool atEnd() const noexcept { return position >= text.size(); }

    char peek (size_t ahead = 0) const noexcept
    {
        return position + ahead < text.size() ? text[position + ahead] : '\0';
    }

    bool startsWith (std::string_view s) const noexcept
    {
        return position <= text.size() && text.size() - position >= s.size() && text.compare (position, s.size(), s) == 0;
    }

    bool skipSpace() noexcept
    {
        const auto start = position;

        while (! atEnd() && isXmlSpace (text[position]))
            ++position;

        return position != start;
    }

    // Moves past the next occurrence of the terminator, searching from the
    // current position; false when there is none.
    bool skipPast (std::string_view terminator) noexcept
    {
        const auto found = text.find (terminator, position);

        if (found == std::string_view::npos)
            return false;

        position = found + terminator.size();
        return true;
    }

    std::string_view readName() noexcept
    {
        const auto start = position;

        while (! atEnd() && isNameCharacter (text[position]))
            ++position;

        return text.substr (start, position - start);
    }

    // Before and after the outer element: white space and comments only. A
    // processing instruction, a document type or CDATA here is refused.
    bool skipSpaceAndComments() noexcept
    {
        for (;;)
        {
            skipSpace();

            if (! startsWith ("<!--"))
                return true;

            position += 4;

            if (! skipPast ("-->"))
                return false;
        }
    }

    // <?xml followed by pseudo-attributes (version, encoding, standalone), each
    // a name, an equals sign and a quoted value, then ?>. The values are not
    // checked further: the text is ASCII, which every encoding a writer may
    // name here reads alike.
    bool skipDeclaration() noexcept
    {
        position += 5;

        for (;;)
        {
            const bool spaced = skipSpace();

            if (startsWith ("?>"))
            {
                position += 2;
                return true;
            }

            if (! spaced || readName().empty())
                return false;

            skipSpace();

            if (peek() != '=')
                return false;

            ++position;
            skipSpace();

            const char quote = peek();

            if (quote != '"' && quote != '\'')
                return false;

            ++position;

            const auto closing = text.find (quote, position);

            if (closing == std::string_view::npos)
                return false;

            // Version numbers, encoding names and yes or no: nothing else
            // belongs in these values, in particular no "?>".
            const auto value = text.substr (position, closing - position);

            if (value.empty() || ! std::all_of (value.begin(), value.end(), [] (char c) { return isNameCharacter (c) && c != ':'; }))
                return false;

            position = closing + 1;
        }
    }

    // At an ampersand: one of the five predefined entities or a character
    // reference to an accepted character. Appends the character to `out` when
    // given one.
    bool readReference (std::string* out) noexcept
    {
        static constexpr std::pair<std::string_view, char> predefined[] = {
            { "&amp;", '&' }, { "&lt;", '<' }, { "&gt;", '>' }, { "&quot;", '"' }, { "&apos;", '\'' },
        };

        for (const auto& [name, character] : predefined)
        {
            if (startsWith (name))
            {
                position += name.size();

                if (out != nullptr)
                    out->push_back (character);

                return true;
            }
        }

        if (! startsWith ("&#"))
            return false;

        position += 2;
        const bool hex = peek() == 'x';

        if (hex)
            ++position;

        // Any number of leading zeros is fine; the value stops growing once it
        // is past every character we accept, so it cannot overflow.
        uint32_t code = 0;
        size_t digits = 0;

        for (;; ++position, ++digits)
        {
            const int digit = hex ? hexDigitValue (peek()) : ((peek() >= '0' && peek() <= '9') ? peek() - '0' : -1);

            if (digit < 0)
                break;

            if (code <= 0x7F)
                code = code * (hex ? 16u : 10u) + (uint32_t) digit;
        }

        if (digits == 0 || peek() != ';' || code > 0x7F || ! isAcceptedCharacter ((unsigned char) code))
            return false;

        ++position;

        if (out != nullptr)
            out->push_back ((char) code);

        return true;
    }

    // At a quote. XML allows neither '<' nor a bare ampersand in a value.
    bool readQuotedValue (std::string* out) noexcept
    {
        const char quote = peek();
        ++position;

        for (;;)
        {
            if (atEnd())
                return false;

            const char c = text[position];

            if (c == quote)
            {
                ++position;
                return true;
            }

            if (c == '<')
                return false;

            if (c == '&')
            {
                if (! readReference (out))
                    return false;
            }
            else
            {
                if (out != nullptr)
                    out->push_back (c);

                ++position;
            }
        }
    }

    // At '<' of a start tag. Attributes go into `element` when given one; a
    // child element's are checked and dropped.
    StartTag readStartTag (std::string_view& name, StateElement* element)
    {
        ++position;
        name = readName();

        if (name.empty())
            return StartTag::malformed;

        for (;;)
        {
            const bool spaced = skipSpace();

            if (atEnd())
                return (cutShort && element != nullptr) ? StartTag::cutShort : StartTag::malformed;

            if (startsWith ("/>"))
            {
                position += 2;
                return StartTag::empty;
            }

            if (peek() == '>')
            {
                ++position;
                return StartTag::open;
            }

            if (! spaced)
                return StartTag::malformed;

            const auto attributeName = readName();

            if (attributeName.empty())
                return StartTag::malformed;

            skipSpace();

            if (peek() != '=')
                return StartTag::malformed;

            ++position;
            skipSpace();

            if (peek() != '"' && peek() != '\'')
                return StartTag::malformed;

            const bool keep = element != nullptr && isKept (*element, attributeName);
            std::string value;

            if (! readQuotedValue (keep ? &value : nullptr))
                return StartTag::malformed;

            if (keep)
                element->attributes.emplace_back (std::string (attributeName), std::move (value));
        }
    }

    bool isKept (const StateElement& element, std::string_view name) const noexcept
    {
        if (namesToKeep.size() == 0)
            return true;

        return std::find (namesToKeep.begin(), namesToKeep.end(), name) != namesToKeep.end()
            && element.findAttribute (name) == nullptr;
    }

    bool readOuterElement (StateElement& element)
    {
        if (peek() != '<')
            return false;

        std::array<std::string_view, maximumStateElementDepth> open;
        int depth = 0;

        switch (readStartTag (open[0], &element))
        {
            case StartTag::malformed: return false;
            case StartTag::empty: break;
            case StartTag::open: depth = 1; break;
            case StartTag::cutShort: stopped = true; break;
        }

        element.tag = std::string (open[0]);

        while (depth > 0)
        {
            if (atEnd())
                return false;

            if (peek() == '&')
            {
                if (! readReference (nullptr))
                    return false;

                continue;
            }

            if (peek() != '<')
            {
                ++position;
                continue;
            }

            if (startsWith ("<!--"))
            {
                position += 4;

                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                position += 9;

                if (! skipPast ("]]>"))
                    return false;
            }
            else if (startsWith ("</"))
            {
                position += 2;

                if (readName() != open[(size_t) depth - 1])
                    return false;

                skipSpace();

                if (peek() != '>')
                    return false;

                ++position;
                --depth;
            }
            else if (peek (1) == '?' || peek (1) == '!')
            {
                return false; // processing instruction, document type or other declaration
            }
            else
            {
                std::string_view name;
                const auto tag = readStartTag (name, nullptr);

                if (tag == StartTag::malformed)
                    return false;

                if (tag == StartTag::open)
                {
                    if (depth >= maximumStateElementDepth)
                        return false;

                    open[(size_t) depth++] = name;
                }
            }
        }

        return true;
    }

    std::string_view text;
    bool cutShort;
    std::initializer_list<std::string_view> namesToKeep;
    size_t position = 0;
    bool stopped = false; // the outer start tag was cut short; nothing follows it
};

constexpr bool isNumberSpace (char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Writes a decimal exponent of 0 to 999 as three digits.
char* writeExponentDigits (int64_t exponent, char* destination) noexcept
{
    *destination++ = (char) ('0' + exponent / 100);
    *destination++ = (char) ('0' + exponent / 10 % 10);
    *destination++ = (char) ('0' + exponent % 10);
    return destination;
}
} // namespace

//==============================================================================
std::optional<StateChunkText> findStateChunkText (const void* data, int sizeInBytes) noexcept
{
    if (data == nullptr || sizeInBytes <= 8)
        return std::nullopt;

    const auto* bytes = static_cast<const unsigned char*> (data);

    if (littleEndian32 (bytes) != chunkMagic)
        return std::nullopt;

    // The length counts only while it is positive as a signed number.
    const uint32_t length = littleEndian32 (bytes + 4);

    if (length == 0 || length > (uint32_t) std::numeric_limits<int32_t>::max())
        return std::nullopt;

    const auto available = (size_t) sizeInBytes - 8;
    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    const auto* terminator = static_cast<const char*> (std::memchr (text, 0, std::min ((size_t) length, available)));

    if (terminator != nullptr)
        return StateChunkText { std::string_view (text, (size_t) (terminator - text)), false };

    return StateChunkText { std::string_view (text, std::min ((size_t) length, available)), length > available };
}

bool StateElement::hasTagName (std::string_view name) const noexcept
{
    return tag.size() == name.size()
        && std::equal (tag.begin(), tag.end(), name.begin(), [] (char a, char b) { return toLowerAscii (a) == toLowerAscii (b); });
}

const std::string* StateElement::findAttribute (std::string_view name) const noexcept
{
    for (const auto& [attributeName, value] : attributes)
        if (attributeName == name)
            return &value;

    return nullptr;
}

std::optional<StateElement> parseStateText (std::string_view text, bool cutShort,
                                            std::initializer_list<std::string_view> namesToKeep)
{
    return StateTextParser (text, cutShort, namesToKeep).parse();
}

std::optional<StateElement> readStateChunk (const void* data, int sizeInBytes,
                                            std::initializer_list<std::string_view> namesToKeep)
{
    if (const auto chunk = findStateChunkText (data, sizeInBytes))
        return parseStateText (chunk->text, chunk->cutShort, namesToKeep);

    return std::nullopt;
}

//==============================================================================
// The framework's reader copies the number into a short buffer (sign, at most
// 18 significant digits, the point, a three-digit exponent) and hands that to
// the C library. The same buffer is built here by the same rules, so that every
// number comes out as it always has, and then converted by std::from_chars,
// which rounds as correctly as strtod but knows no locale. Where the framework
// let an int overflow (long exponents) the exponent saturates instead.
double readStateNumber (std::string_view text) noexcept
{
    constexpr auto infinity = std::numeric_limits<double>::infinity();
    constexpr int maxSignificantDigits = 18;
    constexpr int64_t lowestExponent = std::numeric_limits<double>::min_exponent10 - 1;  // -308
    constexpr int64_t highestExponent = std::numeric_limits<double>::max_exponent10 + 1; // 309

    // Far beyond both limits above plus any count of extra digits a text of
    // up to 2 GB can add, yet far from overflowing.
    constexpr int64_t saturatedExponent = (int64_t) 1 << 50;

    size_t i = 0;
    const auto at = [&text] (size_t k) noexcept { return k < text.size() ? text[k] : '\0'; };

    // An optional sign, in front of the number and of its exponent alike; true for minus.
    const auto takeSign = [&at, &i]() noexcept
    {
        const char c = at (i);

        if (c == '-' || c == '+')
            ++i;

        return c == '-';
    };

    while (isNumberSpace (at (i)))
        ++i;

    const bool negative = takeSign();

    const char first = toLowerAscii (at (i));

    if (first == 'n')
        return (toLowerAscii (at (i + 1)) == 'a' && toLowerAscii (at (i + 2)) == 'n') ? std::numeric_limits<double>::quiet_NaN() : 0.0;

    if (first == 'i')
        return (toLowerAscii (at (i + 1)) == 'n' && toLowerAscii (at (i + 2)) == 'f') ? (negative ? -infinity : infinity) : 0.0;

    std::array<char, 32> buffer {};
    char* write = buffer.data();

    if (negative)
        *write++ = '-';

    int significantDigits = 0;
    int64_t extraExponent = 0; // digits of the integer part beyond the ones kept
    bool pointFound = false, leadingZeros = false;

    for (;; ++i)
    {
        const char c = at (i);

        if (isDigit (c))
        {
            if (significantDigits >= maxSignificantDigits)
            {
                if (! pointFound)
                    ++extraExponent;

                continue;
            }

            // Zeros in front of the integer part are dropped; zeros after the
            // point count as digits, as they always have.
            if (! pointFound && significantDigits == 0 && c == '0')
            {
                leadingZeros = true;
                continue;
            }

            *write++ = c;
            ++significantDigits;
        }
        else if (! pointFound && c == '.')
        {
            *write++ = '.';
            pointFound = true;
        }
        else
        {
            break;
        }
    }

    if (! leadingZeros && significantDigits == 0)
        return 0.0;

    int64_t exponent = 0;
    bool exponentWritten = false;

    if (at (i) == 'e' || at (i) == 'E')
    {
        ++i;
        const bool exponentNegative = takeSign();

        int64_t written = 0;

        for (; isDigit (at (i)); ++i)
            written = std::min (written * 10 + (at (i) - '0'), saturatedExponent);

        exponent = extraExponent + (exponentNegative ? -written : written);
        exponentWritten = true;

        if (exponent < lowestExponent)
            return negative ? -0.0 : 0.0;

        if (exponent > highestExponent)
            return negative ? -infinity : infinity;
    }
    else if (extraExponent > 0)
    {
        // More integer digits than any double can hold.
        if (extraExponent > highestExponent)
            return negative ? -infinity : infinity;

        exponent = extraExponent;
        exponentWritten = true;
    }

    if (exponentWritten)
    {
        *write++ = 'e';

        if (exponent < 0)
            *write++ = '-';

        write = writeExponentDigits (exponent < 0 ? -exponent : exponent, write);
    }

    // The C library reads a buffer without a digit (such as "-" from "-0") as
    // no number at all, which is a positive zero.
    bool anyDigit = false;

    for (const char* p = buffer.data(); p != write; ++p)
        anyDigit = anyDigit || isDigit (*p);

    if (! anyDigit)
        return 0.0;

    double value = 0.0;
    const auto result = std::from_chars (buffer.data(), write, value);

    if (result.ec == std::errc::result_out_of_range)
    {
        // At most 18 digits before the exponent: only a large positive
        // exponent can overflow, only a large negative one underflow.
        return exponent > 0 ? (negative ? -infinity : infinity) : (negative ? -0.0 : 0.0);
    }

    return result.ec == std::errc() ? value : 0.0;
}
} // namespace harlune
