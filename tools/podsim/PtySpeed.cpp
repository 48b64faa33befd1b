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

} // namespace podsim
