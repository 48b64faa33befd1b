/*
 * Sends without waiting and appends each collected chunk to Capture while that is set, so the text
 * it points at must live until then.
 */
#include "link/StringCom.h"

namespace vandrel {

bool TStringCom::InDelivery = false;

TStringCom::TStringCom() : PolledLink(InDelivery, SerialFrame::Parity::Even, 7) {}

void TStringCom::Send(const std::string& text)
{
    if (!timerEnabled())
        return;
    send(text);
}

void TStringCom::SendLine(const std::string& text)
{
    Send(text + '\r');
}

void TStringCom::chunkCollected(const std::string& chunk)
{
    if (Capture != nullptr)
        Capture->append(chunk);
}

} // namespace vandrel
