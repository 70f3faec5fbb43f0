// Nothing is allocated or freed on the audio thread once the processor is
// prepared: not in the first block, not with parameters moving, not for any
// block size, not for a block larger than the host announced.
//
// The program counts every allocation and free that the audio thread makes
// while a test has armed the count; other threads (the update check, a
// thread standing in for the host's automation) are not counted.
//
// - In a plain build it replaces the global operator new and delete in all
//   their forms and the C allocator itself (malloc, calloc, realloc, free and
//   the aligned forms), forwarding to glibc's own entry points, so that memory
//   taken by C code (JUCE's HeapBlock uses malloc) is caught as well.
// - Under AddressSanitizer the C allocator belongs to the sanitizer and must
//   not be replaced; there the sanitizer's own allocation hooks are used
//   instead. They see every allocation and free that goes through its
//   allocator, whether it came from new or from malloc, which counts the same
//   events without giving up its checks on new and delete.

#include "HarluneAudioProcessor.h"

#include <gtest/gtest.h>

#include "ParameterHelpers.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
    #define HARLUNE_COUNT_THROUGH_SANITIZER 1
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer)
        #define HARLUNE_COUNT_THROUGH_SANITIZER 1
    #endif
#endif

#ifndef HARLUNE_COUNT_THROUGH_SANITIZER
    #define HARLUNE_COUNT_THROUGH_SANITIZER 0
#endif

#if HARLUNE_COUNT_THROUGH_SANITIZER
    #if __has_include(<sanitizer/allocator_interface.h>)
        #include <sanitizer/allocator_interface.h>
    #else
// GCC 12 ships the runtime's entry point without this header; the
// declaration is the one the header gives.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, size_t),
                                                          void (*freeHook) (const volatile void*));
    #endif
#endif

namespace
{
// Per thread, so that only the thread under test counts. Constant-initialised
// and trivial, so reading them inside the allocator needs no allocation itself.
thread_local bool armed = false;
thread_local long allocations = 0;
thread_local long frees = 0;

inline void countAllocation() noexcept
{
    if (armed)
        ++allocations;
}

inline void countFree (const volatile void* pointer) noexcept
{
    if (armed && pointer != nullptr)
        ++frees;
}
} // namespace

#if HARLUNE_COUNT_THROUGH_SANITIZER

namespace
{
void onSanitizerAllocation (const volatile void*, size_t) { countAllocation(); }
void onSanitizerFree (const volatile void* pointer) { countFree (pointer); }

const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onSanitizerAllocation, onSanitizerFree) != 0;
} // namespace

#else

namespace
{
// Allocations larger than this fail on the thread that sets it, as they would
// when memory is short.
thread_local size_t refuseAbove = SIZE_MAX;

inline bool refused (size_t count, size_t size) noexcept
{
    return size != 0 && count > refuseAbove / size;
}
} // namespace

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
// Declared by <malloc.h>, which the rest of this file does not need.
void* memalign (size_t, size_t) noexcept;

void* malloc (size_t size) noexcept
{
    countAllocation();
    return refused (1, size) ? nullptr : __libc_malloc (size);
}

void* calloc (size_t count, size_t size) noexcept
{
    countAllocation();
    return refused (count, size) ? nullptr : __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size) noexcept
{
    // Growing or shrinking counts as both: memory may be taken and given back.
    countAllocation();

    if (refused (1, size))
        return nullptr;

    countFree (pointer);
    return __libc_realloc (pointer, size);
}

void free (void* pointer) noexcept
{
    countFree (pointer);
    __libc_free (pointer);
}

void* memalign (size_t alignment, size_t size) noexcept
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size) noexcept
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size) noexcept
{
    countAllocation();

    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL

    void* const pointer = __libc_memalign (alignment, size);

    if (pointer == nullptr)
        return 12; // ENOMEM

    *result = pointer;
    return 0;
}
}

namespace
{
const bool hooksInstalled = true;

// The replaced allocator above does the counting; new and delete only route
// every form of themselves through it.
void* allocateOrNull (size_t size) noexcept { return std::malloc (size == 0 ? 1 : size); }

void* allocateAlignedOrNull (size_t size, std::align_val_t alignment) noexcept
{
    void* pointer = nullptr;
    const size_t align = juce::jmax ((size_t) alignment, sizeof (void*));
    return posix_memalign (&pointer, align, size == 0 ? 1 : size) == 0 ? pointer : nullptr;
}

void* allocateOrThrow (size_t size)
{
    if (void* pointer = allocateOrNull (size))
        return pointer;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (size_t size, std::align_val_t alignment)
{
    if (void* pointer = allocateAlignedOrNull (size, alignment))
        return pointer;
    throw std::bad_alloc();
}
} // namespace

void* operator new (size_t size) { return allocateOrThrow (size); }
void* operator new[] (size_t size) { return allocateOrThrow (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept { return allocateOrNull (size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { return allocateOrNull (size); }
void* operator new (size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new[] (size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow (size, alignment); }
void* operator new (size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return allocateAlignedOrNull (size, alignment); }
void* operator new[] (size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept { return allocateAlignedOrNull (size, alignment); }

// <new> declares the sized forms only where the compiler uses them (GCC does
// by default, clang does not), and defining them undeclared draws a warning.
#if ! defined(__cpp_sized_deallocation)
void operator delete (void*, size_t) noexcept;
void operator delete[] (void*, size_t) noexcept;
void operator delete (void*, size_t, std::align_val_t) noexcept;
void operator delete[] (void*, size_t, std::align_val_t) noexcept;
#endif

void operator delete (void* pointer) noexcept { std::free (pointer); }
void operator delete[] (void* pointer) noexcept { std::free (pointer); }
void operator delete (void* pointer, size_t) noexcept { std::free (pointer); }
void operator delete[] (void* pointer, size_t) noexcept { std::free (pointer); }
void operator delete (void* pointer, const std::nothrow_t&) noexcept { std::free (pointer); }
void operator delete[] (void* pointer, const std::nothrow_t&) noexcept { std::free (pointer); }
void operator delete (void* pointer, std::align_val_t) noexcept { std::free (pointer); }
void operator delete[] (void* pointer, std::align_val_t) noexcept { std::free (pointer); }
void operator delete (void* pointer, size_t, std::align_val_t) noexcept { std::free (pointer); }
void operator delete[] (void* pointer, size_t, std::align_val_t) noexcept { std::free (pointer); }
void operator delete (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { std::free (pointer); }
void operator delete[] (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { std::free (pointer); }

#endif

namespace
{
using namespace harlune::test;

struct Counts
{
    long allocations = 0, frees = 0;

    bool none() const { return allocations == 0 && frees == 0; }
};

std::ostream& operator<< (std::ostream& os, const Counts& c)
{
    return os << c.allocations << " allocations and " << c.frees << " frees";
}

// What the audio thread does between arming and disarming is counted; the
// totals gather over every stretch the same recorder armed.
class AudioThreadRecorder
{
public:
    template <typename Work>
    void operator() (Work&& work)
    {
        const long allocationsBefore = allocations, freesBefore = frees;
        armed = true;
        work();
        armed = false;
        totals.allocations += allocations - allocationsBefore;
        totals.frees += frees - freesBefore;
    }

    Counts totals;
};

enum class Precision
{
    single,
    twice
};

const char* nameOf (Precision p) { return p == Precision::single ? "float" : "double"; }

// Blocks of up to `capacity` samples cut from long test material, the buffers
// made before anything is counted. A block is a view onto them, as a host's
// block is a view onto its own memory.
template <typename Sample>
class BlockSource
{
public:
    BlockSource (int channels, int capacity) : storage (channels, capacity), material (channels, 1 << 16)
    {
        juce::Random random (7);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < material.getNumSamples(); ++i)
            {
                const double t = i / 48000.0;
                const double x = 0.7 * std::sin (2.0 * juce::MathConstants<double>::pi * (90.0 + 40.0 * c) * t)
                                 + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 2500.0 * t)
                                 + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 9000.0 * t)
                                 + 0.1 * (2.0 * random.nextDouble() - 1.0);
                material.setSample (c, i, (Sample) (1.6 * x));
            }
    }

    // The next block of n samples, refilled from the material (not counted).
    juce::AudioBuffer<Sample> next (int n)
    {
        jassert (n <= storage.getNumSamples());
        for (int c = 0; c < storage.getNumChannels(); ++c)
            for (int i = 0; i < n; ++i)
                storage.setSample (c, i, material.getSample (c, (position + i) % material.getNumSamples()));
        position = (position + n) % material.getNumSamples();
        return juce::AudioBuffer<Sample> (storage.getArrayOfWritePointers(), storage.getNumChannels(), n);
    }

private:
    juce::AudioBuffer<Sample> storage, material;
    int position = 0;
};

void prepare (HarluneAudioProcessor& p, double sampleRate, int blockSize)
{
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
}

void useLayout (HarluneAudioProcessor& p, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    ASSERT_TRUE (p.setBusesLayout (layout));
    ASSERT_EQ (p.getTotalNumInputChannels(), channels);
}

// Runs blocks of the given sizes through the processor in one precision,
// counting only what happens inside processBlock and the host's parameter
// writes on the audio thread; `between` runs on the audio thread before each
// block, as a host applies its automation there.
template <typename Sample>
Counts countBlocks (HarluneAudioProcessor& p, int channels, const std::vector<int>& sizes,
                    const std::function<void (int block)>& between = {})
{
    int capacity = 1;
    for (int n : sizes)
        capacity = juce::jmax (capacity, n);

    BlockSource<Sample> source (channels, capacity);
    juce::MidiBuffer midi;
    AudioThreadRecorder record;

    for (size_t b = 0; b < sizes.size(); ++b)
    {
        auto block = source.next (sizes[b]);
        record ([&]
                {
                    if (between)
                        between ((int) b);
                    p.processBlock (block, midi);
                });

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                if (! std::isfinite (block.getSample (c, i)))
                {
                    ADD_FAILURE() << "non-finite output in block " << b << " channel " << c << " sample " << i;
                    return record.totals;
                }
    }

    return record.totals;
}

Counts countBlocks (Precision precision, HarluneAudioProcessor& p, int channels, const std::vector<int>& sizes,
                    const std::function<void (int block)>& between = {})
{
    return precision == Precision::single ? countBlocks<float> (p, channels, sizes, between)
                                          : countBlocks<double> (p, channels, sizes, between);
}

struct Setup
{
    Precision precision;
    int channels;
};

std::string describe (const Setup& setup)
{
    return std::string (nameOf (setup.precision)) + (setup.channels == 1 ? "Mono" : "Stereo");
}

void PrintTo (const Setup& setup, std::ostream* os) { *os << describe (setup); }

std::string layoutName (const testing::TestParamInfo<Setup>& info) { return describe (info.param); }

class AudioThreadAllocation : public testing::TestWithParam<Setup>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (hooksInstalled);
        useLayout (processor, GetParam().channels);
    }

    Counts count (const std::vector<int>& sizes, const std::function<void (int)>& between = {})
    {
        return countBlocks (GetParam().precision, processor, GetParam().channels, sizes, between);
    }

    HarluneAudioProcessor processor;
};
} // namespace

// The counter must see what it is meant to catch, or every other test here
// would pass for the wrong reason.
TEST (AudioThreadAllocationCounter, SeesNewAndMallocOnTheArmedThreadOnly)
{
    ASSERT_TRUE (hooksInstalled);
    AudioThreadRecorder record;

    // The compiler may drop an allocation whose memory nobody looks at.
    const auto escape = [] (const void* p) { asm volatile ("" : : "g"(p) : "memory"); };

    record ([&escape]
            {
                auto* boxed = new double (1.0);
                escape (boxed);
                delete boxed;
                std::vector<float> block (512);
                escape (block.data());
                void* raw = std::malloc (4096);
                escape (raw);
                std::free (raw);
                juce::AudioBuffer<double> copy (2, 512);
                escape (copy.getReadPointer (0));
            });
    EXPECT_GE (record.totals.allocations, 4);
    EXPECT_GE (record.totals.frees, 4);

    // What another thread allocates while this one is armed is not counted here.
    std::atomic<int> stage { 0 };
    std::thread other ([&stage]
                       {
                           while (stage.load() != 1)
                               std::this_thread::yield();
                           std::vector<double> unseen (1000);
                           stage = 2;
                       });
    AudioThreadRecorder quiet;
    quiet ([&stage]
           {
               stage = 1;
               while (stage.load() != 2)
                   std::this_thread::yield();
           });
    other.join();
    EXPECT_TRUE (quiet.totals.none()) << quiet.totals;
}

TEST_P (AudioThreadAllocation, FirstBlockAfterPrepareAtEveryRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0, 768000.0, 8000.0 })
    {
        SCOPED_TRACE (rate);
        prepare (processor, rate, 512);
        const auto first = count ({ 512 });
        EXPECT_TRUE (first.none()) << first << " in the first block";

        // And again after a new prepare, when the engine has run and holds windows.
        prepare (processor, rate, 256);
        const auto counts = count ({ 256, 100, 1 });
        EXPECT_TRUE (counts.none()) << counts;
    }
}

TEST_P (AudioThreadAllocation, ManyBlocksWithAutomationAndEnableSwitching)
{
    prepare (processor, 48000.0, 512);

    auto& enable = hostSide (processor.enableParameter);
    auto& amount = hostSide (processor.amountParameter);
    auto& snap = hostSide (processor.snapParameter);
    auto& output = hostSide (processor.outputParameter);

    // Another thread moves the knobs all the time, so changes land inside blocks.
    std::atomic<bool> stop { false };
    std::thread automation ([&]
                            {
                                for (int k = 0; ! stop; ++k)
                                {
                                    snap.setValue ((float) (k % 1000) / 1000.0f);
                                    output.setValue ((float) ((k * 7) % 1000) / 1000.0f);
                                    std::this_thread::yield();
                                }
                            });

    const std::vector<int> sizes (600, 512);
    const auto counts = count (sizes, [&] (int block)
                               {
                                   amount.setValue ((float) (block % 11) / 10.0f);
                                   // Off for a few blocks now and then, back on after.
                                   enable.setValue (block % 50 >= 45 ? 0.0f : 1.0f);
                               });

    stop = true;
    automation.join();
    EXPECT_TRUE (counts.none()) << counts << " over " << sizes.size() << " blocks";
}

TEST_P (AudioThreadAllocation, EveryBlockSizeUpToTheAnnouncedOne)
{
    prepare (processor, 48000.0, 4096);

    // Every size up to 64, then sizes hosts use and the edges around them.
    std::vector<int> sizes;
    for (int n = 1; n <= 64; ++n)
        sizes.push_back (n);
    for (int n : { 100, 127, 128, 129, 255, 256, 441, 480, 511, 512, 1000, 1023, 1024, 2048, 3000, 4095, 4096, 0, 1, 4096 })
        sizes.push_back (n);
    const auto counts = count (sizes);
    EXPECT_TRUE (counts.none()) << counts;
}

TEST_P (AudioThreadAllocation, BlocksLargerThanAnnounced)
{
    struct Case
    {
        int announced;
        std::vector<int> sizes;
    };

    const Case cases[] = {
        { 4096, { 3 * 4096, 4097, 10000 } },
        { 512, { 1536, 513, 512, 2000 } },
        { 1, { 64, 1, 3 } },
        { 0, { 256, 1 } }, // a host that announces nothing usable
        { -1, { 256, 1 } },
        { INT_MAX, { 4096, 70000, 1 } }, // far more than can be had: a capped copy
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.announced);
        prepare (processor, 48000.0, c.announced);
        const auto counts = count (c.sizes);
        EXPECT_TRUE (counts.none()) << counts;
    }
}

TEST_P (AudioThreadAllocation, EnableOffFromThePrepareOn)
{
    hostSide (processor.enableParameter).setValue (0.0f);
    prepare (processor, 96000.0, 512);
    auto& enable = hostSide (processor.enableParameter);

    // Off, then on for the first time since the prepare, then off again.
    const auto counts = count ({ 512, 512, 512, 512, 512, 512 },
                               [&] (int block) { enable.setValue (block >= 2 && block < 4 ? 1.0f : 0.0f); });
    EXPECT_TRUE (counts.none()) << counts;
}

INSTANTIATE_TEST_SUITE_P (Layouts, AudioThreadAllocation,
                          testing::Values (Setup { Precision::single, 2 }, Setup { Precision::single, 1 },
                                           Setup { Precision::twice, 2 }, Setup { Precision::twice, 1 }),
                          layoutName);

// A block the framework flags as cleared travels as silence without a copy.
TEST (AudioThreadAllocationCleared, ClearedSinglePrecisionBlock)
{
    HarluneAudioProcessor processor;
    prepare (processor, 44100.0, 1024);
    juce::AudioBuffer<float> block (2, 1024);
    juce::MidiBuffer midi;
    AudioThreadRecorder record;

    for (const float enable : { 1.0f, 0.0f })
    {
        block.clear();
        block.clear(); // the second call keeps the flag
        hostSide (processor.enableParameter).setValue (enable);
        record ([&] { processor.processBlock (block, midi); });

        // Larger than announced, cleared as well.
        juce::AudioBuffer<float> large (2, 3000);
        large.clear();
        record ([&] { processor.processBlock (large, midi); });
    }

    EXPECT_TRUE (record.totals.none()) << record.totals;
}

// Memory short when the host prepares: the prepare still returns, and
// single-precision blocks go through in small pieces on the stack, allocating
// nothing, with the very audio of a processor that had its memory.
TEST (AudioThreadAllocationShortMemory, PrepareWithoutMemoryForTheCopy)
{
#if HARLUNE_COUNT_THROUGH_SANITIZER
    GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail on request";
#else
    HarluneAudioProcessor processor, twin;

    // Enough for the engine's windows at 48 kHz, too little for the copy.
    refuseAbove = 512 * 1024;
    EXPECT_NO_THROW (prepare (processor, 48000.0, 1 << 16));
    refuseAbove = SIZE_MAX;
    prepare (twin, 48000.0, 1 << 16);

    AudioThreadRecorder record;
    juce::MidiBuffer midi;

    for (const int n : { 512, 1, 4096, 1000, 100000 })
    {
        SCOPED_TRACE (n);
        juce::AudioBuffer<float> ours (2, n), theirs (2, n);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ours.setSample (c, i, (float) (1.3 * std::sin (0.0123 * (i + 1) * (c + 1)) + 0.2 * std::sin (0.9 * i)));

        theirs.makeCopyOf (ours);
        record ([&] { processor.processBlock (ours, midi); });
        twin.processBlock (theirs, midi);

        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (ours.getReadPointer (c), theirs.getReadPointer (c), sizeof (float) * (size_t) n), 0)
                << "channel " << c;
    }

    EXPECT_TRUE (record.totals.none()) << record.totals;
#endif
}
