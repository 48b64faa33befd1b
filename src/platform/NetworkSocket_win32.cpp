// Winsock before windows.h: the latter would otherwise bring in the old Winsock header.
#include "platform/NetworkLookup.h"
#include "platform/NetworkSocket.h"
#include "platform/WaitStop.h"
#include "platform/WideText_win32.h"

#include <chrono>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace vandrel {

namespace {

// Winsock is started once, on first use, and stays up until the process ends.
bool winsockStarted(std::string& reason)
{
    static const int status = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (status != 0)
        reason = SystemErrorText(static_cast<DWORD>(status));
    return status == 0;
}

std::string lastError()
{
    return SystemErrorText(static_cast<DWORD>(::WSAGetLastError()));
}

constexpr long kWatched = FD_READ | FD_WRITE | FD_CLOSE | FD_CONNECT;

} // namespace

struct NetworkSocket::Native
{
    SOCKET socket = INVALID_SOCKET;
    // Set by arrivals, room to write after a write that found none, the end of the connection
    // and a connect's completion. Manual-reset: Acknowledge clears it.
    WSAEVENT event = WSA_INVALID_EVENT;

    ~Native() { Release(); }

    void Release()
    {
        if (socket != INVALID_SOCKET) {
            ::closesocket(socket);
            socket = INVALID_SOCKET;
        }
        if (event != WSA_INVALID_EVENT) {
            ::WSACloseEvent(event);
            event = WSA_INVALID_EVENT;
        }
    }
};

NetworkSocket::NetworkSocket() : native_(std::make_unique<Native>()) {}

NetworkSocket::~NetworkSocket() = default;

bool NetworkSocket::Connect(const std::string& host, std::uint16_t port, int timeoutMs,
                            std::string& reason)
{
    Close();
    if (!winsockStarted(reason))
        return false;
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
        reason = SystemErrorText(ERROR_CANCELLED);
        return false;
    }
    if (found.status != 0) {
        reason = SystemErrorText(static_cast<DWORD>(found.status));
        return false;
    }
    DWORD error = WSAECONNREFUSED;
    Native& native = *native_;
    for (const addrinfo* address = found.list.get(); address != nullptr;
         address = address->ai_next) {
        native.Release();
        native.socket = ::WSASocketW(address->ai_family, address->ai_socktype, address->ai_protocol,
                                     nullptr, 0, WSA_FLAG_OVERLAPPED);
        native.event = ::WSACreateEvent();
        if (native.socket == INVALID_SOCKET || native.event == WSA_INVALID_EVENT ||
            ::WSAEventSelect(native.socket, native.event, kWatched) != 0) {
            error = static_cast<DWORD>(::WSAGetLastError());
            continue;
        }
        // The event makes the socket non-blocking: the connect completes as FD_CONNECT.
        if (::connect(native.socket, address->ai_addr, static_cast<int>(address->ai_addrlen)) ==
            0) {
            error = 0;
        } else if (::WSAGetLastError() != WSAEWOULDBLOCK) {
            error = static_cast<DWORD>(::WSAGetLastError());
        } else {
            error = WSAETIMEDOUT;
            for (;;) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0)
                    break;
                if (::WaitForSingleObject(native.event, static_cast<DWORD>(WaitSlice(left))) ==
                    WAIT_FAILED)
                    break;
                WSANETWORKEVENTS events{};
                if (::WSAEnumNetworkEvents(native.socket, native.event, &events) != 0)
                    break;
                if ((events.lNetworkEvents & FD_CONNECT) != 0) {
                    error = static_cast<DWORD>(events.iErrorCode[FD_CONNECT_BIT]);
                    break;
                }
                if (WaitStop::Requested()) {
                    error = ERROR_CANCELLED;
                    break;
                }
            }
        }
        if (error == ERROR_CANCELLED)
            break;
        if (error == 0) {
            // The link's writes are small and each is awaited: none may wait for the next.
            const BOOL on = TRUE;
            ::setsockopt(native.socket, IPPROTO_TCP, TCP_NODELAY,
                         reinterpret_cast<const char*>(&on), sizeof on);
            // What arrived while connecting must still wake whoever watches.
            ::WSASetEvent(native.event);
            break;
        }
    }
    if (error != 0) {
        native.Release();
        reason = SystemErrorText(error);
        return false;
    }
    return true;
}

bool NetworkSocket::IsOpen() const
{
    return native_->socket != INVALID_SOCKET;
}

void NetworkSocket::Close()
{
    native_->Release();
}

NetworkSocket::Result NetworkSocket::Receive(char* buffer, std::size_t size, std::size_t& count,
                                             std::string& reason)
{
    count = 0;
    const int got = ::recv(native_->socket, buffer, static_cast<int>(size), 0);
    if (got > 0) {
        count = static_cast<std::size_t>(got);
        return Result::Done;
    }
    if (got == 0)
        return Result::Closed;
    if (::WSAGetLastError() == WSAEWOULDBLOCK)
        return Result::WouldBlock;
    reason = lastError();
    return Result::Failed;
}

NetworkSocket::Result NetworkSocket::Send(const char* bytes, std::size_t size, std::size_t& count,
                                          std::string& reason)
{
    count = 0;
    const int sent = ::send(native_->socket, bytes, static_cast<int>(size), 0);
    if (sent >= 0) {
        count = static_cast<std::size_t>(sent);
        return Result::Done;
    }
    if (::WSAGetLastError() == WSAEWOULDBLOCK)
        return Result::WouldBlock;
    reason = lastError();
    return Result::Failed;
}

bool NetworkSocket::Wait(bool, int timeoutMs)
{
    // The event stands for reading and writing alike.
    return ::WaitForSingleObject(native_->event, static_cast<DWORD>(timeoutMs)) != WAIT_FAILED;
}

NativeHandle NetworkSocket::ReadinessHandle() const
{
    if (native_->socket == INVALID_SOCKET)
        return -1;
    return reinterpret_cast<NativeHandle>(native_->event);
}

void NetworkSocket::Acknowledge()
{
    if (native_->socket == INVALID_SOCKET)
        return;
    // Clears the event and the record of what set it; FD_READ and FD_WRITE are recorded again
    // by the next arrival, the next recv that leaves bytes behind and the next send that finds
    // room after one that found none.
    WSANETWORKEVENTS events{};
    ::WSAEnumNetworkEvents(native_->socket, native_->event, &events);
}

} // namespace vandrel
