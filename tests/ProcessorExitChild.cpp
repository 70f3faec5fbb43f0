// A host that quits while an instance is young: creates one processor and
// returns from main after the number of microseconds given as its argument,
// without destroying the processor. The process must still end cleanly.

#include "HarluneAudioProcessor.h"

#include <chrono>
#include <cstdlib>
#include <thread>

int main (int argc, char** argv)
{
    const int waitUs = argc > 1 ? std::atoi (argv[1]) : 0;

    // Never deleted: the host leaves without closing the instance.
    auto* const processor = new HarluneAudioProcessor();
    (void) processor;

    if (waitUs > 0)
        std::this_thread::sleep_for (std::chrono::microseconds (waitUs));
    return 0;
}
