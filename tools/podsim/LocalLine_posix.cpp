#include "LocalLine.h"
#include "Pty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace podsim {

namespace {

class PtyLine final : public LocalLine
{
public:
    vandrel::NativeHandle Handle() const override { return pty.MasterFd(); }
    const std::string& Path() const override { return pty.SlavePath(); }

    Pty pty;
};

class DeviceLine final : public LocalLine
{
public:
    DeviceLine(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~DeviceLine() override { ::close(fd_); }

    vandrel::NativeHandle Handle() const override { return fd_; }
    const std::string& Path() const override { return path_; }

private:
    int fd_;
    std::string path_;
};

} // namespace

const char* const kProgramSummary =
    "Plays the Pod on a new pseudo-terminal and prints its device path as the first line, then "
    "answers until SIGINT or SIGTERM.";

std::unique_ptr<LocalLine> OpenLocalLine(const std::string& device, int baud, std::string& reason)
{
    if (device.empty()) {
        auto line = std::make_unique<PtyLine>();
        if (!line->pty.IsOpen()) {
            reason = "cannot open a pseudo-terminal: " + line->pty.ErrorText();
            return nullptr;
        }
        return line;
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = "cannot open " + device + ": " + std::strerror(errno);
        return nullptr;
    }
    // A real serial device speaks the Pod's frame: 7 data bits, even parity, one stop bit, raw.
    termios settings{};
    if (::tcgetattr(fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        settings.c_cflag &= ~tcflag_t(CSIZE | CSTOPB);
        settings.c_cflag |= CS7 | PARENB | CLOCAL | CREAD;
        ::tcsetattr(fd, TCSANOW, &settings);
    }
    // Any rate, not only those with a B constant: the device must run at the rate the output is
    // paced at.
    SetSpeed(fd, baud);
    return std::make_unique<DeviceLine>(fd, device);
}

} // namespace podsim
