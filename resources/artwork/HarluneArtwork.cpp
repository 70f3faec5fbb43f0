// Draws Harlune's editor artwork and writes it as PNG files.
//
//   HarluneArtwork [outputFolder] [--preview previewFolder]
//
// Everything is drawn with vector shapes and smooth gradients (no noise), so the film strips stay
// small and every run writes the same bytes. The panel is drawn once without knobs; each knob
// frame is that panel's rectangle with the knob drawn over it, and the lamp and glow images are
// the same panel drawn with the lamp lit or the display lit, cut out at their places. That is
// what keeps every overlay seamless on the background.

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdio>

namespace
{
using namespace juce;

// Both the full panel and each preview are this size. Every knob's bounds, and the lamp, glow and
// badge areas, must lie inside it, because they are cut out of or drawn onto the panel directly.
constexpr int editorWidth = 600;
constexpr int editorHeight = 512;
constexpr int framesPerStrip = 65;

// Where the editor puts things; the artwork has to line up with these exactly.
const Rectangle<int> lampArea { 27, 27, 43, 42 };
const Rectangle<int> logoArea { 327, 19, 251, 49 };
// drawDisplay builds its window inside this rectangle, and glow.png is cut from exactly this
// rectangle. Moving it therefore moves both the artwork and the cut-out together.
const Rectangle<int> glowArea { 71, 382, 260, 124 };
// Only the previews use it, to draw the badge over frame 64.
const Rectangle<int> badgeArea { 570, 6, 24, 24 };

// The knobs' rotary travel, in radians clockwise from twelve o'clock.
constexpr float sweepStart = -0.75f * MathConstants<float>::pi;
// The sweep covers 1.5π radians, or 270 degrees, symmetric about twelve o'clock.
constexpr float sweepEnd = 0.75f * MathConstants<float>::pi;

float angleFor (float proportion) { return sweepStart + (sweepEnd - sweepStart) * proportion; }

// Because screen y grows downwards, angle 0 points straight up and positive angles turn clockwise.
// For example, angle π/2 gives (centre.x + radius, centre.y). This matches the angle convention of
// Path::addCentredArc used for the tracks.
Point<float> polar (Point<float> centre, float radius, float angle)
{
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

//==================================================================================================
// Palette
namespace Palette
{
    // These are the two ends of the panel's vertical gradient in drawPanel.
    const Colour panelTop { 0xff33363c };
    const Colour panelBottom { 0xff1e2024 };
    const Colour print { 0xffc9cdd3 };      // silkscreen lettering
    const Colour printDim { 0xff8a8f97 };
    const Colour accent { 0xffffa733 };     // amber: lamp, value arcs, lit display
    const Colour accentDeep { 0xffc25a0c };
}

//==================================================================================================
// Typefaces: DejaVu from the system when it is there, the framework's default sans-serif otherwise.
struct Typefaces
{
    // Any of these stays null when its file could not be loaded; make() then falls back to the
    // default face.
    Typeface::Ptr light, book, bold, condensedBold;

    // Reads a font file from a fixed system folder. A missing file, a failed read or an empty file
    // only prints a note and returns null, so the artwork still renders, with a different face.
    static Typeface::Ptr load (const char* fileName)
    {
        const File file (String ("/usr/share/fonts/truetype/dejavu/") + fileName);
        MemoryBlock data;

        if (! file.existsAsFile() || ! file.loadFileAsData (data) || data.getSize() == 0)
        {
            std::fprintf (stderr, "note: %s not found, using the default sans-serif face\n", fileName);
            return nullptr;
        }

        return Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    }

    // All four faces are loaded here at once. typefaces() constructs this object only once per
    // run, so each file is read at most once.
    Typefaces()
        : light (load ("DejaVuSans-ExtraLight.ttf")),
          book (load ("DejaVuSans.ttf")),
          bold (load ("DejaVuSans-Bold.ttf")),
          condensedBold (load ("DejaVuSansCondensed-Bold.ttf"))
    {
    }

    // Font (face) takes no height, so the height is set afterwards for both branches. boldFallback
    // keeps the label and maker styles bold when their face is missing. Tracking is passed as
    // JUCE's extra-kerning factor.
    static Font make (const Typeface::Ptr& face, float height, bool boldFallback, float tracking = 0.0f)
    {
        Font f = face != nullptr ? Font (face) : Font (Font::getDefaultSansSerifFontName(), height,
                                                       boldFallback ? Font::bold : Font::plain);
        f.setHeight (height);
        f.setExtraKerningFactor (tracking);
        return f;
    }

    // These are the four text styles used on the panel. Each one pairs a face with a fixed amount
    // of tracking; the maker style is spaced widest at 0.18.
    Font label (float height) const { return make (condensedBold, height, true, 0.12f); }
    Font small (float height) const { return make (book, height, false, 0.06f); }
    Font logo (float height) const { return make (light, height, false, 0.04f); }
    Font maker (float height) const { return make (bold, height, true, 0.18f); }
};

// A function-local static: it is built on the first call, and C++ guarantees that initialisation
// runs only once.
const Typefaces& typefaces()
{
    static const Typefaces faces;
    return faces;
}

// Silkscreen text with a faint shadow underneath, which lifts it off the dark anodising.
void printText (Graphics& g, const String& text, Rectangle<float> area, const Font& font,
                Colour colour, Justification justification = Justification::centred)
{
    // The shadow is drawn first, 1 px lower, and the text goes on top. Only a 1 px dark fringe
    // under each glyph stays visible.
    g.setFont (font);
    g.setColour (Colours::black.withAlpha (0.55f));
    g.drawText (text, area.translated (0.0f, 1.0f), justification, false);
    g.setColour (colour);
    g.drawText (text, area, justification, false);
}

//==================================================================================================
// Panel pieces

void drawGrooveH (Graphics& g, float x1, float x2, float y)
{
    // A dark 1 px line with a faint light line directly below it reads as a cut into the metal.
    // Width and height come from the end points, so x2 must be greater than x1.
    g.setColour (Colours::black.withAlpha (0.45f));
    g.fillRect (x1, y, x2 - x1, 1.0f);
    g.setColour (Colours::white.withAlpha (0.06f));
    g.fillRect (x1, y + 1.0f, x2 - x1, 1.0f);
}

// This is the vertical counterpart of drawGrooveH: the light line sits 1 px to the right of the
// dark one.
void drawGrooveV (Graphics& g, float x, float y1, float y2)
{
    g.setColour (Colours::black.withAlpha (0.45f));
    g.fillRect (x, y1, 1.0f, y2 - y1);
    g.setColour (Colours::white.withAlpha (0.06f));
    g.fillRect (x + 1.0f, y1, 1.0f, y2 - y1);
}

// A rounded opening cut into the panel: dark inside, shaded lip on top, catch-light at the bottom.
void drawRecess (Graphics& g, Rectangle<float> r, float corner, Colour fillTop, Colour fillBottom)
{
    // The light ring is drawn 1 px lower, and the dark ring of the same size is then drawn over it
    // at the proper place. Only the lower 1 px sliver of light survives, as a catch-light under
    // the opening.
    g.setColour (Colours::white.withAlpha (0.07f));
    g.fillRoundedRectangle (r.expanded (1.0f).translated (0.0f, 1.0f), corner + 1.0f);
    g.setColour (Colours::black.withAlpha (0.6f));
    g.fillRoundedRectangle (r.expanded (1.0f), corner + 1.0f);

    // Only the y coordinates of the gradient matter, so x is 0 at both ends and the fill runs from
    // fillTop at the top edge to fillBottom at the bottom.
    g.setGradientFill (ColourGradient (fillTop, 0.0f, r.getY(), fillBottom, 0.0f, r.getBottom(), false));
    g.fillRoundedRectangle (r, corner);

    // inner shadow under the top lip
    Path inside;
    inside.addRoundedRectangle (r, corner);
    // The scoped state undoes the clip when the function returns, so the caller's clip region is
    // not narrowed by the recess.
    Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (inside);
    // The shadow fades from 55 % black at the top edge to nothing 5 px lower.
    g.setGradientFill (ColourGradient (Colours::black.withAlpha (0.55f), 0.0f, r.getY(),
                                       Colours::transparentBlack, 0.0f, r.getY() + 5.0f, false));
    g.fillRect (r);
}

// The dark window the plug-in prints a knob's value into.
void drawReadout (Graphics& g, Rectangle<float> r)
{
    // The value window is a recess with a 3 px corner plus a faint glass sheen over its upper
    // half.
    drawRecess (g, r, 3.0f, Colour (0xff07080a), Colour (0xff131519));
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.05f), 0.0f, r.getY(),
                                       Colours::white.withAlpha (0.0f), 0.0f, r.getCentreY(), false));
    // The sheen is inset by 1 px so it stays inside the recess outline and does not brighten the
    // dark lip.
    g.fillRoundedRectangle (r.reduced (1.0f).withHeight (r.getHeight() * 0.5f), 2.0f);
}

//==================================================================================================
// Enable lamp: a jewel in a chrome bezel, centred in the lamp area.

void drawLamp (Graphics& g, bool lit)
{
    // With lampArea at (27, 27, 43, 42), the centre is (48.5, 48). Every lamp shape is centred
    // there.
    const auto c = lampArea.toFloat().getCentre();
    // These are radii. The bezel is 29 px across and the lens 21 px, so both fit inside the 43 by
    // 42 area.
    const float bezel = 14.5f, lens = 10.5f;

    if (lit)
    {
        // halo on the panel around the bezel, fading out well inside the lamp area
        ColourGradient halo (Palette::accent.withAlpha (0.42f), c.x, c.y,
                             Palette::accent.withAlpha (0.0f), c.x + 20.5f, c.y, true);
        halo.addColour (0.55, Palette::accent.withAlpha (0.28f));
        g.setGradientFill (halo);
        // The ellipse is 41 px across, twice the gradient's 20.5 px radius, so the halo reaches
        // zero alpha exactly at the ellipse's rim and leaves no hard edge. The ellipse spans x 28
        // to 69 and y 27.5 to 68.5, inside lampArea. This keeps every lit-only pixel inside the
        // area that lamp.png is cut from.
        g.fillEllipse (Rectangle<float> (41.0f, 41.0f).withCentre (c));
    }

    // A soft shadow, 3 px wider than the bezel and 1 px lower, seats the bezel in the panel.
    g.setColour (Colours::black.withAlpha (0.5f));
    g.fillEllipse (Rectangle<float> (bezel * 2.0f + 3.0f, bezel * 2.0f + 3.0f).withCentre (c.translated (0.0f, 1.0f)));

    // The outer ring is light at the top and dark at the bottom. The ring 2.5 px inside it is
    // shaded the other way round, and that pair of opposite gradients reads as a bevelled chrome
    // rim.
    g.setGradientFill (ColourGradient (Colour (0xffe4e7ec), c.x, c.y - bezel,
                                       Colour (0xff3b3e44), c.x, c.y + bezel, false));
    g.fillEllipse (Rectangle<float> (bezel * 2.0f, bezel * 2.0f).withCentre (c));
    g.setGradientFill (ColourGradient (Colour (0xff44474d), c.x, c.y - bezel,
                                       Colour (0xffc9ccd2), c.x, c.y + bezel, false));
    g.fillEllipse (Rectangle<float> (bezel * 2.0f - 5.0f, bezel * 2.0f - 5.0f).withCentre (c));

    const auto lensBox = Rectangle<float> (lens * 2.0f, lens * 2.0f).withCentre (c);

    if (lit)
    {
        // Lit: a radial gradient centred slightly above and left of the middle, running from
        // near-white through a brightened accent at 0.45 to accentDeep at the lens radius.
        ColourGradient glowFill (Colour (0xfffff6d8), c.x - 1.0f, c.y - 2.0f,
                                 Palette::accentDeep, c.x + lens, c.y, true);
        glowFill.addColour (0.45, Palette::accent.brighter (0.2f));
        g.setGradientFill (glowFill);
    }
    else
    {
        // Unlit: a dark radial gradient, so the jewel still reads as coloured glass when it is
        // off.
        ColourGradient dark (Colour (0xff4a2a12), c.x, c.y - 3.0f, Colour (0xff170b04), c.x + lens, c.y, true);
        g.setGradientFill (dark);
    }

    g.fillEllipse (lensBox);

    // facets: a few faint concentric rings like a moulded jewel
    g.setColour ((lit ? Colours::white : Palette::accent).withAlpha (lit ? 0.22f : 0.08f));
    g.drawEllipse (lensBox.reduced (3.5f), 0.8f);
    g.drawEllipse (lensBox.reduced (6.5f), 0.8f);

    // A dark outline separates the lens from the inner bezel ring.
    g.setColour (Colours::black.withAlpha (0.5f));
    g.drawEllipse (lensBox, 1.0f);

    // specular highlight
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (lit ? 0.75f : 0.45f), c.x - 3.0f, c.y - 8.0f,
                                       Colours::white.withAlpha (0.0f), c.x - 3.0f, c.y - 1.0f, false));
    // The highlight is an 11 by 7 ellipse centred 2.5 px left of and 5 px above the lens centre.
    // Its gradient fades out from y c-8 to c-1, so its lower part is almost clear.
    g.fillEllipse (Rectangle<float> (11.0f, 7.0f).withCentre (c.translated (-2.5f, -5.0f)));
}

//==================================================================================================
// The display under the Amount knob: a crossover picture of the three bands behind dark glass.
// It is only printed faintly until the plug-in is enabled; then the backlight comes up.

float bandLevel (int band, double f)
{
    // fourth-order crossover shapes at 500 Hz and 4 kHz, as magnitude
    auto lp = [] (double x, double fc) { const double r = std::pow (x / fc, 4.0); return 1.0 / std::sqrt (1.0 + r); };
    // lp is 1/√(1 + (f/fc)^4) and hp is √(r/(1 + r)), so lp² + hp² = 1 everywhere. At f = fc both
    // equal 1/√2, about -3 dB. At 1 kHz, lp for 500 Hz gives r = 16 and a magnitude of 1/√17,
    // about 0.24.
    auto hp = [] (double x, double fc) { const double r = std::pow (x / fc, 4.0); return std::sqrt (r / (1.0 + r)); };

    // Band 0 is the low band and band 1 the mid band, as the product of a high-pass at 500 Hz and
    // a low-pass at 4 kHz. Any other value draws the high band.
    if (band == 0) return (float) lp (f, 500.0);
    if (band == 1) return (float) (hp (f, 500.0) * lp (f, 4000.0));
    return (float) hp (f, 4000.0);
}

void drawDisplay (Graphics& g, bool lit)
{
    // glowArea (71, 382, 260, 124) becomes a window at (85, 394, 232, 100). The screen is then
    // (92, 400, 218, 88), and the plot (102, 409, 198, 58).
    const auto window = glowArea.toFloat().reduced (14.0f, 12.0f);
    drawRecess (g, window, 6.0f, Colour (0xff090a0c), Colour (0xff101215));

    const auto screen = window.reduced (7.0f, 6.0f);
    Path screenShape;
    screenShape.addRoundedRectangle (screen, 3.0f);

    // From here to the end of the function, drawing is clipped to the rounded screen. The scoped
    // state restores the caller's clip afterwards.
    Graphics::ScopedSaveState save (g);
    g.reduceClipRegion (screenShape);

    // Lit: a radial backlight that is warmest at the bottom centre and dark 10 px above the
    // screen's top. Unlit: a plain, almost flat vertical gradient.
    if (lit)
    {
        ColourGradient back (Colour (0xff3a220b), screen.getCentreX(), screen.getBottom(),
                             Colour (0xff0d0805), screen.getCentreX(), screen.getY() - 10.0f, true);
        g.setGradientFill (back);
    }
    else
    {
        g.setGradientFill (ColourGradient (Colour (0xff111316), 0.0f, screen.getY(),
                                           Colour (0xff0c0d10), 0.0f, screen.getBottom(), false));
    }

    g.fillRect (screen);

    const auto plot = screen.reduced (10.0f, 9.0f).withTrimmedBottom (12.0f);
    const double fLow = 20.0, fHigh = 20000.0;
    // Logarithmic frequency axis: 20 Hz maps to the plot's left edge and 20 kHz to its right edge.
    // The middle falls at √(20 × 20000), about 632 Hz.
    auto xFor = [&] (double f) { return plot.getX() + plot.getWidth() * (float) (std::log (f / fLow) / std::log (fHigh / fLow)); };
    auto yFor = [&] (float magnitude)
    {
        // 0 dB sits a little below the top; the curves run out of the bottom and are cut off there
        const float db = jmax (-60.0f, 20.0f * std::log10 (jmax (magnitude, 1.0e-4f)));
        // Magnitudes are floored at 1e-4 and then at -60 dB. The plotted range runs from +4 dB at
        // the top to -32 dB at the bottom, since (-32 - 4) / -36 = 1. 0 dB lands 4/36 of the
        // height down, and -60 dB lands 1.78 heights down, outside the clip.
        return plot.getY() + plot.getHeight() * ((db - 4.0f) / -36.0f);
    };

    // grid: decades and the two crossover points
    const Colour gridColour = lit ? Palette::accent.withAlpha (0.16f) : Colours::white.withAlpha (0.05f);
    g.setColour (gridColour);

    // Vertical grid lines mark the three inner decades: 100 Hz, 1 kHz and 10 kHz.
    for (double f : { 100.0, 1000.0, 10000.0 })
        g.fillRect (Rectangle<float> (xFor (f), plot.getY(), 1.0f, plot.getHeight()));

    // Horizontal lines at one third and two thirds of the height. They fall at -8 dB and -20 dB,
    // 12 dB apart.
    for (int i = 1; i < 3; ++i)
        g.fillRect (Rectangle<float> (plot.getX(), plot.getY() + plot.getHeight() * (float) i / 3.0f, plot.getWidth(), 1.0f));

    // The dash pattern is 2 px on, 2 px off. The count passed below is the number of entries in
    // this array.
    const float dash[] = { 2.0f, 2.0f };

    for (double f : { 500.0, 4000.0 })
    {
        Path line;
        line.startNewSubPath (xFor (f) + 0.5f, plot.getY());
        // The dashed crossover line runs 3 px past the plot's bottom, into the legend band, so it
        // points at the gap between two legend words.
        line.lineTo (xFor (f) + 0.5f, plot.getBottom() + 3.0f);
        Path dashed;
        PathStrokeType (1.0f).createDashedStroke (dashed, line, dash, 2);
        g.setColour (lit ? Palette::accent.withAlpha (0.5f) : Colours::white.withAlpha (0.09f));
        g.fillPath (dashed);
    }

    // the three band curves
    g.saveState();
    // The clip reaches 6 px above the plot. This keeps the 0 dB plateau and its 6 px wide glow
    // stroke from being cut flat at the top.
    g.reduceClipRegion (plot.withTrimmedTop (-6.0f).toNearestInt());

    for (int band = 0; band < 3; ++band)
    {
        Path curve;
        bool first = true;

        // There are 241 points spaced evenly on the log axis: i = 0 is 20 Hz and i = 240 is 20
        // kHz.
        for (int i = 0; i <= 240; ++i)
        {
            const double f = fLow * std::pow (fHigh / fLow, i / 240.0);
            const Point<float> p (xFor (f), yFor (bandLevel (band, f)));

            if (first) curve.startNewSubPath (p);
            else       curve.lineTo (p);

            first = false;
        }

        // The fill closes the curve 10 px below the plot. The clip cuts it at the plot's bottom,
        // so the fill shows no closing edge.
        Path area (curve);
        area.lineTo (plot.getRight(), plot.getBottom() + 10.0f);
        area.lineTo (plot.getX(), plot.getBottom() + 10.0f);
        area.closeSubPath();

        // Lit curves are stroked three times, widest and faintest first (6, 3.2, then 1.4 px), so
        // they look backlit.
        if (lit)
        {
            g.setGradientFill (ColourGradient (Palette::accent.withAlpha (0.30f), 0.0f, plot.getY(),
                                               Palette::accent.withAlpha (0.02f), 0.0f, plot.getBottom(), false));
            g.fillPath (area);
            g.setColour (Palette::accent.withAlpha (0.16f));
            g.strokePath (curve, PathStrokeType (6.0f, PathStrokeType::curved, PathStrokeType::rounded));
            g.setColour (Palette::accent.withAlpha (0.35f));
            g.strokePath (curve, PathStrokeType (3.2f, PathStrokeType::curved, PathStrokeType::rounded));
            g.setColour (Colour (0xffffdfa6));
            g.strokePath (curve, PathStrokeType (1.4f, PathStrokeType::curved, PathStrokeType::rounded));
        }
        else
        {
            g.setColour (Colours::white.withAlpha (0.13f));
            g.strokePath (curve, PathStrokeType (1.3f, PathStrokeType::curved, PathStrokeType::rounded));
        }
    }

    g.restoreState();

    // legend under the plot
    const Font legend = typefaces().small (9.0f);
    const Colour legendColour = lit ? Colour (0xffffc777) : Colours::white.withAlpha (0.18f);
    const float legendY = plot.getBottom() + 3.0f;
    g.setFont (legend);
    g.setColour (legendColour);
    g.drawText ("LOW", Rectangle<float> (plot.getX(), legendY, xFor (500.0) - plot.getX() - 4.0f, 10.0f), Justification::centred, false);
    g.drawText ("MID", Rectangle<float> (xFor (500.0), legendY, xFor (4000.0) - xFor (500.0), 10.0f), Justification::centred, false);
    g.drawText ("HIGH", Rectangle<float> (xFor (4000.0) + 4.0f, legendY, plot.getRight() - xFor (4000.0) - 4.0f, 10.0f), Justification::centred, false);

    // glass: a soft sheen over the upper half
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.07f), 0.0f, screen.getY(),
                                       Colours::white.withAlpha (0.0f), 0.0f, screen.getCentreY(), false));
    // The sheen is drawn last so it lies over the curves and legend, like the glass in front of
    // them.
    g.fillRect (screen.withHeight (screen.getHeight() * 0.5f));
}

//==================================================================================================
// The panel without knobs.

struct KnobLayout
{
    const char* name;
    Rectangle<int> bounds;      // in the editor
    Point<float> centre;        // in the frame
    float radius;               // outer radius of the knob's skirt
    // A bipolar knob's value arc starts at twelve o'clock instead of the sweep start, and its
    // middle tick is printed in the accent colour.
    bool bipolar;
    int majorTicks;             // marks on the scale, ends included
    // The number of tick intervals per major step. With 1, every tick is major.
    int minorPerMajor;
    // Only the first two entries are used when the count differs from majorTicks.
    StringArray scaleLabels;    // printed at the major ticks (empty: only at the ends)
    Rectangle<float> readout;   // in the frame
    Rectangle<float> label;     // in the frame
    // A 0..1 proportion, used only for the knobs painted into the background image.
    float defaultValue;
};

std::vector<KnobLayout> knobLayouts()
{
    // A new vector is built on every call. Its order must match stripNames in main and the strips
    // array in writePreviews, where index 2 is treated as the dB knob. AMOUNT, with radius 79, is
    // the only knob over the 60 px "big" threshold.
    return {
        { "AMOUNT", { 57, 86, 289, 283 }, { 144.5f, 130.0f }, 79.0f, false, 11, 4,
          StringArray { "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10" },
          { 110.0f, 241.0f, 66.0f, 22.0f }, { 94.5f, 267.0f, 100.0f, 13.0f }, 0.5f },
        { "SNAP", { 417, 86, 156, 159 }, { 78.0f, 59.0f }, 35.0f, false, 11, 1,
          StringArray { "0", "10" },
          { 47.0f, 117.0f, 62.0f, 22.0f }, { 28.0f, 143.0f, 100.0f, 12.0f }, 0.6f },
        { "OUTPUT", { 413, 267, 164, 163 }, { 80.0f, 62.0f }, 35.0f, true, 13, 1,
          StringArray { "-6", "+6" },
          { 45.0f, 121.0f, 68.0f, 22.0f }, { 30.0f, 147.0f, 100.0f, 12.0f }, 0.5f },
    };
}

// Scale, value track, readout and label of one knob: the parts that never move, drawn onto the
// panel in editor coordinates.
void drawKnobSurround (Graphics& g, const KnobLayout& k)
{
    // Layout centres, readouts and labels are in frame coordinates. Adding the bounds' origin
    // moves them onto the panel; AMOUNT's centre becomes (201.5, 216).
    const auto origin = k.bounds.getPosition().toFloat();
    const auto c = k.centre + origin;
    const bool big = k.radius > 60.0f;

    // For AMOUNT, the track radius is 89, ticks run from 94 out to 102 and the labels sit at 113.
    // For the small knobs, the track radius is 41 and ticks run from 46 to 52.
    const float trackRadius = k.radius + (big ? 10.0f : 6.0f);
    const float tickInner = trackRadius + 5.0f;
    const float tickOuter = tickInner + (big ? 8.0f : 6.0f);

    // recessed track the value arc lights up in
    Path track;
    track.addCentredArc (c.x, c.y, trackRadius, trackRadius, 0.0f, sweepStart, sweepEnd, true);
    g.setColour (Colours::white.withAlpha (0.06f));
    // A faint light copy is drawn 1 px lower and 1 px wider, then the dark track goes over it.
    // This leaves a catch-light under the groove, like drawRecess.
    g.strokePath (track, PathStrokeType (big ? 6.0f : 5.0f, PathStrokeType::curved, PathStrokeType::rounded),
                  AffineTransform::translation (0.0f, 1.0f));
    g.setColour (Colour (0xff0b0c0e));
    g.strokePath (track, PathStrokeType (big ? 5.0f : 4.0f, PathStrokeType::curved, PathStrokeType::rounded));

    // ticks
    const int steps = (k.majorTicks - 1) * k.minorPerMajor;

    // steps = (majorTicks - 1) × minorPerMajor. AMOUNT gives 10 × 4 = 40 intervals, so 41 ticks
    // with every 4th major. SNAP gives 10 and OUTPUT 12, all major.
    for (int i = 0; i <= steps; ++i)
    {
        const bool major = i % k.minorPerMajor == 0;
        // With OUTPUT's 12 steps, i = 6 is the centre mark. It lands at angle 0 because 6/12 =
        // 0.5.
        const bool centreMark = k.bipolar && i * 2 == steps;
        const float a = angleFor ((float) i / (float) steps);
        // Minor ticks reach 55 % of the way out; for AMOUNT they end at radius 98.4 instead of
        // 102.
        const float outer = major ? tickOuter : tickInner + (tickOuter - tickInner) * 0.55f;
        Line<float> line (polar (c, tickInner, a), polar (c, outer, a));

        // A dark copy 1 px lower gives each tick the same lifted look as the printed text.
        g.setColour (Colours::black.withAlpha (0.5f));
        g.drawLine (line.getStart().x, line.getStart().y + 1.0f, line.getEnd().x, line.getEnd().y + 1.0f,
                    major ? 2.0f : 1.2f);
        g.setColour (centreMark ? Palette::accent : (major ? Palette::print : Palette::printDim));
        g.drawLine (line, major ? (centreMark ? 2.4f : 1.8f) : 1.1f);
    }

    // scale numbers
    const Font numberFont = typefaces().label (big ? 12.0f : 10.5f);

    // When there is a label for every major tick, each label sits at its tick's angle. Otherwise
    // only the two ends are labelled.
    if (k.scaleLabels.size() == k.majorTicks)
    {
        for (int i = 0; i < k.majorTicks; ++i)
        {
            const float a = angleFor ((float) i / (float) (k.majorTicks - 1));
            const auto p = polar (c, tickOuter + 11.0f, a);
            printText (g, k.scaleLabels[i], Rectangle<float> (30.0f, 14.0f).withCentre (p), numberFont, Palette::print);
        }
    }
    else
    {
        for (int end = 0; end < 2; ++end)
        {
            const float a = end == 0 ? sweepStart : sweepEnd;
            // End labels sit 4 px past the ticks, then move 8 px down and 5 px outward (left for
            // the start, right for the end). This clears them from the last tick.
            const auto p = polar (c, tickOuter + 4.0f, a).translated (end == 0 ? -5.0f : 5.0f, 8.0f);
            printText (g, k.scaleLabels[end], Rectangle<float> (30.0f, 13.0f).withCentre (p), numberFont, Palette::print);
        }
    }

    // Readout and label rectangles are stored in frame coordinates, so the origin is added here,
    // as for the centre.
    drawReadout (g, k.readout + origin);
    printText (g, k.name, k.label + origin, typefaces().label (big ? 13.0f : 11.5f), Palette::print);
}

// The disc around c1 with the disc around c2 taken out of it (the two circles must intersect).
Path makeCrescent (Point<float> c1, float r1, Point<float> c2, float r2)
{
    // a is the distance from c1 along the axis to the chord joining the two intersections, and h
    // is half that chord. In drawLogo, r1 = 11, r2 = 9.5 and d = √37.25 ≈ 6.10, which give a ≈
    // 5.57 and h ≈ 9.49.
    const auto axis = c2 - c1;
    const float d = axis.getDistanceFromOrigin();
    const auto u = axis / d;
    const Point<float> across (-u.y, u.x);
    const float a = (r1 * r1 - r2 * r2 + d * d) / (2.0f * d);
    const float h = std::sqrt (r1 * r1 - a * a);
    const auto hornA = c1 + u * a + across * h;
    const auto hornB = c1 + u * a - across * h;

    // angles in the usual maths sense, measured from each centre
    auto angleOf = [] (Point<float> centre, Point<float> p) { return std::atan2 (p.y - centre.y, p.x - centre.x); };
    const float away = std::atan2 (-u.y, -u.x);   // from either centre, the side facing away from the bite

    auto wrapped = [] (float x)
    {
        while (x > MathConstants<float>::pi)   x -= MathConstants<float>::twoPi;
        while (x <= -MathConstants<float>::pi) x += MathConstants<float>::twoPi;
        return x;
    };

    // each boundary runs from horn A to horn B on the side that passes through "away"
    auto arc = [&] (Point<float> centre, float radius, std::vector<Point<float>>& points)
    {
        // Each horn angle is turned into an offset from "away", wrapped into (-π, π]. The horns
        // lie on opposite sides of the axis, so one offset is positive and one negative, and
        // sweeping between them crosses 0, the away side. The arc therefore never runs through the
        // bite.
        const float from = wrapped (angleOf (centre, hornA) - away);
        const float to = wrapped (angleOf (centre, hornB) - away);

        // Each boundary is approximated by 97 points, enough for a smooth 11 px emblem.
        for (int i = 0; i <= 96; ++i)
        {
            const float t = away + from + (to - from) * (float) i / 96.0f;
            points.push_back ({ centre.x + radius * std::cos (t), centre.y + radius * std::sin (t) });
        }
    };

    std::vector<Point<float>> outer, inner;
    arc (c1, r1, outer);
    arc (c2, r2, inner);

    Path p;
    // The outer arc is traced from horn A to horn B, and the inner arc backwards from B to A. The
    // outline goes round once and closes at horn A.
    p.startNewSubPath (outer.front());

    for (auto& q : outer)
        p.lineTo (q);

    for (auto it = inner.rbegin(); it != inner.rend(); ++it)
        p.lineTo (*it);

    p.closeSubPath();
    return p;
}

void drawLogo (Graphics& g)
{
    // The plate spans x 329 to 566. The badge starts at x 570, so the plate stays clear of it.
    const auto plate = Rectangle<float> (329.0f, 21.0f, 237.0f, 45.0f);   // inside the logo area, clear of the badge

    // The drop shadow is drawn before the plate and spreads 6 px, offset 2 px down.
    DropShadow (Colours::black.withAlpha (0.6f), 6, { 0, 2 }).drawForRectangle (g, plate.toNearestInt());
    g.setGradientFill (ColourGradient (Colour (0xff16171a), 0.0f, plate.getY(), Colour (0xff0c0d0f), 0.0f, plate.getBottom(), false));
    g.fillRoundedRectangle (plate, 4.0f);
    g.setColour (Colours::white.withAlpha (0.10f));
    g.drawRoundedRectangle (plate.reduced (0.5f), 4.0f, 1.0f);
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.06f), 0.0f, plate.getY(),
                                       Colours::white.withAlpha (0.0f), 0.0f, plate.getCentreY(), false));
    g.fillRoundedRectangle (plate.reduced (1.0f).withHeight (plate.getHeight() * 0.5f), 3.0f);

    // crescent emblem
    const Point<float> moon (plate.getX() + 22.0f, plate.getCentreY());
    // The gradient runs from a pale top-left to accentDeep at the bottom right, across the emblem.
    g.setGradientFill (ColourGradient (Colour (0xffffd089), moon.x - 8.0f, moon.y - 8.0f,
                                       Palette::accentDeep, moon.x + 6.0f, moon.y + 10.0f, false));
    // The bite circle is offset 5 px right and 3.5 px up, with radius 9.5. Since 1.5 < d ≈ 6.1 <
    // 20.5, the circles intersect, as makeCrescent requires.
    g.fillPath (makeCrescent (moon, 11.0f, moon.translated (5.0f, -3.5f), 9.5f));

    // maker's name and a short description stacked at the right, the product name filling the rest
    const Font makerFont = typefaces().maker (9.0f);
    const Font descriptionFont = typefaces().small (7.5f);
    const String maker ("KAVRO-AUDIO"), description ("3-BAND DYNAMICS");
    // The stack is as wide as the wider of its two strings, rounded up. It sits 11 px in from the
    // plate's right and top edges and is 45 - 22 = 23 px tall.
    const float stackWidth = std::ceil (jmax (makerFont.getStringWidthFloat (maker),
                                              descriptionFont.getStringWidthFloat (description)));
    const auto stack = Rectangle<float> (plate.getRight() - 11.0f - stackWidth, plate.getY() + 11.0f,
                                         stackWidth + 2.0f, plate.getHeight() - 22.0f);

    g.setFont (makerFont);
    g.setColour (Palette::accent);
    // The top 55 % of the stack holds the maker line; the remaining 45 % holds the description.
    g.drawText (maker, stack.withHeight (stack.getHeight() * 0.55f), Justification::centredLeft, false);
    g.setFont (descriptionFont);
    g.setColour (Palette::printDim);
    g.drawText (description, stack.withTrimmedTop (stack.getHeight() * 0.55f), Justification::centredLeft, false);

    // The divider sits 9 px left of the stack. The product name has to fit between the emblem and
    // 9 px before the divider.
    const float dividerX = stack.getX() - 9.0f;
    g.setColour (Colours::white.withAlpha (0.14f));
    g.fillRect (Rectangle<float> (dividerX, plate.getY() + 10.0f, 1.0f, plate.getHeight() - 20.0f));

    // With the moon at x 351, the name starts at x 367.
    const float nameX = moon.x + 16.0f;
    const float room = dividerX - 9.0f - nameX;
    Font name = typefaces().logo (30.0f);

    // Starting at 30 px, the height drops by 0.5 px until the word fits in room. It stops at 12 px
    // even if the word is still wider than that.
    while (name.getStringWidthFloat ("Harlune") > room && name.getHeight() > 12.0f)
        name.setHeight (name.getHeight() - 0.5f);

    g.setFont (name);
    g.setColour (Colour (0xffeceef1));
    // The text box is 4 px wider than room, and ellipsis shortening is off, so the fitted word is
    // drawn whole.
    g.drawText ("Harlune", Rectangle<float> (nameX, plate.getY() + 1.0f, room + 4.0f, plate.getHeight() - 2.0f),
                Justification::centredLeft, false);
}

void drawPanel (Graphics& g, bool lampLit, bool displayLit)
{
    const auto whole = Rectangle<float> (0.0f, 0.0f, (float) editorWidth, (float) editorHeight);

    // anodised face: a gentle top-to-bottom fall-off with a broad sheen near the top
    g.setGradientFill (ColourGradient (Palette::panelTop, 0.0f, 0.0f, Palette::panelBottom, 0.0f, (float) editorHeight, false));
    g.fillRect (whole);
    {
        // A radial sheen centred 60 px above the panel's top middle fades out over 420 px. Only
        // its lower rim falls on the panel.
        ColourGradient sheen (Colours::white.withAlpha (0.05f), 300.0f, -60.0f,
                              Colours::white.withAlpha (0.0f), 300.0f + 420.0f, -60.0f, true);
        g.setGradientFill (sheen);
        g.fillRect (whole);
    }

    // bevelled edge
    g.setColour (Colours::white.withAlpha (0.10f));
    // Light lines run along the inner top and left edges, and dark lines along the bottom and
    // right, then a near-black 1 px outline goes round everything. Together they give a bevelled
    // edge.
    g.fillRect (1.0f, 1.0f, whole.getWidth() - 2.0f, 1.0f);
    g.fillRect (1.0f, 1.0f, 1.0f, whole.getHeight() - 2.0f);
    g.setColour (Colours::black.withAlpha (0.35f));
    g.fillRect (1.0f, whole.getHeight() - 2.0f, whole.getWidth() - 2.0f, 1.0f);
    g.fillRect (whole.getWidth() - 2.0f, 1.0f, 1.0f, whole.getHeight() - 2.0f);
    g.setColour (Colour (0xff0e0f11));
    g.drawRect (whole, 1.0f);

    // sections
    drawGrooveH (g, 14.0f, 586.0f, 78.0f);
    // The horizontal groove at y 78 divides the header from the controls. The vertical one at x
    // 380 falls between AMOUNT (ending at x 346) and the small knobs (starting at x 413).
    drawGrooveV (g, 380.0f, 92.0f, 498.0f);

    // Everything that depends on lampLit lies inside lampArea, and everything that depends on
    // displayLit lies inside glowArea. This is why the lamp and glow cut-outs match the unlit
    // background pixel for pixel outside the lit parts.
    drawLamp (g, lampLit);
    printText (g, "ENABLE", Rectangle<float> (78.0f, 41.0f, 80.0f, 14.0f), typefaces().label (11.5f),
               Palette::print, Justification::centredLeft);

    drawLogo (g);

    for (const auto& k : knobLayouts())
        drawKnobSurround (g, k);

    drawDisplay (g, displayLit);

}

//==================================================================================================
// The knob itself, in frame coordinates.

// Spun-aluminium top: a conical sheen, computed per pixel because the renderer has no conic
// gradient. The light does not turn with the knob, so one image serves every frame.
Image makeCap (float radius)
{
    // The image is the cap's diameter rounded up plus a 2 px margin. AMOUNT's cap radius of 63.2
    // gives 129 px; the small knobs' radius of 28 gives 58 px.
    const int size = (int) std::ceil (radius * 2.0f) + 2;
    Image cap (Image::ARGB, size, size, true);
    const float centre = (float) size * 0.5f;
    const float lightAngle = -2.36f;    // upper left, in screen orientation

    Image::BitmapData pixels (cap, Image::BitmapData::writeOnly);

    for (int y = 0; y < size; ++y)
    {
        for (int x = 0; x < size; ++x)
        {
            // coverage from a 4x4 grid of samples, so the rim is anti-aliased
            float coverage = 0.0f, shade = 0.0f;

            for (int sy = 0; sy < 4; ++sy)
            {
                for (int sx = 0; sx < 4; ++sx)
                {
                    // The 16 sample points sit at quarter-pixel offsets 0.125, 0.375, 0.625 and
                    // 0.875 inside each pixel.
                    const float dx = (float) x + ((float) sx + 0.5f) * 0.25f - centre;
                    const float dy = (float) y + ((float) sy + 0.5f) * 0.25f - centre;
                    const float r = std::sqrt (dx * dx + dy * dy);

                    if (r > radius)
                        continue;

                    const float a = std::atan2 (dy, dx) - lightAngle;
                    // The angle is measured from the light axis. cos 2a gives two bright lobes
                    // facing each other across the cap: at a = 0 or π, l = 0.60 + 0.17 + 0.06 =
                    // 0.83. Across the light, at a = π/2, l = 0.60 - 0.17 + 0.06 = 0.49. cos 4a
                    // adds finer banding.
                    float l = 0.60f + 0.17f * std::cos (2.0f * a) + 0.06f * std::cos (4.0f * a);
                    // dy is negative above the centre, so the top gains up to +0.05 and the bottom
                    // loses up to 0.05.
                    l += 0.05f * (dy / radius) * -1.0f;          // a little brighter towards the top
                    // The sixth power keeps the roll-off near the rim. At half the radius it is
                    // only 0.06 / 64, about 0.001.
                    l -= 0.06f * std::pow (r / radius, 6.0f);    // the edge rolls off
                    coverage += 1.0f;
                    shade += l;
                }
            }

            // The image was created cleared, so pixels with no covered samples stay fully
            // transparent.
            if (coverage <= 0.0f)
                continue;

            const float l = jlimit (0.0f, 1.0f, shade / coverage);
            // Alpha is the covered fraction of the 16 samples; a rim pixel with 8 covered gets
            // 0.5. Red and green are scaled slightly below blue, giving a faintly cool grey.
            const auto colour = Colour::fromFloatRGBA (l * 0.965f, l * 0.975f, l, coverage / 16.0f);
            pixels.setPixelColour (x, y, colour);
        }
    }

    return cap;
}

struct KnobRenderer
{
    KnobLayout layout;
    float capRadius;
    Image cap;

    // The cap is 80 % of the skirt radius. It is rendered once per renderer and reused for every
    // frame, since its shading does not turn with the knob.
    explicit KnobRenderer (const KnobLayout& k)
        : layout (k), capRadius (k.radius * 0.80f), cap (makeCap (capRadius))
    {
    }

    // Draws in frame coordinates, so the caller must move the origin to the frame's top-left. The
    // proportion is 0..1 along the sweep.
    void draw (Graphics& g, float proportion) const
    {
        const auto c = layout.centre;
        const float R = layout.radius;
        const bool big = R > 60.0f;
        const float angle = angleFor (proportion);

        // value arc in the track
        const float trackRadius = R + (big ? 10.0f : 6.0f);
        // A unipolar arc starts at the sweep start, and a bipolar arc at twelve o'clock.
        const float from = layout.bipolar ? 0.0f : sweepStart;

        // When the value sits on the arc's start, no arc is drawn. Examples are frame 0 of a
        // unipolar knob and frame 32 of OUTPUT.
        if (std::abs (angle - from) > 0.001f)
        {
            Path arc;
            // jmin and jmax order the angles, so a bipolar value left of centre draws the arc from
            // the value up to twelve o'clock.
            arc.addCentredArc (c.x, c.y, trackRadius, trackRadius, 0.0f, jmin (from, angle), jmax (from, angle), true);
            g.setColour (Palette::accent.withAlpha (0.22f));
            g.strokePath (arc, PathStrokeType (big ? 6.0f : 5.0f, PathStrokeType::curved, PathStrokeType::rounded));
            g.setColour (Palette::accent);
            g.strokePath (arc, PathStrokeType (big ? 2.6f : 2.0f, PathStrokeType::curved, PathStrokeType::rounded));
        }

        // shadow on the panel
        Path body;
        body.addEllipse (Rectangle<float> (R * 2.0f, R * 2.0f).withCentre (c));
        // The shadow is drawn before the skirt, so only the part falling outside the body shows on
        // the panel.
        DropShadow (Colours::black.withAlpha (0.7f), big ? 12 : 8, { 0, big ? 5 : 3 }).drawForPath (g, body);

        // skirt: dark, fluted, turning with the knob
        g.setGradientFill (ColourGradient (Colour (0xff4a4d53), c.x, c.y - R, Colour (0xff141517), c.x, c.y + R, false));
        g.fillPath (body);
        g.setGradientFill (ColourGradient (Colour (0xff2a2c30), c.x, c.y, Colour (0xff1a1b1e), c.x + R, c.y, true));
        g.fillEllipse (Rectangle<float> (R * 2.0f - 3.0f, R * 2.0f - 3.0f).withCentre (c));

        // Each flute has a light ridge and, half a flute further round, a dark groove. All flutes
        // are offset by the knob angle, so the fluting turns from frame to frame.
        const int flutes = big ? 48 : 28;
        const float fluteInner = capRadius + 1.5f;

        for (int i = 0; i < flutes; ++i)
        {
            const float a = angle + MathConstants<float>::twoPi * (float) i / (float) flutes;
            // ridges facing the light (up) catch it; the ones facing down stay dark
            const float facing = 0.5f - 0.5f * std::cos (a);   // 0 at the top edge, 1 at the bottom
            g.setColour (Colours::white.withAlpha (0.05f + 0.13f * (1.0f - facing)));
            g.drawLine (Line<float> (polar (c, fluteInner, a), polar (c, R - 2.0f, a)), big ? 1.6f : 1.2f);
            // Half a flute spacing further on, so each dark groove falls midway between two
            // ridges.
            const float b = a + MathConstants<float>::pi / (float) flutes;
            g.setColour (Colours::black.withAlpha (0.45f));
            g.drawLine (Line<float> (polar (c, fluteInner, b), polar (c, R - 2.0f, b)), big ? 1.8f : 1.3f);
        }

        g.setColour (Colours::white.withAlpha (0.16f));
        g.drawEllipse (Rectangle<float> (R * 2.0f - 1.0f, R * 2.0f - 1.0f).withCentre (c), 1.0f);

        // skirt index mark
        g.setColour (Colour (0xfff1f1f1));
        // The white index mark runs from just outside the cap to just inside the skirt's rim,
        // along the knob angle.
        g.drawLine (Line<float> (polar (c, capRadius + (big ? 3.0f : 1.5f), angle), polar (c, R - (big ? 2.5f : 1.5f), angle)),
                    big ? 3.0f : 2.2f);

        // cap, raised on the skirt
        const auto capBox = Rectangle<float> (capRadius * 2.0f, capRadius * 2.0f).withCentre (c);
        // A dark disc 1.5 px larger and 1.5 px lower than the cap is drawn under it, making the
        // cap look raised.
        g.setColour (Colours::black.withAlpha (0.55f));
        g.fillEllipse (capBox.expanded (1.5f).translated (0.0f, 1.5f));
        // The pre-rendered cap is drawn at whole-pixel coordinates, so it is copied without
        // resampling.
        g.drawImageAt (cap, (int) std::round (c.x - (float) cap.getWidth() * 0.5f),
                       (int) std::round (c.y - (float) cap.getHeight() * 0.5f));
        // The cap's rim is stroked twice: light fading out towards the middle on the upper half,
        // then dark fading in on the lower half.
        g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.7f), c.x, capBox.getY(),
                                           Colours::white.withAlpha (0.0f), c.x, capBox.getCentreY(), false));
        g.drawEllipse (capBox.reduced (0.5f), 1.0f);
        g.setGradientFill (ColourGradient (Colours::black.withAlpha (0.0f), c.x, capBox.getCentreY(),
                                           Colours::black.withAlpha (0.35f), c.x, capBox.getBottom(), false));
        g.drawEllipse (capBox.reduced (0.5f), 1.0f);

        // engraved pointer line on the cap
        const Line<float> pointer (polar (c, capRadius * 0.30f, angle), polar (c, capRadius * 0.90f, angle));
        const float width = big ? 4.0f : 2.8f;
        g.setColour (Colours::white.withAlpha (0.55f));
        g.drawLine (pointer.getStart().x, pointer.getStart().y + 1.0f, pointer.getEnd().x, pointer.getEnd().y + 1.0f, width);
        g.setColour (Colour (0xff141518));
        g.drawLine (pointer, width);
    }
};

//==================================================================================================

Image drawWholePanel (bool lampLit, bool displayLit)
{
    // The panel is opaque RGB at editor size, starting cleared.
    Image image (Image::RGB, editorWidth, editorHeight, true);
    Graphics g (image);
    drawPanel (g, lampLit, displayLit);
    return image;
}

// Copies area out of source into a new image whose top-left is the area's corner, in the requested
// pixel format.
Image cutOut (const Image& source, Rectangle<int> area, Image::PixelFormat format)
{
    Image out (format, area.getWidth(), area.getHeight(), true);
    Graphics g (out);
    g.drawImage (source, 0, 0, area.getWidth(), area.getHeight(), area.getX(), area.getY(), area.getWidth(), area.getHeight());
    return out;
}

// The strips must be opaque everywhere; anything the drawing left translucent is made solid.
void makeOpaque (Image& image)
{
    Image::BitmapData pixels (image, Image::BitmapData::readWrite);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = pixels.getPixelColour (x, y);

            if (c.getAlpha() != 255)
                pixels.setPixelColour (x, y, c.withAlpha ((uint8) 255));
        }
}

Image makeStrip (const Image& panel, const KnobRenderer& knob)
{
    // Frames are stacked vertically: frame k occupies rows k × h to (k + 1) × h. AMOUNT's strip is
    // therefore 289 by 283 × 65 = 18395 px.
    const auto area = knob.layout.bounds;
    Image strip (Image::ARGB, area.getWidth(), area.getHeight() * framesPerStrip, true);
    // The knob-less, unlit panel is cut out once and used as the base of every frame.
    const Image base = cutOut (panel, area, Image::ARGB);

    Graphics g (strip);

    for (int frame = 0; frame < framesPerStrip; ++frame)
    {
        // Saving per frame keeps the origin and clip from accumulating between frames.
        Graphics::ScopedSaveState save (g);
        g.setOrigin ({ 0, frame * area.getHeight() });
        // The clip confines each frame's shadow and arc to that frame, so nothing bleeds into its
        // neighbours.
        g.reduceClipRegion (0, 0, area.getWidth(), area.getHeight());
        g.drawImageAt (base, 0, 0);
        knob.draw (g, (float) frame / (float) (framesPerStrip - 1));
    }

    makeOpaque (strip);
    return strip;
}

// FileOutputStream appends to an existing file, so the old file is deleted first to start from
// empty.
bool writePng (const Image& image, const File& file)
{
    file.deleteFile();
    FileOutputStream out (file);

    if (! out.openedOk())
        return false;

    PNGImageFormat png;
    const bool ok = png.writeImageToStream (image, out);
    // After the flush, the stream position equals the number of bytes written, which is printed
    // next to the name and size.
    out.flush();
    std::printf ("%-18s %4d x %5d  %8lld bytes\n", file.getFileName().toRawUTF8(), image.getWidth(), image.getHeight(),
                 (long long) out.getPosition());
    return ok;
}

// Composites the written files the way the editor paints them, for looking at by eye.
void writePreviews (const File& resources, const File& previewFolder)
{
    // The previews are built from the files just written, not from the in-memory images, so they
    // show exactly what was saved.
    previewFolder.createDirectory();
    auto load = [&] (const char* name) { return ImageFileFormat::loadFrom (resources.getChildFile (name)); };
    const Image background = load ("background.png"), lamp = load ("lamp.png"), glow = load ("glow.png");
    const Image strips[] = { load ("amount_strip.png"), load ("snap_strip.png"), load ("output_strip.png") };
    const auto layouts = knobLayouts();

    for (int frame : { 0, 32, 38, 64 })
    {
        Image out (Image::RGB, editorWidth, editorHeight, true);
        Graphics g (out);
        g.drawImageAt (background, 0, 0);

        // The lamp overlay is drawn for every frame except 0.
        if (frame > 0)
            g.drawImageAt (lamp, lampArea.getX(), lampArea.getY());

        // The glow opacity is frame / 64 × 1.5, capped at 1. Frame 32 gives 0.75 and frame 38
        // about 0.89; the glow is full from frame 43 on.
        g.setOpacity (jmin (1.0f, (float) frame / 64.0f * 1.5f));
        g.drawImageAt (glow, glowArea.getX(), glowArea.getY());
        g.setOpacity (1.0f);

        for (int i = 0; i < 3; ++i)
        {
            const auto& k = layouts[(size_t) i];
            const int w = k.bounds.getWidth(), h = k.bounds.getHeight();
            // Takes the matching frame out of each strip: source row frame × h, the same layout
            // makeStrip writes.
            g.drawImage (strips[i], k.bounds.getX(), k.bounds.getY(), w, h, 0, frame * h, w, h);

            const double v = frame / 64.0;
            // For the dB knob, v maps to -6..+6 dB rounded to a tenth: frame 38 gives v = 0.59375,
            // then 1.125, shown as 1.1 dB. The other knobs show whole percent truncated, so frame
            // 38 shows 59 %.
            const String text = i == 2 ? String (std::round ((v * 12.0 - 6.0) * 10.0) * 0.1) + " dB"
                                       : String ((int) (v * 100.0)) + " %";
            const float x = i == 0 ? 110.0f : 50.0f, width = i == 2 ? 55.0f : 50.0f;
            g.setColour (Colour (0xfff5f5f5));
            g.setFont (Font());
            g.drawText (text, Rectangle<float> ((float) k.bounds.getX() + x, (float) (k.bounds.getY() + h - 35), width, 8.0f),
                        Justification::centredRight, false);
        }

        if (frame == 64)
        {
            // the new-version badge, as the editor draws it
            g.setColour (Colours::red);
            g.fillEllipse (badgeArea.toFloat());
            g.setColour (Colours::white);
            g.fillRect (badgeArea.getX() + 10, badgeArea.getY() + 4, 4, 10);
            g.fillRect (badgeArea.getX() + 10, badgeArea.getY() + 17, 4, 4);
        }

        writePng (out, previewFolder.getChildFile ("preview_" + String (frame) + ".png"));

        // a closer look at the upper half, doubled
        Image zoom (Image::RGB, editorWidth * 2, editorHeight, true);
        Graphics z (zoom);
        z.setImageResamplingQuality (Graphics::lowResamplingQuality);
        z.drawImage (out, 0, 0, editorWidth * 2, editorHeight, 0, 0, editorWidth, editorHeight / 2);
        writePng (zoom, previewFolder.getChildFile ("zoom_top_" + String (frame) + ".png"));
        // The same zoom image is reused. This draw covers all of it, so nothing from the top-half
        // view remains.
        z.drawImage (out, 0, 0, editorWidth * 2, editorHeight, 0, editorHeight / 2, editorWidth, editorHeight / 2);
        writePng (zoom, previewFolder.getChildFile ("zoom_bottom_" + String (frame) + ".png"));
    }
}

} // namespace

int main (int argc, char* argv[])
{
    // The output folder defaults to the folder named by the HARLUNE_ARTWORK_DEFAULT_OUTPUT macro.
    juce::File outputFolder (juce::String (HARLUNE_ARTWORK_DEFAULT_OUTPUT));
    juce::File previewFolder;

    // Arguments are resolved against the current directory. Any argument other than --preview with
    // its value replaces the output folder, so the last one wins.
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--preview" && i + 1 < argc)
            previewFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else
            outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
    }

    // The output folder is not created; it must already exist.
    if (! outputFolder.isDirectory())
    {
        std::fprintf (stderr, "output folder %s does not exist\n", outputFolder.getFullPathName().toRawUTF8());
        return 1;
    }

    // This single unlit, knob-less panel is the source for both the background and every strip.
    const juce::Image panel = drawWholePanel (false, false);
    bool ok = true;

    // background: the panel with every knob at its default setting
    {
        // The background is a copy of the panel with each knob drawn at its default value, using
        // the same origin and clip that makeStrip uses for one frame.
        juce::Image background = panel.createCopy();
        juce::Graphics g (background);

        for (const auto& layout : knobLayouts())
        {
            juce::Graphics::ScopedSaveState save (g);
            g.setOrigin (layout.bounds.getPosition());
            g.reduceClipRegion (0, 0, layout.bounds.getWidth(), layout.bounds.getHeight());
            KnobRenderer (layout).draw (g, layout.defaultValue);
        }

        // ok is combined with &=, so a failed write does not stop the remaining files from being
        // attempted. The exit code reports the failure at the end.
        ok &= writePng (background, outputFolder.getChildFile ("background.png"));
    }

    const auto layouts = knobLayouts();
    // These names must stay in the same order as knobLayouts().
    const char* stripNames[] = { "amount_strip.png", "snap_strip.png", "output_strip.png" };

    for (size_t i = 0; i < layouts.size(); ++i)
        ok &= writePng (makeStrip (panel, KnobRenderer (layouts[i])), outputFolder.getChildFile (stripNames[i]));

    // The panel is redrawn with only the display lit, then with only the lamp lit, and each area
    // is cut out as opaque RGB. Both areas lie outside every knob's bounds, so the knob-less panel
    // matches the background there.
    ok &= writePng (cutOut (drawWholePanel (false, true), glowArea, juce::Image::RGB), outputFolder.getChildFile ("glow.png"));
    ok &= writePng (cutOut (drawWholePanel (true, false), lampArea, juce::Image::RGB), outputFolder.getChildFile ("lamp.png"));

    if (! ok)
    {
        std::fprintf (stderr, "writing the images failed\n");
        return 1;
    }

    // Previews are written only when --preview named a folder. Their results do not affect the
    // exit code.
    if (previewFolder != juce::File())
        writePreviews (outputFolder, previewFolder);

    return 0;
}
