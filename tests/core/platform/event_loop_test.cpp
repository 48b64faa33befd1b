#include "TestSupport.h"
#include "platform/PollEventLoop.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace vandrel {
namespace {

using test::RunUntil;
using test::Trigger;

// A loop on a clock the test sets by hand, driven by non-blocking passes: timer arithmetic
// checked to the millisecond, without depending on how fast the machine is.
class SteppedLoop : public ::testing::Test
{
protected:
    std::unique_ptr<EventTimer> timer(const std::string& name, bool singleShot = false)
    {
        auto created =
            loop.CreateTimer([this, name] { fired.push_back(name + "@" + std::to_string(now)); });
        created->SetSingleShot(singleShot);
        return created;
    }

    // Sets the clock and runs one pass; returns what fired in it.
    std::vector<std::string> passAt(std::int64_t time)
    {
        now = time;
        fired.clear();
        loop.ProcessEvents(false);
        return fired;
    }

    std::int64_t now = 1000;
    PollEventLoop loop{[this] { return now; }};
    std::vector<std::string> fired;
};

using Fired = std::vector<std::string>;

TEST_F(SteppedLoop, TimersFireWhenDueInOrderOfDueTimeThenOfStart)
{
    const auto late = timer("late");
    const auto first = timer("first");
    const auto second = timer("second");
    const auto middle = timer("middle");
    late->Start(30);
    first->Start(10);
    second->Start(10);
    middle->Start(20);

    EXPECT_EQ(passAt(1009), Fired{});
    EXPECT_EQ(passAt(1030), (Fired{"first@1030", "second@1030", "middle@1030", "late@1030"}));
}

TEST_F(SteppedLoop, StartRestartsFromNow)
{
    const auto t = timer("t", true);
    t->Start(10);
    passAt(1005);
    t->Start(10);
    EXPECT_EQ(passAt(1010), Fired{});
    EXPECT_EQ(passAt(1015), Fired{"t@1015"});
}

TEST_F(SteppedLoop, SingleShotFiresOnceAndMayRestartItself)
{
    int runs = 0;
    std::unique_ptr<EventTimer> t;
    t = loop.CreateTimer([&] {
        ++runs;
        EXPECT_FALSE(t->IsActive());
        if (runs == 1)
            t->Start(5);
    });
    t->SetSingleShot(true);
    t->Start(10);
    passAt(1010);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(t->IsActive());
    passAt(1015);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(t->IsActive());
    passAt(2000);
    EXPECT_EQ(runs, 2);
}

TEST_F(SteppedLoop, RepeatingTimerKeepsItsBeatAndSkipsMissedPeriods)
{
    const auto t = timer("t");
    t->Start(10); // due 1010, 1020, 1030, ...

    // Late by 3 ms: the next one is still due at 1020, not at 1023.
    EXPECT_EQ(passAt(1013), Fired{"t@1013"});
    EXPECT_EQ(passAt(1019), Fired{});
    EXPECT_EQ(passAt(1020), Fired{"t@1020"});
    // The loop was busy for three periods: one run, not three, and the beat goes on at 1060.
    EXPECT_EQ(passAt(1055), Fired{"t@1055"});
    EXPECT_EQ(passAt(1056), Fired{});
    EXPECT_EQ(passAt(1059), Fired{});
    EXPECT_EQ(passAt(1060), Fired{"t@1060"});
    t->Stop();
    EXPECT_EQ(passAt(1070), Fired{});
}

TEST_F(SteppedLoop, ZeroIntervalTimerRunsOncePerPass)
{
    const auto t = timer("t");
    t->Start(0);
    EXPECT_EQ(passAt(1000), Fired{"t@1000"});
    EXPECT_EQ(passAt(1000), Fired{"t@1000"});
}

TEST_F(SteppedLoop, CallbacksMayStopCreateAndDestroyTimers)
{
    std::unique_ptr<EventTimer> victim = timer("victim");
    std::unique_ptr<EventTimer> created;
    std::unique_ptr<EventTimer> self;
    const auto killer = loop.CreateTimer([&] {
        fired.push_back("killer");
        victim.reset(); // due in this same pass: it must not run
        created = timer("created");
        created->Start(0); // due now, but runs at the next pass
    });
    self = loop.CreateTimer([&] {
        fired.push_back("self");
        self.reset();
    });
    killer->SetSingleShot(true);
    killer->Start(10);
    victim->Start(10);
    self->Start(10);

    EXPECT_EQ(passAt(1010), (Fired{"killer", "self"}));
    EXPECT_EQ(self, nullptr);
    EXPECT_EQ(passAt(1010), Fired{"created@1010"});
}

TEST(EventLoop, TimersAndWatchesMayOutliveTheLoop)
{
    Trigger trigger;
    auto loop = std::make_unique<PollEventLoop>();
    auto t = loop->CreateTimer([] {});
    auto watch = loop->WatchReadable(trigger.Handle(), [] {});
    t->Start(10);
    loop.reset();
    t->Start(5);
    t->Stop();
    watch->SetEnabled(false);
    t.reset();
    watch.reset();
}

TEST(EventLoop, PostedCallsRunInOrderAtTheNextPass)
{
    PollEventLoop loop;
    std::string order;
    for (const char c : std::string("abc"))
        loop.Post([&order, &loop, c] {
            order += c;
            if (c == 'b')
                loop.Post([&order] { order += 'd'; });
        });
    loop.ProcessEvents(false);
    EXPECT_EQ(order, "abc");
    loop.ProcessEvents(false);
    EXPECT_EQ(order, "abcd");
}

TEST(EventLoop, PostedCallsKeepTheirOrderAcrossANestedPass)
{
    PollEventLoop loop;
    std::string order;
    loop.Post([&] {
        order += 'a';
        loop.ProcessEvents(false);
    });
    loop.Post([&] { order += 'b'; });
    loop.Post([&] { order += 'c'; });
    loop.ProcessEvents(false);
    EXPECT_EQ(order, "abc");
}

TEST(EventLoop, PostFromAnotherThreadWakesABlockedLoop)
{
    PollEventLoop loop;
    bool ran = false;
    std::thread poster([&] { loop.Post([&] { ran = true; }); });
    EXPECT_TRUE(RunUntil(loop, [&] { return ran; }));
    poster.join();
}

TEST(EventLoop, ACallPostedOnTheLoopsOwnThreadKeepsTheNextWaitFromBlocking)
{
    // Such a call does not wake the loop through the system; the wait must see it all the same.
    PollEventLoop loop;
    std::string order;
    std::promise<void> done;
    std::thread runner([&] {
        loop.Post([&] {
            order += 'a';
            loop.Post([&] { order += 'b'; });
        });
        loop.ProcessEvents(true);
        loop.ProcessEvents(true); // nothing else is due: only the posted call can end this wait
        done.set_value();
    });
    const bool returned =
        done.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned)
        loop.Quit(); // lets the stuck wait end, so the thread can be joined
    runner.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(order, "ab");
}

TEST(EventLoop, QuitFromAnotherThreadEndsRun)
{
    PollEventLoop loop;
    std::thread quitter([&] { loop.Quit(); });
    loop.Run(); // would never return without the Quit
    quitter.join();
}

TEST(EventLoop, QuitEndsTheInnermostRunOnly)
{
    PollEventLoop loop;
    std::string order;
    loop.Post([&] {
        loop.Post([&] {
            order += "inner-quit ";
            loop.Quit();
        });
        loop.Run();
        order += "inner-returned ";
        loop.Post([&] {
            order += "outer-quit";
            loop.Quit();
        });
    });
    loop.Run();
    EXPECT_EQ(order, "inner-quit inner-returned outer-quit");
}

TEST(EventLoop, AReadyHandleWakesTheLoop)
{
    PollEventLoop loop;
    Trigger trigger;
    int runs = 0;
    const auto watch = loop.WatchReadable(trigger.Handle(), [&] {
        ++runs;
        trigger.Clear();
    });
    std::thread firer([&] { trigger.Fire(); });
    EXPECT_TRUE(RunUntil(loop, [&] { return runs > 0; }));
    firer.join();
    EXPECT_EQ(runs, 1);
}

TEST(EventLoop, DisabledWatchDoesNotRun)
{
    PollEventLoop loop;
    Trigger trigger;
    trigger.Fire();
    int runs = 0;
    const auto watch = loop.WatchReadable(trigger.Handle(), [&] { ++runs; });
    watch->SetEnabled(false);
    loop.ProcessEvents(false);
    EXPECT_EQ(runs, 0);
    watch->SetEnabled(true);
    loop.ProcessEvents(false);
    EXPECT_EQ(runs, 1);
}

TEST(EventLoop, WritableWatchRunsForRoomToWrite)
{
    PollEventLoop loop;
    Trigger trigger;
    int runs = 0;
    const auto watch = loop.WatchWritable(trigger.WritableHandle(), [&] { ++runs; });
    if (!test::kHasWritableWatches) {
        EXPECT_EQ(watch, nullptr);
        return;
    }
    ASSERT_NE(watch, nullptr);
    loop.ProcessEvents(false);
    EXPECT_EQ(runs, 1);
}

TEST(EventLoop, AWatchDestroyedByAnEarlierCallbackOfThePassDoesNotRun)
{
    PollEventLoop loop;
    Trigger first;
    Trigger second;
    first.Fire();
    second.Fire();
    std::vector<std::string> ran;
    std::unique_ptr<EventWatch> watchA;
    std::unique_ptr<EventWatch> watchB;
    // Whichever runs first destroys the other.
    watchA = loop.WatchReadable(first.Handle(), [&] {
        ran.push_back("a");
        watchB.reset();
    });
    watchB = loop.WatchReadable(second.Handle(), [&] {
        ran.push_back("b");
        watchA.reset();
    });
    loop.ProcessEvents(false);
    EXPECT_EQ(ran.size(), 1u);
}

TEST(EventLoop, AWatchMayDestroyItself)
{
    PollEventLoop loop;
    Trigger trigger;
    trigger.Fire();
    int runs = 0;
    std::unique_ptr<EventWatch> watch;
    watch = loop.WatchReadable(trigger.Handle(), [&] {
        ++runs;
        watch.reset();
    });
    loop.ProcessEvents(false);
    loop.ProcessEvents(false);
    EXPECT_EQ(runs, 1);
}

// The upload engine waits by pumping the loop from inside a callback. The nested passes must
// run everything else, must not run the callback that is waiting, and must sleep rather than
// spin: a timer or watch whose callback is running is still due or ready, and counting it in
// the wait would end every wait at once.
TEST(EventLoop, NestedPassesFromATimerRunTheRestAndSleep)
{
    PollEventLoop loop;
    int depth = 0;
    int maxDepth = 0;
    int waiterRuns = 0;
    bool otherFired = false;
    const auto other = loop.CreateTimer([&] { otherFired = true; });
    other->SetSingleShot(true);
    const auto waiter = loop.CreateTimer([&] {
        ++waiterRuns;
        maxDepth = std::max(maxDepth, ++depth);
        if (waiterRuns == 1) {
            other->Start(50);
            while (!otherFired)
                loop.ProcessEvents(true);
        }
        --depth;
    });
    waiter->Start(1); // repeating, and due again and again during the wait

    EXPECT_TRUE(RunUntil(loop, [&] { return otherFired && waiterRuns >= 2; }));
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(loop.IdleWakeups(), 0u);
}

TEST(EventLoop, NestedPassesFromAWatchRunTheRestAndSleep)
{
    PollEventLoop loop;
    Trigger trigger;
    int depth = 0;
    int maxDepth = 0;
    bool otherFired = false;
    const auto other = loop.CreateTimer([&] { otherFired = true; });
    other->SetSingleShot(true);
    const auto watch = loop.WatchReadable(trigger.Handle(), [&] {
        maxDepth = std::max(maxDepth, ++depth);
        // The trigger stays ready all through the wait.
        other->Start(50);
        while (!otherFired)
            loop.ProcessEvents(true);
        trigger.Clear();
        --depth;
    });
    trigger.Fire();

    EXPECT_TRUE(RunUntil(loop, [&] { return otherFired; }));
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(loop.IdleWakeups(), 0u);
}

TEST(EventLoop, AHandleServedByANestedPassIsNotRunAgainByTheOuterOne)
{
    PollEventLoop loop;
    Trigger first;
    Trigger second;
    int secondRuns = 0;
    bool nested = false;
    const auto watchA = loop.WatchReadable(first.Handle(), [&] {
        first.Clear();
        nested = true;
        loop.ProcessEvents(false);
        nested = false;
    });
    const auto watchB = loop.WatchReadable(second.Handle(), [&] {
        ++secondRuns;
        second.Clear();
    });
    first.Fire();
    second.Fire();
    loop.ProcessEvents(false);
    // Whether the outer pass or the nested one ran it, it ran once: it was ready once.
    EXPECT_EQ(secondRuns, 1);
}

TEST(EventLoop, SleepsUntilTheNextTimerWithoutWakingInBetween)
{
    PollEventLoop loop;
    Trigger quiet; // watched, never ready
    const auto watch = loop.WatchReadable(quiet.Handle(), [] {});
    bool fired = false;
    const auto t = loop.CreateTimer([&] { fired = true; });
    t->SetSingleShot(true);
    const std::int64_t start = MonotonicMs();
    t->Start(200);

    int passes = 0;
    while (!fired && passes < 1000) {
        loop.ProcessEvents(true);
        ++passes;
    }
    EXPECT_TRUE(fired);
    EXPECT_GE(MonotonicMs() - start, 200); // never early
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(loop.IdleWakeups(), 0u);
}

// A wait that ends for a handle leaves the system timer it armed running; if that timer expires
// while the callbacks run, the next wait must not take the stale expiry for its own. (Wine keeps
// an auto-reset timer's signal through a new due time.)
TEST(EventLoop, ATimerThatExpiredBetweenWaitsDoesNotEndTheNextOne)
{
    PollEventLoop loop;
    Trigger trigger;
    bool fired = false;
    const auto t = loop.CreateTimer([&] { fired = true; });
    t->SetSingleShot(true);
    t->Start(5);
    const auto watch = loop.WatchReadable(trigger.Handle(), [&] {
        trigger.Clear();
        // Moved past the wait's old deadline, and busy until that deadline has gone by.
        t->Start(40);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    });
    trigger.Fire();
    loop.ProcessEvents(true); // ends at once, for the trigger

    loop.ProcessEvents(true);
    EXPECT_TRUE(fired);
    EXPECT_EQ(loop.IdleWakeups(), 0u);
}

TEST(EventLoop, ExceptionFromACallbackLeavesTheLoopUsable)
{
    PollEventLoop loop;
    int runs = 0;
    const auto t = loop.CreateTimer([&] {
        if (++runs == 1)
            throw std::runtime_error("boom");
    });
    t->Start(0);
    EXPECT_THROW(loop.ProcessEvents(false), std::runtime_error);
    loop.ProcessEvents(false);
    EXPECT_EQ(runs, 2);
}

} // namespace
} // namespace vandrel
