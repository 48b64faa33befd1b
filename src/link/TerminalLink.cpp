#include "link/TerminalLink.h"

namespace vandrel {

bool TerminalLink::inDelivery_ = false;

TerminalLink::TerminalLink() : PolledLink(inDelivery_, SerialFrame::Parity::None, 8) {}

std::uint32_t TerminalLink::SendLine(const std::string& text)
{
    if (!connected())
        return 0;
    return sendAndWait(text + '\r');
}

} // namespace vandrel
