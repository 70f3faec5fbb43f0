#pragma once

// Runs a call into a plug-in on a thread of its own and waits for it a bounded
// time. A call that has not returned by then is taken to hang: the test program
// says so and ends at once, failing the test that made the call, instead of
// blocking the whole run. (ctest runs each test in a program of its own.) The
// call that still runs cannot be abandoned safely, hence the hard end.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace harlune::test
{
// Generous: the slowest legitimate call here takes milliseconds, also under the
// sanitizers and Wine.
constexpr std::chrono::seconds hangLimit { 20 };

template <typename Call>
auto finishesWithin (std::chrono::seconds limit, const std::string& what, Call&& call)
{
    std::packaged_task<decltype (call()) ()> task (std::forward<Call> (call));
    auto result = task.get_future();
    std::thread worker (std::move (task));

    if (result.wait_for (limit) != std::future_status::ready)
    {
        std::fprintf (stderr, "\n[  FAILED  ] %s did not return within %lld s: it hangs\n", what.c_str(), (long long) limit.count());
        std::fflush (stderr);
        std::fflush (stdout);
        std::_Exit (1);
    }

    worker.join();
    return result.get();
}
} // namespace harlune::test
