/*
 * Drives the real Win32 main window through window messages and compares what its controls show
 * with the design's rectangles, the form's table and the window's session. The fixture makes a new
 * window for each test, with fake services that answer the file dialog and collect the message
 * boxes. The window is made at its full design size and collapses at its first activation, so the
 * tests of the full layout do without activate(), while those that press keys call it first.
 * Places and font heights are pixels at 96 dpi, so the expected numbers hold only on a screen of
 * that density.
 */
#include "FakeServices.h"
#include "WindowTesting.h"
#include "session/MainForm.h"
#include "win32/Win32MainWindow.h"
#include "win32/Win32TerminalWindow.h"
#include "win32/Win32Text.h"

#include <commctrl.h>
#include <gtest/gtest.h>
#include <memory>

namespace vandrel::win32 {
namespace {

using test::Click;
using test::ClientSize;
using test::FontOf;
using test::PlaceOf;
using test::Pump;
using W = Win32MainWindow;

// One row of the layout table. Rect() takes left, top, width and height, but the RECT it gives
// holds right and bottom edges, so sizes have to be taken as differences.
struct Placed
{
    W::Id id;
    RECT rect;
};

// Every control where the design puts it, in the client area of the design's size (96 dpi).
const Placed kDesign[] = {
    {W::kComGroup, Rect(8, 0, 233, 73)},
    {W::kBaudLabel, Rect(16, 16, 51, 21)},
    {W::kPortLabel, Rect(16, 40, 49, 21)},
    {W::kBaudStatic, Rect(72, 18, 49, 17)},
    {W::kPortEdit, Rect(72, 40, 33, 21)},
    {W::kBaudCombo, Rect(128, 16, 105, 21)},
    {W::kConnectButton, Rect(128, 40, 73, 25)},
    {W::kFileGroup, Rect(248, 0, 313, 73)},
    {W::kFileButton, Rect(480, 16, 73, 25)},
    {W::kPathPanel, Rect(256, 16, 217, 25)},
    {W::kHighBootCheck, Rect(256, 48, 297, 17)},
    {W::kBootstrapGroup, Rect(8, 80, 553, 65)},
    {W::kButton1, Rect(16, 96, 89, 25)},
    {W::kBootstrapPathLabel, Rect(112, 96, 345, 17)},
    {W::kLabel1, Rect(16, 120, 33, 17)},
    {W::kBootstrapVerEdit, Rect(56, 120, 41, 21)},
    {W::kHighBootPathLabel, Rect(112, 120, 345, 17)},
    {W::kButton2, Rect(464, 112, 89, 25)},
    {W::kBootstrapCheck, Rect(16, 80, 133, 15)},
    {W::kTransmissionGroup, Rect(8, 152, 553, 49)},
    {W::kSendButton, Rect(16, 168, 105, 25)},
    {W::kSendEdit, Rect(136, 168, 161, 25)},
    {W::kGreetButton, Rect(320, 168, 105, 25)},
    {W::kFirmButton, Rect(448, 168, 105, 25)},
    {W::kDoProgramBtn, Rect(15, 208, 105, 25)},
    {W::kStopProgramBtn, Rect(135, 208, 105, 25)},
    {W::kUploadBar, Rect(256, 204, 177, 13)},
    {W::kBurnBar, Rect(256, 221, 177, 13)},
    {W::kBtnDetails, Rect(448, 208, 107, 25)},
    {W::kSentLabel, Rect(0, 240, 185, 25)},
    {W::kSentMemo, Rect(0, 265, 185, 218)},
    {W::kReceivedLabel, Rect(189, 240, 375, 23)},
    {W::kReceivedMemo, Rect(189, 263, 375, 220)},
    {W::kStatusBar, Rect(0, 483, 564, 22)},
};

// Gives a rectangle as text, as left, top, width and height, since RECT has no comparison of its
// own and a failed EXPECT_EQ then prints both sides in the form of the table: Rect(8, 0, 233, 73)
// reads {8,0,233,73}.
std::string describe(const RECT& r)
{
    return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top) + "}";
}

class MainWindowTest : public ::testing::Test
{
protected:
    // Leaves the window made but not shown: its first activation would collapse the details, and
    // several tests need the full design height. A test that wants the window as the user sees it
    // calls activate() itself.
    void SetUp() override
    {
        InitControls();
        window = std::make_unique<Win32MainWindow>();
    }

    HWND control(W::Id id) const { return window->Control(id); }
    std::wstring text(W::Id id) const { return WindowText(control(id)); }
    // Reads one part of the status bar: 0 tells the connection, 1 the guidance. SB_GETTEXTW is
    // given no buffer length, so a part's text has to stay below 512 characters.
    std::wstring statusText(int part) const
    {
        wchar_t buffer[512] = {};
        ::SendMessageW(control(W::kStatusBar), SB_GETTEXTW, static_cast<WPARAM>(part),
                       reinterpret_cast<LPARAM>(buffer));
        return buffer;
    }
    // Shown and activated as the user first sees it.
    void activate()
    {
        ::ShowWindow(window->Handle(), SW_SHOWNORMAL);
        ::SetForegroundWindow(window->Handle());
        ::SetActiveWindow(window->Handle());
        Pump();
    }

    // Declared before the window, so it is there when the window is made and still there when the
    // window is destroyed.
    vandrel::test::FakeServices services;
    std::unique_ptr<Win32MainWindow> window;
};

// The window must not have been activated here, since a collapsed one would have neither the
// design's height nor the lower controls in their places.
TEST_F(MainWindowTest, ControlsLieAtTheirDesignPlaces)
{
    const SIZE client = ClientSize(window->Handle());
    EXPECT_EQ(client.cx, W::kDesignWidth);
    EXPECT_EQ(client.cy, W::kDesignHeight);
    EXPECT_EQ(WindowText(window->Handle()),
              L"Vandrel: REMOTE ORVANE Firmware Upload Progam for Windows");
    for (const Placed& placed : kDesign) {
        SCOPED_TRACE(placed.id);
        EXPECT_EQ(describe(PlaceOf(control(placed.id))), describe(placed.rect));
    }
}

// Checks each control's anchors by how far it moves and grows when the window does. A control held
// to the left stays, one held to the right moves by 100, and one held to both sides widens by 100;
// the same goes for the 60 pixels of height.
TEST_F(MainWindowTest, AnchorsMoveAndStretchControlsWithTheWindow)
{
    // What is added to the design rectangle: dx and dy to its corner, dw and dh to its size.
    struct Change
    {
        W::Id id;
        int dx, dy, dw, dh;
    };
    // The client area grows by 100 x 60.
    const Change changes[] = {
        {W::kComGroup, 0, 0, 0, 0},         {W::kConnectButton, 0, 0, 0, 0},
        {W::kFileGroup, 0, 0, 100, 0},      {W::kFileButton, 100, 0, 0, 0},
        {W::kPathPanel, 0, 0, 100, 0},      {W::kHighBootCheck, 0, 0, 100, 0},
        {W::kBootstrapGroup, 0, 0, 100, 0}, {W::kBootstrapPathLabel, 0, 0, 100, 0},
        {W::kButton2, 0, 0, 0, 0},          {W::kSendEdit, 0, 0, 100, 0},
        {W::kGreetButton, 100, 0, 0, 0},    {W::kFirmButton, 100, 0, 0, 0},
        {W::kDoProgramBtn, 0, 0, 0, 0},     {W::kUploadBar, 0, 0, 100, 0},
        {W::kBtnDetails, 100, 0, 0, 0},     {W::kSentMemo, 0, 0, 0, 60},
        {W::kReceivedMemo, 0, 0, 100, 60},  {W::kStatusBar, 0, 60, 100, 0},
    };
    test::ResizeClient(window->Handle(), W::kDesignWidth + 100, W::kDesignHeight + 60);
    for (const Change& change : changes) {
        SCOPED_TRACE(change.id);
        // Stays empty when the control has no row in kDesign, and the comparison then fails, so a
        // control listed in changes must be in the table too.
        RECT expected{};
        for (const Placed& placed : kDesign) {
            if (placed.id == change.id)
                expected = placed.rect;
        }
        // PathPanel, for example, is {256,16,217,25} in the design and becomes {256,16,317,25};
        // the status bar goes from {0,483,564,22} to {0,543,664,22}.
        expected = Rect(expected.left + change.dx, expected.top + change.dy,
                        expected.right - expected.left + change.dw,
                        expected.bottom - expected.top + change.dh);
        EXPECT_EQ(describe(PlaceOf(control(change.id))), describe(expected));
    }
}

// The bar is the gap of 4 pixels between the panes, from 185 to 189. The mouse messages go
// straight to the main window, with their positions in its client coordinates.
TEST_F(MainWindowTest, DraggingTheBarMovesThePaneBorder)
{
    // Taken in the middle of the bar and let go 60 pixels to the right.
    const HWND main = window->Handle();
    ::SendMessageW(main, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(W::kSentWidth + 2, 300));
    ::SendMessageW(main, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(W::kSentWidth + 62, 300));
    ::SendMessageW(main, WM_LBUTTONUP, 0, MAKELPARAM(W::kSentWidth + 62, 300));
    // The border moves by the distance dragged, not to the mouse's position: taken at +2 and let
    // go at +62, it moves by 60.
    EXPECT_EQ(window->SentWidth(), W::kSentWidth + 60);
    EXPECT_EQ(describe(PlaceOf(control(W::kSentMemo))), describe(Rect(0, 265, 245, 218)));
    // What one pane gains the other loses: the left edge goes from 189 to 249 and the width from
    // 375 to 315, so the right edge stays at 564.
    EXPECT_EQ(describe(PlaceOf(control(W::kReceivedMemo))), describe(Rect(249, 263, 315, 220)));
    // Off the bar, a click is no drag.
    ::SendMessageW(main, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 236));
    ::SendMessageW(main, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(30, 236));
    ::SendMessageW(main, WM_LBUTTONUP, 0, MAKELPARAM(30, 236));
    EXPECT_EQ(window->SentWidth(), W::kSentWidth + 60);
    // Growing the window widens the Received pane only.
    test::ResizeClient(main, W::kDesignWidth + 50, W::kDesignHeight);
    EXPECT_EQ(describe(PlaceOf(control(W::kSentMemo))), describe(Rect(0, 265, 245, 218)));
    // The 50 new pixels all go to this pane, 315 + 50 = 365, and the dragged border keeps its
    // place.
    EXPECT_EQ(describe(PlaceOf(control(W::kReceivedMemo))), describe(Rect(249, 263, 365, 220)));
}

// The first checks pin the start texts themselves; the loop then compares each control's enabled
// state with the session's, so it goes on holding when the session's rules change.
TEST_F(MainWindowTest, StartStateShowsWhatTheSessionSays)
{
    const PodSession& session = window->Session();
    EXPECT_EQ(text(W::kConnectButton), L"Connect");
    EXPECT_EQ(text(W::kBaudStatic), L"9600");
    EXPECT_EQ(text(W::kBaudCombo), L"9600");
    EXPECT_EQ(text(W::kPortEdit), L"5");
    EXPECT_EQ(text(W::kPathPanel), L"No File Selected");
    EXPECT_EQ(statusText(0), L"Not Connected");
    EXPECT_EQ(statusText(1), Latin1ToWide(session.GuidanceText()));
    EXPECT_FALSE(statusText(1).empty());
    for (std::size_t i = 0; i < kPodControls; ++i) {
        const auto which = static_cast<PodControl>(i);
        SCOPED_TRACE(i);
        // Pairs the session's controls with the window's. The last branch takes whatever is not
        // named above it as SendEdit, so a new PodControl needs a branch of its own here.
        const HWND handle = control(which == PodControl::ComGroup            ? W::kComGroup
                                    : which == PodControl::TransmissionGroup ? W::kTransmissionGroup
                                    : which == PodControl::ConnectButton     ? W::kConnectButton
                                    : which == PodControl::FileButton        ? W::kFileButton
                                    : which == PodControl::DoProgramBtn      ? W::kDoProgramBtn
                                    : which == PodControl::StopProgramBtn    ? W::kStopProgramBtn
                                    : which == PodControl::HighBootCheck     ? W::kHighBootCheck
                                    : which == PodControl::BootstrapCheck    ? W::kBootstrapCheck
                                                                             : W::kSendEdit);
        // IsWindowEnabled returns some nonzero value for an enabled window, not necessarily 1, so
        // it is made a bool before it is compared.
        EXPECT_EQ(::IsWindowEnabled(handle) != FALSE, session.Control(which).enabled);
    }
}

TEST_F(MainWindowTest, StatusBarShowsTheFlashAndOtherwiseTheButtonFace)
{
    // The bar's colour, read the one way the control offers: setting one returns the last.
    const auto shownColour = [this] {
        const HWND bar = control(W::kStatusBar);
        // Reading the colour sets it to 0 for a moment; the message after this one puts the old
        // colour back, without which the second read after the flash would find black.
        const auto colour = static_cast<COLORREF>(::SendMessageW(bar, SB_SETBKCOLOR, 0, 0));
        ::SendMessageW(bar, SB_SETBKCOLOR, 0, static_cast<LPARAM>(colour));
        return colour;
    };
    // CLR_DEFAULT means the bar has no colour of its own and is drawn in the system's.
    EXPECT_EQ(shownColour(), CLR_DEFAULT);
    window->Session().FlashStatus(kLime);
    // Has to stop the test when there is no colour, as the next line reads the optional's value.
    ASSERT_TRUE(window->Session().StatusColour().has_value());
    EXPECT_EQ(shownColour(), static_cast<COLORREF>(*window->Session().StatusColour()));
    EXPECT_EQ(shownColour(), RGB(0, 255, 0));
}

TEST_F(MainWindowTest, FontsAreTheDesignsAndTheNextActionIsBold)
{
    const LOGFONTW sans = FontOf(control(W::kFileButton));
    EXPECT_STREQ(sans.lfFaceName, L"MS Sans Serif");
    // A negative lfHeight asks for the height of the characters, without the leading above them.
    // At 144 dpi the same font would be about one and a half times as high.
    EXPECT_EQ(sans.lfHeight, -11);
    EXPECT_EQ(sans.lfWeight, FW_NORMAL);
    const LOGFONTW mono = FontOf(control(W::kSendEdit));
    EXPECT_STREQ(mono.lfFaceName, L"Courier New");
    EXPECT_EQ(mono.lfHeight, -13);
    EXPECT_STREQ(FontOf(control(W::kReceivedMemo)).lfFaceName, L"Courier New");
    // Connecting is the first thing to do; once a file is chosen, programming is.
    EXPECT_EQ(FontOf(control(W::kConnectButton)).lfWeight, FW_BOLD);
    // The answer must be queued before the click, since the dialog is asked for while the click is
    // handled.
    services.fileAnswers.push_back("C:\\fw.hex");
    Click(control(W::kFileButton));
    EXPECT_EQ(FontOf(control(W::kConnectButton)).lfWeight, FW_NORMAL);
    EXPECT_EQ(FontOf(control(W::kDoProgramBtn)).lfWeight, FW_BOLD);
}

TEST_F(MainWindowTest, ProgressBarsAreSmoothAndSpanTheirSteps)
{
    // Smooth bars, as the design draws them: the classic bar's segments would show the upload
    // in blocks. The burn bar counts the Pod's 122 progress characters.
    for (const auto& [id, steps] : {std::pair{W::kUploadBar, 100}, std::pair{W::kBurnBar, 122}}) {
        SCOPED_TRACE(id);
        const HWND bar = control(id);
        EXPECT_NE(::GetWindowLongPtrW(bar, GWL_STYLE) & PBS_SMOOTH, 0);
        // With TRUE, PBM_GETRANGE returns the low end of the range, with FALSE the high end.
        EXPECT_EQ(::SendMessageW(bar, PBM_GETRANGE, TRUE, 0), 0);
        EXPECT_EQ(::SendMessageW(bar, PBM_GETRANGE, FALSE, 0), steps);
        EXPECT_EQ(::SendMessageW(bar, PBM_GETPOS, 0, 0), 0);
    }
}

// The window is never shown here, so the tips have to be there as soon as ToolTips() is asked for
// them.
TEST_F(MainWindowTest, ControlsCarryTheirToolTips)
{
    struct Tip
    {
        W::Id id;
        const wchar_t* text;
    };
    const Tip tips[] = {
        {W::kBtnDetails, L"Toggle the display of serial communication details"},
        {W::kStopProgramBtn, L"HALT the Programming Process -- does not always work"},
        {W::kGreetButton, L"Clicking here will transmit the \"Hello\" message to the Pod."},
        {W::kStatusBar, L"Information about the current status of the program will appear here."},
    };
    for (const Tip& tip : tips) {
        SCOPED_TRACE(tip.id);
        wchar_t buffer[512] = {};
        TOOLINFOW tool{};
        // The size that leaves out the structure's last, reserved field, which older common
        // controls do not know: they reject a structure that includes it.
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.hwnd = window->Handle();
        // The tool tip control finds a tool by hwnd and uId together. The window's tools go by
        // their control's handle, so both fields must be set like this to find one.
        tool.uId = reinterpret_cast<UINT_PTR>(control(tip.id));
        tool.lpszText = buffer;
        ::SendMessageW(window->ToolTips(), TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&tool));
        EXPECT_STREQ(buffer, tip.text);
    }
}

TEST_F(MainWindowTest, TheTipsComeOnceTheWindowHasShownItself)
{
    // Made a moment after the window, on its own timer, without anyone asking for them.
    struct Found
    {
        // The one window the search accepts as owner: tool tips belonging to another window of
        // this thread do not count.
        HWND owner;
        HWND tips = nullptr;
    } found{window->Handle()};
    // Looks through the thread's top-level windows for a tool tip control owned by the main
    // window. It does this without calling ToolTips(), which could make the tips itself and so
    // hide that the timer did not.
    const auto look = [&found] {
        ::EnumThreadWindows(
            ::GetCurrentThreadId(),
            [](HWND candidate, LPARAM data) -> BOOL {
                // A callback for Windows can capture nothing, so the result travels through the
                // LPARAM.
                auto* f = reinterpret_cast<Found*>(data);
                wchar_t name[64] = {};
                ::GetClassNameW(candidate, name, 64);
                if (std::wstring_view(name) == TOOLTIPS_CLASSW &&
                    ::GetWindow(candidate, GW_OWNER) == f->owner)
                    f->tips = candidate;
                // TRUE goes on with the enumeration; success is read from found.tips, not from
                // what the enumeration returns.
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found.tips != nullptr;
    };
    activate();
    // Each pass waits for the next event; the timer's is one.
    for (int pass = 0; pass < 1000 && !look(); ++pass)
        Platform().Loop().ProcessEvents(true);
    // Ends the test if 1000 passes brought no tips, before the null handle is used below.
    ASSERT_NE(found.tips, nullptr);
    EXPECT_EQ(found.tips, window->ToolTips());
    wchar_t buffer[512] = {};
    TOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = window->Handle();
    tool.uId = reinterpret_cast<UINT_PTR>(control(W::kBtnDetails));
    tool.lpszText = buffer;
    ::SendMessageW(found.tips, TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&tool));
    EXPECT_EQ(std::wstring(buffer), Latin1ToWide(MainForm().At("BtnDetails").tip));
}

TEST_F(MainWindowTest, EveryCaptionTipAndFontIsTheFormTables)
{
    // Each control says what its entry in the form says (the captions the session sets, as
    // Connect's, are the session's), and no control carries a tip the form does not give it.
    const Form& form = MainForm();
    EXPECT_EQ(WindowText(window->Handle()), Latin1ToWide(form.title));
    // Walks the ids as numbers, so they must follow one another without a gap from kBtnDetails up
    // to kIdEnd, and each must have a name that the form knows.
    for (int id = W::kBtnDetails; id < W::kIdEnd; ++id) {
        const FormControl& entry = form.At(W::NameOf(static_cast<W::Id>(id)));
        SCOPED_TRACE(std::string(entry.name));
        const HWND handle = control(static_cast<W::Id>(id));
        // An empty caption in the form is passed over, as the control's text is then set
        // elsewhere.
        if (!entry.caption.empty()) {
            EXPECT_EQ(WindowText(handle), Latin1ToWide(entry.caption));
        }
        wchar_t buffer[512] = {};
        TOOLINFOW tool{};
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.hwnd = window->Handle();
        tool.uId = reinterpret_cast<UINT_PTR>(handle);
        tool.lpszText = buffer;
        ::SendMessageW(window->ToolTips(), TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&tool));
        // The buffer starts zeroed, so a control without a tip reads as an empty string and
        // matches an empty entry. This is what catches a tip the form does not give.
        EXPECT_EQ(std::wstring(buffer), Latin1ToWide(entry.tip));
        if (id != W::kConnectButton && id != W::kFileButton && id != W::kDoProgramBtn) {
            // The form holds the height as a positive number, the font as a negative one: 11 is
            // compared as -11. The buttons left out include ConnectButton and DoProgramBtn, whose
            // font changes with the next action.
            EXPECT_EQ(FontOf(handle).lfHeight, -entry.font.pixelHeight);
        }
    }
    const HWND baud = control(W::kBaudCombo);
    // The counts must agree before the loop asks for items by index.
    ASSERT_EQ(::SendMessageW(baud, CB_GETCOUNT, 0, 0), static_cast<LRESULT>(form.baudRates.size()));
    for (std::size_t i = 0; i < form.baudRates.size(); ++i) {
        // CB_GETLBTEXT is given no buffer length, so a baud rate has to stay below 32 characters.
        wchar_t item[32] = {};
        ::SendMessageW(baud, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
        EXPECT_EQ(std::wstring(item), Latin1ToWide(form.baudRates[i]));
    }
    EXPECT_EQ(::SendMessageW(baud, CB_GETCURSEL, 0, 0), static_cast<LRESULT>(form.firstBaud));
}

TEST_F(MainWindowTest, FirstActivationCollapsesTheDetailsAndTheButtonTurnsThemOver)
{
    activate();
    EXPECT_TRUE(window->Session().FirstActivationDone());
    EXPECT_FALSE(window->Session().DetailsShown());
    // Down to 2 pixels below the details button, and the status bar.
    EXPECT_EQ(ClientSize(window->Handle()).cy, 208 + 25 + 2 + W::kStatusHeight);
    EXPECT_FALSE(::IsWindowVisible(control(W::kSentMemo)));
    EXPECT_FALSE(::IsWindowVisible(control(W::kReceivedMemo)));
    EXPECT_EQ(PlaceOf(control(W::kStatusBar)).top, 208 + 25 + 2);
    EXPECT_EQ(text(W::kBtnDetails), Latin1ToWide(window->Session().DetailsButtonText()));
    EXPECT_EQ(::GetFocus(), control(W::kConnectButton));

    Click(control(W::kBtnDetails));
    EXPECT_TRUE(window->Session().DetailsShown());
    // Opening the details again gives back the full 505 pixels, the status bar's top of 483 and
    // its height of 22.
    EXPECT_EQ(ClientSize(window->Handle()).cy, W::kDesignHeight);
    EXPECT_TRUE(::IsWindowVisible(control(W::kReceivedMemo)));
    EXPECT_EQ(text(W::kBtnDetails), Latin1ToWide(window->Session().DetailsButtonText()));
}

TEST_F(MainWindowTest, EditsReachTheSessionByteForByte)
{
    // The edits need no more than their text set. The combo box below gets its notifications by
    // hand, because CB_SETCURSEL sends no CBN_SELCHANGE to the parent.
    test::SetText(control(W::kPortEdit), L"7");
    EXPECT_EQ(window->Session().PortText(), "7");
    // Every upper-half byte, typed into SendEdit and back.
    test::SetText(control(W::kSendEdit), L"x" + test::UpperHalfWide());
    EXPECT_EQ(window->Session().SendText(), "x" + test::UpperHalfBytes());
    // The baud rate: chosen from the list, and typed.
    ::SendMessageW(control(W::kBaudCombo), CB_SETCURSEL, 5, 0);
    ::SendMessageW(window->Handle(), WM_COMMAND, MAKEWPARAM(W::kBaudCombo, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(control(W::kBaudCombo)));
    // Index 5 in the list, counted from 0, so this also depends on the order of the form's baud
    // rates.
    EXPECT_EQ(window->Session().BaudText(), "19200");
    EXPECT_EQ(text(W::kBaudStatic), L"19200");
    test::SetText(control(W::kBaudCombo), L"1200");
    ::SendMessageW(window->Handle(), WM_COMMAND, MAKEWPARAM(W::kBaudCombo, CBN_EDITCHANGE),
                   reinterpret_cast<LPARAM>(control(W::kBaudCombo)));
    EXPECT_EQ(text(W::kBaudStatic), L"1200");
}

TEST_F(MainWindowTest, RepliesShowEveryByteInTheReceivedPane)
{
    // Each pane starts with one empty row, the session's first.
    PodSession& session = window->Session();
    // The escape byte at the end is a control character the pane could not show; it appears as
    // U+241B, its symbol, which is 0x2400 + 0x1B.
    session.LineReceived("R" + test::UpperHalfBytes() + "\x1b");
    EXPECT_EQ(WindowText(control(W::kReceivedMemo)), L"\r\nR" + test::UpperHalfWide() + L"\u241b");
    session.LineReceived("second");
    // The line break comes before each new row and not after it, so the text ends without one.
    EXPECT_EQ(WindowText(control(W::kReceivedMemo)),
              L"\r\nR" + test::UpperHalfWide() + L"\u241b\r\nsecond");
}

TEST_F(MainWindowTest, ChosenFileShowsItsPathWithUpperHalfCharacters)
{
    // A UTF-8 name, as the file dialog returns it.
    services.fileAnswers.push_back("C:\\d\xc3\xa9j\xc3\xa0\\fw\xc3\xbf.hex");
    Click(control(W::kFileButton));
    ASSERT_EQ(services.fileRequests.size(), 1u);
    EXPECT_EQ(services.fileRequests[0].title, PodSession::kFileDialogTitle);
    // The path is decoded as UTF-8: the bytes C3 A9 become the one character U+00E9. Taken as
    // Latin-1, as the session's other texts are here, they would show as two.
    EXPECT_EQ(text(W::kPathPanel), L"C:\\d\u00e9j\u00e0\\fw\u00ff.hex");
    // The session keeps the bytes as the dialog gave them; only the text on the panel is
    // converted.
    EXPECT_EQ(window->Session().FilePath(), "C:\\d\xc3\xa9j\xc3\xa0\\fw\xc3\xbf.hex");
    EXPECT_TRUE(::IsWindowEnabled(control(W::kDoProgramBtn)));
    EXPECT_EQ(::GetFocus(), control(W::kDoProgramBtn));
    // Cancelled: the path stays.
    Click(control(W::kFileButton));
    EXPECT_EQ(text(W::kPathPanel), L"C:\\d\u00e9j\u00e0\\fw\u00ff.hex");
}

// Needs a system without a port 250. The fake services record the box instead of showing it, so
// the test does not wait for anyone to close it.
TEST_F(MainWindowTest, APortThatCannotBeOpenedIsToldInABox)
{
    test::SetText(control(W::kPortEdit), L"250");
    Click(control(W::kConnectButton));
    ASSERT_EQ(services.messages.size(), 1u);
    EXPECT_EQ(services.messages[0].caption, "Can't Connect");
    EXPECT_EQ(services.messages[0].icon, MessageIcon::Warning);
    EXPECT_FALSE(window->Session().Connected());
    EXPECT_EQ(text(W::kConnectButton), L"Connect");
}

TEST_F(MainWindowTest, F6ShowsTheTerminalWhereverTheFocusIs)
{
    Win32TerminalWindow terminal;
    window->SetTerminalWindow(&terminal);
    activate();
    EXPECT_FALSE(::IsWindowVisible(terminal.Handle()));
    ::SetFocus(control(W::kPortEdit));
    // Nothing while the key is down; shown when it is released.
    ::PostMessageW(control(W::kPortEdit), WM_KEYDOWN, VK_F6, 1);
    // The key messages are posted, not sent, so that they pass through the message loop, where the
    // window can see a key meant for any of its controls.
    Pump();
    EXPECT_FALSE(::IsWindowVisible(terminal.Handle()));
    ::PostMessageW(control(W::kPortEdit), WM_KEYUP, VK_F6, static_cast<LPARAM>(0xC0000001u));
    // The LPARAM of a real key release: a repeat count of 1, with the two top bits saying that the
    // key was down and is now going up.
    Pump();
    EXPECT_TRUE(::IsWindowVisible(terminal.Handle()));
    EXPECT_TRUE(terminal.Session().IsShown());
    EXPECT_EQ(text(W::kPortEdit), L"5");
}

TEST_F(MainWindowTest, F6MakesATerminalMadeOnDemandOnceAndShowsIt)
{
    // As the program starts: no terminal until F6 first asks for one.
    std::unique_ptr<Win32TerminalWindow> terminal;
    int made = 0;
    // The window may call this at each F6, so making the terminal only once is left to the test
    // inside.
    window->SetTerminalWindow([&terminal, &made] {
        if (!terminal) {
            terminal = std::make_unique<Win32TerminalWindow>();
            ++made;
        }
        return terminal.get();
    });
    activate();
    EXPECT_EQ(made, 0);
    ::SetFocus(control(W::kPortEdit));
    test::PressKey(control(W::kPortEdit), VK_F6);
    ASSERT_EQ(made, 1);
    EXPECT_TRUE(::IsWindowVisible(terminal->Handle()));
    EXPECT_TRUE(terminal->Session().IsShown());
    EXPECT_EQ(text(W::kPortEdit), L"5");
    // Hidden again and asked for again: the same window comes back, with what it held.
    ::SendMessageW(terminal->Handle(), WM_CLOSE, 0, 0);
    Pump();
    EXPECT_FALSE(::IsWindowVisible(terminal->Handle()));
    const HWND first = terminal->Handle();
    // Brings the main window to the front again before the second F6, since the terminal was shown
    // over it.
    activate();
    test::PressKey(control(W::kPortEdit), VK_F6);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(terminal->Handle(), first);
    EXPECT_TRUE(::IsWindowVisible(first));
}

TEST_F(MainWindowTest, F6WithShiftCtrlOrAltDoesNothing)
{
    Win32TerminalWindow terminal;
    window->SetTerminalWindow(&terminal);
    activate();
    for (const int modifier : {VK_SHIFT, VK_CONTROL, VK_MENU}) {
        // The keyboard as the thread sees it, with the modifier held.
        BYTE keys[256] = {};
        // The high bit marks a key as down. The table belongs to this thread alone, so the real
        // keyboard is left as it is.
        keys[modifier] = 0x80;
        ::SetKeyboardState(keys);
        test::PressKey(control(W::kPortEdit), VK_F6);
        // Released before the check, so that no modifier stays held for the next round or for the
        // plain F6 at the end.
        BYTE none[256] = {};
        ::SetKeyboardState(none);
        EXPECT_FALSE(::IsWindowVisible(terminal.Handle())) << "modifier " << modifier;
    }
    // Shows that the terminal was within reach all along, and that it was the modifier that kept
    // it hidden above.
    test::PressKey(control(W::kPortEdit), VK_F6);
    EXPECT_TRUE(::IsWindowVisible(terminal.Handle()));
}

TEST_F(MainWindowTest, TabFollowsTheDesignsOrder)
{
    activate();
    Click(control(W::kBtnDetails)); // the panes are keyboard stops while shown
    const W::Id order[] = {W::kBtnDetails,       W::kReceivedMemo,   W::kSentMemo,
                           W::kPortEdit,         W::kBaudCombo,      W::kConnectButton,
                           W::kFileButton,       W::kHighBootCheck,  W::kGreetButton,
                           W::kFirmButton,       W::kSendEdit,       W::kSendButton,
                           W::kDoProgramBtn,     W::kStopProgramBtn, W::kButton1,
                           W::kBootstrapVerEdit, W::kButton2,        W::kBootstrapCheck};
    std::vector<HWND> expected;
    for (const W::Id id : order) {
        const HWND handle = control(id);
        // Tab passes over disabled and hidden controls, so they are left out of what is expected.
        if (::IsWindowEnabled(handle) && ::IsWindowVisible(handle))
            expected.push_back(handle);
    }
    // Keeps the test from passing on a nearly empty list, should most controls be disabled or
    // hidden.
    ASSERT_GE(expected.size(), 8u);
    ::SetFocus(expected.front());
    std::vector<HWND> visited{::GetFocus()};
    // One press for each stop, the last of which leads back to the first: 10 stops make 10 presses
    // and 11 entries, and expected gets its first entry once more to match.
    for (std::size_t i = 1; i <= expected.size(); ++i) {
        test::PressKey(::GetFocus(), VK_TAB);
        const HWND focus = ::GetFocus();
        // A combo box's edit takes the focus for the box.
        visited.push_back(::GetParent(focus) == window->Handle() ? focus : ::GetParent(focus));
    }
    // Round the window and back to the start.
    expected.push_back(expected.front());
    EXPECT_EQ(visited, expected);
}

TEST_F(MainWindowTest, EnterInSendEditSendsAndEmptiesIt)
{
    activate();
    ::SetFocus(control(W::kSendEdit));
    test::SetText(control(W::kSendEdit), L"HELLO");
    test::PressKey(control(W::kSendEdit), VK_RETURN);
    // Disconnected, nothing goes out, but the box is emptied as after a send.
    EXPECT_EQ(window->Session().SendText(), "");
    EXPECT_EQ(text(W::kSendEdit), L"");
    // The text still goes to the Sent pane, below the empty row it starts with.
    EXPECT_EQ(WindowText(control(W::kSentMemo)), L"\r\nHELLO");
}

TEST_F(MainWindowTest, ClosingDestroysTheWindow)
{
    activate();
    ::PostMessageW(window->Handle(), WM_CLOSE, 0, 0);
    Pump();
    // The window object outlives the window it made, so it can still be asked after the close.
    EXPECT_FALSE(window->IsOpen());
}

} // namespace
} // namespace vandrel::win32
