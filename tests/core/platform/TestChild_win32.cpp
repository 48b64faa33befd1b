#include "TestChild.h"
#include "platform/Signals.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace vandrel::test {

void UseBinaryStandardStreams()
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

namespace {

// Sends Ctrl+C to this process on a console of its own: Ctrl+C goes to every process of a
// console, and the test runner's must not get one. The C runtime's streams stay on the pipes
// they were given. Returns why it cannot, or nothing.
std::string sendOwnCtrlC()
{
    ::FreeConsole();
    if (!::AllocConsole())
        return "no console could be made (error " + std::to_string(::GetLastError()) + ")";
    if (const HWND window = ::GetConsoleWindow())
        ::ShowWindow(window, SW_HIDE);
    // Ctrl+Break can only be sent to a process group, which this process does not lead.
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
        return "GenerateConsoleCtrlEvent is not supported here (error " +
               std::to_string(::GetLastError()) + ")";
    return {};
}

HANDLE ctrlCSeen = nullptr;

BOOL WINAPI onCtrlC(DWORD consoleEvent)
{
    if (consoleEvent != CTRL_C_EVENT)
        return FALSE;
    ::SetEvent(ctrlCSeen);
    return TRUE;
}

} // namespace

std::vector<int> SendOwnEndRequests(std::string& why)
{
    why = sendOwnCtrlC();
    if (!why.empty())
        return {};
    return {EndSignal::Interrupt};
}

std::string InterruptState()
{
    ctrlCSeen = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Adding a handler leaves Ctrl+C as disabled as it was inherited.
    ::SetConsoleCtrlHandler(onCtrlC, TRUE);
    if (const std::string why = sendOwnCtrlC(); !why.empty())
        return "skip " + why;
    // An ignored Ctrl+C never comes: a second is far more than a delivered one takes.
    return ::WaitForSingleObject(ctrlCSeen, 1000) == WAIT_OBJECT_0 ? "caught" : "ignored";
}

bool PrintSignalState()
{
    return false;
}

} // namespace vandrel::test
