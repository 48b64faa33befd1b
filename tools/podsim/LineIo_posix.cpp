#include "LineIo.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace podsim {

struct LineIo::Native
{
    int fd = -1;
    std::unique_ptr<vandrel::EventWatch> readable;
    std::unique_ptr<vandrel::EventWatch> writable;
};

LineIo::LineIo(vandrel::EventLoop& loop, vandrel::NativeHandle handle,
               std::function<void()> onReadable, std::function<void()> onWritable)
    : native_(std::make_unique<Native>())
{
    native_->fd = static_cast<int>(handle);
    const int flags = ::fcntl(native_->fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        ::fcntl(native_->fd, F_SETFL, flags | O_NONBLOCK);
    native_->readable = loop.WatchReadable(handle, std::move(onReadable));
    native_->writable = loop.WatchWritable(handle, std::move(onWritable));
    native_->writable->SetEnabled(false);
}

LineIo::~LineIo() = default;

LineIo::Result LineIo::Read(char* buffer, std::size_t size, std::size_t& count)
{
    count = 0;
    ssize_t n = 0;
    do {
        n = ::read(native_->fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return Result::WouldBlock;
    // End of file, or EIO from a pseudo-terminal whose other side has closed.
    if (n <= 0)
        return Result::Closed;
    count = std::size_t(n);
    return Result::Done;
}

LineIo::Result LineIo::Write(const char* bytes, std::size_t size, std::size_t& count)
{
    count = 0;
    ssize_t n = 0;
    do {
        n = ::write(native_->fd, bytes, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return Result::WouldBlock;
    if (n < 0)
        return Result::Closed;
    count = std::size_t(n);
    return Result::Done;
}

void LineIo::WatchReading(bool on)
{
    native_->readable->SetEnabled(on);
}

void LineIo::WatchWriting(bool on)
{
    native_->writable->SetEnabled(on);
}

} // namespace podsim
