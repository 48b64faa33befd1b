#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace podsim {

// A peer that floods and reads nothing: `pattern` written over and over on a thread of its own,
// as fast as the descriptor takes it or at `bytesPerSecond` (0: as fast as it can), until the
// other side goes or this object does. For a descriptor, a pseudo-terminal's master side (a Pod
// that talks without end); FloodServer serves one over TCP.
class Flood
{
public:
    // Floods `fd`, which stays the caller's: it must outlive this object.
    Flood(int fd, std::string pattern, std::size_t bytesPerSecond = 0);
    ~Flood();

    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    std::uint64_t BytesWritten() const { return written_.load(); }

protected:
    // For FloodServer: the thread is started by the caller, with `run`.
    Flood(std::string pattern, std::size_t bytesPerSecond);
    // Writes to `fd` until its peer goes or Stop; false when Stop came first.
    bool floodUntilStopped(int fd);
    // Waits for `fd` to become readable; false when Stop came first.
    bool waitReadable(int fd);
    void stop();

    std::thread thread_;

private:
    // Waits for `events` on `fd` (or the stop) at most `timeoutMs` (-1: no limit); false on stop.
    bool await(int fd, short events, int timeoutMs);

    const std::string pattern_;
    const std::size_t bytesPerSecond_;
    std::atomic<std::uint64_t> written_{0};
    // Written to by the destructor to end the thread's waits.
    int stopPipe_[2] = {-1, -1};
};

// A TCP server on 127.0.0.1, on a port the system picks, for one client: it floods the client
// (as Flood does) from the moment it connects and reads nothing of what the client sends.
// With a pattern of Telnet requests (IAC DO x, IAC WILL x) it floods a Telnet client with
// questions whose answers pile up unread.
class FloodServer : private Flood
{
public:
    explicit FloodServer(std::string pattern, std::size_t bytesPerSecond = 0);
    ~FloodServer();

    // 0 when no port could be had.
    std::uint16_t Port() const { return port_; }
    using Flood::BytesWritten;

private:
    void serve();

    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace podsim
