#include "PodServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace podsim {

namespace {

// "HOST:PORT" split at the last colon; an IPv6 host may stand in brackets.
bool splitAddress(const std::string& address, std::string& host, std::string& port)
{
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size())
        return false;
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return port.find_first_not_of("0123456789") == std::string::npos && port.size() <= 5 &&
           std::stoul(port) <= 65535;
}

std::string urlOf(const sockaddr_storage& address)
{
    char host[INET6_ADDRSTRLEN] = {};
    std::uint16_t port = 0;
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
        port = ntohs(v6.sin6_port);
        return "tcp://[" + std::string(host) + "]:" + std::to_string(port);
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
    port = ntohs(v4.sin_port);
    return "tcp://" + std::string(host) + ":" + std::to_string(port);
}

} // namespace

PodServer::PodServer(vandrel::EventLoop& loop, PodOptions options)
    : loop_(loop), options_(std::move(options))
{}

PodServer::~PodServer()
{
    pod_.reset();
    listenWatch_.reset();
    for (const int fd : {client_, listener_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool PodServer::Listen(const std::string& address, std::string& reason)
{
    std::string host;
    std::string port;
    if (!splitAddress(address, host, port)) {
        reason = "\"" + address + "\" is not HOST:PORT with a port of 0 to 65535";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        reason = host + ": " + ::gai_strerror(error);
        return false;
    }
    reason.clear();
    for (const addrinfo* entry = found; entry && listener_ < 0; entry = entry->ai_next) {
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
        listener_ = fd;
    }
    ::freeaddrinfo(found);
    if (listener_ < 0) {
        reason = "cannot listen at " + address + ": " + reason;
        return false;
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &size);
    url_ = urlOf(bound);
    listenWatch_ = loop_.WatchReadable(listener_, [this] { accept(); });
    return true;
}

void PodServer::accept()
{
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (pod_) {
        ::close(fd);
        return;
    }
    // Every write goes out as it is made: a split echo must arrive as two pieces, as on a line.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client_ = fd;
    pod_ = std::make_unique<PodSimulator>(loop_, client_, options_);
    PodEvents events = eventsFor ? eventsFor(*pod_) : PodEvents{};
    events.hungUp = [this, told = std::move(events.hungUp)] {
        if (told)
            told();
        // Not from inside the simulator's own call: it goes at the loop's next pass.
        loop_.Post([this] { clientLeft(); });
    };
    pod_->SetEvents(std::move(events));
    if (clientChanged)
        clientChanged(true);
}

void PodServer::clientLeft()
{
    pod_.reset();
    ::close(client_);
    client_ = -1;
    if (clientChanged)
        clientChanged(false);
}

} // namespace podsim
