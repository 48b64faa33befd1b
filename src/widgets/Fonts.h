#pragma once

#include <QFont>

namespace vandrel {

// The fonts of the windows at their designed pixel heights. Where the named Windows font is
// missing (always on Linux) the nearest family present takes its place at the same height.
QFont SansFont(int pixelHeight);     // "MS Sans Serif"
QFont MonoFont(int pixelHeight);     // "Courier New"
QFont TerminalFont(int pixelHeight); // "Terminal", the OEM console font

} // namespace vandrel
