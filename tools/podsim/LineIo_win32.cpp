#include "LineIo.h"

#include <winsock2.h>

namespace podsim {

// One socket event tells arrivals, room to write and the end of the connection alike; the
// loop watches that event, and each pass reads what it says and resets it.
struct LineIo::Native
{
    SOCKET socket = INVALID_SOCKET;
    WSAEVENT event = WSA_INVALID_EVENT;
    std::unique_ptr<vandrel::EventWatch> watch;
    std::function<void()> onReadable;
    std::function<void()> onWritable;
    bool reading = true;
    bool writing = false;
    // Arrivals or the end that came while reading was not watched: told once it is again.
    bool readPending = false;

    void ready()
    {
        WSANETWORKEVENTS events{};
        ::WSAEnumNetworkEvents(socket, event, &events);
        if ((events.lNetworkEvents & (FD_READ | FD_CLOSE)) != 0)
            readPending = true;
        const bool read = reading && readPending;
        if (read)
            readPending = false;
        const bool write = writing;
        if (read)
            onReadable();
        if (write)
            onWritable();
    }
    void update()
    {
        watch->SetEnabled(reading || writing);
        // Nothing new may come to wake the loop for what is already waiting.
        if (reading && readPending)
            ::WSASetEvent(event);
    }
};

LineIo::LineIo(vandrel::EventLoop& loop, vandrel::NativeHandle handle,
               std::function<void()> onReadable, std::function<void()> onWritable)
    : native_(std::make_unique<Native>())
{
    native_->socket = static_cast<SOCKET>(handle);
    native_->onReadable = std::move(onReadable);
    native_->onWritable = std::move(onWritable);
    native_->event = ::WSACreateEvent();
    // Also makes the socket non-blocking.
    ::WSAEventSelect(native_->socket, native_->event, FD_READ | FD_WRITE | FD_CLOSE);
    Native* native = native_.get();
    native_->watch = loop.WatchReadable(reinterpret_cast<vandrel::NativeHandle>(native_->event),
                                        [native] { native->ready(); });
}

LineIo::~LineIo()
{
    native_->watch.reset();
    ::WSAEventSelect(native_->socket, nullptr, 0);
    ::WSACloseEvent(native_->event);
}

LineIo::Result LineIo::Read(char* buffer, std::size_t size, std::size_t& count)
{
    count = 0;
    const int n = ::recv(native_->socket, buffer, static_cast<int>(size), 0);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK)
        return Result::WouldBlock;
    if (n <= 0)
        return Result::Closed;
    count = static_cast<std::size_t>(n);
    return Result::Done;
}

LineIo::Result LineIo::Write(const char* bytes, std::size_t size, std::size_t& count)
{
    count = 0;
    const int n = ::send(native_->socket, bytes, static_cast<int>(size), 0);
    if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK)
        return Result::WouldBlock;
    if (n == SOCKET_ERROR)
        return Result::Closed;
    count = static_cast<std::size_t>(n);
    return Result::Done;
}

void LineIo::WatchReading(bool on)
{
    native_->reading = on;
    native_->update();
}

void LineIo::WatchWriting(bool on)
{
    native_->writing = on;
    native_->update();
}

} // namespace podsim
