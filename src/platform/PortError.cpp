#include "platform/PortError.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace vandrel {

std::string PortError::Text() const
{
    if (!IsError())
        return {};
    return reason + " (" + device + ")";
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
