// The INI reader behind devices.ini: the file as people write it by hand.

#include "CaseNames.h"
#include "TempFolder.h"
#include "common/Errors.h"
#include "platform/IniFile.h"

#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>

namespace vandrel {
namespace {

using Pairs = std::map<std::string, std::string>;
// Sections by name; a section given with no pairs must be empty or missing.
using Sections = std::map<std::string, Pairs>;

// One INI text and what must come out of it. Only the sections listed here are checked, so a
// section that Parse adds by mistake goes unnoticed unless the row names it, but the pairs of a
// listed section are compared whole, and an extra key there fails.
struct ParseRow
{
    const char* name;
    std::string text;
    Sections sections;
    // GoogleTest finds this by the argument's type and prints the row's name on a failure; without
    // it the message would hold the raw bytes of the struct.
    friend void PrintTo(const ParseRow& row, std::ostream* os) { *os << row.name; }
};

class IniFileParse : public ::testing::TestWithParam<ParseRow>
{};

TEST_P(IniFileParse, ReadsSectionsAndPairs)
{
    const IniFile file = IniFile::Parse(GetParam().text);
    // EXPECT_EQ and not ASSERT_EQ, so a wrong section does not hide the result of the next one.
    // The same parsed file answers each lookup, which lets a row ask for "Ports" and "ports" and
    // get the same pairs.
    for (const auto& [section, pairs] : GetParam().sections)
        EXPECT_EQ(file.Section(section), pairs) << "section [" << section << "]";
}

// The texts are C++ literals, so one layer of backslashes is gone before Parse sees them: in the
// escapes row the file holds k="a\\b \"q\"" and the value is a\b "q". In i="a ; b" ; c the first
// semicolon lies inside the quotes and stays, while the second follows the closing quote and a
// blank and starts a comment; x;y has no blank and is kept whole. The heading [t without its
// bracket opens nothing, so the k=v after it still belongs to [s].
INSTANTIATE_TEST_SUITE_P(
    Rows, IniFileParse,
    ::testing::Values(
        ParseRow{"comments", "; the ports\n# and more\n[s]\n;k=1\n  # j=2\n\t; i=3\nk = v\n",
                 Sections{{"s", {{"k", "v"}}}}},
        ParseRow{"blanks around names and values",
                 "[ ports ]\n  5  =  /dev/ttyUSB0  \n\t[drives]\t\nP\t=\t/srv\na key = v\n",
                 Sections{{"ports", {{"5", "/dev/ttyUSB0"}}},
                          {"drives", {{"P", "/srv"}, {"a key", "v"}}}}},
        ParseRow{"keys keep their case, sections compare without it", "[Ports]\nKey=A\nkey=b\n",
                 Sections{{"Ports", {{"Key", "A"}, {"key", "b"}}},
                          {"ports", {{"Key", "A"}, {"key", "b"}}}}},
        ParseRow{"a byte-order mark is no text", "\xEF\xBB\xBF[s]\nk=v\n",
                 Sections{{"s", {{"k", "v"}}}}},
        ParseRow{"blank lines and lines that are no pair",
                 "\n[s]\n\n   \n\t\nnot a pair\n[t\nk=v\n\n",
                 Sections{{"s", {{"k", "v"}}}, {"t", {}}}},
        ParseRow{"a pair before any section is ignored", "k=v\n [s]\nj=w\n",
                 Sections{{"s", {{"j", "w"}}}, {"", {}}}},
        ParseRow{"a later pair wins", "[s]\nk=1\nk = 2\n", Sections{{"s", {{"k", "2"}}}}},
        ParseRow{"a section opened again adds and replaces", "[a]\nx=1\ny=1\n[b]\nx=2\n[a]\ny=3\n",
                 Sections{{"a", {{"x", "1"}, {"y", "3"}}}, {"b", {{"x", "2"}}}}},
        ParseRow{"the value is everything after the first =", "[s]\nk=a=b\nj = x;y\ni=x#y\n",
                 Sections{{"s", {{"k", "a=b"}, {"j", "x;y"}, {"i", "x#y"}}}}},
        ParseRow{"a comment after a blank ends the value",
                 "[s]\nk=/dev/ttyUSB0 ; the adapter\nj=x\t# y\ni=\"a ; b\" ; c\n",
                 Sections{{"s", {{"k", "/dev/ttyUSB0"}, {"j", "x"}, {"i", "a ; b"}}}}},
        ParseRow{"empty values", "[s]\nk=\nj =   \n", Sections{{"s", {{"k", ""}, {"j", ""}}}}},
        ParseRow{"quotes keep blanks", "[s]\nk=\"  padded  \"\nj= \"\"\n",
                 Sections{{"s", {{"k", "  padded  "}, {"j", ""}}}}},
        ParseRow{"escapes in quotes", "[s]\nk=\"a\\\\b \\\"q\\\"\"\n",
                 Sections{{"s", {{"k", "a\\b \"q\""}}}}},
        ParseRow{
            "quotes that do not enclose the value are kept",
            "[s]\nk=\"abc\nj=abc\"\ni=\"\nh=say \"hi\"\n",
            Sections{{"s", {{"k", "\"abc"}, {"j", "abc\""}, {"i", "\""}, {"h", "say \"hi\""}}}}},
        ParseRow{"backslashes outside quotes are kept", "[drives]\nP=C:\\fw\\\n",
                 Sections{{"drives", {{"P", "C:\\fw\\"}}}}},
        ParseRow{"bytes are kept", "[ports]\n5=/dev/tty\xc3\xa9\xff\n",
                 Sections{{"ports", {{"5", "/dev/tty\xc3\xa9\xff"}}}}},
        ParseRow{"CR LF lines", "[s]\r\nk = v\r\n\r\n[t]\r\nj=w\r\n",
                 Sections{{"s", {{"k", "v"}}}, {"t", {{"j", "w"}}}}},
        ParseRow{"lone CR lines", "[s]\rk=v\r", Sections{{"s", {{"k", "v"}}}}}),
    test::RowName());

TEST(IniFile, ValueIsNothingOnlyWhenThePairIsMissing)
{
    const IniFile file = IniFile::Parse("[s]\nk=v\nempty=\n");
    EXPECT_EQ(file.Value("s", "k"), "v");
    // A key with nothing after its = is present with an empty value, so a caller can tell it from
    // a key that was never written.
    EXPECT_EQ(file.Value("s", "empty"), "");
    EXPECT_EQ(file.Value("s", "missing"), std::nullopt);
    // An unknown section gives the same answer as an unknown key and is no error.
    EXPECT_EQ(file.Value("t", "k"), std::nullopt);
    // Sections compare without regard to case, keys with it.
    EXPECT_EQ(file.Value("S", "k"), "v");
    EXPECT_EQ(file.Value("s", "K"), std::nullopt);
}

TEST(IniFile, LoadReadsTheFileAndGivesAnEmptyMapOnlyWhenThereIsNone)
{
    const test::TempFolder folder;
    // The CR LF ends check the reading through a real file too: a CR left on the last line would
    // give "COM5\r" and fail the comparison below.
    const std::string path =
        folder.WriteFile("devices.ini", "; written on Windows\r\n[ports]\r\n5 = COM5\r\n");
    EXPECT_EQ(IniFile::Load(path).Section("ports"), (Pairs{{"5", "COM5"}}));

    // Nothing was written under this name, so the missing file reads as one without sections
    // instead of throwing.
    EXPECT_TRUE(IniFile::Load(folder.Path() + "/missing.ini").Section("ports").empty());
    // A folder is there but is no file to read.
    EXPECT_THROW(IniFile::Load(folder.Folder("folder.ini")), FileError);
}

} // namespace
} // namespace vandrel
