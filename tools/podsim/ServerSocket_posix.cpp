#include "ServerSocket.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace podsim::server {

vandrel::NativeHandle Listen(const std::string& host, const std::string& port,
                             std::string& boundHost, std::string& boundPort, std::string& reason)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        reason = host + ": " + ::gai_strerror(error);
        return kNoSocket;
    }
    int listener = -1;
    for (const addrinfo* entry = found; entry && listener < 0; entry = entry->ai_next) {
        const int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                entry->ai_protocol);
        const int on = 1;
        if (fd >= 0)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (fd < 0 || ::bind(fd, entry->ai_addr, entry->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
            reason = std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        listener = fd;
    }
    ::freeaddrinfo(found);
    if (listener < 0)
        return kNoSocket;
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    char hostText[NI_MAXHOST] = {};
    char portText[NI_MAXSERV] = {};
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
    ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), size, hostText, sizeof hostText, portText,
                  sizeof portText, NI_NUMERICHOST | NI_NUMERICSERV);
    boundHost = hostText;
    boundPort = portText;
    return listener;
}

vandrel::NativeHandle Accept(vandrel::NativeHandle listener)
{
    const int fd =
        ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return kNoSocket;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void Close(vandrel::NativeHandle socket)
{
    if (socket != kNoSocket)
        ::close(static_cast<int>(socket));
}

std::unique_ptr<vandrel::EventWatch> WatchConnections(vandrel::EventLoop& loop,
                                                      vandrel::NativeHandle listener,
                                                      std::function<void()> onConnection)
{
    return loop.WatchReadable(listener, std::move(onConnection));
}

} // namespace podsim::server
