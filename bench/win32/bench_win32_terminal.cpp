// The Win32 terminal's history under a flood: lines of text handed to its session as the link
// delivers them (64 KiB at a time), until the history has passed its bounds several times.
// Prints, per display format, the process's memory per byte of the history's bound, the longest
// single delivery (what holds the window) and the time spent dropping old lines. Figures only.
//   wine bench_win32_terminal.exe [MiB received per run, default 16] [line length...]
// (after `source scripts/wine-env.sh && wine_env_start`, or with DISPLAY= for the null driver).

#include "FakeServices.h"
#include "win32/Win32Program.h"
#include "win32/Win32TerminalWindow.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <psapi.h>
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

} // namespace

int main(int argc, char** argv)
{
    using namespace vandrel;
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
