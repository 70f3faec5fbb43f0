/*
 * Maps the host's stem formats to channel sets through one table built on first use, and derives
 * plug-in identifiers for each layout from positions in that table. channelSetForStemFormat finds
 * a format's index in aaxsi::stemFormats() and returns the table entry one past it.
 * channelSetEntry searches the other way, from a set to its entry number, and pluginIDFor uses
 * those numbers to shift two characters of a base identifier. The table's order must therefore
 * stay in step with stemFormats(), or formats get the wrong sets and layouts the wrong
 * identifiers.
 */
#include "HarluneAAXLayouts.h"

#include <cstring>

namespace harlune::aax
{
namespace
{
using Set = juce::AudioChannelSet;

// Builds a set from an explicit list of channel types, for formats that have no ready-made
// factory.
Set withChannels (std::initializer_list<Set::ChannelType> types)
{
    return Set::channelSetWithChannels (juce::Array<Set::ChannelType> (types));
}
} // namespace

const std::array<std::optional<juce::AudioChannelSet>, numChannelSetEntries>& channelSetTable()
{
    // In the order of aaxsi::stemFormats(), after the disabled set. Where the
    // framework has a ready-made set it is used; the height formats it lacks
    // are built from its channel types after their nearest neighbour (5.0.2 is
    // 5.1.2 without LFE, 9.0.4 is 7.0.4 with the two wide fronts, and so on).
    static const std::array<std::optional<Set>, numChannelSetEntries> table {
        Set::disabled(),
        Set::mono(),
        Set::stereo(),
        Set::createLCR(),
        Set::createLCRS(),
        Set::quadraphonic(),
        Set::create5point0(),
        Set::create5point1(),
        Set::create6point0(),
        Set::create6point1(),
        Set::create7point0(),
        Set::create7point1(),
        Set::create7point0SDDS(),
        Set::create7point1SDDS(),
        Set::create7point0point2(),
        Set::create7point1point2(),
        Set::ambisonic (1),
        Set::ambisonic (2),
        Set::ambisonic (3),
        withChannels ({ Set::left, Set::right, Set::centre, Set::leftSurround, Set::rightSurround,
                        Set::topSideLeft, Set::topSideRight }),
        Set::create5point1point2(),
        withChannels ({ Set::left, Set::right, Set::centre, Set::leftSurround, Set::rightSurround,
                        Set::topFrontLeft, Set::topFrontRight, Set::topRearLeft, Set::topRearRight }),
        Set::create5point1point4(),
        Set::create7point0point4(),
        Set::create7point1point4(),
        withChannels ({ Set::left, Set::right, Set::centre, Set::leftSurroundSide, Set::rightSurroundSide,
                        Set::leftSurroundRear, Set::rightSurroundRear, Set::topFrontLeft, Set::topFrontRight,
                        Set::topSideLeft, Set::topSideRight, Set::topRearLeft, Set::topRearRight }),
        Set::create7point1point6(),
        withChannels ({ Set::left, Set::right, Set::centre, Set::leftSurroundSide, Set::rightSurroundSide,
                        Set::leftSurroundRear, Set::rightSurroundRear, Set::wideLeft, Set::wideRight,
                        Set::topFrontLeft, Set::topFrontRight, Set::topRearLeft, Set::topRearRight }),
        withChannels ({ Set::left, Set::right, Set::centre, Set::LFE, Set::leftSurroundSide,
                        Set::rightSurroundSide, Set::leftSurroundRear, Set::rightSurroundRear, Set::wideLeft,
                        Set::wideRight, Set::topFrontLeft, Set::topFrontRight, Set::topRearLeft,
                        Set::topRearRight }),
        withChannels ({ Set::left, Set::right, Set::centre, Set::leftSurroundSide, Set::rightSurroundSide,
                        Set::leftSurroundRear, Set::rightSurroundRear, Set::wideLeft, Set::wideRight,
                        Set::topFrontLeft, Set::topFrontRight, Set::topSideLeft, Set::topSideRight,
                        Set::topRearLeft, Set::topRearRight }),
        Set::create9point1point6(),
        Set::ambisonic (4),
        Set::ambisonic (5),
        std::nullopt,
        std::nullopt,
    };

    // Function-local static: the table is built on the first call and shared by every later call.
    return table;
}

// Linear search, and the first match wins; the disabled set gives 0, and empty entries never
// match.
int channelSetEntry (const juce::AudioChannelSet& set)
{
    const auto& table = channelSetTable();

    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].has_value() && *table[i] == set)
            return (int) i;

    return -1;
}

std::optional<juce::AudioChannelSet> channelSetForStemFormat (aaxsi::StemFormat format)
{
    // No format is returned as the disabled set without a search.
    if (format == aaxsi::stem::none)
        return juce::AudioChannelSet::disabled();

    const auto& formats = aaxsi::stemFormats();

    // If stereo is format 1, entry 2 is returned. A format not in the list gives nothing, and so
    // does an entry that is itself empty.
    for (size_t i = 0; i < formats.size(); ++i)
        if (formats[i].format == format)
            return channelSetTable()[i + 1];

    return std::nullopt;
}

aaxsi::TypeID pluginIDFor (aaxsi::TypeID base, const juce::AudioChannelSet& input,
                           const juce::AudioChannelSet& output)
{
    // 62 characters and the terminating zero: 63 positions in all.
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // sizeof counts the terminating zero as well, so there are 63 positions.
    constexpr int positions = (int) sizeof (alphabet);
    static_assert (positions == 63);

    // The base is unpacked with its highest byte first, so code[0] is the first character.
    char code[4] = { (char) (base >> 24), (char) (base >> 16), (char) (base >> 8), (char) base };

    const auto advance = [] (char& character, int entry)
    {
        if (entry < 0)
            return;

        // memchr rather than strchr: the zero at the end must be findable too.
        const auto* found = static_cast<const char*> (std::memchr (alphabet, character, positions));

        if (found == nullptr)
            return;

        // E.g. 'c' at position 2 with entry 2 becomes 'e'. '9' at position 61 with entry 1 lands
        // on 62, the zero; with entry 2 the sum is 63 and '9' is kept.
        const int moved = (int) (found - alphabet) + entry;

        if (moved < positions)
            character = alphabet[moved];
    };

    // Only the third and fourth characters can change; the first two always come from the base.
    advance (code[2], channelSetEntry (input));
    advance (code[3], channelSetEntry (output));

    return aaxsi::fourCC (code[0], code[1], code[2], code[3]);
}
} // namespace harlune::aax
