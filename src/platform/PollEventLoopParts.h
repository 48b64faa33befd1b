#pragma once

// The two halves of PollEventLoop: the scheduler (timers, watches, posted calls: the same on
// every system) and the waiter (the system's wait). Private to the loop's own files.

#include "platform/PollEventLoop.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vandrel {

struct TimerState
{
    std::function<void()> callback;
    std::int64_t due = 0;
    int intervalMs = 0;
    // Breaks ties between timers due in the same millisecond: the one started first runs first.
    std::uint64_t startOrder = 0;
    bool singleShot = false;
    bool active = false;
    bool running = false;
};

struct WatchState
{
    NativeHandle handle = 0;
    bool writable = false;
    std::function<void()> callback;
    bool enabled = true;
    bool running = false;
    // The wait that last ran the callback. A handle that an outer pass found ready may have been
    // served meanwhile by a nested pass; the outer one must not run it a second time.
    std::uint64_t servedByWait = 0;
};

// One handle for the system's wait.
struct WaitItem
{
    NativeHandle handle = 0;
    bool writable = false;
};

class LoopScheduler
{
public:
    explicit LoopScheduler(PollEventLoop::Clock clock);

    std::int64_t Now() const { return clock_(); }

    std::shared_ptr<TimerState> AddTimer(std::function<void()> callback);
    void StartTimer(TimerState& timer, int firstMs, int intervalMs);
    void RemoveTimer(const TimerState* timer);

    std::shared_ptr<WatchState> AddWatch(NativeHandle handle, bool writable,
                                         std::function<void()> callback);
    void RemoveWatch(const WatchState* watch);
    std::size_t WatchCount() const { return watches_.size(); }

    // The only member that other threads may call.
    void Post(std::function<void()> call);

    // What the next wait waits for, and for how long.
    struct WaitPlan
    {
        std::vector<std::shared_ptr<WatchState>> watches;
        std::vector<WaitItem> items; // the same, as the system sees them
        std::int64_t timeoutNs = -1; // negative: until a handle is ready
        std::uint64_t serial = 0;
    };
    WaitPlan PlanWait(bool mayBlock);

    // The three kinds of work of a pass; each tells whether it ran anything.
    bool RunReady(const WaitPlan& plan, const std::vector<std::size_t>& readyIndexes);
    bool RunPosted();
    bool RunDueTimers();

private:
    bool hasPosted() const;

    // Nanoseconds until the clock reaches `due`.
    std::int64_t nsUntil(std::int64_t due) const;

    PollEventLoop::Clock clock_;
    // With the real clock, waits are timed to the nanosecond at which it reaches a timer's
    // millisecond; a clock the test steps is only known in whole milliseconds.
    bool realClock_ = false;
    std::vector<std::shared_ptr<TimerState>> timers_;
    std::vector<std::shared_ptr<WatchState>> watches_;
    std::uint64_t startCount_ = 0;
    std::uint64_t waitCount_ = 0;

    mutable std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;
};

// The system's side: waits for handles, a timeout or a wake-up from another thread.
class LoopWaiter
{
public:
    virtual ~LoopWaiter() = default;

    struct Result
    {
        std::vector<std::size_t> ready; // indexes into the waited items
        bool woken = false;             // Wake() was called
        bool interrupted = false;       // a signal cut the wait short (POSIX)
    };
    // A negative timeout waits until a handle is ready. The wait must not end before the
    // timeout has passed, unless for a handle or a wake-up.
    virtual Result Wait(const std::vector<WaitItem>& items, std::int64_t timeoutNs) = 0;

    // Any thread: makes the current or next Wait return.
    virtual void Wake() = 0;

    // Windows: from now on the waits end for window messages too, and DispatchMessages takes
    // them. POSIX has no message queue.
    virtual void ServeWindows() {}

    // Windows, once it serves windows: translates and dispatches the window messages that are
    // waiting; sets quit for a WM_QUIT. Returns whether it dispatched any.
    virtual bool DispatchMessages(const std::function<bool(void*)>& preTranslate, bool& quit) = 0;

    virtual bool SupportsWritable() const = 0;
    virtual std::size_t MaxWatches() const = 0;
};

// Defined once per system.
std::unique_ptr<LoopWaiter> MakeLoopWaiter();

} // namespace vandrel
