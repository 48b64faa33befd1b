#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vandrel {

// A native handle an event loop can wait on: a file descriptor on POSIX, a HANDLE (as an
// integer) on Windows.
using NativeHandle = std::intptr_t;

// A timer on an event loop. It is precise: due at its start plus the interval on the
// MonotonicMs() clock, never coalesced with others. A repeating timer is re-armed from its
// previous due time, not from when its callback ran, so it keeps its beat; periods missed while
// the loop was busy are skipped, not made up in a burst.
class EventTimer
{
public:
    virtual ~EventTimer() = default;

    // (Re)starts the timer: due intervalMs from now. It repeats until Stop unless single-shot.
    void Start(int intervalMs) { StartAfter(intervalMs, intervalMs); }
    // The same, but first due firstMs from now and then every intervalMs: how a repeating timer
    // that was stopped for a while picks up the beat it had.
    virtual void StartAfter(int firstMs, int intervalMs) = 0;
    virtual void SetSingleShot(bool singleShot) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
};

// A native handle watched by an event loop; destroying it ends the watch.
class EventWatch
{
public:
    virtual ~EventWatch() = default;

    virtual void SetEnabled(bool enabled) = 0;
};

// The loop every front end drives the core through. It runs callbacks on its own thread only.
//
// Callbacks may create and destroy timers and watches, their own included, and may call
// ProcessEvents again: the upload engine waits by pumping the loop from inside a timer's or a
// watch's callback. A timer or watch whose callback is running is left alone by such nested
// passes; it runs again once its callback has returned.
class EventLoop
{
public:
    virtual ~EventLoop() = default;

    virtual std::unique_ptr<EventTimer> CreateTimer(std::function<void()> onTimeout) = 0;

    // Watches are level-triggered: the callback runs at every pass while the condition holds,
    // so it must consume what made the handle ready (read the data, reset the event) or disable
    // the watch.
    // POSIX: the descriptor is readable (or at end of file, or in error) / writable.
    // Windows: Readable means the handle is signalled (an event, a process, the event of a
    // pipe's overlapped operation); Writable is not supported there and returns nullptr.
    virtual std::unique_ptr<EventWatch> WatchReadable(NativeHandle handle,
                                                      std::function<void()> onReady) = 0;
    virtual std::unique_ptr<EventWatch> WatchWritable(NativeHandle handle,
                                                      std::function<void()> onReady) = 0;

    // Runs the call on the loop's thread at its next pass, after the calls posted before it.
    // Any thread may post; a loop that is waiting wakes up for it.
    virtual void Post(std::function<void()> call) = 0;

    // One pass: runs everything that is due (posted calls, ready handles, expired timers). When
    // nothing is due and mayBlock is true, it first sleeps until something is, without ever
    // waking in between. Returns after that pass.
    virtual void ProcessEvents(bool mayBlock) = 0;

    // Runs passes until Quit. Quit ends the innermost Run after its current pass; one that comes
    // while no Run is active makes the next Run return at once. Any thread may call Quit.
    virtual void Run() = 0;
    virtual void Quit() = 0;
};

// A steady millisecond clock (std::chrono::steady_clock), the one all timers run on.
std::int64_t MonotonicMs();

} // namespace vandrel
