#include "platform/SerialDevice.h"

#include "platform/NetworkAddress.h"
#include "platform/SerialBackend.h"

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

SerialDevice::SerialDevice() = default;

SerialDevice::~SerialDevice()
{
    Close();
}

bool SerialDevice::Open(const std::string& path)
{
    Close();
    path_ = path;
    error_ = {};
    failed_ = false;
    bytesWritten_ = 0;
    bytesRead_ = 0;
    lastArrival_ = Clock::now();
    const bool network = HasNetworkScheme(path);
    std::unique_ptr<SerialBackend>& backend = network ? network_ : native_;
    if (!backend)
        backend = network ? MakeNetworkSerial(*this) : MakeNativeSerial(*this);
    backend_ = backend.get();
    PortError error;
    if (backend_->Open(path, error))
        return true;
    // A line that failed while it was being opened (a server that hung up at once) leaves its
    // error; the device itself never opened, so it has not failed either.
    if (error.IsError())
        error_ = std::move(error);
    backend_->Release();
    backend_ = nullptr;
    forgetBuffers();
    return false;
}

void SerialDevice::Close()
{
    if (backend_ != nullptr)
        backend_->Close();
    backend_ = nullptr;
    forgetBuffers();
}

bool SerialDevice::hasHandle() const
{
    return backend_ != nullptr && backend_->IsOpen();
}

bool SerialDevice::IsOpen() const
{
    return hasHandle() || failed_;
}

NativeHandle SerialDevice::ReadinessHandle() const
{
    return hasHandle() ? backend_->ReadinessHandle() : -1;
}

void SerialDevice::ApplyFrame(const SerialFrame& frame)
{
    frame_ = frame;
    if (hasHandle())
        backend_->ApplyFrame(frame);
}

std::optional<std::int32_t> SerialDevice::ConfirmRate()
{
    return hasHandle() ? backend_->ConfirmRate() : std::nullopt;
}

std::string SerialDevice::ServerRefusal() const
{
    return hasHandle() ? backend_->ServerRefusal() : std::string();
}

void SerialDevice::Write(std::string_view bytes)
{
    if (!hasHandle() || bytes.empty())
        return;
    receivedSinceWrite_ = 0;
    // Straight to the system when it takes the bytes: the wire then sees them at the moment
    // the protocol sends them.
    queued_.append(bytes);
    backend_->Send();
}

bool SerialDevice::Drain()
{
    const Clock::time_point deadline = drainDeadline();
    while (hasHandle() && WantsWritable()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        // Arrivals are read meanwhile too, so that they keep the time they came at.
        if (!backend_->Wait(static_cast<int>(std::min<long long>(left, 1000))))
            break;
        ServiceIo();
    }
    return !failed_ && !WantsWritable();
}

std::optional<std::string> SerialDevice::TakeCompletedChunk()
{
    ServiceIo();
    return TakeBufferedChunk();
}

std::optional<std::string> SerialDevice::TakeBufferedChunk()
{
    // Everything received came in completed reads: the system has already waited out the quiet.
    if (backend_ != nullptr && backend_->FormsChunks()) {
        if (receivedFrom_ == received_.size())
            return std::nullopt;
        return takeChunk();
    }
    return takeQuietChunk();
}

void SerialDevice::ServiceIo()
{
    if (hasHandle())
        backend_->Service();
}

void SerialDevice::fail(PortError error)
{
    // Let go of the line at once: a dead descriptor stays readable for ever and would spin the
    // CPU of whoever watches it, and a vanished adapter can only come back under its name once
    // nobody holds it.
    failed_ = true;
    error_ = std::move(error);
    backend_->Release();
    queued_.clear();
    queuedFrom_ = 0;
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
    fail({PortError::Cause::Flooded, path_, reason});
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

void SerialBackend::received(std::string_view bytes)
{
    if (bytes.empty())
        return;
    device_.received_.append(bytes);
    device_.bytesRead_ += bytes.size();
    device_.lastArrival_ = Clock::now();
}

std::string_view SerialBackend::queued() const
{
    return std::string_view(device_.queued_).substr(device_.queuedFrom_);
}

void SerialBackend::keepQueued(std::size_t count)
{
    device_.queued_.resize(device_.queuedFrom_ + std::min(count, device_.QueuedBytes()));
}

} // namespace vandrel
