#pragma once

#include <string>
#include <string_view>
#include <termios.h>

namespace podsim {

// The output speed of a terminal in baud, any rate included (not only the standard ones).
long SpeedOf(int fd);
// Sets the input and output speed of a terminal to any rate in baud; false when refused.
bool SetSpeed(int fd, long baud);

// A pseudo-terminal pair. The owner holds the master side; the slave device (SlavePath) is what
// a serial program opens as its port. The pair keeps a descriptor of its own on the slave so
// that the line stays up while the program closes and reopens the port.
class Pty
{
public:
    Pty();
    ~Pty();

    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool IsOpen() const { return master_ >= 0; }
    int MasterFd() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }
    // Why opening failed, when it did.
    const std::string& ErrorText() const { return error_; }

    // Writes all of `bytes` to the master side (what the port will receive).
    void Write(std::string_view bytes);
    // Everything the port has sent so far and not yet read; never blocks.
    std::string ReadAvailable();

    // The slave's settings as the port last set them.
    termios SlaveSettings() const;
    // The slave's output speed in baud (0 when unknown).
    long SlaveBaud() const;

    // Closes both sides: for the port this looks like a device that has vanished.
    void Close();

private:
    int master_ = -1;
    int slaveKeeper_ = -1;
    std::string slavePath_;
    std::string error_;
};

} // namespace podsim
