// The text functions behind the terminal's history: 7-bit stripping, the hexadecimal dump, the
// control marks, the four display formats built from them, and the characters of code page 437
// that the history draws.

#include "CaseNames.h"
#include "session/CodePage437.h"
#include "session/TerminalText.h"

#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <string>

namespace vandrel {
namespace {

using namespace std::string_literals;

// Picks which of three functions with the same shape a row's input goes through, so one table and
// one test body serve them all.
enum class Function
{
    Strip,
    Hex,
    Mark,
};

struct FunctionRow
{
    const char* name;
    Function function;
    std::string input;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type; a failing case then prints the row's name instead of its raw bytes.
void PrintTo(const FunctionRow& row, std::ostream* out)
{
    *out << row.name;
}

class TextFunctions : public ::testing::TestWithParam<FunctionRow>
{};

TEST_P(TextFunctions, TurnEachByte)
{
    const FunctionRow& row = GetParam();
    std::string result;
    // A new enumerator needs its own case here: without one the result stays empty, and a row that
    // expects an empty text would pass untested.
    switch (row.function) {
    case Function::Strip:
        result = StripTo7Bit(row.input);
        break;
    case Function::Hex:
        result = ToHexDump(row.input);
        break;
    case Function::Mark:
        result = MarkControlChars(row.input);
        break;
    }
    EXPECT_EQ(result, row.expected);
}

// A literal holding NUL takes the s suffix, since a plain one would end at the first NUL on its
// way into a std::string. "a\r\xBA" and "b" are separate literals because a hex escape takes in
// every hex digit that follows, and b is one.
INSTANTIATE_TEST_SUITE_P(
    Terminal, TextFunctions,
    ::testing::Values(
        FunctionRow{"strip: empty", Function::Strip, "", ""},
        FunctionRow{"strip: bit 7 cleared", Function::Strip, "\x80\xC1\xFF", "\x00\x41\x7F"s},
        FunctionRow{"strip: low bytes kept, NUL included", Function::Strip, "\x00\x7F"s + "A",
                    "\x00\x7F"s + "A"},
        FunctionRow{"hex: empty", Function::Hex, "", ""},
        FunctionRow{"hex: upper case, blank after every byte", Function::Hex, "\xAB\x0F", "AB 0F "},
        FunctionRow{"hex: NUL and FF", Function::Hex, "\x00\xFF"s, "00 FF "},
        FunctionRow{"hex: CR LF", Function::Hex, "\r\n", "0D 0A "},
        FunctionRow{"mark: empty", Function::Mark, "", ""},
        FunctionRow{"mark: CR kept, LF marked", Function::Mark, "a\r\nb",
                    "a\r\xBA"
                    "b"},
        FunctionRow{"mark: every code below 32", Function::Mark, "\x00\x01\x09\x1B\x1F"s,
                    "\xBA\xBA\xBA\xBA\xBA"},
        FunctionRow{"mark: blank, DEL and high bytes unchanged", Function::Mark,
                    " \x7F\x80\xBA\xFF", " \x7F\x80\xBA\xFF"}),
    test::RowName());

struct FormatRow
{
    const char* name;
    DisplayFormat format;
    std::string input;
    std::string expected;
};

void PrintTo(const FormatRow& row, std::ostream* out)
{
    *out << row.name;
}

class HistoryFormats : public ::testing::TestWithParam<FormatRow>
{};

// The order shows in byte 0x81 as 7-bit ascii: stripping gives 0x01, which is then marked as 0xBA.
// Marked first, 0x81 would pass unchanged and end as a bare control code.
TEST_P(HistoryFormats, StripThenHexThenMark)
{
    const FormatRow& row = GetParam();
    EXPECT_EQ(FormatForHistory(row.input, row.format), row.expected);
    // The length must follow from the format alone: "OK\r" is 3 bytes and gives 9 characters in
    // hex, three for each byte, while ascii gives one for each.
    EXPECT_EQ(FormatForHistory(row.input, row.format).size(),
              row.input.size() * CharsPerByte(row.format));
}

// Row names must still differ once CaseName has turned punctuation into underscores, because
// GoogleTest refuses duplicate test names within a suite.
INSTANTIATE_TEST_SUITE_P(
    Terminal, HistoryFormats,
    ::testing::Values(
        FormatRow{"8-bit hex: OK CR", kHex8, "OK\r", "4F 4B 0D "},
        FormatRow{"8-bit hex: empty", kHex8, "", ""},
        FormatRow{"8-bit hex: high byte kept", kHex8, "\xC1", "C1 "},
        FormatRow{"8-bit hex: control bytes are digits, not marks", kHex8, "\x00\n"s, "00 0A "},
        FormatRow{"7-bit hex: 193 shows as 41", kHex7, "\xC1", "41 "},
        FormatRow{"7-bit hex: 141 shows as 0D", kHex7, "\x8D", "0D "},
        FormatRow{"8-bit ascii: CR LF", kAscii8, "AB\r\nCD",
                  "AB\r\xBA"
                  "CD"},
        FormatRow{"8-bit ascii: high bytes kept", kAscii8, "\x80\xBA\xFF", "\x80\xBA\xFF"},
        FormatRow{"8-bit ascii: empty", kAscii8, "", ""},
        FormatRow{"7-bit ascii: 141 becomes CR", kAscii7, "\x8D", "\r"},
        FormatRow{"7-bit ascii: 129 becomes 1, then the mark", kAscii7, "\x81", "\xBA"},
        FormatRow{"7-bit ascii: 193 becomes A", kAscii7, "\xC1", "A"},
        FormatRow{"7-bit ascii: 138 becomes LF, then the mark", kAscii7, "x\x8D\x8Ay", "x\r\xBAy"}),
    test::RowName());

struct CharacterRow
{
    const char* name;
    // Unsigned, so that codes from 0x80 up stay 128 to 255 where plain char is signed.
    unsigned char byte;
    char16_t character;
};

void PrintTo(const CharacterRow& row, std::ostream* out)
{
    *out << row.name;
}

class CodePage437 : public ::testing::TestWithParam<CharacterRow>
{};

TEST_P(CodePage437, DrawsTheByteAsTheOemFontDoes)
{
    EXPECT_EQ(Cp437ToUnicode(GetParam().byte), GetParam().character);
}

// Byte 0xFF expects the no-break space U+00A0 and not U+0020, which byte 32 already has; the
// uniqueness test below relies on that difference.
INSTANTIATE_TEST_SUITE_P(
    Terminal, CodePage437,
    ::testing::Values(
        CharacterRow{"double bar", 186, u'\u2551'}, CharacterRow{"letter", 65, u'A'},
        CharacterRow{"blank", 32, u' '}, CharacterRow{"light shade", 0xB0, u'\u2591'},
        CharacterRow{"medium shade", 0xB1, u'\u2592'}, CharacterRow{"dark shade", 0xB2, u'\u2593'},
        CharacterRow{"single bar", 0xB3, u'\u2502'},
        CharacterRow{"horizontal line", 0xC4, u'\u2500'},
        CharacterRow{"double corner", 0xC9, u'\u2554'}, CharacterRow{"full block", 0xDB, u'\u2588'},
        CharacterRow{"C cedilla", 0x80, u'\u00C7'}, CharacterRow{"sharp s", 0xE1, u'\u00DF'},
        CharacterRow{"house", 0x7F, u'\u2302'}, CharacterRow{"no-break space", 0xFF, u'\u00A0'},
        CharacterRow{"smiley", 0x01, u'\u263A'}),
    test::RowName());

TEST(CodePage437Table, DrawsEveryVisibleByteDifferently)
{
    // A slip in the table (a repeated or shifted entry) shows as two bytes drawn alike.
    std::set<char16_t> seen;
    // Starts at 1 because byte 0 is shown as a blank, the same as byte 32, and would count as a
    // repeat. The counter is an int since an unsigned char would wrap from 255 to 0 and never end
    // the loop.
    for (int byte = 1; byte < 256; ++byte) {
        const char16_t c = Cp437ToUnicode(static_cast<unsigned char>(byte));
        // insert reports false when the character is already in the set, so the byte named is the
        // later one of the pair; the loop goes on and lists further repeats.
        EXPECT_TRUE(seen.insert(c).second) << "byte " << byte;
    }
}

// Only CR turns into a newline. LF comes out as the visible character U+25D9, so the three bytes
// 00 0D 0A give exactly three characters.
TEST(HistoryDisplayText, CrBreaksTheLineAndEveryOtherByteIsOneCharacter)
{
    EXPECT_EQ(HistoryDisplayText("AB\r\xBA"
                                 "CD"),
              u"AB\n\u2551CD");
    EXPECT_EQ(HistoryDisplayText(""), u"");
    // Byte 0 is one character too, not the end of the text.
    EXPECT_EQ(HistoryDisplayText("\x00\x0D\x0A"s), u" \n\u25D9");
}

} // namespace
} // namespace vandrel
