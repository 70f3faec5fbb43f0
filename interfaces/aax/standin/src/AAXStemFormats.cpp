#include "aaxsi/AAXTypes.h"

namespace aaxsi
{
// The surround formats a Pro Tools track can have, widest last within each
// family: the classic film formats, then the immersive ones with height
// channels, then ambisonics up to seventh order. Each value encodes its own
// position, so the list and the values cannot drift apart.
const std::array<StemFormatInfo, numStemFormats>& stemFormats() noexcept
{
    static constexpr std::array<StemFormatInfo, numStemFormats> formats {{
        { makeStemFormat (0, 1), "Mono" },
        { makeStemFormat (1, 2), "Stereo" },
        { makeStemFormat (2, 3), "LCR" },
        { makeStemFormat (3, 4), "LCRS" },
        { makeStemFormat (4, 4), "Quad" },
        { makeStemFormat (5, 5), "5.0" },
        { makeStemFormat (6, 6), "5.1" },
        { makeStemFormat (7, 6), "6.0" },
        { makeStemFormat (8, 7), "6.1" },
        { makeStemFormat (9, 7), "7.0 DTS" },
        { makeStemFormat (10, 8), "7.1 DTS" },
        { makeStemFormat (11, 7), "7.0 SDDS" },
        { makeStemFormat (12, 8), "7.1 SDDS" },
        { makeStemFormat (13, 9), "7.0.2" },
        { makeStemFormat (14, 10), "7.1.2" },
        { makeStemFormat (15, 4), "Ambisonics 1st order" },
        { makeStemFormat (16, 9), "Ambisonics 2nd order" },
        { makeStemFormat (17, 16), "Ambisonics 3rd order" },
        { makeStemFormat (18, 7), "5.0.2" },
        { makeStemFormat (19, 8), "5.1.2" },
        { makeStemFormat (20, 9), "5.0.4" },
        { makeStemFormat (21, 10), "5.1.4" },
        { makeStemFormat (22, 11), "7.0.4" },
        { makeStemFormat (23, 12), "7.1.4" },
        { makeStemFormat (24, 13), "7.0.6" },
        { makeStemFormat (25, 14), "7.1.6" },
        { makeStemFormat (26, 13), "9.0.4" },
        { makeStemFormat (27, 14), "9.1.4" },
        { makeStemFormat (28, 15), "9.0.6" },
        { makeStemFormat (29, 16), "9.1.6" },
        { makeStemFormat (30, 25), "Ambisonics 4th order" },
        { makeStemFormat (31, 36), "Ambisonics 5th order" },
        { makeStemFormat (32, 49), "Ambisonics 6th order" },
        { makeStemFormat (33, 64), "Ambisonics 7th order" },
    }};

    static_assert (formats[0].format == stem::mono && formats[1].format == stem::stereo);
    return formats;
}
} // namespace aaxsi
