/*
 * Checks how HEX text becomes a list of record lines and how single fields are read out of one
 * such line. The loading tests write their bytes to a new file in a shared temporary folder, read
 * it back through the real LoadTextFile and compare the kept lines and the character total. The
 * field and end record tests work on strings and need no file. Qt Test runs a slot once per row of
 * the slot with the same name plus _data, so these name pairs, and the column names given to
 * QFETCH, must stay in step.
 */
#include "common/Errors.h"
#include "platform/TextFile.h"
#include "upload/HexImage.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace vandrel;

namespace {

using Lines = std::vector<std::string>;

// Two data records of 16 bytes (43 characters each) and the end record.
const std::string kRecord1 = ":10010000214601360121470136007EFE09D2190140";
// The 43 characters are the colon, 2 digits of count, 4 of address, 2 of type, 32 of data and 2 of
// checksum. The totals and field positions expected below rest on this layout.
const std::string kRecord2 = ":100110002146017E17C20001FF5F16002148011928";

} // namespace

// Lets Qt Test carry the type in a data column. The macro specialises a Qt template, so it has to
// stand outside the namespace above.
Q_DECLARE_METATYPE(Lines)
Q_DECLARE_METATYPE(std::string)

class TestHexImage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir_;
    int files_ = 0;

    // Opens without QIODevice::Text and writes by size, so CR, LF and NUL reach the disk exactly
    // as given. The counter gives each call its own name in the shared folder, and the file is
    // closed on return, before the caller loads it.
    std::string writeFile(const std::string& contents)
    {
        const QString path = dir_.filePath(QStringLiteral("image%1.hex").arg(++files_));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        file.write(contents.data(), static_cast<qint64>(contents.size()));
        return path.toStdString();
    }

private Q_SLOTS:
    // Each kept line counts its length plus one, whatever line break it had: the end record gives
    // 11 + 1 = 12, and two 43-character records with it give 44 + 44 + 12 = 100.
    void loadAndFilter_data()
    {
        QTest::addColumn<std::string>("contents");
        QTest::addColumn<Lines>("records");
        QTest::addColumn<uint>("charsTotal");

        const std::string end = ":00000001FF";
        QTest::newRow("end record alone") << end + "\r\n" << Lines{end} << 12u;
        QTest::newRow("two 16-byte records and the end")
            << kRecord1 + "\r\n" + kRecord2 + "\r\n" + end + "\r\n"
            << Lines{kRecord1, kRecord2, end} << 100u;
        QTest::newRow("CR LF") << kRecord1 + "\r\n" + end + "\r\n" << Lines{kRecord1, end} << 56u;
        QTest::newRow("LF") << kRecord1 + "\n" + end + "\n" << Lines{kRecord1, end} << 56u;
        QTest::newRow("CR") << kRecord1 + "\r" + end + "\r" << Lines{kRecord1, end} << 56u;
        // The last line has no break but still counts the extra one, so the total stays 100.
        QTest::newRow("mixed, no break at the end")
            << kRecord1 + "\r" + kRecord2 + "\n" + end << Lines{kRecord1, kRecord2, end} << 100u;
        // Only a colon in the very first column makes a record. The indented kRecord1 is dropped
        // although it is otherwise valid, which leaves 44 + 12 = 56.
        QTest::newRow("blank, indented and other lines removed")
            << "\r\n; firmware 1.2\r\n  " + kRecord1 + "\r\n\t:x\r\n" + kRecord2 + "\r\n\r\n" + end
            << Lines{kRecord2, end} << 56u;
        // Three blanks more than the plain pair of records: 56 + 3 = 59.
        QTest::newRow("trailing blanks kept and counted")
            << kRecord1 + "  \r\n" + end + " \r\n"
            << Lines{kRecord1 + "  ", end + " "} << 59u;
        QTest::newRow("lower-case digits kept as they are")
            << ":10010000214601360121470136007efe09d2190140\r\n" + end
            << Lines{":10010000214601360121470136007efe09d2190140", end} << 56u;
        // The NUL needs the constructor with a length, since a plain literal would end there. The
        // end record behind it is lost, so only 43 + 1 = 44 is counted.
        QTest::newRow("NUL ends the text")
            << kRecord1 + "\r\n" + std::string("\0", 1) + end + "\r\n"
            << Lines{kRecord1} << 44u;
        QTest::newRow("no records") << std::string("\r\nhello\r\n  \r\n") << Lines{} << 0u;
        QTest::newRow("empty file") << std::string() << Lines{} << 0u;
        // Filtering looks at the colon alone; whether a line is the end record is left to
        // IsEndRecord, which rejects this spelling.
        QTest::newRow("a bad end record is still a record line")
            << kRecord1 + "\r\n:00000001ff\r\n"
            << Lines{kRecord1, ":00000001ff"} << 56u;
    }

    void loadAndFilter()
    {
        QFETCH(std::string, contents);
        QFETCH(Lines, records);
        QFETCH(uint, charsTotal);

        const HexImage image = HexImage::Load(writeFile(contents), LoadTextFile);
        QCOMPARE(image.Lines(), records);
        QCOMPARE(image.CharsTotal(), charsTotal);
    }

    void filterKeepsOrderInPlace()
    {
        Lines lines{"a", ":2", "", ":1", " :3", ":3"};
        // Three lines of two characters remain, so the result is 3 * (2 + 1) = 9. " :3" goes
        // because of its leading blank, and the others are not sorted.
        QCOMPARE(FilterHexRecords(lines), 9u);
        QCOMPARE(lines, (Lines{":2", ":1", ":3"}));
    }

    void missingFileIsAFileError()
    {
        QVERIFY_THROWS_EXCEPTION(
            FileError,
            HexImage::Load(dir_.filePath(QStringLiteral("nope.hex")).toStdString(), LoadTextFile));
    }

    void fields_data()
    {
        QTest::addColumn<std::string>("line");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("length");
        // Signed and wider than a four-digit field needs, so that -1 can't collide with a real
        // value.
        QTest::addColumn<qint64>("value"); // -1: conversion error

        // Positions count from 1 with the colon at 1, so the count is at 2, the address at 4, the
        // type at 8 and the data from 10.
        QTest::newRow("byte count") << kRecord1 << 2 << 2 << qint64(0x10);
        QTest::newRow("address") << kRecord1 << 4 << 4 << qint64(0x0100);
        QTest::newRow("type") << kRecord1 << 8 << 2 << qint64(0);
        QTest::newRow("data byte 1") << kRecord1 << 10 << 2 << qint64(0x21);
        // After n data bytes the checksum is at 10 + 2 * n, here 10 + 32 = 42.
        QTest::newRow("checksum of 16 bytes") << kRecord1 << 42 << 2 << qint64(0x40);
        QTest::newRow("lower-case digits") << std::string(":1a00ff00") << 4 << 4 << qint64(0x00FF);
        QTest::newRow("lower-case count") << std::string(":1a00ff00") << 2 << 2 << qint64(0x1A);
        // A field cut short by the end of the line is read from the digits that are there; only a
        // field with no digits left is an error, as the rows for ":" and ":10" show.
        QTest::newRow("one digit left gives a one-digit value")
            << std::string(":1") << 2 << 2 << qint64(1);
        QTest::newRow("short address") << std::string(":10AB") << 4 << 4 << qint64(0xAB);
        QTest::newRow("empty field") << std::string(":") << 2 << 2 << qint64(-1);
        QTest::newRow("field past the end") << std::string(":10") << 4 << 4 << qint64(-1);
        QTest::newRow("not hex") << std::string(":1G000000") << 2 << 2 << qint64(-1);
        QTest::newRow("blank in the field") << std::string(":10 10000") << 4 << 4 << qint64(-1);
        // The field is "-1", which a parser that accepts signs would take as a number. A field
        // must hold hex digits only.
        QTest::newRow("sign in the field") << std::string(":-1000000") << 2 << 2 << qint64(-1);
    }

    void fields()
    {
        QFETCH(std::string, line);
        QFETCH(int, position);
        QFETCH(int, length);
        QFETCH(qint64, value);

        // Wrapped in a lambda so that the call, and any exception from it, happens inside the
        // checking macro.
        const auto read = [&] {
            return HexRecord::Field(line, static_cast<std::size_t>(position),
                                    static_cast<std::size_t>(length));
        };
        if (value < 0) {
            QVERIFY_THROWS_EXCEPTION(ConversionError, read());
        } else {
            QCOMPARE(qint64(read()), value);
        }
    }

    void namedFields()
    {
        QCOMPARE(HexRecord::ByteCount(kRecord1), 0x10u);
        QCOMPARE(HexRecord::Address(kRecord1), 0x0100u);
        QCOMPARE(HexRecord::Type(kRecord1), 0u);
        // Data bytes are numbered from 1: the sixteenth is at 10 + 2 * 15 = 40, just before the
        // checksum.
        QCOMPARE(HexRecord::DataByte(kRecord1, 16), 0x01u);
        QCOMPARE(HexRecord::Checksum(kRecord1, 16), 0x40u);
        // No data bytes: the checksum stands where the data would begin.
        QCOMPARE(HexRecord::Checksum(":00000001FF", 0), 0xFFu);
        QCOMPARE(HexRecord::Type(":00000001FF"), 1u);
        QCOMPARE(HexRecord::Type(":020000040000FA"), 4u);
    }

    void endRecord_data()
    {
        QTest::addColumn<std::string>("line");
        QTest::addColumn<bool>("isEnd");
        QTest::newRow("exact") << std::string(":00000001FF") << true;
        // The comparison is exact, so neither letter case nor a trailing blank is forgiven,
        // although the filter keeps both kinds of line.
        QTest::newRow("lower case") << std::string(":00000001ff") << false;
        QTest::newRow("trailing blank") << std::string(":00000001FF ") << false;
        QTest::newRow("other address") << std::string(":00010001FE") << false;
        QTest::newRow("other checksum") << std::string(":00000001FE") << false;
        QTest::newRow("extended address record") << std::string(":020000040000FA") << false;
    }

    void endRecord()
    {
        QFETCH(std::string, line);
        QFETCH(bool, isEnd);
        QCOMPARE(HexRecord::IsEndRecord(line), isEnd);
    }

    void lineBeyondTheLastSaysTheEndRecordIsMissing()
    {
        // Lines are numbered from 0, so index 1 is the last of these two and index 2 is the first
        // one past the end.
        const HexImage image("C:\\fw\\boot.hex", {kRecord1, kRecord2});
        QCOMPARE(image.Line(1), kRecord2);
        QVERIFY(!image.HasLineAfter(1));
        try {
            image.Line(2);
            QFAIL("no error for a line past the end");
        } catch (const RangeError& error) {
            const std::string message = error.what();
            QVERIFY2(message.find("C:\\fw\\boot.hex") != std::string::npos, error.what());
            QVERIFY2(message.find("no end record \":00000001FF\"") != std::string::npos,
                     error.what());
        }
    }
};

// Starts without a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(TestHexImage)
#include "tst_heximage.moc"
