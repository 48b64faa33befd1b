/*
 * Wraps the Win32 calls the program's windows need: fonts, window classes, child controls, message
 * hooks, pixel densities, form layout, keyboard handling and modal boxes. A form entry passes
 * through ClassOf, which gives its window class and styles, and PlaceForm, which scales its design
 * rectangle and records it in an AnchorLayout; Apply then moves the controls as the parent's
 * client area changes. Special behaviour is added to a window by HookMessages, which keeps the
 * hook until the window is destroyed. The list of keyboard windows, the count of open modals and
 * the pumping flag are shared by the whole process and have no lock.
 */
#include "win32/Win32Controls.h"

#include "platform/PlatformServices.h"
#include "platform/PollEventLoop.h"

#include <algorithm>
#include <commctrl.h>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace vandrel::win32 {

// The height goes in negated because CreateFontW reads a negative value as the height of the
// characters and a positive one as that of the whole line cell, internal leading included.
Font::Font(const wchar_t* face, int pixelHeight, bool bold, BYTE charset)
    : font_(::CreateFontW(-pixelHeight, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                          charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                          DEFAULT_PITCH | FF_DONTCARE, face))
{}

Font::~Font()
{
    // A font that has been moved from holds null and has nothing to delete.
    if (font_ != nullptr)
        ::DeleteObject(font_);
}

Font::Font(Font&& other) noexcept : font_(std::exchange(other.font_, nullptr)) {}

Font& Font::operator=(Font&& other) noexcept
{
    // Without this test, assigning a font to itself would delete the handle it is about to keep.
    if (this != &other) {
        if (font_ != nullptr)
            ::DeleteObject(font_);
        font_ = std::exchange(other.font_, nullptr);
    }
    return *this;
}

// Registers the class on the first call for a name and does nothing on later ones. Its procedure
// is plain DefWindowProcW, so whatever a window of the class does beyond the default must be added
// to the window itself, for instance with HookMessages.
void RegisterTopLevelClass(const wchar_t* className)
{
    static std::set<std::wstring> registered;
    if (!registered.insert(className).second)
        return;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ::DefWindowProcW;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The program's own icon (resource 1, packaging/windows), at the title bar's size as well;
    // a program built without it (a test) shows the system's.
    const HINSTANCE module = windowClass.hInstance;
    windowClass.hIcon = ::LoadIconW(module, MAKEINTRESOURCEW(1));
    windowClass.hIconSm = static_cast<HICON>(
        ::LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                     ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    if (windowClass.hIcon == nullptr)
        windowClass.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    // Windows takes a system colour index plus one in place of a brush here; the one keeps index 0
    // from reading as no brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = className;
    ::RegisterClassExW(&windowClass);
}

std::wstring WindowText(HWND window)
{
    // Length first, then text: WM_GETTEXTLENGTH leaves out the terminating null, while the size
    // given to WM_GETTEXT must include it. For "Hello" that is 5, a buffer of 6, and 5 characters
    // copied; the resize then cuts the null off again.
    const auto length = static_cast<int>(::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const auto copied =
        static_cast<int>(::SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(length + 1),
                                        reinterpret_cast<LPARAM>(text.data())));
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return text;
}

// Compares before setting, since WM_SETTEXT makes a control redraw, and puts an edit box's caret
// back at the start, even when the text is the same.
void SetWindowTextIfChanged(HWND window, const std::wstring& text)
{
    if (WindowText(window) != text)
        ::SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void SetFont(HWND window, const Font& font)
{
    ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font.Get()), TRUE);
}

HWND CreateChild(HWND parent, const wchar_t* className, const std::wstring& text, DWORD style,
                 int id, const RECT& rect, DWORD exStyle)
{
    // For a child window the menu parameter carries the control's id. The rectangle is in the
    // parent's client coordinates, and its right and bottom edges become a width and a height.
    return ::CreateWindowExW(exStyle, className, text.c_str(), style | WS_CHILD | WS_CLIPSIBLINGS,
                             rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                             parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             ::GetModuleHandleW(nullptr), nullptr);
}

namespace {

// The one subclass procedure behind every hook; `data` is the heap copy of the hook that
// HookMessages made. A hook that returns a value ends the message there, and one that returns
// nullopt lets it go on to the next hook and at last to the control.
LRESULT CALLBACK hookProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                          DWORD_PTR data)
{
    auto* hook = reinterpret_cast<MessageHook*>(data);
    // WM_NCDESTROY is the last message a window gets, so the hook is taken off and freed here. The
    // hook itself is not called for it.
    if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(window, hookProc, id);
        delete hook;
        return ::DefSubclassProc(window, message, wParam, lParam);
    }
    if (const std::optional<LRESULT> result = (*hook)(window, message, wParam, lParam))
        return *result;
    return ::DefSubclassProc(window, message, wParam, lParam);
}

} // namespace

// Each call takes a fresh id, because a second subclass with the same procedure and id would only
// replace the data of the first. Several hooks can therefore sit on one window, the latest seeing
// a message first. It must be called on the window's own thread, as SetWindowSubclass does not
// work across threads.
void HookMessages(HWND window, MessageHook hook)
{
    static UINT_PTR nextId = 1;
    // The window takes ownership only once the subclass is installed; if that fails, the pointer
    // frees the hook on return.
    auto owned = std::make_unique<MessageHook>(std::move(hook));
    if (::SetWindowSubclass(window, hookProc, nextId++, reinterpret_cast<DWORD_PTR>(owned.get())))
        owned.release();
}

// Gives a text box its own context menu and lets Tab and Escape leave it. Only the pointer
// `saveEntry` is captured, not its text, so the string must live as long as the box, as a literal
// does.
void MakeLogBox(HWND box, const wchar_t* saveEntry, std::function<void()> save)
{
    enum : UINT
    {
        // The entries start at 1 because TrackPopupMenu returns 0 when the menu is dismissed
        // without a choice.
        kCopy = 1,
        kSelectAll,
        kSave,
    };
    HookMessages(
        box,
        [saveEntry, save = std::move(save)](HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) -> std::optional<LRESULT> {
            if (message == WM_CONTEXTMENU) {
                const HMENU menu = ::CreatePopupMenu();
                ::AppendMenuW(menu, MF_STRING, kCopy, L"&Copy");
                ::AppendMenuW(menu, MF_STRING, kSelectAll, L"Select &All");
                ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                ::AppendMenuW(menu, MF_STRING, kSave, saveEntry);
                // Screen coordinates are signed: a monitor to the left of the main one has
                // negative x. The low word 0xFF38 must become -200, not 65336, hence the casts
                // through short.
                POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
                if (at.x == -1 && at.y == -1) { // from the keyboard
                    // The keyboard gives no position, so the menu opens at the top left corner of
                    // the box's client area.
                    at = {0, 0};
                    ::ClientToScreen(window, &at);
                }
                // TPM_RETURNCMD hands the choice back as the result instead of sending WM_COMMAND,
                // so the ids above cannot collide with those of the parent's controls.
                const auto chosen = static_cast<UINT>(
                    ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x,
                                     at.y, 0, window, nullptr));
                ::DestroyMenu(menu);
                if (chosen == kCopy)
                    ::SendMessageW(window, WM_COPY, 0, 0);
                else if (chosen == kSelectAll)
                    ::SendMessageW(window, EM_SETSEL, 0, -1);
                else if (chosen == kSave)
                    save();
                // Handled: passed on, the message would bring up the edit control's own menu as
                // well.
                return 0;
            }
            // With a message in lParam, the dialog code is asking whether the control wants that
            // very key. A multi-line edit box claims them all; with those flags cleared for Tab
            // and Escape, IsDialogMessageW uses the two keys for moving between controls and for
            // cancelling.
            if (message == WM_GETDLGCODE && lParam != 0) {
                const auto* key = reinterpret_cast<const MSG*>(lParam);
                if (key->wParam == VK_TAB || key->wParam == VK_ESCAPE)
                    return ::DefSubclassProc(window, message, wParam, lParam) &
                           ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB |
                                                 DLGC_WANTMESSAGE);
            }
            return std::nullopt;
        });
}

// Paints the button-face colour behind a group box, which does not erase its own background. The
// fill comes before the control's own WM_PAINT, so the frame and caption are then drawn over it.
void FillGroupBox(HWND group)
{
    HookMessages(group, [](HWND box, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_PAINT) {
            // Only what is to be painted now: the frame elsewhere stays as it is.
            const HRGN region = ::CreateRectRgn(0, 0, 0, 0);
            // The update region has to be read now, since the control's own painting validates it.
            // Drawing through GetDC leaves the region as it is, so the control still finds it.
            if (::GetUpdateRgn(box, region, FALSE) != NULLREGION) {
                const HDC dc = ::GetDC(box);
                ::FillRgn(dc, region, ::GetSysColorBrush(COLOR_BTNFACE));
                ::ReleaseDC(box, dc);
            }
            ::DeleteObject(region);
        }
        return std::nullopt;
    });
}

// ---------------------------------------------------------------------------------------------
// Forms and pixel densities

namespace {

// Resolved once: the functions that know each monitor's density came with Windows 10 (1607).
template <typename Function> Function* user32Function(const char* name)
{
    // user32.dll is already loaded in a program with windows, so its handle is only looked up,
    // with no reference to give back. A function this Windows lacks comes back as null, and the
    // callers then take the older way.
    const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    return user32 == nullptr ? nullptr
                             : reinterpret_cast<Function*>(
                                   reinterpret_cast<void*>(::GetProcAddress(user32, name)));
}

// The density of the whole screen, the fallback of the two functions below; 96 is the Windows
// standard of 100 %.
int screenDpi()
{
    const HDC screen = ::GetDC(nullptr);
    const int dpi = screen != nullptr ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen != nullptr)
        ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

} // namespace

int WindowDpi(HWND window)
{
    using GetDpiForWindowFunction = UINT WINAPI(HWND);
    static auto* const getDpiForWindow = user32Function<GetDpiForWindowFunction>("GetDpiForWindow");
    // A null window, a Windows without the function and a result of 0 (an invalid window) all end
    // at the screen's density.
    if (getDpiForWindow != nullptr && window != nullptr) {
        if (const UINT dpi = getDpiForWindow(window); dpi != 0)
            return static_cast<int>(dpi);
    }
    return screenDpi();
}

int SystemDpi()
{
    using GetDpiForSystemFunction = UINT WINAPI();
    static auto* const getDpiForSystem = user32Function<GetDpiForSystemFunction>("GetDpiForSystem");
    if (getDpiForSystem != nullptr) {
        if (const UINT dpi = getDpiForSystem(); dpi != 0)
            return static_cast<int>(dpi);
    }
    return screenDpi();
}

// The outer rectangle for a client area whose corner is at 0, 0. Its left and top therefore come
// out negative or zero, and a window's size is right minus left and bottom minus top, not right
// and bottom alone. No menu and no extended style are counted.
RECT OuterRectFor(int clientWidth, int clientHeight, DWORD style, int dpi)
{
    using AdjustFunction = BOOL WINAPI(LPRECT, DWORD, BOOL, DWORD, UINT);
    static auto* const adjustForDpi = user32Function<AdjustFunction>("AdjustWindowRectExForDpi");
    RECT outer = Rect(0, 0, clientWidth, clientHeight);
    if (adjustForDpi != nullptr)
        adjustForDpi(&outer, style, FALSE, 0, static_cast<UINT>(dpi));
    else
        ::AdjustWindowRectEx(&outer, style, FALSE, 0);
    return outer;
}

// How much larger the window is than its client area: an outer size of 816 x 639 around a client
// of 800 x 600 gives 16 x 39.
SIZE FrameSize(HWND window, DWORD style, int dpi)
{
    RECT outer{};
    RECT client{};
    // A minimised window's rectangles say nothing about its normal frame. The frame is then worked
    // out from the style around an empty client area, so that the outer size is the frame itself.
    if (::IsIconic(window) || !::GetWindowRect(window, &outer) ||
        !::GetClientRect(window, &client)) {
        outer = OuterRectFor(0, 0, style, dpi);
        client = RECT{};
    }
    return {(outer.right - outer.left) - client.right, (outer.bottom - outer.top) - client.bottom};
}

Font FormFontAt(const FormFont& font, int dpi, bool bold)
{
    const int height = ScaleToDpi(font.pixelHeight, dpi);
    switch (font.face) {
    case FormFace::Sans:
        break;
    case FormFace::Mono:
        return Font(L"Courier New", height, bold);
    case FormFace::Terminal:
        // The OEM character set: the font's own, which the history's text is drawn in.
        return Font(L"Terminal", height, bold, OEM_CHARSET);
    }
    return Font(L"MS Sans Serif", height, bold);
}

RECT FormRectAt(const Form& form, std::string_view name, int dpi)
{
    return ToRect(ScaleToDpi(FormWindowRect(form, form.At(name)), dpi));
}

// `names` and `controls` run in parallel, and whatever one has beyond the other is ignored.
// Earlier placements are dropped first, so the same call serves again at another density. Design
// size and rectangles are scaled by the same dpi, because Apply subtracts that size from the
// client area in real pixels.
void PlaceForm(AnchorLayout& layout, const Form& form, std::span<const std::string_view> names,
               std::span<const HWND> controls, int dpi)
{
    layout.Clear(ScaleToDpi(form.width, dpi), ScaleToDpi(form.height, dpi));
    for (std::size_t i = 0; i < names.size() && i < controls.size(); ++i) {
        const FormControl& entry = form.At(names[i]);
        RECT rect = FormRectAt(form, entry.name, dpi);
        // The height a combo box is given includes its drop-down list; at the design's height
        // alone the list would have no room to open.
        if (entry.kind == FormKind::ComboBox)
            rect.bottom = rect.top + ScaleToDpi(kComboListHeight, dpi);
        layout.Place(controls[i], rect, FormWindowAnchors(form, entry));
    }
}

// The class and styles to create an entry's control with. Panels and splitters get an empty
// result, having no control of their own here. No style includes WS_VISIBLE, so a control made
// from these alone starts hidden.
ControlClass ClassOf(const FormControl& control)
{
    constexpr DWORD kButton = WS_TABSTOP | BS_PUSHBUTTON | BS_TEXT;
    constexpr DWORD kEdit = WS_TABSTOP | ES_AUTOHSCROLL;
    constexpr DWORD kMultiLine = WS_TABSTOP | ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL |
                                 WS_HSCROLL | WS_VSCROLL | ES_NOHIDESEL;
    // Single lines centred vertically; the pane captions draw themselves at the bottom.
    const auto labelStyle = [&control]() -> DWORD {
        switch (control.align) {
        case FormAlign::Left:
            break;
        case FormAlign::Right:
            return SS_RIGHT | SS_CENTERIMAGE;
        case FormAlign::Centre:
        case FormAlign::BottomCentre:
            return SS_CENTER;
        }
        return SS_LEFT | SS_CENTERIMAGE;
    };
    switch (control.kind) {
    case FormKind::Panel:
    case FormKind::Splitter:
        break;
    case FormKind::Group:
        return {WC_BUTTONW, BS_GROUPBOX};
    case FormKind::Label:
        return {WC_STATICW, labelStyle() | SS_NOPREFIX};
    case FormKind::Readout:
        // SS_CENTERIMAGE matters for the centred alignments, which labelStyle leaves without it;
        // left and right already have it.
        return {WC_STATICW, labelStyle() | SS_CENTERIMAGE | SS_NOPREFIX | SS_SUNKEN};
    case FormKind::Button:
        return {WC_BUTTONW, kButton};
    case FormKind::CheckBox:
        return {WC_BUTTONW, WS_TABSTOP | BS_AUTOCHECKBOX};
    case FormKind::RadioButton:
        return {WC_BUTTONW, WS_TABSTOP | BS_AUTORADIOBUTTON};
    case FormKind::LineEdit:
        return {WC_EDITW, kEdit, WS_EX_CLIENTEDGE};
    case FormKind::ComboBox:
        return {WC_COMBOBOXW, static_cast<DWORD>(WS_TABSTOP | WS_VSCROLL |
                                                 ((control.traits & kEditable) != 0
                                                      ? CBS_DROPDOWN | CBS_AUTOHSCROLL
                                                      : CBS_DROPDOWNLIST))};
    case FormKind::Pane:
        return {WC_EDITW, kMultiLine, WS_EX_CLIENTEDGE};
    case FormKind::ProgressBar:
        return {PROGRESS_CLASSW, PBS_SMOOTH};
    case FormKind::StatusBar:
        // A status bar would otherwise size itself and move to the bottom of its parent; these
        // styles leave its place to the layout.
        return {STATUSCLASSNAMEW, CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER};
    }
    return {};
}

void AnchorLayout::Clear(int designWidth, int designHeight)
{
    designWidth_ = designWidth;
    designHeight_ = designHeight;
    placements_.clear();
}

// `rect` is the control's place at the design size given to Clear, in the same pixels.
void AnchorLayout::Place(HWND control, const RECT& rect, std::uint8_t anchors)
{
    placements_.push_back({control, rect, anchors});
}

// Puts another window in the place of `old`, with the same rectangle and anchors, for a control
// that had to be created anew.
void AnchorLayout::Replace(HWND old, HWND now)
{
    for (Placement& placement : placements_) {
        if (placement.control == old)
            placement.control = now;
    }
}

// Changes the size at the design's dimensions and keeps the top left corner. Nothing moves until
// the next Apply.
void AnchorLayout::Resize(HWND control, int width, int height)
{
    for (Placement& placement : placements_) {
        if (placement.control == control) {
            placement.rect.right = placement.rect.left + width;
            placement.rect.bottom = placement.rect.top + height;
        }
    }
}

// Shifts the edges by how far the client area is from its design size. With left 10, right 110 and
// dx 50, a control anchored right only moves to 60..160, one anchored left and right stretches to
// 10..160, and one without the right anchor stays. Top and bottom work alike.
RECT AnchorLayout::place(const Placement& placement, int dx, int dy)
{
    RECT rect = placement.rect;
    const std::uint8_t a = placement.anchors;
    if ((a & kRight) != 0) {
        if ((a & kLeft) == 0)
            rect.left += dx;
        rect.right += dx;
    }
    if ((a & kBottom) != 0) {
        if ((a & kTop) == 0)
            rect.top += dy;
        rect.bottom += dy;
    }
    return rect;
}

// Where Apply would put the control in a client area of this size, without moving it; nullopt if
// the control was never placed.
std::optional<RECT> AnchorLayout::RectFor(HWND control, int clientWidth, int clientHeight) const
{
    for (const Placement& placement : placements_) {
        if (placement.control == control)
            return place(placement, clientWidth - designWidth_, clientHeight - designHeight_);
    }
    return std::nullopt;
}

void AnchorLayout::Apply(HWND parent) const
{
    RECT client{};
    ::GetClientRect(parent, &client);
    const int dx = client.right - designWidth_;
    const int dy = client.bottom - designHeight_;
    for (const Placement& placement : placements_)
        MoveControl(placement.control, place(placement, dx, dy));
}

void MoveControl(HWND control, const RECT& rect)
{
    RECT now{};
    ::GetWindowRect(control, &now);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&now), 2);
    // A control already in place is left alone, which spares it a needless move and repaint.
    if (::EqualRect(&now, &rect))
        return;
    ::SetWindowPos(control, nullptr, rect.left, rect.top, std::max(0L, rect.right - rect.left),
                   std::max(0L, rect.bottom - rect.top), SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---------------------------------------------------------------------------------------------
// The keyboard

namespace {

std::map<HWND, std::function<bool(MSG&)>>& keyboardWindows()
{
    static std::map<HWND, std::function<bool(MSG&)>> windows;
    return windows;
}

// "#32770" is the class name Windows gives its own dialog boxes. A longer name is cut to fit the
// buffer and cannot match by accident.
bool isDialogBox(HWND window)
{
    wchar_t name[16] = {};
    ::GetClassNameW(window, name, 16);
    return std::wstring_view(name) == L"#32770";
}

} // namespace

void InstallKeyboard(EventLoop& loop)
{
    if (auto* poll = dynamic_cast<PollEventLoop*>(&loop))
        poll->SetPreTranslate(
            [](void* message) { return PreTranslate(*static_cast<MSG*>(message)); });
}

// `window` must be a top-level window, since PreTranslate looks up the root of the message's
// window. Adding it again replaces its accelerators, and an empty function means it has none.
void AddKeyboardWindow(HWND window, std::function<bool(MSG&)> accelerators)
{
    keyboardWindows()[window] = std::move(accelerators);
}

// To be called when the window goes: Windows may reuse its handle, and a stale entry would then
// catch another window's keys.
void RemoveKeyboardWindow(HWND window)
{
    keyboardWindows().erase(window);
}

// True means the message has been dealt with and must not be dispatched again. The window's
// accelerators come before the dialog keys, so they can claim a key that IsDialogMessageW would
// use for itself.
bool PreTranslate(MSG& message)
{
    // Messages of the thread, such as the ticks of ModalPump's timer, belong to no window.
    if (message.hwnd == nullptr)
        return false;
    const HWND root = ::GetAncestor(message.hwnd, GA_ROOT);
    if (root == nullptr)
        return false;
    const auto found = keyboardWindows().find(root);
    if (found != keyboardWindows().end()) {
        if (found->second && found->second(message))
            return true;
        return ::IsDialogMessageW(root, &message) != FALSE;
    }
    // A box or file dialog the system shows while the loop runs on its behalf (ModalPump).
    if (isDialogBox(root))
        return ::IsDialogMessageW(root, &message) != FALSE;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Modal boxes

namespace {

// A count rather than a flag, since one box can open while another is still up.
int openModals = 0;
bool pumping = false;
// Often enough for the links' poll timers and the fade, which the loop itself then keeps exact.
constexpr UINT kModalPumpMs = 10;

// Runs a pass of the program's own loop from inside the system's modal loop, which dispatches this
// timer. That pass may dispatch the timer again, so a nested tick returns at once.
void CALLBACK pumpTimer(HWND, UINT, UINT_PTR, DWORD)
{
    if (pumping)
        return;
    pumping = true;
    // Nothing may be thrown through the system's own loop.
    RunGuarded([] { Platform().Loop().ProcessEvents(false); });
    pumping = false;
}

} // namespace

// Without a window the system picks the timer's id itself, ignoring the 0 passed here; the id is
// kept for KillTimer, and 0 means that no timer could be made.
ModalPump::ModalPump() : timer_(::SetTimer(nullptr, 0, kModalPumpMs, pumpTimer))
{
    ++openModals;
}

ModalPump::~ModalPump()
{
    --openModals;
    if (timer_ != 0)
        ::KillTimer(nullptr, timer_);
}

bool ModalPump::Open()
{
    return openModals > 0;
}

} // namespace vandrel::win32
