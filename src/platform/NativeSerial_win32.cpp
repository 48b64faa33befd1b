// The serial device's back end on the Win32 communications API. The driver does the chunking
// itself: a read of 255 bytes with a read-interval timeout of 5 ms completes 5 ms after its last
// byte, or when its 255 bytes are there. One such read is always outstanding; the device only looks
// whether it has completed, never waits for it, and starts the next one at once.

#include "platform/SerialBackend.h"
#include "platform/UniqueHandle_win32.h"
#include "platform/WideText_win32.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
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

// A pending write has completed: the loop's event says so.
VOID CALLBACK relayWrite(PVOID event, BOOLEAN)
{
    ::SetEvent(static_cast<HANDLE>(event));
}

enum class Outcome
{
    Pending,
    Done,
    Failed,
};

class NativeSerial final : public SerialBackend
{
public:
    using SerialBackend::SerialBackend;

    bool Open(const std::string& path, PortError& error) override;
    void Close() override;
    void Release() override;
    bool IsOpen() const override { return port_.IsValid(); }
    void ApplyFrame(const SerialFrame& frame) override;
    NativeHandle ReadinessHandle() const override;
    std::intptr_t SystemHandle() const override
    {
        return port_.IsValid() ? reinterpret_cast<std::intptr_t>(port_.Get()) : -1;
    }
    bool Wait(int ms) override
    {
        return ::WaitForSingleObject(event_.Get(), static_cast<DWORD>(ms)) != WAIT_FAILED;
    }
    void Service() override;
    void Send() override;
    bool FormsChunks() const override { return true; }

private:
    void readAvailable();
    void writeQueued();
    void failWith(DWORD error) { fail(PortError::LineFailed(error, path())); }

    bool startRead(DWORD& error);
    bool startWrite(std::string_view bytes, DWORD& error);
    // Looks whether the operation has ended, without waiting. `count` is what it transferred,
    // also when it failed part-way.
    Outcome finish(OVERLAPPED& operation, DWORD& count, DWORD& error);
    // After an operation failed with `error`: true when the port is still there and the next
    // one may be started. An abort because of a line error is cleared; a port that has gone
    // cannot clear anything.
    bool recover(DWORD error);
    bool busy() const;
    // Leaves the event set exactly while an operation has completed that nobody has looked at.
    // Starting an operation resets the shared event, which could hide the other's completion.
    void rearm();
    // Cancels what is outstanding and waits until the driver has let go of the buffers.
    void cancelAll();
    // While a write is pending, its completion (on writeEvent_) sets event_ as well, through a
    // wait of the system's thread pool; the loop watches event_ alone.
    void watchPendingWrite();
    void unwatchWrite();
    // Closes the port; nothing may be outstanding.
    void closePort();

    UniqueHandle port_;
    // Manual-reset, and shared by the read and the write: it is set whenever either has
    // completed and not been looked at, so a loop that waits on it learns of both (Windows
    // loops cannot wait for "writable"); a write's completion reaches it through writeWait_. Kept
    // from the first Open to the end, so that a watch that outlives a port never waits on a closed
    // handle.
    UniqueHandle event_;
    // The writes' own (manual-reset) event. A write nearly always completes at once, and the
    // system sets its event even then: on the shared event that set had to be reset again, two
    // requests to the system for every send (under Wine, to the wineserver). Nobody waits on
    // this one but the pool's wait for a write that is pending.
    UniqueHandle writeEvent_;
    HANDLE writeWait_ = nullptr;
    // A pending write's wait has been let go since the last rearm: it may have set event_.
    bool relayed_ = false;

    OVERLAPPED read_{};
    bool reading_ = false;
    std::array<char, SerialDevice::kMaxChunk> readBuffer_{};

    OVERLAPPED write_{};
    bool writing_ = false;
    // The bytes of the write in flight: the driver reads them from here until it completes.
    std::string writeBuffer_;

    int abortsInARow_ = 0;
};

} // namespace

bool NativeSerial::startRead(DWORD& error)
{
    read_ = OVERLAPPED{};
    read_.hEvent = event_.Get();
    // Completing at once is no different from completing later: the OVERLAPPED holds the
    // result either way, and finish reads it there.
    if (!::ReadFile(port_.Get(), readBuffer_.data(), SerialDevice::kMaxChunk, nullptr, &read_)) {
        error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            return false;
    }
    reading_ = true;
    return true;
}

bool NativeSerial::startWrite(std::string_view bytes, DWORD& error)
{
    writeBuffer_.assign(bytes);
    write_ = OVERLAPPED{};
    write_.hEvent = writeEvent_.Get();
    if (!::WriteFile(port_.Get(), writeBuffer_.data(), static_cast<DWORD>(writeBuffer_.size()),
                     nullptr, &write_)) {
        error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            return false;
        writing_ = true;
        watchPendingWrite();
        return true;
    }
    writing_ = true;
    return true;
}

void NativeSerial::watchPendingWrite()
{
    if (writeWait_ != nullptr)
        return;
    // Once only: a write that completes sets event_, and rearm keeps it set until the write has
    // been looked at; the next pending write registers anew.
    // Should the system refuse, the ticks of the link still move the queue on.
    if (!::RegisterWaitForSingleObject(&writeWait_, writeEvent_.Get(), relayWrite, event_.Get(),
                                       INFINITE, WT_EXECUTEONLYONCE))
        writeWait_ = nullptr;
}

void NativeSerial::unwatchWrite()
{
    if (writeWait_ == nullptr)
        return;
    // Waits for a relay that is under way, so that it cannot set the event after this.
    ::UnregisterWaitEx(writeWait_, INVALID_HANDLE_VALUE);
    writeWait_ = nullptr;
    relayed_ = true;
}

Outcome NativeSerial::finish(OVERLAPPED& operation, DWORD& count, DWORD& error)
{
    count = 0;
    if (::GetOverlappedResult(port_.Get(), &operation, &count, FALSE))
        return Outcome::Done;
    error = ::GetLastError();
    return error == ERROR_IO_INCOMPLETE ? Outcome::Pending : Outcome::Failed;
}

bool NativeSerial::recover(DWORD error)
{
    if (error != ERROR_OPERATION_ABORTED || ++abortsInARow_ > kMaxAbortsInARow)
        return false;
    DWORD errors = 0;
    COMSTAT status{};
    return ::ClearCommError(port_.Get(), &errors, &status) != 0;
}

bool NativeSerial::busy() const
{
    return (reading_ && !HasOverlappedIoCompleted(&read_)) ||
           (writing_ && !HasOverlappedIoCompleted(&write_));
}

void NativeSerial::rearm()
{
    relayed_ = false;
    if (!event_.IsValid())
        return;
    ::ResetEvent(event_.Get());
    // Reset first, then look: an operation that completes in between sets it again.
    if (port_.IsValid() && ((reading_ && HasOverlappedIoCompleted(&read_)) ||
                            (writing_ && HasOverlappedIoCompleted(&write_))))
        ::SetEvent(event_.Get());
}

void NativeSerial::cancelAll()
{
    if (!reading_ && !writing_)
        return;
    ::CancelIoEx(port_.Get(), nullptr);
    const HANDLE events[] = {event_.Get(), writeEvent_.Get()};
    while (busy()) {
        ::ResetEvent(event_.Get());
        ::ResetEvent(writeEvent_.Get());
        if (busy())
            ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
    }
    unwatchWrite();
}

void NativeSerial::closePort()
{
    port_.Reset();
    reading_ = false;
    writing_ = false;
    abortsInARow_ = 0;
    rearm();
}

bool NativeSerial::Open(const std::string& path, PortError& error)
{
    if (!event_.IsValid()) {
        event_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        writeEvent_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event_.IsValid() || !writeEvent_.IsValid()) {
            error = PortError::FromSystemError(::GetLastError(), path);
            return false;
        }
    }
    // No sharing: the drivers of serial ports let one handle in at a time anyway.
    UniqueHandle port(::CreateFileW(deviceName(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!port.IsValid()) {
        error = PortError::FromSystemError(::GetLastError(), path);
        return false;
    }
    // Also what tells a serial port from a file or another device given by name.
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!::GetCommState(port.Get(), &settings)) {
        error = PortError::FromSystemError(::GetLastError(), path);
        return false;
    }
    // Only a suggestion to the driver: one that keeps its own sizes is no failure.
    ::SetupComm(port.Get(), kDriverQueue, kDriverQueue);
    // The read-interval timeout alone: a read waits for its first byte for as long as it takes
    // and completes 5 ms after its last. Writes have no timeout; Drain bounds the waiting.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = SerialDevice::kQuietMs;
    if (!::SetCommTimeouts(port.Get(), &timeouts)) {
        error = PortError::FromSystemError(::GetLastError(), path);
        return false;
    }

    port_ = std::move(port);
    // Reading starts now, so that nothing the device sends from here on is missed.
    readAvailable();
    if (!port_.IsValid())
        return false; // it failed, and has said why
    rearm();
    return true;
}

void NativeSerial::Close()
{
    if (!port_.IsValid())
        return;
    // One last go at the queue. What the driver already holds gets its time on the wire, as
    // the bytes a POSIX terminal holds do when it is closed; the rest of the queue is dropped,
    // and a line that does not drain is not waited for beyond Drain's allowance.
    writeQueued();
    if (port_.IsValid() && writing_) {
        keepQueued(writeBuffer_.size());
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(100) +
            std::min<std::chrono::milliseconds>(2 * wireTime(writeBuffer_.size(), frame().baudRate),
                                                std::chrono::milliseconds(2000));
        while (port_.IsValid() && writing_) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || !Wait(static_cast<int>(left)))
                break;
            Service();
        }
    }
    cancelAll();
    closePort();
}

void NativeSerial::Release()
{
    // The port has gone (a USB adapter pulled) or cannot be used any more: let go of it, so
    // that it can come back under its name; the event stays, unset, for whoever still watches
    // it. Bytes that a read in flight took before the end are the device's last words.
    cancelAll();
    if (reading_) {
        DWORD count = 0;
        ::GetOverlappedResult(port_.Get(), &read_, &count, FALSE);
        received(std::string_view(readBuffer_.data(), count));
    }
    closePort();
}

NativeHandle NativeSerial::ReadinessHandle() const
{
    if (!port_.IsValid())
        return -1;
    return reinterpret_cast<NativeHandle>(event_.Get());
}

void NativeSerial::ApplyFrame(const SerialFrame& frame)
{
    const HANDLE port = port_.Get();
    if (!port_.IsValid())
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

void NativeSerial::Send()
{
    writeQueued();
    // A write that completes at once sets only its own event, and the read's state is as the
    // last rearm left it: the shared event is right as it stands, unless a pending write that
    // has been looked at now set it on completing.
    if (std::exchange(relayed_, false))
        rearm();
}

void NativeSerial::Service()
{
    if (!port_.IsValid())
        return;
    readAvailable();
    if (port_.IsValid())
        writeQueued();
    rearm();
}

void NativeSerial::readAvailable()
{
    while (port_.IsValid()) {
        DWORD error = 0;
        if (!reading_ && !startRead(error)) {
            if (recover(error))
                continue;
            failWith(error);
            return;
        }
        DWORD count = 0;
        const Outcome outcome = finish(read_, count, error);
        if (outcome == Outcome::Pending)
            return;
        reading_ = false;
        // Bytes that came before a failure are the device's last words: keep them.
        received(std::string_view(readBuffer_.data(), count));
        if (count > 0) {
            abortsInARow_ = 0;
            if (!countArrival(count))
                return;
        }
        if (outcome == Outcome::Failed && !recover(error)) {
            failWith(error);
            return;
        }
        if (outcome == Outcome::Done && count == 0) {
            // Nothing came: start the next read, but look at it on a later pass rather than
            // spin here on a driver that keeps completing empty reads.
            if (!startRead(error))
                failWith(error);
            return;
        }
    }
}

void NativeSerial::writeQueued()
{
    while (port_.IsValid()) {
        bool progressed = true;
        if (writing_) {
            DWORD count = 0;
            DWORD error = 0;
            const Outcome outcome = finish(write_, count, error);
            if (outcome == Outcome::Pending)
                break;
            writing_ = false;
            unwatchWrite();
            const std::size_t size = std::min<std::size_t>(count, writeBuffer_.size());
            taken(size);
            if (outcome == Outcome::Failed && !recover(error)) {
                failWith(error);
                break;
            }
            progressed = size > 0;
            if (outcome == Outcome::Done && progressed)
                abortsInARow_ = 0;
        }
        if (queued().empty())
            break;
        DWORD error = 0;
        if (!startWrite(queued().substr(0, kWriteStep), error)) {
            if (recover(error))
                continue;
            failWith(error);
            break;
        }
        // A write that took nothing is not retried in a loop here; the new one is looked at on
        // a later pass (its completion sets the event).
        if (!progressed)
            break;
    }
}

std::unique_ptr<SerialBackend> MakeNativeSerial(SerialDevice& device)
{
    return std::make_unique<NativeSerial>(device);
}

} // namespace vandrel
