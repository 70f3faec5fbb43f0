#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

LoopbackHttpServer::LoopbackHttpServer (int port, Handler h) : handler (std::move (h))
{
    // Close-on-exec, here and on every accepted connection: the framework
    // starts helper programs while a test runs (gsettings, when a window
    // opens), and a child that kept the listener would keep the port taken
    // after this server has gone, and connections to the port would wait on
    // it unanswered.
    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    // If bind fails, for example because the port is taken, listening stays false and no thread
    // starts. The destructor still closes the listener.
    listening = ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
             && ::listen (listener, 16) == 0;

    if (listening)
        thread = std::thread ([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // serve checks this flag at least every 20 ms, so join waits for one poll plus any answer in
    // progress, which can be up to 2 s for each silent read. heldConnections is only touched by
    // the server thread, so closing those sockets after the join does not race with it.
    stopping = true;

    if (thread.joinable())
        thread.join();

    for (int connection : heldConnections)
        ::close (connection);

    ::close (listener);
}

std::vector<std::string> LoopbackHttpServer::requestLines() const
{
    std::lock_guard<std::mutex> guard (lock);
    return lines;
}

bool LoopbackHttpServer::waitForRequests (size_t count, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    // The last check after the loop means a zero timeout still looks once.
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (requestLines().size() >= count)
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return requestLines().size() >= count;
}

void LoopbackHttpServer::serve()
{
    while (! stopping)
    {
        pollfd waiting { listener, POLLIN, 0 };

        if (::poll (&waiting, 1, 20) <= 0)
            continue;

        const int connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);

        if (connection >= 0)
            answer (connection);
    }
}

void LoopbackHttpServer::answer (int connection)
{
    std::string request;
    char chunk[1024];

    // Reading stops at the blank line that ends the headers, at 64 KiB, after 2 s of silence, or
    // when the peer closes. Any body is never read.
    while (request.find ("\r\n\r\n") == std::string::npos && request.size() < 65536)
    {
        pollfd readable { connection, POLLIN, 0 };

        if (::poll (&readable, 1, 2000) <= 0)
            break;

        const auto received = ::recv (connection, chunk, sizeof (chunk), 0);

        if (received <= 0)
            break;

        request.append (chunk, (size_t) received);
    }

    const std::string line = request.substr (0, request.find ("\r\n"));
    const auto firstSpace = line.find (' ');
    const auto secondSpace = line.find (' ', firstSpace + 1);
    // For "GET /a?b HTTP/1.1" the target is "/a?b". If there is no second space, the substring
    // runs to the end of the line. If there is no space at all, the target is empty.
    const std::string target = firstSpace == std::string::npos ? std::string()
                                                               : line.substr (firstSpace + 1, secondSpace - firstSpace - 1);

    {
        std::lock_guard<std::mutex> guard (lock);
        // The line is recorded before the handler runs, so waitForRequests sees a request even
        // when its reply hangs.
        lines.push_back (line);
    }

    const Reply reply = handler (target);

    if (reply.hang)
    {
        heldConnections.push_back (connection);
        return;
    }

    std::string response = "HTTP/1.1 " + std::to_string (reply.status) + " Test\r\n"
                         + "Content-Length: " + std::to_string (reply.body.size()) + "\r\n"
                         + "Connection: close\r\n";

    if (! reply.location.empty())
        response += "Location: " + reply.location + "\r\n";

    response += "\r\n" + reply.body;
    ::send (connection, response.data(), response.size(), MSG_NOSIGNAL);
    ::shutdown (connection, SHUT_WR);
    ::close (connection);
}

int loopbackPortOf (const std::string& address)
{
    const std::string prefix = "http://127.0.0.1:";

    if (address.compare (0, prefix.size(), prefix) != 0)
        return 0;

    return std::atoi (address.c_str() + prefix.size());
}
