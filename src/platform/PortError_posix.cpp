#include "platform/DeviceMap.h"
#include "platform/PortError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vandrel {

namespace {

// The group that owns the device, if it can be told.
std::string owningGroup(const std::string& device)
{
    struct stat status = {};
    if (::stat(device.c_str(), &status) != 0)
        return {};
    if (const struct group* owner = ::getgrgid(status.st_gid))
        return owner->gr_name;
    // A group id with no entry in the group database is given as digits, such as "1234", so the
    // advice still names a group.
    return std::to_string(status.st_gid);
}

} // namespace

std::string PortError::permissionHelp(const std::string& device)
{
    const std::string group = owningGroup(device);
    if (group.empty())
        return {};
    return device + " belongs to the group \"" + group +
           "\": your user must be a member of it (sudo adduser $USER " + group +
           ", then log in again).\n";
}

std::string PortError::systemText(SystemCode code)
{
    return std::strerror(code);
}

const PortError::CauseCodes PortError::kCauseCodes = {ENOENT, EBUSY, EACCES, EIO};

PortError PortError::FromSystemError(SystemCode error, const std::string& device)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return {Cause::Missing, device, std::strerror(error)};
    case EACCES:
    case EPERM:
        // A device the user may open that still refuses is held by somebody else.
        if (::faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) == 0)
            return Of(Cause::Busy, device);
        return {Cause::PermissionDenied, device, std::strerror(error)};
    case EBUSY:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EAGAIN:
        // A terminal in exclusive use, or a device whose lock another holder has.
        return Of(Cause::Busy, device);
    default:
        return {Cause::Other, device, std::strerror(error)};
    }
}

std::string PortError::comNumbersHelp()
{
    return "COM numbers lead to devices through " + DeviceMap::ConfigFilePath() +
           " (for example \"5=/dev/ttyUSB0\" under [ports]).";
}

} // namespace vandrel
