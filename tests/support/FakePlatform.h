#pragma once

#include "FakeServices.h"
#include "widgets/QtEventLoop.h"

namespace vandrel::test {

// The core tests' fake services (recorded boxes, answered dialogs, a clock the test can take
// over) on Qt's event loop, which the windows, the simulator and the tests' own waits run.
class FakePlatform : public FakeServices
{
public:
    EventLoop& Loop() override { return loop_; }

private:
    QtEventLoop loop_;
};

} // namespace vandrel::test
