#pragma once

// The far end of the line a link under test is connected to: what the device on the other side
// sends and what it hears. On POSIX the master side of the link's own pseudo-terminal; on Windows
// a second COM port, joined to the link's by the pair of pseudo-terminals with-pty-pair.sh holds
// (under Wine both are links in the prefix's dosdevices folder).

#include <cstdlib>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include "Pty.h"

#include <poll.h>
#include <unistd.h>
#endif

namespace vandrel::test {

#ifdef _WIN32

// A COM number handed over in the environment by with-pty-pair.sh, 0 without it.
inline unsigned PortFromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? unsigned(std::strtoul(value, nullptr, 10)) : 0;
}

// The COM port the link connects to.
inline unsigned LinkPort()
{
    return PortFromEnvironment("VANDREL_LINK_PORT");
}

class FarEnd
{
public:
    FarEnd()
    {
        const unsigned port = PortFromEnvironment("VANDREL_LINK_FAR_PORT");
        const std::string name = "\\\\.\\COM" + std::to_string(port);
        port_ = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
        if (port_ == INVALID_HANDLE_VALUE) {
            error_ = "cannot open " + name + " (error " + std::to_string(::GetLastError()) + ")";
            return;
        }
        DCB line{};
        line.DCBlength = sizeof line;
        ::GetCommState(port_, &line);
        line.BaudRate = CBR_9600;
        line.ByteSize = 8;
        line.Parity = NOPARITY;
        line.StopBits = ONESTOPBIT;
        line.fBinary = TRUE;
        line.fOutxCtsFlow = line.fOutxDsrFlow = line.fOutX = line.fInX = FALSE;
        line.fDtrControl = DTR_CONTROL_ENABLE;
        line.fRtsControl = RTS_CONTROL_ENABLE;
        ::SetCommState(port_, &line);
        // What an earlier case left on the line is not this one's.
        ::PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR);
    }
    ~FarEnd()
    {
        if (port_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(port_);
    }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    bool IsOpen() const { return port_ != INVALID_HANDLE_VALUE; }
    const std::string& ErrorText() const { return error_; }

    // Writes all of `bytes` (what the link will receive).
    void Write(std::string_view bytes)
    {
        timeouts(0, 0);
        while (!bytes.empty()) {
            DWORD written = 0;
            if (!::WriteFile(port_, bytes.data(), DWORD(bytes.size()), &written, nullptr))
                return;
            bytes.remove_prefix(written);
        }
    }
    // Everything the link has sent so far and not yet read; never waits.
    std::string ReadAvailable() { return read(65536, 0); }
    // At most `size` bytes the link has sent, waiting at most `ms` for the first of them.
    std::string Read(std::size_t size, int ms) { return read(size, ms); }

private:
    std::string read(std::size_t size, int ms)
    {
        // MAXDWORD, MAXDWORD, ms: return with what has come as soon as a byte is there, or
        // empty after ms; MAXDWORD, 0, 0: return at once.
        timeouts(MAXDWORD, ms);
        std::string bytes(size, '\0');
        DWORD count = 0;
        if (!::ReadFile(port_, bytes.data(), DWORD(size), &count, nullptr))
            count = 0;
        bytes.resize(count);
        return bytes;
    }
    void timeouts(DWORD interval, int ms)
    {
        COMMTIMEOUTS limits{};
        limits.ReadIntervalTimeout = interval;
        limits.ReadTotalTimeoutMultiplier = interval == MAXDWORD && ms > 0 ? MAXDWORD : 0;
        limits.ReadTotalTimeoutConstant = DWORD(ms);
        ::SetCommTimeouts(port_, &limits);
    }

    HANDLE port_ = INVALID_HANDLE_VALUE;
    std::string error_;
};

#else

// The COM port the link connects to: the test's own devices.ini maps it to the pseudo-terminal.
inline unsigned LinkPort()
{
    return 5;
}

class FarEnd
{
public:
    explicit FarEnd(podsim::Pty& pty) : pty_(pty) {}

    bool IsOpen() const { return pty_.IsOpen(); }
    const std::string& ErrorText() const { return pty_.ErrorText(); }

    void Write(std::string_view bytes) { pty_.Write(bytes); }
    std::string ReadAvailable() { return pty_.ReadAvailable(); }
    std::string Read(std::size_t size, int ms)
    {
        pollfd ready = {pty_.MasterFd(), POLLIN, 0};
        if (::poll(&ready, 1, ms) <= 0)
            return {};
        std::string bytes(size, '\0');
        const ssize_t count = ::read(pty_.MasterFd(), bytes.data(), size);
        bytes.resize(count > 0 ? std::size_t(count) : 0);
        return bytes;
    }

private:
    podsim::Pty& pty_;
};

#endif

} // namespace vandrel::test
