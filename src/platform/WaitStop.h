#pragma once

#include <functional>

namespace vandrel {

// A wait that blocks the thread outside the event loop (a network connect, the Telnet
// negotiation) hears nothing of what the program is told meanwhile, Ctrl+C included. So it
// waits in slices of at most kWaitSliceMs and asks between two whether to give up.
inline constexpr int kWaitSliceMs = 100;

// While it lives, `stop` is asked between the slices of every such wait on this thread; when it
// says true, the wait gives up as if it had failed. Without one, the waits run to their end.
class WaitStop
{
public:
    explicit WaitStop(std::function<bool()> stop);
    ~WaitStop();
    WaitStop(const WaitStop&) = delete;
    WaitStop& operator=(const WaitStop&) = delete;

    // Asked by the waits between their slices.
    static bool Requested();

private:
    std::function<bool()> stop_;
    WaitStop* previous_;
};

// The next slice of a wait with `leftMs` to go.
int WaitSlice(long long leftMs);

} // namespace vandrel
