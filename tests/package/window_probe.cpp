// vandrel-window-probe PROGRAM.exe: starts a window program as Explorer would, waits until its
// window is up and idle, closes it as the user's close box does, and waits for the program to end.
// (Its icons cannot be read from another process under Wine, which keeps a class's icons in the
// process that registered it: tests/win32's themed window test draws them in their own.) Prints the
// window's title and the program's exit code; exits 0 only when all of that happened. For the
// installed package's test (windows-package-test.sh).
#include <cstdio>
#include <string>
#include <windows.h>

namespace {

struct Found
{
    DWORD process;
    HWND window;
};

BOOL CALLBACK findWindow(HWND window, LPARAM parameter)
{
    auto* found = reinterpret_cast<Found*>(parameter);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == found->process && ::IsWindowVisible(window) &&
        ::GetWindow(window, GW_OWNER) == nullptr) {
        found->window = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vandrel-window-probe PROGRAM.exe\n");
        return 64;
    }
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &child)) {
        std::fprintf(stderr, "probe: cannot start the program (error %lu)\n", ::GetLastError());
        return 1;
    }
    // Idle: it has made its window and waits for input.
    if (::WaitForInputIdle(child.hProcess, 60000) != 0) {
        std::fprintf(stderr, "probe: the program did not come to wait for input\n");
        ::TerminateProcess(child.hProcess, 1);
        return 1;
    }
    Found found{child.dwProcessId, nullptr};
    ::EnumWindows(findWindow, reinterpret_cast<LPARAM>(&found));
    if (found.window == nullptr) {
        std::fprintf(stderr, "probe: the program shows no window\n");
        ::TerminateProcess(child.hProcess, 1);
        return 1;
    }
    wchar_t title[256] = {};
    ::GetWindowTextW(found.window, title, 256);
    std::printf("title: %ls\n", title);
    ::PostMessageW(found.window, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(child.hProcess, 60000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "probe: the program did not end when its window was closed\n");
        ::TerminateProcess(child.hProcess, 1);
        return 1;
    }
    DWORD exitCode = 0;
    ::GetExitCodeProcess(child.hProcess, &exitCode);
    std::printf("exit code: %lu\n", exitCode);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    return exitCode == 0 ? 0 : 1;
}
