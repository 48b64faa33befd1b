#include "link/PolledLink.h"

#include "common/ByteText.h"
#include "common/Errors.h"
#include "common/FlagScope.h"
#include "platform/DeviceMap.h"
#include "platform/PlatformServices.h"

#include <algorithm>
#include <utility>

namespace vandrel {

PolledLink::PolledLink(bool& inDelivery, SerialFrame::Parity setBaudParity, int setBaudDataBits)
    : loop_(Platform().Loop()), inDelivery_(inDelivery), setBaudParity_(setBaudParity),
      setBaudDataBits_(setBaudDataBits)
{
    device_.SetTap(&relay_);
    timer_ = loop_.CreateTimer([this] {
        try {
            tick();
        } catch (...) {
            // Reported once this tick has returned: a box opened from inside the tick would
            // hold the timer, and the link would stop reading until the user closed it.
            loop_.Post([error = std::current_exception()] {
                try {
                    std::rethrow_exception(error);
                } catch (...) {
                    ReportCurrentException();
                }
            });
        }
    });
}

PolledLink::~PolledLink()
{
    timer_->Stop();
    stopLine();
    device_.Close();
    stopWatching();
}

bool PolledLink::Connect(std::uint8_t port)
{
    if (connected_)
        return false;
    const std::optional<std::string> path = PrepareConnect(port);
    if (!path)
        return false;
    preparedPort_ = 0;
    const bool connected = connectDevice(*path, preparedLine_);
    if (!connected)
        describeFailedPort(port);
    return connected;
}

std::optional<std::string> PolledLink::PrepareConnect(std::uint8_t port)
{
    preparedPort_ = 0;
    std::optional<std::string> path;
    LineSettings line;
    try {
        DeviceMap::MapFile map = DeviceMap::ReadMapFile();
        mapWarnings_ = std::move(map.warnings);
        if (const auto error = map.lineErrors.find(port); error != map.lineErrors.end()) {
            // A port set up to be driven some way is not opened another.
            connectError_ = {PortError::Cause::Other, "COM" + std::to_string(port), error->second};
            route_.clear();
            return std::nullopt;
        }
        line = map.lines[port];
        path = DeviceMap::DeviceForPort(port);
    } catch (const FileError& error) {
        // A map that is there but cannot be read opens nothing: COM n without its entry would
        // be /dev/ttyS(n-1), which may be another, real port.
        connectError_ = {PortError::Cause::Other, "COM" + std::to_string(port), error.Message()};
        route_ = "Nothing was opened: COM numbers lead to devices through that file.";
        return std::nullopt;
    }
    if (!path) {
        connectError_ = PortError::Of(PortError::Cause::Missing, "COM" + std::to_string(port));
        route_.clear();
        return std::nullopt;
    }
    connectError_ = {};
    route_.clear();
    preparedPort_ = port;
    preparedLine_ = lineOverrides_.AppliedTo(line);
    return path;
}

void PolledLink::OpenPrepared(const std::string& path, std::int32_t rate)
{
    rateAnswerHeld_ = false;
    preparedOpen_ = device_.Open(path);
    if (!preparedOpen_)
        return;
    device_.ApplyFrame({kConnectBaud, 7, SerialFrame::Parity::Even, 1});
    device_.ApplyFrame({rate, setBaudDataBits_, setBaudParity_, 1});
    rateAnswer_ = device_.ConfirmRate();
    rateAnswerHeld_ = true;
}

bool PolledLink::FinishConnect(bool keep)
{
    const std::uint8_t port = std::exchange(preparedPort_, 0);
    if (!std::exchange(preparedOpen_, false)) {
        connectError_ = device_.Error();
        describeFailedPort(port);
        return false;
    }
    if (!keep) {
        rateAnswerHeld_ = false;
        device_.Close();
        followDevice();
        return false;
    }
    line_ = preparedLine_;
    if (startReading(device_.Path()))
        return true;
    describeFailedPort(port);
    return false;
}

void PolledLink::describeFailedPort(std::uint8_t port)
{
    if (port == 0 || !connectError_.IsError())
        return;
    try {
        route_ = DeviceMap::DescribePort(port);
    } catch (const FileError&) {
        // The file became unreadable since: the cause alone says enough.
    }
}

std::string PolledLink::ConnectFailureMessage(std::string_view separator) const
{
    std::string text = Trimmed("Failed to connect: " + ConnectErrorText());
    std::string help = route_;
    for (const std::string& warning : mapWarnings_)
        help += (help.empty() ? "" : "\n") + PrintableText(warning);
    if (const std::string more = connectError_.Help(); !more.empty())
        help += (help.empty() ? "" : "\n") + more;
    if (!help.empty())
        text.append(separator).append(help);
    return text;
}

bool PolledLink::ConnectDevice(const std::string& path)
{
    return connectDevice(path, lineOverrides_.AppliedTo({}));
}

bool PolledLink::connectDevice(const std::string& path, const LineSettings& line)
{
    if (connected_)
        return false;
    connectError_ = {};
    route_.clear();

    rateAnswerHeld_ = false;
    if (!device_.Open(path)) {
        connectError_ = device_.Error();
        return false;
    }
    device_.ApplyFrame({kConnectBaud, 7, SerialFrame::Parity::Even, 1});
    line_ = line;
    return startReading(path);
}

bool PolledLink::startReading(const std::string& path)
{
    if (!startLine()) {
        device_.Close();
        followDevice();
        return false;
    }
    if (startNextRead()) {
        followDevice();
        return true;
    }

    // A device that failed while being set up (a server that closed or reset the connection
    // during the negotiation) has said why.
    connectError_ = device_.HasFailed() && device_.Error().IsError()
                        ? device_.Error()
                        : PortError::Of(PortError::Cause::InputOutput, path);
    stopLine();
    device_.Close();
    followDevice();
    return false;
}

void PolledLink::Disconnect()
{
    if (!connected_)
        return;
    connected_ = false;
    resting_ = false;
    rateAnswerHeld_ = false;
    timer_->Stop();
    stopLine();
    device_.Close();
    followDevice();
}

bool PolledLink::startLine()
{
    echo_.reset();
    if (line_.echo == EchoMode::Suppress)
        echo_ = std::make_unique<EchoFilter>();
    direction_.reset();
    directionPort_.reset();
    if (line_.direction.line == DirectionControl::Line::None)
        return true;
    std::string reason;
    directionPort_ = NativeDirectionPort(device_);
    if (directionPort_) {
        direction_ = std::make_unique<LineDirection>(line_.direction, *directionPort_,
                                                     SystemDirectionClock());
        if (direction_->Start(&reason))
            return true;
    } else {
        reason = "a port over the network has no lines of its own to switch: its server's "
                 "adapter must switch itself";
    }
    connectError_ = {PortError::Cause::Other, device_.Path(),
                     "Cannot drive its transmitter by " + DirectionText(line_.direction) + ": " +
                         reason};
    direction_.reset();
    directionPort_.reset();
    return false;
}

void PolledLink::stopLine()
{
    if (direction_)
        direction_->Stop();
    direction_.reset();
    directionPort_.reset();
    echo_.reset();
}

void PolledLink::TapRelay::Transmitted(std::string_view bytes)
{
    if (link.echo_)
        link.echo_->Transmitted(bytes, MonotonicMs(),
                                LineDirection::WireTimeUs(1, link.device_.Frame()));
    if (link.userTap_ != nullptr)
        link.userTap_->Transmitted(bytes);
}

void PolledLink::TapRelay::Received(std::string_view bytes)
{
    // With the echo suppressed, takeChunk tells the tap once the filter has sorted the bytes.
    if (!link.echo_ && link.userTap_ != nullptr)
        link.userTap_->Received(bytes);
}

void PolledLink::SetBaud(std::int32_t rate)
{
    if (!connected_)
        return;
    rateAnswerHeld_ = false;
    device_.ApplyFrame({rate, setBaudDataBits_, setBaudParity_, 1});
}

std::string PolledLink::ServerRateMismatch()
{
    if (!connected_)
        return {};
    const std::optional<std::int32_t> confirmed =
        std::exchange(rateAnswerHeld_, false) ? rateAnswer_ : device_.ConfirmRate();
    followDevice();
    // The wait has read what arrived meanwhile, as sendAndWait's does.
    resumeIfNeeded();
    const std::int32_t asked = device_.Frame().baudRate;
    if (!confirmed || *confirmed == asked)
        return {};
    return "The server set its port to " + std::to_string(*confirmed) + " baud where " +
           std::to_string(asked) + " baud was asked (" + device_.Path() + ")";
}

std::uint32_t PolledLink::transmit(std::string_view bytes, bool wait)
{
    if (echo_)
        echo_->Sent(bytes.size());
    const auto write = [&] { return device_.WriteAndWait(bytes); };
    // A transmitter switched by the program is released only once the bytes have left.
    if (direction_ && direction_->SwitchesSends())
        return direction_->Send(device_.Frame(), write);
    if (wait)
        return write();
    device_.Write(bytes);
    return static_cast<std::uint32_t>(bytes.size());
}

void PolledLink::send(std::string_view bytes)
{
    transmit(bytes, false);
    followDevice();
    resumeIfNeeded();
}

std::uint32_t PolledLink::sendAndWait(std::string_view bytes)
{
    const std::uint32_t written = transmit(bytes, true);
    followDevice();
    // The wait has read what arrived meanwhile, which no watch reports any more (and what the
    // line could not take in time is still queued): resting ticks must take it up.
    resumeIfNeeded();
    return written;
}

void PolledLink::DrainOutput()
{
    if (!connected_)
        return;
    device_.Drain();
    followDevice();
    // As after sendAndWait.
    resumeIfNeeded();
}

void PolledLink::followDevice()
{
    const NativeHandle handle = device_.ReadinessHandle();
    if (handle < 0) {
        stopWatching();
        return;
    }
    if (handle != watched_) {
        stopWatching();
        watched_ = handle;
        // The watches end when the device fails, with their callback running: everything
        // after that is done in serviceDevice, which no longer needs the callback.
        const auto service = [this] { serviceDevice(); };
        readWatch_ = loop_.WatchReadable(handle, service);
        // Where a loop cannot watch for writability (Windows, whose writes complete by
        // themselves), queued output moves on at the ticks.
        writeWatch_ = loop_.WatchWritable(handle, service);
    }
    if (readWatch_)
        readWatch_->SetEnabled(!inputHeld());
    if (writeWatch_)
        writeWatch_->SetEnabled(device_.WantsWritable());
}

void PolledLink::serviceDevice()
{
    // Held: only output moves on (reading along with it, as the device does, takes no more
    // than what the system holds at this moment).
    if (!inputHeld() || device_.WantsWritable())
        device_.ServiceIo();
    followDevice();
    resumeIfNeeded();
}

void PolledLink::stopWatching()
{
    readWatch_.reset();
    writeWatch_.reset();
    watched_ = -1;
}

bool PolledLink::startNextRead()
{
    timer_->Stop();
    connected_ = false;
    resting_ = false;
    // Held, nothing more is read: a flood that fills chunks as fast as they are taken would
    // otherwise keep this loop going for as long as it lasted.
    while (std::optional<std::string> chunk = takeChunk())
        collect(*chunk);
    // A device that failed while held still counts as open: the link stays connected and
    // simply receives nothing more, until the user disconnects.
    if (!device_.IsOpen())
        return false;
    timer_->Start(kPollIntervalMs);
    beatOrigin_ = MonotonicMs();
    connected_ = true;
    return true;
}

std::optional<std::string> PolledLink::takeChunk()
{
    while (true) {
        // What was read already still goes on towards the window: it drains the backlog.
        std::optional<std::string> chunk =
            inputHeld() ? device_.TakeBufferedChunk() : device_.TakeCompletedChunk();
        if (!chunk || !echo_)
            return chunk;
        // A chunk that was all echo is no chunk: the reader goes on as if nothing had come.
        if (std::string kept = echo_->Strip(*chunk, MonotonicMs(), userTap_); !kept.empty())
            return kept;
    }
}

bool PolledLink::ticksNeeded() const
{
    // Text without a line end (a prompt) waits for more input, not for a tick. Where the loop
    // cannot watch for writability, queued output moves on at the ticks only.
    const bool deliverable = deliversWholeText() ? !received_.empty()
                                                 : received_.size() > kLongestLine ||
                                                       received_.find('\r') != std::string::npos;
    // Held input is looked at again at the ticks: nothing else says when the window has caught
    // up.
    return device_.HoldsInput() || deliverable || (!writeWatch_ && device_.WantsWritable()) ||
           inputHeld();
}

void PolledLink::restIfIdle()
{
    if (!connected_ || resting_ || ticksNeeded())
        return;
    timer_->Stop();
    resting_ = true;
}

void PolledLink::resumeIfNeeded()
{
    if (!resting_ || !ticksNeeded())
        return;
    resting_ = false;
    const auto sinceOrigin = static_cast<int>((MonotonicMs() - beatOrigin_) % kPollIntervalMs);
    timer_->StartAfter((kPollIntervalMs - sinceOrigin) % kPollIntervalMs, kPollIntervalMs);
}

void PolledLink::collect(const std::string& chunk)
{
    if (!waitingSince_)
        waitingSince_ = MonotonicMs();
    received_ += chunk;
    chunkCollected(chunk);
}

void PolledLink::tick()
{
    if (inputHeld() && !writeWatch_ && device_.WantsWritable())
        device_.ServiceIo();
    std::optional<std::string> chunk = takeChunk();
    followDevice();
    if (chunk) {
        // Text is delivered in the last tick before it would have waited longer than
        // kLongestWaitMs: a steady stream is then shown at least ten times a second.
        const bool overdue =
            waitingSince_ && MonotonicMs() - *waitingSince_ + kPollIntervalMs > kLongestWaitMs;
        const std::size_t collectedBefore = received_.size();
        collect(*chunk);
        if (!startNextRead()) {
            // Reading cannot go on. Release the port here: nothing else would, since a link
            // whose timer has stopped counts as disconnected.
            device_.Close();
        }
        followDevice();
        if (overdue) {
            deliver(collectedBefore);
            followDevice();
        }
        return;
    }
    deliver(received_.size());
    // The delivery may have ended a hold: the device is watched for reading again before the
    // ticks rest, or nothing would wake them.
    followDevice();
    restIfIdle();
}

void PolledLink::deliver(std::size_t limit)
{
    if (inDelivery_)
        return;
    FlagScope delivering(inDelivery_);
    // From here on, only what lies beyond the limit, or arrives during the pass, is waiting.
    waitingSince_.reset();
    if (limit < received_.size())
        waitingSince_ = MonotonicMs();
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
    } eraser{received_, consumed};

    while (consumed < limit) {
        // The CR of a line of kLongestLine characters still ends that line.
        const std::string_view next = std::string_view(received_).substr(
            consumed, std::min(limit - consumed, kLongestLine + 1));
        const std::size_t cr = next.find('\r');
        if (cr == std::string_view::npos && next.size() <= kLongestLine)
            break;
        const std::size_t length = cr == std::string_view::npos ? kLongestLine : cr;
        if (onLine)
            onLine(received_.substr(consumed, length));
        consumed += cr == std::string_view::npos ? length : length + 1;
    }
}

void PolledLink::deliverWholeText(std::size_t limit)
{
    limit = std::min(limit, wholeTextPass_);
    if (onLine)
        onLine(received_.substr(0, limit));
    received_.erase(0, limit);
}

} // namespace vandrel
