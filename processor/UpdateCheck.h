#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

namespace harlune
{
// The address that every processor asks once: the maker's server (fixed at
// build time), the update script and the plug-in's version.
juce::String updateCheckAddress();

// One update request that another thread can call off. The processor's update
// thread runs it; the processor's destructor cancels it, so that closing a
// host's project never waits for a slow or silent server.
class UpdateRequest
{
public:
    // The first request object of the process also sets up the network
    // library for the whole process, on the thread that makes it: that
    // set-up must not run while other threads may be using the library, nor
    // on a thread that the process's exit can overtake. A processor makes its
    // request object while it is constructed, before its update thread starts.
    UpdateRequest();
    ~UpdateRequest() = default;

    // Sends one GET request to the address and stores into `answer` whether
    // the server answered with status 202, its way of saying that a newer
    // version exists; any failure (no network, refused, timed out, too many
    // redirects, another status) stores false. Blocks until the request ends;
    // never call it on the audio or message thread. A cancelled request, or
    // one cancelled before it began, stores nothing and sends nothing more.
    // Call it at most once per object.
    void run (const juce::String& address, std::atomic<bool>& answer);

    // Callable from any thread, any number of times, before, during or after
    // run(): ends a running request at once (within milliseconds on Linux and
    // Windows) and keeps a later one from starting. Once it has returned,
    // run() no longer touches `answer`.
    void cancel();

private:
    struct Connection;

    // Whether the network library could be set up; without it no request is sent.
    const bool networkReady;

    std::mutex lock;
    bool cancelled = false;
    // The request under way, published by run() for cancel(); run() takes it
    // back under the lock before the connection goes away.
    Connection* running = nullptr;

    JUCE_DECLARE_NON_COPYABLE (UpdateRequest)
};

// A request of its own, run to its end on the calling thread: true when the
// server answered with status 202.
bool serverReportsNewerVersion (const juce::String& address);
} // namespace harlune
