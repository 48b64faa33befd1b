#include "FakeServices.h"
#include "WindowTesting.h"
#include "session/CodePage437.h"
#include "win32/Win32TerminalWindow.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <richedit.h>

namespace vandrel::win32 {
namespace {

using test::Checked;
using test::Click;
using test::ClientSize;
using test::PlaceOf;
using test::Pump;
using T = Win32TerminalWindow;

// A control and its place in the client area.
struct Placed
{
    T::Id id;
    RECT rect;
};

// The numbers are left, top, width and height, at the client size the window starts with. The port
// box shows it: with 40 and 33 as left and right it would end before it begins.
const Placed kDesign[] = {
    {T::kLabel1, Rect(8, 8, 33, 21)},           {T::kLabel2, Rect(88, 8, 57, 21)},
    {T::kLineEdit, Rect(8, 302, 990, 21)},      {T::kMainRich, Rect(8, 40, 990, 255)},
    {T::kPortEdit, Rect(40, 8, 33, 21)},        {T::kBaudCombo, Rect(144, 8, 97, 21)},
    {T::kConnectButton, Rect(250, 8, 113, 21)}, {T::kFormatRadios, Rect(564, 0, 321, 33)},
    {T::kButton1, Rect(892, 8, 105, 21)},
};

// RECT has no comparison of its own, and text makes a failure readable. The corners are turned
// back into a size, so Rect(40, 8, 33, 21) gives "{40,8,33,21}".
std::string describe(const RECT& r)
{
    return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top) + "}";
}

class TerminalWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InitControls();
        window = std::make_unique<Win32TerminalWindow>();
    }

    HWND control(T::Id id) const { return window->Control(id); }
    // Kept out of SetUp because one test checks that a new window is hidden. Pumping lets the
    // messages that showing causes be handled before keys or focus follow.
    void present()
    {
        window->Present();
        Pump();
    }
    // The colour of the history's character at `index`.
    COLORREF colourAt(int index) const
    {
        // The end is exclusive, so this selects exactly one character. The method is const but
        // moves the history's selection, which EM_GETCHARFORMAT needs to answer for that
        // character.
        CHARRANGE range{index, index + 1};
        ::SendMessageW(control(T::kMainRich), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
        CHARFORMAT2W format{};
        // The rich edit control tells the versions of this structure apart by its size, so it has
        // to be set before the message is sent.
        format.cbSize = sizeof format;
        ::SendMessageW(control(T::kMainRich), EM_GETCHARFORMAT, SCF_SELECTION,
                       reinterpret_cast<LPARAM>(&format));
        return format.crTextColor;
    }

    // What the history's box holds now, as HistoryText() but without bringing it up to date
    // first: what the user sees.
    std::wstring boxText() const
    {
        const HWND box = control(T::kMainRich);
        GETTEXTLENGTHEX length{GTL_DEFAULT | GTL_NUMCHARS, 1200};
        const auto size = static_cast<LONG>(
            ::SendMessageW(box, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0));
        std::wstring text(static_cast<std::size_t>(size) + 1, L'\0');
        TEXTRANGEW range{{0, size}, text.data()};
        text.resize(static_cast<std::size_t>(
            ::SendMessageW(box, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range))));
        return text;
    }
    // Runs the event loop until `done`; the window's paint timer wakes it. The test's own time
    // limit ends a wait that never ends.
    static void await(const std::function<bool()>& done)
    {
        while (!done())
            Platform().Loop().ProcessEvents(true);
    }
    // Whether the box's last line is in view.
    bool showsItsEnd() const
    {
        const HWND box = control(T::kMainRich);
        const auto lines = ::SendMessageW(box, EM_GETLINECOUNT, 0, 0);
        RECT client{};
        ::GetClientRect(box, &client);
        POINTL end{};
        ::SendMessageW(box, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&end),
                       ::SendMessageW(box, EM_LINEINDEX, lines - 1, 0));
        const auto y = end.y;
        return lines > 1 && y >= 0 && y < client.bottom;
    }

    // Declared before the window so that it exists when the window is built and is still there
    // while the window is destroyed.
    vandrel::test::FakeServices services;
    std::unique_ptr<Win32TerminalWindow> window;
};

TEST_F(TerminalWindowTest, ControlsLieAtTheirDesignPlacesAndFollowTheirAnchors)
{
    EXPECT_EQ(ClientSize(window->Handle()).cx, T::kClientWidth);
    EXPECT_EQ(ClientSize(window->Handle()).cy, T::kClientHeight);
    for (const Placed& placed : kDesign) {
        SCOPED_TRACE(placed.id);
        EXPECT_EQ(describe(PlaceOf(control(placed.id))), describe(placed.rect));
    }
    // 100 narrower and 40 higher: the history takes both changes (990 to 890, 255 to 295), the
    // line box moves down from 302 to 342, and the button and the format group move left by 100.
    // The port box stays.
    test::ResizeClient(window->Handle(), T::kClientWidth - 100, T::kClientHeight + 40);
    EXPECT_EQ(describe(PlaceOf(control(T::kPortEdit))), describe(Rect(40, 8, 33, 21)));
    EXPECT_EQ(describe(PlaceOf(control(T::kMainRich))), describe(Rect(8, 40, 890, 295)));
    EXPECT_EQ(describe(PlaceOf(control(T::kLineEdit))), describe(Rect(8, 342, 890, 21)));
    EXPECT_EQ(describe(PlaceOf(control(T::kButton1))), describe(Rect(792, 8, 105, 21)));
    EXPECT_EQ(describe(PlaceOf(control(T::kFormatRadios))), describe(Rect(464, 0, 321, 33)));
    // Not below the smallest size.
    test::ResizeClient(window->Handle(), 300, 50);
    EXPECT_EQ(ClientSize(window->Handle()).cx, T::kMinClientWidth);
    EXPECT_EQ(ClientSize(window->Handle()).cy, T::kMinClientHeight);
}

TEST_F(TerminalWindowTest, StartsHiddenWithTheSessionsChoices)
{
    EXPECT_FALSE(::IsWindowVisible(window->Handle()));
    EXPECT_FALSE(window->Session().IsShown());
    EXPECT_EQ(WindowText(window->Handle()), L" ");
    EXPECT_EQ(WindowText(control(T::kConnectButton)), L"Connect");
    EXPECT_EQ(WindowText(control(T::kPortEdit)), L"5");
    EXPECT_EQ(WindowText(control(T::kBaudCombo)), L"9600");
    EXPECT_EQ(::SendMessageW(control(T::kBaudCombo), CB_GETCOUNT, 0, 0),
              static_cast<LRESULT>(TerminalSession::kBaudRates.size()));
    // The cast relies on the four radio ids being consecutive. Comparing each of them also proves
    // that no second one is checked.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Checked(control(static_cast<T::Id>(T::kFormatRadio0 + i))),
                  i == TerminalSession::kInitialFormat);
    // 12 pixels at 96 dpi: 9 points, 180 twips.
    CHARFORMAT2W font{};
    font.cbSize = sizeof font;
    ::SendMessageW(control(T::kMainRich), EM_GETCHARFORMAT, SCF_DEFAULT,
                   reinterpret_cast<LPARAM>(&font));
    EXPECT_STREQ(font.szFaceName, L"Terminal");
    EXPECT_EQ(font.yHeight, 180);
    EXPECT_STREQ(test::FontOf(control(T::kButton1)).lfFaceName, L"MS Sans Serif");
}

TEST_F(TerminalWindowTest, FormatChoiceReachesTheSession)
{
    struct Case
    {
        T::Id radio;
        DisplayFormat format;
    };
    // Each case differs from the one before it, so from the second on a click without effect
    // cannot pass.
    for (const Case c : {Case{T::kFormatRadio0, kAscii8}, Case{T::kFormatRadio3, kHex7},
                         Case{T::kFormatRadio2, kAscii7}, Case{T::kFormatRadio1, kHex8}}) {
        Click(control(c.radio));
        EXPECT_EQ(window->Session().Format(), c.format);
        EXPECT_TRUE(Checked(control(c.radio)));
    }
}

TEST_F(TerminalWindowTest, LinesShowInCodePage437InTheirColours)
{
    present();
    Click(control(T::kFormatRadio0));
    // Typed and sent with Enter: blue, and left selected in the box.
    ::SetFocus(control(T::kLineEdit));
    // U+00E9 goes out as the byte 0xE9, which code page 437 draws as another character. The line
    // box and the history therefore differ in the third place.
    test::SetText(control(T::kLineEdit), L"AT\u00e9");
    test::PressKey(control(T::kLineEdit), VK_RETURN);
    // A reply with every upper-half byte: black.
    window->Session().LineReceived("R" + test::UpperHalfBytes());
    std::wstring expected =
        L"AT" + std::wstring(1, static_cast<wchar_t>(Cp437ToUnicode(0xE9))) + L"\rR";
    for (int c = 0x80; c <= 0xFF; ++c)
        expected.push_back(static_cast<wchar_t>(Cp437ToUnicode(static_cast<unsigned char>(c))));
    EXPECT_EQ(window->HistoryText(), expected);
    EXPECT_EQ(colourAt(0), RGB(0, 0, 255));
    // Characters 0 to 2 are the typed line, 3 is the line break and 4 the "R", so 5 is the reply's
    // first upper-half byte.
    EXPECT_EQ(colourAt(5), RGB(0, 0, 0));
    // Starting values unlike the expected 0 and 3, so that a message nobody answers fails the
    // test.
    DWORD start = 1, end = 0;
    ::SendMessageW(control(T::kLineEdit), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 3u);
    // In hexadecimal, the bytes as received.
    Click(control(T::kFormatRadio1));
    window->Session().LineReceived("\xff\r");
    // What was shown before stays as it was, so the new text starts at the old length. The leading
    // break separates the lines; the received CR shows as 0D and breaks nothing.
    EXPECT_EQ(window->HistoryText().substr(expected.size()), L"\rFF 0D ");
}

TEST_F(TerminalWindowTest, HistoryKeepsItsNewestLinesWithinTheLimit)
{
    // Each line takes 8 characters and a break, so 40 of them need 359 and at most 11 fit (98
    // characters). Counting from 100 keeps the lines equally long.
    window->SetHistoryLimit(100);
    Click(control(T::kFormatRadio0));
    for (int i = 0; i < 40; ++i)
        window->Session().LineReceived("line " + std::to_string(100 + i));
    const std::wstring history = window->HistoryText();
    EXPECT_LE(history.size(), 100u);
    // Whole lines went from the top; the newest is there.
    EXPECT_EQ(history.substr(0, 4), L"line");
    EXPECT_EQ(history.substr(history.size() - 8), L"line 139");
    // A line longer than the limit keeps its end.
    window->Session().LineReceived(std::string(150, 'x') + "END");
    EXPECT_LE(window->HistoryText().size(), 100u);
    EXPECT_EQ(window->HistoryText().substr(window->HistoryText().size() - 3), L"END");
}

TEST_F(TerminalWindowTest, HistoryKeepsAtMostItsLineLimitOfWholeLines)
{
    window->SetHistoryLineLimit(16);
    Click(control(T::kFormatRadio0));
    // Every third reply holds a CR, which the history shows as a line end of its own.
    const auto reply = [](int i) {
        return i % 3 == 0 ? "a" + std::to_string(i) + "\rb" + std::to_string(i)
                          : "line " + std::to_string(i);
    };
    // The history as it would be without a limit, with a break between replies and none before the
    // first.
    std::wstring all;
    for (int i = 0; i < 60; ++i) {
        window->Session().LineReceived(reply(i));
        const std::string line = reply(i);
        all += (i ? L"\r" : L"") + std::wstring(line.begin(), line.end());
    }
    const std::wstring history = window->HistoryText();
    const auto lines = std::count(history.begin(), history.end(), L'\r') + 1;
    EXPECT_LE(lines, 16);
    // With a limit of 16 this is 13: trimming may take a few lines at once to make room, but not
    // many more than needed.
    EXPECT_GE(lines, 16 - 16 / 8 - 1);
    // The newest lines, whole: the history is the end of everything received, cut at a line end.
    ASSERT_LT(history.size(), all.size());
    EXPECT_EQ(all.substr(all.size() - history.size()), history);
    // The character just before the kept part must be a break, or a line was cut. The assertion on
    // the sizes above keeps this index from running below zero.
    EXPECT_EQ(all[all.size() - history.size() - 1], L'\r');

    // Lines the user deletes by hand are not dropped again from what comes after them.
    CHARRANGE everything{0, -1};
    ::SendMessageW(control(T::kMainRich), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&everything));
    ::SendMessageW(control(T::kMainRich), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L""));
    for (int i = 0; i < 12; ++i)
        window->Session().LineReceived("new " + std::to_string(i));
    const std::wstring after = window->HistoryText();
    // Twelve lines stay under the limit of 16, so nothing may be trimmed; a line count that still
    // held the deleted lines would drop some. The break put before each new line explains the one
    // at the start and the total of 12.
    EXPECT_EQ(after.substr(0, 5), L"\rnew ");
    EXPECT_EQ(std::count(after.begin(), after.end(), L'\r'), 12);
}

TEST_F(TerminalWindowTest, LinesReachTheBoxTogetherAtTheNextPaint)
{
    present();
    Click(control(T::kFormatRadio0));
    ::SetFocus(control(T::kPortEdit));
    // Deliveries that come before the event loop runs again are drawn in one pass, and only
    // then: the box is not touched for each one.
    std::wstring expected;
    for (int i = 0; i < 200; ++i) {
        const std::string line = "line " + std::to_string(i);
        window->Session().LineReceived(line);
        expected += (i ? L"\r" : L"") + std::wstring(line.begin(), line.end());
    }
    EXPECT_EQ(boxText(), L"");
    EXPECT_EQ(::GetFocus(), control(T::kPortEdit));
    await([&] { return !boxText().empty(); });
    EXPECT_EQ(boxText(), expected);
    // Drawn at the bottom, and the lines' focus moves made with them: the line box has the
    // keyboard again.
    EXPECT_TRUE(showsItsEnd());
    EXPECT_EQ(::GetFocus(), control(T::kLineEdit));

    // A clear and the lines after it, before the next paint: only those lines.
    window->Session().LineReceived("before the clear");
    window->Session().ClearHistory();
    window->Session().LineReceived("after");
    window->Session().LineReceived("the clear");
    await([&] { return boxText().find(L"after") != std::wstring::npos; });
    EXPECT_EQ(boxText(), L"after\rthe clear");
    // And a clear alone empties the box at the next paint.
    window->Session().ClearHistory();
    await([&] { return boxText().empty(); });
    EXPECT_EQ(window->HistoryText(), L"");
}

TEST_F(TerminalWindowTest, AHiddenWindowCatchesUpWhenShown)
{
    // Hidden, the box is left alone however much comes in; the session keeps the lines, within
    // the bounds.
    window->SetHistoryLineLimit(16);
    Click(control(T::kFormatRadio0));
    struct Step
    {
        const char* name;
        int lines;
    };
    // 5 + 40 lines: past the bound of 16, where seven eighths of it stay at each drop.
    const Step steps[] = {{"within the bounds", 5}, {"past the bounds", 40}};
    int sent = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        for (int i = 0; i < step.lines; ++i)
            window->Session().LineReceived("line " + std::to_string(sent++));
        Pump();
        EXPECT_EQ(boxText(), L"");
    }
    present();
    // Before its first paint the box holds what the session kept: the newest lines, whole.
    const std::wstring shown = boxText();
    const TerminalHistory& history = window->Session().History();
    std::wstring kept;
    for (std::uint64_t n = history.FirstNumber(); n < history.EndNumber(); ++n) {
        const std::string& line = history.Line(n).shown;
        kept += (n > history.FirstNumber() ? L"\r" : L"") + std::wstring(line.begin(), line.end());
    }
    EXPECT_EQ(shown, kept);
    const auto lines = std::count(shown.begin(), shown.end(), L'\r') + 1;
    EXPECT_LE(lines, 16);
    EXPECT_GE(lines, 16 - 16 / 8 - 1);
    EXPECT_EQ(shown.substr(shown.size() - 7), L"line 44");
    EXPECT_TRUE(showsItsEnd());
    // Shown, new lines follow at the next paint.
    window->Session().LineReceived("line 45");
    await([&] { return boxText().find(L"line 45") != std::wstring::npos; });
    EXPECT_EQ(boxText(), window->HistoryText());
}

TEST_F(TerminalWindowTest, EscapeClearsTheHistory)
{
    present();
    window->Session().LineReceived("OK");
    ASSERT_FALSE(window->HistoryText().empty());
    ::SetFocus(control(T::kLineEdit));
    test::PressKey(control(T::kLineEdit), VK_ESCAPE);
    EXPECT_EQ(window->HistoryText(), L"");
    // Esc empties the session's bytes along with the display, so the two stay in step.
    EXPECT_EQ(window->Session().ReceivedBytes(), "");
}

TEST_F(TerminalWindowTest, ClosingOnlyHides)
{
    present();
    EXPECT_TRUE(window->Session().IsShown());
    window->Session().LineReceived("kept");
    ::PostMessageW(window->Handle(), WM_CLOSE, 0, 0);
    Pump();
    // The window must survive WM_CLOSE, since its session and the bytes received so far live on
    // behind it.
    EXPECT_TRUE(::IsWindow(window->Handle()));
    EXPECT_FALSE(::IsWindowVisible(window->Handle()));
    EXPECT_FALSE(window->Session().IsShown());
    EXPECT_EQ(window->Session().ReceivedBytes(), "kept");
}

TEST_F(TerminalWindowTest, APortThatCannotBeOpenedIsToldInABox)
{
    // A port number the test counts on being absent, so that opening it fails.
    test::SetText(control(T::kPortEdit), L"250");
    Click(control(T::kConnectButton));
    ASSERT_EQ(services.messages.size(), 1u);
    EXPECT_EQ(services.messages[0].caption, "Com Error");
    EXPECT_FALSE(window->Session().IsConnected());
    EXPECT_EQ(WindowText(control(T::kConnectButton)), L"Connect");
}

} // namespace
} // namespace vandrel::win32
