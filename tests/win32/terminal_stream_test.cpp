// The terminal window on a real serial line: connected through its own Connect to a COM port
// of the Wine prefix, behind which the Pod simulator (with-podsim.sh) answers "V" with every
// byte from 0x00 to 0xFF, paced as a slow line sends them. The history shows them in each of
// the four display formats.

#include "FakeServices.h"
#include "WindowTesting.h"
#include "session/CodePage437.h"
#include "session/PortArbiter.h"
#include "win32/Win32TerminalWindow.h"
#include "win32/Win32Text.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace vandrel::win32 {
namespace {

using test::Checked;
using test::Click;
using test::Pump;
using T = Win32TerminalWindow;

constexpr std::size_t kStreamLength = 256;
// The history's mark for a control character (CR aside): the double vertical bar.
constexpr wchar_t kMarker = L'\u2551';

// Runs the event loop until `done`; the link's poll timer keeps it passing. The test's own time
// limit ends a wait that never ends.
void await(const std::function<bool()>& done)
{
    while (!done())
        Platform().Loop().ProcessEvents(true);
}

// Every stream byte as the history shows it in hexadecimal: two digits and a blank each.
std::wstring HexOfStream(int mask)
{
    std::wstring text;
    for (int byte = 0; byte < 256; ++byte) {
        wchar_t digits[4] = {};
        std::swprintf(digits, 4, L"%02X ", byte & mask);
        text += digits;
    }
    return text;
}

// Every stream byte as the history shows it as text: control characters marked, CR a line
// break, the printable ones themselves, and from 0x7F on what code page 437 draws.
std::wstring TextOfStream(int mask)
{
    std::wstring text;
    for (int byte = 0; byte < 256; ++byte) {
        const int c = byte & mask;
        if (c == '\r')
            text += L'\r';
        else if (c < 0x20)
            text += kMarker;
        else if (c < 0x7F)
            text += static_cast<wchar_t>(c);
        else if (c == 0x7F)
            text += L'\u2302';
        else
            text += static_cast<wchar_t>(Cp437ToUnicode(static_cast<unsigned char>(c)));
    }
    return text;
}

// Whether `history` is `expected` with further line breaks in it: the stream comes in pieces,
// where the reads happened to fall, and each piece is a line of its own. Nothing else may
// differ: no character lost, doubled or changed at a piece's edge.
::testing::AssertionResult ShowsUpToPieceBreaks(const std::wstring& history,
                                                const std::wstring& expected)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (at < expected.size() && history[i] == expected[at])
            ++at;
        else if (history[i] != L'\r')
            return ::testing::AssertionFailure()
                   << "differs at character " << at << " of the expected text (history "
                   << static_cast<unsigned>(history[i]) << ")";
    }
    if (at != expected.size())
        return ::testing::AssertionFailure()
               << "only " << at << " of " << expected.size() << " characters shown";
    return ::testing::AssertionSuccess();
}

struct FormatCase
{
    const char* name;
    T::Id radio;
    // The typed "V" as the history shows it.
    std::wstring sent;
    std::wstring received;
};

class TerminalStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* port = test::PodPort();
        if (port == nullptr)
            GTEST_SKIP() << "no Pod simulator (run through with-podsim.sh)";
        InitControls();
        window = std::make_unique<Win32TerminalWindow>();
        window->SetPortArbiter(ports);
        window->Present();
        Pump();
        test::SetText(control(T::kPortEdit), Latin1ToWide(port));
    }

    HWND control(T::Id id) const { return window->Control(id); }

    vandrel::test::FakeServices services;
    PortArbiter ports;
    std::unique_ptr<Win32TerminalWindow> window;
};

TEST_F(TerminalStreamTest, EveryByteShowsInEachFormat)
{
    Click(control(T::kConnectButton));
    ASSERT_TRUE(services.messages.empty()) << services.messages[0].text;
    ASSERT_TRUE(window->Session().IsConnected());
    EXPECT_EQ(WindowText(control(T::kConnectButton)), L"Disconnect");

    const FormatCase cases[] = {
        {"8-bit ASCII", T::kFormatRadio0, L"V", TextOfStream(0xFF)},
        {"8-bit hex", T::kFormatRadio1, L"56 ", HexOfStream(0xFF)},
        {"7-bit ASCII", T::kFormatRadio2, L"V", TextOfStream(0x7F)},
        {"7-bit hex", T::kFormatRadio3, L"56 ", HexOfStream(0x7F)},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        Click(control(c.radio));
        ASSERT_TRUE(Checked(control(c.radio)));
        // Esc in the line box empties the history and the received bytes.
        ::SetFocus(control(T::kLineEdit));
        test::PressKey(control(T::kLineEdit), VK_ESCAPE);
        ASSERT_EQ(window->HistoryText(), L"");

        test::SetText(control(T::kLineEdit), L"V");
        test::PressKey(control(T::kLineEdit), VK_RETURN);
        await([&] { return window->Session().ReceivedBytes().size() >= kStreamLength; });
        Pump();

        std::string stream;
        for (int byte = 0; byte < 256; ++byte)
            stream.push_back(static_cast<char>(byte));
        EXPECT_EQ(window->Session().ReceivedBytes(), stream);
        const std::wstring history = window->HistoryText();
        ASSERT_EQ(history.substr(0, c.sent.size() + 1), c.sent + L"\r");
        EXPECT_TRUE(ShowsUpToPieceBreaks(history.substr(c.sent.size() + 1), c.received));
    }
    EXPECT_TRUE(services.messages.empty()) << services.messages[0].text;
}

} // namespace
} // namespace vandrel::win32
