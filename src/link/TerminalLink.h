#pragma once

#include "link/PolledLink.h"

#include <cstdint>
#include <string>

namespace vandrel {

// The terminal window's link. Its SetBaud switches to 8 data bits without parity, its SendLine
// waits until the line has left, and with lineMode false it delivers all received text at once.
class TerminalLink : public PolledLink
{

public:
    TerminalLink();

    bool lineMode = true;

    // While connected: writes the text followed by CR and returns when the write has finished,
    // with the number of bytes written; 0 when not connected.
    std::uint32_t SendLine(const std::string& text);

protected:
    bool deliversWholeText() const override { return !lineMode; }

private:
    static bool inDelivery_;
};

} // namespace vandrel
