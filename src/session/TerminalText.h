#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vandrel {

// The text functions behind the terminal's history. Texts are byte strings; each function
// returns a new text.

// The character that stands in the history for a control character other than CR. In the
// history's OEM character set it is the double vertical bar.
inline constexpr char kControlMarker = static_cast<char>(186);

// Every byte with bit 7 cleared; same length.
std::string StripTo7Bit(std::string_view text);

// Every byte as two upper-case hexadecimal digits and a blank: "OK" gives "4F 4B ".
std::string ToHexDump(std::string_view text);

// Every byte below 32 except CR replaced by kControlMarker; same length.
std::string MarkControlChars(std::string_view text);

// The display formats of the terminal, numbered as the items of its format choice. Bit 1 strips
// to 7 bits, bit 0 shows hexadecimal.
enum DisplayFormat
{
    kAscii8 = 0,
    kHex8 = 1,
    kAscii7 = 2,
    kHex7 = 3,
};

constexpr bool StripsTo7Bit(DisplayFormat format)
{
    return (format & 2) != 0;
}
constexpr bool ShowsHex(DisplayFormat format)
{
    return (format & 1) != 0;
}
// The characters one byte becomes in `format`: three in hexadecimal, one otherwise.
constexpr std::size_t CharsPerByte(DisplayFormat format)
{
    return ShowsHex(format) ? 3 : 1;
}

// A byte text as the history shows it in `format`: stripped first (so 7-bit hex shows the
// codes with bit 7 cleared), then turned into hexadecimal, and control characters marked last.
// CharsPerByte(format) characters per byte.
std::string FormatForHistory(std::string_view text, DisplayFormat format);

// A text of FormatForHistory as the history's font draws it: every byte as code page 437 has it
// (CodePage437.h), except CR, which breaks the line and becomes "\n" (a view turns that into
// its own line break). Same length.
std::u16string HistoryDisplayText(std::string_view shown);

} // namespace vandrel
