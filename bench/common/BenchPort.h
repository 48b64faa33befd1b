#pragma once

#include "Pty.h"
#include "TestConfig.h"

#include <cstdio>

namespace vandrel::bench {

// COM `port` leads to `pty` in the benchmark's own port map (`config`, which also keeps the
// user's devices.ini out of it), so that a connect to the port reaches it. False, with the
// reason printed, when the system gave no pseudo-terminal.
inline bool MapPty(test::TestConfig& config, unsigned port, const podsim::Pty& pty)
{
    if (!pty.IsOpen()) {
        std::fprintf(stderr, "no pseudo-terminal: %s\n", pty.ErrorText().c_str());
        return false;
    }
    config.MapPort(port, pty.SlavePath());
    return true;
}

} // namespace vandrel::bench
