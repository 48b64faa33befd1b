#include "Pty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace podsim {

namespace {
std::string lastError()
{
    return std::strerror(errno);
}
} // namespace

Pty::Pty()
{
    // Close-on-exec, both ends: a program that a test starts must not hold the test's line
    // open (a vanished Pod would never look vanished to anybody).
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        error_ = lastError();
        Close();
        return;
    }
    char name[128] = {};
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        error_ = lastError();
        Close();
        return;
    }
    slavePath_ = name;
    slaveKeeper_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slaveKeeper_ < 0) {
        error_ = lastError();
        Close();
        return;
    }
    // Raw from the start: no echo, no line editing, no CR/LF translation in either direction.
    ::termios settings{};
    ::tcgetattr(slaveKeeper_, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(slaveKeeper_, TCSANOW, &settings);
}

Pty::~Pty()
{
    Close();
}

void Pty::Write(std::string_view bytes)
{
    while (master_ >= 0 && !bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else if (n < 0 && errno == EAGAIN) {
            ::usleep(200);
        }
    }
}

std::string Pty::ReadAvailable()
{
    std::string bytes;
    char buffer[4096];
    while (master_ >= 0) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

termios Pty::SlaveSettings() const
{
    ::termios settings{};
    if (master_ >= 0)
        ::tcgetattr(master_, &settings);
    return settings;
}

long Pty::SlaveBaud() const
{
    return master_ >= 0 ? SpeedOf(master_) : 0;
}

void Pty::Close()
{
    if (slaveKeeper_ >= 0)
        ::close(slaveKeeper_);
    if (master_ >= 0)
        ::close(master_);
    slaveKeeper_ = -1;
    master_ = -1;
}

} // namespace podsim
