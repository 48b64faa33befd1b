// The terminal window under a flood on a real serial line: a COM port of the Wine prefix behind
// which the other end (with-flood.sh) writes 4 MiB of numbered 64-byte lines as fast as they are
// read, then "END". The history stays within its bounds however much passes through it, the
// window goes on handling what is posted to it meanwhile, and the port goes on being read to the
// last line.

#include "FakeServices.h"
#include "WindowTesting.h"
#include "session/PortArbiter.h"
#include "win32/Win32TerminalWindow.h"
#include "win32/Win32Text.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <psapi.h>
#include <string>
#include <windows.h>

namespace vandrel::win32 {
namespace {

using test::Checked;
using test::Click;
using T = Win32TerminalWindow;

// Runs the event loop until `done`; the test's own time limit ends a wait that never ends.
void await(const std::function<bool()>& done)
{
    while (!done())
        Platform().Loop().ProcessEvents(true);
}

// The process's working set.
std::size_t memoryInUse()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    return counters.WorkingSetSize;
}

// The number of the last whole numbered line in the history, -1 when there is none.
long lastLineNumber(const std::wstring& history)
{
    const std::size_t end = history.rfind(L'\r');
    if (end == std::wstring::npos || end < 64)
        return -1;
    const std::size_t start = history.rfind(L'\r', end - 1);
    const std::size_t first = start == std::wstring::npos ? 0 : start + 1;
    try {
        return std::stol(history.substr(first, 8));
    } catch (const std::exception&) {
        return -1;
    }
}

TEST(TerminalFloodTest, HistoryStaysBoundedAndTheWindowAnswers)
{
    const char* port = test::PodPort();
    if (port == nullptr)
        GTEST_SKIP() << "no flood (run through with-flood.sh)";
    vandrel::test::FakeServices services;
    PortArbiter ports;
    InitControls();
    auto window = std::make_unique<Win32TerminalWindow>();
    window->SetPortArbiter(ports);
    // The bounds as the user has them: 4 MiB of 64-byte lines pass the line bound 13 times.
    constexpr auto kLimit = T::kHistoryBounds.characters;
    constexpr auto kLines = static_cast<int>(T::kHistoryBounds.lines);
    const std::size_t memoryBefore = memoryInUse();
    window->Present();
    test::Pump();
    test::SetText(window->Control(T::kPortEdit), Latin1ToWide(port));
    Click(window->Control(T::kFormatRadio0));
    Click(window->Control(T::kConnectButton));
    ASSERT_TRUE(services.messages.empty()) << services.messages[0].text;
    ASSERT_TRUE(window->Session().IsConnected());

    std::size_t longest = 0;
    std::size_t largestMemory = memoryBefore;
    int mostLines = 0;
    bool ended = false;
    const auto check = [&] {
        const std::wstring history = window->HistoryText();
        longest = std::max(longest, history.size());
        mostLines = std::max(mostLines,
                             static_cast<int>(std::count(history.begin(), history.end(), L'\r')));
        ended = history.find(L"END") != std::wstring::npos;
        largestMemory = std::max(largestMemory, memoryInUse());
        return history;
    };
    // A quarter of the flood in, a click posted to the window is handled while it goes on.
    await([&] { return lastLineNumber(check()) >= 16384 || ended; });
    ASSERT_FALSE(ended) << "the flood ended before the click";
    ::PostMessageW(window->Control(T::kFormatRadio2), BM_CLICK, 0, 0);
    await([&] {
        check();
        return window->Session().Format() == kAscii7;
    });
    EXPECT_FALSE(ended) << "the click waited for the end of the flood";
    EXPECT_TRUE(Checked(window->Control(T::kFormatRadio2)));
    // And the port is read to its last line.
    await([&] {
        check();
        return ended;
    });
    EXPECT_LE(longest, static_cast<std::size_t>(kLimit));
    EXPECT_LE(mostLines, kLines);
    EXPECT_LE(window->Session().ReceivedBytes().size(), TerminalSession::kReceivedLimit);
    // What the history took, against the few MB it holds: a rich edit that kept every line
    // that passed through it, or held the 65,536 lines at once, took 260 MB and more.
    EXPECT_LT(largestMemory - memoryBefore, std::size_t{100} << 20)
        << "the process grew by " << ((largestMemory - memoryBefore) >> 20) << " MB";
    EXPECT_TRUE(services.messages.empty()) << services.messages[0].text;
}

} // namespace
} // namespace vandrel::win32
