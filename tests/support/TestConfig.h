#pragma once

#include <QByteArray>
#include <QTemporaryDir>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vandrel::test {

// A configuration folder of the test's own: while it lives, XDG_CONFIG_HOME points at a fresh
// temporary folder, so the port and drive map the program reads is the test's, never the
// user's. Entries are written to the map file as plain INI lines. When the uploader under test
// is the Windows one (VANDREL_UPLOADER_WINDOWS, in the Wine prefix WINEPREFIX), ports and drives
// are also mapped the Windows way: as links in the prefix's dosdevices folder.
class TestConfig
{
public:
    TestConfig();
    ~TestConfig();

    TestConfig(const TestConfig&) = delete;
    TestConfig& operator=(const TestConfig&) = delete;

    void MapPort(unsigned port, const std::string& device);
    void MapDrive(char letter, const std::string& folder);
    // A folder inside the temporary one, created on demand; handy as a drive's root.
    std::string Folder(const std::string& name) const;
    // Writes `contents` to `relativePath` inside the temporary folder; returns the full path.
    std::string WriteFile(const std::string& relativePath, const std::string& contents) const;

private:
    void setValue(const char* group, const std::string& key, const std::string& value);
    void linkForWine(const std::string& name, const std::string& target);

    QTemporaryDir dir_;
    std::map<std::string, std::map<std::string, std::string>> entries_;
    std::vector<std::filesystem::path> wineLinks_;
    QByteArray previous_;
    bool hadPrevious_ = false;
};

} // namespace vandrel::test
