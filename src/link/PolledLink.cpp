#include "link/PolledLink.h"

#include "common/FlagScope.h"
#include "platform/DeviceMap.h"
#include "platform/PlatformServices.h"

namespace vandrel {

PolledLink::PolledLink(bool& inDelivery, SerialFrame::Parity setBaudParity, int setBaudDataBits)
    : inDelivery_(inDelivery), setBaudParity_(setBaudParity), setBaudDataBits_(setBaudDataBits)
{
    Timer.setInterval(kPollIntervalMs);
    Timer.setTimerType(Qt::PreciseTimer);
    connect(&Timer, &QTimer::timeout, this, [this] {
        try {
            PollTimer();
        } catch (...) {
            // Reported once this tick has returned: a box opened from inside the tick would
            // hold the timer, and the link would stop reading until the user closed it.
            QMetaObject::invokeMethod(
                this,
                [error = std::current_exception()] {
                    try {
                        std::rethrow_exception(error);
                    } catch (...) {
                        ReportCurrentException();
                    }
                },
                Qt::QueuedConnection);
        }
    });
}

PolledLink::~PolledLink()
{
    Timer.stop();
    device_.Close();
}

bool PolledLink::Connect(std::uint8_t port)
{
    if (Timer.isActive())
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
    if (StartRead())
        return true;

    connectError_ = "Input/output error (" + *path + ")";
    device_.Close();
    return false;
}

void PolledLink::Disconnect()
{
    if (!Timer.isActive())
        return;
    Timer.stop();
    device_.Close();
}

void PolledLink::SetBaud(std::int32_t rate)
{
    if (!Timer.isActive())
        return;
    device_.ApplyFrame({rate, setBaudDataBits_, setBaudParity_, 1});
}

bool PolledLink::StartRead()
{
    Timer.stop();
    while (std::optional<std::string> chunk = device_.TakeCompletedChunk()) {
        RxText += *chunk;
        chunkCollected(*chunk);
    }
    // A device that failed while held still counts as open: the link stays connected and
    // simply receives nothing more, until the user disconnects.
    if (!device_.IsOpen())
        return false;
    Timer.start();
    return true;
}

void PolledLink::PollTimer()
{
    if (std::optional<std::string> chunk = device_.TakeCompletedChunk()) {
        RxText += *chunk;
        chunkCollected(*chunk);
        if (!StartRead()) {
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
    if (RxText.empty())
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
    } eraser{RxText, consumed};

    for (;;) {
        const std::size_t cr = RxText.find('\r', consumed);
        if (cr == std::string::npos)
            break;
        if (OnLine)
            OnLine(RxText.substr(consumed, cr - consumed));
        consumed = cr + 1;
    }
}

void PolledLink::deliverWholeText()
{
    const std::size_t size = RxText.size();
    if (OnLine)
        OnLine(RxText.substr(0, size));
    RxText.erase(0, size);
}

} // namespace vandrel
