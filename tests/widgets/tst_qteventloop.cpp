// The timers of the event loop the windows and their links run on (Qt's), on the real clock:
// what the links' poll ticks and the upload's deadlines rely on. Nothing here asserts how long
// anything took; only that a timer never runs before its millisecond, runs once per expiry,
// and keeps to the loop's rules for nested passes.

#include "widgets/QtEventLoop.h"

#include <QtTest>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

using namespace vandrel;

namespace {

// Runs Qt's loop until `done` holds, sleeping in it between events.
template <typename Done> bool PumpUntil(QtEventLoop& loop, Done done)
{
    // A guard against a hang, not a time limit the test depends on.
    QDeadlineTimer guard(10000);
    while (!done() && !guard.hasExpired())
        loop.ProcessEvents(true);
    return done();
}

} // namespace

class QtEventLoopTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aTimerNeverRunsBeforeItsMillisecond_data();
    void aTimerNeverRunsBeforeItsMillisecond();
    void singleShotRunsOnceAndMayRestartItself();
    void repeatingTimerKeepsItsBeatAndSkipsMissedPeriods();
    void stopDropsAnExpiryThatHasNotRunYet();
    void nestedPassesDoNotRunATimerWhoseCallbackRuns();
    void aTimerMayDestroyItself();

private:
    QtEventLoop loop_;
};

void QtEventLoopTest::aTimerNeverRunsBeforeItsMillisecond_data()
{
    QTest::addColumn<int>("intervalMs");
    QTest::newRow("at once") << 0;
    QTest::newRow("1 ms") << 1;
    QTest::newRow("21 ms, a silence window") << 21;
    QTest::newRow("25 ms, a poll tick") << 25;
}

void QtEventLoopTest::aTimerNeverRunsBeforeItsMillisecond()
{
    QFETCH(int, intervalMs);
    std::vector<std::int64_t> ranAt;
    const auto timer = loop_.CreateTimer([&] { ranAt.push_back(MonotonicMs()); });
    timer->SetSingleShot(true);
    // Several starts, so that they fall at different points of a millisecond.
    for (int start = 0; start < 5; ++start) {
        const std::int64_t startedAt = MonotonicMs();
        ranAt.clear();
        timer->Start(intervalMs);
        QVERIFY(PumpUntil(loop_, [&] { return !ranAt.empty(); }));
        QVERIFY2(ranAt.front() - startedAt >= intervalMs, "ran before its millisecond");
        QVERIFY(!timer->IsActive());
    }
}

void QtEventLoopTest::singleShotRunsOnceAndMayRestartItself()
{
    int runs = 0;
    std::unique_ptr<EventTimer> timer;
    timer = loop_.CreateTimer([&] {
        if (++runs == 1)
            timer->Start(2);
    });
    timer->SetSingleShot(true);
    timer->Start(1);
    QVERIFY(PumpUntil(loop_, [&] { return runs == 2; }));
    QVERIFY(!timer->IsActive());

    // Nothing is left to run: a later timer runs alone.
    bool later = false;
    const auto other = loop_.CreateTimer([&] { later = true; });
    other->SetSingleShot(true);
    other->Start(30);
    QVERIFY(PumpUntil(loop_, [&] { return later; }));
    QCOMPARE(runs, 2);
}

void QtEventLoopTest::repeatingTimerKeepsItsBeatAndSkipsMissedPeriods()
{
    constexpr int kInterval = 100;
    std::vector<std::int64_t> ranAt;
    const auto timer = loop_.CreateTimer([&] { ranAt.push_back(MonotonicMs()); });
    const std::int64_t startedAt = MonotonicMs();
    timer->Start(kInterval);
    QVERIFY(PumpUntil(loop_, [&] { return ranAt.size() == 1; }));

    // The loop is busy for two and a half periods: the periods it missed run once, together,
    // and the timer is next due on its old beat.
    std::this_thread::sleep_for(std::chrono::milliseconds(kInterval * 5 / 2));
    QVERIFY(PumpUntil(loop_, [&] { return ranAt.size() == 2; }));
    loop_.ProcessEvents(false);
    loop_.ProcessEvents(false);
    QCOMPARE(ranAt.size(), std::size_t{2});
    QVERIFY(PumpUntil(loop_, [&] { return ranAt.size() == 3; }));
    QVERIFY(timer->IsActive());
    QVERIFY2(ranAt[2] - startedAt >= 4 * kInterval, "the beat moved");
    QVERIFY(ranAt[0] - startedAt >= kInterval);
    timer->Stop();
}

void QtEventLoopTest::stopDropsAnExpiryThatHasNotRunYet()
{
    int runs = 0;
    const auto timer = loop_.CreateTimer([&] { ++runs; });
    timer->Start(1);
    // Expired, but the loop has not run since.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    timer->Stop();
    QVERIFY(!timer->IsActive());

    bool later = false;
    const auto other = loop_.CreateTimer([&] { later = true; });
    other->SetSingleShot(true);
    other->Start(20);
    QVERIFY(PumpUntil(loop_, [&] { return later; }));
    QCOMPARE(runs, 0);
}

// The upload's waits pump the loop from inside a poll tick: the nested passes run everything
// else, but not the tick whose callback is waiting, however often it comes due meanwhile.
void QtEventLoopTest::nestedPassesDoNotRunATimerWhoseCallbackRuns()
{
    int depth = 0;
    int deepest = 0;
    int tickRuns = 0;
    bool otherRan = false;
    const auto other = loop_.CreateTimer([&] { otherRan = true; });
    other->SetSingleShot(true);
    const auto tick = loop_.CreateTimer([&] {
        ++tickRuns;
        deepest = std::max(deepest, ++depth);
        if (tickRuns == 1) {
            other->Start(30);
            while (!otherRan)
                loop_.ProcessEvents(true);
        }
        --depth;
    });
    tick->Start(1); // repeating, and due again and again during the wait
    QVERIFY(PumpUntil(loop_, [&] { return otherRan && tickRuns >= 2; }));
    QCOMPARE(deepest, 1);
    tick->Stop();
}

void QtEventLoopTest::aTimerMayDestroyItself()
{
    int runs = 0;
    std::unique_ptr<EventTimer> timer;
    timer = loop_.CreateTimer([&] {
        ++runs;
        timer.reset();
    });
    timer->Start(1);
    QVERIFY(PumpUntil(loop_, [&] { return runs == 1; }));

    bool later = false;
    const auto other = loop_.CreateTimer([&] { later = true; });
    other->SetSingleShot(true);
    other->Start(10);
    QVERIFY(PumpUntil(loop_, [&] { return later; }));
    QCOMPARE(runs, 1);
}

QTEST_MAIN(QtEventLoopTest)
#include "tst_qteventloop.moc"
