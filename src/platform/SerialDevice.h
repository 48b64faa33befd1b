#pragma once

#include "platform/EventLoop.h"
#include "platform/PortError.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

class SerialBackend;

struct SerialFrame
{
    enum class Parity
    {
        None,
        Even,
    };

    std::int32_t baudRate = 9600;
    int dataBits = 7;
    Parity parity = Parity::Even;
    int stopBits = 1;

    friend bool operator==(const SerialFrame&, const SerialFrame&) = default;
};

// Sees every byte that crosses the line once, in the order of the wire: what the system took
// from the device at the moment it took it, and what the device hands to its reader at the
// moment it hands it out.
class WireTap
{
public:
    virtual ~WireTap() = default;
    virtual void Transmitted(std::string_view bytes) = 0;
    virtual void Received(std::string_view bytes) = 0;
};

// One serial device opened exclusively, with the read behaviour the link is built on: a read
// takes at most 255 bytes and completes once 5 ms have passed without a further byte, or when
// its 255 bytes are there. Bytes that arrived less than 5 ms ago are not yet a chunk: a Pod
// echo such as "0012" CR LF must never be cut between the CR and the LF.
//
// The device never blocks its caller except in WriteAndWait and Drain. It keeps what arrives in a
// buffer of its own, stamped with the time it was first seen, and what the system cannot take yet
// in a queue of its own. ServiceIo() moves bytes both ways; a caller that calls it as soon as
// ReadinessHandle() is readable (or, while WantsWritable(), writable) gets exact arrival times,
// and one that only polls still works: bytes then count as arriving when first seen.
// On Windows the driver forms the chunks (a 255-byte overlapped read with a 5 ms read-interval
// timeout, always outstanding), and ReadinessHandle() is an event that the read and the write
// in flight set when they complete. A port over the network is chunked here on every system, as
// a POSIX device is; on Windows its ReadinessHandle() is the connection's socket event.
// What differs by the line (a device of this system or a server) is in its back end
// (SerialBackend.h); the public methods and the buffers are the same for all of them.
class SerialDevice
{
public:
    static constexpr int kMaxChunk = 255;
    static constexpr int kQuietMs = 5;
    // The most one ServiceIo takes from the system. What is left is there at the next call
    // (the handle stays readable): a line that delivers as fast as it is read would otherwise
    // keep a single call reading for as long as it lasted, and its reader could never stop it.
    static constexpr std::size_t kReadPass = 64 * 1024;

    SerialDevice();
    ~SerialDevice();

    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Opens `path` for reading and writing, held by nobody else: a second open of the same
    // device, from this process or another, fails as busy. On failure Error() names the cause
    // and the device, e.g. "No such file or directory (/dev/ttyS4)". The device keeps all of its
    // own settings except that its line is read raw; ApplyFrame sets the frame.
    // A path of the form rfc2217://HOST:PORT or tcp://HOST:PORT connects to a serial port
    // server instead (NetworkAddress.h), and behaves as a device in every other respect; the
    // server decides who else may use its port. Its errors name the address, e.g.
    // "Connection refused (rfc2217://127.0.0.1:7005)".
    bool Open(const std::string& path);
    // Releases the device. Output the system cannot take at once is dropped.
    void Close();
    // True from a successful Open until Close, a failed device included.
    bool IsOpen() const;
    // True once the device has reported a fatal error (it vanished, or reading or writing
    // failed). It then receives and sends nothing more, and ReadinessHandle() is -1; what it
    // delivered before failing is still handed out by TakeCompletedChunk. Close() releases it.
    bool HasFailed() const { return failed_; }
    const PortError& Error() const { return error_; }
    const std::string& Path() const { return path_; }

    // Applies the frame; a setting the device refuses is ignored, as the hardware would. The
    // frame is all that changes: flow control, parity checking, special characters and the
    // handshake lines stay as the device had them before Open. Any rate the system can
    // express is taken, not only the standard ones.
    void ApplyFrame(const SerialFrame& frame);
    // The frame last given to the device (a pseudo-terminal cannot report its own).
    const SerialFrame& Frame() const { return frame_; }
    // A port over rfc2217://: waits, at most 2000 ms, until the server has answered every rate
    // command sent so far (arrivals meanwhile keep their times), and returns the rate it says
    // it set in answer to the last one. None when it has not answered in time, or the port takes
    // no rate commands (a device, tcp://, a server that refused the com-port option).
    std::optional<std::int32_t> ConfirmRate();
    // A port over rfc2217:// whose server refused the com-port option, or let the offer go
    // unanswered while the open waited: a sentence that says so and names the server, for a
    // warning. Empty otherwise.
    std::string ServerRefusal() const;

    // Starts writing without waiting. What the system cannot take now is queued and written as
    // the device drains: consecutive writes reach the line in call order, and a slow line
    // delays them without losing any.
    void Write(std::string_view bytes);
    // Writes and waits until the bytes (and any queued before them) have been handed to the
    // system, giving up after 2000 ms plus twice their time on the wire; returns how many of
    // these bytes were handed over.
    std::uint32_t WriteAndWait(std::string_view bytes);
    // Waits until what is queued has been handed to the system, giving up after 2000 ms plus
    // twice its time on the wire; true when all of it has been handed over.
    bool Drain();
    // Bytes the system has taken since Open: queued bytes count once they have left.
    std::uint64_t BytesWritten() const { return bytesWritten_; }
    // Bytes that have come in since Open (a Telnet server's commands not counted).
    std::uint64_t BytesRead() const { return bytesRead_; }
    // Bytes given to Write that the system has not taken yet.
    std::uint64_t QueuedBytes() const { return queued_.size() - queuedFrom_; }

    // The next completed read, if there is one: up to 255 bytes that are followed by a pause
    // of 5 ms (or by more bytes when all 255 are there). Never blocks.
    std::optional<std::string> TakeCompletedChunk();
    // The same from what has been read already, reading nothing more from the system.
    std::optional<std::string> TakeBufferedChunk();

    // True while received bytes wait to be handed out by TakeCompletedChunk, whether or not they
    // form a completed chunk yet.
    bool HoldsInput() const { return receivedFrom_ < received_.size(); }
    // How many: received bytes not handed out yet.
    std::size_t HeldInputBytes() const { return received_.size() - receivedFrom_; }

    // What to watch for readiness: the system's handle of the open device, -1 when there is
    // none (closed or failed).
    NativeHandle ReadinessHandle() const;
    // True while queued output waits for the device to take it.
    bool WantsWritable() const { return QueuedBytes() > 0; }
    // Reads what the system holds into the device's buffer and writes what it can of the
    // queue. Never blocks.
    void ServiceIo();

    // Told about every byte from now on; nullptr for none. The tap must outlive its use here.
    void SetTap(WireTap* tap) { tap_ = tap; }

    // At most `bytes` may arrive between two Writes (0, the default: no bound). The bytes are
    // counted as the system hands them over, a network server's Telnet commands included; the
    // first that pass the bound make the device fail, with an Error() of cause Flooded. A
    // flood is stopped there, before it has piled up anywhere.
    void SetReceiveLimit(std::size_t bytes) { receiveLimit_ = bytes; }

private:
    friend class SerialBackend;
    using Clock = std::chrono::steady_clock;

    // The next chunk once it is complete: 255 bytes, or fewer followed by kQuietMs of quiet.
    std::optional<std::string> takeQuietChunk();
    // Hands out the next chunk of what was received, at most kMaxChunk bytes.
    std::string takeChunk();
    // Counts `count` queued bytes as taken by the system and tells the tap.
    void queuedBytesLeft(std::size_t count);
    // After Close: nothing received or queued is left, and the device has not failed.
    void forgetBuffers();
    // When a Drain of what is queued now gives up: 2000 ms plus twice its time on the wire.
    Clock::time_point drainDeadline() const;
    // Counts `count` bytes just handed over by the system against the receive limit; false
    // when they passed it, and the device has failed as flooded.
    bool countArrival(std::size_t count);
    // Lets go of the line as a failed one, for `error`: what it delivered before failing stays
    // for the reader, what was still to be sent is lost with the line.
    void fail(PortError error);
    // The same with an Error() of cause Flooded, for `reason`.
    void failFlooded(const std::string& reason);
    // True while a line is open and held (not failed, not closed).
    bool hasHandle() const;
    // "64 KiB", or "1000 bytes" for a size that is no whole number of KiB.
    static std::string sizeText(std::size_t bytes);

    // The back ends, made at the first Open that needs them and kept: the Win32 one keeps the
    // event it is watched by from its first Open on. `backend_` is the one the last Open chose,
    // null while closed.
    std::unique_ptr<SerialBackend> native_;
    std::unique_ptr<SerialBackend> network_;
    SerialBackend* backend_ = nullptr;
    // Received bytes not handed out yet (received_ from receivedFrom_ on), and when the last
    // of them was first seen.
    std::string received_;
    std::size_t receivedFrom_ = 0;
    Clock::time_point lastArrival_{};
    // Output accepted by Write but not yet by the system: queued_ from queuedFrom_ on.
    std::string queued_;
    std::size_t queuedFrom_ = 0;
    std::uint64_t bytesWritten_ = 0;
    std::uint64_t bytesRead_ = 0;
    std::size_t receiveLimit_ = 0;
    // Bytes the system has handed over since the last Write (or the Open).
    std::size_t receivedSinceWrite_ = 0;
    WireTap* tap_ = nullptr;
    SerialFrame frame_;
    std::string path_;
    PortError error_;
    bool failed_ = false;
};

} // namespace vandrel
