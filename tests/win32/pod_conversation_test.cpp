// The windows and a Pod at the other end of a real serial line: the simulator on a
// pseudo-terminal that the Wine prefix maps as a COM port (with-podsim.sh).

#include "FakeServices.h"
#include "WindowTesting.h"
#include "session/PortArbiter.h"
#include "win32/Win32MainWindow.h"
#include "win32/Win32TerminalWindow.h"
#include "win32/Win32Text.h"

#include <commctrl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace vandrel::win32 {
namespace {

using test::Click;
using test::Pump;
using W = Win32MainWindow;
using T = Win32TerminalWindow;

// What the simulator says to "H", as a pane row and as the history's text.
constexpr const wchar_t* kGreetingRow = L"Pod simulator ready";

// Runs the event loop until `done`; the links' poll timers keep it passing. The test's own
// time limit ends a wait that never ends.
void await(const std::function<bool()>& done)
{
    while (!done())
        Platform().Loop().ProcessEvents(true);
}

class PodConversationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* port = test::PodPort();
        if (port == nullptr)
            GTEST_SKIP() << "no Pod simulator (run through with-podsim.sh)";
        portText = Latin1ToWide(port);
        InitControls();
        terminal = std::make_unique<Win32TerminalWindow>();
        window = std::make_unique<Win32MainWindow>();
        window->SetPortArbiter(ports);
        terminal->SetPortArbiter(ports);
        window->SetTerminalWindow(terminal.get());
        ::ShowWindow(window->Handle(), SW_SHOWNORMAL);
        ::SetForegroundWindow(window->Handle());
        Pump();
    }

    vandrel::test::FakeServices services;
    PortArbiter ports;
    std::unique_ptr<Win32TerminalWindow> terminal;
    std::unique_ptr<Win32MainWindow> window;
    std::wstring portText;
};

TEST_F(PodConversationTest, GreetingIsAnsweredInBothWindowsOverOnePort)
{
    // The main window connects and greets; the reply shows in the Received pane.
    test::SetText(window->Control(W::kPortEdit), portText);
    Click(window->Control(W::kConnectButton));
    ASSERT_TRUE(services.messages.empty()) << services.messages[0].text;
    ASSERT_TRUE(window->Session().Connected());
    EXPECT_EQ(WindowText(window->Control(W::kConnectButton)), L"Disconnect");
    Click(window->Control(W::kGreetButton));
    await([&] {
        return WindowText(window->Control(W::kReceivedMemo)).find(kGreetingRow) !=
               std::wstring::npos;
    });
    EXPECT_NE(WindowText(window->Control(W::kSentMemo)).find(L"H"), std::wstring::npos);

    // F6, and the terminal takes the port over: the main window lets it go.
    test::PressKey(window->Control(W::kPortEdit), VK_F6);
    ASSERT_TRUE(::IsWindowVisible(terminal->Handle()));
    Click(terminal->Control(T::kFormatRadio0));
    test::SetText(terminal->Control(T::kPortEdit), portText);
    Click(terminal->Control(T::kConnectButton));
    ASSERT_TRUE(services.messages.empty()) << services.messages[0].text;
    EXPECT_TRUE(terminal->Session().IsConnected());
    EXPECT_FALSE(window->Session().Connected());
    EXPECT_EQ(WindowText(window->Control(W::kConnectButton)), L"Connect");
    EXPECT_EQ(WindowText(terminal->Control(T::kConnectButton)), L"Disconnect");

    ::SetFocus(terminal->Control(T::kLineEdit));
    test::SetText(terminal->Control(T::kLineEdit), L"H");
    test::PressKey(terminal->Control(T::kLineEdit), VK_RETURN);
    await([&] { return terminal->HistoryText().find(kGreetingRow) != std::wstring::npos; });
    EXPECT_EQ(terminal->HistoryText().substr(0, 2), L"H\r");
}

} // namespace
} // namespace vandrel::win32
