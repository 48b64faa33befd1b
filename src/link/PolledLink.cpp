#include "link/PolledLink.h"

#include "common/ByteText.h"
#include "common/FlagScope.h"
#include "platform/DeviceMap.h"
#include "platform/PlatformServices.h"

#include <QSocketNotifier>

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
    stopWatching();
}

bool PolledLink::Connect(std::uint8_t port)
{
    if (Timer.isActive())
        return false;

    const std::optional<std::string> path = DeviceMap::DeviceForPort(port);
    if (!path) {
        connectError_ = PortError::Of(PortError::Cause::Missing, "COM" + std::to_string(port));
        return false;
    }
    return ConnectDevice(*path);
}

std::string PolledLink::ConnectFailureMessage(std::string_view separator) const
{
    std::string text = Trimmed("Failed to connect: " + ConnectErrorText());
    if (const std::string help = connectError_.Help(); !help.empty())
        text.append(separator).append(help);
    return text;
}

bool PolledLink::ConnectDevice(const std::string& path)
{
    if (Timer.isActive())
        return false;
    connectError_ = {};

    if (!device_.Open(path)) {
        connectError_ = device_.Error();
        return false;
    }
    device_.ApplyFrame({kConnectBaud, 7, SerialFrame::Parity::Even, 1});
    if (StartRead()) {
        followDevice();
        return true;
    }

    connectError_ = PortError::Of(PortError::Cause::InputOutput, path);
    device_.Close();
    followDevice();
    return false;
}

void PolledLink::Disconnect()
{
    if (!Timer.isActive())
        return;
    Timer.stop();
    device_.Close();
    followDevice();
}

void PolledLink::SetBaud(std::int32_t rate)
{
    if (!Timer.isActive())
        return;
    device_.ApplyFrame({rate, setBaudDataBits_, setBaudParity_, 1});
}

void PolledLink::send(std::string_view bytes)
{
    device_.Write(bytes);
    followDevice();
}

std::uint32_t PolledLink::sendAndWait(std::string_view bytes)
{
    const std::uint32_t written = device_.WriteAndWait(bytes);
    followDevice();
    return written;
}

void PolledLink::DrainOutput()
{
    if (!Timer.isActive())
        return;
    device_.Drain();
    followDevice();
}

void PolledLink::followDevice()
{
    const int fd = device_.ReadinessHandle();
    if (fd < 0) {
        stopWatching();
        return;
    }
    if (readWatch_ == nullptr || readWatch_->socket() != fd) {
        stopWatching();
        readWatch_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        writeWatch_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        const auto service = [this] {
            device_.ServiceIo();
            followDevice();
        };
        connect(readWatch_, &QSocketNotifier::activated, this, service);
        connect(writeWatch_, &QSocketNotifier::activated, this, service);
    }
    writeWatch_->setEnabled(device_.WantsWritable());
}

void PolledLink::stopWatching()
{
    // Possibly from within a notifier's own signal: disabled now, deleted once it has returned.
    for (QSocketNotifier** watch : {&readWatch_, &writeWatch_}) {
        if (*watch != nullptr) {
            (*watch)->setEnabled(false);
            (*watch)->deleteLater();
            *watch = nullptr;
        }
    }
}

bool PolledLink::StartRead()
{
    Timer.stop();
    while (std::optional<std::string> chunk = device_.TakeCompletedChunk())
        collect(*chunk);
    // A device that failed while held still counts as open: the link stays connected and
    // simply receives nothing more, until the user disconnects.
    if (!device_.IsOpen())
        return false;
    Timer.start();
    return true;
}

void PolledLink::collect(const std::string& chunk)
{
    if (!waitingSince_.isValid())
        waitingSince_.start();
    RxText += chunk;
    chunkCollected(chunk);
}

void PolledLink::PollTimer()
{
    std::optional<std::string> chunk = device_.TakeCompletedChunk();
    followDevice();
    if (chunk) {
        // Text is delivered in the last tick before it would have waited longer than
        // kLongestWaitMs: a steady stream is then shown at least ten times a second.
        const bool overdue =
            waitingSince_.isValid() && waitingSince_.elapsed() + kPollIntervalMs > kLongestWaitMs;
        const std::size_t collectedBefore = RxText.size();
        collect(*chunk);
        if (!StartRead()) {
            // Reading cannot go on. Release the port here: nothing else would, since a link
            // whose timer has stopped counts as disconnected.
            device_.Close();
        }
        followDevice();
        if (overdue)
            deliver(collectedBefore);
        return;
    }
    deliver(RxText.size());
}

void PolledLink::deliver(std::size_t limit)
{
    if (inDelivery_)
        return;
    FlagScope delivering(inDelivery_);
    // From here on, only what lies beyond the limit, or arrives during the pass, is waiting.
    waitingSince_.invalidate();
    if (limit < RxText.size())
        waitingSince_.start();
    deliveryPass(limit);
}

void PolledLink::deliveryPass(std::size_t limit)
{
    if (limit == 0)
        return;
    if (deliversWholeText())
        deliverWholeText(limit);
    else
        deliverLines(limit);
}

void PolledLink::deliverLines(std::size_t limit)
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
        if (cr == std::string::npos || cr >= limit)
            break;
        if (OnLine)
            OnLine(RxText.substr(consumed, cr - consumed));
        consumed = cr + 1;
    }
}

void PolledLink::deliverWholeText(std::size_t limit)
{
    if (OnLine)
        OnLine(RxText.substr(0, limit));
    RxText.erase(0, limit);
}

} // namespace vandrel
