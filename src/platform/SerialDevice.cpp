#include "platform/SerialDevice.h"

#include <algorithm>

namespace vandrel {

namespace {

// Consumed bytes at the front of a buffer are dropped once there are this many and they are
// at least half of it: a flood is not copied again for every chunk, and memory stays bounded.
constexpr std::size_t kCompactAt = 64 * 1024;

void compact(std::string& buffer, std::size_t& from)
{
    if (from == buffer.size()) {
        buffer.clear();
        from = 0;
    } else if (from >= kCompactAt && from * 2 >= buffer.size()) {
        buffer.erase(0, from);
        from = 0;
    }
}

} // namespace

bool SerialDevice::IsOpen() const
{
    return hasHandle() || failed_;
}

void SerialDevice::forgetBuffers()
{
    received_.clear();
    receivedFrom_ = 0;
    queued_.clear();
    queuedFrom_ = 0;
    receivedSinceWrite_ = 0;
    failed_ = false;
}

bool SerialDevice::countArrival(std::size_t count)
{
    receivedSinceWrite_ += count;
    if (receiveLimit_ == 0 || receivedSinceWrite_ <= receiveLimit_)
        return true;
    failFlooded("Flooded: more than " + sizeText(receiveLimit_) +
                " came in without a send in between");
    return false;
}

std::string SerialDevice::sizeText(std::size_t bytes)
{
    if (bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

void SerialDevice::failFlooded(const std::string& reason)
{
    if (network_) {
        failNetwork(reason);
    } else {
        // The system's error is no error here: the cause below replaces it.
        fail(0);
    }
    error_ = {PortError::Cause::Flooded, path_, reason};
}

std::uint32_t SerialDevice::WriteAndWait(std::string_view bytes)
{
    if (!hasHandle() || bytes.empty())
        return 0;
    // The count that BytesWritten() reaches once the first of these bytes has left.
    const std::uint64_t startsAt = bytesWritten_ + QueuedBytes();
    Write(bytes);
    Drain();
    const std::uint64_t left = bytesWritten_ > startsAt ? bytesWritten_ - startsAt : 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(left, bytes.size()));
}

std::string SerialDevice::takeChunk()
{
    const std::size_t size = std::min<std::size_t>(received_.size() - receivedFrom_, kMaxChunk);
    std::string chunk = received_.substr(receivedFrom_, size);
    receivedFrom_ += size;
    compact(received_, receivedFrom_);
    if (tap_ != nullptr)
        tap_->Received(chunk);
    return chunk;
}

std::optional<std::string> SerialDevice::takeQuietChunk()
{
    if (receivedFrom_ == received_.size())
        return std::nullopt;
    // A failed device receives nothing more: what it delivered before is complete as it is.
    if (!failed_ && received_.size() - receivedFrom_ < kMaxChunk &&
        Clock::now() - lastArrival_ < std::chrono::milliseconds(kQuietMs))
        return std::nullopt;
    return takeChunk();
}

void SerialDevice::queuedBytesLeft(std::size_t count)
{
    if (count == 0)
        return;
    const std::string_view taken(queued_.data() + queuedFrom_, count);
    queuedFrom_ += count;
    bytesWritten_ += count;
    if (tap_ != nullptr)
        tap_->Transmitted(taken);
    compact(queued_, queuedFrom_);
}

SerialDevice::Clock::time_point SerialDevice::drainDeadline() const
{
    // A queue that cannot drain (a peer that never reads, flow control held off) must not
    // freeze the window for good: give up after a generous allowance for the line speed.
    const auto wire = std::chrono::milliseconds(
        QueuedBytes() * 10 * 1000 / static_cast<std::uint64_t>(std::max(frame_.baudRate, 1)));
    return Clock::now() + std::chrono::milliseconds(2000) + 2 * wire;
}

} // namespace vandrel
