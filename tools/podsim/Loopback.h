#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

namespace podsim {

// Makes `fd` listen on 127.0.0.1 at a port the system chooses, with room for `backlog`
// connections not yet accepted; that port, or 0 when the system refused. The peers that the
// tests put behind a network port (floods, hang-ups, Telnet fronts) listen only here.
inline std::uint16_t ListenOnLoopback(int fd, int backlog = 1)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace podsim
