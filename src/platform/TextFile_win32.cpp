#include "common/Errors.h"
#include "platform/DeviceMap.h"
#include "platform/TextFile.h"
#include "platform/UniqueHandle_win32.h"
#include "platform/WideText_win32.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <windows.h>

namespace vandrel {

// Names are UTF-8 and go to the system as UTF-16. A name that is not UTF-8 names no file: it is
// refused rather than decoded into the name of some other file.

namespace {

bool isUtf8(const std::string& text)
{
    return text.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                                 static_cast<int>(text.size()), nullptr, 0) > 0;
}

// The system's name for the file that `path` names through the drive map, or why there is none.
std::optional<std::wstring> systemName(const std::string& path, std::string& why)
{
    const std::optional<std::string> local = DeviceMap::TranslatePath(path);
    if (!local) {
        why = "The drive has no folder assigned";
        return std::nullopt;
    }
    if (!isUtf8(*local)) {
        why = "Its name is not valid UTF-8";
        return std::nullopt;
    }
    return Widened(*local);
}

// A file on a disk: not a folder, nor a device (NUL, CON, COM1), nor a pipe, any of which could
// never end or block for good.
bool isRegularFile(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION information{};
    return ::GetFileType(file) == FILE_TYPE_DISK &&
           ::GetFileInformationByHandle(file, &information) != 0 &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Opens an existing file, a folder included (so that it can be told apart from a file that
// is missing), sharing it with whoever else has it open.
UniqueHandle openExisting(const std::wstring& name, DWORD access)
{
    return UniqueHandle(::CreateFileW(name.c_str(), access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// ReadFile and WriteFile take at most a DWORD at a time.
constexpr DWORD kIoStep = 1024 * 1024;

} // namespace

bool IsExistingFile(const std::string& path)
{
    if (path.empty())
        return false;
    std::string why;
    const std::optional<std::wstring> name = systemName(path, why);
    if (!name)
        return false;
    const UniqueHandle file = openExisting(*name, FILE_READ_ATTRIBUTES);
    return file.IsValid() && isRegularFile(file.Get());
}

std::string ReadTextFile(const std::string& path)
{
    std::string why;
    const std::optional<std::wstring> name = systemName(path, why);
    if (!name)
        throw FileError("Cannot open file \"" + path + "\". " + why);
    const UniqueHandle file = openExisting(*name, GENERIC_READ);
    if (!file.IsValid())
        throw FileError("Cannot open file \"" + path + "\". " + SystemErrorText(::GetLastError()));

    const std::string failure = "Cannot read file \"" + path + "\". ";
    if (!isRegularFile(file.Get()))
        throw FileError(failure + "It is not a regular file");
    const auto tooLong = [&] {
        return FileError(failure + "It is longer than " +
                         std::to_string(kLongestTextFile / (1024 * 1024)) +
                         " MiB, far more than any firmware file");
    };
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size))
        throw FileError(failure + SystemErrorText(::GetLastError()));
    if (static_cast<std::uint64_t>(size.QuadPart) > kLongestTextFile)
        throw tooLong();

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    std::string buffer(65536, '\0');
    for (;;) {
        DWORD count = 0;
        if (!::ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                        nullptr))
            throw FileError(failure + SystemErrorText(::GetLastError()));
        if (count == 0)
            break;
        bytes.append(buffer.data(), count);
        // A file that grows while it is read is held to the same bound.
        if (bytes.size() > kLongestTextFile)
            throw tooLong();
    }
    return bytes;
}

void SaveFileBytes(const std::string& path, std::string_view bytes)
{
    std::string why;
    const std::optional<std::wstring> name = systemName(path, why);
    if (!name)
        throw FileError("Cannot create file \"" + path + "\". " + why);
    const UniqueHandle file(::CreateFileW(name->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        throw FileError("Cannot create file \"" + path + "\". " + SystemErrorText(::GetLastError()));
    while (!bytes.empty()) {
        const auto step = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kIoStep));
        DWORD count = 0;
        if (!::WriteFile(file.Get(), bytes.data(), step, &count, nullptr))
            throw FileError("Cannot write file \"" + path + "\". " + SystemErrorText(::GetLastError()));
        if (count == 0)
            throw FileError("Cannot write file \"" + path + "\". " + SystemErrorText(ERROR_WRITE_FAULT));
        bytes.remove_prefix(count);
    }
}

void ReplaceFileBytes(const std::string& path, std::string_view bytes)
{
    const std::string failure = "Cannot write file \"" + path + "\". ";
    std::string why;
    const std::optional<std::wstring> name = systemName(path, why);
    if (!name)
        throw FileError(failure + why);
    {
        const UniqueHandle existing = openExisting(*name, FILE_READ_ATTRIBUTES);
        if (existing.IsValid() && !isRegularFile(existing.Get()))
            throw FileError(failure + "It is not a regular file: only a regular file, or a new "
                                      "one, is written");
        const DWORD error = ::GetLastError();
        if (!existing.IsValid() && error != ERROR_FILE_NOT_FOUND)
            throw FileError(failure + SystemErrorText(error));
    }

    // Beside the file, on the same volume, so that the move is a rename.
    const std::size_t slash = name->find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"." : name->substr(0, slash);
    std::wstring temporary;
    UniqueHandle file;
    for (int attempt = 0; !file.IsValid(); ++attempt) {
        temporary = folder + L"\\.vandrel-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                    std::to_wstring(attempt) + L".tmp";
        file = UniqueHandle(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        const DWORD error = ::GetLastError();
        if (!file.IsValid() && (error != ERROR_FILE_EXISTS || attempt >= 100))
            throw FileError(failure + SystemErrorText(error));
    }
    const auto fail = [&](DWORD error) {
        file.Reset();
        ::DeleteFileW(temporary.c_str());
        return FileError(failure + SystemErrorText(error));
    };
    while (!bytes.empty()) {
        const auto step = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kIoStep));
        DWORD count = 0;
        if (!::WriteFile(file.Get(), bytes.data(), step, &count, nullptr))
            throw fail(::GetLastError());
        if (count == 0)
            throw fail(ERROR_WRITE_FAULT);
        bytes.remove_prefix(count);
    }
    if (!::FlushFileBuffers(file.Get()))
        throw fail(::GetLastError());
    file.Reset();
    if (!::MoveFileExW(temporary.c_str(), name->c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw fail(::GetLastError());
}

} // namespace vandrel
