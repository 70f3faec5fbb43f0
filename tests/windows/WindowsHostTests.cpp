// The Windows VST3 module, loaded through JUCE's own VST3 hosting as a Windows
// DAW built on JUCE would load it: identity, parameters, audio in both
// precisions against the output computed on the build machine, state, and the
// editor in a real window. Nothing of the plug-in's code is linked in.

#include <juce_audio_processors/juce_audio_processors.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include "HostedModule.h"
#include "ReferenceFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using namespace harlune;
using namespace harlune::test;

// The bundle path comes from the build; every other path in this file, including the binary handed
// to the host, is resolved from this directory.
juce::File bundle() { return juce::File (HARLUNE_VST3_BUNDLE); }

// A Windows host is handed the binary inside the bundle.
juce::File moduleFile() { return bundle().getChildFile ("Contents/x86_64-win/Harlune.vst3"); }

//==============================================================================
TEST (HostScan, BundleHoldsTheWindowsBinaryAndListsOneDynamicsEffect)
{
    EXPECT_EQ (bundle().getFileName(), "Harlune.vst3");
    EXPECT_TRUE (bundle().isDirectory());
    // ASSERT rather than EXPECT: without the binary there is nothing to compare or scan, so the
    // test stops here and prints the path it looked for.
    ASSERT_TRUE (moduleFile().existsAsFile()) << moduleFile().getFullPathName();
    // The build's own record of its binary must name the same file the bundle layout gives, so the
    // scan below loads what the build produced.
    EXPECT_TRUE (juce::File (HARLUNE_VST3_FILE) == moduleFile()) << "the build put its binary elsewhere: " << HARLUNE_VST3_FILE;

    // The scan must yield exactly one plug-in description; the size is asserted, not expected,
    // because types[0] is dereferenced on the next line.
    const auto types = host->findTypes();
    ASSERT_EQ (types.size(), 1);

    expectHarluneIdentity (*types[0]);
}

// Reads the parameters as the host exposes them, which is the plug-in's four followed by the
// bypass parameter, on an instance that nothing has touched yet.
TEST_F (HostedPlugin, ListsTheFourParametersInOrderThenBypass)
{
    // One row per host parameter: its name, its normalised default, and the text the host shows at
    // that default.
    struct Expected
    {
        const char* name;
        float defaultValue;
        const char* text;
    };

    // The rows follow the host's parameter indices, and the loop reads expected[i] for every index
    // below numHostParameters, so the table needs at least that many rows.
    const Expected expected[] = {
        { "Enable", 1.0f, "On" },
        { "Amount", reference::defaultAmount, "0.50" },
        { "Snap", reference::defaultSnap, "0.60" },
        { "Output", reference::defaultOutput, "0.50" },
        { "Bypass", 0.0f, "Off" },
    };

    for (int i = 0; i < numHostParameters; ++i)
    {
        SCOPED_TRACE (expected[i].name);
        auto& p = parameter (i);
        EXPECT_EQ (p.getName (100), expected[i].name);
        // Both values are compared exactly: the default is the plug-in's own float, and a freshly
        // loaded instance must still sit on it, so any drift at load time shows here.
        EXPECT_EQ (p.getDefaultValue(), expected[i].defaultValue);
        EXPECT_EQ (p.getValue(), expected[i].defaultValue);
        EXPECT_EQ (p.getCurrentValueAsText(), expected[i].text);
    }

    // The bypass is checked by object identity, not by name, so the host must really treat the
    // last parameter as its bypass.
    EXPECT_EQ (instance->getBypassParameter(), &parameter (bypassIndex));
    EXPECT_EQ (instance->getName(), "Harlune");
    EXPECT_TRUE (instance->supportsDoublePrecisionProcessing());
    EXPECT_TRUE (instance->hasEditor());
}

//==============================================================================
// Audio through the module, block by block, against the build machine's output
// for the same input.
struct AudioCase
{
    // Points into reference::cases; the pointer is only read and printed, never owned or freed.
    const reference::Case* reference;
    // When false, the case runs with Enable switched off and the input must come back bit for bit
    // instead of the reference output.
    bool enable;
};

// GoogleTest uses this for failure messages; the suffix matches the name generator of the suite so
// both identify a case the same way.
void PrintTo (const AudioCase& c, std::ostream* os) { *os << c.reference->name << (c.enable ? "" : "EnableOff"); }

// Every reference case runs once with Enable on; the stereo cases that keep the default settings
// run a second time with Enable off. With four cases of which two are stereo with defaults, six
// test cases result.
std::vector<AudioCase> audioCases()
{
    std::vector<AudioCase> result;

    for (const auto& c : reference::cases)
        result.push_back ({ &c, true });

    // Enable off must hand every sample back untouched, in either precision.
    for (const auto& c : reference::cases)
        if (c.channels == 2 && c.keepDefaults)
            result.push_back ({ &c, false });

    return result;
}

class HostedAudio : public HostedPlugin,
                    public ::testing::WithParamInterface<AudioCase>
{
protected:
    // Sample picks the processing precision; layout and precision are both set before
    // prepareToPlay so the instance prepares for the buffers it will actually receive.
    template <typename Sample>
    void run (const reference::File& file)
    {
        const auto& c = *GetParam().reference;
        const bool enable = GetParam().enable;
        const auto set = c.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

        // The buffer below has c.channels channels, so a refused layout would leave the instance
        // processing a channel count the loop does not supply.
        ASSERT_TRUE (instance->setBusesLayout (makeLayout (set, set)));

        instance->setProcessingPrecision (std::is_same_v<Sample, double> ? juce::AudioProcessor::doublePrecision
                                                                          : juce::AudioProcessor::singlePrecision);
        instance->prepareToPlay (reference::sampleRate, reference::blockSize);

        // Enable is only written when it must be off; the on case therefore also checks that the
        // loaded default is 1.
        if (! enable)
            parameter (enableIndex).setValue (0.0f);

        // Cases that keep the defaults leave the other three parameters alone, so their c.amount,
        // c.snap and c.output must equal the defaults for the read-back below to pass.
        if (! c.keepDefaults)
        {
            parameter (amountIndex).setValue (c.amount);
            parameter (snapIndex).setValue (c.snap);
            parameter (outputIndex).setValue (c.output);
        }

        // The four plug-in parameters are read back before any audio runs, so a value the host
        // stored differently fails here rather than as a sample mismatch; the bypass is not part
        // of this check.
        const float values[] = { enable ? 1.0f : 0.0f, c.amount, c.snap, c.output };

        for (int i = 0; i < 4; ++i)
            ASSERT_EQ (parameter (i).getValue(), values[i]) << parameter (i).getName (100);

        juce::MidiBuffer midi;
        // One buffer serves all blocks: processBlock works in place, so it is refilled from the
        // reference input before every block.
        juce::AudioBuffer<Sample> buffer (c.channels, reference::blockSize);
        int mismatches = 0;
        double largestDifference = 0.0, largestChange = 0.0;

        for (int b = 0; b < reference::numBlocks; ++b)
        {
            // Offset of this block in the reference signal; with a block size of 512, block 3
            // starts at sample 1536.
            const int first = b * reference::blockSize;

            for (int ch = 0; ch < c.channels; ++ch)
                for (int k = 0; k < reference::blockSize; ++k)
                    buffer.setSample (ch, k, (Sample) file.input[(size_t) ch][(size_t) (first + k)]);

            instance->processBlock (buffer, midi);

            for (int ch = 0; ch < c.channels; ++ch)
                for (int k = 0; k < reference::blockSize; ++k)
                {
                    const auto n = (size_t) (first + k);
                    const Sample actual = buffer.getSample (ch, k);
                    // Converted with the same cast as the input written above, so a bitwise
                    // comparison with the output is like for like.
                    const Sample in = (Sample) file.input[(size_t) ch][n];

                    if (! enable)
                    {
                        // memcmp compares bit patterns, so a flipped zero sign or a changed NaN
                        // payload counts as a change where == would not. Every mismatch is
                        // counted, but only the first five are reported.
                        if (std::memcmp (&actual, &in, sizeof (Sample)) != 0 && mismatches++ < 5)
                            ADD_FAILURE() << "Enable off changed channel " << ch << " sample " << n << ": " << in << " became " << actual;
                        continue;
                    }

                    const double expected = file.output[(size_t) ch][n];
                    // largestDifference is only reported in the final failure message, to show how
                    // far the worst sample was off.
                    largestDifference = std::max (largestDifference, std::abs ((double) actual - expected));
                    // largestChange measures how far the reference output moves away from its
                    // input, for the check after the loop.
                    largestChange = std::max (largestChange, std::abs (expected - (double) in));

                    // The tolerance lives in reference::matches; as above, all mismatches are
                    // counted and the first five reported.
                    if (! reference::matches (actual, expected) && mismatches++ < 5)
                        ADD_FAILURE() << "channel " << ch << " sample " << n << ": " << actual << " instead of " << expected;
                }
        }

        EXPECT_EQ (mismatches, 0) << "largest difference from the reference " << largestDifference;

        // A reference that left the signal alone would prove nothing.
        if (enable)
            EXPECT_GT (largestChange, 0.05);

        // Pairs with the prepareToPlay at the top of run.
        instance->releaseResources();
    }
};

TEST_P (HostedAudio, MatchesTheBuildMachinesOutput)
{
    const auto& c = *GetParam().reference;
    reference::File file;
    // The reference is read from the build's reference directory under the case name with a .ref
    // extension; file.error says why a read failed.
    ASSERT_TRUE (file.read (std::string (HARLUNE_REFERENCE_DIR) + "/" + c.name + ".ref")) << file.error;
    // run indexes file.input and file.output by channel up to c.channels, so the file must hold
    // exactly that many.
    ASSERT_EQ (file.channels, c.channels);

    // Each reference is played back in the precision it was recorded for, not in both.
    if (c.singlePrecision)
        run<float> (file);
    else
        run<double> (file);
}

// Test names are the case name plus EnableOff for the second pass, which keeps them unique and
// valid for GoogleTest.
INSTANTIATE_TEST_SUITE_P (Host,
                          HostedAudio,
                          ::testing::ValuesIn (audioCases()),
                          [] (const ::testing::TestParamInfo<AudioCase>& info)
                          { return std::string (info.param.reference->name) + (info.param.enable ? "" : "EnableOff"); });

//==============================================================================
TEST_F (HostedPlugin, StateRestoresIntoAFreshInstance)
{
    // Every value differs from its default, with Enable off and the bypass on, so a restore that
    // fell back to defaults for any parameter would show.
    const float values[] = { 0.0f, 0.25f, 1.0f, 0.0f, 1.0f };

    // setValueNotifyingHost makes each change travel as a user's move would, through the host's
    // parameter path.
    for (int i = 0; i < numHostParameters; ++i)
        parameter (i).setValueNotifyingHost (values[i]);

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    // A second instance from the same module; its Amount must start at the default, proving it
    // shares no state with the first.
    auto fresh = loadInstance();
    ASSERT_NE (fresh, nullptr);
    ASSERT_EQ (fresh->getParameters()[amountIndex]->getValue(), reference::defaultAmount);

    // setStateInformation returns nothing, so success is judged only by the values read back
    // below.
    fresh->setStateInformation (saved.getData(), (int) saved.getSize());

    for (int i = 0; i < numHostParameters; ++i)
    {
        SCOPED_TRACE (fresh->getParameters()[i]->getName (100));
        EXPECT_EQ (fresh->getParameters()[i]->getValue(), values[i]);
    }

    // The restored instance saves exactly what it was given.
    juce::MemoryBlock savedAgain;
    fresh->getStateInformation (savedAgain);
    // The two saves are compared as raw bytes, so any reordering or reformatting on restore fails.
    EXPECT_EQ (savedAgain, saved);

    // The settings travel as the plug-in's XML element inside the component state.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    auto* component = xml->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);
    juce::MemoryBlock componentState;
    componentState.fromBase64Encoding (component->getAllSubText());
    // Binary headers with zero bytes come first, so the bytes are searched as they are.
    const std::string bytes (static_cast<const char*> (componentState.getData()), componentState.getSize());
    // The four values set above surface here as attributes in the plug-in's settings XML, which is
    // searched as plain bytes.
    EXPECT_NE (bytes.find ("<MYPLUGINSETTINGS"), std::string::npos);
    EXPECT_NE (bytes.find ("hlEnable=\"0\""), std::string::npos);
    EXPECT_NE (bytes.find ("hlAmount=\"0.25\""), std::string::npos);
    EXPECT_NE (bytes.find ("hlSnap=\"1.0\""), std::string::npos);
    // The name is 15 characters long, so finding its last occurrence at size minus 15 means it is
    // the very last thing in the state.
    EXPECT_EQ (bytes.rfind ("JUCEPrivateData"), bytes.size() - 15) << "the client layer's block closes the state";
}

//==============================================================================
// The editor, opened in a real top-level window. The plug-in draws into a
// child window of its own inside the one the host gives it; the test finds that
// window among the host window's children by the module that registered it.
struct ChildWindow
{
    // The child window found, with its client rectangle in the child's own coordinates, so its
    // right and bottom are the width and height.
    HWND handle = nullptr;
    RECT area {};
};

struct ChildSearch
{
    // Module handle of the plug-in; a window counts as the plug-in's when its GWLP_HINSTANCE
    // equals this.
    HINSTANCE module;
    std::vector<ChildWindow> found;
};

// EnumChildWindows calls this for every descendant of the host window, not only its direct
// children; returning TRUE keeps the enumeration going.
BOOL CALLBACK collectPluginWindows (HWND window, LPARAM search)
{
    auto& s = *reinterpret_cast<ChildSearch*> (search);

    if ((HINSTANCE) GetWindowLongPtrW (window, GWLP_HINSTANCE) == s.module)
    {
        ChildWindow child { window, {} };
        GetClientRect (window, &child.area);
        s.found.push_back (child);
    }

    return TRUE;
}

// What the window shows, read back from the screen through its device context.
size_t distinctColoursIn (HWND window, int width, int height)
{
    // The window's DC shows what is on screen in its area, so the copy reads the window as the
    // user would see it.
    HDC screen = GetDC (window);
    HDC memory = CreateCompatibleDC (screen);
    HBITMAP bitmap = CreateCompatibleBitmap (screen, width, height);
    auto* previous = SelectObject (memory, bitmap);
    BitBlt (memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
    // The bitmap is deselected before GetDIBits, which requires that the bitmap not be selected
    // into a device context.
    SelectObject (memory, previous);

    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof (info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height asks for top-down rows; row order does not matter for counting colours.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    // One 32-bit value per pixel; a 600 by 512 window gives 307200 entries.
    std::vector<uint32_t> pixels ((size_t) (width * height));
    const int lines = GetDIBits (memory, bitmap, 0, (UINT) height, pixels.data(), &info, DIB_RGB_COLORS);

    DeleteObject (bitmap);
    DeleteDC (memory);
    ReleaseDC (window, screen);

    // A partial read returns 0, so the caller's colour check fails rather than counting unread
    // zeros.
    if (lines != height)
        return 0;

    // Only the low three bytes hold the colour; the top byte is masked off so it cannot split one
    // colour into several.
    for (auto& p : pixels)
        p &= 0xFFFFFFu;

    // Sort then unique counts distinct values: {5, 3, 5, 9} sorts to {3, 5, 5, 9}, unique leaves
    // three.
    std::sort (pixels.begin(), pixels.end());
    return (size_t) (std::unique (pixels.begin(), pixels.end()) - pixels.begin());
}

TEST_F (HostedPlugin, EditorOpensInAWindowAtItsFixedSizeAndCloses)
{
    // GetModuleHandleW only finds a module already loaded in this process and takes no reference,
    // so nothing is freed at the end.
    HMODULE pluginModule = GetModuleHandleW (moduleFile().getFullPathName().toWideCharPointer());
    ASSERT_NE (pluginModule, nullptr) << "the module is not loaded in this process";

    {
        // The unique_ptr owns the editor, so the reset below destroys it while the test still
        // holds the child window handle.
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        // Not JUCE's generic editor: the plug-in's own view, at its own size.
        EXPECT_EQ (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor.get()), nullptr);
        EXPECT_EQ (editor->getWidth(), 600);
        EXPECT_EQ (editor->getHeight(), 512);

        editor->setTopLeftPosition (40, 40);
        // addToDesktop gives the editor a native top-level window; its handle, from the peer, is
        // the parent searched below.
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);

        auto* peer = editor->getPeer();
        ASSERT_NE (peer, nullptr);
        auto* hostWindow = static_cast<HWND> (peer->getNativeHandle());
        ASSERT_NE (hostWindow, nullptr);

        ChildSearch search { (HINSTANCE) pluginModule, {} };

        // Up to 50 rounds of 100 ms, about five seconds, pumping messages so the plug-in can
        // create its window after the editor is shown.
        for (int attempt = 0; attempt < 50 && search.found.empty(); ++attempt)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
            EnumChildWindows (hostWindow, collectPluginWindows, (LPARAM) &search);
        }

        // Exactly one window of the plug-in's module must turn up; two would mean a stray window
        // beside the drawing surface.
        ASSERT_EQ (search.found.size(), 1u) << "the plug-in's own window inside the host's";
        const auto& child = search.found.front();
        EXPECT_EQ (child.area.right - child.area.left, 600);
        EXPECT_EQ (child.area.bottom - child.area.top, 512);
        EXPECT_TRUE (IsWindowVisible (child.handle));
        // The style must carry WS_CHILD, so the view lives inside the host's window rather than
        // floating on its own.
        EXPECT_NE (GetWindowLongPtrW (child.handle, GWL_STYLE) & WS_CHILD, 0);

        // Let it paint and run its timers for a moment while it is shown.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
        EXPECT_TRUE (IsWindow (child.handle));

        const auto colours = distinctColoursIn (child.handle, 600, 512);
        // More than 1000 distinct colours rules out a blank or flat-filled view.
        EXPECT_GT (colours, 1000u) << "the window shows no artwork";

        editor.reset();

        // Window destruction may run on later messages, so the loop is pumped before checking that
        // the handle is gone.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        EXPECT_FALSE (IsWindow (child.handle)) << "closing the editor leaves the plug-in's window behind";
    }

    // The processor keeps running after its editor has gone.
    instance->prepareToPlay (reference::sampleRate, reference::blockSize);
    juce::AudioBuffer<float> buffer (2, reference::blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, reference::blockSize), 0.0f);
    instance->releaseResources();
}
} // namespace

int main (int argc, char** argv)
{
    // Plain line ends, so that the build machine's tools read the test list.
    _setmode (_fileno (stdout), _O_BINARY);
    // InitGoogleTest removes its own flags from argc and argv before the run starts.
    testing::InitGoogleTest (&argc, argv);
    // The tests run through runAllTestsWithHost, given the module and the reference sample rate
    // and block size, rather than through RUN_ALL_TESTS directly.
    return harlune::test::runAllTestsWithHost (moduleFile(), harlune::reference::sampleRate, harlune::reference::blockSize);
}
