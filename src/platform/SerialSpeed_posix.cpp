#include "platform/SerialSpeed_posix.h"

#ifdef __linux__
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>
#else
#include <termios.h>
#endif

namespace vandrel {

#ifdef __linux__

bool SetSerialSpeed(int fd, std::uint32_t baud)
{
    struct termios2 settings = {};
    if (baud == 0 || ::ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    // BOTHER takes the rate as a number rather than as one of the B constants, so any rate
    // the driver can make goes through; it picks the nearest it has, as a UART would.
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    return ::ioctl(fd, TCSETS2, &settings) == 0;
}

#else

// Where speed_t is the rate itself (the BSDs, macOS), cfsetspeed takes any rate.
bool SetSerialSpeed(int fd, std::uint32_t baud)
{
    termios settings = {};
    if (baud == 0 || ::tcgetattr(fd, &settings) != 0)
        return false;
    if (::cfsetspeed(&settings, static_cast<speed_t>(baud)) != 0)
        return false;
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

#endif

} // namespace vandrel
