// wine_wait_floor: what a whole-line upload's records cannot do without on Windows, and nothing
// else, for bench_uploader --windows to set the uploader under Wine against:
//
//   wine_wait_floor COMn RECORDS LINE_CHARS
//
// The port is opened for overlapped I/O with a read pending, as the uploader keeps one; then for
// each record the line, a wait of one 21 ms silence window on that read and a waitable timer,
// the checksum and the CR, and a second wait: 3 writes and 2 waits a record. Exit status 0 once
// every record has gone out, 1 when the port cannot be used. Nothing is printed: the benchmark
// counts the CPU of this process and of its prefix's wineserver.

#include <cstdlib>
#include <string>
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

constexpr LONGLONG kWindow100ns = 21 * 10'000;

bool writeAll(HANDLE port, const std::string& text, HANDLE event)
{
    OVERLAPPED write{};
    write.hEvent = event;
    DWORD count = 0;
    if (!::WriteFile(port, text.data(), static_cast<DWORD>(text.size()), nullptr, &write) &&
        ::GetLastError() != ERROR_IO_PENDING)
        return false;
    return ::GetOverlappedResult(port, &write, &count, TRUE) && count == text.size();
}

// One silence window: the pending read (a reply) or the timer, whichever comes first.
void waitWindow(HANDLE readEvent, HANDLE timer)
{
    LARGE_INTEGER due{};
    due.QuadPart = -kWindow100ns;
    ::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
    const HANDLE handles[] = {readEvent, timer};
    ::WaitForMultipleObjects(2, handles, FALSE, 22);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 4)
        return 2;
    const std::string device = std::string("\\\\.\\") + argv[1];
    const int records = std::atoi(argv[2]);
    const std::string line(static_cast<std::size_t>(std::atoi(argv[3])), 'A');
    const HANDLE port = ::CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return 1;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 5;
    ::SetCommTimeouts(port, &timeouts);
    ::timeBeginPeriod(1);
    const HANDLE readEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE writeEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr,
                                            CREATE_WAITABLE_TIMER_MANUAL_RESET |
                                                CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                            TIMER_ALL_ACCESS);
    if (timer == nullptr)
        timer = ::CreateWaitableTimerW(nullptr, TRUE, nullptr);
    char buffer[256];
    OVERLAPPED read{};
    read.hEvent = readEvent;
    if (!::ReadFile(port, buffer, sizeof buffer, nullptr, &read) &&
        ::GetLastError() != ERROR_IO_PENDING)
        return 1;
    const std::string checksum = "6E";
    const std::string cr = "\r";
    for (int r = 0; r < records; ++r) {
        if (!writeAll(port, line, writeEvent))
            return 1;
        waitWindow(readEvent, timer);
        if (!writeAll(port, checksum, writeEvent) || !writeAll(port, cr, writeEvent))
            return 1;
        waitWindow(readEvent, timer);
    }
    ::CancelIoEx(port, nullptr);
    ::CloseHandle(port);
    ::timeEndPeriod(1);
    return 0;
}
