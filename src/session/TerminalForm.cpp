#include "session/TerminalForm.h"

#include "session/TerminalSession.h"

#include <array>

namespace vandrel {

namespace {

using K = FormKind;

constexpr FormAnchors kBottomWide = kAnchorLeft | kAnchorRight | kAnchorBottom;

// Parents come before the controls they hold.
constexpr std::array<FormControl, 13> kControls = {{
    // Each label reaches a pixel into the box beside it.
    {.name = "Label1",
     .kind = K::Label,
     .rect = {8, 8, 33, 21},
     .caption = "Com:",
     .traits = kLiesOver},
    {.name = "Label2",
     .kind = K::Label,
     .rect = {88, 8, 57, 21},
     .caption = "Baud Rate:",
     .traits = kLiesOver},
    {.name = "LineEdit", .kind = K::LineEdit, .rect = {8, 302, 990, 21}, .anchors = kBottomWide},
    {.name = "MainRich",
     .kind = K::Pane,
     .rect = {8, 40, 990, 255},
     .anchors = kAnchorAllSides,
     .font = {FormFace::Terminal, 12}},
    {.name = "PortEdit",
     .kind = K::LineEdit,
     .rect = {40, 8, 33, 21},
     .caption = TerminalSession::kInitialPortText},
    {.name = "BaudCombo", .kind = K::ComboBox, .rect = {144, 8, 97, 21}},
    // Its caption is the session's (Connect or Disconnect).
    {.name = "ConnectButton", .kind = K::Button, .rect = {250, 8, 113, 21}},
    // The four choices share the group's width; the group is only 33 pixels high, its title on
    // the frame's top line.
    {.name = "FormatRadios",
     .kind = K::Group,
     .rect = {564, 0, 321, 33},
     .anchors = kAnchorTopRight,
     .caption = "Format"},
    {.name = "FormatRadio0",
     .parent = "FormatRadios",
     .kind = K::RadioButton,
     .rect = {6, 11, 78, 17},
     .caption = "8-Bit ASCII"},
    {.name = "FormatRadio1",
     .parent = "FormatRadios",
     .kind = K::RadioButton,
     .rect = {84, 11, 78, 17},
     .caption = "8-Bit Hex"},
    {.name = "FormatRadio2",
     .parent = "FormatRadios",
     .kind = K::RadioButton,
     .rect = {162, 11, 78, 17},
     .caption = "7-Bit ASCII"},
    {.name = "FormatRadio3",
     .parent = "FormatRadios",
     .kind = K::RadioButton,
     .rect = {240, 11, 78, 17},
     .caption = "7-Bit Hex"},
    {.name = "Button1",
     .kind = K::Button,
     .rect = {892, 8, 105, 21},
     .anchors = kAnchorTopRight,
     .caption = "Clear History"},
}};

constexpr std::array<std::string_view, 10> kTabOrder = {
    "LineEdit",     "MainRich",     "PortEdit",     "BaudCombo",    "ConnectButton",
    "FormatRadio0", "FormatRadio1", "FormatRadio2", "FormatRadio3", "Button1"};

} // namespace

const Form& TerminalForm()
{
    // A blank title: an empty one would let the system put the program's name there.
    static const Form form{
        " ",       kTerminalFormWidth, kTerminalFormHeight,         {FormFace::Sans, 11},
        kControls, kTabOrder,          TerminalSession::kBaudRates, 0};
    return form;
}

} // namespace vandrel
