#include "TestConfig.h"

#include "platform/DeviceMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace vandrel::test {

TestConfig::TestConfig()
{
    hadPrevious_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    previous_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("config"))));
}

TestConfig::~TestConfig()
{
    if (hadPrevious_)
        qputenv("XDG_CONFIG_HOME", previous_);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

void TestConfig::setValue(const char* group, const std::string& key, const std::string& value)
{
    const QString file = QString::fromStdString(DeviceMap::ConfigFilePath());
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QLatin1String(group) + QLatin1Char('/') + QString::fromStdString(key),
                      QString::fromStdString(value));
    settings.sync();
}

void TestConfig::MapPort(unsigned port, const std::string& device)
{
    setValue("ports", std::to_string(port), device);
}

void TestConfig::MapDrive(char letter, const std::string& folder)
{
    setValue("drives", std::string(1, letter), folder);
}

std::string TestConfig::Folder(const std::string& name) const
{
    const QString path = dir_.filePath(QString::fromStdString(name));
    QDir().mkpath(path);
    return path.toStdString();
}

std::string TestConfig::WriteFile(const std::string& relativePath,
                                  const std::string& contents) const
{
    const QString path = dir_.filePath(QString::fromStdString(relativePath));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(contents.data(), static_cast<qint64>(contents.size()));
    return path.toStdString();
}

} // namespace vandrel::test
