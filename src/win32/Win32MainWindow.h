#pragma once

#include "session/MainForm.h"
#include "session/PodSession.h"
#include "win32/Win32Controls.h"

#include <array>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>
#include <windows.h>

namespace vandrel::win32 {

class Win32TerminalWindow;

// The main window as a native Win32 window: a view of a PodSession, as the Qt MainWindow is.
// It creates the controls of the main form (MainForm) at their design positions, scaled from
// 96 dpi to the window's density (and again when the window moves to a monitor of another,
// WM_DPICHANGED), hands the user's clicks, keys and edits to the session and shows what the
// session says. Its own are the geometry (anchors, the Sent/Received splitter, the details
// collapsing and expanding the window), F6 and the focus.
//
// Each control is a child of the window itself, also those drawn inside a group box; a group
// box's state (enabled, shown) is given to the controls it frames.
class Win32MainWindow final : private PodSessionView
{
public:
    // Control identifiers, also the order of the keyboard (Tab) among the controls that take it.
    enum Id : int
    {
        kBtnDetails = 100,
        kReceivedMemo,
        kSentMemo,
        kPortEdit,
        kBaudCombo,
        kConnectButton,
        kFileButton,
        kHighBootCheck,
        kGreetButton,
        kFirmButton,
        kSendEdit,
        kSendButton,
        kDoProgramBtn,
        kStopProgramBtn,
        kButton1,
        kBootstrapVerEdit,
        kButton2,
        kBootstrapCheck,
        // Without keyboard stops.
        kComGroup,
        kBaudLabel,
        kPortLabel,
        kBaudStatic,
        kFileGroup,
        kPathPanel,
        kBootstrapGroup,
        kBootstrapPathLabel,
        kBootstrapStepLabel,
        kLabel1,
        kHighBootPathLabel,
        kTransmissionGroup,
        kUploadBar,
        kBurnBar,
        kSentLabel,
        kReceivedLabel,
        kSyncLabel,
        kStatusBar,
        kIdEnd,
    };

    // The design's client area, at 96 dpi (the form's).
    static constexpr int kDesignWidth = kMainFormWidth;
    static constexpr int kDesignHeight = kMainFormHeight;
    // At 96 dpi, as the form has them: where the Sent and Received panes start, the Sent pane's
    // width, the bar between them, the status bar.
    static constexpr int kPanesTop = 240;
    static constexpr int kSentWidth = 185;
    static constexpr int kSplitterWidth = 4;
    static constexpr int kStatusHeight = 22;

    // `quitOnClose`: the window's end ends the event loop (the program's window; tests leave it
    // off).
    explicit Win32MainWindow(bool quitOnClose = false);
    ~Win32MainWindow() override;

    Win32MainWindow(const Win32MainWindow&) = delete;
    Win32MainWindow& operator=(const Win32MainWindow&) = delete;

    HWND Handle() const { return window_; }
    HWND Control(Id id) const;
    // The control's name in the form (MainForm).
    static std::string_view NameOf(Id id);
    // Whether the window still exists (closing destroys it).
    bool IsOpen() const { return window_ != nullptr; }

    // The one-port rule between this window's session and the terminal's. Not owned.
    void SetPortArbiter(PortArbiter& arbiter);
    // The window that F6 shows. Not owned.
    void SetTerminalWindow(Win32TerminalWindow* window)
    {
        terminal_ = [window] { return window; };
    }
    // The same, made by `make` the first time F6 asks for it: a window nobody opens costs the
    // start-up nothing (the terminal's rich edit library among it).
    void SetTerminalWindow(std::function<Win32TerminalWindow*()> make)
    {
        terminal_ = std::move(make);
    }

    PodSession& Session() { return *session_; }
    const PodSession& Session() const { return *session_; }

    // The tool tips of the controls (a system tooltip control), made now if they are not yet.
    HWND ToolTips();

    // The Sent pane's width now; the splitter's bar lies right of it.
    int SentWidth() const { return sentWidth_; }
    // The pixel density the window is laid out for (96 is the design's).
    int Dpi() const { return dpi_; }
    // Moves the bar as a drag would, to `x` in client coordinates.
    void DragSplitterTo(int x);

private:
    // PodSessionView
    void Changed(PodAspect aspect) override;
    void FocusTo(PodControl control) override;
    void CloseWindow() override;
    void RowAppended(const TranscriptRow& row) override;
    void LastRowReplaced(const TranscriptRow& row) override;
    void LastRowExtended(const TranscriptRow& row, const std::string& added) override;
    void FirstRowsDropped(TranscriptSide side, std::size_t count) override;

    template <typename Window> friend LRESULT CALLBACK ForwardToWindow(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

    void createControls();
    HWND add(const FormControl& entry);
    // A design length, and a control's design rectangle in the client area, at the density.
    int scaled(int length) const;
    RECT scaledRect(std::string_view name) const;
    void makeFonts();
    const Font& fontOf(const FormControl& entry) const;
    void scaleControls();
    void placeControls();
    void dpiChanged(int dpi, const RECT& suggested);
    bool onSplitterBar(int x, int y) const;
    void hookKeys();
    void addToolTips();
    template <typename Handler> void guarded(Handler&& handler);
    void command(int id, int code);

    void showControls();
    void showFiles();
    void showBootstrapStep();
    void showDetails();
    void layout();
    void layoutPanes();
    HWND controlOf(PodControl control) const;

    void formActivate();
    bool previewKey(MSG& message);
    // The frame's width and height around the client area.
    SIZE frameSize() const;
    int outerHeightFor(int clientHeight) const;
    int outerWidthFor(int clientWidth) const;
    int collapsedClientHeight() const;
    HWND pane(TranscriptSide side) const;
    bool& paneHasLines(TranscriptSide side);
    void paneAppend(TranscriptSide side, const std::wstring& text, bool newLine);
    void paneReplaceLast(TranscriptSide side, const std::wstring& text);

    HWND window_ = nullptr;
    HWND toolTips_ = nullptr;
    bool quitOnClose_ = false;
    const Form& form_;
    int dpi_ = 96;
    // Handlers run only once the window shows the session's start state.
    bool ready_ = false;
    std::unique_ptr<PodSession> session_;
    std::function<Win32TerminalWindow*()> terminal_;
    std::array<HWND, kIdEnd - kBtnDetails> controls_{};
    AnchorLayout layout_{kDesignWidth, kDesignHeight};
    std::vector<std::wstring> tipTexts_;
    Font sans_;
    Font sansBold_;
    Font mono_;

    int sentWidth_ = kSentWidth;
    // At the density: where the panes start, the bar between them, the status bar's height.
    int panesTop_ = kPanesTop;
    int splitterWidth_ = kSplitterWidth;
    int statusHeight_ = kStatusHeight;
    // The client size the controls were last laid out for.
    SIZE laidOutSize_{-1, -1};
    // Dragging the splitter's bar: where in the bar it was taken.
    std::optional<int> dragOffset_;
    // The window's client height while the details are hidden; 0 while they are shown.
    int expandedHeight_ = 0;
    // Set once the first activation has fixed the size limits.
    bool limitsSet_ = false;
    // The narrowest the client area may be made.
    int minClientWidth_ = 0;
    bool sentHasLines_ = false;
    bool receivedHasLines_ = false;
    HWND lastFocus_ = nullptr;
};

} // namespace vandrel::win32
