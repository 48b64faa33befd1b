#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// Texts are byte strings: any byte value, 0 included, no code-page conversion.

// Without the characters of code 0 to 32 at either end.
std::string Trimmed(std::string_view text);

// With a to z turned into A to Z and no other change.
std::string UpperCased(std::string_view text);

// `value` in upper-case hexadecimal with exactly `digits` digits: the low digits of the value,
// padded with leading zeros (2 for a byte or a code, 4 for an address).
std::string HexDigits(std::uint32_t value, int digits);

// The value of a hexadecimal digit, 0-9, a-f or A-F; -1 for any other character.
int HexDigitValue(char c);

} // namespace vandrel

namespace vandrel {

// Calls visit(number, line) for each line of `text`, numbered from 1, the way a text file is
// read: CR LF, a lone LF and a lone CR each end a line, a NUL ends the text, and a line break at
// the very end opens no further line. The lines are views into `text`: nothing is copied, so a
// file of millions of short lines costs no more than its own bytes.
template <typename Visit> void ForEachTextLine(std::string_view text, Visit&& visit)
{
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos)
        text = text.substr(0, nul);
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        // A plain scan: find_first_of looks each character up in the set with a call of its own.
        std::size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        if (end == text.size()) {
            visit(++number, text.substr(start));
            break;
        }
        visit(++number, text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
}

// The lines of ForEachTextLine, each copied.
std::vector<std::string> SplitTextLines(std::string_view text);

// What VisibleText does with CR and LF: show them as pictures like any control character (one
// line out of any bytes), keep LF as a line break (CR still shown), or leave both out.
enum class LineBreaks
{
    Picture,
    Keep,
    Drop
};

// Bytes as UTF-8 text a person can read: control characters shown as their control pictures
// (ESC as "␛", NUL as "␀"), and bytes 128 to 255 as the Latin-1 characters they are in the
// panes.
std::string VisibleText(std::string_view bytes, LineBreaks lineBreaks = LineBreaks::Picture);

// UTF-8 text that others chose (a USB device's product name, a line of a configuration file),
// made safe to write to a terminal: control characters as their control pictures (ESC as "␛",
// DEL as "␡"), the C1 controls, which a terminal may take as the start of an escape sequence,
// as "\u009B", and bytes that are not UTF-8 as "\x9B". Everything else is kept as it is.
std::string PrintableText(std::string_view utf8);

} // namespace vandrel
