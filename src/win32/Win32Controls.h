#pragma once

#include "session/Form.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <windows.h>

namespace vandrel {
class EventLoop;
}

namespace vandrel::win32 {

// A GDI font the program created; deleted with the object.
class Font
{
public:
    Font() = default;
    // `pixelHeight` is the character height (the em), as the fonts of the Qt windows are given.
    Font(const wchar_t* face, int pixelHeight, bool bold = false, BYTE charset = DEFAULT_CHARSET);
    ~Font();
    Font(Font&& other) noexcept;
    Font& operator=(Font&& other) noexcept;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    HFONT Get() const { return font_; }

private:
    HFONT font_ = nullptr;
};

// The window text of any window, whole.
// Registers, once per name, the class of a top-level window of ours: the button face behind it,
// the arrow cursor, the system's application icon; its messages go through HookMessages.
void RegisterTopLevelClass(const wchar_t* className);

// The window procedure of a top-level window of ours: its messages go to the object that made it
// (GWLP_USERDATA), to its private handle(); before the object is attached, and after it has let
// go of the window (Handle() no longer the window), the system's defaults answer.
template <typename Window>
LRESULT CALLBACK ForwardToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr || self->Handle() != window)
        return ::DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

std::wstring WindowText(HWND window);
// Sets it only when it differs: setting the same text again would move the caret and undo the
// user's selection.
void SetWindowTextIfChanged(HWND window, const std::wstring& text);
void SetFont(HWND window, const Font& font);

// A child window of a system class at a design position.
HWND CreateChild(HWND parent, const wchar_t* className, const std::wstring& text, DWORD style,
                 int id, const RECT& rect, DWORD exStyle = 0);
inline RECT Rect(int x, int y, int width, int height)
{
    return RECT{x, y, x + width, y + height};
}

// Hooks a window's messages: the hook sees each message first; a value ends it there, nothing
// passes it on to the window's own procedure. The hook goes with the window.
using MessageHook = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;
void HookMessages(HWND window, MessageHook hook);

// A multi-line box used as a log (the panes, the history): Tab moves on to the next control
// and Esc reaches the window, as in the Qt windows, and its context menu offers Copy, Select All
// and `saveEntry`, which runs `save`.
void MakeLogBox(HWND box, const wchar_t* saveEntry, std::function<void()> save);

// A group box draws its frame and title only. Inside a window that clips its children (so that
// its own painting never covers a control) nobody would paint the box's inside: this makes the
// box fill it with the button face first.
void FillGroupBox(HWND group);

// ---------------------------------------------------------------------------------------------
// Forms and pixel densities

// The pixel density of a window: its monitor's for a window of a process that is aware of each
// monitor's (GetDpiForWindow, from Windows 10 on), the system's otherwise; 96 is 100 %. A process
// the system scales itself gets 96 here, and its layout stays at the design's size.
int WindowDpi(HWND window);
// The system's density, as a window will have it before it exists.
int SystemDpi();
// The outer rectangle (at 0,0) of a window of `style` whose client area has that size at `dpi`:
// the frame and caption as the system draws them at that density.
RECT OuterRectFor(int clientWidth, int clientHeight, DWORD style, int dpi);
// The width and height a window's frame adds to its client area, measured as it is; for a
// minimized window, which has no client area to measure it by, as OuterRectFor has it.
SIZE FrameSize(HWND window, DWORD style, int dpi);

// The font of a form's entry at `dpi`.
Font FormFontAt(const FormFont& font, int dpi, bool bold = false);
inline RECT ToRect(const FormRect& rect)
{
    return RECT{rect.x, rect.y, rect.Right(), rect.Bottom()};
}
// A control's rectangle in the window's client area at `dpi`.
RECT FormRectAt(const Form& form, std::string_view name, int dpi);
// Moves a child control to `rect` (in its parent's client area) unless it is there already:
// each move is a round of messages and, under Wine, of server requests, and a window is laid
// out several times as it opens, mostly at sizes that move nothing.
void MoveControl(HWND control, const RECT& rect);
// A combo box's height is that of its list when dropped (at 96 dpi); the closed box is the form's.
inline constexpr int kComboListHeight = 200;

class AnchorLayout;
// Lays out the controls named `names` (`controls` in the same order) as the form has them at
// `dpi`, in a client area of the design's size there, each held to the window's sides as its
// parents pass on its anchors.
void PlaceForm(AnchorLayout& layout, const Form& form, std::span<const std::string_view> names,
               std::span<const HWND> controls, int dpi);

// The system's control class, styles and extended styles for a form's entry; nullptr as the
// class for the kinds Win32 has no control for (panels and splitters: their children are
// placed in the window instead).
struct ControlClass
{
    const wchar_t* className = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
};
ControlClass ClassOf(const FormControl& control);

// The sides of its parent a control keeps its distance to when the parent is resized: a control
// held at left and right stretches, one held at the right only moves.
enum Anchor : std::uint8_t
{
    kLeft = 1,
    kTop = 2,
    kRight = 4,
    kBottom = 8,
};
inline constexpr std::uint8_t kLeftTop = kLeft | kTop;
inline constexpr std::uint8_t kLeftTopRight = kLeft | kTop | kRight;
inline constexpr std::uint8_t kTopRight = kTop | kRight;
inline constexpr std::uint8_t kAllSides = kLeft | kTop | kRight | kBottom;

// The controls of one window at their design positions (client coordinates of a client area
// of the design size), moved and stretched by their anchors as the client area changes.
class AnchorLayout
{
public:
    AnchorLayout(int designWidth, int designHeight)
        : designWidth_(designWidth), designHeight_(designHeight)
    {}

    void Place(HWND control, const RECT& rect, std::uint8_t anchors = kLeftTop);
    // Forgets every control, for a client area of another design size (another density).
    void Clear(int designWidth, int designHeight);
    // `now` takes `old`'s place (a control made anew).
    void Replace(HWND old, HWND now);
    // A new design size for a control that keeps its left top corner.
    void Resize(HWND control, int width, int height);
    // Where each control goes in a client area of this size.
    std::optional<RECT> RectFor(HWND control, int clientWidth, int clientHeight) const;
    void Apply(HWND parent) const;

private:
    struct Placement
    {
        HWND control = nullptr;
        RECT rect{};
        std::uint8_t anchors = kLeftTop;
    };
    static RECT place(const Placement& placement, int dx, int dy);

    int designWidth_;
    int designHeight_;
    std::vector<Placement> placements_;
};

// The keyboard of the program's windows, seen in the event loop before a message is dispatched:
// each top-level window (and each dialog box the system shows meanwhile) gets Tab, arrow keys,
// Enter and Esc handled as in a dialog box (IsDialogMessage), after the window's accelerators.
// Installed once for the platform's event loop (a PollEventLoop); the windows add themselves.
void InstallKeyboard(EventLoop& loop);
void AddKeyboardWindow(HWND window, std::function<bool(MSG&)> accelerators);
void RemoveKeyboardWindow(HWND window);
bool PreTranslate(MSG& message);

// While a system box or dialog runs its own message loop, the platform's event loop must go on
// (the serial links poll, the status flash fades): this keeps passing through it, on a timer of
// the thread, as long as the object lives.
class ModalPump
{
public:
    ModalPump();
    ~ModalPump();
    ModalPump(const ModalPump&) = delete;
    ModalPump& operator=(const ModalPump&) = delete;

    // Whether a box or dialog is open now.
    static bool Open();

private:
    UINT_PTR timer_ = 0;
};

} // namespace vandrel::win32
