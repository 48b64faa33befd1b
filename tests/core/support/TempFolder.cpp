/*
 * Keeps one uniquely named folder per object under the system's temporary folder and deletes the
 * tree on destruction. The constructor settles root_ and path_; Folder and WriteFile join their
 * argument to root_, create the folders that are missing and return the result as text. PathText
 * and FileSystemPath are the two directions between that text and std::filesystem paths.
 */
#include "TempFolder.h"

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>

namespace vandrel::test {

namespace {

std::string uniqueName()
{
    // Seeded once per process; the clock is mixed in so that runs still differ where random_device
    // repeats its values.
    static std::mt19937_64 numbers(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = "vandrel-test-";
    for (int i = 0; i < 12; ++i)
        name += kDigits[numbers() % 36];
    return name;
}

} // namespace

std::string PathText(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path FileSystemPath(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

TempFolder::TempFolder()
{
    const std::filesystem::path parent = std::filesystem::temp_directory_path();
    // create_directory is false for a name that is taken: another test's folder.
    for (int attempt = 0; attempt < 100; ++attempt) {
        root_ = parent / uniqueName();
        if (std::filesystem::create_directory(root_)) {
            path_ = PathText(root_);
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made in " + PathText(parent));
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, since an exception leaving
    // a destructor would end the test program.
    std::filesystem::remove_all(root_, ignored);
}

std::string TempFolder::Folder(const std::string& relative) const
{
    const std::filesystem::path folder = (root_ / FileSystemPath(relative)).make_preferred();
    std::filesystem::create_directories(folder);
    return PathText(folder);
}

std::string TempFolder::WriteFile(const std::string& relative, std::string_view contents) const
{
    const std::filesystem::path file = (root_ / FileSystemPath(relative)).make_preferred();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Closing flushes the buffer, so the check below also catches a write that fails only then.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + PathText(file));
    return PathText(file);
}

} // namespace vandrel::test
