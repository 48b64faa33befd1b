#include "platform/SystemServices.h"

#include "common/ByteText.h"
#include "common/Errors.h"
#include "platform/DeviceMap.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace vandrel {

SystemServices::SystemServices()
{
    clock_.start();
}

void SystemServices::ShowMessage(const MessageBoxRequest& request)
{
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
}

std::optional<std::string> SystemServices::OpenFile(const OpenFileRequest&)
{
    return std::nullopt;
}

void SystemServices::Beep()
{
    std::fputc('\a', stderr);
}

Colour SystemServices::ButtonFaceColour()
{
    return Rgb(240, 240, 240);
}

std::uint32_t SystemServices::TickCount()
{
    return static_cast<std::uint32_t>(clock_.elapsed());
}

bool SystemServices::FileExists(const std::string& path)
{
    if (path.empty())
        return false;
    const std::optional<std::string> local = DeviceMap::TranslatePath(path);
    return local && QFileInfo(QString::fromLocal8Bit(*local)).isFile();
}

std::vector<std::string> SystemServices::LoadTextLines(const std::string& path)
{
    const std::optional<std::string> local = DeviceMap::TranslatePath(path);
    if (!local)
        throw FileError("Cannot open file \"" + path + "\". The drive has no folder assigned");
    QFile file(QString::fromLocal8Bit(*local));
    if (!file.open(QIODevice::ReadOnly))
        throw FileError("Cannot open file \"" + path + "\". " +
                        file.errorString().toLocal8Bit().toStdString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError("Cannot read file \"" + path + "\". " +
                        file.errorString().toLocal8Bit().toStdString());
    return SplitTextLines(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

} // namespace vandrel
