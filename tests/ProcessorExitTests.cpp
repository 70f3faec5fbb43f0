// A host that returns from main while an instance is young, run many times:
// the update check's thread is then at every stage of its work while the
// process's exit handlers run, and no run may crash or abort.

#include <gtest/gtest.h>

#include "ExitRace.h"

#include <cstdio>
#include <sstream>

TEST (ProcessorExit, HostQuittingRightAfterCreatingAnInstanceEndsCleanly)
{
    const auto result = harlune::test::runExitRace (HARLUNE_PROCESSOR_EXIT_CHILD, 100);
    std::ostringstream summary;
    summary << result;
    std::printf ("%s\n", summary.str().c_str());
    EXPECT_TRUE (result.allClean()) << result;
}
