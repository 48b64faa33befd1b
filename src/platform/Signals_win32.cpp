#include "platform/Signals.h"
#include "platform/SignalsParts.h"
#include "platform/UniqueHandle_win32.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <windows.h>

namespace vandrel {

namespace {

// Windows ends the process as soon as the handler returns from a close, log-off or shut-down
// event, and after about five seconds in any case. Waiting a little less leaves the loop time
// to handle the request and the program time to end by itself (which ends this wait too).
constexpr DWORD kEndGraceMs = 4000;

// The requests that came, for the loop to take. The console calls the handler on a thread of
// its own. Created once and never destroyed: the handler may run while the program exits.
class RequestQueue
{
public:
    RequestQueue() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    void Capture(int request) { captured_ |= 1u << request; }
    bool IsCaptured(int request) const { return (captured_ & (1u << request)) != 0; }

    void Push(int request)
    {
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        ::SetEvent(event_.Get());
    }

    // The oldest request, or 0 when there is none; the event stays set while more wait.
    int Pop()
    {
        const std::lock_guard lock(mutex_);
        if (requests_.empty()) {
            ::ResetEvent(event_.Get());
            return 0;
        }
        const int request = requests_.front();
        requests_.pop_front();
        if (requests_.empty())
            ::ResetEvent(event_.Get());
        return request;
    }

    NativeHandle Event() const { return reinterpret_cast<NativeHandle>(event_.Get()); }

private:
    UniqueHandle event_;
    std::atomic<unsigned> captured_ = 0;
    std::mutex mutex_;
    std::deque<int> requests_;
};

RequestQueue& queue()
{
    static auto* const requests = new RequestQueue;
    return *requests;
}

int requestFor(DWORD consoleEvent)
{
    switch (consoleEvent) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: // the same wish, said harder: SIGINT too
        return EndSignal::Interrupt;
    case CTRL_CLOSE_EVENT:
        return EndSignal::Hangup;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        return EndSignal::Terminate;
    default:
        return 0;
    }
}

BOOL WINAPI onConsoleEvent(DWORD consoleEvent)
{
    const int request = requestFor(consoleEvent);
    if (request == 0 || !queue().IsCaptured(request))
        return FALSE; // the next handler, in the end the default one that ends the program
    queue().Push(request);
    if (request != EndSignal::Interrupt)
        ::Sleep(kEndGraceMs);
    return TRUE;
}

} // namespace

void InstallEndRequestCapture(std::initializer_list<int> endSignals)
{
    RequestQueue& requests = queue();
    for (const int request : endSignals) {
        requests.Capture(request);
        // A process started in a new group begins with Ctrl+C disabled, the way an ignored
        // SIGINT is inherited. Asking to catch it turns it back on, as sigaction would.
        if (request == EndSignal::Interrupt)
            ::SetConsoleCtrlHandler(nullptr, FALSE);
    }
    // Once per process, however often this is called.
    [[maybe_unused]] static const bool installed =
        ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != FALSE;
}

NativeHandle EndRequestHandle()
{
    return queue().Event();
}

int TakeEndRequest()
{
    return queue().Pop();
}

void IgnoreBrokenPipes() {}

void IgnoreFileSizeLimit() {}

} // namespace vandrel
