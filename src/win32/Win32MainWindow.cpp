#include "win32/Win32MainWindow.h"

#include "platform/PlatformServices.h"
#include "win32/Win32TerminalWindow.h"
#include "win32/Win32Text.h"

#include <algorithm>
#include <commctrl.h>
#include <uxtheme.h>
#include <windowsx.h>

namespace vandrel::win32 {

namespace {

constexpr const wchar_t* kClassName = L"VandrelMainForm";
constexpr const wchar_t* kTitle = L"Vandrel: REMOTE ORVANE Firmware Upload Progam for Windows";
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr int kStepLabelMinWidth = 3;
// Neither pane can be dragged narrower than this: both always stay in sight.
constexpr int kMinPaneWidth = 20;

constexpr DWORD kButton = WS_TABSTOP | BS_PUSHBUTTON | BS_TEXT;
constexpr DWORD kCheck = WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kLabel = SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE;
constexpr DWORD kGroup = BS_GROUPBOX;
constexpr DWORD kLineEdit = WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kMemo = WS_TABSTOP | ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL | WS_HSCROLL |
                        WS_VSCROLL | ES_NOHIDESEL;

bool keyHeld(int key)
{
    return (::GetKeyState(key) & 0x8000) != 0;
}

} // namespace

Win32MainWindow::Win32MainWindow(bool quitOnClose)
    : quitOnClose_(quitOnClose), sans_(L"MS Sans Serif", 11), sansBold_(L"MS Sans Serif", 11, true),
      mono_(L"Courier New", 13)
{
    RegisterTopLevelClass(kClassName);
    RECT outer = Rect(0, 0, kDesignWidth, kDesignHeight);
    ::AdjustWindowRectEx(&outer, kWindowStyle, FALSE, 0);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    minOuterWidth_ = width;
    // Centred on the work area.
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int x = work.left + (work.right - work.left - width) / 2;
    const int y = work.top + (work.bottom - work.top - height) / 2;
    window_ = ::CreateWindowExW(0, kClassName, kTitle, kWindowStyle, x, y, width, height, nullptr,
                                nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr)
        throw std::runtime_error("The main window could not be created");
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrW(window_, GWLP_WNDPROC,
                        reinterpret_cast<LONG_PTR>(&ForwardToWindow<Win32MainWindow>));
    createControls();
    addToolTips();
    layout();

    session_ = std::make_unique<PodSession>(static_cast<PodSessionView&>(*this));
    // The start state, all of it; from here on the session says what changes.
    ::SetWindowTextW(Control(kPortEdit), Latin1ToWide(session_->PortText()).c_str());
    // Chosen before the handlers run: choosing from code is no user's choice, and BaudStatic
    // keeps the session's own "9600".
    ::SendMessageW(Control(kBaudCombo), CB_SETCURSEL, 3, 0);
    for (const PodAspect aspect : kPodAspects)
        Changed(aspect);
    hookKeys();
    AddKeyboardWindow(window_, [this](MSG& message) { return previewKey(message); });
    InstallKeyboard(Platform().Loop());
    ready_ = true;
}

Win32MainWindow::~Win32MainWindow()
{
    ready_ = false;
    // The session (and with it the port) goes while the controls it talks to still exist.
    session_.reset();
    if (toolTips_ != nullptr)
        ::DestroyWindow(toolTips_);
    if (window_ != nullptr) {
        RemoveKeyboardWindow(window_);
        const HWND window = window_;
        quitOnClose_ = false;
        ::DestroyWindow(window);
    }
}

HWND Win32MainWindow::Control(Id id) const
{
    return controls_[static_cast<std::size_t>(id - kBtnDetails)];
}

void Win32MainWindow::SetPortArbiter(PortArbiter& arbiter)
{
    session_->SetPortArbiter(arbiter);
}

HWND Win32MainWindow::add(Id id, const wchar_t* className, const std::wstring& text, DWORD style,
                          const RECT& rect, std::uint8_t anchors, DWORD exStyle)
{
    const HWND control =
        CreateChild(window_, className, text, style | WS_VISIBLE, id, rect, exStyle);
    SetFont(control, sans_);
    controls_[static_cast<std::size_t>(id - kBtnDetails)] = control;
    layout_.Place(control, rect, anchors);
    return control;
}

void Win32MainWindow::createControls()
{
    // Created in keyboard order: a child created later lies below the earlier ones, and Tab
    // follows that order. Group boxes and labels come last, below the controls they frame.
    add(kBtnDetails, WC_BUTTONW, L"", kButton, Rect(448, 208, 107, 25), kTopRight);
    add(kReceivedMemo, WC_EDITW, L"", kMemo, Rect(189, 263, 375, 220), kAllSides, WS_EX_CLIENTEDGE);
    add(kSentMemo, WC_EDITW, L"", kMemo, Rect(0, 265, 185, 218), kAllSides, WS_EX_CLIENTEDGE);
    add(kPortEdit, WC_EDITW, L"", kLineEdit, Rect(72, 40, 33, 21), kLeftTop, WS_EX_CLIENTEDGE);
    // The combo box's height is that of its list when dropped; the closed box is 21 pixels.
    const HWND baud =
        add(kBaudCombo, WC_COMBOBOXW, L"", WS_TABSTOP | CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL,
            Rect(128, 16, 105, 200));
    layout_.Resize(baud, 105, 200);
    for (const wchar_t* rate :
         {L"1200", L"2400", L"4800", L"9600", L"14400", L"19200", L"28800", L"57600"})
        ::SendMessageW(baud, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rate));
    ::SendMessageW(baud, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 15);
    ::SendMessageW(baud, CB_SETITEMHEIGHT, 0, 13);
    add(kConnectButton, WC_BUTTONW, L"", kButton, Rect(128, 40, 73, 25));
    add(kFileButton, WC_BUTTONW, L"Select File", kButton, Rect(480, 16, 73, 25), kTopRight);
    add(kHighBootCheck, WC_BUTTONW, L"HighBoot firmware - start /1800 instead of /0000", kCheck,
        Rect(256, 48, 297, 17), kLeftTopRight);
    add(kGreetButton, WC_BUTTONW, L"Greeting", kButton, Rect(320, 168, 105, 25), kTopRight);
    add(kFirmButton, WC_BUTTONW, L"Firmware Revision", kButton, Rect(448, 168, 105, 25), kTopRight);
    SetFont(add(kSendEdit, WC_EDITW, L"", kLineEdit, Rect(136, 168, 161, 25), kLeftTopRight,
                WS_EX_CLIENTEDGE),
            mono_);
    add(kSendButton, WC_BUTTONW, L"Send Text", kButton, Rect(16, 168, 105, 25));
    add(kDoProgramBtn, WC_BUTTONW, L"PROGRAM", kButton, Rect(15, 208, 105, 25));
    add(kStopProgramBtn, WC_BUTTONW, L"Abort Programming", kButton, Rect(135, 208, 105, 25));
    add(kButton1, WC_BUTTONW, L"Select Bootstrap", kButton, Rect(16, 96, 89, 25));
    add(kBootstrapVerEdit, WC_EDITW, L"", kLineEdit, Rect(56, 120, 41, 21), kLeftTop,
        WS_EX_CLIENTEDGE);
    add(kButton2, WC_BUTTONW, L"Select HighBoot", kButton, Rect(464, 112, 89, 25));
    // Lies over the bootstrap group's own title, so that it reads as the title.
    add(kBootstrapCheck, WC_BUTTONW, L"Program Bootstrap First", kCheck, Rect(16, 80, 133, 15));

    add(kBaudLabel, WC_STATICW, L"Baud Rate", kLabel, Rect(16, 16, 51, 21));
    add(kPortLabel, WC_STATICW, L"COM Port:", kLabel | SS_RIGHT, Rect(16, 40, 49, 21));
    add(kBaudStatic, WC_STATICW, L"", SS_CENTER | SS_NOPREFIX | SS_CENTERIMAGE | SS_SUNKEN,
        Rect(72, 18, 49, 17));
    add(kPathPanel, WC_STATICW, L"", kLabel | SS_RIGHT, Rect(256, 16, 217, 25), kLeftTopRight);
    add(kBootstrapPathLabel, WC_STATICW, L"", kLabel, Rect(112, 96, 345, 17), kLeftTopRight);
    add(kBootstrapStepLabel, WC_STATICW, L"", SS_CENTER | SS_NOPREFIX,
        Rect(464, 96, kStepLabelMinWidth, 13), kTopRight);
    add(kLabel1, WC_STATICW, L"Ver", kLabel | SS_RIGHT, Rect(16, 120, 33, 17));
    add(kHighBootPathLabel, WC_STATICW, L"", kLabel | SS_RIGHT, Rect(112, 120, 345, 17),
        kLeftTopRight);
    add(kComGroup, WC_BUTTONW, L"COM Settings", kGroup, Rect(8, 0, 233, 73));
    add(kFileGroup, WC_BUTTONW, L"Firmware HEX File", kGroup, Rect(248, 0, 313, 73), kLeftTopRight);
    add(kBootstrapGroup, WC_BUTTONW, L" Program Bootstrap First ", kGroup, Rect(8, 80, 553, 65),
        kLeftTopRight);
    add(kTransmissionGroup, WC_BUTTONW, L"Transmission Messages (Debug)", kGroup,
        Rect(8, 152, 553, 49), kLeftTopRight);
    for (const Id group : {kComGroup, kFileGroup, kBootstrapGroup, kTransmissionGroup})
        FillGroupBox(Control(group));
    for (const auto& [id, range] : {std::pair{kUploadBar, 100}, std::pair{kBurnBar, 122}}) {
        const HWND bar = add(id, PROGRESS_CLASSW, L"", PBS_SMOOTH,
                             Rect(256, id == kUploadBar ? 204 : 221, 177, 13), kLeftTopRight);
        ::SendMessageW(bar, PBM_SETRANGE32, 0, range);
        ::SendMessageW(bar, PBM_SETPOS, 0, 0);
    }
    add(kSentLabel, WC_STATICW, L"Sent", SS_CENTER | SS_NOPREFIX, Rect(0, 240, 185, 25));
    add(kReceivedLabel, WC_STATICW, L"Received", SS_CENTER | SS_NOPREFIX, Rect(189, 240, 375, 23));
    add(kSyncLabel, WC_STATICW,
        L"This sample inserts ellipses (...) for synchronization purposes. These are not "
        L"actually transmitted or received.",
        kLabel, Rect(8, 466, 729, 17), kLeft | kBottom);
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
    const HWND status =
        add(kStatusBar, STATUSCLASSNAMEW, L"", CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER,
            Rect(0, 483, 564, kStatusHeight), kLeft | kRight | kBottom);
    const int parts[] = {120, -1};
    ::SendMessageW(status, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
    // A themed status bar paints the theme's background over SB_SETBKCOLOR: the bar alone goes
    // without visual styles, so that the red and green flashes show. A class list that names no
    // class of any theme (the documented " ") does it on Windows and under Wine alike.
    ::SetWindowTheme(status, L" ", L" ");
    for (const HWND memo : {Control(kSentMemo), Control(kReceivedMemo)}) {
        SetFont(memo, mono_);
        ::SendMessageW(memo, EM_SETLIMITTEXT, 0, 0);
    }
}

void Win32MainWindow::addToolTips()
{
    // Tips show while this window is the active one only, as Qt's do: a tip shown over an
    // inactive window would bring it back over the terminal that F6 just raised.
    toolTips_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    // Long tips wrap rather than run across the screen.
    ::SendMessageW(toolTips_, TTM_SETMAXTIPWIDTH, 0, 400);
    const auto tip = [this](HWND control, const wchar_t* text) {
        TOOLINFOW tool{};
        // The size every version of the common controls takes.
        tool.cbSize = TTTOOLINFOW_V2_SIZE;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = window_;
        tool.uId = reinterpret_cast<UINT_PTR>(control);
        tool.lpszText = const_cast<wchar_t*>(text);
        ::SendMessageW(toolTips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    };
    tip(Control(kBtnDetails), L"Toggle the display of serial communication details");
    tip(Control(kConnectButton),
        L"Clicking here will attempt to initialize the selected COM port and connect to the "
        L"Pod. You should select the baud rate the Pod is at first, if you know it.");
    tip(Control(kBaudStatic),
        L"This is the current Baud Rate being used to communicate to the REMOTE ORVANE Pod");
    tip(Control(kPortEdit),
        L"Type the number of the COM port you wish to use.  This should be the same port you "
        L"have the Pod connected to, and must be an RS485 port");
    tip(Control(kBaudCombo), L"Select the Baud Rate to use for communicating with the REMOTE "
                             L"ORVANE Pod");
    tip(Control(kFileButton), L"Select a Firmware file to upload to the pod");
    tip(Control(kTransmissionGroup),
        L"These functions are all related to sending commands to the Pod.");
    tip(Control(kGreetButton), L"Clicking here will transmit the \"Hello\" message to the Pod.");
    tip(Control(kFirmButton), L"Clicking here will transmit the \"Get Firmware Revision "
                              L"Number\" command to the Pod.");
    tip(Control(kSendEdit), L"Type any text you want to send to the Pod, then click \"Send "
                            L"Text\"");
    tip(Control(kSendButton),
        L"Clicking here will transmit the text contained in the edit box to the right.");
    tip(Control(kDoProgramBtn),
        L"Clicking this button will initiate the firmware upload to the REMOTE pod.");
    tip(Control(kStopProgramBtn), L"HALT the Programming Process -- does not always work");
    tip(Control(kStatusBar),
        L"Information about the current status of the program will appear here.");
}

template <typename Handler> void Win32MainWindow::guarded(Handler&& handler)
{
    if (ready_)
        RunGuarded([this, &handler] { handler(*session_); });
}

void Win32MainWindow::hookKeys()
{
    // Enter in SendEdit sends its text: the box must see the key, not the dialog keyboard.
    HookMessages(
        Control(kSendEdit),
        [this](HWND edit, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
            if (message == WM_GETDLGCODE && lParam != 0 &&
                reinterpret_cast<const MSG*>(lParam)->wParam == VK_RETURN)
                return ::DefSubclassProc(edit, message, wParam, lParam) | DLGC_WANTALLKEYS;
            if (message == WM_CHAR && wParam <= 0xFF) {
                auto key = static_cast<char>(wParam);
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
        const bool checked =
            ::SendMessageW(Control(static_cast<Id>(id)), BM_GETCHECK, 0, 0) == BST_CHECKED;
        guarded([handler, checked](PodSession& s) { (s.*handler)(checked); });
    };
    const auto edit = [this, code, id](void (PodSession::*handler)(const std::string&)) {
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
        if (code == CBN_EDITCHANGE) {
            text = WindowText(combo);
        } else if (code == CBN_SELCHANGE) {
            // The box's own text changes only after this notification: the chosen item's.
            const LRESULT index = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
            if (index < 0)
                return;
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
    const PodSession& session = *session_;
    const HWND status = Control(kStatusBar);
    switch (aspect) {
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
    const auto apply = [](HWND window, const ControlState& state) {
        ::EnableWindow(window, state.enabled ? TRUE : FALSE);
        ::ShowWindow(window, state.visible ? SW_SHOWNA : SW_HIDE);
    };
    for (std::size_t i = 0; i < kPodControls; ++i) {
        const auto control = static_cast<PodControl>(i);
        const HWND window = controlOf(control);
        const ControlState state = effective(control);
        apply(window, state);
        if (control == PodControl::HighBootCheck || control == PodControl::BootstrapCheck)
            ::SendMessageW(window, BM_SETCHECK, state.checked ? BST_CHECKED : BST_UNCHECKED, 0);
        for (const HWND member : framed(control)) {
            bool owned = false;
            for (std::size_t j = 0; j < kPodControls; ++j)
                owned = owned || controlOf(static_cast<PodControl>(j)) == member;
            if (!owned)
                apply(member, state);
        }
    }
    for (const Id id : {kConnectButton, kFileButton, kDoProgramBtn})
        SetFont(Control(id), Control(id) == controlOf(session.NextAction()) ? sansBold_ : sans_);
}

void Win32MainWindow::showFiles()
{
    const PodSession& session = *session_;
    ::SetWindowTextW(Control(kPathPanel), PathToWide(session.FilePath()).c_str());
    ::SetWindowTextW(Control(kBootstrapPathLabel), PathToWide(session.BootstrapPath()).c_str());
    ::SetWindowTextW(Control(kHighBootPathLabel), PathToWide(session.HighBootPath()).c_str());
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
    layout_.Resize(label, std::max(kStepLabelMinWidth, static_cast<int>(size.cx)), 13);
    layout();
}

int Win32MainWindow::outerHeightFor(int clientHeight) const
{
    RECT outer = Rect(0, 0, 100, clientHeight);
    ::AdjustWindowRectEx(&outer, kWindowStyle, FALSE, 0);
    return outer.bottom - outer.top;
}

int Win32MainWindow::collapsedClientHeight() const
{
    // The client area reaches 2 pixels below the details button and then holds the status bar.
    return 208 + 25 + 2 + kStatusHeight;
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
            expandedHeight_ = outer.bottom - outer.top;
            for (const HWND pane : panes)
                ::ShowWindow(pane, SW_HIDE);
            ::SetWindowPos(window_, nullptr, 0, 0, width, outerHeightFor(collapsedClientHeight()),
                           SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        } else {
            const int height = expandedHeight_;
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
    layout_.Apply(window_);
    layoutPanes();
}

void Win32MainWindow::layoutPanes()
{
    // The Sent pane keeps its width, the Received pane takes the rest; both reach from the
    // buttons down to the status bar.
    RECT client{};
    ::GetClientRect(window_, &client);
    const int bottom = client.bottom - kStatusHeight;
    sentWidth_ = std::clamp(
        sentWidth_, kMinPaneWidth,
        std::max(kMinPaneWidth, static_cast<int>(client.right) - kSplitterWidth - kMinPaneWidth));
    const int receivedLeft = sentWidth_ + kSplitterWidth;
    const int receivedWidth = std::max(0, static_cast<int>(client.right) - receivedLeft);
    const auto move = [](HWND control, int x, int y, int width, int height) {
        ::SetWindowPos(control, nullptr, x, y, width, std::max(0, height),
                       SWP_NOZORDER | SWP_NOACTIVATE);
    };
    move(Control(kSentLabel), 0, kPanesTop, sentWidth_, 25);
    move(Control(kSentMemo), 0, kPanesTop + 25, sentWidth_, bottom - kPanesTop - 25);
    move(Control(kReceivedLabel), receivedLeft, kPanesTop, receivedWidth, 23);
    move(Control(kReceivedMemo), receivedLeft, kPanesTop + 23, receivedWidth,
         bottom - kPanesTop - 23);
    RECT bar = Rect(sentWidth_, kPanesTop, kSplitterWidth, bottom - kPanesTop);
    ::InvalidateRect(window_, &bar, TRUE);
}

void Win32MainWindow::DragSplitterTo(int x)
{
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
    return side == TranscriptSide::Sent ? sentHasLines_ : receivedHasLines_;
}

void Win32MainWindow::paneAppend(TranscriptSide side, const std::wstring& text, bool newLine)
{
    // An empty pane and a pane holding one empty row look alike; the first row goes in as it is.
    const HWND memo = pane(side);
    std::wstring added = text;
    if (newLine && paneHasLines(side))
        added.insert(0, L"\r\n");
    paneHasLines(side) = true;
    const auto end = static_cast<WPARAM>(::GetWindowTextLengthW(memo));
    ::SendMessageW(memo, EM_SETSEL, end, static_cast<LPARAM>(end));
    ::SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
}

void Win32MainWindow::paneReplaceLast(TranscriptSide side, const std::wstring& text)
{
    const HWND memo = pane(side);
    const auto lines = static_cast<WPARAM>(::SendMessageW(memo, EM_GETLINECOUNT, 0, 0));
    const LRESULT start = ::SendMessageW(memo, EM_LINEINDEX, lines - 1, 0);
    const auto end = static_cast<LPARAM>(::GetWindowTextLengthW(memo));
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
    RECT outer{};
    ::GetWindowRect(window_, &outer);
    minOuterWidth_ = outer.right - outer.left;
    limitsSet_ = true;
    session_->FirstActivation();
}

bool Win32MainWindow::previewKey(MSG& message)
{
    // F6 alone shows the terminal when it is released, wherever the focus is in this window.
    // The key is not taken: the focused control sees its release as usual. (Released with Alt
    // held it comes as WM_SYSKEYUP, and does nothing.)
    if (message.message != WM_KEYUP || message.wParam != VK_F6)
        return false;
    if (keyHeld(VK_SHIFT) || keyHeld(VK_CONTROL) || keyHeld(VK_MENU) || terminal_ == nullptr)
        return false;
    // A tip still shown would go with its owner, over the terminal.
    ::SendMessageW(toolTips_, TTM_POP, 0, 0);
    terminal_->Present();
    return false;
}

LRESULT Win32MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        if (lParam != 0)
            command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_SIZE:
        layout();
        return 0;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize.x = minOuterWidth_;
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
            if (expandedHeight_ == 0 && at.y >= kPanesTop && at.x >= sentWidth_ &&
                at.x < sentWidth_ + kSplitterWidth) {
                ::SetCursor(::LoadCursorW(nullptr, IDC_SIZEWE));
                return TRUE;
            }
        }
        break;
    case WM_LBUTTONDOWN: {
        const int x = GET_X_LPARAM(lParam);
        const int y = GET_Y_LPARAM(lParam);
        if (expandedHeight_ == 0 && y >= kPanesTop && x >= sentWidth_ &&
            x < sentWidth_ + kSplitterWidth) {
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
            const int bottom = client.bottom - kStatusHeight;
            RECT bar = Rect(sentWidth_, kPanesTop, kSplitterWidth, bottom - kPanesTop);
            ::FillRect(dc, &bar, ::GetSysColorBrush(COLOR_BTNFACE));
            RECT light = Rect(sentWidth_, kPanesTop, 1, bottom - kPanesTop);
            ::FillRect(dc, &light, ::GetSysColorBrush(COLOR_BTNHIGHLIGHT));
            RECT dark = Rect(sentWidth_ + kSplitterWidth - 1, kPanesTop, 1, bottom - kPanesTop);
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
