#include "platform/Console.h"

#include <windows.h>

namespace vandrel {

namespace {

HANDLE handleOf(ConsoleStream stream)
{
    return ::GetStdHandle(stream == ConsoleStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

} // namespace

bool IsTerminal(ConsoleStream stream)
{
    // Only a console handle has a console mode: files and pipes fail here.
    DWORD mode = 0;
    return ::GetConsoleMode(handleOf(stream), &mode) != FALSE;
}

std::optional<int> TerminalColumns(ConsoleStream stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(handleOf(stream), &info))
        return std::nullopt;
    // The visible window, not the buffer, which is often far wider.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns <= 0)
        return std::nullopt;
    return columns;
}

bool EnableInPlaceRedraw(ConsoleStream stream)
{
    const HANDLE handle = handleOf(stream);
    DWORD mode = 0;
    if (!::GetConsoleMode(handle, &mode))
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return true;
    // Consoles before Windows 10 refuse the flag.
    return ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}

} // namespace vandrel
