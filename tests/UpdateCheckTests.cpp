#include "HarluneAudioProcessor.h"
#include "LoopbackHttpServer.h"
#include "PluginIdentity.h"
#include "UpdateCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

// The update check against a server of the tests' own. The test build points
// the plug-in's update server at the loopback address (see tools/test.sh); a
// build that asks the real server skips these tests.

namespace
{
const std::string expectedTarget = "/harlune_update.php?v=1.0.1";

class UpdateCheck : public testing::Test
{
protected:
    void SetUp() override
    {
        port = loopbackPortOf (harlune::identity::updateServer);

        if (port == 0)
            GTEST_SKIP() << "this build asks " << harlune::identity::updateServer << ", not a loopback server";
    }

    std::unique_ptr<LoopbackHttpServer> serve (LoopbackHttpServer::Handler handler)
    {
        auto server = std::make_unique<LoopbackHttpServer> (port, std::move (handler));
        EXPECT_TRUE (server->isListening()) << "port " << port << " is taken";
        return server;
    }

    static LoopbackHttpServer::Handler always (int status, std::string body = {})
    {
        return [status, body] (const std::string&) { return LoopbackHttpServer::Reply { status, body, {}, false }; };
    }

    // A chain of redirects: the update path sends the client to /hop/1, each
    // hop to the next, and the last hop answers 202.
    static LoopbackHttpServer::Handler redirectChain (int hops)
    {
        return [hops] (const std::string& target)
        {
            const int hop = target.rfind ("/hop/", 0) == 0 ? std::stoi (target.substr (5)) : 0;

            if (hop < hops)
                return LoopbackHttpServer::Reply { 302, {}, "/hop/" + std::to_string (hop + 1), false };

            return LoopbackHttpServer::Reply { 202, {}, {}, false };
        };
    }

    static LoopbackHttpServer::Handler hangs()
    {
        return [] (const std::string&) { return LoopbackHttpServer::Reply { 0, {}, {}, true }; };
    }

    static double secondsSince (std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }

    // Waits until the processor's check has ended and returns its answer.
    static bool finishedAnswer (HarluneAudioProcessor& processor)
    {
        processor.updateThread.join();
        return processor.updateAvailable.load();
    }

    int port = 0;
};
} // namespace

TEST_F (UpdateCheck, AsksTheUpdatePathWithTheVersionOnce)
{
    EXPECT_EQ (harlune::updateCheckAddress(),
               juce::String (harlune::identity::updateServer) + juce::String (expectedTarget));

    auto server = serve (always (204));
    {
        HarluneAudioProcessor processor;
        ASSERT_TRUE (server->waitForRequests (1, 5000));

        // A second start is refused by the started flag.
        processor.startUpdateCheck();
    }

    const auto lines = server->requestLines();
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0], "GET " + expectedTarget + " HTTP/1.1");
}

TEST_F (UpdateCheck, OnlyStatus202MeansANewerVersion)
{
    struct Case
    {
        int status;
        const char* body;
        bool newer;
    };

    const Case cases[] = {
        { 202, "", true },
        { 202, "no newer version, says the body, but the status counts", true },
        { 200, "", false },
        { 204, "", false },
        { 404, "", false },
        { 500, "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("status " + std::to_string (c.status));
        auto server = serve (always (c.status, c.body));
        HarluneAudioProcessor processor;
        EXPECT_EQ (finishedAnswer (processor), c.newer);
    }
}

TEST_F (UpdateCheck, FollowsAtMostFiveRedirects)
{
    for (int hops = 0; hops <= 6; ++hops)
    {
        SCOPED_TRACE (std::to_string (hops) + " redirects");
        auto server = serve (redirectChain (hops));
        EXPECT_EQ (harlune::serverReportsNewerVersion (harlune::updateCheckAddress()), hops <= 5);
    }
}

TEST_F (UpdateCheck, RefusedConnectionLeavesTheFlagFalse)
{
    HarluneAudioProcessor processor; // nobody listens on the port
    EXPECT_FALSE (finishedAnswer (processor));
}

TEST_F (UpdateCheck, TwoProcessorsAskTwiceAndKeepTheirOwnFlags)
{
    auto server = serve (always (202));
    HarluneAudioProcessor first, second;
    EXPECT_TRUE (finishedAnswer (first));
    EXPECT_TRUE (finishedAnswer (second));
    EXPECT_EQ (server->requestLines().size(), 2u);
}

TEST_F (UpdateCheck, RequestToAHangingServerGivesUpAfterTheTimeOut)
{
    auto server = serve (hangs());
    const auto start = std::chrono::steady_clock::now();
    HarluneAudioProcessor processor;
    ASSERT_TRUE (server->waitForRequests (1, 5000));
    EXPECT_FALSE (finishedAnswer (processor));

    const double seconds = secondsSince (start);
    std::printf ("a request that the server never answers ended after %.2f s\n", seconds);

    // The request gives up once no byte has come for the connection time-out.
    EXPECT_GE (seconds, 2.0);
    EXPECT_LT (seconds, 15.0);
}

TEST_F (UpdateCheck, DestroyingAProcessorCancelsItsHangingRequest)
{
    auto server = serve (hangs());
    double slowest = 0.0, total = 0.0;
    constexpr int instances = 20;

    for (int i = 0; i < instances; ++i)
    {
        SCOPED_TRACE ("instance " + std::to_string (i));
        auto processor = std::make_unique<HarluneAudioProcessor>();
        ASSERT_TRUE (server->waitForRequests ((size_t) i + 1, 5000));
        EXPECT_FALSE (processor->updateAvailable.load());

        const auto start = std::chrono::steady_clock::now();
        processor.reset();
        const double seconds = secondsSince (start);

        slowest = std::max (slowest, seconds);
        total += seconds;
    }

    std::printf ("destroying a processor whose request hangs took %.1f ms on average, %.1f ms at most\n",
                 1000.0 * total / instances, 1000.0 * slowest);

    // A host closing a project destroys its instances one after the other on
    // its message thread; none may wait for the server.
    EXPECT_LT (slowest, 0.050);
}

TEST_F (UpdateCheck, ACancelledRequestStoresNothing)
{
    // The server would say "newer" if the client waited long enough.
    auto server = serve ([] (const std::string&)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        return LoopbackHttpServer::Reply { 202, {}, {}, false };
    });

    harlune::UpdateRequest request;
    std::atomic<bool> answer { false };
    std::thread asking ([&] { request.run (harlune::updateCheckAddress(), answer); });

    ASSERT_TRUE (server->waitForRequests (1, 5000));
    request.cancel();
    asking.join();
    EXPECT_FALSE (answer.load());

    // Nothing arrives late either, once the server has had its say.
    std::this_thread::sleep_for (std::chrono::milliseconds (600));
    EXPECT_FALSE (answer.load());
}

TEST_F (UpdateCheck, ARequestCancelledBeforeItBeginsSendsNothing)
{
    auto server = serve (always (204));
    harlune::UpdateRequest request;
    request.cancel();

    // A value the request would overwrite with false if it ran.
    std::atomic<bool> answer { true };
    request.run (harlune::updateCheckAddress(), answer);

    EXPECT_TRUE (answer.load());
    EXPECT_FALSE (server->waitForRequests (1, 200));
}

TEST_F (UpdateCheck, ProcessorsDestroyedRightAfterConstructionEndCleanly)
{
    // Each destructor meets its update thread at a different point: not yet
    // running, setting up, connecting, or waiting for the silent server.
    auto server = serve (hangs());
    const auto start = std::chrono::steady_clock::now();
    constexpr int instances = 20;

    for (int i = 0; i < instances; ++i)
        HarluneAudioProcessor processor;

    std::printf ("%d processors built and destroyed at once took %.1f ms in all\n",
                 instances, 1000.0 * secondsSince (start));
    EXPECT_LE (server->requestLines().size(), (size_t) instances);
}
