#include "win32/Win32MainWindow.h"

#include "platform/PlatformServices.h"
#include "session/MainForm.h"
#include "win32/Win32TerminalWindow.h"
#include "win32/Win32Text.h"

#include <algorithm>
#include <commctrl.h>
#include <uxtheme.h>
#include <windowsx.h>

namespace vandrel::win32 {

namespace {

constexpr const wchar_t* kClassName = L"VandrelMainForm";
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// Neither pane can be dragged narrower than this (at 96 dpi): both always stay in sight.
constexpr int kMinPaneWidth = 20;
// The status bar's first panel (the connection), and the widest a tip runs before it wraps.
constexpr int kStatusPanelWidth = 120;
constexpr int kMaxTipWidth = 400;
// The tips are made once the window has shown itself: some 30 controls to subclass and register
// cost the start-up several ms under Wine, and no tip can show before the mouse has rested on a
// control for half a second.
constexpr UINT_PTR kToolTipsTimer = 1;
constexpr UINT kToolTipsDelayMs = 100;

using W = Win32MainWindow;

// The form's names of the window's controls, in the order of the identifiers.
constexpr std::array<std::string_view, W::kIdEnd - W::kBtnDetails> kNames = {"BtnDetails",
                                                                             "ReceivedMemo",
                                                                             "SentMemo",
                                                                             "PortEdit",
                                                                             "BaudCombo",
                                                                             "ConnectButton",
                                                                             "FileButton",
                                                                             "HighBootCheck",
                                                                             "GreetButton",
                                                                             "FirmButton",
                                                                             "SendEdit",
                                                                             "SendButton",
                                                                             "DoProgramBtn",
                                                                             "StopProgramBtn",
                                                                             "Button1",
                                                                             "BootstrapVerEdit",
                                                                             "Button2",
                                                                             "BootstrapCheck",
                                                                             "ComGroup",
                                                                             "BaudLabel",
                                                                             "PortLabel",
                                                                             "BaudStatic",
                                                                             "FileGroup",
                                                                             "PathPanel",
                                                                             "BootstrapGroup",
                                                                             "BootstrapPathLabel",
                                                                             "BootstrapStepLabel",
                                                                             "Label1",
                                                                             "HighBootPathLabel",
                                                                             "TransmissionGroup",
                                                                             "UploadBar",
                                                                             "BurnBar",
                                                                             "SentLabel",
                                                                             "ReceivedLabel",
                                                                             "SyncLabel",
                                                                             "StatusBar"};

W::Id idOf(std::string_view name)
{
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name)
            return static_cast<W::Id>(W::kBtnDetails + static_cast<int>(i));
    }
    return W::kIdEnd;
}

bool keyHeld(int key)
{
    // The high bit says that the key is down; the low bit is the toggle state and must not count.
    return (::GetKeyState(key) & 0x8000) != 0;
}

} // namespace

Win32MainWindow::Win32MainWindow(bool quitOnClose) : quitOnClose_(quitOnClose), form_(MainForm())
{
    RegisterTopLevelClass(kClassName);
    // Made at the system's density; a monitor of another gets the layout once the window knows
    // its own.
    dpi_ = SystemDpi();
    const RECT outer = OuterRectFor(scaled(form_.width), scaled(form_.height), kWindowStyle, dpi_);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    // Centred on the work area.
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int x = work.left + (work.right - work.left - width) / 2;
    const int y = work.top + (work.bottom - work.top - height) / 2;
    window_ =
        ::CreateWindowExW(0, kClassName, Latin1ToWide(form_.title).c_str(), kWindowStyle, x, y,
                          width, height, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr)
        throw std::runtime_error("The main window could not be created");
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrW(window_, GWLP_WNDPROC,
                        reinterpret_cast<LONG_PTR>(&ForwardToWindow<Win32MainWindow>));
    dpi_ = WindowDpi(window_);
    // The client area exactly the design's at the window's density, whatever its frame.
    const SIZE frame = frameSize();
    ::SetWindowPos(window_, nullptr, 0, 0, scaled(form_.width) + frame.cx,
                   scaled(form_.height) + frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    makeFonts();
    sentWidth_ = scaled(form_.At("SentPanel").rect.width);
    minClientWidth_ = scaled(form_.width);
    createControls();
    ::SetTimer(window_, kToolTipsTimer, kToolTipsDelayMs, nullptr);
    placeControls();
    layout();

    session_ = std::make_unique<PodSession>(static_cast<PodSessionView&>(*this));
    // The start state, all of it; from here on the session says what changes.
    ::SetWindowTextW(Control(kPortEdit), Latin1ToWide(session_->PortText()).c_str());
    // Chosen before the handlers run: choosing from code is no user's choice, and BaudStatic
    // keeps the session's own "9600".
    ::SendMessageW(Control(kBaudCombo), CB_SETCURSEL, static_cast<WPARAM>(form_.firstBaud), 0);
    for (const PodAspect aspect : kPodAspects)
        Changed(aspect);
    hookKeys();
    AddKeyboardWindow(window_, [this](MSG& message) { return previewKey(message); });
    InstallKeyboard(Platform().Loop());
    ready_ = true;
}

Win32MainWindow::~Win32MainWindow()
{
    // Controls can still send notifications while they are torn down; from here on guarded() drops
    // them.
    ready_ = false;
    // The session (and with it the port) goes while the controls it talks to still exist.
    session_.reset();
    if (toolTips_ != nullptr)
        ::DestroyWindow(toolTips_);
    // Already null when the user closed the window, since WM_NCDESTROY cleared it.
    if (window_ != nullptr) {
        RemoveKeyboardWindow(window_);
        const HWND window = window_;
        // Destroying the window from here sends WM_DESTROY, which would otherwise post a quit
        // message and end the program's loop.
        quitOnClose_ = false;
        ::DestroyWindow(window);
    }
}

HWND Win32MainWindow::Control(Id id) const
{
    // Ids are turned into array slots by their distance from kBtnDetails, which has slot 0. An id
    // below it, or one beyond the array, must not be passed.
    return controls_[static_cast<std::size_t>(id - kBtnDetails)];
}

std::string_view Win32MainWindow::NameOf(Id id)
{
    return kNames.at(static_cast<std::size_t>(id - kBtnDetails));
}

void Win32MainWindow::SetPortArbiter(PortArbiter& arbiter)
{
    session_->SetPortArbiter(arbiter);
}

int Win32MainWindow::scaled(int length) const
{
    return ScaleToDpi(length, dpi_);
}

RECT Win32MainWindow::scaledRect(std::string_view name) const
{
    return FormRectAt(form_, name, dpi_);
}

void Win32MainWindow::makeFonts()
{
    sans_ = FormFontAt(form_.font, dpi_);
    sansBold_ = FormFontAt(form_.font, dpi_, true);
    mono_ = FormFontAt(form_.At("SendEdit").font, dpi_);
}

const Font& Win32MainWindow::fontOf(const FormControl& control) const
{
    return control.font == form_.font ? sans_ : mono_;
}

HWND Win32MainWindow::add(const FormControl& entry)
{
    const Id id = idOf(entry.name);
    const ControlClass made = ClassOf(entry);
    const HWND control =
        CreateChild(window_, made.className, Latin1ToWide(entry.caption), made.style | WS_VISIBLE,
                    id, scaledRect(entry.name), made.exStyle);
    SetFont(control, fontOf(entry));
    controls_[static_cast<std::size_t>(id - kBtnDetails)] = control;
    return control;
}

void Win32MainWindow::createControls()
{
    // Created in keyboard order: a child created later lies below the earlier ones, and Tab
    // follows that order. The other controls come next, the group boxes last, below the
    // controls they frame. Panels and the splitter are no windows here: what they hold is a
    // child of the window itself.
    for (const std::string_view name : form_.tabOrder)
        add(form_.At(name));
    for (const bool groups : {false, true}) {
        for (const FormControl& entry : form_.controls) {
            if (ClassOf(entry).className == nullptr || idOf(entry.name) == kIdEnd ||
                (entry.kind == FormKind::Group) != groups ||
                std::find(form_.tabOrder.begin(), form_.tabOrder.end(), entry.name) !=
                    form_.tabOrder.end())
                continue;
            add(entry);
        }
    }
    for (const Id group : {kComGroup, kFileGroup, kBootstrapGroup, kTransmissionGroup})
        FillGroupBox(Control(group));

    const HWND baud = Control(kBaudCombo);
    for (const std::string_view rate : form_.baudRates)
        ::SendMessageW(baud, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Latin1ToWide(rate).c_str()));
    for (const auto& [id, range] : {std::pair{kUploadBar, 100}, std::pair{kBurnBar, 122}}) {
        ::SendMessageW(Control(id), PBM_SETRANGE32, 0, range);
        ::SendMessageW(Control(id), PBM_SETPOS, 0, 0);
    }
    // The design keeps it behind the panes, where it is never seen; a label without the
    // panes' own bar between them would show through it.
    ::ShowWindow(Control(kSyncLabel), SW_HIDE);
    // The panes' captions sit on the panes, centred at the bottom of their labels.
    for (const Id id : {kSentLabel, kReceivedLabel})
        HookMessages(
            Control(id), [](HWND label, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
                if (message != WM_PAINT)
                    return std::nullopt;
                PAINTSTRUCT paint{};
                const HDC dc = ::BeginPaint(label, &paint);
                RECT rect{};
                ::GetClientRect(label, &rect);
                ::FillRect(dc, &rect, ::GetSysColorBrush(COLOR_BTNFACE));
                const auto font = reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0));
                const HGDIOBJ old = ::SelectObject(dc, font);
                ::SetBkMode(dc, TRANSPARENT);
                ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
                std::wstring text = WindowText(label);
                ::DrawTextW(dc, text.data(), static_cast<int>(text.size()), &rect,
                            DT_CENTER | DT_BOTTOM | DT_SINGLELINE | DT_NOPREFIX);
                ::SelectObject(dc, old);
                ::EndPaint(label, &paint);
                return 0;
            });
    // A themed status bar paints the theme's background over SB_SETBKCOLOR: the bar alone goes
    // without visual styles, so that the red and green flashes show. A class list that names no
    // class of any theme (the documented " ") does it on Windows and under Wine alike.
    ::SetWindowTheme(Control(kStatusBar), L" ", L" ");
    for (const HWND memo : {Control(kSentMemo), Control(kReceivedMemo)})
        ::SendMessageW(memo, EM_SETLIMITTEXT, 0, 0);
    scaleControls();
}

void Win32MainWindow::scaleControls()
{
    // What the controls measure in pixels themselves, at the window's density.
    const HWND baud = Control(kBaudCombo);
    ::SendMessageW(baud, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), scaled(15));
    ::SendMessageW(baud, CB_SETITEMHEIGHT, 0, scaled(13));
    const int parts[] = {scaled(kStatusPanelWidth), -1};
    ::SendMessageW(Control(kStatusBar), SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
    if (toolTips_ != nullptr)
        ::SendMessageW(toolTips_, TTM_SETMAXTIPWIDTH, 0, scaled(kMaxTipWidth));
}

void Win32MainWindow::placeControls()
{
    // Each control at its place in the client area of the design's size at this density, held
    // to the window's sides as its groups pass on its anchors.
    PlaceForm(layout_, form_, kNames, controls_, dpi_);
    panesTop_ = scaledRect("DetailsPanel").top;
    const RECT status = scaledRect("StatusBar");
    statusHeight_ = status.bottom - status.top;
    splitterWidth_ = scaledRect("ReceivedPanel").left - scaledRect("SentPanel").right;
}

HWND Win32MainWindow::ToolTips()
{
    addToolTips();
    return toolTips_;
}

void Win32MainWindow::addToolTips()
{
    if (toolTips_ != nullptr)
        return;
    ::KillTimer(window_, kToolTipsTimer);
    // Tips show while this window is the active one only, as Qt's do: a tip shown over an
    // inactive window would bring it back over the terminal that F6 just raised.
    toolTips_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    // Long tips wrap rather than run across the screen.
    ::SendMessageW(toolTips_, TTM_SETMAXTIPWIDTH, 0, scaled(kMaxTipWidth));
    // The texts live as long as the form, for ever.
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        const std::string_view tip = form_.At(kNames[i]).tip;
        if (tip.empty())
            continue;
        tipTexts_.push_back(Latin1ToWide(tip));
        TOOLINFOW tool{};
        // The size every version of the common controls takes.
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = window_;
        tool.uId = reinterpret_cast<UINT_PTR>(controls_[i]);
        tool.lpszText = tipTexts_.back().data();
        ::SendMessageW(toolTips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

template <typename Handler> void Win32MainWindow::guarded(Handler&& handler)
{
    // The gate between the controls and the session: while the window is being built or torn down,
    // session_ may be empty, so the action is dropped instead of run.
    if (ready_)
        RunGuarded([this, &handler] { handler(*session_); });
}

void Win32MainWindow::hookKeys()
{
    // Enter in SendEdit sends its text: the box must see the key, not the dialog keyboard.
    HookMessages(
        Control(kSendEdit),
        [this](HWND edit, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
            // Before it handles a key, the dialog keyboard asks the control about it. Claiming
            // Enter alone brings it to the box as a character, while Tab and Esc keep their dialog
            // meaning.
            if (message == WM_GETDLGCODE && lParam != 0 &&
                reinterpret_cast<const MSG*>(lParam)->wParam == VK_RETURN)
                return ::DefSubclassProc(edit, message, wParam, lParam) | DLGC_WANTALLKEYS;
            // Characters above 0xFF do not fit the session's single byte and go straight to the
            // edit box.
            if (message == WM_CHAR && wParam <= 0xFF) {
                auto key = static_cast<char>(wParam);
                // The key is passed by reference: the session takes a character out by setting it
                // to zero. No other change to it has an effect, because the original wParam is
                // what goes on to the box.
                guarded([&key](PodSession& s) { s.SendEditKeyPress(key); });
                if (key == '\0')
                    return 0;
            }
            return std::nullopt;
        });
    for (const HWND memo : {Control(kSentMemo), Control(kReceivedMemo)})
        MakeLogBox(memo, L"Save Transcript...",
                   [this] { guarded([](PodSession& s) { s.SaveTranscript(); }); });
}

// ---------------------------------------------------------------------------------------------
// The user's actions

void Win32MainWindow::command(int id, int code)
{
    const auto click = [this, code](void (PodSession::*handler)()) {
        if (code == BN_CLICKED)
            guarded([handler](PodSession& s) { (s.*handler)(); });
    };
    const auto check = [this, code, id](void (PodSession::*handler)(bool)) {
        if (code != BN_CLICKED)
            return;
        // An automatic check box has already changed over when BN_CLICKED arrives, so this reads
        // the new state.
        const bool checked =
            ::SendMessageW(Control(static_cast<Id>(id)), BM_GETCHECK, 0, 0) == BST_CHECKED;
        guarded([handler, checked](PodSession& s) { (s.*handler)(checked); });
    };
    const auto edit = [this, code, id](void (PodSession::*handler)(const std::string&)) {
        // An edit control reports text set from code in the same way as typing, so a handler that
        // led to the same text being set again could loop; Changed() avoids that by writing only
        // differing text to the send box.
        if (code != EN_CHANGE)
            return;
        const std::string text = WideToLatin1(WindowText(Control(static_cast<Id>(id))));
        guarded([handler, &text](PodSession& s) { (s.*handler)(text); });
    };
    switch (id) {
    case kConnectButton:
        return click(&PodSession::ConnectButtonClick);
    case kSendButton:
        return click(&PodSession::SendButtonClick);
    case kGreetButton:
        return click(&PodSession::GreetButtonClick);
    case kFirmButton:
        return click(&PodSession::FirmButtonClick);
    case kFileButton:
        return click(&PodSession::FileButtonClick);
    case kDoProgramBtn:
        return click(&PodSession::DoProgramBtnClick);
    case kStopProgramBtn:
        return click(&PodSession::StopProgramBtnClick);
    case kButton1:
        return click(&PodSession::Button1Click);
    case kButton2:
        return click(&PodSession::Button2Click);
    case kBtnDetails:
        return click(&PodSession::BtnDetailsClick);
    case kHighBootCheck:
        return check(&PodSession::HighBootCheckClick);
    case kBootstrapCheck:
        return check(&PodSession::BootstrapCheckClick);
    case kPortEdit:
        return edit(&PodSession::PortEditChange);
    case kSendEdit:
        return edit(&PodSession::SendEditChange);
    case kBootstrapVerEdit:
        return edit(&PodSession::BootstrapVerEditChange);
    case kBaudCombo: {
        const HWND combo = Control(kBaudCombo);
        std::wstring text;
        // Typing and choosing are separate notifications, and the box's own text is up to date
        // only for typing.
        if (code == CBN_EDITCHANGE) {
            text = WindowText(combo);
        } else if (code == CBN_SELCHANGE) {
            // The box's own text changes only after this notification: the chosen item's.
            const LRESULT index = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
            // No item is selected, so there is no text to report.
            if (index < 0)
                return;
            // The length leaves out the terminator, which CB_GETLBTEXT writes into the string's
            // own closing place: "9600" gives size 4 and five characters written. The reported
            // length may be too large, hence the second resize.
            text.resize(static_cast<std::size_t>(
                ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0)));
            ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
                           reinterpret_cast<LPARAM>(text.data()));
            text.resize(wcslen(text.c_str()));
        } else {
            return;
        }
        const std::string bytes = WideToLatin1(text);
        guarded([&bytes](PodSession& s) { s.BaudComboChange(bytes); });
        return;
    }
    default:
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// What the session says

void Win32MainWindow::Changed(PodAspect aspect)
{
    // Each case below fetches the current values from the session instead of receiving them, so
    // reporting an aspect twice does no harm.
    const PodSession& session = *session_;
    const HWND status = Control(kStatusBar);
    switch (aspect) {
    // The status text and the button's caption both depend on the connection and are updated
    // together.
    case PodAspect::Connection:
        ::SendMessageW(status, SB_SETTEXTW, 0,
                       reinterpret_cast<LPARAM>(Latin1ToWide(session.PortStatusText()).c_str()));
        ::SetWindowTextW(Control(kConnectButton),
                         Latin1ToWide(session.ConnectButtonText()).c_str());
        return;
    case PodAspect::Baud:
        ::SetWindowTextW(Control(kBaudStatic), Latin1ToWide(session.BaudText()).c_str());
        return;
    case PodAspect::Guidance:
        ::SendMessageW(status, SB_SETTEXTW, 1,
                       reinterpret_cast<LPARAM>(Latin1ToWide(session.GuidanceText()).c_str()));
        return;
    case PodAspect::StatusColour:
        // Without a colour of its own the bar shows the system's button face as such, which
        // follows the colour scheme.
        ::SendMessageW(status, SB_SETBKCOLOR, 0,
                       session.StatusColour() ? static_cast<LPARAM>(*session.StatusColour())
                                              : static_cast<LPARAM>(CLR_DEFAULT));
        return;
    case PodAspect::Controls:
        showControls();
        return;
    case PodAspect::Files:
        showFiles();
        return;
    case PodAspect::BootstrapStep:
        showBootstrapStep();
        return;
    case PodAspect::SendText:
        // The user may be typing in this box while the session reports its text. An equal text is
        // left alone, which also raises no further EN_CHANGE.
        SetWindowTextIfChanged(Control(kSendEdit), Latin1ToWide(session.SendText()));
        return;
    case PodAspect::Bars:
        ::SendMessageW(Control(kUploadBar), PBM_SETPOS,
                       static_cast<WPARAM>(session.UploadBarPosition()), 0);
        ::SendMessageW(Control(kBurnBar), PBM_SETPOS,
                       static_cast<WPARAM>(session.BurnBarPosition()), 0);
        return;
    case PodAspect::Details:
        showDetails();
        return;
    }
}

HWND Win32MainWindow::controlOf(PodControl control) const
{
    switch (control) {
    case PodControl::ComGroup:
        return Control(kComGroup);
    case PodControl::TransmissionGroup:
        return Control(kTransmissionGroup);
    case PodControl::ConnectButton:
        return Control(kConnectButton);
    case PodControl::FileButton:
        return Control(kFileButton);
    case PodControl::DoProgramBtn:
        return Control(kDoProgramBtn);
    case PodControl::StopProgramBtn:
        return Control(kStopProgramBtn);
    case PodControl::HighBootCheck:
        return Control(kHighBootCheck);
    case PodControl::BootstrapCheck:
        return Control(kBootstrapCheck);
    case PodControl::SendEdit:
        return Control(kSendEdit);
    }
    // Reached only for a value outside the listed ones; callers pass the result on without a test.
    return nullptr;
}

void Win32MainWindow::showControls()
{
    const PodSession& session = *session_;
    // What a group box frames is disabled and hidden with it, as the children of a Qt group.
    const auto framed = [this](PodControl control) -> std::vector<HWND> {
        if (control == PodControl::ComGroup)
            return {Control(kBaudLabel), Control(kPortLabel), Control(kBaudStatic),
                    Control(kPortEdit),  Control(kBaudCombo), Control(kConnectButton)};
        if (control == PodControl::TransmissionGroup)
            return {Control(kSendButton), Control(kSendEdit), Control(kGreetButton),
                    Control(kFirmButton)};
        return {};
    };
    // A control with a state of its own inside a group shows both states combined: a ConnectButton
    // that is enabled in a disabled ComGroup comes out disabled. Controls outside both groups keep
    // their own state.
    const auto effective = [&](PodControl control) {
        ControlState state = session.Control(control);
        for (const PodControl group : {PodControl::ComGroup, PodControl::TransmissionGroup}) {
            const std::vector<HWND> members = framed(group);
            if (std::find(members.begin(), members.end(), controlOf(control)) != members.end()) {
                state.enabled = state.enabled && session.Control(group).enabled;
                state.visible = state.visible && session.Control(group).visible;
            }
        }
        return state;
    };
    // SW_SHOWNA shows a control without activating it, so an update does not take the focus from
    // where the user is working.
    const auto apply = [](HWND window, const ControlState& state) {
        ::EnableWindow(window, state.enabled ? TRUE : FALSE);
        ::ShowWindow(window, state.visible ? SW_SHOWNA : SW_HIDE);
    };
    for (std::size_t i = 0; i < kPodControls; ++i) {
        const auto control = static_cast<PodControl>(i);
        const HWND window = controlOf(control);
        const ControlState state = effective(control);
        apply(window, state);
        // BM_SETCHECK raises no BN_CLICKED, so setting the box from the session does not come back
        // as a user's click.
        if (control == PodControl::HighBootCheck || control == PodControl::BootstrapCheck)
            ::SendMessageW(window, BM_SETCHECK, state.checked ? BST_CHECKED : BST_UNCHECKED, 0);
        // Group members without a PodControl of their own, such as the port edit and the baud
        // combo, take the group's state. Those with one, ConnectButton and SendEdit, are skipped:
        // the group's state would overwrite the combined one computed for them.
        for (const HWND member : framed(control)) {
            bool owned = false;
            for (std::size_t j = 0; j < kPodControls; ++j)
                owned = owned || controlOf(static_cast<PodControl>(j)) == member;
            if (!owned)
                apply(member, state);
        }
    }
    // All three are set on each pass, so the button that was bold before returns to the normal
    // font; at most one matches the session's next action.
    for (const Id id : {kConnectButton, kFileButton, kDoProgramBtn})
        SetFont(Control(id), Control(id) == controlOf(session.NextAction()) ? sansBold_ : sans_);
}

void Win32MainWindow::showFiles()
{
    const PodSession& session = *session_;
    ::SetWindowTextW(Control(kPathPanel), PathToWide(session.FilePath()).c_str());
    ::SetWindowTextW(Control(kBootstrapPathLabel), PathToWide(session.BootstrapPath()).c_str());
    ::SetWindowTextW(Control(kHighBootPathLabel), PathToWide(session.HighBootPath()).c_str());
    // This is the one field here that the user can type in, so it is written only when it differs;
    // the labels can be set freely.
    SetWindowTextIfChanged(Control(kBootstrapVerEdit), PathToWide(session.BootstrapVersion()));
}

void Win32MainWindow::showBootstrapStep()
{
    // The label keeps its left edge and grows to the right with its text.
    const HWND label = Control(kBootstrapStepLabel);
    const std::wstring text = Latin1ToWide(session_->BootstrapStepText());
    ::SetWindowTextW(label, text.c_str());
    SIZE size{};
    const HDC dc = ::GetDC(label);
    const HGDIOBJ old = ::SelectObject(dc, sans_.Get());
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(label, dc);
    const FormRect least = form_.At("BootstrapStepLabel").rect;
    layout_.Resize(label, std::max(scaled(least.width), static_cast<int>(size.cx)),
                   scaled(least.Bottom()) - scaled(least.y));
    layout();
}

SIZE Win32MainWindow::frameSize() const
{
    return FrameSize(window_, kWindowStyle, dpi_);
}

int Win32MainWindow::outerHeightFor(int clientHeight) const
{
    return clientHeight + frameSize().cy;
}

int Win32MainWindow::outerWidthFor(int clientWidth) const
{
    return clientWidth + frameSize().cx;
}

int Win32MainWindow::collapsedClientHeight() const
{
    // The client area reaches 2 pixels below the details button and then holds the status bar.
    return scaledRect("BtnDetails").bottom + scaled(2) + statusHeight_;
}

void Win32MainWindow::showDetails()
{
    // The direction follows the remembered height: collapsed while there is one.
    const bool expanded = expandedHeight_ == 0;
    RECT outer{};
    ::GetWindowRect(window_, &outer);
    const int width = outer.right - outer.left;
    if (session_->DetailsShown() != expanded) {
        const std::array panes = {Control(kSentLabel), Control(kSentMemo), Control(kReceivedLabel),
                                  Control(kReceivedMemo)};
        if (expanded) {
            RECT client{};
            ::GetClientRect(window_, &client);
            expandedHeight_ = client.bottom;
            for (const HWND pane : panes)
                ::ShowWindow(pane, SW_HIDE);
            ::SetWindowPos(window_, nullptr, 0, 0, width, outerHeightFor(collapsedClientHeight()),
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        } else {
            const int height = outerHeightFor(expandedHeight_);
            expandedHeight_ = 0;
            for (const HWND pane : panes)
                ::ShowWindow(pane, SW_SHOWNA);
            ::SetWindowPos(window_, nullptr, 0, 0, width, height,
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    ::SetWindowTextW(Control(kBtnDetails), Latin1ToWide(session_->DetailsButtonText()).c_str());
}

void Win32MainWindow::layout()
{
    RECT client{};
    ::GetClientRect(window_, &client);
    laidOutSize_ = SIZE{client.right, client.bottom};
    layout_.Apply(window_);
    layoutPanes();
}

void Win32MainWindow::layoutPanes()
{
    // The Sent pane keeps its width, the Received pane takes the rest; both reach from the
    // buttons down to the status bar, their captions above them.
    RECT client{};
    ::GetClientRect(window_, &client);
    const int bottom = client.bottom - statusHeight_;
    const int least = scaled(kMinPaneWidth);
    sentWidth_ =
        std::clamp(sentWidth_, least,
                   std::max(least, static_cast<int>(client.right) - splitterWidth_ - least));
    const int receivedLeft = sentWidth_ + splitterWidth_;
    const int receivedWidth = std::max(0, static_cast<int>(client.right) - receivedLeft);
    const auto move = [](HWND control, int x, int y, int width, int height) {
        MoveControl(control, Rect(x, y, width, std::max(0, height)));
    };
    const auto captionHeight = [this](std::string_view name) {
        const RECT rect = scaledRect(name);
        return static_cast<int>(rect.bottom - rect.top);
    };
    const int sentCaption = captionHeight("SentLabel");
    const int receivedCaption = captionHeight("ReceivedLabel");
    move(Control(kSentLabel), 0, panesTop_, sentWidth_, sentCaption);
    move(Control(kSentMemo), 0, panesTop_ + sentCaption, sentWidth_,
         bottom - panesTop_ - sentCaption);
    move(Control(kReceivedLabel), receivedLeft, panesTop_, receivedWidth, receivedCaption);
    move(Control(kReceivedMemo), receivedLeft, panesTop_ + receivedCaption, receivedWidth,
         bottom - panesTop_ - receivedCaption);
    RECT bar = Rect(sentWidth_, panesTop_, splitterWidth_, bottom - panesTop_);
    ::InvalidateRect(window_, &bar, TRUE);
}

bool Win32MainWindow::onSplitterBar(int x, int y) const
{
    return expandedHeight_ == 0 && y >= panesTop_ && x >= sentWidth_ &&
           x < sentWidth_ + splitterWidth_;
}

void Win32MainWindow::dpiChanged(int dpi, const RECT& suggested)
{
    // Everything measured in pixels follows the new density: the fonts, each control's place
    // and size, the panes' border, the remembered heights and limits. The window takes the
    // rectangle the system suggests, which keeps it where it was on the new monitor.
    const int old = dpi_;
    const auto rescale = [old, dpi](int length) {
        return static_cast<int>((static_cast<long long>(length) * dpi + old / 2) / old);
    };
    dpi_ = dpi;
    sentWidth_ = rescale(sentWidth_);
    if (expandedHeight_ != 0)
        expandedHeight_ = rescale(expandedHeight_);
    minClientWidth_ = limitsSet_ ? rescale(minClientWidth_) : scaled(form_.width);
    makeFonts();
    for (std::size_t i = 0; i < kNames.size(); ++i)
        SetFont(controls_[i], fontOf(form_.At(kNames[i])));
    // The bold one of the next action's button.
    if (session_ != nullptr)
        showControls();
    scaleControls();
    placeControls();
    ::SetWindowPos(window_, nullptr, suggested.left, suggested.top,
                   suggested.right - suggested.left, suggested.bottom - suggested.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    if (session_ != nullptr)
        showBootstrapStep();
    layout();
    ::InvalidateRect(window_, nullptr, TRUE);
}

void Win32MainWindow::DragSplitterTo(int x)
{
    // Any value may come in, even a negative one from a drag beyond the left edge; layoutPanes()
    // brings it into range.
    sentWidth_ = x;
    layoutPanes();
}

void Win32MainWindow::FocusTo(PodControl control)
{
    ::SetFocus(controlOf(control));
}

void Win32MainWindow::CloseWindow()
{
    // Asked for from inside the PROGRAM click: the window closes once that has returned.
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
}

HWND Win32MainWindow::pane(TranscriptSide side) const
{
    return side == TranscriptSide::Sent ? Control(kSentMemo) : Control(kReceivedMemo);
}

bool& Win32MainWindow::paneHasLines(TranscriptSide side)
{
    // Returns a reference, because the append and replace methods also set the flag through it.
    return side == TranscriptSide::Sent ? sentHasLines_ : receivedHasLines_;
}

void Win32MainWindow::paneAppend(TranscriptSide side, const std::wstring& text, bool newLine)
{
    // An empty pane and a pane holding one empty row look alike; the first row goes in as it is.
    const HWND memo = pane(side);
    std::wstring added = text;
    // Row "A" and then row "B" give "A", a line break and "B"; "C" added with newLine false goes
    // straight after, making the last row "BC". The break goes before a row, so no empty line
    // stands at the end.
    if (newLine && paneHasLines(side))
        added.insert(0, L"\r\n");
    paneHasLines(side) = true;
    // An empty selection at the end turns the replacement into an insertion there. A selection the
    // user had made in the pane is lost by it.
    const auto end = static_cast<WPARAM>(::GetWindowTextLengthW(memo));
    ::SendMessageW(memo, EM_SETSEL, end, static_cast<LPARAM>(end));
    ::SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
}

void Win32MainWindow::paneReplaceLast(TranscriptSide side, const std::wstring& text)
{
    const HWND memo = pane(side);
    // Even an empty pane counts one line. With "AB", a break and "CD" there are 2 lines, the last
    // starts at 4 and the text ends at 6, so exactly "CD" is replaced.
    const auto lines = static_cast<WPARAM>(::SendMessageW(memo, EM_GETLINECOUNT, 0, 0));
    const LRESULT start = ::SendMessageW(memo, EM_LINEINDEX, lines - 1, 0);
    const auto end = static_cast<LPARAM>(::GetWindowTextLengthW(memo));
    // In an empty pane the replacement becomes its first row, and the next row must then start
    // with a break.
    paneHasLines(side) = true;
    ::SendMessageW(memo, EM_SETSEL, static_cast<WPARAM>(start), end);
    ::SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
}

void Win32MainWindow::RowAppended(const TranscriptRow& row)
{
    paneAppend(row.side, PaneToWide(row.text), true);
}

void Win32MainWindow::LastRowReplaced(const TranscriptRow& row)
{
    paneReplaceLast(row.side, PaneToWide(row.text));
}

void Win32MainWindow::LastRowExtended(const TranscriptRow& row, const std::string& added)
{
    // Only the new piece is written; the row is used just for its side.
    paneAppend(row.side, PaneToWide(added), false);
}

void Win32MainWindow::FirstRowsDropped(TranscriptSide side, std::size_t count)
{
    // The rows are the box's lines (it does not wrap): the text up to the start of row `count`
    // goes. The transcript always keeps a row, so there is one.
    const HWND memo = pane(side);
    const LRESULT end = ::SendMessageW(memo, EM_LINEINDEX, static_cast<WPARAM>(count), 0);
    if (end <= 0)
        return;
    ::SendMessageW(memo, EM_SETSEL, 0, static_cast<LPARAM>(end));
    ::SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    // The caret stays at the end, where the next row goes and the box stays scrolled to.
    const auto length = static_cast<WPARAM>(::GetWindowTextLengthW(memo));
    ::SendMessageW(memo, EM_SETSEL, length, static_cast<LPARAM>(length));
}

// ---------------------------------------------------------------------------------------------
// Window events

void Win32MainWindow::formActivate()
{
    if (session_ == nullptr || session_->FirstActivationDone())
        return;
    // The limits first: collapsed, the window may not grow taller, nor narrower than now.
    RECT client{};
    ::GetClientRect(window_, &client);
    minClientWidth_ = client.right;
    limitsSet_ = true;
    // It comes as the window is first shown, and collapses the details: the panes go and the
    // window shrinks. Drawn step by step, every pane hidden and the window's new size would
    // paint the window and all its controls again (under Wine most of the start-up's time);
    // drawn once when it is done, the window looks the same when it first appears.
    struct Redraw
    {
        HWND window;
        ~Redraw()
        {
            ::SendMessageW(window, WM_SETREDRAW, TRUE, 0);
            ::RedrawWindow(window, nullptr, nullptr,
                           RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN);
        }
    } redraw{window_};
    ::SendMessageW(window_, WM_SETREDRAW, FALSE, 0);
    session_->FirstActivation();
}

bool Win32MainWindow::previewKey(MSG& message)
{
    // F6 alone shows the terminal when it is released, wherever the focus is in this window.
    // The key is not taken: the focused control sees its release as usual. (Released with Alt
    // held it comes as WM_SYSKEYUP, and does nothing.)
    if (message.message != WM_KEYUP || message.wParam != VK_F6)
        return false;
    if (keyHeld(VK_SHIFT) || keyHeld(VK_CONTROL) || keyHeld(VK_MENU) || !terminal_)
        return false;
    // A tip still shown would go with its owner, over the terminal.
    if (toolTips_ != nullptr)
        ::SendMessageW(toolTips_, TTM_POP, 0, 0);
    // Made here the first time: a failure to make it is told like any other.
    RunGuarded([this] {
        if (Win32TerminalWindow* const terminal = terminal_())
            terminal->Present();
    });
    return false;
}

LRESULT Win32MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        if (lParam != 0)
            command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_TIMER:
        if (wParam != kToolTipsTimer)
            break;
        addToolTips();
        return 0;
    case WM_SIZE:
        // The size of the last layout again (ShowWindow sends it after the first activation has
        // laid the window out): nothing would move.
        if (LOWORD(lParam) != laidOutSize_.cx || HIWORD(lParam) != laidOutSize_.cy)
            layout();
        return 0;
    case WM_DPICHANGED:
        dpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize.x = outerWidthFor(minClientWidth_);
        if (limitsSet_)
            info->ptMinTrackSize.y = outerHeightFor(collapsedClientHeight());
        if (expandedHeight_ != 0)
            info->ptMaxTrackSize.y = outerHeightFor(collapsedClientHeight());
        return 0;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            lastFocus_ = ::GetFocus();
            return 0;
        }
        RunGuarded([this] { formActivate(); });
        if (!::IsChild(window_, ::GetFocus())) {
            const HWND focus = ::IsChild(window_, lastFocus_) ? lastFocus_ : Control(kBtnDetails);
            ::SetFocus(focus);
        }
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(lParam) == HTCLIENT) {
            POINT at{};
            ::GetCursorPos(&at);
            ::ScreenToClient(window_, &at);
            if (onSplitterBar(at.x, at.y)) {
                ::SetCursor(::LoadCursorW(nullptr, IDC_SIZEWE));
                return TRUE;
            }
        }
        break;
    case WM_LBUTTONDOWN: {
        const int x = GET_X_LPARAM(lParam);
        const int y = GET_Y_LPARAM(lParam);
        if (onSplitterBar(x, y)) {
            dragOffset_ = x - sentWidth_;
            ::SetCapture(window_);
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        if (dragOffset_)
            DragSplitterTo(GET_X_LPARAM(lParam) - *dragOffset_);
        return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
        if (dragOffset_) {
            dragOffset_.reset();
            if (message == WM_LBUTTONUP)
                ::ReleaseCapture();
        }
        return 0;
    case WM_PAINT: {
        // The bar between the panes: the button face, lit along its left edge and shaded along
        // its right, so that it reads as something to take hold of.
        PAINTSTRUCT paint{};
        const HDC dc = ::BeginPaint(window_, &paint);
        if (expandedHeight_ == 0) {
            RECT client{};
            ::GetClientRect(window_, &client);
            const int bottom = client.bottom - statusHeight_;
            const int height = bottom - panesTop_;
            RECT bar = Rect(sentWidth_, panesTop_, splitterWidth_, height);
            ::FillRect(dc, &bar, ::GetSysColorBrush(COLOR_BTNFACE));
            RECT light = Rect(sentWidth_, panesTop_, 1, height);
            ::FillRect(dc, &light, ::GetSysColorBrush(COLOR_BTNHIGHLIGHT));
            RECT dark = Rect(sentWidth_ + splitterWidth_ - 1, panesTop_, 1, height);
            ::FillRect(dc, &dark, ::GetSysColorBrush(COLOR_BTNSHADOW));
        }
        ::EndPaint(window_, &paint);
        return 0;
    }
    case WM_CLOSE: {
        bool mayClose = true;
        RunGuarded([this, &mayClose] { mayClose = session_->RequestClose(); });
        if (mayClose)
            ::DestroyWindow(window_);
        return 0;
    }
    case WM_ENDSESSION:
        // Windows is ending the session: nobody is there to answer a box, and the program ends
        // once this returns. An upload under way hears ESC and the port is released.
        if (wParam != FALSE)
            RunGuarded([this] { session_->StopForExit(); });
        return 0;
    case WM_DESTROY:
        RemoveKeyboardWindow(window_);
        if (quitOnClose_)
            ::PostQuitMessage(0);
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
