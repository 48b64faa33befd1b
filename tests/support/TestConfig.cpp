#include "TestConfig.h"

#include "platform/DeviceMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace vandrel::test {

TestConfig::TestConfig()
{
    hadPrevious_ = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    previous_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("config"))));
}

TestConfig::~TestConfig()
{
    std::error_code ignored;
    for (const std::filesystem::path& link : wineLinks_)
        std::filesystem::remove(link, ignored);
    // Byte for byte, before the folder's own clean-up: that decodes names, and one that is not
    // valid UTF-8 would be left behind.
    std::filesystem::remove_all(QFile::encodeName(dir_.path()).toStdString(), ignored);
    if (hadPrevious_)
        qputenv("XDG_CONFIG_HOME", previous_);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

void TestConfig::setValue(const char* group, const std::string& key, const std::string& value)
{
    // Written as a person writes the file, byte for byte; the program's reader is under test.
    entries_[group][key] = value;
    std::string text;
    for (const auto& [section, pairs] : entries_) {
        text += "[" + section + "]\n";
        for (const auto& [name, entry] : pairs)
            text += name + "=" + entry + "\n";
    }
    const std::filesystem::path file(DeviceMap::ConfigFilePath());
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

void TestConfig::MapPort(unsigned port, const std::string& device)
{
    setValue("ports", std::to_string(port), device);
    linkForWine("com" + std::to_string(port), device);
}

void TestConfig::MapDrive(char letter, const std::string& folder)
{
    setValue("drives", std::string(1, letter), folder);
    linkForWine(std::string(1, static_cast<char>(std::tolower(letter))) + ":", folder);
}

void TestConfig::linkForWine(const std::string& name, const std::string& target)
{
    // Under Wine a COM port or a drive is a link in the prefix's dosdevices folder, as the
    // Windows programs see them: the same map, made the way Wine reads it.
    const QByteArray prefix = qgetenv("WINEPREFIX");
    if (prefix.isEmpty() || !qEnvironmentVariableIsSet("VANDREL_UPLOADER_WINDOWS"))
        return;
    const std::filesystem::path link =
        std::filesystem::path(prefix.toStdString()) / "dosdevices" / name;
    std::error_code ignored;
    std::filesystem::remove(link, ignored);
    std::filesystem::create_symlink(target, link);
    wineLinks_.push_back(link);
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
    // Byte for byte: a file name need not be valid UTF-8, and Qt's file classes would decode it.
    const std::filesystem::path path =
        std::filesystem::path(QFile::encodeName(dir_.path()).toStdString()) / relativePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
}

} // namespace vandrel::test
