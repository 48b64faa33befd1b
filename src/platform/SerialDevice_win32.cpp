// The serial device on the Win32 communications API. The driver does the chunking itself: a read
// of 255 bytes with a read-interval timeout of 5 ms completes 5 ms after its last byte, or when
// its 255 bytes are there. One such read is always outstanding; the device only looks whether it
// has completed, never waits for it, and starts the next one at once.

#include "platform/SerialDevice.h"
#include "platform/SerialDeviceNetwork.h"
#include "platform/UniqueHandle_win32.h"
#include "platform/WideText_win32.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <windows.h>

namespace vandrel {

namespace {

// What one write hands to the driver. The driver holds a write until the line has taken it, so
// BytesWritten() and WriteAndWait's count advance in steps of this size.
constexpr std::size_t kWriteStep = 4096;

// The driver's own buffers, as SetupComm suggests them to it.
constexpr DWORD kDriverQueue = 4096;

// A device set to abort on line errors (the DCB's fAbortOnError, which stays as the device had
// it) ends its reads and writes as aborted until the errors are cleared. So many aborts in a row
// without a byte in between mean that clearing does not help.
constexpr int kMaxAbortsInARow = 8;

// "COM5" is opened as "\\.\COM5": only COM1 to COM9 have names of their own in the DOS device
// space, the higher numbers exist only there.
bool isComName(const std::string& name)
{
    if (name.size() < 4)
        return false;
    const auto lower = [&](std::size_t i) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    };
    if (lower(0) != 'c' || lower(1) != 'o' || lower(2) != 'm')
        return false;
    return std::all_of(name.begin() + 3, name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

std::wstring deviceName(const std::string& path)
{
    return Widened(isComName(path) ? "\\\\.\\" + path : path);
}

// How long `bytes` take on a line at `baud`, ten bits a character.
std::chrono::milliseconds wireTime(std::size_t bytes, std::int32_t baud)
{
    return std::chrono::milliseconds(static_cast<std::uint64_t>(bytes) * 10 * 1000 /
                                     static_cast<std::uint64_t>(std::max(baud, 1)));
}

enum class Outcome
{
    Pending,
    Done,
    Failed,
};

} // namespace

struct SerialDevice::Native
{
    UniqueHandle port;
    // Manual-reset, and shared by the read and the write: it is set whenever either has
    // completed and not been looked at, so a loop that waits on it learns of both (Windows
    // loops cannot wait for "writable"). Kept from the first Open to the end, so that a watch
    // that outlives a port never waits on a closed handle.
    UniqueHandle event;

    OVERLAPPED read{};
    bool reading = false;
    std::array<char, kMaxChunk> readBuffer{};

    OVERLAPPED write{};
    bool writing = false;
    // The bytes of the write in flight: the driver reads them from here until it completes.
    std::string writeBuffer;

    int abortsInARow = 0;

    bool StartRead(DWORD& error)
    {
        read = OVERLAPPED{};
        read.hEvent = event.Get();
        // Completing at once is no different from completing later: the OVERLAPPED holds the
        // result either way, and Finish reads it there.
        if (!::ReadFile(port.Get(), readBuffer.data(), kMaxChunk, nullptr, &read)) {
            error = ::GetLastError();
            if (error != ERROR_IO_PENDING)
                return false;
        }
        reading = true;
        return true;
    }

    bool StartWrite(std::string_view bytes, DWORD& error)
    {
        writeBuffer.assign(bytes);
        write = OVERLAPPED{};
        write.hEvent = event.Get();
        if (!::WriteFile(port.Get(), writeBuffer.data(), static_cast<DWORD>(writeBuffer.size()),
                         nullptr, &write)) {
            error = ::GetLastError();
            if (error != ERROR_IO_PENDING)
                return false;
        }
        writing = true;
        return true;
    }

    // Looks whether the operation has ended, without waiting. `count` is what it transferred,
    // also when it failed part-way.
    Outcome Finish(OVERLAPPED& operation, DWORD& count, DWORD& error)
    {
        count = 0;
        if (::GetOverlappedResult(port.Get(), &operation, &count, FALSE))
            return Outcome::Done;
        error = ::GetLastError();
        return error == ERROR_IO_INCOMPLETE ? Outcome::Pending : Outcome::Failed;
    }

    // After an operation failed with `error`: true when the port is still there and the next
    // one may be started. An abort because of a line error is cleared; a port that has gone
    // cannot clear anything.
    bool Recover(DWORD error)
    {
        if (error != ERROR_OPERATION_ABORTED || ++abortsInARow > kMaxAbortsInARow)
            return false;
        DWORD errors = 0;
        COMSTAT status{};
        return ::ClearCommError(port.Get(), &errors, &status) != 0;
    }

    bool Busy() const
    {
        return (reading && !HasOverlappedIoCompleted(&read)) ||
               (writing && !HasOverlappedIoCompleted(&write));
    }

    // Leaves the event set exactly while an operation has completed that nobody has looked at.
    // Starting an operation resets the shared event, which could hide the other's completion.
    void Rearm()
    {
        if (!event.IsValid())
            return;
        ::ResetEvent(event.Get());
        // Reset first, then look: an operation that completes in between sets it again.
        if (port.IsValid() && ((reading && HasOverlappedIoCompleted(&read)) ||
                               (writing && HasOverlappedIoCompleted(&write))))
            ::SetEvent(event.Get());
    }

    // Waits up to `ms` for either operation to complete; false when the wait itself failed.
    bool Wait(DWORD ms) { return ::WaitForSingleObject(event.Get(), ms) != WAIT_FAILED; }

    // Cancels what is outstanding and waits until the driver has let go of the buffers.
    void CancelAll()
    {
        if (!reading && !writing)
            return;
        ::CancelIoEx(port.Get(), nullptr);
        while (Busy()) {
            ::ResetEvent(event.Get());
            if (Busy())
                ::WaitForSingleObject(event.Get(), INFINITE);
        }
    }

    // Closes the port; nothing may be outstanding.
    void Release()
    {
        port.Reset();
        reading = false;
        writing = false;
        abortsInARow = 0;
        Rearm();
    }
};

SerialDevice::SerialDevice() : native_(std::make_unique<Native>()) {}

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
    if (HasNetworkScheme(path))
        return openNetwork(path);

    Native& native = *native_;
    if (!native.event.IsValid()) {
        native.event.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!native.event.IsValid()) {
            error_ = PortError::FromSystemError(::GetLastError(), path);
            return false;
        }
    }
    // No sharing: the drivers of serial ports let one handle in at a time anyway.
    UniqueHandle port(::CreateFileW(deviceName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!port.IsValid()) {
        error_ = PortError::FromSystemError(::GetLastError(), path);
        return false;
    }
    // Also what tells a serial port from a file or another device given by name.
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!::GetCommState(port.Get(), &settings)) {
        error_ = PortError::FromSystemError(::GetLastError(), path);
        return false;
    }
    // Only a suggestion to the driver: one that keeps its own sizes is no failure.
    ::SetupComm(port.Get(), kDriverQueue, kDriverQueue);
    // The read-interval timeout alone: a read waits for its first byte for as long as it takes
    // and completes 5 ms after its last. Writes have no timeout; Drain bounds the waiting.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = kQuietMs;
    if (!::SetCommTimeouts(port.Get(), &timeouts)) {
        error_ = PortError::FromSystemError(::GetLastError(), path);
        return false;
    }

    native.port = std::move(port);
    lastArrival_ = Clock::now();
    // Reading starts now, so that nothing the device sends from here on is missed.
    readAvailable();
    if (failed_) {
        Close(); // keeps the error
        return false;
    }
    native.Rearm();
    return true;
}

void SerialDevice::Close()
{
    closeNetwork();
    Native& native = *native_;
    if (native.port.IsValid()) {
        // One last go at the queue. What the driver already holds gets its time on the wire, as
        // the bytes a POSIX terminal holds do when it is closed; the rest of the queue is
        // dropped, and a line that does not drain is not waited for beyond Drain's allowance.
        writeQueued();
        if (native.port.IsValid() && native.writing) {
            queued_.resize(queuedFrom_ + native.writeBuffer.size());
            const Clock::time_point deadline =
                Clock::now() + std::chrono::milliseconds(100) +
                std::min<std::chrono::milliseconds>(
                    2 * wireTime(native.writeBuffer.size(), frame_.baudRate),
                    std::chrono::milliseconds(2000));
            while (native.port.IsValid() && native.writing) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0 || !native.Wait(static_cast<DWORD>(left)))
                    break;
                ServiceIo();
            }
        }
        native.CancelAll();
        native.Release();
    }
    forgetBuffers();
}

bool SerialDevice::hasHandle() const
{
    return native_->port.IsValid() || network_ != nullptr;
}

std::intptr_t SerialDevice::SystemHandle() const
{
    if (network_ || !native_->port.IsValid())
        return -1;
    return reinterpret_cast<std::intptr_t>(native_->port.Get());
}

int SerialDevice::ReadinessHandle() const
{
    if (network_)
        return network_->socket.ReadinessHandle();
    if (!native_->port.IsValid())
        return -1;
    // Windows keeps kernel handles within 32 bits, so that they can pass through an int (and
    // back, sign-extended) unharmed.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(native_->event.Get()));
}

void SerialDevice::ApplyFrame(const SerialFrame& frame)
{
    frame_ = frame;
    if (network_) {
        applyNetworkFrame();
        return;
    }
    const HANDLE port = native_->port.Get();
    if (!native_->port.IsValid())
        return;
    // A refused setting leaves the device as it was; that is not a failure of the link. The
    // rate goes on its own, so that a rate the driver refuses does not take the frame with it.
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (::GetCommState(port, &settings)) {
        settings.ByteSize = static_cast<BYTE>(std::clamp(frame.dataBits, 5, 8));
        settings.Parity = frame.parity == SerialFrame::Parity::Even ? EVENPARITY : NOPARITY;
        settings.StopBits = frame.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
        ::SetCommState(port, &settings);
    }
    if (frame.baudRate > 0 && ::GetCommState(port, &settings)) {
        settings.BaudRate = static_cast<DWORD>(frame.baudRate);
        ::SetCommState(port, &settings);
    }
}

void SerialDevice::Write(std::string_view bytes)
{
    if (!hasHandle() || bytes.empty())
        return;
    receivedSinceWrite_ = 0;
    queued_.append(bytes);
    writeQueued();
    native_->Rearm();
}

bool SerialDevice::Drain()
{
    if (network_)
        return drainNetwork();
    const Clock::time_point deadline = drainDeadline();
    while (native_->port.IsValid() && WantsWritable()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        // Reads complete meanwhile too and are taken in, so that the next one is started.
        if (!native_->Wait(static_cast<DWORD>(std::min<long long>(left, 1000))))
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
    // A connection has no driver to wait out the quiet: that is done here, as on POSIX.
    if (network_)
        return takeQuietChunk();
    // Everything received came in completed reads: the driver has already waited out the 5 ms.
    if (receivedFrom_ == received_.size())
        return std::nullopt;
    return takeChunk();
}

void SerialDevice::ServiceIo()
{
    if (network_) {
        serviceNetwork();
        return;
    }
    if (!native_->port.IsValid())
        return;
    readAvailable();
    if (native_->port.IsValid())
        writeQueued();
    native_->Rearm();
}

void SerialDevice::readAvailable()
{
    Native& native = *native_;
    while (native.port.IsValid()) {
        DWORD error = 0;
        if (!native.reading && !native.StartRead(error)) {
            if (native.Recover(error))
                continue;
            fail(static_cast<int>(error));
            return;
        }
        DWORD count = 0;
        const Outcome outcome = native.Finish(native.read, count, error);
        if (outcome == Outcome::Pending)
            return;
        native.reading = false;
        // Bytes that came before a failure are the device's last words: keep them.
        received_.append(native.readBuffer.data(), count);
        bytesRead_ += count;
        if (count > 0) {
            lastArrival_ = Clock::now();
            native.abortsInARow = 0;
            if (!countArrival(count))
                return;
        }
        if (outcome == Outcome::Failed && !native.Recover(error)) {
            fail(static_cast<int>(error));
            return;
        }
        if (outcome == Outcome::Done && count == 0) {
            // Nothing came: start the next read, but look at it on a later pass rather than
            // spin here on a driver that keeps completing empty reads.
            if (!native.StartRead(error))
                fail(static_cast<int>(error));
            return;
        }
    }
}

void SerialDevice::writeQueued()
{
    if (network_) {
        writeNetwork();
        return;
    }
    Native& native = *native_;
    while (native.port.IsValid()) {
        bool progressed = true;
        if (native.writing) {
            DWORD count = 0;
            DWORD error = 0;
            const Outcome outcome = native.Finish(native.write, count, error);
            if (outcome == Outcome::Pending)
                break;
            native.writing = false;
            const std::size_t taken = std::min<std::size_t>(count, native.writeBuffer.size());
            queuedBytesLeft(taken);
            if (outcome == Outcome::Failed && !native.Recover(error)) {
                fail(static_cast<int>(error));
                break;
            }
            progressed = taken > 0;
            if (outcome == Outcome::Done && progressed)
                native.abortsInARow = 0;
        }
        if (queuedFrom_ == queued_.size())
            break;
        DWORD error = 0;
        const std::size_t size = std::min(queued_.size() - queuedFrom_, kWriteStep);
        if (!native.StartWrite(std::string_view(queued_).substr(queuedFrom_, size), error)) {
            if (native.Recover(error))
                continue;
            fail(static_cast<int>(error));
            break;
        }
        // A write that took nothing is not retried in a loop here; the new one is looked at on
        // a later pass (its completion sets the event).
        if (!progressed)
            break;
    }
}

void SerialDevice::fail(int error)
{
    // The port has gone (a USB adapter pulled) or cannot be used any more. Let go of it at once,
    // so that it can come back under its name; the event stays, unset, for whoever still
    // watches it. What it delivered before failing stays in the buffer for the reader; what was
    // still to be sent is lost with the line.
    Native& native = *native_;
    failed_ = true;
    error_ = PortError::FromSystemError(static_cast<std::uint32_t>(error), path_);
    error_.cause = PortError::Cause::InputOutput;
    native.CancelAll();
    if (native.reading) {
        DWORD count = 0;
        ::GetOverlappedResult(native.port.Get(), &native.read, &count, FALSE);
        received_.append(native.readBuffer.data(), count);
        bytesRead_ += count;
    }
    native.Release();
    queued_.clear();
    queuedFrom_ = 0;
}

} // namespace vandrel
