#include "platform/PortError.h"

#include "common/ByteText.h"
#include "platform/SerialPorts.h"

namespace vandrel {

std::string PortError::Text() const
{
    if (!IsError())
        return {};
    // The device may come from a file of the user's (devices.ini), control characters and all.
    return reason + " (" + PrintableText(device) + ")";
}

PortError PortError::Of(Cause cause, const std::string& device)
{
    SystemCode code = kCauseCodes.otherwise;
    if (cause == Cause::Missing)
        code = kCauseCodes.missing;
    else if (cause == Cause::Busy)
        code = kCauseCodes.busy;
    else if (cause == Cause::PermissionDenied)
        code = kCauseCodes.permissionDenied;
    return {cause, device, systemText(code)};
}

PortError PortError::LineFailed(SystemCode code, const std::string& device)
{
    return {Cause::InputOutput, device, systemText(code)};
}

namespace {

// "/dev/ttyUSB0 (FT232R USB UART, serial number A10K5B3J)", as a terminal may safely show it:
// the device chose its strings, escape sequences included.
std::string describe(const SerialPortInfo& port)
{
    std::string text = port.device;
    std::string details = port.description;
    if (!port.serialNumber.empty()) {
        if (!details.empty())
            details += ", ";
        details += "serial number " + port.serialNumber;
    }
    if (!details.empty())
        text += " (" + details + ")";
    return PrintableText(text);
}

} // namespace

std::string PortError::Help() const
{
    if (cause != Cause::Missing && cause != Cause::PermissionDenied)
        return {};
    std::string help;
    // This text is empty or ends its own line, so the list below starts on a fresh one.
    if (cause == Cause::PermissionDenied)
        help += permissionHelp(device);
    const std::vector<SerialPortInfo> ports = ListSerialPorts();
    if (ports.empty()) {
        help += "No serial ports were found on this computer.\n";
    } else {
        help += "Serial ports on this computer:\n";
        for (const SerialPortInfo& port : ports)
            help += "  " + describe(port) + "\n";
    }
    help += comNumbersHelp();
    return help;
}

} // namespace vandrel
