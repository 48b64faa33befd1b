#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace vandrel {

// The character that stands in the history for a control character other than CR. In the
// history's OEM character set it is the double vertical bar.
inline constexpr char kControlMarker = static_cast<char>(186);

// Every byte with bit 7 cleared; same length.
std::string StripTo7Bit(std::string_view text);

// Every byte as two upper-case hexadecimal digits and a blank: "OK" gives "4F 4B ".
std::string ToHexDump(std::string_view text);

// Every byte below 32 except CR replaced by kControlMarker; same length.
std::string MarkControlChars(std::string_view text);

// The display formats of the terminal, as the item index of its format choice. Bit 1 strips
// to 7 bits, bit 0 shows hexadecimal.
enum DisplayFormat
{
    kAscii8 = 0,
    kHex8 = 1,
    kAscii7 = 2,
    kHex7 = 3,
};

// A byte text as the history shows it in `format`: stripped first (so 7-bit hex shows the
// codes with bit 7 cleared), then turned into hexadecimal, and control characters marked last.
std::string FormatForHistory(std::string_view text, int format);

// One byte as the OEM character set (code page 437) draws it.
QChar Cp437Char(unsigned char byte);

// A byte text for the history: each byte as code page 437 draws it, except CR, which breaks
// the line ("\n").
QString Cp437ToDisplay(std::string_view bytes);

} // namespace vandrel
