#include "platform/DeviceMap.h"

#include <QSettings>
#include <QStandardPaths>
#include <QString>

namespace vandrel::DeviceMap {

namespace {

bool isDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool hasDriveLetter(const std::string& path)
{
    return path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':';
}

[[maybe_unused]] std::optional<std::string> lookUp(const QString& group, const QString& key)
{
    // A fresh QSettings per look-up: the map is read where it is used, so a map written while
    // the program runs is seen at the next connect.
    QSettings settings(QString::fromStdString(ConfigFilePath()), QSettings::IniFormat);
    const QVariant value = settings.value(group + QLatin1Char('/') + key);
    if (!value.isValid())
        return std::nullopt;
    const QString text = value.toString();
    if (text.isEmpty())
        return std::nullopt;
    return text.toLocal8Bit().toStdString();
}

} // namespace

std::string ConfigFilePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return (folder + QStringLiteral("/vandrel/devices.ini")).toLocal8Bit().toStdString();
}

std::optional<std::string> DeviceForPort(unsigned port)
{
    if (port == 0)
        return std::nullopt;
#ifdef Q_OS_WIN
    return "COM" + std::to_string(port);
#else
    if (auto mapped = lookUp(QStringLiteral("ports"), QString::number(port)))
        return mapped;
    return "/dev/ttyS" + std::to_string(port - 1);
#endif
}

std::optional<std::string> TranslatePath(const std::string& path)
{
#ifdef Q_OS_WIN
    return path;
#else
    if (!hasDriveLetter(path))
        return path;
    const QString drive = QString(QChar::fromLatin1(path[0])).toUpper();
    std::optional<std::string> root = lookUp(QStringLiteral("drives"), drive);
    if (!root)
        root = lookUp(QStringLiteral("drives"), drive.toLower());
    if (!root)
        return std::nullopt;

    std::string rest = path.substr(2);
    for (char& c : rest) {
        if (c == '\\')
            c = '/';
    }
    while (!root->empty() && root->back() == '/')
        root->pop_back();
    if (rest.empty() || rest.front() != '/')
        rest.insert(rest.begin(), '/');
    return *root + rest;
#endif
}

std::string FolderPart(const std::string& path)
{
    const std::size_t last = path.find_last_of("\\/:");
    if (last == std::string::npos)
        return {};
    return path.substr(0, last + 1);
}

} // namespace vandrel::DeviceMap
