#include "platform/PollEventLoop.h"

#include "platform/PollEventLoopParts.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>

namespace vandrel {

namespace {

// Marks a timer or a watch as running for as long as its callback runs, also when the callback
// throws: a nested pass leaves it alone meanwhile.
class RunningFlag
{
public:
    explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~RunningFlag() { flag_ = false; }

    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

private:
    bool& flag_;
};

class PollTimer final : public EventTimer
{
public:
    PollTimer(std::weak_ptr<LoopScheduler> scheduler, std::shared_ptr<TimerState> state)
        : scheduler_(std::move(scheduler)), state_(std::move(state))
    {}

    ~PollTimer() override
    {
        // The state itself lives on while its callback runs (the pass holds it too), so a
        // callback may destroy its own timer.
        state_->active = false;
        if (const auto scheduler = scheduler_.lock())
            scheduler->RemoveTimer(state_.get());
    }

    PollTimer(const PollTimer&) = delete;
    PollTimer& operator=(const PollTimer&) = delete;

    void StartAfter(int firstMs, int intervalMs) override
    {
        if (const auto scheduler = scheduler_.lock())
            scheduler->StartTimer(*state_, firstMs, intervalMs);
    }
    void SetSingleShot(bool singleShot) override { state_->singleShot = singleShot; }
    void Stop() override { state_->active = false; }
    bool IsActive() const override { return state_->active; }

private:
    std::weak_ptr<LoopScheduler> scheduler_;
    std::shared_ptr<TimerState> state_;
};

class PollWatch final : public EventWatch
{
public:
    PollWatch(std::weak_ptr<LoopScheduler> scheduler, std::shared_ptr<WatchState> state)
        : scheduler_(std::move(scheduler)), state_(std::move(state))
    {}

    ~PollWatch() override
    {
        state_->enabled = false;
        if (const auto scheduler = scheduler_.lock())
            scheduler->RemoveWatch(state_.get());
    }

    PollWatch(const PollWatch&) = delete;
    PollWatch& operator=(const PollWatch&) = delete;

    void SetEnabled(bool enabled) override { state_->enabled = enabled; }

private:
    std::weak_ptr<LoopScheduler> scheduler_;
    std::shared_ptr<WatchState> state_;
};

template <typename State>
void removeFrom(std::vector<std::shared_ptr<State>>& states, const State* state)
{
    std::erase_if(states, [state](const auto& entry) { return entry.get() == state; });
}

} // namespace

// ---- LoopScheduler

LoopScheduler::LoopScheduler(PollEventLoop::Clock clock) : clock_(std::move(clock))
{
    if (!clock_) {
        clock_ = MonotonicMs;
        realClock_ = true;
    }
}

std::int64_t LoopScheduler::nsUntil(std::int64_t due) const
{
    if (!realClock_)
        return (due - Now()) * 1'000'000;
    // MonotonicMs counts the whole milliseconds of this clock: `due` begins at that nanosecond.
    // A wait told only "due - now" in whole milliseconds, counted from a now that is already a
    // fraction into its millisecond, would come back that fraction late.
    using namespace std::chrono;
    const auto now = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    return due * 1'000'000 - now;
}

std::shared_ptr<TimerState> LoopScheduler::AddTimer(std::function<void()> callback)
{
    auto timer = std::make_shared<TimerState>();
    timer->callback = std::move(callback);
    timers_.push_back(timer);
    return timer;
}

void LoopScheduler::StartTimer(TimerState& timer, int firstMs, int intervalMs)
{
    timer.intervalMs = std::max(intervalMs, 0);
    timer.due = Now() + std::max(firstMs, 0);
    timer.startOrder = ++startCount_;
    timer.active = true;
}

void LoopScheduler::RemoveTimer(const TimerState* timer)
{
    removeFrom(timers_, timer);
}

std::shared_ptr<WatchState> LoopScheduler::AddWatch(NativeHandle handle, bool writable,
                                                    std::function<void()> callback)
{
    auto watch = std::make_shared<WatchState>();
    watch->handle = handle;
    watch->writable = writable;
    watch->callback = std::move(callback);
    watches_.push_back(watch);
    return watch;
}

void LoopScheduler::RemoveWatch(const WatchState* watch)
{
    removeFrom(watches_, watch);
}

void LoopScheduler::Post(std::function<void()> call)
{
    const std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(call));
}

bool LoopScheduler::hasPosted() const
{
    const std::lock_guard lock(postedMutex_);
    return !posted_.empty();
}

LoopScheduler::WaitPlan LoopScheduler::PlanWait(bool mayBlock)
{
    WaitPlan plan;
    plan.serial = ++waitCount_;
    // Made at their size once, not grown watch by watch: a pass is planned for every wait.
    plan.watches.reserve(watches_.size());
    plan.items.reserve(watches_.size());
    // A running watch stays out of the wait: its handle is most likely still ready (its
    // callback is what would consume that), and a nested pass would return at once, again and
    // again, without being able to run it.
    for (const auto& watch : watches_) {
        if (watch->enabled && !watch->running) {
            plan.watches.push_back(watch);
            plan.items.push_back({watch->handle, watch->writable});
        }
    }

    if (!mayBlock || hasPosted()) {
        plan.timeoutNs = 0;
        return plan;
    }
    // Running timers are left out for the same reason.
    std::int64_t nextDue = std::numeric_limits<std::int64_t>::max();
    for (const auto& timer : timers_) {
        if (timer->active && !timer->running)
            nextDue = std::min(nextDue, timer->due);
    }
    if (nextDue == std::numeric_limits<std::int64_t>::max()) {
        plan.timeoutNs = -1;
        return plan;
    }
    // The wait sleeps at least as long as it is told, so it never wakes before the timer is
    // due, and with the real clock it wakes just as the timer's millisecond begins.
    constexpr std::int64_t kLongestNs = std::int64_t{std::numeric_limits<int>::max()} * 1'000'000;
    plan.timeoutNs = std::clamp<std::int64_t>(nsUntil(nextDue), 0, kLongestNs);
    return plan;
}

bool LoopScheduler::RunReady(const WaitPlan& plan, const std::vector<std::size_t>& readyIndexes)
{
    bool ran = false;
    for (const std::size_t index : readyIndexes) {
        // A local reference keeps the callback alive should it destroy its own watch.
        const std::shared_ptr<WatchState> watch = plan.watches[index];
        if (!watch->enabled || watch->running || watch->servedByWait >= plan.serial)
            continue;
        watch->servedByWait = plan.serial;
        const RunningFlag running(watch->running);
        watch->callback();
        ran = true;
    }
    return ran;
}

bool LoopScheduler::RunPosted()
{
    // Only what was posted before this pass: a call that posts again runs at the next pass.
    // One at a time, so that a nested pass inside one of them keeps the order of the rest.
    std::size_t count = 0;
    {
        const std::lock_guard lock(postedMutex_);
        count = posted_.size();
    }
    bool ran = false;
    for (; count > 0; --count) {
        std::function<void()> call;
        {
            const std::lock_guard lock(postedMutex_);
            if (posted_.empty())
                break;
            call = std::move(posted_.front());
            posted_.pop_front();
        }
        call();
        ran = true;
    }
    return ran;
}

bool LoopScheduler::RunDueTimers()
{
    const std::int64_t now = Now();
    std::vector<std::shared_ptr<TimerState>> due;
    for (const auto& timer : timers_) {
        if (timer->active && !timer->running && timer->due <= now)
            due.push_back(timer);
    }
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a->due != b->due ? a->due < b->due : a->startOrder < b->startOrder;
    });

    bool ran = false;
    for (const auto& timer : due) {
        // An earlier callback of this pass (or a pass nested in it) may have stopped, restarted
        // or already run this one.
        if (!timer->active || timer->running || timer->due > now)
            continue;
        if (timer->singleShot) {
            timer->active = false;
        } else if (timer->intervalMs == 0) {
            timer->due = now;
        } else {
            // Keep the beat of the start time; periods that passed while the loop was busy are
            // skipped, so a late timer runs once, not once for each missed period.
            timer->due += timer->intervalMs;
            if (timer->due <= now)
                timer->due += ((now - timer->due) / timer->intervalMs + 1) * timer->intervalMs;
        }
        const RunningFlag running(timer->running);
        timer->callback();
        ran = true;
    }
    return ran;
}

// ---- PollEventLoop

PollEventLoop::PollEventLoop(Clock clock)
    : scheduler_(std::make_shared<LoopScheduler>(std::move(clock))), waiter_(MakeLoopWaiter())
{}

PollEventLoop::~PollEventLoop() = default;

std::unique_ptr<EventTimer> PollEventLoop::CreateTimer(std::function<void()> onTimeout)
{
    return std::make_unique<PollTimer>(scheduler_, scheduler_->AddTimer(std::move(onTimeout)));
}

std::unique_ptr<EventWatch> PollEventLoop::WatchReadable(NativeHandle handle,
                                                         std::function<void()> onReady)
{
    return watch(handle, false, std::move(onReady));
}

std::unique_ptr<EventWatch> PollEventLoop::WatchWritable(NativeHandle handle,
                                                         std::function<void()> onReady)
{
    if (!waiter_->SupportsWritable())
        return nullptr;
    return watch(handle, true, std::move(onReady));
}

std::unique_ptr<EventWatch> PollEventLoop::watch(NativeHandle handle, bool writable,
                                                 std::function<void()> onReady)
{
    if (scheduler_->WatchCount() >= waiter_->MaxWatches())
        throw std::length_error("the event loop cannot watch more handles at once");
    return std::make_unique<PollWatch>(scheduler_,
                                       scheduler_->AddWatch(handle, writable, std::move(onReady)));
}

void PollEventLoop::Post(std::function<void()> call)
{
    scheduler_->Post(std::move(call));
    // Only another thread can find the loop asleep. A call posted on the loop's own thread
    // keeps its next wait from blocking already (the wait is planned with the posted calls in
    // view), so waking it through the system would cost a round trip for nothing.
    if (runner_.load(std::memory_order_acquire) != std::this_thread::get_id())
        waiter_->Wake();
}

void PollEventLoop::ProcessEvents(bool mayBlock)
{
    runner_.store(std::this_thread::get_id(), std::memory_order_release);
    for (;;) {
        const LoopScheduler::WaitPlan plan = scheduler_->PlanWait(mayBlock);
        const LoopWaiter::Result result = waiter_->Wait(plan.items, plan.timeoutNs);
        if (result.interrupted)
            continue;

        bool quit = false;
        bool ran = waiter_->DispatchMessages(preTranslate_, quit);
        if (quit)
            Quit();
        ran = scheduler_->RunReady(plan, result.ready) || ran;
        ran = scheduler_->RunPosted() || ran;
        ran = scheduler_->RunDueTimers() || ran;

        // A wake-up from another thread is a reason to return even with nothing run: it may
        // have been a Quit.
        if (ran || result.woken || !mayBlock || quit_)
            return;
        // The wait ended early (a handle that was no longer ready, a clock that ran slow):
        // count it, and go back to sleep rather than return a pass that did nothing.
        ++idleWakeups_;
    }
}

void PollEventLoop::Run()
{
    while (!quit_.exchange(false))
        ProcessEvents(true);
}

void PollEventLoop::Quit()
{
    quit_ = true;
    waiter_->Wake();
}

void PollEventLoop::SetPreTranslate(std::function<bool(void* message)> preTranslate)
{
    preTranslate_ = std::move(preTranslate);
    waiter_->ServeWindows();
}

} // namespace vandrel
