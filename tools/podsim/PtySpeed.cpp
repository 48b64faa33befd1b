// Kept apart from the rest: the kernel's termios2, which reports any baud rate, clashes with the
// C library's <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace podsim {

long SpeedOf(int fd)
{
    struct termios2 settings
    {};
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return 0;
    return static_cast<long>(settings.c_ospeed);
}

bool SetSpeed(int fd, long baud)
{
    struct termios2 settings
    {};
    if (baud <= 0 || ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    // BOTHER takes the rate as a number, so rates without a B constant (14400, 28800) work too.
    settings.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = static_cast<speed_t>(baud);
    settings.c_ospeed = static_cast<speed_t>(baud);
    return ioctl(fd, TCSETS2, &settings) == 0;
}

} // namespace podsim
