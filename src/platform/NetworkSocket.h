#pragma once

#include "platform/EventLoop.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vandrel {

// A TCP connection for a serial port reached over the network: connected within a time
// limit, then read and written without ever blocking. Failures come back in the system's
// words ("Connection refused").
class NetworkSocket
{
public:
    enum class Result
    {
        Done,
        WouldBlock, // nothing to read, or no room to write, for now
        Closed,     // the server has closed the connection
        Failed,
    };

    NetworkSocket();
    ~NetworkSocket();
    NetworkSocket(const NetworkSocket&) = delete;
    NetworkSocket& operator=(const NetworkSocket&) = delete;

    // Connects to `host` (a name or an address) at `port`, giving up after `timeoutMs`.
    bool Connect(const std::string& host, std::uint16_t port, int timeoutMs, std::string& reason);
    bool IsOpen() const;
    void Close();

    // Takes what has arrived, up to `size` bytes, into `buffer`.
    Result Receive(char* buffer, std::size_t size, std::size_t& count, std::string& reason);
    // Hands what the system takes of `size` bytes to it.
    Result Send(const char* bytes, std::size_t size, std::size_t& count, std::string& reason);

    // Waits up to `timeoutMs` until something has arrived, or (with `forWriting`) there is room
    // to write; false when the wait itself failed.
    bool Wait(bool forWriting, int timeoutMs);
    // What an event loop watches: the socket itself, or on Windows an event that arrivals, room
    // to write and the end of the connection set. -1 when closed.
    NativeHandle ReadinessHandle() const;
    // Before a round of reads and writes: Windows clears its event here, so that it is set again
    // only by what happens from now on. Nothing elsewhere.
    void Acknowledge();

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

} // namespace vandrel
