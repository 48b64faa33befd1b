/*
 * Sends text only while connected, and copies received chunks into the capture text as they are
 * collected.
 */
#include "link/PodLink.h"

namespace vandrel {

bool PodLink::inDelivery_ = false;

PodLink::PodLink() : PolledLink(inDelivery_, SerialFrame::Parity::Even, 7) {}

void PodLink::Send(const std::string& text)
{
    if (!connected())
        return;
    send(text);
}

void PodLink::SendLine(const std::string& text)
{
    Send(text + '\r');
}

void PodLink::chunkCollected(const std::string& chunk)
{
    // Checking the size first keeps the unsigned subtraction from wrapping.
    if (capture != nullptr && capture->size() < kCaptureLimit)
        capture->append(chunk, 0, kCaptureLimit - capture->size());
}

} // namespace vandrel
