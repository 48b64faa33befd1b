#include "session/CodePage437.h"
#include "win32/Win32Services.h"
#include "win32/Win32Text.h"

#include <gtest/gtest.h>

namespace vandrel::win32 {
namespace {

TEST(Win32Text, EveryByteSurvivesTheWayThroughAControl)
{
    std::string bytes;
    for (int c = 0; c < 256; ++c)
        bytes.push_back(static_cast<char>(c));
    const std::wstring wide = Latin1ToWide(bytes);
    ASSERT_EQ(wide.size(), 256u);
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(static_cast<int>(wide[static_cast<std::size_t>(c)]), c);
    EXPECT_EQ(WideToLatin1(wide), bytes);
    // What no byte can carry is not dropped silently: it shows as "?" on the line.
    EXPECT_EQ(WideToLatin1(L"a\u20acb"), "a?b");
}

TEST(Win32Text, PaneRowsShowControlCharactersAndDropLineBreaks)
{
    EXPECT_EQ(PaneToWide("A\x1b"
                         "B\r\n\xe9"),
              L"A\u241bB\u00e9");
    EXPECT_EQ(PaneToWide(std::string("\0x", 2)), L"\u2400x");
}

TEST(Win32Text, PathsShowAsUtf8AndOtherwiseByteForByte)
{
    // "C:\déjà\fw.hex" as UTF-8, and as single bytes (a name written in some other encoding).
    EXPECT_EQ(PathToWide("C:\\d\xc3\xa9j\xc3\xa0\\fw.hex"), L"C:\\d\u00e9j\u00e0\\fw.hex");
    EXPECT_EQ(PathToWide("C:\\d\xe9j\xe0\\fw.hex"), L"C:\\d\u00e9j\u00e0\\fw.hex");
    EXPECT_EQ(WideToPath(L"C:\\d\u00e9j\u00e0"), "C:\\d\xc3\xa9j\xc3\xa0");
}

TEST(Win32Text, HistoryUsesCodePage437AndBreaksParagraphsAtCr)
{
    std::string bytes;
    for (int c = 0x80; c <= 0xFF; ++c)
        bytes.push_back(static_cast<char>(c));
    const std::wstring wide = HistoryToWide(bytes + "\r" + "A");
    ASSERT_EQ(wide.size(), 0x80u + 2);
    for (int c = 0x80; c <= 0xFF; ++c)
        EXPECT_EQ(wide[static_cast<std::size_t>(c - 0x80)],
                  static_cast<wchar_t>(Cp437ToUnicode(static_cast<unsigned char>(c))));
    EXPECT_EQ(wide[0x80], L'\r');
    EXPECT_EQ(wide[0x81], L'A');
    // The history's marker for a control character: the double vertical bar.
    EXPECT_EQ(HistoryToWide("\xba"), L"\u2551");
}

TEST(Win32Text, DialogFilterPairsEndInTwoNuls)
{
    const std::wstring filter = DialogFilter("Hex (*.HEX)|*.hex|All (*.*)|*.*");
    EXPECT_EQ(filter, std::wstring(L"Hex (*.HEX)\0*.hex\0All (*.*)\0*.*\0\0", 33));
}

} // namespace
} // namespace vandrel::win32
