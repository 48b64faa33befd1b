/*
 * Sends CR-terminated lines and waits for the write; SetBaud uses 8 data bits, no parity.
 */
#include "link/Com.h"

namespace vandrel {

bool TCom::InDelivery = false;

TCom::TCom() : PolledLink(InDelivery, SerialFrame::Parity::None, 8) {}

std::uint32_t TCom::SendLine(const std::string& text)
{
    if (!timerEnabled())
        return 0;
    return sendAndWait(text + '\r');
}

} // namespace vandrel
