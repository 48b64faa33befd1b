#pragma once

#include "Loopback.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vandrel::test {

// A loopback port that takes no connection: it listens with no room for connections that wait
// to be accepted, and that room is used up by connections of its own, so the system drops every
// further request as a host that has gone quiet would. A connect there waits until its caller
// gives up, however the name was found.
class SilentListener
{
public:
    SilentListener()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        port_ = podsim::ListenOnLoopback(listener_, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        // The system keeps a connection or so waiting even with no room: fill it until one
        // stays unanswered.
        for (int tries = 0; port_ != 0 && !silent_ && tries < 8; ++tries) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fillers_.push_back(fd);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                continue;
            pollfd watched = {fd, POLLOUT, 0};
            silent_ = ::poll(&watched, 1, 200) == 0;
        }
    }
    ~SilentListener()
    {
        for (const int fd : fillers_)
            ::close(fd);
        ::close(listener_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // True once a connect there has been seen to go unanswered.
    bool Silent() const { return silent_; }
    std::uint16_t Port() const { return port_; }
    std::string Address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    bool silent_ = false;
    std::vector<int> fillers_;
};

} // namespace vandrel::test
