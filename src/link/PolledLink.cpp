#include "link/PolledLink.h"

#include "common/FlagScope.h"

#include "platform/DeviceMap.h"
#include "platform/PlatformServices.h"

namespace vandrel {

PolledLink::PolledLink(bool& inDelivery, SerialFrame::Parity setBaudParity, int setBaudDataBits)
    : inDelivery_(inDelivery), setBaudParity_(setBaudParity), setBaudDataBits_(setBaudDataBits)
{
    timer_.setInterval(kPollIntervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { RunGuarded([this] { pollTimer(); }); });
}

PolledLink::~PolledLink()
{
    timer_.stop();
    device_.Close();
}

bool PolledLink::Connect(std::uint8_t port)
{
    if (timer_.isActive())
        return false;
    connectError_.clear();

    const std::optional<std::string> path = DeviceMap::DeviceForPort(port);
    if (!path) {
        connectError_ = "No such file or directory (COM" + std::to_string(port) + ")";
        return false;
    }
    if (!device_.Open(*path)) {
        connectError_ = device_.ErrorText();
        return false;
    }
    device_.ApplyFrame({kConnectBaud, 7, SerialFrame::Parity::Even, 1});
    if (startRead())
        return true;

    connectError_ = "Input/output error (" + *path + ")";
    device_.Close();
    return false;
}

void PolledLink::Disconnect()
{
    if (!timer_.isActive())
        return;
    timer_.stop();
    device_.Close();
}

void PolledLink::SetBaud(std::int32_t rate)
{
    if (!timer_.isActive())
        return;
    device_.ApplyFrame({rate, setBaudDataBits_, setBaudParity_, 1});
}

bool PolledLink::startRead()
{
    timer_.stop();
    while (std::optional<std::string> chunk = device_.TakeCompletedChunk()) {
        rxText_ += *chunk;
        chunkCollected(*chunk);
    }
    // A device that failed while held still counts as open: the link stays connected and
    // simply receives nothing more, until the user disconnects.
    if (!device_.IsOpen())
        return false;
    timer_.start();
    return true;
}

void PolledLink::pollTimer()
{
    if (std::optional<std::string> chunk = device_.TakeCompletedChunk()) {
        rxText_ += *chunk;
        chunkCollected(*chunk);
        if (!startRead()) {
            // Reading cannot go on. Release the port here: nothing else would, since a link
            // whose timer has stopped counts as disconnected.
            device_.Close();
        }
        return;
    }
    if (inDelivery_)
        return;
    FlagScope delivering(inDelivery_);
    deliveryPass();
}

void PolledLink::deliveryPass()
{
    if (rxText_.empty())
        return;
    if (deliversWholeText())
        deliverWholeText();
    else
        deliverLines();
}

void PolledLink::deliverLines()
{
    // Lines are removed by position only after their callback has returned, so text that a
    // nested tick appends meanwhile stays in place, and a line whose callback throws is offered
    // again on the next pass. The removal is done once at the end to keep a flood linear.
    std::size_t consumed = 0;
    struct Eraser
    {
        std::string& text;
        std::size_t& count;
        ~Eraser() { text.erase(0, count); }
    } eraser{rxText_, consumed};

    for (;;) {
        const std::size_t cr = rxText_.find('\r', consumed);
        if (cr == std::string::npos)
            break;
        if (OnLine)
            OnLine(rxText_.substr(consumed, cr - consumed));
        consumed = cr + 1;
    }
}

void PolledLink::deliverWholeText()
{
    const std::size_t size = rxText_.size();
    if (OnLine)
        OnLine(rxText_.substr(0, size));
    rxText_.erase(0, size);
}

} // namespace vandrel
