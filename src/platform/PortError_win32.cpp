#include "platform/PortError.h"
#include "platform/WideText_win32.h"

#include <windows.h>

namespace vandrel {

std::string PortError::permissionHelp(const std::string&)
{
    // Windows has no device groups: who may open a COM port is not the user's to change.
    return {};
}

std::string PortError::systemText(SystemCode code)
{
    return SystemErrorText(code);
}

// A COM port that another program has open is access denied to Windows itself, and so is one
// the user may not open.
const PortError::CauseCodes PortError::kCauseCodes = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
                                                      ERROR_ACCESS_DENIED, ERROR_IO_DEVICE};

PortError PortError::FromSystemError(SystemCode code, const std::string& device)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return {Cause::Missing, device, SystemErrorText(code)};
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // Serial drivers open a port for one handle at a time and refuse the next as access
        // denied: the port is there and is somebody else's for now.
        return {Cause::Busy, device, SystemErrorText(code)};
    default:
        return {Cause::Other, device, SystemErrorText(code)};
    }
}

std::string PortError::comNumbersHelp()
{
    return "Device Manager shows which COM number each adapter has, under \"Ports (COM & LPT)\".";
}

} // namespace vandrel
