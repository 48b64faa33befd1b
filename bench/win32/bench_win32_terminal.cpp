// The Win32 terminal's history under a flood: lines of text handed to its session as the link
// delivers them (64 KiB at a time), until the history has passed its bounds several times.
// Prints, per display format, the process's memory per byte of the history's bound, the longest
// single delivery drawn (what holds the window: each one is drawn before the next, as when they
// come a paint interval apart) and the whole run's time. Figures only.
//   wine bench_win32_terminal.exe [MiB received per run, default 16] [line length...]
// (after `source scripts/wine-env.sh && wine_env_start`, or with DISPLAY= for the null driver).
//
//   wine bench_win32_terminal.exe --paced PORT FORMAT KIB shown|hidden [WINESERVER_PID]
// The window on a real line instead, shown or hidden (what the link and the session cost without
// the drawing): connected through its own Connect to COM PORT, behind which
// bench-terminal-paced.sh's device writes 4 KiB at once on the first CR it reads (the warm-up)
// and KIB KiB of crlf lines at 115200 baud on the second. Prints "figures OWN SERVER": the
// process's CPU, and the prefix's wineserver's (read from Linux's /proc through Wine's Z:
// drive), from the second CR until the history has settled, as shares of one core.
//   wine bench_win32_terminal.exe --screenshot FILE.bmp
// Saves the screen where the window lies, with a few lines in each format, as a BMP.

#include "FakeServices.h"
#include "platform/PlatformServices.h"
#include "session/PortArbiter.h"
#include "win32/Win32Program.h"
#include "win32/Win32TerminalWindow.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <psapi.h>
#include <sstream>
#include <string>
#include <vector>
#include <windows.h>

namespace {

using Clock = std::chrono::steady_clock;

double megabytes(std::size_t bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

std::size_t privateBytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    ::GetProcessMemoryInfo(::GetCurrentProcess(),
                           reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
    return counters.WorkingSetSize;
}

void pump()
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

// This process's CPU time, user and system, in ms.
double ownCpuMs()
{
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& time) {
        return static_cast<double>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) / 1e4;
}

// The CPU time, user and system, in ms, of the Linux process `pid`, read from /proc through
// Wine's drive of the root (where "self" would name the wineserver, which opens the file);
// negative when it cannot be read.
double linuxCpuMs(const std::string& pid)
{
    std::ifstream stat("Z:\\proc\\" + pid + "\\stat");
    std::string text;
    if (!std::getline(stat, text))
        return -1;
    // After the command's name in parentheses: state is field 3, utime 14, stime 15.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double user = 0, system = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            user = std::stod(field);
        else if (number == 15)
            system = std::stod(field);
    }
    // Linux counts in ticks of 10 ms on every architecture Wine runs on.
    return (user + system) * 10.0;
}

// Runs the event loop until `done`; a timer of the loop's own wakes it for conditions that
// turn true by time alone.
void await(const std::function<bool()>& done)
{
    auto wake = vandrel::Platform().Loop().CreateTimer([] {});
    wake->Start(50);
    while (!done())
        vandrel::Platform().Loop().ProcessEvents(true);
}

int runPaced(int port, int format, std::size_t kib, bool shown, const std::string& serverPid)
{
    using namespace vandrel;
    using W = win32::Win32TerminalWindow;
    constexpr std::int64_t kSettledMs = 500;
    test::FakeServices services;
    PortArbiter ports;
    win32::InitControls();
    W window;
    window.SetPortArbiter(ports);
    if (shown)
        window.Present();
    pump();
    ::SetWindowTextW(window.Control(W::kPortEdit), std::to_wstring(port).c_str());
    ::SendMessageW(window.Control(static_cast<W::Id>(W::kFormatRadio0 + format)), BM_CLICK, 0, 0);
    ::SendMessageW(window.Control(W::kConnectButton), BM_CLICK, 0, 0);
    if (!window.Session().IsConnected()) {
        std::fprintf(stderr, "COM%d could not be opened\n", port);
        return 2;
    }
    ::SetFocus(window.Control(W::kLineEdit));
    // Until everything is in and nothing changed for a while.
    const auto settle = [&](std::size_t size) {
        std::size_t seen = 0;
        std::int64_t changed = MonotonicMs();
        await([&] {
            const std::size_t now = window.Session().ReceivedBytes().size();
            if (now != seen) {
                seen = now;
                changed = MonotonicMs();
            }
            return seen >= size && MonotonicMs() - changed >= kSettledMs;
        });
    };
    // Warm up: fonts and the window's first drawing are not the stream's cost.
    window.Session().SendLine("W");
    settle(4096);
    window.Session().ClearHistory();
    pump();
    const std::int64_t start = MonotonicMs();
    const double ownBefore = ownCpuMs();
    const double serverBefore = serverPid.empty() ? -1 : linuxCpuMs(serverPid);
    window.Session().SendLine("G");
    settle(kib * 1024);
    const double elapsed = static_cast<double>(MonotonicMs() - start);
    const double own = ownCpuMs() - ownBefore;
    const double server = serverPid.empty() ? -1 : linuxCpuMs(serverPid) - serverBefore;
    std::printf("figures %.2f %.2f\n", 100.0 * own / elapsed,
                serverBefore < 0 ? -1.0 : 100.0 * server / elapsed);
    return 0;
}

// The window on the screen with a few lines in every format, saved as a 24-bit BMP of the
// screen's pixels where the window lies: how it looks, for a person to compare (under xvfb-run,
// Wine's X11 driver draws on the X server's screen).
int screenshot(const char* path)
{
    using namespace vandrel;
    using W = win32::Win32TerminalWindow;
    test::FakeServices services;
    win32::InitControls();
    W window;
    window.Present();
    const auto format = [&](int index) {
        ::SendMessageW(window.Control(static_cast<W::Id>(W::kFormatRadio0 + index)), BM_CLICK, 0,
                       0);
    };
    format(0);
    window.Session().SendLine("AT+VERSION?");
    window.Session().LineReceived("Pod 2.4 ready\r\nline two\r\n\x01\x7f\xe9\xb0\xdb end");
    format(1);
    window.Session().SendLine("V");
    window.Session().LineReceived(std::string("OK\r\x00\xff\x41", 6));
    format(3);
    window.Session().LineReceived("\xc1\x8d");
    for (int i = 0; i < 20; ++i) {
        vandrel::Platform().Loop().ProcessEvents(false);
        pump();
        ::RedrawWindow(window.Handle(), nullptr, nullptr,
                       RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
        ::Sleep(25);
    }
    RECT rect{};
    ::GetWindowRect(window.Handle(), &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const HDC screen = ::GetDC(nullptr);
    const HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    const HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    ::GdiFlush();
    const DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    const DWORD imageBytes = rowBytes * static_cast<DWORD>(height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    file.bfSize = file.bfOffBits + imageBytes;
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr)
        return 2;
    std::fwrite(&file, sizeof file, 1, out);
    std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out);
    std::fwrite(bits, imageBytes, 1, out);
    std::fclose(out);
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace vandrel;
    if (argc == 3 && std::string(argv[1]) == "--screenshot")
        return screenshot(argv[2]);
    if (argc >= 6 && std::string(argv[1]) == "--paced")
        return runPaced(std::atoi(argv[2]), std::atoi(argv[3]), std::strtoul(argv[4], nullptr, 10),
                        std::string(argv[5]) == "shown", argc > 6 ? argv[6] : "");
    const std::size_t total = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16) << 20;
    test::FakeServices services;
    win32::InitControls();
    const std::size_t before = privateBytes();
    std::printf("received %.0f MiB per format, history bound %.0f MB / %zu lines\n",
                megabytes(total), megabytes(win32::Win32TerminalWindow::kHistoryBounds.characters),
                win32::Win32TerminalWindow::kHistoryBounds.lines);
    std::printf("%-12s %10s %12s %12s %12s %10s\n", "format", "line", "peak MB", "B/history ch",
                "longest ms", "total s");
    const char* const names[] = {"8-bit ASCII", "8-bit hex"};
    // Lines of 40 characters and of 400: the line bound is met first, then the character bound.
    std::vector<std::size_t> lengths;
    for (int i = 2; i < argc; ++i)
        lengths.push_back(std::strtoul(argv[i], nullptr, 10));
    if (lengths.empty())
        lengths = {40, 400};
    for (const std::size_t lineLength : lengths) {
        for (int format = 0; format < 2; ++format) {
            win32::Win32TerminalWindow window;
            window.Present();
            window.Session().SetFormat(static_cast<DisplayFormat>(format));
            std::string line(lineLength - 1, 'x');
            line += '\r';
            std::string delivery;
            while (delivery.size() + line.size() <= 64 * 1024)
                delivery += line;
            std::size_t peak = 0;
            double longest = 0;
            const Clock::time_point start = Clock::now();
            for (std::size_t sent = 0; sent < total; sent += delivery.size()) {
                const Clock::time_point t0 = Clock::now();
                window.Session().LineReceived(delivery);
                // Drawn at once, as each delivery is when they come a paint interval apart (the
                // box's worst case: one pass for every 64 KiB).
                window.HistoryText();
                pump();
                longest = std::max(
                    longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                peak = std::max(peak, privateBytes());
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            const std::size_t grown = peak > before ? peak - before : 0;
            std::printf("%-12s %10zu %12.1f %12.1f %12.1f %10.1f\n", names[format], lineLength,
                        megabytes(grown),
                        static_cast<double>(grown) /
                            win32::Win32TerminalWindow::kHistoryBounds.characters,
                        longest, seconds);
            std::fflush(stdout);
        }
    }
    return 0;
}
