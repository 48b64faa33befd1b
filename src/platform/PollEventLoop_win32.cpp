// The Windows wait: the watched handles, an event that other threads set to wake it and a
// waitable timer; once the loop serves windows, the thread's message queue too
// (MsgWaitForMultipleObjectsEx), whose window messages it dispatches: the native windows run on
// this loop. A loop without windows (the console uploader, the tests) waits on its handles only
// (WaitForMultipleObjects): a message-queue wait sets the queue's wake mask and looks at the
// queue on every wait, requests to the system (under Wine, to the wineserver) for a queue that
// nothing ever posts to, and peeking at it after each wait costs another.

#include "platform/PollEventLoopParts.h"
#include "platform/UniqueHandle_win32.h"

#include <system_error>
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
// Windows 10 1803 and later know it; older headers lack the name.
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace vandrel {

namespace {

// MsgWaitForMultipleObjectsEx takes MAXIMUM_WAIT_OBJECTS - 1 handles; one is the wake-up event
// and one the timer.
constexpr std::size_t kMaxWatches = MAXIMUM_WAIT_OBJECTS - 3;

// A window procedure may post a message for every one it handles; stopping after this many
// lets timers and handles run in between (the wait returns at once while messages wait).
constexpr int kMaxMessagesPerPass = 64;

class MsgWaiter final : public LoopWaiter
{
public:
    MsgWaiter() : wakeEvent_(::CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
        if (!wakeEvent_.IsValid())
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                    "event loop wake-up event");
        // Waits time out on the system's timer tick, 15.6 ms by default: far too coarse for
        // precise 25 ms poll timers. One millisecond while a loop exists.
        ::timeBeginPeriod(1);
        // A wait's own timeout counts whole milliseconds, rounded up so as never to end early:
        // half a millisecond late on average, twice for every record of an upload. A timer set
        // in 100 ns units ends it on time; the timeout stays as the backstop. Systems without
        // high-resolution timers get an ordinary one.
        //
        // Manual reset, because a wait that ends for something else leaves the timer running:
        // under Wine, giving an auto-reset timer a new due time keeps an expiry that came in
        // between, and the next wait would end at once, for nothing. A manual-reset timer is
        // cleared by every new due time.
        timer_.Reset(::CreateWaitableTimerExW(nullptr, nullptr,
                                              CREATE_WAITABLE_TIMER_MANUAL_RESET |
                                                  CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                              TIMER_ALL_ACCESS));
        if (!timer_.IsValid())
            timer_.Reset(::CreateWaitableTimerW(nullptr, TRUE, nullptr));
    }

    ~MsgWaiter() override { ::timeEndPeriod(1); }

    MsgWaiter(const MsgWaiter&) = delete;
    MsgWaiter& operator=(const MsgWaiter&) = delete;

    Result Wait(const std::vector<WaitItem>& items, std::int64_t timeoutNs) override
    {
        // The system waits in whole milliseconds: rounded up, so that it never ends early.
        const DWORD timeoutMs =
            timeoutNs < 0 ? INFINITE : static_cast<DWORD>((timeoutNs + 999'999) / 1'000'000);
        handles_.clear();
        handles_.push_back(wakeEvent_.Get());
        for (const WaitItem& item : items)
            handles_.push_back(reinterpret_cast<HANDLE>(item.handle));
        // The handles that name what is ready: the wake-up event and the watches.
        const auto count = static_cast<DWORD>(handles_.size());
        if (timeoutNs > 0 && timer_.IsValid()) {
            // Relative, in 100 ns units rounded up. Setting the (manual-reset) timer also
            // clears its signal from an earlier wait.
            LARGE_INTEGER due{};
            due.QuadPart = -((timeoutNs + 99) / 100);
            if (::SetWaitableTimer(timer_.Get(), &due, 0, nullptr, nullptr, FALSE))
                handles_.push_back(timer_.Get());
        }

        // MWMO_INPUTAVAILABLE: messages that are already in the queue end the wait as well, not
        // only new ones.
        const DWORD status =
            messages_ ? ::MsgWaitForMultipleObjectsEx(static_cast<DWORD>(handles_.size()),
                                                      handles_.data(), timeoutMs, QS_ALLINPUT,
                                                      MWMO_INPUTAVAILABLE)
                      : ::WaitForMultipleObjects(static_cast<DWORD>(handles_.size()),
                                                 handles_.data(), FALSE, timeoutMs);
        Result result;
        if (status == WAIT_FAILED)
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                    messages_ ? "MsgWaitForMultipleObjectsEx"
                                              : "WaitForMultipleObjects");
        DWORD first = count;
        if (status < WAIT_OBJECT_0 + count)
            first = status - WAIT_OBJECT_0;
        else if (status >= WAIT_ABANDONED_0 && status < WAIT_ABANDONED_0 + count)
            first = status - WAIT_ABANDONED_0;
        if (first >= count)
            return result; // the timer, a timeout or a message (DispatchMessages handles it)

        note(first, result);
        // The wait names only the first signalled handle. The others run in the same pass, so a
        // busy handle early in the list cannot starve the ones after it.
        for (DWORD i = first + 1; i < count; ++i) {
            if (::WaitForSingleObject(handles_[i], 0) == WAIT_OBJECT_0)
                note(i, result);
        }
        return result;
    }

    void Wake() override { ::SetEvent(wakeEvent_.Get()); }

    void ServeWindows() override { messages_ = true; }

    bool DispatchMessages(const std::function<bool(void*)>& preTranslate, bool& quit) override
    {
        if (!messages_)
            return false;
        bool dispatched = false;
        MSG message{};
        for (int i = 0;
             i < kMaxMessagesPerPass && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
            dispatched = true;
            if (message.message == WM_QUIT) {
                quit = true;
                break;
            }
            if (preTranslate && preTranslate(&message))
                continue;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        return dispatched;
    }

    bool SupportsWritable() const override { return false; }
    std::size_t MaxWatches() const override { return kMaxWatches; }

private:
    static void note(DWORD index, Result& result)
    {
        if (index == 0)
            result.woken = true; // the auto-reset event is already reset by the wait
        else
            result.ready.push_back(index - 1);
    }

    UniqueHandle wakeEvent_;
    UniqueHandle timer_;
    std::vector<HANDLE> handles_;
    bool messages_ = false;
};

} // namespace

std::unique_ptr<LoopWaiter> MakeLoopWaiter()
{
    return std::make_unique<MsgWaiter>();
}

} // namespace vandrel
