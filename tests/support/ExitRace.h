#pragma once

// Runs a small child program many times, each time telling it how many
// microseconds to wait between creating a plug-in instance and returning from
// main without destroying it: the host that quits while an instance is young.
// Every run must end by itself with status 0 and say nothing on its error
// output about a sanitizer's finding; a run that ends by a signal (a crash in
// the exit handlers, an abort), with another status or with such a report is a
// failure. The report counts on its own because in a sanitizer build a crash
// on another thread during exit is caught and reported by the sanitizer, while
// the main thread's exit may still end the process with status 0.

#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace harlune::test
{
struct ExitRaceResult
{
    int runs = 0;
    int signalled = 0;
    int failedStatus = 0;
    int notStarted = 0;
    int sanitizerReports = 0;
    std::string firstFailure;

    bool allClean() const { return signalled == 0 && failedStatus == 0 && notStarted == 0 && sanitizerReports == 0; }
};

inline std::ostream& operator<< (std::ostream& os, const ExitRaceResult& r)
{
    return os << r.runs << " runs: " << r.signalled << " ended by a signal, " << r.failedStatus
              << " with a non-zero status, " << r.sanitizerReports << " with a sanitizer report, " << r.notStarted
              << " not started"
              << (r.firstFailure.empty() ? "" : "; first: " + r.firstFailure);
}

// The child's environment: the parent's, except that the sanitizer's leak
// report is off. The child leaks its instance on purpose; that is the scenario.
inline std::vector<std::string> childEnvironment()
{
    std::vector<std::string> entries;
    std::string asanOptions = "ASAN_OPTIONS=";

    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        if (std::strncmp (*entry, "ASAN_OPTIONS=", 13) == 0)
            asanOptions = std::string (*entry) + ":";
        else
            entries.emplace_back (*entry);
    }

    entries.push_back (asanOptions + "detect_leaks=0");
    return entries;
}

// The wait before the child returns, for run `run` of `runs`: from 0 to 25 ms.
// Four runs in five fall within the first 2 ms, in steps of 25 us, because
// that is where a young instance's threads do their start-up work; the rest
// spread evenly over the remaining time up to 25 ms.
inline int exitRaceWaitUs (int run, int runs)
{
    constexpr int denseUntilUs = 2000, longestUs = 25000;
    const int dense = runs * 4 / 5;

    if (run < dense)
        return run * denseUntilUs / (dense > 0 ? dense : 1);

    const int sparse = runs - dense;
    return sparse <= 1 ? longestUs : denseUntilUs + (run - dense) * (longestUs - denseUntilUs) / (sparse - 1);
}

// Runs `program` `runs` times, with the waiting time in microseconds as its
// only argument.
inline ExitRaceResult runExitRace (const std::string& program, int runs)
{
    ExitRaceResult result;
    const auto environment = childEnvironment();
    std::vector<char*> environmentPointers;

    for (const auto& entry : environment)
        environmentPointers.push_back (const_cast<char*> (entry.c_str()));

    environmentPointers.push_back (nullptr);

    for (int run = 0; run < runs; ++run)
    {
        const std::string wait = std::to_string (exitRaceWaitUs (run, runs));
        char* const arguments[] = { const_cast<char*> (program.c_str()), const_cast<char*> (wait.c_str()), nullptr };
        pid_t child = 0;
        ++result.runs;

        // The child's error output goes to a file of its own, read once it has ended.
        FILE* const errors = std::tmpfile();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);

        if (errors != nullptr)
            posix_spawn_file_actions_adddup2 (&actions, fileno (errors), 2);

        const int spawned = posix_spawn (&child, program.c_str(), &actions, nullptr, arguments, environmentPointers.data());
        posix_spawn_file_actions_destroy (&actions);

        if (errors == nullptr || spawned != 0)
        {
            if (errors != nullptr)
                std::fclose (errors);

            ++result.notStarted;
            continue;
        }

        int status = 0;

        while (waitpid (child, &status, 0) < 0)
        {
        }

        std::string errorText;
        std::rewind (errors);

        for (int c = std::fgetc (errors); c != EOF; c = std::fgetc (errors))
            errorText += (char) c;

        std::fclose (errors);
        std::ostringstream failure;

        if (WIFSIGNALED (status))
        {
            ++result.signalled;
            failure << "run " << run << " (" << wait << " us) ended by signal " << WTERMSIG (status) << " ("
                    << strsignal (WTERMSIG (status)) << ")";
        }
        else if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        {
            ++result.failedStatus;
            failure << "run " << run << " (" << wait << " us) ended with status " << WEXITSTATUS (status);
        }
        else if (errorText.find ("Sanitizer") != std::string::npos || errorText.find ("runtime error") != std::string::npos)
        {
            ++result.sanitizerReports;
            // The whole report: its stacks are what tells where the exit went wrong.
            failure << "run " << run << " (" << wait << " us) reported:\n" << errorText.substr (0, 20000);
        }

        if (result.firstFailure.empty())
            result.firstFailure = failure.str();
    }

    return result;
}
} // namespace harlune::test
