/*
 * Drives an RS-485 transmitter on Linux through ioctl calls on the device's file descriptor. For
 * rts and dtr SwitchBySystem declines, and LineDirection then calls SetLine around each send and
 * asks TransmitterState when the bytes are out. For kernel the driver is given the settings once
 * and does the switching itself, until Restore puts back what was there before.
 */
#include "platform/LineDirection.h"

#include <cerrno>
#include <cstring>
#include <linux/serial.h>
#include <optional>
#include <sys/ioctl.h>
#include <termios.h>

namespace vandrel {

namespace {

class PosixDirectionPort : public DirectionPort
{
public:
    explicit PosixDirectionPort(int fd) : fd_(fd) {}

    bool SetLine(DirectionControl::Line line, bool high, std::string* reason) override
    {
        const int bit = line == DirectionControl::Line::Dtr ? TIOCM_DTR : TIOCM_RTS;
        // TIOCMBIS and TIOCMBIC set or clear just the bits given, so the other modem lines keep
        // their level.
        if (::ioctl(fd_, high ? TIOCMBIS : TIOCMBIC, &bit) == 0)
            return true;
        *reason = std::string("the device has no ") +
                  (line == DirectionControl::Line::Dtr ? "DTR" : "RTS") + " line to switch (" +
                  std::strerror(errno) + ")";
        return false;
    }

    Transmitter TransmitterState() override
    {
        // An on-board UART says when its shift register is empty; a USB adapter's driver at
        // best how much it still holds, which is as near as the system gets.
        unsigned int status = 0;
        if (::ioctl(fd_, TIOCSERGETLSR, &status) == 0)
            return (status & TIOCSER_TEMT) != 0 ? Transmitter::Empty : Transmitter::Busy;
        int queued = 0;
        // Reached when the driver has no line status to give. If this fails as well the answer is
        // Unknown, which ends the wait in LineDirection::Send at once and leaves only the computed
        // wire time.
        if (::ioctl(fd_, TIOCOUTQ, &queued) == 0)
            return queued == 0 ? Transmitter::Empty : Transmitter::Busy;
        return Transmitter::Unknown;
    }

    Switching SwitchBySystem(const DirectionControl& direction, std::string* reason) override
    {
        if (direction.line != DirectionControl::Line::Kernel)
            return Switching::NotOffered;
        serial_rs485 before{};
        // Read before anything is changed. If the driver cannot tell, previous_ stays empty and
        // Restore switches the mode off instead.
        if (::ioctl(fd_, TIOCGRS485, &before) == 0)
            previous_ = before;
        serial_rs485 wanted{};
        // RTS is high while sending, low after (or, inverted, the other way round).
        wanted.flags = SER_RS485_ENABLED |
                       (direction.invert ? SER_RS485_RTS_AFTER_SEND : SER_RS485_RTS_ON_SEND);
        // Both delays are in milliseconds here as in the kernel's struct, so they pass
        // unconverted.
        wanted.delay_rts_before_send = static_cast<__u32>(direction.beforeMs);
        wanted.delay_rts_after_send = static_cast<__u32>(direction.afterMs);
        if (::ioctl(fd_, TIOCSRS485, &wanted) != 0) {
            // Kept at once, since building the text below may change errno.
            const int error = errno;
            // A driver without the mode answers ENOTTY (a pseudo-terminal, most USB adapters).
            *reason = std::string("the port has no RS-485 mode of the kernel (TIOCSRS485: ") +
                      std::strerror(error) + ")" +
                      (error == ENOTTY || error == EINVAL
                           ? ", as a pseudo-terminal or a USB adapter whose driver lacks one; "
                             "use rts or dtr"
                           : "");
            previous_.reset();
            return Switching::Refused;
        }
        applied_ = true;
        return Switching::BySystem;
    }

    // Does nothing unless the mode was set, and clears applied_ first, so a second call leaves the
    // port alone. The descriptor must still be open.
    void Restore() override
    {
        if (!applied_)
            return;
        applied_ = false;
        serial_rs485 off{};
        ::ioctl(fd_, TIOCSRS485, previous_ ? &*previous_ : &off);
    }

private:
    // Borrowed: the device must stay open for as long as this port is used.
    int fd_;
    std::optional<serial_rs485> previous_;
    bool applied_ = false;
};

} // namespace

// A negative handle means the device has no descriptor, hence no line to switch.
std::unique_ptr<DirectionPort> NativeDirectionPort(const SerialDevice& device)
{
    const std::intptr_t fd = device.SystemHandle();
    if (fd < 0)
        return nullptr;
    return std::make_unique<PosixDirectionPort>(static_cast<int>(fd));
}

} // namespace vandrel
