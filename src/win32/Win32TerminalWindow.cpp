#include "win32/Win32TerminalWindow.h"

#include "platform/PlatformServices.h"
#include "session/TerminalForm.h"
#include "win32/Win32Text.h"

#include <algorithm>
#include <commctrl.h>
#include <commdlg.h>
#include <limits>
#include <richedit.h>
#include <stdexcept>
#include <vector>

namespace vandrel::win32 {

namespace {

constexpr const wchar_t* kClassName = L"VandrelHexForm";
// Used both to create the window and to work out its outer size, so the two stay in step. It has
// no WS_VISIBLE: the window stays hidden until Present() shows it.
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

std::wstring wide(std::string_view text)
{
    return Latin1ToWide(text);
}

// The form's names of the window's controls, in the order of the identifiers.
constexpr std::array<std::string_view, Win32TerminalWindow::kIdEnd - Win32TerminalWindow::kLineEdit>
    kNames = {"LineEdit",     "MainRich",     "PortEdit",     "BaudCombo",    "ConnectButton",
              "FormatRadio0", "FormatRadio1", "FormatRadio2", "FormatRadio3", "Button1",
              "Label1",       "Label2",       "FormatRadios"};

void AppendInColour(HWND rich, const std::wstring& text, COLORREF colour)
{
    CHARRANGE end{-1, -1};
    ::SendMessageW(rich, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_COLOR;
    format.crTextColor = colour;
    ::SendMessageW(rich, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    ::SendMessageW(rich, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

} // namespace

Win32TerminalWindow::Win32TerminalWindow() : dpi_(SystemDpi())
{
    RegisterTopLevelClass(kClassName);
    // The history: the rich edit of the system (msftedit), or the older one.
    richEditLibrary_ = ::LoadLibraryW(L"msftedit.dll");
    if (richEditLibrary_ == nullptr)
        richEditLibrary_ = ::LoadLibraryW(L"riched20.dll");
    const RECT outer =
        OuterRectFor(scaled(kClientWidth), scaled(kClientHeight), kWindowStyle, dpi_);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    window_ = ::CreateWindowExW(0, kClassName, wide(TerminalForm().title).c_str(), kWindowStyle,
                                work.left + (work.right - work.left - width) / 2,
                                work.top + (work.bottom - work.top - height) / 2, width, height,
                                nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr)
        throw std::runtime_error("The terminal window could not be created");
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrW(window_, GWLP_WNDPROC,
                        reinterpret_cast<LONG_PTR>(&ForwardToWindow<Win32TerminalWindow>));
    // The controls at the window's own density, in a client area of the design's size there.
    dpi_ = WindowDpi(window_);
    const SIZE frame = FrameSize(window_, kWindowStyle, dpi_);
    ::SetWindowPos(window_, nullptr, 0, 0, scaled(kClientWidth) + frame.cx,
                   scaled(kClientHeight) + frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    makeFonts();
    createControls();
    placeControls();
    layout_.Apply(window_);
    hookKeys();
    paintTimer_ = Platform().Loop().CreateTimer([this] { guarded([this] { drawHistory(); }); });
    paintTimer_->SetSingleShot(true);
    session_.SetHistoryBounds(kHistoryBounds);
    session_.SetView(this);
    for (const TerminalAspect aspect :
         {TerminalAspect::History, TerminalAspect::Connection, TerminalAspect::Format})
        Changed(aspect);
    AddKeyboardWindow(window_, {});
    InstallKeyboard(Platform().Loop());
    lastFocus_ = Control(kLineEdit);
}

Win32TerminalWindow::~Win32TerminalWindow()
{
    // Nothing may reach the controls from the session meanwhile.
    session_.SetView(nullptr);
    // Null when the window was destroyed earlier, since WM_NCDESTROY clears it.
    if (window_ != nullptr) {
        RemoveKeyboardWindow(window_);
        ::DestroyWindow(window_);
    }
    // Last, after the window is gone: the rich edit runs code from this library until it is
    // destroyed.
    if (richEditLibrary_ != nullptr)
        ::FreeLibrary(richEditLibrary_);
}

HWND Win32TerminalWindow::Control(Id id) const
{
    // Ids run without gaps from kLineEdit, so id 200 is slot 0 and kFormatRadios, 212, is slot 12,
    // the last. The id must lie in that range.
    return controls_[static_cast<std::size_t>(id - kLineEdit)];
}

void Win32TerminalWindow::SetPortArbiter(PortArbiter& arbiter)
{
    session_.SetPortArbiter(arbiter);
}

HWND Win32TerminalWindow::add(Id id, const wchar_t* className, const std::wstring& text,
                              DWORD style, const RECT& rect, std::uint8_t anchors, DWORD exStyle)
{
    const HWND control =
        CreateChild(window_, className, text, style | WS_VISIBLE, id, rect, exStyle);
    SetFont(control, sans_);
    // Stored at once, so that createControls() can already use Control() for the ones it has
    // added.
    controls_[static_cast<std::size_t>(id - kLineEdit)] = control;
    layout_.Place(control, rect, anchors);
    return control;
}

HWND Win32TerminalWindow::createHistory()
{
    const wchar_t* richClass =
        ::GetModuleHandleW(L"msftedit.dll") != nullptr ? MSFTEDIT_CLASS : RICHEDIT_CLASSW;
    const DWORD style =
        WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | ES_DISABLENOSCROLL | ES_NOHIDESEL;
    const RECT rect = scaledRect("MainRich");
    const HWND rich =
        CreateChild(window_, richClass, L"", style | WS_VISIBLE, kMainRich, rect, WS_EX_CLIENTEDGE);
    controls_[static_cast<std::size_t>(kMainRich - kLineEdit)] = rich;
    SetFont(rich, terminal_);
    ::SendMessageW(rich, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);
    // A log, not a document: no undo, which would keep every dropped line.
    ::SendMessageW(rich, EM_SETUNDOLIMIT, 0, 0);
    ::SendMessageW(rich, EM_SETBKGNDCOLOR, 0, RGB(255, 255, 255));
    MakeLogBox(rich, L"Save History...", [this] { guarded([this] { session_.SaveHistory(); }); });
    return rich;
}

void Win32TerminalWindow::createControls()
{
    const Form& form = TerminalForm();
    // A control as the form has it; `extraStyle` for the dialog keyboard's groups.
    const auto make = [this, &form](Id id, std::string_view name, DWORD extraStyle = 0) {
        const FormControl& entry = form.At(name);
        const ControlClass made = ClassOf(entry);
        return add(id, made.className, wide(entry.caption), made.style | extraStyle,
                   scaledRect(entry.name), FormWindowAnchors(form, entry), made.exStyle);
    };
    // Created in keyboard order: LineEdit, MainRich, PortEdit, BaudCombo, ConnectButton, the
    // format choices (one stop: the chosen one), Button1.
    make(kLineEdit, "LineEdit", WS_GROUP);
    controls_[static_cast<std::size_t>(kMainRich - kLineEdit)] = createHistory();
    make(kPortEdit, "PortEdit");
    const HWND baud = make(kBaudCombo, "BaudCombo");
    for (const std::string_view rate : form.baudRates)
        ::SendMessageW(baud, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(rate).c_str()));
    ::SendMessageW(baud, CB_SETCURSEL, static_cast<WPARAM>(form.firstBaud), 0);
    make(kConnectButton, "ConnectButton");
    constexpr std::string_view formats[] = {"FormatRadio0", "FormatRadio1", "FormatRadio2",
                                            "FormatRadio3"};
    for (int i = 0; i < 4; ++i)
        make(static_cast<Id>(kFormatRadio0 + i), formats[i], i == 0 ? WS_GROUP : 0);
    make(kButton1, "Button1", WS_GROUP);
    make(kLabel1, "Label1", WS_GROUP);
    make(kLabel2, "Label2");
    make(kFormatRadios, "FormatRadios");
    FillGroupBox(Control(kFormatRadios));
}

int Win32TerminalWindow::scaled(int length) const
{
    return ScaleToDpi(length, dpi_);
}

RECT Win32TerminalWindow::scaledRect(std::string_view name) const
{
    return FormRectAt(TerminalForm(), name, dpi_);
}

void Win32TerminalWindow::makeFonts()
{
    sans_ = FormFontAt(TerminalForm().font, dpi_);
    terminal_ = FormFontAt(TerminalForm().At("MainRich").font, dpi_);
}

void Win32TerminalWindow::placeControls()
{
    // Each control at its place in the client area of the design's size at this density, and
    // what the controls measure in pixels themselves.
    const Form& form = TerminalForm();
    PlaceForm(layout_, form, kNames, controls_, dpi_);
    for (std::size_t i = 0; i < kNames.size(); ++i)
        SetFont(controls_[i], form.At(kNames[i]).font == form.font ? sans_ : terminal_);
    const HWND baud = Control(kBaudCombo);
    ::SendMessageW(baud, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), scaled(15));
    ::SendMessageW(baud, CB_SETITEMHEIGHT, 0, scaled(13));
}

void Win32TerminalWindow::dpiChanged(int dpi, const RECT& suggested)
{
    // The fonts and every control's place and size follow the new density; the window takes
    // the rectangle the system suggests.
    dpi_ = dpi;
    makeFonts();
    placeControls();
    ::SetWindowPos(window_, nullptr, suggested.left, suggested.top,
                   suggested.right - suggested.left, suggested.bottom - suggested.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    layout_.Apply(window_);
    ::InvalidateRect(window_, nullptr, TRUE);
}

void Win32TerminalWindow::hookKeys()
{
    HookMessages(
        Control(kLineEdit),
        [this](HWND edit, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
            if (message == WM_GETDLGCODE && lParam != 0 &&
                reinterpret_cast<const MSG*>(lParam)->wParam == VK_RETURN)
                return ::DefSubclassProc(edit, message, wParam, lParam) | DLGC_WANTALLKEYS;
            if (message == WM_CHAR && wParam == '\r') {
                char key = '\r';
                guarded([this, &key] {
                    session_.LineEditKeyPress(key, WideToLatin1(WindowText(Control(kLineEdit))));
                });
                if (key == '\0')
                    return 0;
            }
            return std::nullopt;
        });
}

void Win32TerminalWindow::command(int id, int code)
{
    if (code != BN_CLICKED)
        return;
    if (id == kConnectButton) {
        guarded([this] { connectClick(); });
    } else if (id == kButton1) {
        guarded([this] { session_.ClearHistory(); });
    } else if (id >= kFormatRadio0 && id <= kFormatRadio3) {
        if (::SendMessageW(Control(static_cast<Id>(id)), BM_GETCHECK, 0, 0) == BST_CHECKED)
            guarded(
                [this, id] { session_.SetFormat(static_cast<DisplayFormat>(id - kFormatRadio0)); });
    }
}

template <typename Handler> void Win32TerminalWindow::guarded(Handler&& handler)
{
    RunGuarded(handler);
}

void Win32TerminalWindow::connectClick()
{
    const std::string port = WideToLatin1(WindowText(Control(kPortEdit)));
    std::optional<std::string> baud;
    const HWND combo = Control(kBaudCombo);
    const LRESULT index = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (index >= 0) {
        std::wstring text(static_cast<std::size_t>(::SendMessageW(combo, CB_GETLBTEXTLEN,
                                                                  static_cast<WPARAM>(index), 0)),
                          L'\0');
        ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
                       reinterpret_cast<LPARAM>(text.data()));
        baud = WideToLatin1(text.c_str());
    }
    session_.ConnectButtonClick(port, baud);
}

void Win32TerminalWindow::Present()
{
    ::ShowWindow(window_, SW_SHOW);
    ::SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetForegroundWindow(window_);
    ::SetActiveWindow(window_);
}

LONG Win32TerminalWindow::historyLength() const
{
    // In characters, a line end counting one.
    GETTEXTLENGTHEX length{GTL_DEFAULT | GTL_NUMCHARS, 1200};
    return static_cast<LONG>(::SendMessageW(Control(kMainRich), EM_GETTEXTLENGTHEX,
                                            reinterpret_cast<WPARAM>(&length), 0));
}

std::wstring Win32TerminalWindow::HistoryText()
{
    if (historyDue_)
        drawHistory();
    const auto size = static_cast<std::size_t>(historyLength());
    std::wstring text(size + 1, L'\0');
    GETTEXTEX get{};
    get.cb = static_cast<DWORD>((size + 1) * sizeof(wchar_t));
    get.flags = GT_DEFAULT;
    get.codepage = 1200;
    const auto copied = static_cast<std::size_t>(
        ::SendMessageW(Control(kMainRich), EM_GETTEXTEX, reinterpret_cast<WPARAM>(&get),
                       reinterpret_cast<LPARAM>(text.data())));
    text.resize(std::min(copied, size));
    return text;
}

void Win32TerminalWindow::Changed(TerminalAspect aspect)
{
    switch (aspect) {
    case TerminalAspect::History:
        historyChanged();
        break;
    case TerminalAspect::Connection:
        ::SetWindowTextW(Control(kConnectButton), wide(session_.ConnectCaption()).c_str());
        break;
    case TerminalAspect::Format:
        showFormat(session_.Format());
        break;
    }
}

void Win32TerminalWindow::historyChanged()
{
    historyDue_ = true;
    // A hidden window draws nothing: the session keeps the lines, and the box catches up with
    // them when the window is shown.
    if (!session_.IsShown() || paintTimer_->IsActive())
        return;
    const std::int64_t wait = lastDrawn_ + kPaintIntervalMs - MonotonicMs();
    paintTimer_->Start(static_cast<int>(std::clamp<std::int64_t>(wait, 0, kPaintIntervalMs)));
}

void Win32TerminalWindow::drawHistory()
{
    paintTimer_->Stop();
    historyDue_ = false;
    lastDrawn_ = MonotonicMs();
    // Each entry is a line of its own, drawn in its own colour; the code page 437 mapping
    // (HistoryToWide) shows what the Terminal font would draw for each byte. The lines that came
    // since the last pass go in as one text per colour.
    struct Piece
    {
        std::wstring text;
        COLORREF colour = 0;
    };
    std::vector<Piece> pieces;
    shownHistory_.Follow(
        session_.History(),
        [this, &pieces] {
            pieces.clear();
            clearHistory();
        },
        [this, &pieces](const HistoryEntry& entry) {
            const auto colour = static_cast<COLORREF>(entry.colour);
            if (pieces.empty() || pieces.back().colour != colour)
                pieces.push_back({{}, colour});
            std::wstring& text = pieces.back().text;
            const std::size_t start = text.size();
            if (historyHasLines_)
                text += L'\r';
            historyHasLines_ = true;
            text += HistoryToWide(entry.shown);
            breaks_ += static_cast<int>(
                std::count(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), L'\r'));
            const auto length = static_cast<LONG>(text.size() - start);
            if (!runs_.empty() && runs_.back().colour == colour)
                runs_.back().length += length;
            else
                runs_.push_back({length, colour});
        });
    if (!pieces.empty()) {
        ::SendMessageW(Control(kMainRich), WM_SETREDRAW, FALSE, 0);
        for (const Piece& piece : pieces)
            AppendInColour(Control(kMainRich), piece.text, piece.colour);
        dropOldest();
        ::SendMessageW(Control(kMainRich), WM_VSCROLL, SB_BOTTOM, 0);
        ::SendMessageW(Control(kMainRich), EM_SCROLLCARET, 0, 0);
        ::SendMessageW(Control(kMainRich), WM_SETREDRAW, TRUE, 0);
        ::InvalidateRect(Control(kMainRich), nullptr, FALSE);
    }
    if (focusDue_) {
        focusDue_ = false;
        moveFocusToLineBox();
    }
}

void Win32TerminalWindow::SetHistoryLimit(int limit)
{
    session_.SetHistoryBounds({static_cast<std::size_t>(limit), session_.History().Bounds().lines});
    session_.SetReceivedLimit(static_cast<std::size_t>(limit));
}

void Win32TerminalWindow::SetHistoryLineLimit(int lines)
{
    session_.SetHistoryBounds(
        {session_.History().Bounds().characters, static_cast<std::size_t>(lines)});
}

// The rich edit's text as the bounds' rule sees it: lines separated by "\r", no end after the
// last.
class Win32TerminalWindow::BoxLines final : public HistoryLines
{
public:
    BoxLines(const Win32TerminalWindow& window, LONG size, int breaks)
        : window_(window), size_(size), breaks_(breaks)
    {}

    std::size_t Characters() const override { return static_cast<std::size_t>(size_); }
    std::size_t Lines() const override { return static_cast<std::size_t>(breaks_) + 1; }
    std::size_t LineStart(std::size_t line) const override
    {
        if (line == 0)
            return 0;
        return static_cast<std::size_t>(
            window_.scanFromTop(size_, static_cast<int>(line)).position);
    }
    std::optional<std::size_t> LineStartFrom(std::size_t position) const override
    {
        FINDTEXTEXW find{};
        const auto from = static_cast<LONG>(position);
        find.chrg = {from > 0 ? from - 1 : 0, -1};
        find.lpstrText = L"\r";
        const LRESULT lineEnd = ::SendMessageW(window_.Control(kMainRich), EM_FINDTEXTEXW, FR_DOWN,
                                               reinterpret_cast<LPARAM>(&find));
        if (lineEnd >= 0 && lineEnd + 1 < size_)
            return static_cast<std::size_t>(lineEnd) + 1;
        return std::nullopt;
    }

private:
    const Win32TerminalWindow& window_;
    LONG size_;
    int breaks_;
};

void Win32TerminalWindow::dropOldest()
{
    // By the bounds' rule (CutForBounds); a line too long to be kept whole loses its front at
    // the first character that may stay.
    const HistoryBounds& bounds = session_.History().Bounds();
    const LONG size = historyLength();
    if (static_cast<std::size_t>(breaks_) >= bounds.lines) {
        // Taken anew: the user may have typed lines into the box or deleted some.
        breaks_ = scanFromTop(size, std::numeric_limits<int>::max()).breaks;
    }
    const HistoryCut cut = CutForBounds(bounds, BoxLines(*this, size, breaks_));
    if (cut.position == 0)
        return;
    const auto position = static_cast<LONG>(cut.position);
    breaks_ -= scanFromTop(position, std::numeric_limits<int>::max()).breaks;
    keepFrom(position, size);
}

void Win32TerminalWindow::keepFrom(LONG cut, LONG size)
{
    // Wine's rich edit deletes from the top at a cost of the lines it holds for every line
    // deleted, and keeps memory for every line that ever passed through it: the history is made
    // anew with the lines kept, in their colours, and the old box is destroyed.
    const HWND old = Control(kMainRich);
    std::wstring kept(static_cast<std::size_t>(size - cut) + 1, L'\0');
    TEXTRANGEW range{{cut, size}, kept.data()};
    kept.resize(static_cast<std::size_t>(
        ::SendMessageW(old, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range))));
    LONG runsLength = 0;
    for (const Run& run : runs_)
        runsLength += run.length;
    if (runsLength != size) {
        // The user typed into the history or deleted from it: the colours no longer line up.
        runs_.assign(1, Run{size, static_cast<COLORREF>(kBlack)});
    }
    for (LONG dropped = cut; dropped > 0 && !runs_.empty();) {
        const LONG part = std::min(dropped, runs_.front().length);
        runs_.front().length -= part;
        dropped -= part;
        if (runs_.front().length == 0)
            runs_.pop_front();
    }
    const bool focused = ::GetFocus() == old;
    const HWND rich = createHistory();
    layout_.Replace(old, rich);
    // In the old one's place in the keyboard order, and on the screen.
    ::SetWindowPos(rich, Control(kLineEdit), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    layout_.Apply(window_);
    std::size_t at = 0;
    for (const Run& run : runs_) {
        const std::wstring part = kept.substr(at, static_cast<std::size_t>(run.length));
        at += part.size();
        AppendInColour(rich, part, run.colour);
    }
    if (focused)
        ::SetFocus(rich);
    ::DestroyWindow(old);
}

Win32TerminalWindow::Scanned Win32TerminalWindow::scanFromTop(LONG end, int breaks) const
{
    // In pieces: finding the first few line ends of a 4 MB history copies little of it.
    constexpr LONG kPiece = 64 * 1024;
    std::wstring piece;
    Scanned scanned;
    while (scanned.position < end && scanned.breaks < breaks) {
        const LONG stop = std::min(end, scanned.position + kPiece);
        // One more for the NUL that EM_GETTEXTRANGE appends.
        piece.assign(static_cast<std::size_t>(stop - scanned.position) + 1, L'\0');
        TEXTRANGEW range{{scanned.position, stop}, piece.data()};
        const auto copied = static_cast<LONG>(::SendMessageW(Control(kMainRich), EM_GETTEXTRANGE, 0,
                                                             reinterpret_cast<LPARAM>(&range)));
        // Without progress the loop would never end; what was counted so far is returned.
        if (copied <= 0)
            break;
        for (LONG i = 0; i < copied; ++i) {
            if (piece[static_cast<std::size_t>(i)] == L'\r' && ++scanned.breaks == breaks) {
                // Just past the line end: looking for 2 in "ab\rc\rd" stops at i = 4 and gives
                // position 5, where "d" begins.
                scanned.position += i + 1;
                return scanned;
            }
        }
        scanned.position += copied;
    }
    return scanned;
}

void Win32TerminalWindow::clearHistory()
{
    historyHasLines_ = false;
    breaks_ = 0;
    runs_.clear();
    ::SetWindowTextW(Control(kMainRich), L"");
}

void Win32TerminalWindow::showFormat(DisplayFormat format)
{
    ::CheckRadioButton(window_, kFormatRadio0, kFormatRadio3,
                       kFormatRadio0 + static_cast<int>(format));
    // The chosen one is the group's keyboard stop.
    for (int i = 0; i < 4; ++i) {
        const HWND radio = Control(static_cast<Id>(kFormatRadio0 + i));
        LONG_PTR style = ::GetWindowLongPtrW(radio, GWL_STYLE);
        style = i == format ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP));
        ::SetWindowLongPtrW(radio, GWL_STYLE, style);
    }
}

void Win32TerminalWindow::FocusLineBox()
{
    // With the line that asked for it, at the next paint interval.
    if (historyDue_)
        focusDue_ = true;
    else
        moveFocusToLineBox();
}

void Win32TerminalWindow::moveFocusToLineBox()
{
    const HWND line = Control(kLineEdit);
    if (::GetFocus() != line) {
        ::SetFocus(Control(kMainRich));
        ::SetFocus(line);
        ::SendMessageW(line, EM_SETSEL, 0, -1);
    }
    if (::GetActiveWindow() != window_) {
        ::SetForegroundWindow(window_);
        ::SetActiveWindow(window_);
    }
}

void Win32TerminalWindow::SelectLineBoxText()
{
    ::SendMessageW(Control(kLineEdit), EM_SETSEL, 0, -1);
}

LRESULT Win32TerminalWindow::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        if (lParam != 0) {
            command(LOWORD(wParam), HIWORD(wParam));
        } else if (LOWORD(wParam) == IDCANCEL) {
            // Esc presses Clear History, as a dialog's cancel button would: it reaches the
            // window when the control with the focus has no use for it.
            ::SendMessageW(Control(kButton1), BM_CLICK, 0, 0);
        }
        return 0;
    case WM_SIZE:
        layout_.Apply(window_);
        return 0;
    case WM_GETMINMAXINFO: {
        const SIZE frame = FrameSize(window_, kWindowStyle, dpi_);
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = {scaled(kMinClientWidth) + frame.cx,
                                scaled(kMinClientHeight) + frame.cy};
        return 0;
    }
    case WM_DPICHANGED:
        dpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_WINDOWPOSCHANGED: {
        const auto* position = reinterpret_cast<const WINDOWPOS*>(lParam);
        if ((position->flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) != 0) {
            session_.SetShown(::IsWindowVisible(window_) != FALSE);
            // What came while the window was hidden, before its first paint.
            if (session_.IsShown() && historyDue_)
                guarded([this] { drawHistory(); });
        }
        break;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            lastFocus_ = ::GetFocus();
            return 0;
        }
        if (!::IsChild(window_, ::GetFocus()))
            ::SetFocus(::IsChild(window_, lastFocus_) ? lastFocus_ : Control(kLineEdit));
        return 0;
    case WM_CLOSE:
        // Closing only hides the window; it never ends the program.
        ::ShowWindow(window_, SW_HIDE);
        return 0;
    case WM_NCDESTROY: {
        const HWND window = window_;
        window_ = nullptr;
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    default:
        break;
    }
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

} // namespace vandrel::win32
