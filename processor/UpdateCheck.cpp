#include "UpdateCheck.h"

#include "PluginIdentity.h"

// On Linux the framework's web stream is a thin layer over libcurl, but its
// cancel() cannot wake the thread that waits inside it: that thread sleeps in
// select() until libcurl's next time-out (about 0.2 s while waiting for an
// answer, longer while a name is being resolved) before it notices. So there
// the request talks to libcurl itself, with the options the framework would
// set, and waits in curl_multi_poll(), which curl_multi_wakeup() interrupts at
// once. Elsewhere the framework's stream is used as it is; on Windows its
// cancel() closes the WinINet handles, which Windows documents as ending a
// blocking call on them (Wine's WinINet does not).
#if (JUCE_LINUX || JUCE_BSD) && JUCE_USE_CURL
 #define HARLUNE_UPDATE_CHECK_USES_CURL 1
 #include <curl/curl.h>
 #include <dlfcn.h>
#else
 #define HARLUNE_UPDATE_CHECK_USES_CURL 0
#endif

namespace harlune
{
namespace
{
constexpr int connectionTimeoutMs = 3000;
constexpr int redirectsToFollow = 5;
constexpr int newerVersionStatus = 202;
} // namespace

juce::String updateCheckAddress()
{
    return juce::String (identity::updateServer) + "/harlune_update.php" + "?v=" + identity::version;
}

#if HARLUNE_UPDATE_CHECK_USES_CURL

namespace
{
// libcurl resolves names on a thread of its own, and by default removing a
// transfer waits for that thread, that is for the system's resolver, which
// can take seconds when the name server does not answer. The quick-exit
// option lets libcurl leave the thread to finish on its own instead. That
// thread still runs libcurl's code, so libcurl must stay loaded even after
// the host unloads this module: it is pinned for the life of the process.
bool libcurlPinned()
{
    static const bool pinned = []
    {
        Dl_info library {};

        if (dladdr (reinterpret_cast<void*> (&curl_easy_init), &library) == 0 || library.dli_fname == nullptr)
            return false;

        // Only raises the count of the copy already loaded; never closed.
        return dlopen (library.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }();

    return pinned;
}

// libcurl documents its global set-up as not thread-safe, and it sets up the
// TLS and crypto libraries beneath it, which register their own clean-up at
// exit. Run on an update thread, it races a host that returns from main while
// an instance is young: the exit handlers tear those libraries down while the
// update thread is still setting them up, and the process crashes on its way
// out. So it runs once per process, on the thread that makes the first request
// object, before any update thread exists; the update thread only reads the
// outcome. The pinning of libcurl is settled here for the same reason.
bool setUpNetworking()
{
    static const bool ready = []
    {
        const bool initialised = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
        libcurlPinned();
        return initialised;
    }();

    return ready;
}
} // namespace

// The same transfer the framework's curl stream sets up for a GET with the
// parameters in the address: its user agent, no signals, redirects followed up
// to the limit, the time-out for connecting and the same time-out for a
// connection that stops delivering (fewer than 100 bytes a second).
struct UpdateRequest::Connection
{
    Connection (const juce::String& address, bool networkReady)
    {
        if (! networkReady)
            return;

        multi = curl_multi_init();
        easy = curl_easy_init();

        if (multi == nullptr || easy == nullptr)
            return;

        // The framework's URL takes the query apart and puts it back; send
        // exactly what it would send.
        const auto target = juce::URL (address).toString (true);
        const auto* version = curl_version_info (CURLVERSION_NOW);
        const auto userAgent = juce::String ("curl/") + (version != nullptr ? version->version : "");
        const long timeOutSeconds = (connectionTimeoutMs + 999) / 1000;

        // libcurl copies every string option, so the temporaries may go.
        ready = curl_easy_setopt (easy, CURLOPT_URL, target.toRawUTF8()) == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_WRITEDATA, this) == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, bodyArrives) == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_MAXREDIRS, (long) redirectsToFollow) == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT, timeOutSeconds) == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 100L) == CURLE_OK
             && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, timeOutSeconds) == CURLE_OK;

        // A libcurl older than the option refuses it and simply waits.
        if (ready && libcurlPinned())
            curl_easy_setopt (easy, CURLOPT_QUICK_EXIT, 1L);

        ready = ready && curl_multi_add_handle (multi, easy) == CURLM_OK;
        added = ready;
    }

    ~Connection()
    {
        if (added)
            curl_multi_remove_handle (multi, easy);

        if (easy != nullptr)
            curl_easy_cleanup (easy);

        if (multi != nullptr)
            curl_multi_cleanup (multi);
    }

    // Drives the transfer until the final answer's body begins, the transfer
    // ends or interrupt() is called. True when it got that far without error.
    bool perform()
    {
        if (! ready)
            return false;

        for (;;)
        {
            int stillRunning = 0;

            if (curl_multi_perform (multi, &stillRunning) != CURLM_OK)
                return false;

            int queued = 0;

            while (const auto* message = curl_multi_info_read (multi, &queued))
            {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                {
                    done = true;
                    result = message->data.result;
                }
            }

            if (interrupted.load())
                return false;

            if (bodyStarted || done || stillRunning == 0)
                return result == CURLE_OK;

            // libcurl shortens the wait to its own next time-out.
            if (curl_multi_poll (multi, nullptr, 0, connectionTimeoutMs, nullptr) != CURLM_OK)
                return false;
        }
    }

    bool reportsNewerVersion() const
    {
        long status = 0;
        return curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == newerVersionStatus;
    }

    // Called from another thread while perform() may be running.
    void interrupt()
    {
        interrupted = true;

        if (multi != nullptr)
            curl_multi_wakeup (multi);
    }

    // The body is not read: its first bytes only tell that the headers of the
    // final answer are complete.
    static size_t bodyArrives (char*, size_t size, size_t count, void* userData)
    {
        static_cast<Connection*> (userData)->bodyStarted = true;
        return size * count;
    }

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    bool ready = false, added = false, bodyStarted = false, done = false;
    CURLcode result = CURLE_OK;
    std::atomic<bool> interrupted { false };
};

#else

struct UpdateRequest::Connection
{
    Connection (const juce::String& address, bool) : stream (juce::URL (address), false)
    {
        stream.withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (redirectsToFollow);
    }

    bool perform() { return stream.connect (nullptr); }

    // Only once interrupt() can no longer be called: the stream's error state
    // is not safe to read while another thread cancels it.
    bool reportsNewerVersion() { return ! stream.isError() && stream.getStatusCode() == newerVersionStatus; }

    void interrupt() { stream.cancel(); }

    juce::WebInputStream stream;
};

namespace
{
// The framework sets up WinINet and the other platforms' stacks itself.
bool setUpNetworking() { return true; }
} // namespace

#endif

UpdateRequest::UpdateRequest() : networkReady (setUpNetworking()) {}

void UpdateRequest::run (const juce::String& address, std::atomic<bool>& answer)
{
    Connection connection (address, networkReady);

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (cancelled)
            return;

        running = &connection;
    }

    const bool completed = connection.perform();

    const std::lock_guard<std::mutex> guard (lock);
    running = nullptr;

    // A request that was cancelled says nothing, whatever it may have got.
    if (! cancelled)
        answer.exchange (completed && connection.reportsNewerVersion());

    // The connection, and with it the unread body, goes when this returns.
}

void UpdateRequest::cancel()
{
    const std::lock_guard<std::mutex> guard (lock);
    cancelled = true;

    if (running != nullptr)
        running->interrupt();
}

bool serverReportsNewerVersion (const juce::String& address)
{
    UpdateRequest request;
    std::atomic<bool> newer { false };
    request.run (address, newer);
    return newer.load();
}
} // namespace harlune
