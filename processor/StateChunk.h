#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reading the saved settings back from a host. The chunk comes from outside
// (a project file, a preset, another plug-in's bytes handed to us by mistake),
// so nothing in it reaches a general-purpose XML parser or number reader: the
// text is read here, by a small parser that accepts the one element the
// plug-in writes plus ordinary XML around it, in linear time, with bounded
// nesting and no recursion. Free of framework types so that it can be tested
// alone.
namespace harlune
{
// The chunk's header: the magic "VC2!", then a little-endian length of the
// text, then the text. The text ends at its stated length, at the end of the
// data or at the first NUL byte, whichever comes first.
struct StateChunkText
{
    std::string_view text;

    // The data ended before the length the header states, with no NUL on the
    // way: a chunk that lost its tail somewhere between us and the host.
    bool cutShort = false;
};

// Nothing when the header is not ours: fewer than nine bytes, another magic,
// or a length that is zero or negative as a signed 32-bit number.
std::optional<StateChunkText> findStateChunkText (const void* data, int sizeInBytes) noexcept;

// The outer element of the text with its attributes, entity and character
// references resolved, in the order they appear. Child elements, text and
// comments inside it are checked and skipped.
struct StateElement
{
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes;

    // Compared as the framework's XmlElement::hasTagName does: ignoring case.
    bool hasTagName (std::string_view name) const noexcept;

    // The value of the first attribute with exactly this name; later
    // duplicates are ignored, as the framework ignores them.
    const std::string* findAttribute (std::string_view name) const noexcept;
};

// Deepest nesting accepted, counting the outer element as one. The settings
// need a single level; the margin lets a writer add a few levels of children.
constexpr int maximumStateElementDepth = 8;

// Nothing unless the text is one well-formed element in the accepted subset of
// XML: printable ASCII, tab, line feed and carriage return only; an optional
// XML declaration first; comments and white space around the element; no
// document type, no other processing instruction, no entity but the five
// predefined ones and character references to the characters above. The one
// allowance beyond that: a text that was cut short may end between two
// attributes of the outer element's start tag, which then gives the
// attributes read so far.
//
// With names to keep, only the first attribute of each of those names is
// kept and all others are checked and dropped, so that the memory used does
// not grow with the number of attributes; with none, every attribute is kept.
std::optional<StateElement> parseStateText (std::string_view text, bool cutShort = false,
                                            std::initializer_list<std::string_view> namesToKeep = {});

// Both steps above.
std::optional<StateElement> readStateChunk (const void* data, int sizeInBytes,
                                            std::initializer_list<std::string_view> namesToKeep = {});

// Reads an attribute's text as a number, with the value that the framework's
// number reader (CharacterFunctions::readDoubleValue) gives: leading white
// space skipped, an optional sign, the words nan and inf, at most 18
// significant digits, an optional exponent, reading stopping at the first
// character that does not continue the number, and 0 for a text without a
// number. Unlike that reader it is defined for any text: an exponent of any
// length saturates to infinity or zero, any number of digits is fine, and the
// C library's locale plays no part.
double readStateNumber (std::string_view text) noexcept;
} // namespace harlune
