// Opens the plug-in's editor from the built VST3 module the way a host shows
// it, on the display, and keeps a picture of it for people to look at. Nothing
// of the plug-in's code is linked in: the module file and the panel artwork in
// the source tree are all this program knows of it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "MessageLoop.h"

#include <cstdlib>
#include <iostream>
#include <memory>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

juce::File bundle() { return juce::File (HARLUNE_VST3_BUNDLE); }

// The pixels of part of a window as the display server holds them, child
// windows included: a hosted editor draws in a window of its own, which a
// component snapshot of the host's side cannot see. Defined at the end of the
// file, away from the windowing system's macros.
juce::Image grabWindowArea (void* nativeWindow, juce::Rectangle<int> area);

// True when every pixel has the same colour: nothing was drawn, or only a fill.
bool isUniform (const juce::Image& image)
{
    if (! image.isValid())
        return true;

    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const auto first = data.getPixelColour (0, 0);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (data.getPixelColour (x, y) != first)
                return false;

    return true;
}

juce::File outputDirectory()
{
    if (const char* dir = std::getenv ("HARLUNE_TEST_OUTPUT_DIR"); dir != nullptr && *dir != 0)
        return juce::File::getCurrentWorkingDirectory().getChildFile (dir);

    return juce::File::getCurrentWorkingDirectory();
}

// The panel's face away from everything that moves or lights up: the knobs,
// the lamp, the glow and the badge.
const juce::Rectangle<int> changingAreas[] = {
    { 57, 86, 289, 283 }, { 417, 86, 156, 159 }, { 413, 267, 164, 163 },
    { 27, 27, 43, 42 },   { 71, 382, 260, 124 }, { 570, 6, 24, 24 },
};

int pixelsUnlikeThePanel (const juce::Image& picture, const juce::Image& panel)
{
    const juce::Image::BitmapData a (picture, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (panel, juce::Image::BitmapData::readOnly);
    int unlike = 0;

    for (int y = 0; y < panel.getHeight(); ++y)
    {
        for (int x = 0; x < panel.getWidth(); ++x)
        {
            bool changing = false;

            for (auto r : changingAreas)
                changing = changing || r.contains (x, y);

            if (! changing && a.getPixelColour (x, y).getARGB() != b.getPixelColour (x, y).getARGB())
                ++unlike;
        }
    }

    return unlike;
}

TEST (HostedEditor, OpensAtItsSizeDrawsItsPanelAndIsSaved)
{
    ASSERT_TRUE (bundle().isDirectory()) << "no module at " << bundle().getFullPathName();

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    juce::OwnedArray<juce::PluginDescription> types;
    formats.getFormat (0)->findAllTypesForFile (types, bundle().getFullPathName());
    ASSERT_EQ (types.size(), 1);

    juce::String error;
    auto instance = formats.createPluginInstance (*types[0], sampleRate, blockSize, error);
    ASSERT_NE (instance, nullptr) << error;
    ASSERT_TRUE (instance->hasEditor());

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 512);

    auto window = std::make_unique<juce::DocumentWindow> ("Harlune", juce::Colours::black, 0);
    window->setContentNonOwned (editor.get(), true);
    window->setTopLeftPosition (670, 460); // clear of the windows of the other editor tests
    window->setVisible (true);

    pumpFor (300);
    EXPECT_EQ (editor->getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 512);

    // The host's own picture of the editor first; where the plug-in draws in a
    // window of its own, that one is blank and the display's copy is taken.
    auto picture = editor->createComponentSnapshot (editor->getLocalBounds());
    const bool snapshotWasBlank = isUniform (picture);

    if (snapshotWasBlank)
    {
        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        const auto area = peer->getComponent().getLocalArea (editor.get(), editor->getLocalBounds());

        // The plug-in paints on its own schedule; give it a little longer if
        // the first copy comes too early.
        for (int attempt = 0; attempt < 30; ++attempt)
        {
            picture = grabWindowArea (peer->getNativeHandle(), area);

            if (! isUniform (picture))
                break;

            pumpFor (100);
        }
    }

    RecordProperty ("component_snapshot_blank", snapshotWasBlank ? "yes" : "no");
    ASSERT_TRUE (picture.isValid()) << "no picture of the editor could be taken";
    EXPECT_FALSE (isUniform (picture)) << "the editor shows nothing";

    const auto file = outputDirectory().getChildFile ("harlune-editor-default.png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }
    RecordProperty ("snapshot", file.getFullPathName().toStdString());
    std::cout << "editor picture: " << file.getFullPathName() << std::endl;

    // The panel shows at 1:1 wherever nothing moves or lights up.
    const auto panel = juce::ImageFileFormat::loadFrom (juce::File (HARLUNE_PANEL_IMAGE));
    ASSERT_TRUE (panel.isValid()) << HARLUNE_PANEL_IMAGE;
    ASSERT_EQ (picture.getBounds(), panel.getBounds());
    EXPECT_EQ (pixelsUnlikeThePanel (picture, panel), 0);

    // The editor goes before its instance, as every host must do it.
    window.reset();
    editor.reset();
    pumpFor (50);
    instance.reset();
}

} // namespace

//==============================================================================
// The windowing system's side, last, so that its macros (None, Bool, Status...)
// reach no other code.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
int shiftOf (unsigned long mask)
{
    int shift = 0;

    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }

    return shift;
}

juce::Image grabWindowArea (void* nativeWindow, juce::Rectangle<int> area)
{
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return {};

    XImage* grabbed = XGetImage (display, (Window) (juce::pointer_sized_uint) nativeWindow, area.getX(), area.getY(),
                                 (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap);
    juce::Image picture;

    if (grabbed != nullptr)
    {
        picture = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        const int rs = shiftOf (grabbed->red_mask), gs = shiftOf (grabbed->green_mask), bs = shiftOf (grabbed->blue_mask);
        const auto level = [] (unsigned long pixel, unsigned long mask, int shift)
        {
            const auto full = mask >> shift;
            return (juce::uint8) (((pixel & mask) >> shift) * 255 / (full != 0 ? full : 1));
        };

        for (int y = 0; y < area.getHeight(); ++y)
        {
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto p = XGetPixel (grabbed, x, y);
                picture.setPixelAt (x, y, juce::Colour (level (p, grabbed->red_mask, rs),
                                                        level (p, grabbed->green_mask, gs),
                                                        level (p, grabbed->blue_mask, bs)));
            }
        }

        XDestroyImage (grabbed);
    }

    XCloseDisplay (display);
    return picture;
}
} // namespace
