// The editor when an allocation fails while it is being built: whichever
// allocation fails, the constructor must give back everything it has made and
// let the very exception through to the caller.
//
// This program replaces the global operator new and delete, which is why it is
// a program of its own. Once armed with a step N, the N-th allocation made by
// the test's thread throws; other threads (the update check, the framework's
// timer thread) are left alone.
//
// The framework declares many of its functions noexcept although they allocate
// (its editor base class's constructor and its font internals among them); a
// failure inside one ends the process through std::terminate, whatever the
// editor does. Before the armed allocation throws, the test therefore walks the
// call stack and reads each frame's exception table the way the C++ runtime
// would: when a frame that may not throw lies between the allocation and the
// next handler, that step is left alone. Every other step throws.
//
// What survives a failed construction is judged by watching the blocks of the
// exact sizes of the objects in question: the editor itself, a knob
// (juce::Slider), the toggle (juce::ToggleButton) and the look-and-feels, which
// hold no state and so all share one size. Counting every live block instead
// would be disturbed by the framework's caches, typefaces and queued messages,
// which may rightly outlive a failed attempt. The premise that a block of one of
// these sizes is the object in question is itself tested on a construction that
// succeeds. A look-and-feel released while a knob or the toggle of the same
// attempt still lives is a fault as well: the controls must go first.

#include "CustomLookAndFeel.h"
#include "HarluneAudioProcessor.h"
#include "HarluneAudioProcessorEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include <unwind.h>

namespace
{
//==============================================================================
// Failure injection: per thread, so that only the test's own thread is armed.

// The exception that the armed allocation throws; the step tells the caller's
// handler that it got this very exception, not a new one.
struct InjectedFailure : std::bad_alloc
{
    explicit InjectedFailure (long s) : step (s) {}
    const char* what() const noexcept override { return "injected allocation failure"; }
    long step;
};

thread_local long allocationsUntilFailure = 0; // 0 while disarmed
thread_local long armedStep = 0;               // the step armed, 0 while disarmed
thread_local bool armedStepReached = false;
thread_local bool armedStepThrew = false;

//==============================================================================
// Would an exception thrown here reach a handler, or meet a frame that may not
// throw first? The frames' exception tables are read as the C++ runtime's
// personality routine reads them in its search phase (the Itanium C++ ABI's
// exception tables, as GCC and Clang emit them). A frame with a catch clause
// counts as the handler, whatever it catches.

enum class Passage
{
    onwards, // the frame lets the exception pass
    handler, // the frame catches it
    blocked  // the frame may not throw: the runtime would call std::terminate
};

const unsigned char* readUleb (const unsigned char* p, std::uint64_t& value)
{
    value = 0;
    unsigned shift = 0;
    unsigned char byte;

    do
    {
        byte = *p++;
        value |= (std::uint64_t) (byte & 0x7f) << shift;
        shift += 7;
    } while ((byte & 0x80) != 0);

    return p;
}

const unsigned char* readSleb (const unsigned char* p, std::int64_t& value)
{
    std::uint64_t result = 0;
    unsigned shift = 0;
    unsigned char byte;

    do
    {
        byte = *p++;
        result |= (std::uint64_t) (byte & 0x7f) << shift;
        shift += 7;
    } while ((byte & 0x80) != 0);

    if (shift < 64 && (byte & 0x40) != 0)
        result |= ~(std::uint64_t) 0 << shift;

    value = (std::int64_t) result;
    return p;
}

// A value in one of the DWARF pointer encodings, read as an offset; the
// application bits (pc-relative and the like) do not matter for what is read
// here: offsets within the call-site table, or values that are only skipped.
const unsigned char* readEncoded (const unsigned char* p, unsigned char encoding, std::uint64_t& value)
{
    switch (encoding & 0x0f)
    {
        case 0x00: { std::uint64_t v; std::memcpy (&v, p, 8); value = v; return p + 8; } // absolute pointer
        case 0x01: return readUleb (p, value);
        case 0x09: { std::int64_t v; p = readSleb (p, v); value = (std::uint64_t) v; return p; }
        case 0x02: case 0x0a: { std::uint16_t v; std::memcpy (&v, p, 2); value = v; return p + 2; }
        case 0x03: case 0x0b: { std::uint32_t v; std::memcpy (&v, p, 4); value = v; return p + 4; }
        case 0x04: case 0x0c: { std::uint64_t v; std::memcpy (&v, p, 8); value = v; return p + 8; }
        default: value = 0; return nullptr; // not produced by the compilers in use
    }
}

constexpr unsigned char encodingOmitted = 0xff;

#if defined(__clang__) && defined(__x86_64__)
// Clang's runtime helper that a noexcept function's landing pad ends in.
extern "C" void __clang_call_terminate (void*) noexcept;

// Where a direct call (e8 and a 32-bit displacement) at `at` goes.
std::uintptr_t callTarget (const unsigned char* at)
{
    std::int32_t displacement;
    std::memcpy (&displacement, at + 1, sizeof (displacement));
    return reinterpret_cast<std::uintptr_t> (at + 5) + (std::uintptr_t) (std::intptr_t) displacement;
}

// Whether the code at `stub` is a linkage-table entry that jumps to the
// runtime's __cxa_begin_catch: [endbr64] [bnd] jmp *slot(%rip).
bool isStubOfBeginCatch (std::uintptr_t stub)
{
    const auto* code = reinterpret_cast<const unsigned char*> (stub);
    const unsigned char endbr64[] = { 0xf3, 0x0f, 0x1e, 0xfa };

    if (std::memcmp (code, endbr64, sizeof (endbr64)) == 0)
        code += sizeof (endbr64);

    if (*code == 0xf2)
        ++code;

    if (code[0] != 0xff || code[1] != 0x25)
        return false;

    std::int32_t displacement;
    std::memcpy (&displacement, code + 2, sizeof (displacement));
    const auto* slot = code + 6 + displacement;
    std::uintptr_t destination;
    std::memcpy (&destination, slot, sizeof (destination));
    return destination == reinterpret_cast<std::uintptr_t> (&__cxxabiv1::__cxa_begin_catch);
}

// GCC marks a frame that may not throw with an exception specification; clang
// gives it a catch-all clause instead, whose landing pad runs the frame's
// clean-ups and then calls __clang_call_terminate. To the runtime's search
// that is a handler, but the process ends there. A real catch (...) calls
// __cxa_begin_catch instead, so the pad's code is read up to the first call
// to either. (Bytes that only look like a call cannot name either function.)
bool landingPadEndsTheProcess (std::uint64_t landingPad)
{
    constexpr std::size_t reach = 2048;
    const auto* code = reinterpret_cast<const unsigned char*> (landingPad);
    const auto terminate = reinterpret_cast<std::uintptr_t> (&__clang_call_terminate);

    for (std::size_t i = 0; i + 5 <= reach; ++i)
    {
        if (code[i] != 0xe8)
            continue;

        const auto target = callTarget (code + i);

        if (target == terminate)
            return true;

        if (isStubOfBeginCatch (target))
            return false;
    }

    return false;
}

// The linkage-table entry of __cxa_begin_catch holds its address only once
// it has been called; a catch in this program's own code makes that call.
void bindBeginCatch()
{
    try
    {
        throw 0;
    }
    catch (...)
    {
    }
}
#else
bool landingPadEndsTheProcess (std::uint64_t) { return false; }
void bindBeginCatch() {}
#endif

Passage passageThrough (_Unwind_Context* frame)
{
    const auto* table = static_cast<const unsigned char*> (_Unwind_GetLanguageSpecificData (frame));

    if (table == nullptr)
        return Passage::onwards; // nothing to run, nothing to stop the exception

    int ipBeforeInstruction = 0;
    auto ip = (std::uint64_t) _Unwind_GetIPInfo (frame, &ipBeforeInstruction);

    if (ipBeforeInstruction == 0)
        --ip; // the return address: the call itself lies just before it

    const auto offset = ip - (std::uint64_t) _Unwind_GetRegionStart (frame);

    const unsigned char* p = table;
    std::uint64_t ignored;
    const auto landingPadBaseEncoding = *p++;

    if (landingPadBaseEncoding != encodingOmitted && (p = readEncoded (p, landingPadBaseEncoding, ignored)) == nullptr)
        return Passage::blocked;

    // Landing pads lie at offsets from the function's start unless the table
    // names another base (neither compiler does); with one, clang's pads are
    // not looked at.
    const auto landingPadBase = landingPadBaseEncoding == encodingOmitted ? (std::uint64_t) _Unwind_GetRegionStart (frame) : 0;

    // The catch clauses' types, indexed backwards from the table's end.
    const auto typeTableEncoding = *p++;
    const unsigned char* typeTableEnd = nullptr;

    if (typeTableEncoding != encodingOmitted)
    {
        std::uint64_t typeTableOffset;
        p = readUleb (p, typeTableOffset);
        typeTableEnd = p + typeTableOffset;
    }

    // A clause of catch (...) has a null type: its entry is zero, whatever the encoding.
    const auto catchesEverything = [&] (std::int64_t filter)
    {
        std::size_t size = 0;

        switch (typeTableEncoding & 0x0f)
        {
            case 0x02: case 0x0a: size = 2; break;
            case 0x03: case 0x0b: size = 4; break;
            case 0x00: case 0x04: case 0x0c: size = 8; break;
            default: return false;
        }

        if (typeTableEnd == nullptr)
            return false;

        std::uint64_t entry = 0;
        std::memcpy (&entry, typeTableEnd - (std::size_t) filter * size, size);
        return entry == 0;
    };

    const auto callSiteEncoding = *p++;
    std::uint64_t callSiteTableLength;
    p = readUleb (p, callSiteTableLength);
    const auto* actionTable = p + callSiteTableLength;

    while (p < actionTable)
    {
        std::uint64_t start, length, landingPad, action;

        if ((p = readEncoded (p, callSiteEncoding, start)) == nullptr
            || (p = readEncoded (p, callSiteEncoding, length)) == nullptr
            || (p = readEncoded (p, callSiteEncoding, landingPad)) == nullptr)
            return Passage::blocked;

        p = readUleb (p, action);

        if (offset < start)
            break; // the table is sorted: no entry for this call

        if (offset >= start + length)
            continue;

        if (landingPad == 0 || action == 0)
            return Passage::onwards; // no landing pad, or clean-ups only

        for (const auto* record = actionTable + action - 1;;)
        {
            std::int64_t filter, next;
            record = readSleb (record, filter);
            const auto* nextField = record;
            readSleb (record, next);

            if (filter > 0)
                return catchesEverything (filter) && landingPadBase != 0 && landingPadEndsTheProcess (landingPadBase + landingPad)
                           ? Passage::blocked
                           : Passage::handler;

            if (filter < 0)
                return Passage::blocked; // an exception specification, which since C++17 means noexcept

            if (next == 0)
                return Passage::onwards; // clean-ups only

            record = nextField + next;
        }
    }

    return Passage::blocked; // a call outside every entry may not throw at all
}

_Unwind_Reason_Code visitFrame (_Unwind_Context* frame, void* verdict)
{
    auto& passage = *static_cast<Passage*> (verdict);
    passage = passageThrough (frame);
    return passage == Passage::onwards ? _URC_NO_REASON : _URC_NORMAL_STOP;
}

// True when an exception thrown by the caller would reach a handler.
bool exceptionWouldBeCaughtHere()
{
    auto passage = Passage::onwards;
    _Unwind_Backtrace (visitFrame, &passage);
    return passage == Passage::handler;
}

//==============================================================================
// Watched blocks: allocations of the test's thread whose size is that of one of
// the objects in question, until they are released.

enum Kind
{
    editorBlock,
    knobBlock,
    toggleBlock,
    lookAndFeelBlock,
    kindCount
};

const char* const kindNames[kindCount] = { "editor", "knob", "toggle", "look-and-feel" };

constexpr std::size_t sizeOfKind[kindCount] = {
    sizeof (HarluneAudioProcessorEditor),
    sizeof (juce::Slider),
    sizeof (juce::ToggleButton),
    sizeof (CustomLookAndFeel),
};

static_assert (sizeof (CustomLookAndFeel_AmountSlider) == sizeof (CustomLookAndFeel)
                   && sizeof (CustomLookAndFeel_SnapSlider) == sizeof (CustomLookAndFeel)
                   && sizeof (CustomLookAndFeel_OutputSlider) == sizeof (CustomLookAndFeel)
                   && sizeof (CustomLookAndFeel_BypassBtn) == sizeof (CustomLookAndFeel)
                   && sizeof (CustomLookAndFeel_NoticationBtn) == sizeof (CustomLookAndFeel),
               "the look-and-feels are watched by one size");

bool sizesTellKindsApart()
{
    for (int a = 0; a < kindCount; ++a)
        for (int b = a + 1; b < kindCount; ++b)
            if (sizeOfKind[a] == sizeOfKind[b])
                return false;

    return true;
}

struct WatchedBlock
{
    void* address;
    Kind kind;
};

constexpr int maxWatched = 64;
constexpr int maxListed = 8;

// What the watch saw. Plain arrays: taking it must not allocate.
struct Census
{
    std::array<int, kindCount> live {};
    std::array<std::array<void*, maxListed>, kindCount> addresses {};
    int lookAndFeelsReleasedBeforeControls = 0; // a look-and-feel went while a knob or the toggle lived
    int controlsAliveAtFailure = -1;            // knobs and toggle in existence when the armed allocation threw
    bool overflow = false;
};

std::mutex watchLock;
std::array<WatchedBlock, maxWatched> watched {}; // guarded by watchLock
int watchedCount = 0;                            // guarded by watchLock
Census watchEvents;                              // its event fields are guarded by watchLock
std::atomic<bool> watchingAnyThread { false };
thread_local bool watchingThisThread = false;

int liveControlsLocked()
{
    int n = 0;
    for (int i = 0; i < watchedCount; ++i)
        if (watched[(size_t) i].kind == knobBlock || watched[(size_t) i].kind == toggleBlock)
            ++n;
    return n;
}

void recordAllocation (void* address, std::size_t size)
{
    for (int k = 0; k < kindCount; ++k)
    {
        if (size != sizeOfKind[k])
            continue;

        std::lock_guard<std::mutex> lock (watchLock);

        if (watchedCount < maxWatched)
            watched[(size_t) watchedCount++] = { address, (Kind) k };
        else
            watchEvents.overflow = true;

        return;
    }
}

void recordRelease (void* address)
{
    std::lock_guard<std::mutex> lock (watchLock);

    for (int i = 0; i < watchedCount; ++i)
    {
        if (watched[(size_t) i].address != address)
            continue;

        if (watched[(size_t) i].kind == lookAndFeelBlock && liveControlsLocked() > 0)
            ++watchEvents.lookAndFeelsReleasedBeforeControls;

        watched[(size_t) i] = watched[(size_t) --watchedCount];
        return;
    }
}

void startWatching()
{
    {
        std::lock_guard<std::mutex> lock (watchLock);
        watchedCount = 0;
        watchEvents = {};
    }
    watchingThisThread = true;
    watchingAnyThread = true;
}

Census census()
{
    std::lock_guard<std::mutex> lock (watchLock);
    Census c = watchEvents;

    for (int i = 0; i < watchedCount; ++i)
    {
        const auto kind = watched[(size_t) i].kind;
        auto& n = c.live[(size_t) kind];

        if (n < maxListed)
            c.addresses[(size_t) kind][(size_t) n] = watched[(size_t) i].address;

        ++n;
    }

    return c;
}

// Forgets the blocks still watched as well, so that a leaked control is no
// longer referenced from here (the leak checker of a sanitizer build sees it).
void stopWatching()
{
    watchingThisThread = false;
    watchingAnyThread = false;
    std::lock_guard<std::mutex> lock (watchLock);
    watched.fill ({ nullptr, editorBlock });
    watchedCount = 0;
}

//==============================================================================
void* allocate (std::size_t size, std::size_t alignment)
{
    if (allocationsUntilFailure > 0 && --allocationsUntilFailure == 0)
    {
        armedStepReached = true;

        if (exceptionWouldBeCaughtHere())
        {
            armedStepThrew = true;
            {
                std::lock_guard<std::mutex> lock (watchLock);
                watchEvents.controlsAliveAtFailure = liveControlsLocked();
            }
            throw InjectedFailure (armedStep);
        }
    }

    if (size == 0)
        size = 1;

    void* block = nullptr;

    if (alignment <= alignof (std::max_align_t))
        block = std::malloc (size);
    else if (posix_memalign (&block, alignment, size) != 0)
        block = nullptr;

    if (block == nullptr)
        throw std::bad_alloc();

    if (watchingThisThread)
        recordAllocation (block, size);

    return block;
}

void* allocateOrNull (std::size_t size, std::size_t alignment) noexcept
{
    try
    {
        return allocate (size, alignment);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void release (void* block) noexcept
{
    if (block == nullptr)
        return;

    if (watchingAnyThread)
        recordRelease (block);

    std::free (block);
}

// Arms the test's thread: its allocation number `step`, counted from here, throws.
void armFailureAt (long step)
{
    armedStep = step;
    armedStepReached = false;
    armedStepThrew = false;
    allocationsUntilFailure = step;
}

struct ArmedOutcome
{
    bool reached = false; // the armed step's allocation happened
    bool threw = false;   // and threw (it is left alone inside code that may not throw)
};

ArmedOutcome disarm()
{
    const ArmedOutcome outcome { armedStepReached, armedStepThrew };
    allocationsUntilFailure = 0;
    armedStep = 0;
    armedStepReached = false;
    armedStepThrew = false;
    return outcome;
}
} // namespace

//==============================================================================
constexpr auto defaultAlignment = alignof (std::max_align_t);

void* operator new (std::size_t size) { return allocate (size, defaultAlignment); }
void* operator new[] (std::size_t size) { return allocate (size, defaultAlignment); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull (size, defaultAlignment); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull (size, defaultAlignment); }
void* operator new (std::size_t size, std::align_val_t a) { return allocate (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocate (size, (std::size_t) a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateOrNull (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateOrNull (size, (std::size_t) a); }

// <new> declares the sized forms only where the compiler uses them (GCC does
// by default, clang does not), and defining them undeclared draws a warning.
#if ! defined(__cpp_sized_deallocation)
void operator delete (void*, std::size_t) noexcept;
void operator delete[] (void*, std::size_t) noexcept;
void operator delete (void*, std::size_t, std::align_val_t) noexcept;
void operator delete[] (void*, std::size_t, std::align_val_t) noexcept;
#endif

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }

namespace
{
//==============================================================================
// One construction through the processor, as a host asks for the editor, with
// the failure armed at a step (0: not armed).
struct Attempt
{
    std::unique_ptr<juce::AudioProcessorEditor> editor; // set when construction completed
    bool stepReached = false;     // the construction made as many allocations as the step
    bool failureInjected = false; // and that one threw
    bool callerGotTheInjectedFailure = false;
    std::string otherException; // what reached the caller instead, if anything else did
    Census afterwards;
};

Attempt constructEditor (HarluneAudioProcessor& processor, long failAtStep)
{
    Attempt attempt;
    juce::AudioProcessorEditor* editor = nullptr;
    long caughtStep = 0;
    const char* caughtType = nullptr;
    bool unknownException = false;

    startWatching();

    try
    {
        if (failAtStep > 0)
            armFailureAt (failAtStep);

        editor = processor.createEditor();
    }
    catch (const InjectedFailure& failure)
    {
        caughtStep = failure.step;
    }
    catch (const std::exception& e)
    {
        caughtType = typeid (e).name();
    }
    catch (...)
    {
        unknownException = true;
    }

    const auto outcome = disarm();
    attempt.stepReached = outcome.reached;
    attempt.failureInjected = outcome.threw;
    attempt.afterwards = census();
    stopWatching();

    attempt.editor.reset (editor);
    attempt.callerGotTheInjectedFailure = caughtStep != 0 && caughtStep == failAtStep;

    if (caughtType != nullptr)
        attempt.otherException = caughtType;
    else if (unknownException)
        attempt.otherException = "an exception of unknown type";
    else if (caughtStep != 0 && caughtStep != failAtStep)
        attempt.otherException = "the failure of step " + std::to_string (caughtStep);

    return attempt;
}

// The framework's shared objects (desktop, default look-and-feel, image cache,
// timer thread, cursors) come into being at the first construction and stay;
// made beforehand, they leave every later construction with the same steps.
void warmUp (HarluneAudioProcessor& processor)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
}

std::string survivorsText (const Census& c)
{
    std::ostringstream text;

    for (int k = 0; k < kindCount; ++k)
        if (c.live[(size_t) k] > 0)
            text << " " << c.live[(size_t) k] << " " << kindNames[k];

    if (c.lookAndFeelsReleasedBeforeControls > 0)
        text << " (" << c.lookAndFeelsReleasedBeforeControls << " look-and-feel(s) destroyed while a control lived)";

    return text.str();
}

bool listed (const Census& c, Kind kind, const void* address)
{
    for (int i = 0; i < std::min (c.live[(size_t) kind], maxListed); ++i)
        if (c.addresses[(size_t) kind][(size_t) i] == address)
            return true;

    return false;
}

class EditorConstructionFailure : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (sizesTellKindsApart()) << "the watched kinds need sizes of their own";
        bindBeginCatch();
        warmUp (processor);
    }

    HarluneAudioProcessor processor;
};
} // namespace

//==============================================================================
// The premise of the watch: the blocks of the watched sizes that a successful
// construction makes are exactly the editor, its four controls and its five
// look-and-feels, and its destruction releases them all, the controls before
// any look-and-feel.
TEST_F (EditorConstructionFailure, WatchedBlocksAreExactlyTheEditorsOwnObjects)
{
    startWatching();
    auto* made = processor.createEditor();
    const auto built = census();
    auto* editor = dynamic_cast<HarluneAudioProcessorEditor*> (made);
    const std::array<const void*, 4> controls { editor != nullptr ? editor->amountSlider : nullptr,
                                                editor != nullptr ? editor->snapSlider : nullptr,
                                                editor != nullptr ? editor->outputSlider : nullptr,
                                                editor != nullptr ? editor->enableButton : nullptr };
    std::array<const void*, 5> lookAndFeels {};

    if (editor != nullptr)
        lookAndFeels = { editor->amountLookAndFeel.get(), editor->snapLookAndFeel.get(), editor->outputLookAndFeel.get(),
                         editor->enableLookAndFeel.get(), editor->notificationLookAndFeel.get() };

    delete made;
    const auto destroyed = census();
    stopWatching();

    ASSERT_NE (editor, nullptr);
    EXPECT_FALSE (built.overflow);
    EXPECT_EQ (built.live[editorBlock], 1);
    EXPECT_TRUE (listed (built, editorBlock, editor));
    EXPECT_EQ (built.live[knobBlock], 3);
    EXPECT_EQ (built.live[toggleBlock], 1);

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (listed (built, knobBlock, controls[(size_t) i])) << "knob " << i;

    EXPECT_TRUE (listed (built, toggleBlock, controls[3]));
    EXPECT_EQ (built.live[lookAndFeelBlock], 5);

    for (size_t i = 0; i < lookAndFeels.size(); ++i)
        EXPECT_TRUE (listed (built, lookAndFeelBlock, lookAndFeels[i])) << "look-and-feel " << i;

    EXPECT_EQ (survivorsText (destroyed), "");
    EXPECT_FALSE (destroyed.overflow);
}

// Every allocation of the construction fails once, in turn, until one
// construction needs fewer allocations than the step and completes. Steps
// inside framework code that may not throw are left alone (see the top).
TEST_F (EditorConstructionFailure, EveryFailingAllocationLeavesNothingBehind)
{
    constexpr long stepLimit = 1000000; // only bounds a failing test

    std::vector<std::string> faults;
    long failedConstructions = 0, stepsLeftAlone = 0;
    bool failedWithAllControlsBuilt = false;
    bool completed = false;
    long step = 1;

    for (; step < stepLimit && ! completed; ++step)
    {
        auto attempt = constructEditor (processor, step);
        const auto& after = attempt.afterwards;
        const auto where = "step " + std::to_string (step);

        if (! attempt.failureInjected)
        {
            // Either fewer allocations than the step, a whole construction, or a
            // step left alone; both must give a complete editor.
            completed = ! attempt.stepReached;
            stepsLeftAlone += attempt.stepReached ? 1 : 0;

            if (attempt.editor == nullptr)
                faults.push_back (where + ": no failure, yet no editor (" + attempt.otherException + ")");

            continue;
        }

        if (attempt.editor != nullptr)
        {
            faults.push_back (where + ": the failure did not reach the caller");
            continue;
        }

        ++failedConstructions;
        failedWithAllControlsBuilt = failedWithAllControlsBuilt || after.controlsAliveAtFailure == 4;

        std::string fault;

        if (! attempt.callerGotTheInjectedFailure)
            fault += " the caller got " + attempt.otherException + " instead of the failure;";

        if (const auto survivors = survivorsText (after); ! survivors.empty())
            fault += " left alive:" + survivors + ";";

        if (after.overflow)
            fault += " too many watched blocks;";

        if (! fault.empty())
            faults.push_back (where + " (" + std::to_string (after.controlsAliveAtFailure) + " controls made):" + fault);
    }

    std::printf ("%ld allocation steps: %ld failed, %ld left alone inside code that may not throw\n",
                 step - 2, failedConstructions, stepsLeftAlone);

    EXPECT_TRUE (completed) << "no construction completed within " << stepLimit << " steps";
    EXPECT_GT (failedConstructions, 0);
    EXPECT_TRUE (failedWithAllControlsBuilt) << "no step failed after all four controls were made";

    std::ostringstream report;
    for (size_t i = 0; i < faults.size() && i < 20; ++i)
        report << faults[i] << "\n";

    EXPECT_TRUE (faults.empty()) << faults.size() << " of " << failedConstructions
                                 << " failed constructions went wrong, the first:\n" << report.str();
}
