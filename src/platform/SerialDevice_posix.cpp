#include "platform/SerialDevice.h"
#include "platform/SerialDeviceNetwork.h"
#include "platform/SerialSpeed_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace vandrel {

namespace {

// What would change the bytes on their way in: stripping bit 7 and translating CR and LF.
constexpr tcflag_t kTranslatingInput = ISTRIP | INLCR | IGNCR | ICRNL
#ifdef IUCLC
                                       | IUCLC
#endif
    ;

// Line editing, echo and signal characters.
constexpr tcflag_t kCookedLocal = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;

// The members of c_cflag that make up the frame (the speed is set apart).
constexpr tcflag_t kFrameFlags = CSIZE | PARENB | PARODD | CSTOPB
#ifdef CMSPAR
                                 | CMSPAR
#endif
    ;

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// The device's own settings with the line made raw: everything that belongs to whoever set the
// device up (flow control, parity checking, the start and stop characters, hang-up on close,
// and the frame and speed until ApplyFrame) stays as it was.
termios rawFrom(const termios& device)
{
    termios raw = device;
    raw.c_iflag &= ~kTranslatingInput;
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~kCookedLocal;
    // The receiver must be on, and a carrier that drops must not hang the port up: the link
    // reads on whatever the modem lines do.
    raw.c_cflag |= CREAD | CLOCAL;
    // A read of a non-blocking descriptor then says "nothing yet" as EAGAIN, which leaves a
    // return of 0 to mean that the line has hung up.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

tcflag_t dataBitsFlag(int bits)
{
    switch (bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

// An owned file descriptor.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

} // namespace

struct SerialDevice::Native
{
    UniqueFd fd;
};

SerialDevice::SerialDevice() : native_(std::make_unique<Native>()) {}

SerialDevice::~SerialDevice()
{
    Close();
}

bool SerialDevice::Open(const std::string& path)
{
    Close();
    path_ = path;
    error_ = {};
    failed_ = false;
    bytesWritten_ = 0;
    bytesRead_ = 0;
    if (HasNetworkScheme(path))
        return openNetwork(path);

    // Without O_NONBLOCK a device that waits for its carrier would hold the open up.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        error_ = PortError::FromErrno(errno, path);
        return false;
    }
    // The lock is taken on the device itself, not on a lock file: the system lets go of it
    // when its holder dies, however it dies, and it holds between processes running as root,
    // which TIOCEXCL lets through. It also keeps this program's own two windows apart, and a
    // device reached through another name (a /dev/serial/by-id link) is the same device.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        error_ = PortError::FromErrno(errno, path);
        return false;
    }
    termios device = {};
    if (::tcgetattr(fd.get(), &device) != 0) {
        error_ = PortError::FromErrno(errno, path);
        return false;
    }
    // Programs that do not take the lock are kept out by the terminal itself. Only now that
    // the lock is ours: set earlier, it would mark a device that another holder has.
    ::ioctl(fd.get(), TIOCEXCL);
    const termios raw = rawFrom(device);
    if (std::memcmp(&raw, &device, sizeof raw) != 0)
        ::tcsetattr(fd.get(), TCSANOW, &raw);

    native_->fd = std::move(fd);
    lastArrival_ = Clock::now();
    return true;
}

void SerialDevice::Close()
{
    closeNetwork();
    if (native_->fd.valid()) {
        // One last go at the queue, without waiting for a line that may never drain.
        writeQueued();
        if (native_->fd.valid()) {
            // The exclusive mode outlives this descriptor while anybody else has the device
            // open (the far side of a pseudo-terminal does): hand it back clean.
            ::ioctl(native_->fd.get(), TIOCNXCL);
            native_->fd.reset();
        }
    }
    forgetBuffers();
}

bool SerialDevice::hasHandle() const
{
    return native_->fd.valid() || network_ != nullptr;
}

std::intptr_t SerialDevice::SystemHandle() const
{
    return network_ ? -1 : native_->fd.get();
}

int SerialDevice::ReadinessHandle() const
{
    if (network_)
        return network_->socket.ReadinessHandle();
    return native_->fd.get();
}

void SerialDevice::ApplyFrame(const SerialFrame& frame)
{
    frame_ = frame;
    if (network_) {
        applyNetworkFrame();
        return;
    }
    const int fd = native_->fd.get();
    if (fd < 0)
        return;
    // A refused setting leaves the device as it was; that is not a failure of the link.
    termios settings = {};
    if (::tcgetattr(fd, &settings) == 0) {
        settings.c_cflag &= ~kFrameFlags;
        settings.c_cflag |= dataBitsFlag(frame.dataBits);
        if (frame.parity == SerialFrame::Parity::Even)
            settings.c_cflag |= PARENB;
        if (frame.stopBits == 2)
            settings.c_cflag |= CSTOPB;
        ::tcsetattr(fd, TCSANOW, &settings);
    }
    if (frame.baudRate > 0)
        SetSerialSpeed(fd, static_cast<std::uint32_t>(frame.baudRate));
}

void SerialDevice::Write(std::string_view bytes)
{
    if (!hasHandle() || bytes.empty())
        return;
    receivedSinceWrite_ = 0;
    // Straight to the system when it takes the bytes: the wire then sees them at the moment
    // the protocol sends them.
    queued_.append(bytes);
    writeQueued();
}

bool SerialDevice::Drain()
{
    if (network_)
        return drainNetwork();
    const Clock::time_point deadline = drainDeadline();
    while (native_->fd.valid() && WantsWritable()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        // Arrivals are read meanwhile too, so that they keep the time they came at.
        pollfd watched = {native_->fd.get(), POLLIN | POLLOUT, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0)
            ServiceIo();
    }
    return !failed_ && !WantsWritable();
}

std::optional<std::string> SerialDevice::TakeCompletedChunk()
{
    ServiceIo();
    return TakeBufferedChunk();
}

std::optional<std::string> SerialDevice::TakeBufferedChunk()
{
    return takeQuietChunk();
}

void SerialDevice::ServiceIo()
{
    if (network_) {
        serviceNetwork();
        return;
    }
    if (!native_->fd.valid())
        return;
    readAvailable();
    if (native_->fd.valid())
        writeQueued();
}

void SerialDevice::readAvailable()
{
    char buffer[4096];
    bool arrived = false;
    for (std::size_t taken = 0; native_->fd.valid() && taken < kReadPass;) {
        const ssize_t count = ::read(native_->fd.get(), buffer, sizeof buffer);
        if (count > 0) {
            received_.append(buffer, static_cast<std::size_t>(count));
            bytesRead_ += static_cast<std::size_t>(count);
            taken += static_cast<std::size_t>(count);
            arrived = true;
            if (!countArrival(static_cast<std::size_t>(count)))
                break;
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count < 0 && wouldBlock(errno)) {
            break;
        } else {
            // End of file: the line has hung up (a USB adapter pulled). Anything else is a
            // read that failed (the far side of a pseudo-terminal closed gives EIO).
            fail(count == 0 ? EIO : errno);
        }
    }
    if (arrived)
        lastArrival_ = Clock::now();
}

void SerialDevice::writeQueued()
{
    if (network_) {
        writeNetwork();
        return;
    }
    while (native_->fd.valid() && queuedFrom_ < queued_.size()) {
        const std::size_t size = queued_.size() - queuedFrom_;
        const ssize_t count = ::write(native_->fd.get(), queued_.data() + queuedFrom_, size);
        if (count > 0) {
            queuedBytesLeft(static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count == 0 || wouldBlock(errno)) {
            // The device's buffer is full (a slow line, a peer that reads slowly): the rest
            // waits in the queue until it drains.
            break;
        } else {
            fail(errno);
        }
    }
}

void SerialDevice::fail(int error)
{
    // The device has gone (a USB adapter pulled, the far side of a pseudo-terminal closed) or
    // cannot be used any more. Let go of it at once: a dead descriptor stays readable for ever
    // and would spin the CPU of whoever watches it. What it delivered before failing stays in
    // the buffer for the reader; what was still to be sent is lost with the line.
    failed_ = true;
    error_ = PortError::Of(PortError::Cause::InputOutput, path_);
    error_.reason = std::strerror(error);
    native_->fd.reset();
    queued_.clear();
    queuedFrom_ = 0;
}

} // namespace vandrel
