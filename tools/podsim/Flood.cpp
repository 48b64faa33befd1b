#include "Flood.h"

#include "Loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace podsim {

namespace {

constexpr std::size_t kBlock = 4096;

} // namespace

Flood::Flood(std::string pattern, std::size_t bytesPerSecond)
    : pattern_(std::move(pattern)), bytesPerSecond_(bytesPerSecond)
{
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0)
        stopPipe_[0] = stopPipe_[1] = -1;
}

Flood::Flood(int fd, std::string pattern, std::size_t bytesPerSecond)
    : Flood(std::move(pattern), bytesPerSecond)
{
    thread_ = std::thread([this, fd] { floodUntilStopped(fd); });
}

Flood::~Flood()
{
    stop();
    for (const int end : stopPipe_) {
        if (end >= 0)
            ::close(end);
    }
}

void Flood::stop()
{
    if (stopPipe_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], &byte, 1);
    }
    if (thread_.joinable())
        thread_.join();
}

bool Flood::await(int fd, short events, int timeoutMs)
{
    pollfd watched[2] = {{fd, events, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(watched, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready >= 0 && (watched[1].revents & POLLIN) == 0;
    }
}

bool Flood::waitReadable(int fd)
{
    return await(fd, POLLIN, -1);
}

bool Flood::floodUntilStopped(int fd)
{
    // The pattern repeated to a block, so that each write is a full one wherever it starts.
    std::string block;
    while (!pattern_.empty() && block.size() < kBlock + pattern_.size())
        block += pattern_;
    std::size_t offset = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::size_t size = kBlock;
        if (bytesPerSecond_ > 0) {
            const auto elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const auto due = static_cast<std::uint64_t>(elapsed * bytesPerSecond_);
            if (due <= written_) {
                // Wake when the next bytes are due; nothing but the stop ends that wait early.
                const double waitS =
                    static_cast<double>(std::min<std::size_t>(kBlock, bytesPerSecond_)) /
                    static_cast<double>(bytesPerSecond_);
                if (!await(stopPipe_[0], POLLIN, std::max(1, static_cast<int>(waitS * 1000))))
                    return false;
                continue;
            }
            size = std::min<std::uint64_t>(kBlock, due - written_);
        }
        if (!await(fd, POLLOUT, -1))
            return false;
        // MSG_NOSIGNAL: a client that has gone ends the flood, not this process.
        ssize_t n = ::send(fd, block.data() + offset, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(fd, block.data() + offset, size);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return true;
        written_ += static_cast<std::uint64_t>(n);
        offset = (offset + static_cast<std::size_t>(n)) % pattern_.size();
    }
}

FloodServer::FloodServer(std::string pattern, std::size_t bytesPerSecond)
    : Flood(std::move(pattern), bytesPerSecond)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = ListenOnLoopback(listener_);
    if (port_ == 0)
        return;
    thread_ = std::thread([this] { serve(); });
}

FloodServer::~FloodServer()
{
    stop();
    for (const int fd : {client_, listener_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void FloodServer::serve()
{
    if (!waitReadable(listener_))
        return;
    client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ >= 0)
        floodUntilStopped(client_);
}

} // namespace podsim
