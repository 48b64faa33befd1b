/*
 * Implements the socket on non-blocking POSIX descriptors. Connect resolves the name, then tries
 * the addresses in turn against one shared deadline, and stores a descriptor only once it is
 * connected, so IsOpen tells whether that succeeded. Receive and Send each move what the system
 * will take at once and report WouldBlock otherwise; Wait is where a caller pauses before trying
 * again.
 */
#include "platform/NetworkLookup.h"
#include "platform/NetworkSocket.h"
#include "platform/UniqueFd_posix.h"
#include "platform/WaitStop.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vandrel {

namespace {

#ifdef MSG_NOSIGNAL
// A server that has gone must come back as an error from send, not as SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Connects `fd` to `address` by `deadline`; 0 or the error number.
int connectWithin(int fd, const addrinfo& address, std::chrono::steady_clock::time_point deadline)
{
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return 0;
    // A connect interrupted by a signal carries on in the background, so EINTR is waited out like
    // EINPROGRESS; calling connect again would not restart it.
    if (errno != EINPROGRESS && errno != EINTR)
        return errno;
    for (;;) {
        // Rounded up, so that 0.4 ms left still counts as 1 ms; zero or less means that the
        // deadline has passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return ETIMEDOUT;
        pollfd watched = {fd, POLLOUT, 0};
        const int ready = ::poll(&watched, 1, WaitSlice(left));
        if (ready < 0 && errno != EINTR)
            return errno;
        if (ready > 0)
            break;
        // Reached when a slice ends with nothing ready or a signal interrupts it, so a stop
        // request is noticed between slices.
        if (WaitStop::Requested())
            return ECANCELED;
    }
    // POLLOUT or an error condition only says that the attempt has ended. SO_ERROR holds its
    // outcome: 0 when connected, otherwise the error number.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

} // namespace

struct NetworkSocket::Native
{
    UniqueFd fd;
};

NetworkSocket::NetworkSocket() : native_(std::make_unique<Native>()) {}

NetworkSocket::~NetworkSocket() = default;

bool NetworkSocket::Connect(const std::string& host, std::uint16_t port, int timeoutMs,
                            std::string& reason)
{
    // An earlier connection is dropped first, so after a failed Connect the socket is closed.
    Close();
    // The limit holds for the whole connect: the lookup and every address tried.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const FoundAddresses found = LookUpAddresses(host, std::to_string(port), hints, deadline);
    if (found.timedOut) {
        reason = LookupTimeoutText(timeoutMs);
        return false;
    }
    if (found.stopped) {
        reason = std::strerror(ECANCELED);
        return false;
    }
    if (found.status != 0) {
        reason = found.status == EAI_SYSTEM ? std::strerror(found.systemError)
                                            : ::gai_strerror(found.status);
        return false;
    }
    // Reported if the lookup succeeds with an empty list; otherwise each attempt overwrites it,
    // and the message names the last one's error.
    int error = ECONNREFUSED;
    // Each address the name has, in the order the resolver prefers them.
    for (const addrinfo* address = found.list.get(); address != nullptr;
         address = address->ai_next) {
        // Non-blocking from the start, so connect returns at once and the deadline can be enforced
        // by poll. Close-on-exec keeps the descriptor out of programs this process starts.
        UniqueFd fd(::socket(address->ai_family,
                             address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                             address->ai_protocol));
        if (!fd.IsValid()) {
            error = errno;
            continue;
        }
        error = connectWithin(fd.Get(), *address, deadline);
        // A stop request ends the whole connect, whereas other errors move on to the next address.
        if (error == ECANCELED)
            break;
        if (error == 0) {
            // The link's writes are small and each is awaited: none may wait for the next.
            const int on = 1;
            ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            native_->fd = std::move(fd);
            break;
        }
    }
    if (!native_->fd.IsValid()) {
        reason = std::strerror(error);
        return false;
    }
    return true;
}

bool NetworkSocket::IsOpen() const
{
    return native_->fd.IsValid();
}

void NetworkSocket::Close()
{
    native_->fd.Reset();
}

NetworkSocket::Result NetworkSocket::Receive(char* buffer, std::size_t size, std::size_t& count,
                                             std::string& reason)
{
    count = 0;
    for (;;) {
        const ssize_t got = ::recv(native_->fd.Get(), buffer, size, 0);
        if (got > 0) {
            count = static_cast<std::size_t>(got);
            return Result::Done;
        }
        // Zero means an orderly end of the stream, provided size is not zero: recv also returns 0
        // for an empty buffer.
        if (got == 0)
            return Result::Closed;
        if (errno == EINTR)
            continue;
        if (wouldBlock(errno))
            return Result::WouldBlock;
        reason = std::strerror(errno);
        return Result::Failed;
    }
}

NetworkSocket::Result NetworkSocket::Send(const char* bytes, std::size_t size, std::size_t& count,
                                          std::string& reason)
{
    count = 0;
    for (;;) {
        const ssize_t sent = ::send(native_->fd.Get(), bytes, size, kSendFlags);
        if (sent >= 0) {
            count = static_cast<std::size_t>(sent);
            // Taking part of the bytes is still Done, and count tells how many: 300 of 1000 leaves
            // 700 for the caller to send again. Zero taken of a non-empty buffer counts as no
            // room.
            return sent > 0 || size == 0 ? Result::Done : Result::WouldBlock;
        }
        if (errno == EINTR)
            continue;
        if (wouldBlock(errno))
            return Result::WouldBlock;
        reason = std::strerror(errno);
        return Result::Failed;
    }
}

bool NetworkSocket::Wait(bool forWriting, int timeoutMs)
{
    // Arrivals are watched even when waiting to write, so incoming data also ends that wait.
    pollfd watched = {native_->fd.Get(), static_cast<short>(POLLIN | (forWriting ? POLLOUT : 0)),
                      0};
    const int ready = ::poll(&watched, 1, timeoutMs);
    // A timeout and an interrupting signal both return true, so true does not promise readiness;
    // the next Receive or Send may still report WouldBlock.
    return ready >= 0 || errno == EINTR;
}

NativeHandle NetworkSocket::ReadinessHandle() const
{
    return native_->fd.Get();
}

// poll looks at the socket's current state, so there is no recorded event to clear.
void NetworkSocket::Acknowledge() {}

} // namespace vandrel
