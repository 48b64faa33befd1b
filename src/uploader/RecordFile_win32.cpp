#include "platform/DeviceMap.h"
#include "platform/UniqueHandle_win32.h"
#include "platform/WideText_win32.h"
#include "uploader/ProductionRecord.h"

namespace vandrel::uploader {

bool AppendRecordLine(const std::string& path, std::string_view line, std::string& error)
{
    const std::optional<std::string> local = DeviceMap::TranslatePath(path);
    if (!local) {
        error = "The drive has no folder assigned";
        return false;
    }
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end as it then is,
    // whoever else appends, so one write is one whole line. Others may read and append
    // meanwhile.
    const UniqueHandle file(::CreateFileW(Widened(*local).c_str(), FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        error = SystemErrorText(::GetLastError());
        return false;
    }
    DWORD written = 0;
    if (!::WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
        error = SystemErrorText(::GetLastError());
        return false;
    }
    if (written != line.size()) {
        error = "the disk took only part of the line";
        return false;
    }
    if (!::FlushFileBuffers(file.Get())) {
        error = SystemErrorText(::GetLastError());
        return false;
    }
    return true;
}

std::string HostName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &size))
        return {};
    return Narrowed(std::wstring_view(name, size));
}

} // namespace vandrel::uploader
