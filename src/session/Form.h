#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vandrel {

// A window's form: what each of its controls is, where it lies and what it says, written once
// for every toolkit that draws the window. A view creates one control of its own kind for each
// entry, in the table's order, and reads its caption, tip and font from here; the behaviour
// behind the controls is the window's session's.
//
// Geometry is that of the design, at 96 dpi: each rectangle is in its parent's coordinates (the
// top-left corner of the parent's client area is 0,0; for a group box that is the corner of its
// frame, the title included). A view whose controls are all children of the window (Win32) adds
// up the parents' corners (FormWindowRect); a view at another pixel density scales the result.

// A rectangle of the design: left, top, width, height.
struct FormRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    constexpr int Right() const { return x + width; }
    constexpr int Bottom() const { return y + height; }
    friend constexpr bool operator==(const FormRect&, const FormRect&) = default;
};

// The sides of its parent a control keeps its distance to when the parent is resized: held at
// left and right it stretches, held at the right only it moves along; the same vertically.
using FormAnchors = std::uint8_t;
inline constexpr FormAnchors kAnchorLeft = 1;
inline constexpr FormAnchors kAnchorTop = 2;
inline constexpr FormAnchors kAnchorRight = 4;
inline constexpr FormAnchors kAnchorBottom = 8;
inline constexpr FormAnchors kAnchorLeftTop = kAnchorLeft | kAnchorTop;
inline constexpr FormAnchors kAnchorLeftTopRight = kAnchorLeftTop | kAnchorRight;
inline constexpr FormAnchors kAnchorTopRight = kAnchorTop | kAnchorRight;
inline constexpr FormAnchors kAnchorAllSides = kAnchorLeftTopRight | kAnchorBottom;

// What a control is; each view has its own kind of control for each.
enum class FormKind : std::uint8_t
{
    Panel,    // a plain area that holds other controls; Win32 places its children instead
    Splitter, // two panels side by side with a bar between them to drag
    Group,    // a frame with a title
    Label,    // text that the user cannot change
    Readout,  // a sunken label showing a value
    Button,   // a push button
    CheckBox,
    RadioButton, // one of several choices; the following radio buttons of the parent are its set
    LineEdit,    // a single-line edit box
    ComboBox,    // a drop-down list (kEditable: one the user may also type into)
    Pane,        // a multi-line box that shows lines the program adds (a log)
    ProgressBar,
    StatusBar,
};

// Where a label's text sits in its rectangle (single lines are centred vertically, except the
// pane captions, which sit at the bottom, on the pane).
enum class FormAlign : std::uint8_t
{
    Left,
    Right,
    Centre,
    BottomCentre,
};

// The windows' fonts, as a view maps them onto its own: the names are those of the Windows
// fonts; elsewhere the nearest family present stands in at the same pixel height.
enum class FormFace : std::uint8_t
{
    Sans,     // "MS Sans Serif"
    Mono,     // "Courier New"
    Terminal, // "Terminal", the OEM console font
};

struct FormFont
{
    FormFace face = FormFace::Sans;
    // The character height (the em) at 96 dpi.
    int pixelHeight = 11;

    friend constexpr bool operator==(const FormFont&, const FormFont&) = default;
};

// What the design means a control to do that the table's checks would otherwise take for a
// mistake.
using FormTraits = std::uint8_t;
// It lies over a sibling on purpose (a check box over a group's title, reading as the title).
inline constexpr FormTraits kLiesOver = 1;
// The design keeps it behind its siblings, where it is never seen: it may overlap them and
// reach beyond its parent.
inline constexpr FormTraits kNeverSeen = 2;
// A combo box the user may also type into.
inline constexpr FormTraits kEditable = 4;

struct FormControl
{
    // The control's name (Qt's objectName); unique in its form.
    std::string_view name = {};
    // The name of the control that holds it; empty for the window's client area.
    std::string_view parent = {};
    FormKind kind = FormKind::Label;
    FormRect rect = {};
    FormAnchors anchors = kAnchorLeftTop;
    // The text it shows from the start; a caption the session sets later is the session's.
    std::string_view caption = {};
    std::string_view tip = {};
    FormFont font = {};
    FormAlign align = FormAlign::Left;
    FormTraits traits = 0;
};

// One window's form.
struct Form
{
    std::string_view title = {};
    // The client area of the design.
    int width = 0;
    int height = 0;
    // The window's own font, that of every control that names no other.
    FormFont font = {};
    std::span<const FormControl> controls = {};
    // The keyboard (Tab) order of the controls that take the focus, by name.
    std::span<const std::string_view> tabOrder = {};
    // The items of the window's baud rate choice, and the one chosen when the window opens.
    std::span<const std::string_view> baudRates = {};
    std::size_t firstBaud = 0;

    // The entry of that name; nullptr when there is none.
    const FormControl* Find(std::string_view name) const;
    // The entry of that name; throws std::out_of_range naming it when there is none.
    const FormControl& At(std::string_view name) const;
};

// A control's rectangle in the window's client area: its own moved by the corners of every
// parent above it.
FormRect FormWindowRect(const Form& form, const FormControl& control);

// A design length, `length` pixels at 96 dpi, at `dpi`: rounded to the nearest pixel.
constexpr int ScaleToDpi(int length, int dpi)
{
    const long long scaled = static_cast<long long>(length) * dpi;
    return static_cast<int>(scaled >= 0 ? (scaled + 48) / 96 : -((-scaled + 48) / 96));
}

// A control's anchors towards the window's client area: its own, as its parents pass them on
// (inside a group that stretches a control held right moves with the window's right edge;
// inside a group that does not, it stays).
FormAnchors FormWindowAnchors(const Form& form, const FormControl& control);

// A rectangle of the design at `dpi`. Its edges are scaled, not its size, so that controls that
// touch at 96 dpi still touch and controls apart stay apart.
constexpr FormRect ScaleToDpi(const FormRect& rect, int dpi)
{
    const int left = ScaleToDpi(rect.x, dpi);
    const int top = ScaleToDpi(rect.y, dpi);
    return {left, top, ScaleToDpi(rect.Right(), dpi) - left, ScaleToDpi(rect.Bottom(), dpi) - top};
}

} // namespace vandrel
