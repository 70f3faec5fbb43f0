#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for tests that make the plug-in talk to
// "the maker's server". It answers each request from a handler the test gives,
// records every request line, and can hold a connection open without ever
// answering, to stand in for a server that hangs.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttpServer
{
public:
    struct Reply
    {
        int status = 200;
        std::string body;
        std::string location; // sent as a Location header when not empty
        bool hang = false;    // accept, read the request, never answer
    };

    using Handler = std::function<Reply (const std::string& requestTarget)>;

    LoopbackHttpServer (int port, Handler handler);
    ~LoopbackHttpServer();

    bool isListening() const noexcept { return listening; }

    // "GET /path?query HTTP/1.1" lines, in arrival order.
    std::vector<std::string> requestLines() const;

    // Blocks until at least count requests have arrived or the time is up.
    bool waitForRequests (size_t count, int timeoutMs) const;

private:
    void serve();
    void answer (int connection);

    Handler handler;
    int listener = -1;
    bool listening = false;
    std::atomic<bool> stopping { false };
    mutable std::mutex lock;
    std::vector<std::string> lines;
    std::vector<int> heldConnections;
    std::thread thread;
};

// The port of an "http://127.0.0.1:PORT" address, or 0 when the address is
// anything else (a build that asks the real server).
int loopbackPortOf (const std::string& address);
