#pragma once

#include <cstdint>
#include <string>

namespace vandrel {

// Why a serial port could not be opened or kept: the cause in the system's words and the
// device it concerns. Every text the program shows about a failed port is made here, so the
// window and the uploader say the same thing, e.g. "No such file or directory (/dev/ttyS4)".
struct PortError
{
    enum class Cause
    {
        None,
        Missing,          // the device (or the COM number's mapping) does not exist
        Busy,             // another program, or the other window, holds it
        PermissionDenied, // the user may not open it
        InputOutput,      // it opened but cannot be read
        Flooded,          // it sent (or asked) more than any Pod does, and was let go
        Other,
    };

    Cause cause = Cause::None;
    // The device path, or "COMn" when the number leads to no device at all.
    std::string device;
    // The cause as the system words it, e.g. "Device or resource busy".
    std::string reason;

    bool IsError() const { return cause != Cause::None; }
    // "reason (device)"; empty when there is no error.
    std::string Text() const;
    // What helps a user on from a port that is missing or may not be opened, as lines: the
    // serial ports this computer has, the file that maps COM numbers to them, and for a
    // permission failure the group the user must belong to. Empty for other causes.
    std::string Help() const;

    // The system's error number: errno on POSIX, GetLastError() on Windows.
#ifdef _WIN32
    using SystemCode = std::uint32_t;
#else
    using SystemCode = int;
#endif

    // A cause of the program's own finding, worded as the system words its error number.
    static PortError Of(Cause cause, const std::string& device);
    // The system's error `code` from opening or claiming `device`, with the system's text for
    // it. POSIX: a device that another program holds exclusively may be reported like one the
    // user may not open; the two are told apart here, since the cure differs. Windows: a COM
    // port that another program has open refuses a second open as access denied: that is Busy.
    static PortError FromSystemError(SystemCode code, const std::string& device);
    // A device that was open and failed (it vanished, or reading or writing failed) with the
    // system's error `code`.
    static PortError LineFailed(SystemCode code, const std::string& device);

private:
    // The system's own text for its error `code`.
    static std::string systemText(SystemCode code);
    // The system's error codes that stand for the causes of the program's own finding.
    struct CauseCodes
    {
        SystemCode missing;
        SystemCode busy;
        SystemCode permissionDenied;
        SystemCode otherwise;
    };
    static const CauseCodes kCauseCodes;
    // The system's own advice for a device the user may not open, as lines; empty when it has
    // none.
    static std::string permissionHelp(const std::string& device);
    // Where COM numbers lead on this system, as the last line of Help().
    static std::string comNumbersHelp();
};

} // namespace vandrel
