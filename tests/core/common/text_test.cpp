// The byte-text helpers and the program's one integer syntax.

#include "CaseNames.h"
#include "common/ByteText.h"
#include "common/Errors.h"
#include "common/IntegerText.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace vandrel {
namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

struct IntegerRow
{
    const char* name;
    std::string text;
    // Counted from 1, so that 0 can mean the whole text was accepted.
    int errorPosition;
    std::int64_t value;
    // GoogleTest finds this through the argument's type and prints the row's name instead of its
    // raw bytes.
    friend void PrintTo(const IntegerRow& row, std::ostream* os) { *os << row.name; }
};

class IntegerSyntax : public ::testing::TestWithParam<IntegerRow>
{};

TEST_P(IntegerSyntax, GivesTheValueOrWhereTheTextStopsFitting)
{
    const IntegerRow& row = GetParam();
    const IntegerParse parsed = TryParseInteger(row.text);
    EXPECT_EQ(parsed.errorPosition, row.errorPosition);
    EXPECT_EQ(std::int64_t{parsed.value}, row.value);
}

// Prefix, sign and blanks count in the position: the tenth digit of "-2147483649" is character 11.
// A text that ends too early is reported one past its end, so "0x" gives 3 and the empty text 1.
// Decimal is limited by value, hex by eight significant digits: "$FFFFFFFF" fills all 32 bits and
// reads as -1, while the ninth digit of "$123456789" is refused at position 10.
INSTANTIATE_TEST_SUITE_P(
    Rows, IntegerSyntax,
    ::testing::Values(
        // Accepted forms.
        IntegerRow{"decimal", "5", 0, 5}, IntegerRow{"leading blank", " 5", 0, 5},
        IntegerRow{"plus sign", "+5", 0, 5}, IntegerRow{"minus sign", "-17", 0, -17},
        IntegerRow{"dollar", "$5", 0, 5}, IntegerRow{"0x lower digits", "0x1f", 0, 0x1f},
        IntegerRow{"X prefix", "X1F", 0, 0x1f}, IntegerRow{"x prefix", "x1f", 0, 0x1f},
        IntegerRow{"0X prefix", "0X10", 0, 16}, IntegerRow{"zero", "0", 0, 0},
        IntegerRow{"smallest", "-2147483648", 0, -2147483647LL - 1},
        IntegerRow{"largest", "2147483647", 0, 2147483647},
        IntegerRow{"hex is a 32-bit pattern", "$FFFFFFFF", 0, -1},
        IntegerRow{"leading zeros are not significant", "$000000001", 0, 1},
        // Rejected forms: the position of the first character that does not fit, with the
        // value of the digits before it.
        IntegerRow{"decimal overflow", "2147483648", 10, 214748364},
        IntegerRow{"negative overflow", "-2147483649", 11, -214748364},
        IntegerRow{"nine hex digits", "$123456789", 10, 0x12345678},
        IntegerRow{"trailing blank", "5 ", 2, 5}, IntegerRow{"empty", "", 1, 0},
        IntegerRow{"blanks only", "  ", 3, 0}, IntegerRow{"prefix without digits", "$", 2, 0},
        IntegerRow{"0x without digits", "0x", 3, 0}, IntegerRow{"sign before prefix", "-$5", 2, 0},
        IntegerRow{"tab is not a blank", "\t5", 1, 0}, IntegerRow{"letters", "COM5", 1, 0},
        IntegerRow{"echo with line end", "$0012\r\n", 6, 0x12},
        IntegerRow{"typed prefix of a rate", "96x", 3, 96}),
    test::RowName());

TEST(ParseInteger, RaisesAConversionErrorThatQuotesTheText)
{
    EXPECT_EQ(ParseInteger("$1F"), 31);
    try {
        ParseInteger("abc");
        // Reached only when nothing was thrown; without it, a call that wrongly succeeds would
        // pass unnoticed.
        ADD_FAILURE() << "no error raised";
    } catch (const ConversionError& error) {
        EXPECT_EQ(std::string(error.what()), "'abc' is not a valid integer value");
    }
    // For this text TryParseInteger still gives 0x12 with position 6; the raising form hands out
    // no such partial value.
    EXPECT_THROW(ParseInteger("$0012\r\n"), ConversionError);
}

TEST(ByteText, TrimmedAndUpperCased)
{
    // Control characters such as \x01 are trimmed along with blanks and line ends.
    EXPECT_EQ(Trimmed("\r\n > \x01"s), ">");
    // The length is given because a plain C string would end at the first NUL; here both NULs
    // belong to the text and are trimmed.
    EXPECT_EQ(Trimmed(std::string("\0 ab\0", 5)), "ab");
    EXPECT_EQ(Trimmed(" \r\n "s), "");
    // Character 127 and above are not blanks.
    EXPECT_EQ(Trimmed("\x7f x \xa0"s), "\x7f x \xa0");
    EXPECT_EQ(UpperCased("programming done"s), "PROGRAMMING DONE");
    // Only the letters a to z change: the byte \xe9 stays, and so does the brace, which directly
    // follows z in ASCII.
    EXPECT_EQ(UpperCased("\xe9z{"s), "\xe9Z{");
}

TEST(ByteText, HexDigitsHaveFixedWidth)
{
    EXPECT_EQ(HexDigits(0x12, 4), "0012");
    EXPECT_EQ(HexDigits(7, 2), "07");
    EXPECT_EQ(HexDigits(0x7f, 2), "7F");
    // Digits beyond the width are cut from the left: 0x1001A keeps its low four, 001A.
    EXPECT_EQ(HexDigits(0x1001A, 4), "001A");
}

struct SplitRow
{
    const char* name;
    std::string text;
    Lines lines;
    friend void PrintTo(const SplitRow& row, std::ostream* os) { *os << row.name; }
};

class LineSplitting : public ::testing::TestWithParam<SplitRow>
{};

TEST_P(LineSplitting, EndsLinesAsATextFileIsRead)
{
    EXPECT_EQ(SplitTextLines(GetParam().text), GetParam().lines);
}

// A break ends a line rather than starting one, so a final break adds no empty line and the empty
// text gives no lines. CR LF counts as one break: "a\r\n\r\n\nb" has three breaks and thus two
// empty lines between a and b. The NUL row passes its length, 9, so that the bytes behind the NUL
// really reach the function.
INSTANTIATE_TEST_SUITE_P(
    Rows, LineSplitting,
    ::testing::Values(SplitRow{"CR LF", "a\r\nb\r\n", {"a", "b"}},
                      SplitRow{"LF", "a\nb\n", {"a", "b"}},
                      SplitRow{"lone CR", "a\rb\r", {"a", "b"}},
                      SplitRow{"no final break", "a\r\nb", {"a", "b"}},
                      SplitRow{"blank lines kept", "a\r\n\r\n\nb", {"a", "", "", "b"}},
                      SplitRow{"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
                      SplitRow{"NUL ends the text", std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
                      SplitRow{"empty", "", {}}),
    test::RowName());

TEST(PrintableText, KeepsTextAndShowsWhatWouldDriveATerminal)
{
    // Controls below 32 become the picture at U+2400 plus their code, so ESC, 0x1B, shows as
    // U+241B; 127 has its own, U+2421. Bytes that form no valid UTF-8 are shown one by one as \x
    // and two hex digits, such as the lone \xc3 at the end of a text. Some literals are split
    // because a hex escape takes in every hex digit after it: "\x07b" would be one character, not
    // two.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"FT232R USB UART", "FT232R USB UART"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x94\x8c",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x94\x8c"},
        {"a\x1b]0;title\x07"
         "b",
         "a\u241b]0;title\u2407b"},
        {"\r\n\t\x7f"s + '\0', "\u240d\u240a\u2409\u2421\u2400"},
        // The C1 controls, as UTF-8 and as the lone bytes an 8-bit terminal takes.
        {"\xc2\x9b"
         "31m \xc2\x85",
         "\\u009B31m \\u0085"},
        {"\x9b"
         "31m \xff\xc3",
         "\\x9B31m \\xFF\\xC3"},
        // Overlong and surrogate forms are no UTF-8.
        {"\xc0\x9b \xed\xa0\x80", "\\xC0\\x9B \\xED\\xA0\\x80"},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the message names the input that
    // caused it.
    for (const auto& [text, shown] : rows)
        EXPECT_EQ(PrintableText(text), shown) << VisibleText(text);
}

} // namespace
} // namespace vandrel
