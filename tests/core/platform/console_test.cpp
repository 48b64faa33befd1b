#include "TestSupport.h"
#include "platform/Console.h"
#include "platform/PollEventLoop.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

// Standard streams that are pipes are no terminal: no width, and no in-place redraw, so a
// front end falls back to plain lines (a build server's log, `| tee`).
TEST(Console, PipesAreNoTerminal)
{
    PollEventLoop loop;
    const test::ChildRun run = test::RunTestChild(loop, {"console"});
    ASSERT_TRUE(run.finished) << run.startError;
    EXPECT_EQ(run.output, "terminal 0 0 columns none redraw 0\n");
}

} // namespace
} // namespace vandrel
