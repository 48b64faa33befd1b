#pragma once

#include "platform/EventLoop.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace vandrel {

class LoopScheduler;
class LoopWaiter;

// The event loop of everything that runs without a window toolkit: ppoll(2) on POSIX,
// WaitForMultipleObjects on Windows, or MsgWaitForMultipleObjectsEx once the loop serves windows
// (SetPreTranslate), where it also dispatches window messages, so the native Win32 windows run
// on it too.
//
// It sleeps until the next thing that is due and never wakes in between: no internal tick.
// Post and Quit may be called from any thread; everything else belongs to the loop's thread.
// Timers and watches may outlive the loop (they then do nothing).
class PollEventLoop final : public EventLoop
{
public:
    // The timers' clock in milliseconds; MonotonicMs unless a test steps time by hand (with
    // non-blocking passes only: a blocking pass sleeps by the real clock).
    using Clock = std::function<std::int64_t()>;

    explicit PollEventLoop(Clock clock = {});
    ~PollEventLoop() override;

    PollEventLoop(const PollEventLoop&) = delete;
    PollEventLoop& operator=(const PollEventLoop&) = delete;

    std::unique_ptr<EventTimer> CreateTimer(std::function<void()> onTimeout) override;
    std::unique_ptr<EventWatch> WatchReadable(NativeHandle handle,
                                              std::function<void()> onReady) override;
    std::unique_ptr<EventWatch> WatchWritable(NativeHandle handle,
                                              std::function<void()> onReady) override;
    void Post(std::function<void()> call) override;
    void ProcessEvents(bool mayBlock) override;
    void Run() override;
    void Quit() override;

    // Windows: makes the loop serve the thread's windows: from now on it waits for window
    // messages too and dispatches them. `preTranslate` sees each message (a MSG*) before it is
    // translated and dispatched; returning true means it was handled (IsDialogMessage,
    // TranslateAccelerator) and goes no further. A WM_QUIT ends the innermost Run instead.
    // Until then the loop leaves the message queue alone: a program without windows has none to
    // wait for. POSIX has no message queue and never calls it.
    void SetPreTranslate(std::function<bool(void* message)> preTranslate);

    // How often the system's wait returned although nothing was due: the count of needless
    // wake-ups. A loop that sleeps correctly keeps it at 0; tests read it to prove that.
    std::uint64_t IdleWakeups() const { return idleWakeups_; }

private:
    std::unique_ptr<EventWatch> watch(NativeHandle handle, bool writable,
                                      std::function<void()> onReady);

    std::shared_ptr<LoopScheduler> scheduler_;
    std::unique_ptr<LoopWaiter> waiter_;
    std::function<bool(void*)> preTranslate_;
    std::atomic<bool> quit_ = false;
    // The thread that last ran a pass: a call it posts itself is seen by its next wait anyway.
    std::atomic<std::thread::id> runner_;
    std::uint64_t idleWakeups_ = 0;
};

} // namespace vandrel
