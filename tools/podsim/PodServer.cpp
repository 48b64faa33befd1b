#include "PodServer.h"

#include "ServerSocket.h"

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

} // namespace

PodServer::PodServer(vandrel::EventLoop& loop, PodOptions options)
    : loop_(loop), options_(std::move(options))
{}

PodServer::~PodServer()
{
    pod_.reset();
    listenWatch_.reset();
    server::Close(client_);
    server::Close(listener_);
}

bool PodServer::Listen(const std::string& address, std::string& reason)
{
    std::string host;
    std::string port;
    if (!splitAddress(address, host, port)) {
        reason = "\"" + address + "\" is not HOST:PORT with a port of 0 to 65535";
        return false;
    }
    std::string boundHost;
    std::string boundPort;
    std::string why;
    listener_ = server::Listen(host, port, boundHost, boundPort, why);
    if (listener_ == server::kNoSocket) {
        reason = "cannot listen at " + address + ": " + why;
        return false;
    }
    const bool v6 = boundHost.find(':') != std::string::npos;
    url_ = "tcp://" + (v6 ? "[" + boundHost + "]" : boundHost) + ":" + boundPort;
    listenWatch_ = server::WatchConnections(loop_, listener_, [this] { accept(); });
    return true;
}

void PodServer::accept()
{
    for (;;) {
        const vandrel::NativeHandle client = server::Accept(listener_);
        if (client == server::kNoSocket)
            return;
        if (pod_) {
            server::Close(client);
            continue;
        }
        client_ = client;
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
}

void PodServer::clientLeft()
{
    pod_.reset();
    server::Close(client_);
    client_ = server::kNoSocket;
    if (clientChanged)
        clientChanged(false);
}

} // namespace podsim
