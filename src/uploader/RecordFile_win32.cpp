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
    // meanwhile. FILE_READ_DATA is what a byte-range lock asks of the handle (below).
    const UniqueHandle file(::CreateFileW(
        Widened(*local).c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid()) {
        error = SystemErrorText(::GetLastError());
        return false;
    }
    // The append's "end as it then is" holds for one process only where the system takes the
    // end and writes there in two steps (Wine does, on a Linux file): two stations appending at
    // once can then write over each other's line. So appenders take turns,
    // each holding a lock on one byte far past any line while it writes: a lock there keeps
    // readers (a summary) out of nothing.
    OVERLAPPED turn{};
    turn.Offset = MAXDWORD;
    turn.OffsetHigh = 0x7fffffff;
    if (!::LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn)) {
        error = SystemErrorText(::GetLastError());
        return false;
    }
    DWORD written = 0;
    const bool wrote =
        ::WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    const DWORD writeError = wrote ? ERROR_SUCCESS : ::GetLastError();
    const bool flushed = wrote && ::FlushFileBuffers(file.Get());
    const DWORD flushError = wrote && !flushed ? ::GetLastError() : ERROR_SUCCESS;
    ::UnlockFileEx(file.Get(), 0, 1, 0, &turn);
    if (!wrote) {
        error = SystemErrorText(writeError);
        return false;
    }
    if (written != line.size()) {
        error = "the disk took only part of the line";
        return false;
    }
    if (!flushed) {
        error = SystemErrorText(flushError);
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
