#pragma once

// What carries a serial device's bytes: a device of this system (NativeSerial_posix.cpp,
// NativeSerial_win32.cpp) or a connection to a serial port server (NetworkSerial.cpp). Private to
// the serial device's own files.
//
// SerialDevice keeps everything that is the same whatever carries the line: the buffers, the
// counts, the chunking, the receive limit and the checks of its public methods. A back end moves
// bytes between the system and those buffers through the helpers below, and says when the line
// has failed. What only some lines have (the rate a server confirms) is a member with a default
// that the back ends which have it override, as would be what only a device of this system has
// (its modem lines, waiting until the last byte has left the wire).

#include "platform/EventLoop.h"
#include "platform/SerialDevice.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

class SerialBackend
{
public:
    explicit SerialBackend(SerialDevice& device) : device_(device) {}
    virtual ~SerialBackend() = default;
    SerialBackend(const SerialBackend&) = delete;
    SerialBackend& operator=(const SerialBackend&) = delete;

    // Opens `path`; false with `error` set when it cannot. A line that fails while it is being
    // opened says so through fail() instead, and leaves `error` as it is.
    virtual bool Open(const std::string& path, PortError& error) = 0;
    // One last go at the queue, without waiting for a line that may never drain, then lets go.
    // Nothing when the line is not open.
    virtual void Close() = 0;
    // Lets go of the line at once, after it has failed.
    virtual void Release() = 0;
    // True while the system's line is held.
    virtual bool IsOpen() const = 0;

    // Sets the frame (SerialDevice::ApplyFrame); a setting the line refuses is ignored.
    virtual void ApplyFrame(const SerialFrame& frame) = 0;
    // What an event loop watches; -1 when the line is not open.
    virtual NativeHandle ReadinessHandle() const = 0;
    // Waits up to `ms` until something has arrived or output can go on; false when the wait
    // itself failed.
    virtual bool Wait(int ms) = 0;
    // Reads what the system holds into the device's buffer and writes what it can of the queue.
    // Never blocks.
    virtual void Service() = 0;
    // Writes what it can of the queue, just after the device has added to it. Never blocks.
    virtual void Send() = 0;
    // True when the system forms the chunks itself, so that every received byte is part of a
    // completed one (the Win32 driver's read-interval timeout).
    virtual bool FormsChunks() const { return false; }

    // A server's answer to the rate commands (SerialDevice::ConfirmRate).
    virtual std::optional<std::int32_t> ConfirmRate() { return std::nullopt; }
    // A server that refused the com-port option (SerialDevice::ServerRefusal).
    virtual std::string ServerRefusal() const { return {}; }

protected:
    using Clock = SerialDevice::Clock;

    // Bytes of the line that have come in, now.
    void received(std::string_view bytes);
    // Counts `count` bytes just handed over by the system against the receive limit; false when
    // they passed it, and the device has failed as flooded.
    bool countArrival(std::size_t count) { return device_.countArrival(count); }
    // The bytes given to Write that the system has not taken yet, oldest first.
    std::string_view queued() const;
    // The first `count` of them have been taken by the system.
    void taken(std::size_t count) { device_.queuedBytesLeft(count); }
    // Drops the queue but for its first `count` bytes.
    void keepQueued(std::size_t count);
    // The line has failed for good: the device lets go of it (Release) and reports `error`.
    void fail(PortError error) { device_.fail(std::move(error)); }
    // The device has failed as flooded, for `reason`.
    void failFlooded(const std::string& reason) { device_.failFlooded(reason); }
    bool failed() const { return device_.failed_; }
    const std::string& path() const { return device_.path_; }
    const SerialFrame& frame() const { return device_.frame_; }
    static std::string sizeText(std::size_t bytes) { return SerialDevice::sizeText(bytes); }

private:
    SerialDevice& device_;
};

// The back end of the devices of this system (NativeSerial_posix.cpp, NativeSerial_win32.cpp).
std::unique_ptr<SerialBackend> MakeNativeSerial(SerialDevice& device);
// The back end of a port on a serial port server, tcp:// and rfc2217:// (NetworkSerial.cpp).
std::unique_ptr<SerialBackend> MakeNetworkSerial(SerialDevice& device);

} // namespace vandrel
