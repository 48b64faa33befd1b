#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vandrel::test {

// A folder of the test's own in the system's temporary folder, removed with everything in it
// when the object goes, so that tests running side by side never share a file. Its paths are
// the program's kind of names: bytes, UTF-8 on Windows.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }

    // `relative` ("/" between its parts) inside the folder, created with its parents.
    std::string Folder(const std::string& relative) const;
    // Writes `contents` byte for byte to `relative` inside the folder, creating the folders on
    // its way, and returns the file's path.
    std::string WriteFile(const std::string& relative, std::string_view contents) const;

private:
    std::filesystem::path root_;
    std::string path_;
};

// A std::filesystem path as the program names files, and back.
std::string PathText(const std::filesystem::path& path);
std::filesystem::path FileSystemPath(const std::string& text);

} // namespace vandrel::test
