#pragma once

#include "session/PortArbiter.h"

namespace vandrel::test {

// The other window's session, as the one-port rule sees it: it holds a port when told to and
// counts the times it was asked to let go.
struct RecordingHolder : PortHolder
{
    bool HoldsPort() const override { return holds; }
    void ReleasePort() override
    {
        holds = false;
        ++releases;
    }
    bool holds = false;
    int releases = 0;
};

} // namespace vandrel::test
