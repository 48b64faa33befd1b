// What only POSIX has: signals that end a child, and the dispositions and mask it starts with.

#include "TestSupport.h"
#include "platform/PollEventLoop.h"
#include "platform/Process.h"

#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>

namespace vandrel {
namespace {

// Restores this thread's signal mask and SIGTERM's disposition, whatever the test does.
class SignalState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
        sigaction(SIGTERM, nullptr, &term_);
    }
    void TearDown() override
    {
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        sigaction(SIGTERM, &term_, nullptr);
    }

    static bool blocked(int number)
    {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        return sigismember(&mask, number) == 1;
    }

    std::string childState(bool unblockAll)
    {
        PollEventLoop loop;
        Process child(loop);
        std::string output;
        bool finished = false;
        child.OnOutput([&](std::string_view bytes) { output += bytes; });
        child.OnFinished([&](const ProcessEnd&) { finished = true; });
        Process::Options options{test::TestChildPath(), {"signal-state"}};
        options.ignoredSignals = {SIGINT};
        options.blockedDuringStart = {SIGINT, SIGTERM};
        options.unblockAllSignals = unblockAll;
        std::string error;
        EXPECT_TRUE(child.Start(options, error)) << error;
        // Blocked only for the start.
        EXPECT_FALSE(blocked(SIGINT));
        EXPECT_FALSE(blocked(SIGTERM));
        test::RunUntil(loop, [&] { return finished; });
        return output;
    }

private:
    sigset_t mask_{};
    struct sigaction term_
    {};
};

TEST_F(SignalState, ChildStartsWithTheAskedDispositionsAndMask)
{
    // Ignored here: the child must still start with the default, as blockedDuringStart says.
    std::signal(SIGTERM, SIG_IGN);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);

    EXPECT_EQ(childState(true), "SIGINT ignored SIGTERM default SIGUSR1 unblocked\n");
    EXPECT_EQ(childState(false), "SIGINT ignored SIGTERM default SIGUSR1 blocked\n");
}

TEST(ProcessSignals, TellsTheSignalThatEndedTheChild)
{
    PollEventLoop loop;
    const test::ChildRun run = test::RunTestChild(loop, {"raise", std::to_string(SIGTERM)});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.end.signal, SIGTERM);
    EXPECT_EQ(run.end.exitCode, 0);
    EXPECT_TRUE(run.end.crashed);
}

TEST(ProcessSignals, WritingToAChildThatStoppedReadingDoesNotRaiseSigpipe)
{
    // SIGPIPE's default action would end this test program.
    PollEventLoop loop;
    Process child(loop);
    bool finished = false;
    child.OnOutput([&](std::string_view bytes) {
        if (bytes == "closed\n") {
            child.Write(std::string(1024 * 1024, 'x'));
            child.Kill();
        }
    });
    child.OnFinished([&](const ProcessEnd&) { finished = true; });
    std::string error;
    ASSERT_TRUE(child.Start({test::TestChildPath(), {"close-input"}}, error)) << error;
    EXPECT_TRUE(test::RunUntil(loop, [&] { return finished; }));
}

} // namespace
} // namespace vandrel
