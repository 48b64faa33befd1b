#include "ServerSocket.h"
#include "platform/WideText_win32.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace podsim::server {

namespace {

bool startWinsock(std::string& reason)
{
    static const int status = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (status != 0)
        reason = "Winsock: error " + std::to_string(status);
    return status == 0;
}

// The loop waits for handles: a listener tells its connections through an event of its own.
class ConnectionWatch final : public vandrel::EventWatch
{
public:
    ConnectionWatch(vandrel::EventLoop& loop, SOCKET listener, std::function<void()> onConnection)
        : listener_(listener), event_(::WSACreateEvent()), onConnection_(std::move(onConnection))
    {
        ::WSAEventSelect(listener_, event_, FD_ACCEPT);
        watch_ = loop.WatchReadable(reinterpret_cast<vandrel::NativeHandle>(event_), [this] {
            WSANETWORKEVENTS events{};
            ::WSAEnumNetworkEvents(listener_, event_, &events);
            onConnection_();
        });
    }
    ~ConnectionWatch() override
    {
        watch_.reset();
        ::WSAEventSelect(listener_, nullptr, 0);
        ::WSACloseEvent(event_);
    }

    void SetEnabled(bool enabled) override { watch_->SetEnabled(enabled); }

private:
    SOCKET listener_;
    WSAEVENT event_;
    std::function<void()> onConnection_;
    std::unique_ptr<vandrel::EventWatch> watch_;
};

} // namespace

vandrel::NativeHandle Listen(const std::string& host, const std::string& port,
                             std::string& boundHost, std::string& boundPort, std::string& reason)
{
    if (!startWinsock(reason))
        return kNoSocket;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        reason = host + ": " + vandrel::SystemErrorText(static_cast<DWORD>(error));
        return kNoSocket;
    }
    SOCKET listener = INVALID_SOCKET;
    for (const addrinfo* entry = found; entry && listener == INVALID_SOCKET;
         entry = entry->ai_next) {
        const SOCKET socket = ::socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
        // Windows lets a second listener take a port in use unless told not to.
        const BOOL exclusive = TRUE;
        if (socket != INVALID_SOCKET)
            ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                         reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
        if (socket == INVALID_SOCKET ||
            ::bind(socket, entry->ai_addr, static_cast<int>(entry->ai_addrlen)) != 0 ||
            ::listen(socket, 4) != 0) {
            reason = vandrel::SystemErrorText(static_cast<DWORD>(::WSAGetLastError()));
            if (socket != INVALID_SOCKET)
                ::closesocket(socket);
            continue;
        }
        u_long nonBlocking = 1;
        ::ioctlsocket(socket, FIONBIO, &nonBlocking);
        listener = socket;
    }
    ::freeaddrinfo(found);
    if (listener == INVALID_SOCKET)
        return kNoSocket;
    sockaddr_storage bound{};
    int size = sizeof bound;
    char hostText[NI_MAXHOST] = {};
    char portText[NI_MAXSERV] = {};
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
    ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), size, hostText, sizeof hostText, portText,
                  sizeof portText, NI_NUMERICHOST | NI_NUMERICSERV);
    boundHost = hostText;
    boundPort = portText;
    return static_cast<vandrel::NativeHandle>(listener);
}

vandrel::NativeHandle Accept(vandrel::NativeHandle listener)
{
    const SOCKET socket = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (socket == INVALID_SOCKET)
        return kNoSocket;
    // An accepted socket shares its listener's event selection: it gets its own from LineIo.
    ::WSAEventSelect(socket, nullptr, 0);
    u_long nonBlocking = 1;
    ::ioctlsocket(socket, FIONBIO, &nonBlocking);
    const BOOL on = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return static_cast<vandrel::NativeHandle>(socket);
}

void Close(vandrel::NativeHandle socket)
{
    if (socket != kNoSocket)
        ::closesocket(static_cast<SOCKET>(socket));
}

std::unique_ptr<vandrel::EventWatch> WatchConnections(vandrel::EventLoop& loop,
                                                      vandrel::NativeHandle listener,
                                                      std::function<void()> onConnection)
{
    return std::make_unique<ConnectionWatch>(loop, static_cast<SOCKET>(listener),
                                             std::move(onConnection));
}

} // namespace podsim::server
