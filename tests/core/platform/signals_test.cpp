#include "TestSupport.h"
#include "platform/PollEventLoop.h"
#include "platform/Signals.h"

#include <gtest/gtest.h>
#include <sstream>

namespace vandrel {
namespace {

// The capture is for the first statement of main, so it is tested in a child of its own that
// sends itself requests before its loop exists (a signal on POSIX, Ctrl+C on its own console
// on Windows) and prints what its loop's first pass delivers.
TEST(EndRequests, ThoseCaughtBeforeTheLoopExistsArriveAtItsFirstPass)
{
    PollEventLoop loop;
    const test::ChildRun run = test::RunTestChild(loop, {"end-requests"});
    ASSERT_TRUE(run.finished) << run.startError;
    ASSERT_EQ(run.end.exitCode, 0) << run.output << run.errorOutput;
    if (run.output.rfind("skip ", 0) == 0)
        GTEST_SKIP() << run.output.substr(5);

    std::istringstream lines(run.output);
    std::string label;
    std::string firstPass;
    std::string sent;
    std::string delivered;
    lines >> label >> firstPass >> label >> sent >> label >> delivered;
    EXPECT_FALSE(sent.empty()) << run.output;
    EXPECT_EQ(firstPass, sent);
    EXPECT_EQ(delivered, sent);
}

} // namespace
} // namespace vandrel
