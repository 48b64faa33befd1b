/*
 * Checks how the arbiter frees a port for one holder: it asks the other joined holders that hold a
 * port to release it, and passes over the asking one and those that left.
 */
#include "RecordingHolder.h"
#include "session/PortArbiter.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

TEST(PortArbiter, TheOtherHolderLetsGoAndOnlyIfItHoldsAPort)
{
    PortArbiter arbiter;
    test::RecordingHolder main;
    test::RecordingHolder terminal;
    arbiter.Join(main);
    arbiter.Join(terminal);

    terminal.holds = true;
    arbiter.MakeWayFor(main);
    EXPECT_FALSE(terminal.holds);
    EXPECT_EQ(terminal.releases, 1);
    EXPECT_EQ(main.releases, 0);

    // Nobody else holds one: nothing is released, the asking one's own port least of all.
    main.holds = true;
    arbiter.MakeWayFor(main);
    EXPECT_EQ(terminal.releases, 1);
    EXPECT_EQ(main.releases, 0);
    EXPECT_TRUE(main.holds);
}

TEST(PortArbiter, AHolderThatLeftIsNotAsked)
{
    PortArbiter arbiter;
    test::RecordingHolder main;
    test::RecordingHolder terminal;
    arbiter.Join(main);
    arbiter.Join(terminal);
    arbiter.Leave(terminal);
    // The port is taken after leaving, so having left is the only reason it isn't asked to
    // release.
    terminal.holds = true;
    arbiter.MakeWayFor(main);
    EXPECT_EQ(terminal.releases, 0);
}

} // namespace
} // namespace vandrel
