#pragma once

#include "platform/EventLoop.h"

#include <vector>

class QEventLoop;

namespace vandrel {

// The core's event loop as Qt's: timers are the system's own timers (on Linux) watched like
// handles, so that they wake the loop on the millisecond they are due; watches are socket
// notifiers, posted calls are queued calls, and a pass is a pass of Qt's own loop, so the
// windows, their timers and the core's links all run on the one loop of the application.
class QtEventLoop : public EventLoop
{
public:
    std::unique_ptr<EventTimer> CreateTimer(std::function<void()> onTimeout) override;
    std::unique_ptr<EventWatch> WatchReadable(NativeHandle handle,
                                              std::function<void()> onReady) override;
    std::unique_ptr<EventWatch> WatchWritable(NativeHandle handle,
                                              std::function<void()> onReady) override;
    void Post(std::function<void()> call) override;
    void ProcessEvents(bool mayBlock) override;
    void Run() override;
    void Quit() override;

private:
    void quitInnermost();

    // The loops Run has entered, innermost last.
    std::vector<QEventLoop*> loops_;
    int quitsPending_ = 0;
};

} // namespace vandrel
