#include "common/ByteText.h"

namespace vandrel {

namespace {
// The cast matters where char is signed: bytes from 128 up would be negative there and be trimmed
// as blanks.
bool isTrimmable(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}
} // namespace

std::string Trimmed(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isTrimmable(text[begin]))
        ++begin;
    while (end > begin && isTrimmable(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string UpperCased(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

std::string HexDigits(std::uint32_t value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string result(static_cast<std::size_t>(digits), '0');
    // Fills from the right, so missing digits stay '0' and excess high ones are dropped: 0x1A2B
    // with 2 digits gives "2B".
    for (int i = digits - 1; i >= 0; --i) {
        result[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
        value >>= 4;
    }
    return result;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // No digit has this value, so callers can test for it.
    return -1;
}

} // namespace vandrel

namespace vandrel {

std::vector<std::string> SplitTextLines(std::string_view text)
{
    std::vector<std::string> lines;
    ForEachTextLine(text,
                    [&lines](std::size_t, std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::string VisibleText(std::string_view bytes, LineBreaks lineBreaks)
{
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (lineBreaks == LineBreaks::Drop && (c == '\r' || c == '\n'))
            continue;
        // Keep spares only LF; a CR still becomes a picture, E2 90 8D.
        if (lineBreaks == LineBreaks::Keep && c == '\n') {
            text += c;
        } else if (code < 32 || code == 127) {
            // U+2400 + code (U+2421 for DEL), in UTF-8: E2 90 xx.
            const unsigned picture = code == 127 ? 0x21 : code;
            text += '\xE2';
            text += '\x90';
            text += static_cast<char>(0x80 | picture);
        } else if (code < 128) {
            text += c;
        } else {
            // The byte is taken as Latin-1 and becomes two UTF-8 bytes: E9 gives C3 A9.
            text += static_cast<char>(0xC0 | code >> 6);
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

namespace {

// The length of the UTF-8 sequence at the start of `text` and its code point; 0 when the bytes
// there are no valid sequence (nor an overlong or surrogate one).
std::size_t utf8Sequence(std::string_view text, char32_t& code)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    if (lead < 0x80)
        length = 1, code = lead;
    else if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, code = lead & 0x07;
    if (length == 0 || text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    static constexpr char32_t kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string PrintableText(std::string_view utf8)
{
    std::string text;
    text.reserve(utf8.size());
    while (!utf8.empty()) {
        char32_t code = 0;
        const std::size_t length = utf8Sequence(utf8, code);
        if (length == 0) {
            text += "\\x" + HexDigits(static_cast<unsigned char>(utf8.front()), 2);
            utf8.remove_prefix(1);
            continue;
        }
        if (code < 0x20 || code == 0x7F)
            text += VisibleText(utf8.substr(0, 1));
        else if (code >= 0x80 && code <= 0x9F)
            text += "\\u00" + HexDigits(code, 2);
        else
            text += utf8.substr(0, length);
        utf8.remove_prefix(length);
    }
    return text;
}

} // namespace vandrel
