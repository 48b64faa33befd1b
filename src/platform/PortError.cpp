#include "platform/PortError.h"

#include "platform/DeviceMap.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>

namespace vandrel {

std::string PortError::Text() const
{
    if (!IsError())
        return {};
    return reason + " (" + device + ")";
}

namespace {

// "/dev/ttyUSB0 (FT232R USB UART, serial number A10K5B3J)".
std::string describe(const QSerialPortInfo& port)
{
    std::string text = port.systemLocation().toLocal8Bit().toStdString();
    std::string details = port.description().toStdString();
    if (!port.serialNumber().isEmpty()) {
        if (!details.empty())
            details += ", ";
        details += "serial number " + port.serialNumber().toStdString();
    }
    if (!details.empty())
        text += " (" + details + ")";
    return text;
}

// The group that owns the device, if it can be told.
std::string owningGroup(const std::string& device)
{
    struct stat status = {};
    if (::stat(device.c_str(), &status) != 0)
        return {};
    if (const struct group* owner = ::getgrgid(status.st_gid))
        return owner->gr_name;
    return std::to_string(status.st_gid);
}

} // namespace

std::string PortError::Help() const
{
    if (cause != Cause::Missing && cause != Cause::PermissionDenied)
        return {};
    std::string help;
    if (cause == Cause::PermissionDenied) {
        const std::string group = owningGroup(device);
        if (!group.empty())
            help += device + " belongs to the group \"" + group +
                    "\": your user must be a member of it (sudo adduser $USER " + group +
                    ", then log in again).\n";
    }
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    if (ports.isEmpty()) {
        help += "No serial ports were found on this computer.\n";
    } else {
        help += "Serial ports on this computer:\n";
        for (const QSerialPortInfo& port : ports)
            help += "  " + describe(port) + "\n";
    }
    help += "COM numbers lead to devices through " + DeviceMap::ConfigFilePath() +
            " (for example \"5=/dev/ttyUSB0\" under [ports]).";
    return help;
}

PortError PortError::Of(Cause cause, const std::string& device)
{
    int code = EIO;
    switch (cause) {
    case Cause::Missing:
        code = ENOENT;
        break;
    case Cause::Busy:
        code = EBUSY;
        break;
    case Cause::PermissionDenied:
        code = EACCES;
        break;
    case Cause::None:
    case Cause::InputOutput:
    case Cause::Other:
        break;
    }
    return {cause, device, std::strerror(code)};
}

PortError PortError::FromOpen(const QSerialPort& port, const std::string& device)
{
    const QFileInfo file(QString::fromLocal8Bit(device));
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return {Cause::Missing, device, port.errorString().toLocal8Bit().toStdString()};
    case QSerialPort::PermissionError:
        if (file.exists() && file.isReadable() && file.isWritable())
            return Of(Cause::Busy, device);
        return {Cause::PermissionDenied, device, port.errorString().toLocal8Bit().toStdString()};
    default:
        return {Cause::Other, device, port.errorString().toLocal8Bit().toStdString()};
    }
}

} // namespace vandrel
