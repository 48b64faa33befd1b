/*
 * Turns terminal bytes into history text in two stages: FormatForHistory chains the byte helpers,
 * and HistoryDisplayText maps its result to UTF-16, where a remaining CR becomes a line break.
 */
#include "session/TerminalText.h"

#include "session/CodePage437.h"

namespace vandrel {

namespace {

constexpr char kCr = '\r';

} // namespace

std::string StripTo7Bit(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
    return result;
}

std::string ToHexDump(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size() * 3);
    for (const char c : text) {
        // Unsigned, so that the shift gives an index from 0 to 15 even for bytes from 128 up.
        const auto byte = static_cast<unsigned char>(c);
        result += kDigits[byte >> 4];
        result += kDigits[byte & 0x0F];
        result += ' ';
    }
    return result;
}

std::string MarkControlChars(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        // Where char is signed, bytes from 128 up would count as below 32 without the cast.
        if (static_cast<unsigned char>(c) < 32 && c != kCr)
            c = kControlMarker;
    }
    return result;
}

std::string FormatForHistory(std::string_view text, DisplayFormat format)
{
    std::string result(text);
    if (StripsTo7Bit(format))
        result = StripTo7Bit(result);
    if (ShowsHex(format))
        result = ToHexDump(result);
    // Stripping can create control characters (0x87 becomes 0x07) and would turn an earlier
    // marker, 186, into 58, a colon.
    return MarkControlChars(result);
}

std::u16string HistoryDisplayText(std::string_view shown)
{
    std::u16string text(shown.size(), u'\0');
    for (std::size_t i = 0; i < shown.size(); ++i)
        text[i] = shown[i] == kCr ? u'\n' : Cp437ToUnicode(static_cast<unsigned char>(shown[i]));
    return text;
}

} // namespace vandrel
