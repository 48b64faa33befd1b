#pragma once

#include "platform/EventLoop.h"
#include "session/TerminalForm.h"
#include "session/TerminalSession.h"
#include "win32/Win32Controls.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <windows.h>

namespace vandrel::win32 {

// The serial terminal's window as a native Win32 window: a view of a TerminalSession, as the Qt
// TerminalWindow is. Created once, hidden; closing it only hides it, the port and the history
// stay. The history is a rich edit (one colour per line) in the "Terminal" font, which the
// session's history reaches in batches: at most once a paint interval while the window is shown,
// and not at all while it is hidden (it catches up when shown). Its handlers are the terminal's
// one error boundary: what the session throws goes to the default error report there.
class Win32TerminalWindow final : private TerminalSessionView
{
public:
    // Control identifiers, also the keyboard (Tab) order of those that take the keyboard.
    enum Id : int
    {
        kLineEdit = 200,
        kMainRich,
        kPortEdit,
        kBaudCombo,
        kConnectButton,
        kFormatRadio0,
        kFormatRadio1,
        kFormatRadio2,
        kFormatRadio3,
        kButton1,
        kLabel1,
        kLabel2,
        kFormatRadios,
        kIdEnd,
    };

    // The client area the control positions refer to, and the smallest one allowed: below it the
    // right-anchored controls would slide over the left ones and the history would vanish.
    static constexpr int kClientWidth = kTerminalFormWidth;
    static constexpr int kClientHeight = kTerminalFormHeight;
    static constexpr int kMinClientWidth = 813;
    static constexpr int kMinClientHeight = 120;

    Win32TerminalWindow();
    ~Win32TerminalWindow();

    Win32TerminalWindow(const Win32TerminalWindow&) = delete;
    Win32TerminalWindow& operator=(const Win32TerminalWindow&) = delete;

    HWND Handle() const { return window_; }
    HWND Control(Id id) const;
    // The pixel density the window is laid out for (96 is the design's), from its monitor's
    // and again on WM_DPICHANGED.
    int Dpi() const { return dpi_; }

    void SetPortArbiter(PortArbiter& arbiter);
    TerminalSession& Session() { return session_; }
    const TerminalSession& Session() const { return session_; }

    // Shows the window, in front and active (F6 in the main window).
    void Present();
    // The history as the rich edit holds it, paragraphs separated by "\r", once the lines still
    // waiting for the next paint interval (or for the window to be shown) are in.
    std::wstring HistoryText();

    // How often at most the history's box is touched while lines come in: each pass costs the
    // rich edit (under Wine above all) a layout, a repaint and several round trips to the
    // server whether it brings one line or a hundred, and the link delivers every 25 ms. Ten
    // times a second still looks like a live line to the eye.
    static constexpr int kPaintIntervalMs = 100;

    // The history's bounds in this window, lower than the session's own: at most the newest
    // 512 KiB of text (paragraph ends included). A terminal left open on a chatty line must not
    // take the machine's memory, and the rich edit takes about 35 bytes per character it holds
    // (Wine), so this keeps it near 20 MB; Save History still writes the newest 4 MB received
    // (TerminalSession). And at most 5,000 lines (paragraphs): each costs the rich edit about
    // 3 KB of its own bookkeeping however short it is, and dropping lines from the top of Wine's
    // rich edit takes time that grows with the lines it holds times the lines dropped (about
    // 170 s for an eighth of 100,000).
    static constexpr HistoryBounds kHistoryBounds{512 * 1024, 5000};
    // Lowers both limits: the history's to `limit` characters, the received bytes' to `limit`
    // bytes. For tests, which would otherwise have to stream megabytes.
    void SetHistoryLimit(int limit);
    // Lowers the line limit, for the same reason.
    void SetHistoryLineLimit(int lines);

private:
    // TerminalSessionView
    void Changed(TerminalAspect aspect) override;
    void FocusLineBox() override;
    void moveFocusToLineBox();
    void SelectLineBoxText() override;

    // The session's history changed: the box follows at the next paint interval when shown.
    void historyChanged();
    // Brings the box up to the session's history now, and moves the focus when a line asked to.
    void drawHistory();
    void clearHistory();
    void showFormat(DisplayFormat format);
    // Runs a handler: what it throws goes to the default error report.
    template <typename Handler> void guarded(Handler&& handler);

    template <typename Window> friend LRESULT CALLBACK ForwardToWindow(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    HWND add(Id id, const wchar_t* className, const std::wstring& text, DWORD style,
             const RECT& rect, std::uint8_t anchors = kLeftTop, DWORD exStyle = 0);
    void createControls();
    void hookKeys();
    void command(int id, int code);
    void connectClick();

    TerminalSession session_;
    HWND window_ = nullptr;
    std::array<HWND, kIdEnd - kLineEdit> controls_{};
    AnchorLayout layout_{kClientWidth, kClientHeight};
    Font sans_;
    Font terminal_;
    int dpi_ = 96;
    // A design length, and a control's design rectangle in the client area, at the density.
    int scaled(int length) const;
    RECT scaledRect(std::string_view name) const;
    void makeFonts();
    void placeControls();
    void dpiChanged(int dpi, const RECT& suggested);
    HMODULE richEditLibrary_ = nullptr;
    HWND createHistory();
    void dropOldest();
    class BoxLines;
    // Makes the history anew with its text from `cut` to `size` (its length).
    void keepFrom(LONG cut, LONG size);
    // The history's colours: lengths in characters, from the top, as appended.
    struct Run
    {
        LONG length = 0;
        COLORREF colour = 0;
    };
    std::deque<Run> runs_;
    // How far the history's text from the top runs before it passes `breaks` line ends (the
    // position just after the last of them), or `end` if that comes first; and how many it passed.
    struct Scanned
    {
        LONG position = 0;
        int breaks = 0;
    };
    Scanned scanFromTop(LONG end, int breaks) const;
    LONG historyLength() const;

    bool historyHasLines_ = false;
    // Line ends in the history, as appended: what the user types into the box or deletes from
    // it is not counted until the count reaches the limit and is taken anew.
    int breaks_ = 0;
    // The history's lines already drawn.
    HistoryFollower shownHistory_;
    // Lines (or a clear) not drawn yet, and a line's focus moves not made yet.
    bool historyDue_ = false;
    bool focusDue_ = false;
    std::unique_ptr<EventTimer> paintTimer_;
    // When (MonotonicMs) the box was last brought up to date.
    std::int64_t lastDrawn_ = 0;
    HWND lastFocus_ = nullptr;
};

} // namespace vandrel::win32
