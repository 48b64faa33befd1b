// vandrel-demo-driver COM FIRMWARE.hex: a technician at the window that demo.cmd opened, driven
// from outside its process through the messages its controls answer: waits for the main window,
// types the COM number, presses Connect, presses Select File and answers the program's own file
// dialog with FIRMWARE.hex, presses PROGRAM and reads the status bar until the upload has ended,
// then closes the window. Prints what it saw (the port's status, the guidance, the upload bar)
// and exits 0 only when the upload was reported a success and the window's program ended. For
// the package's test of the demo (windows-package-test.sh).
//
// The window has no event another process can wait on for these steps, so each wait looks again
// every few tens of milliseconds until a deadline.
#include "win32/Win32MainWindow.h"

#include <chrono>
#include <commctrl.h>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <windows.h>

namespace {

using W = vandrel::win32::Win32MainWindow;
constexpr int kPortEdit = W::kPortEdit;
constexpr int kConnectButton = W::kConnectButton;
constexpr int kFileButton = W::kFileButton;
constexpr int kDoProgramBtn = W::kDoProgramBtn;
constexpr int kPathPanel = W::kPathPanel;
constexpr int kUploadBar = W::kUploadBar;
constexpr int kStatusBar = W::kStatusBar;
// The main window's class (src/win32/Win32MainWindow.cpp).
constexpr const wchar_t* kMainClass = L"VandrelMainForm";

bool awaited(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::wstring textOf(HWND window)
{
    wchar_t buffer[1024] = {};
    // WM_GETTEXT is carried across processes by the system, its buffer included.
    ::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer),
                          SMTO_ABORTIFHUNG, 5000, nullptr);
    return buffer;
}

// A part of the status bar of another process's window: SB_GETTEXTW writes into the caller's
// address space, which for another process means a buffer made in that process.
class RemoteText
{
public:
    explicit RemoteText(HWND window)
    {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window, &pid);
        process_ = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE |
                                     SYNCHRONIZE | PROCESS_QUERY_INFORMATION,
                                 FALSE, pid);
        if (process_ != nullptr)
            buffer_ = ::VirtualAllocEx(process_, nullptr, kBytes, MEM_COMMIT, PAGE_READWRITE);
    }
    ~RemoteText()
    {
        if (buffer_ != nullptr)
            ::VirtualFreeEx(process_, buffer_, 0, MEM_RELEASE);
        if (process_ != nullptr)
            ::CloseHandle(process_);
    }
    RemoteText(const RemoteText&) = delete;
    RemoteText& operator=(const RemoteText&) = delete;

    bool Ready() const { return buffer_ != nullptr; }
    HANDLE Process() const { return process_; }

    std::wstring StatusPart(HWND statusBar, int part) const
    {
        wchar_t text[kBytes / sizeof(wchar_t)] = {};
        ::WriteProcessMemory(process_, buffer_, text, kBytes, nullptr);
        ::SendMessageTimeoutW(statusBar, SB_GETTEXTW, part, reinterpret_cast<LPARAM>(buffer_),
                              SMTO_ABORTIFHUNG, 5000, nullptr);
        ::ReadProcessMemory(process_, buffer_, text, kBytes - sizeof(wchar_t), nullptr);
        return text;
    }

private:
    static constexpr SIZE_T kBytes = 2048;
    HANDLE process_ = nullptr;
    void* buffer_ = nullptr;
};

// A visible dialog (the file dialog, or a message box) of the window's thread.
HWND dialogOf(HWND window)
{
    struct Search
    {
        DWORD thread;
        HWND found;
    } search{::GetWindowThreadProcessId(window, nullptr), nullptr};
    ::EnumWindows(
        [](HWND candidate, LPARAM parameter) -> BOOL {
            auto* search = reinterpret_cast<Search*>(parameter);
            wchar_t name[32] = {};
            ::GetClassNameW(candidate, name, 32);
            if (::GetWindowThreadProcessId(candidate, nullptr) == search->thread &&
                ::IsWindowVisible(candidate) && std::wstring(name) == L"#32770") {
                search->found = candidate;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// What a click on a button hands its window: posted, as a click is, so that a step that runs a
// loop of its own (a dialog, the upload) does not hold the driver.
void press(HWND window, int id)
{
    ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(window, id)));
}

int failed(const char* step)
{
    std::fprintf(stderr, "demo-driver: %s\n", step);
    return 1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vandrel-demo-driver COM FIRMWARE.hex\n");
        return 64;
    }
    const std::wstring port = argv[1];
    const std::wstring firmware = argv[2];
    HWND window = nullptr;
    if (!awaited(
            [&] {
                window = ::FindWindowW(kMainClass, nullptr);
                return window != nullptr && ::IsWindowVisible(window);
            },
            std::chrono::seconds(60)))
        return failed("the demo opened no Vandrel window");
    std::printf("title: %ls\n", textOf(window).c_str());
    const RemoteText remote(window);
    if (!remote.Ready())
        return failed("cannot reach the window's process");
    const HWND statusBar = ::GetDlgItem(window, kStatusBar);

    ::SendMessageW(::GetDlgItem(window, kPortEdit), WM_SETTEXT, 0,
                   reinterpret_cast<LPARAM>(port.c_str()));
    press(window, kConnectButton);
    const bool connected =
        awaited([&] { return textOf(::GetDlgItem(window, kConnectButton)) == L"Disconnect"; },
                std::chrono::seconds(30));
    std::printf("port: %ls\n", remote.StatusPart(statusBar, 0).c_str());
    if (!connected)
        return failed("Connect did not connect");

    // The program's own way to take a file: its open dialog, answered as a user types a name.
    press(window, kFileButton);
    HWND dialog = nullptr;
    if (!awaited([&] { return (dialog = dialogOf(window)) != nullptr; }, std::chrono::seconds(30)))
        return failed("Select File opened no dialog");
    HWND name = ::GetDlgItem(dialog, 0x47C); // cmb13, the file name box of Windows' dialog
    if (name == nullptr)
        name = ::GetDlgItem(dialog, 0x480); // edt1, Wine's
    if (name == nullptr)
        return failed("the file dialog has no file name box");
    ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(firmware.c_str()));
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
    const bool chosen = awaited(
        [&] {
            const std::wstring path = textOf(::GetDlgItem(window, kPathPanel));
            return dialogOf(window) == nullptr && path.size() >= 10 &&
                   path.compare(path.size() - 10, 10, L"sample.hex") == 0;
        },
        std::chrono::seconds(30));
    std::printf("file: %ls\n", textOf(::GetDlgItem(window, kPathPanel)).c_str());
    if (!chosen)
        return failed("the dialog's file did not become the window's");

    press(window, kDoProgramBtn);
    // The upload has ended when the guidance says how, or a box tells of a failure.
    std::wstring guidance;
    HWND box = nullptr;
    const bool ended = awaited(
        [&] {
            guidance = remote.StatusPart(statusBar, 1);
            box = dialogOf(window);
            return guidance == L"Programming succeeded" || box != nullptr;
        },
        std::chrono::seconds(120));
    std::printf("guidance: %ls\n", guidance.c_str());
    std::printf("upload bar: %ld\n", static_cast<long>(::SendMessageW(
                                         ::GetDlgItem(window, kUploadBar), PBM_GETPOS, 0, 0)));
    if (box != nullptr) {
        HWND text = ::GetDlgItem(box, 0xFFFF); // a message box's text
        std::printf("box: %ls\n", text != nullptr ? textOf(text).c_str() : L"");
    }
    if (!ended || box != nullptr)
        return failed("the upload did not succeed");

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(remote.Process(), 60000) != WAIT_OBJECT_0)
        return failed("the window's program did not end when its window was closed");
    std::printf("window closed\n");
    return 0;
}
