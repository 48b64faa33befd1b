// The terminal's text functions on arbitrary received bytes: 7-bit stripping, the hexadecimal
// dump, the control marks, the four display formats built from them and the characters the
// history draws for them, each checked byte by byte against what the history must show.
//
// The whole input is the received text.

#include "FuzzCheck.h"
#include "session/CodePage437.h"
#include "session/TerminalText.h"

#include <string>
#include <string_view>

using namespace vandrel;

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr unsigned char kMarker = 186;

unsigned char marked(unsigned char c)
{
    return c < 32 && c != 13 ? kMarker : c;
}

bool isUpperHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

void checkStrip(std::string_view text)
{
    const std::string stripped = StripTo7Bit(text);
    FUZZ_CHECK(stripped.size() == text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        FUZZ_CHECK(static_cast<unsigned char>(stripped[i]) ==
                   (static_cast<unsigned char>(text[i]) & 127));
    FUZZ_CHECK(StripTo7Bit(stripped) == stripped);
}

void checkHexDump(std::string_view text)
{
    const std::string dump = ToHexDump(text);
    FUZZ_CHECK(dump.size() == 3 * text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        FUZZ_CHECK(dump[3 * i] == kUpperHex[byte >> 4]);
        FUZZ_CHECK(dump[3 * i + 1] == kUpperHex[byte & 15]);
        FUZZ_CHECK(dump[3 * i + 2] == ' ');
    }
    // Nothing in a dump is a control character, so marking leaves it alone.
    FUZZ_CHECK(MarkControlChars(dump) == dump);
}

void checkMarks(std::string_view text)
{
    const std::string marks = MarkControlChars(text);
    FUZZ_CHECK(marks.size() == text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        FUZZ_CHECK(static_cast<unsigned char>(marks[i]) == marked(c));
    }
    FUZZ_CHECK(MarkControlChars(marks) == marks);
}

void checkFormat(std::string_view text, DisplayFormat format)
{
    const bool sevenBit = format == kAscii7 || format == kHex7;
    const bool hex = format == kHex8 || format == kHex7;
    const std::string shown = FormatForHistory(text, format);
    FUZZ_CHECK(shown.size() == (hex ? 3 : 1) * text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (sevenBit)
            byte &= 127;
        if (hex) {
            FUZZ_CHECK(shown[3 * i] == kUpperHex[byte >> 4]);
            FUZZ_CHECK(shown[3 * i + 1] == kUpperHex[byte & 15]);
            FUZZ_CHECK(shown[3 * i + 2] == ' ');
        } else {
            FUZZ_CHECK(static_cast<unsigned char>(shown[i]) == marked(byte));
        }
    }
    if (hex) {
        for (std::size_t i = 0; i < shown.size(); ++i)
            FUZZ_CHECK(i % 3 == 2 ? shown[i] == ' ' : isUpperHexDigit(shown[i]));
    }
}

// The history draws one character per byte, breaking the line at each CR and nowhere else.
void checkDisplay(std::string_view text)
{
    const std::u16string shown = HistoryDisplayText(text);
    FUZZ_CHECK(shown.size() == text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const char16_t c = shown[i];
        FUZZ_CHECK((c == u'\n') == (byte == 13));
        if (byte >= 32 && byte < 127)
            FUZZ_CHECK(c == static_cast<char16_t>(byte));
        // Every other byte but CR is drawn as a character of its own, never as a control
        // character, which would move the text about or vanish.
        else if (byte != 13)
            FUZZ_CHECK(c == Cp437ToUnicode(byte) && c >= 32 && (c < 127 || c >= 160));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkStrip(text);
    checkHexDump(text);
    checkMarks(text);
    for (const DisplayFormat format : {kAscii8, kHex8, kAscii7, kHex7})
        checkFormat(text, format);
    checkDisplay(text);
    return 0;
}
