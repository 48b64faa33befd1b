// The HEX file as the upload reads it: which lines are records, how many characters they
// send, and the fields of a record.

#include "CaseNames.h"
#include "TempFolder.h"
#include "common/Errors.h"
#include "common/IntegerText.h"
#include "platform/TextFile.h"
#include "upload/HexImage.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace vandrel {
namespace {

using Lines = std::vector<std::string>;

// Two data records of 16 bytes (43 characters each) and the end record.
const std::string kRecord1 = ":10010000214601360121470136007EFE09D2190140";
const std::string kRecord2 = ":100110002146017E17C20001FF5F16002148011928";
const std::string kEnd = ":00000001FF";

// One text and what the loader makes of it. charsTotal counts each kept line as one character more
// than its length: the end record has 11 characters and counts 12, and two 43-character records
// with the end record give 44 + 44 + 12 = 100.
struct LoadRow
{
    const char* name;
    std::string contents;
    Lines records;
    std::uint32_t charsTotal;
    // GoogleTest finds this by argument-dependent lookup when it prints a parameter, so a failing
    // row shows its name instead of a dump of the object's bytes.
    friend void PrintTo(const LoadRow& row, std::ostream* os) { *os << row.name; }
};

class HexImageLoad : public ::testing::TestWithParam<LoadRow>
{
protected:
    test::TempFolder folder_;
};

TEST_P(HexImageLoad, KeepsTheRecordLinesAndCountsTheirCharacters)
{
    const LoadRow& row = GetParam();
    // Load gets the reading function as an argument, so each row goes through a real file and
    // ReadTextFile together, with its line ends, byte-order mark or NUL.
    const HexImage image =
        HexImage::Load(folder_.WriteFile("image.hex", row.contents), ReadTextFile);
    EXPECT_EQ(image.Lines(), row.records);
    EXPECT_EQ(image.CharsTotal(), row.charsTotal);
}

// A line is kept when its very first character is a colon, so "x:" in front of a record drops it.
// The kind of line end makes no difference: CR LF, LF and CR all give 44 + 12 = 56. Two blanks
// after the first record and one after the end record count too, which makes 46 + 13 = 59. The NUL
// is built with an explicit length, because a plain "\0" literal would convert to an empty string.
INSTANTIATE_TEST_SUITE_P(
    Rows, HexImageLoad,
    ::testing::Values(LoadRow{"end record alone", kEnd + "\r\n", {kEnd}, 12},
                      LoadRow{"two 16-byte records and the end",
                              kRecord1 + "\r\n" + kRecord2 + "\r\n" + kEnd + "\r\n",
                              {kRecord1, kRecord2, kEnd},
                              100},
                      LoadRow{"CR LF", kRecord1 + "\r\n" + kEnd + "\r\n", {kRecord1, kEnd}, 56},
                      LoadRow{"LF", kRecord1 + "\n" + kEnd + "\n", {kRecord1, kEnd}, 56},
                      LoadRow{"CR", kRecord1 + "\r" + kEnd + "\r", {kRecord1, kEnd}, 56},
                      LoadRow{"mixed, no break at the end",
                              kRecord1 + "\r" + kRecord2 + "\n" + kEnd,
                              {kRecord1, kRecord2, kEnd},
                              100},
                      LoadRow{"blank and other lines removed",
                              "\r\n; firmware 1.2\r\n  \t\r\nx:" + kRecord1 + "\r\n" + kRecord2 +
                                  "\r\n\r\n" + kEnd,
                              {kRecord2, kEnd},
                              56},
                      LoadRow{"byte-order mark at the start is no part of the first line",
                              "\xEF\xBB\xBF" + kRecord1 + "\r\n" + kEnd + "\r\n",
                              {kRecord1, kEnd},
                              56},
                      LoadRow{"byte-order mark before a comment",
                              "\xEF\xBB\xBF; firmware\r\n" + kEnd + "\r\n",
                              {kEnd},
                              12},
                      LoadRow{"trailing blanks kept and counted",
                              kRecord1 + "  \r\n" + kEnd + " \r\n",
                              {kRecord1 + "  ", kEnd + " "},
                              59},
                      LoadRow{"lower-case digits kept as they are",
                              ":10010000214601360121470136007efe09d2190140\r\n" + kEnd,
                              {":10010000214601360121470136007efe09d2190140", kEnd},
                              56},
                      LoadRow{"NUL ends the text",
                              kRecord1 + "\r\n" + std::string("\0", 1) + kEnd + "\r\n",
                              {kRecord1},
                              44},
                      LoadRow{"no records", "\r\nhello\r\n  \r\n", {}, 0},
                      LoadRow{"empty file", "", {}, 0},
                      LoadRow{"a bad end record is still a record line",
                              kRecord1 + "\r\n:00000001ff\r\n",
                              {kRecord1, ":00000001ff"},
                              56}),
    test::RowName());

TEST(HexImage, KeepsTheRecordsInTheirOrder)
{
    // The constructor takes a name and the text itself, so no file is needed. "a" and "3:" fall
    // out because they don't begin with a colon; the three lines left have two characters each,
    // which gives 3 * 3 = 9.
    const HexImage image("image.hex", "a\n:2\n\n:1\n3:\n:3\n");
    EXPECT_EQ(image.CharsTotal(), 9u);
    EXPECT_EQ(image.Lines(), (Lines{":2", ":1", ":3"}));
}

TEST(HexImage, MissingFileIsAFileError)
{
    const test::TempFolder folder;
    EXPECT_THROW(HexImage::Load(folder.Path() + "/nope.hex", ReadTextFile), FileError);
}

// A record after blanks was meant to be sent or to be left out, and either guess burns
// something else than was meant while the Pod's sum still matches: the file is refused, with
// the line named.
TEST(HexImage, AnIndentedRecordRefusesTheFileNamingTheLine)
{
    struct Row
    {
        const char* name;
        std::string text;
        std::size_t line;
    };
    const Row rows[] = {
        {"blanks", kRecord1 + "\r\n  " + kRecord2 + "\r\n" + kEnd, 2},
        {"a tab", "; made by hand\n" + kRecord1 + "\n\n\t" + kEnd + "\n", 4},
        {"a byte-order mark past the start (a file joined on)",
         kRecord1 + "\n\xEF\xBB\xBF" + kRecord2 + "\n" + kEnd, 2},
        {"the first line, after the byte-order mark", "\xEF\xBB\xBF " + kRecord1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            const HexImage image("C:\\fw\\app.hex", row.text);
            ADD_FAILURE() << "taken: " << image.LineCount() << " records";
        } catch (const FileError& error) {
            const std::string message = error.Message();
            EXPECT_NE(message.find("C:\\fw\\app.hex"), std::string::npos) << message;
            EXPECT_NE(message.find("line " + std::to_string(row.line) + " holds a record"),
                      std::string::npos)
                << message;
        }
    }
}

struct FieldRow
{
    const char* name;
    std::string line;
    // Counts characters from 1 with the colon as the first: the byte count is at 2, the address at
    // 4, the type at 8, the data from 10, and after 16 data bytes the checksum at 10 + 2 * 16 =
    // 42.
    std::size_t position;
    std::size_t length;
    std::int64_t value; // -1: conversion error
    friend void PrintTo(const FieldRow& row, std::ostream* os) { *os << row.name; }
};

class HexRecordField : public ::testing::TestWithParam<FieldRow>
{};

TEST_P(HexRecordField, IsReadAsHexDigitsOrRaises)
{
    const FieldRow& row = GetParam();
    if (row.value < 0) {
        EXPECT_THROW(HexRecord::Field(row.line, row.position, row.length), ConversionError);
    } else {
        // Brace initialisation rejects a narrowing conversion at compile time, so the value that
        // Field returns can't lose bits before the comparison. The wide signed type also leaves -1
        // free as the mark for an error.
        EXPECT_EQ(std::int64_t{HexRecord::Field(row.line, row.position, row.length)}, row.value);
    }
}

// A field that runs past the end of the line is read from the characters that are there: position
// 4 of ":10AB" asks for four and gets "AB", so 0xAB. With no character left it is an error, and so
// is a blank or a sign inside the field.
INSTANTIATE_TEST_SUITE_P(
    Rows, HexRecordField,
    ::testing::Values(
        FieldRow{"byte count", kRecord1, 2, 2, 0x10}, FieldRow{"address", kRecord1, 4, 4, 0x0100},
        FieldRow{"type", kRecord1, 8, 2, 0}, FieldRow{"data byte 1", kRecord1, 10, 2, 0x21},
        FieldRow{"checksum of 16 bytes", kRecord1, 42, 2, 0x40},
        FieldRow{"lower-case digits", ":1a00ff00", 4, 4, 0x00FF},
        FieldRow{"lower-case count", ":1a00ff00", 2, 2, 0x1A},
        FieldRow{"one digit left gives a one-digit value", ":1", 2, 2, 1},
        FieldRow{"short address", ":10AB", 4, 4, 0xAB}, FieldRow{"empty field", ":", 2, 2, -1},
        FieldRow{"field past the end", ":10", 4, 4, -1}, FieldRow{"not hex", ":1G000000", 2, 2, -1},
        FieldRow{"blank in the field", ":10 10000", 4, 4, -1},
        FieldRow{"sign in the field", ":-1000000", 2, 2, -1}),
    test::RowName());

// Fields are read as the program's integer syntax reads "$" and the field: every pair of
// characters either gives that value or fails with the same error text.
TEST(HexRecord, EveryTwoCharacterFieldReadsAsTheIntegerSyntaxDoes)
{
    int disagreements = 0;
    std::string first;
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const std::string field{static_cast<char>(a), static_cast<char>(b)};
            const IntegerParse expected = TryParseInteger("$" + field);
            std::string got;
            try {
                got = "value " + std::to_string(HexRecord::Field(":" + field, 2, 2));
            } catch (const RecordFieldError& error) {
                got = "error " + error.Message();
            }
            const std::string want = expected.ok()
                                         ? "value " + std::to_string(expected.value)
                                         : "error '$" + field + "' is not a valid integer value";
            // The counter goes up only on a mismatch, since && doesn't reach it otherwise, and its
            // old value 0 picks out the first one for the message. The check after the loops then
            // reports the number and one example instead of up to 65536 failures.
            if (got != want && disagreements++ == 0)
                first = "bytes " + std::to_string(a) + " " + std::to_string(b) + ": " + got +
                        " instead of " + want;
        }
    }
    EXPECT_EQ(disagreements, 0) << first;
}

TEST(HexRecord, NamedFields)
{
    EXPECT_EQ(HexRecord::ByteCount(kRecord1), 0x10u);
    EXPECT_EQ(HexRecord::Address(kRecord1), 0x0100u);
    EXPECT_EQ(HexRecord::Type(kRecord1), 0u);
    // Data bytes count from 1, so byte n begins at character 10 + 2 * (n - 1); byte 16 is at 40,
    // right before the checksum at 42.
    EXPECT_EQ(HexRecord::DataByte(kRecord1, 16), 0x01u);
    EXPECT_EQ(HexRecord::Checksum(kRecord1, 16), 0x40u);
    // No data bytes: the checksum stands where the data would begin.
    EXPECT_EQ(HexRecord::Checksum(kEnd, 0), 0xFFu);
    EXPECT_EQ(HexRecord::Type(kEnd), 1u);
    EXPECT_EQ(HexRecord::Type(":020000040000FA"), 4u);
}

struct EndRow
{
    const char* name;
    std::string line;
    bool isEnd;
    friend void PrintTo(const EndRow& row, std::ostream* os) { *os << row.name; }
};

class HexEndRecord : public ::testing::TestWithParam<EndRow>
{};

TEST_P(HexEndRecord, IsExactlyTheEndRecordText)
{
    EXPECT_EQ(HexRecord::IsEndRecord(GetParam().line), GetParam().isEnd);
}

// The whole text has to match, so an end record in lower case or with a trailing blank is not
// taken as one, although HexImage keeps both as record lines.
INSTANTIATE_TEST_SUITE_P(Rows, HexEndRecord,
                         ::testing::Values(EndRow{"exact", ":00000001FF", true},
                                           EndRow{"lower case", ":00000001ff", false},
                                           EndRow{"trailing blank", ":00000001FF ", false},
                                           EndRow{"other address", ":00010001FE", false},
                                           EndRow{"other checksum", ":00000001FE", false},
                                           EndRow{"extended address record", ":020000040000FA",
                                                  false}),
                         test::RowName());

TEST(HexImage, LineBeyondTheLastSaysTheEndRecordIsMissing)
{
    // A text without an end record loads without complaint; the error comes only when a line past
    // the last is asked for. Line counts from 0, so index 1 is the second and last record here.
    const HexImage image("C:\\fw\\boot.hex", kRecord1 + "\r\n" + kRecord2 + "\r\n");
    EXPECT_EQ(image.Line(1), kRecord2);
    EXPECT_FALSE(image.HasLineAfter(1));
    try {
        image.Line(2);
        ADD_FAILURE() << "no error for a line past the end";
    } catch (const RangeError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("C:\\fw\\boot.hex"), std::string::npos) << message;
        EXPECT_NE(message.find("no end record \":00000001FF\""), std::string::npos) << message;
    }
}

} // namespace
} // namespace vandrel
