// The text rule of the main window's Sent and Received panes, which both toolkits' panes show.

#include "CaseNames.h"
#include "session/PaneText.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace vandrel {
namespace {

using namespace std::string_literals;

struct PaneRow
{
    const char* name;
    std::string bytes;
    std::u16string shown;
};

// GoogleTest finds this overload through the row's namespace and prints the name for a failing
// case, not the raw bytes, some of which are control codes.
void PrintTo(const PaneRow& row, std::ostream* out)
{
    *out << row.name;
}

class PaneText : public ::testing::TestWithParam<PaneRow>
{};

TEST_P(PaneText, EachByteIsOneCharacterAndControlsShowAsPictures)
{
    EXPECT_EQ(PaneDisplayText(GetParam().bytes), GetParam().shown);
}

// A control code's picture sits at U+2400 plus the code, so ESC (0x1B) shows as U+241B. The NUL
// row needs the s suffix: a plain literal would end at its first zero byte and give an empty
// string. CR and LF yield no character, so the 9 bytes of "one\r\ntwo\r" become 6 characters.
INSTANTIATE_TEST_SUITE_P(Rows, PaneText,
                         ::testing::Values(PaneRow{"plain text as it is", "V 1.2 OK", u"V 1.2 OK"},
                                           PaneRow{"ESC as its picture", "A\x1b", u"A\u241b"},
                                           PaneRow{"NUL as its picture", "\0x"s, u"\u2400x"},
                                           PaneRow{"the last control code", "\x1f", u"\u241f"},
                                           PaneRow{"a row is one line: CR and LF left out",
                                                   "one\r\ntwo\r", u"onetwo"},
                                           PaneRow{"DEL and the upper half byte for byte",
                                                   "\x7f\x80\xe9\xff", u"\u007f\u0080\u00e9\u00ff"},
                                           PaneRow{"nothing", "", u""}),
                         test::RowName());

} // namespace
} // namespace vandrel
