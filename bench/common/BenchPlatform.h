#pragma once

#include "platform/SystemServices.h"
#include "widgets/QtEventLoop.h"

namespace vandrel::bench {

// The benchmarks' services: the command-line ones (boxes go to standard error, so a failed
// upload cannot hold the run on a box nobody closes), on Qt's event loop, which the windows, the
// links and the simulator must share as they do in the program. Without it the links would run
// on the core's own loop, which the simulator never hears from.
class QtLoopServices : public SystemServices
{
public:
    QtLoopServices() { previous_ = InstallPlatform(this); }
    ~QtLoopServices() override { InstallPlatform(previous_); }

    QtLoopServices(const QtLoopServices&) = delete;
    QtLoopServices& operator=(const QtLoopServices&) = delete;

    EventLoop& Loop() override { return loop_; }

private:
    QtEventLoop loop_;
    PlatformServices* previous_ = nullptr;
};

} // namespace vandrel::bench
