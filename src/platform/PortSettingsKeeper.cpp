#include "platform/PortSettingsKeeper.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace vandrel {

#ifdef Q_OS_UNIX

namespace {

// The members of c_cflag that make up the frame and the speed: the link's to choose.
constexpr tcflag_t kFrameFlags = CSIZE | PARENB | PARODD | CSTOPB
#ifdef CMSPAR
                                 | CMSPAR
#endif
#ifdef CBAUD
                                 | CBAUD
#endif
#ifdef CBAUDEX
                                 | CBAUDEX
#endif
#ifdef CIBAUD
                                 | CIBAUD
#endif
    ;

// What would change the bytes on their way: stripping bit 7 and translating CR and LF.
constexpr tcflag_t kTranslatingInput = ISTRIP | INLCR | IGNCR | ICRNL
#ifdef IUCLC
                                       | IUCLC
#endif
    ;

// Line editing, echo and signal characters.
constexpr tcflag_t kCookedLocal = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;

} // namespace

struct PortSettingsKeeper::Saved
{
    termios settings;
};

PortSettingsKeeper::PortSettingsKeeper() = default;

PortSettingsKeeper::~PortSettingsKeeper()
{
    Release();
}

void PortSettingsKeeper::Take(const std::string& path)
{
    Release();
    saved_.reset();
    // Without O_NONBLOCK a device that waits for its carrier would hold the open up.
    hold_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (hold_ < 0)
        return;
    auto saved = std::make_unique<Saved>();
    if (::tcgetattr(hold_, &saved->settings) != 0) {
        Release();
        return;
    }
    saved_ = std::move(saved);
}

void PortSettingsKeeper::Release()
{
    if (hold_ >= 0)
        ::close(hold_);
    hold_ = -1;
}

void PortSettingsKeeper::Restore(std::intptr_t handle) const
{
    if (!saved_ || handle < 0)
        return;
    const int fd = static_cast<int>(handle);
    termios current{};
    if (::tcgetattr(fd, &current) != 0)
        return;
    const termios& device = saved_->settings;

    // Start from the port as it is now, so that its speed (which may be one that only the
    // kernel's extended interface can express) and its frame stay exactly as set.
    termios wanted = current;
    wanted.c_iflag = device.c_iflag & ~kTranslatingInput;
    wanted.c_oflag = device.c_oflag & ~OPOST;
    wanted.c_lflag = device.c_lflag & ~kCookedLocal;
    // The receiver must be on, and a carrier that drops must not hang the port up: the link
    // reads on whatever the modem lines do.
    wanted.c_cflag =
        (current.c_cflag & kFrameFlags) | (device.c_cflag & ~kFrameFlags) | CREAD | CLOCAL;
    // The special characters are the device's; the read timing is the port's own business.
    for (int i = 0; i < NCCS; ++i) {
        if (i != VMIN && i != VTIME)
            wanted.c_cc[i] = device.c_cc[i];
    }
    if (std::memcmp(&wanted, &current, sizeof wanted) != 0)
        ::tcsetattr(fd, TCSANOW, &wanted);
}

#else

struct PortSettingsKeeper::Saved
{};

PortSettingsKeeper::PortSettingsKeeper() = default;
PortSettingsKeeper::~PortSettingsKeeper() = default;
void PortSettingsKeeper::Take(const std::string&) {}
void PortSettingsKeeper::Release() {}
void PortSettingsKeeper::Restore(std::intptr_t) const {}

#endif

} // namespace vandrel
