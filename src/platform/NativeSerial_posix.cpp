// The serial device's back end on a POSIX terminal device: termios for the frame, flock and
// TIOCEXCL for exclusive use, non-blocking reads and writes that the device chunks and queues.

#include "platform/SerialBackend.h"
#include "platform/SerialSpeed_posix.h"
#include "platform/UniqueFd_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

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

// A device of this system on termios, read and written without ever blocking.
class NativeSerial final : public SerialBackend
{
public:
    using SerialBackend::SerialBackend;

    bool Open(const std::string& path, PortError& error) override;
    void Close() override;
    void Release() override { fd_.Reset(); }
    bool IsOpen() const override { return fd_.IsValid(); }
    void ApplyFrame(const SerialFrame& frame) override;
    NativeHandle ReadinessHandle() const override { return fd_.Get(); }
    bool Wait(int ms) override;
    void Service() override;
    void Send() override { writeQueued(); }

private:
    void readAvailable();
    void writeQueued();
    void failWith(int error) { fail(PortError::LineFailed(error, path())); }

    UniqueFd fd_;
};

} // namespace

bool NativeSerial::Open(const std::string& path, PortError& error)
{
    // Without O_NONBLOCK a device that waits for its carrier would hold the open up.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsValid()) {
        error = PortError::FromSystemError(errno, path);
        return false;
    }
    // The lock is taken on the device itself, not on a lock file: the system lets go of it
    // when its holder dies, however it dies, and it holds between processes running as root,
    // which TIOCEXCL lets through. It also keeps this program's own two windows apart, and a
    // device reached through another name (a /dev/serial/by-id link) is the same device.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        error = PortError::FromSystemError(errno, path);
        return false;
    }
    termios device = {};
    if (::tcgetattr(fd.Get(), &device) != 0) {
        error = PortError::FromSystemError(errno, path);
        return false;
    }
    // Programs that do not take the lock are kept out by the terminal itself. Only now that
    // the lock is ours: set earlier, it would mark a device that another holder has.
    ::ioctl(fd.Get(), TIOCEXCL);
    const termios raw = rawFrom(device);
    if (std::memcmp(&raw, &device, sizeof raw) != 0)
        ::tcsetattr(fd.Get(), TCSANOW, &raw);

    fd_ = std::move(fd);
    return true;
}

void NativeSerial::Close()
{
    if (!fd_.IsValid())
        return;
    writeQueued();
    if (fd_.IsValid()) {
        // The exclusive mode outlives this descriptor while anybody else has the device
        // open (the far side of a pseudo-terminal does): hand it back clean.
        ::ioctl(fd_.Get(), TIOCNXCL);
        fd_.Reset();
    }
}

void NativeSerial::ApplyFrame(const SerialFrame& frame)
{
    const int fd = fd_.Get();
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

bool NativeSerial::Wait(int ms)
{
    pollfd watched = {fd_.Get(), POLLIN | POLLOUT, 0};
    return ::poll(&watched, 1, ms) >= 0 || errno == EINTR;
}

void NativeSerial::Service()
{
    readAvailable();
    if (fd_.IsValid())
        writeQueued();
}

void NativeSerial::readAvailable()
{
    char buffer[4096];
    for (std::size_t taken = 0; fd_.IsValid() && taken < SerialDevice::kReadPass;) {
        const ssize_t count = ::read(fd_.Get(), buffer, sizeof buffer);
        if (count > 0) {
            received(std::string_view(buffer, static_cast<std::size_t>(count)));
            taken += static_cast<std::size_t>(count);
            if (!countArrival(static_cast<std::size_t>(count)))
                break;
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count < 0 && wouldBlock(errno)) {
            break;
        } else {
            // End of file: the line has hung up (a USB adapter pulled). Anything else is a
            // read that failed (the far side of a pseudo-terminal closed gives EIO).
            failWith(count == 0 ? EIO : errno);
        }
    }
}

void NativeSerial::writeQueued()
{
    while (fd_.IsValid() && !queued().empty()) {
        const std::string_view bytes = queued();
        const ssize_t count = ::write(fd_.Get(), bytes.data(), bytes.size());
        if (count > 0) {
            taken(static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count == 0 || wouldBlock(errno)) {
            // The device's buffer is full (a slow line, a peer that reads slowly): the rest
            // waits in the queue until it drains.
            break;
        } else {
            failWith(errno);
        }
    }
}

std::unique_ptr<SerialBackend> MakeNativeSerial(SerialDevice& device)
{
    return std::make_unique<NativeSerial>(device);
}

} // namespace vandrel
