#include "common/ByteText.h"

namespace vandrel {

namespace {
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
            text += static_cast<char>(0xC0 | code >> 6);
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

} // namespace vandrel
