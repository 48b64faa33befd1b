#pragma once

// A Pod behind an RS-485 adapter that hears itself, for the tests of the programs that talk to
// it: the uploader's and the window's.

#include "PodSimulator.h"
#include "Pty.h"

#include <QSocketNotifier>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace vandrel::test {

// A Pod behind an adapter whose receiver stays on while it sends: the program's port is one
// pseudo-terminal, the Pod's another, and every byte the program sends is written back to it
// at once, then passed on to the Pod; the Pod's answers come after.
class EchoingBus
{
public:
    explicit EchoingBus(const podsim::PodOptions& options)
    {
        podSide_ = ::open(podLine_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios raw{};
        ::tcgetattr(podSide_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(podSide_, TCSANOW, &raw);
        sim = std::make_unique<podsim::PodSimulator>(podLine_, options);
        fromProgram_ = std::make_unique<QSocketNotifier>(bus_.MasterFd(), QSocketNotifier::Read);
        QObject::connect(fromProgram_.get(), &QSocketNotifier::activated, [this] {
            const std::string bytes = bus_.ReadAvailable();
            echoed += bytes;
            bus_.Write(bytes);
            writeAll(podSide_, bytes);
        });
        fromPod_ = std::make_unique<QSocketNotifier>(podSide_, QSocketNotifier::Read);
        QObject::connect(fromPod_.get(), &QSocketNotifier::activated, [this] {
            char buffer[4096];
            const ssize_t count = ::read(podSide_, buffer, sizeof buffer);
            if (count > 0)
                bus_.Write(std::string_view(buffer, static_cast<std::size_t>(count)));
        });
    }
    ~EchoingBus()
    {
        fromProgram_.reset();
        fromPod_.reset();
        ::close(podSide_);
    }

    std::string Path() const { return bus_.SlavePath(); }

    std::unique_ptr<podsim::PodSimulator> sim;
    // Every byte the program sent, echoed.
    std::string echoed;

private:
    static void writeAll(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t count = ::write(fd, bytes.data(), bytes.size());
            if (count > 0)
                bytes.remove_prefix(static_cast<std::size_t>(count));
        }
    }

    podsim::Pty bus_;
    podsim::Pty podLine_;
    int podSide_ = -1;
    std::unique_ptr<QSocketNotifier> fromProgram_;
    std::unique_ptr<QSocketNotifier> fromPod_;
};

} // namespace vandrel::test
