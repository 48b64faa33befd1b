// End requests in this very process: POSIX signals can be sent to it without harm.

#include "TestSupport.h"
#include "platform/PollEventLoop.h"
#include "platform/Signals.h"

#include <csignal>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace vandrel {
namespace {

// Sends real signals to the test process and checks that a watch on the loop hands each request
// over once, even across two watches.
class EndRequestsHere : public ::testing::Test
{
protected:
    // Must come before any test sends a signal: uncaught, SIGHUP or SIGTERM would end the whole
    // test program.
    static void SetUpTestSuite() { InstallEndRequestCapture({SIGHUP, SIGTERM}); }
};

TEST_F(EndRequestsHere, ARequestWakesASleepingLoop)
{
    PollEventLoop loop;
    std::vector<int> delivered;
    const auto watch = WatchEndRequests(loop, [&](int request) { delivered.push_back(request); });
    std::thread sender([] { ::kill(::getpid(), SIGTERM); });
    EXPECT_TRUE(test::RunUntil(loop, [&] { return !delivered.empty(); }));
    sender.join();
    EXPECT_EQ(delivered, std::vector<int>{EndSignal::Terminate});
}

TEST_F(EndRequestsHere, RequestsLeftWhenTheWatchEndsGoToTheNextWatch)
{
    // Raised while no watch exists, so both requests have to be kept until one does.
    std::raise(SIGHUP);
    std::raise(SIGTERM);
    PollEventLoop loop;
    std::vector<int> delivered;
    // Declared apart from its assignment so that the callback can reset it.
    std::unique_ptr<EventWatch> first;
    first = WatchEndRequests(loop, [&](int request) {
        delivered.push_back(request);
        // Ends the watch from inside its own callback, with SIGTERM still undelivered.
        first.reset();
    });
    loop.ProcessEvents(false);
    EXPECT_EQ(delivered, std::vector<int>{EndSignal::Hangup});

    const auto second = WatchEndRequests(loop, [&](int request) { delivered.push_back(request); });
    loop.ProcessEvents(false);
    // Hangup appears once: the second watch gets only what the first left.
    EXPECT_EQ(delivered, (std::vector<int>{EndSignal::Hangup, EndSignal::Terminate}));
}

} // namespace
} // namespace vandrel
