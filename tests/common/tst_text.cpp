/*
 * Pins down the byte-text helpers and the integer syntax, mostly with tables of text and expected
 * result. The data methods fill the rows, and the test of the same name runs once per row. Table
 * text is stored as QByteArray with an explicit length and reaches the helpers as a string_view,
 * so a NUL inside it arrives unchanged.
 */
#include "common/ByteText.h"
#include "common/Errors.h"
#include "common/IntegerText.h"

#include <QtTest>

using namespace vandrel;
using namespace std::string_literals;

class TextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tryParseInteger_data();
    void tryParseInteger();
    void parseIntegerRaisesWithTheText();
    void trimmedAndUpperCased();
    void hexDigitsHaveFixedWidth();
    void splitTextLines_data();
    void splitTextLines();
};

void TextTest::tryParseInteger_data()
{
    QTest::addColumn<QByteArray>("text");
    // Counted from 1, with 0 for an accepted text. When the text ends too early the position is
    // one past its end, as for "$", which gives 2.
    QTest::addColumn<int>("errorPosition");
    QTest::addColumn<qint64>("value");

    auto row = [](const char* name, std::string text, int position, qint64 value) {
        QTest::newRow(name) << QByteArray(text.data(), qsizetype(text.size())) << position << value;
    };
    // Accepted forms.
    row("decimal", "5", 0, 5);
    row("leading blank", " 5", 0, 5);
    row("plus sign", "+5", 0, 5);
    row("minus sign", "-17", 0, -17);
    row("dollar", "$5", 0, 5);
    row("0x lower digits", "0x1f", 0, 0x1f);
    row("X prefix", "X1F", 0, 0x1f);
    row("x prefix", "x1f", 0, 0x1f);
    row("0X prefix", "0X10", 0, 16);
    row("zero", "0", 0, 0);
    row("smallest", "-2147483648", 0, -2147483647LL - 1);
    row("largest", "2147483647", 0, 2147483647);
    // Hexadecimal may fill all 32 bits, so eight F digits are -1, while decimal stops at the
    // signed limits.
    row("hex is a 32-bit pattern", "$FFFFFFFF", 0, -1);
    row("leading zeros are not significant", "$000000001", 0, 1);
    // Rejected forms: the position of the first character that does not fit, with the value of
    // the digits before it.
    row("decimal overflow", "2147483648", 10, 214748364);
    row("negative overflow", "-2147483649", 11, -214748364);
    // The ninth digit, at position 10 counting the dollar, would need more than 32 bits; the value
    // keeps the eight before it.
    row("nine hex digits", "$123456789", 10, 0x12345678);
    row("trailing blank", "5 ", 2, 5);
    row("empty", "", 1, 0);
    row("blanks only", "  ", 3, 0);
    row("prefix without digits", "$", 2, 0);
    row("0x without digits", "0x", 3, 0);
    row("sign before prefix", "-$5", 2, 0);
    row("tab is not a blank", "\t5", 1, 0);
    row("letters", "COM5", 1, 0);
    row("echo with line end", "$0012\r\n", 6, 0x12);
    row("typed prefix of a rate", "96x", 3, 96);
}

void TextTest::tryParseInteger()
{
    QFETCH(QByteArray, text);
    QFETCH(int, errorPosition);
    QFETCH(qint64, value);

    const IntegerParse parsed = TryParseInteger(std::string_view(text.constData(), text.size()));
    QCOMPARE(parsed.errorPosition, errorPosition);
    QCOMPARE(qint64(parsed.value), value);
}

void TextTest::parseIntegerRaisesWithTheText()
{
    QCOMPARE(ParseInteger("$1F"), 31);
    try {
        ParseInteger("abc");
        QFAIL("no error raised");
    } catch (const ConversionError& error) {
        QCOMPARE(std::string(error.what()), "'abc' is not a valid integer value"s);
    }
    // A trailing line end is not forgiven, so an echo has to be trimmed before it is parsed.
    QVERIFY_THROWS_EXCEPTION(ConversionError, ParseInteger("$0012\r\n"));
}

void TextTest::trimmedAndUpperCased()
{
    QCOMPARE(Trimmed("\r\n > \x01"s), ">"s);
    QCOMPARE(Trimmed(std::string("\0 ab\0", 5)), "ab"s);
    QCOMPARE(Trimmed(" \r\n "s), ""s);
    // Character 127 and above are not blanks.
    QCOMPARE(Trimmed("\x7f x \xa0"s), "\x7f x \xa0"s);
    QCOMPARE(UpperCased("programming done"s), "PROGRAMMING DONE"s);
    // The byte E9 stays as it is, and so does the brace, the character right after z.
    QCOMPARE(UpperCased("\xe9z{"s), "\xe9Z{"s);
}

void TextTest::hexDigitsHaveFixedWidth()
{
    QCOMPARE(HexDigits(0x12, 4), "0012"s);
    QCOMPARE(HexDigits(7, 2), "07"s);
    QCOMPARE(HexDigits(0x7f, 2), "7F"s);
    // The width also cuts: of 1001A the lowest four digits remain.
    QCOMPARE(HexDigits(0x1001A, 4), "001A"s);
}

void TextTest::splitTextLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("lines");

    auto row = [](const char* name, std::string text, QStringList lines) {
        QTest::newRow(name) << QByteArray(text.data(), qsizetype(text.size())) << lines;
    };
    // A final break ends the last line and adds no empty one after it.
    row("CR LF", "a\r\nb\r\n", {"a", "b"});
    row("LF", "a\nb\n", {"a", "b"});
    row("lone CR", "a\rb\r", {"a", "b"});
    row("no final break", "a\r\nb", {"a", "b"});
    // CR LF counts as one break, so there are three breaks between a and b, which makes two empty
    // lines.
    row("blank lines kept", "a\r\n\r\n\nb", {"a", "", "", "b"});
    row("LF CR is two breaks", "a\n\rb", {"a", "", "b"});
    row("NUL ends the text", std::string("a\r\nb\0c\r\nd", 9), {"a", "b"});
    row("empty", "", {});
}

void TextTest::splitTextLines()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, lines);

    QStringList actual;
    for (const std::string& line : SplitTextLines(std::string_view(text.constData(), text.size())))
        actual << QString::fromStdString(line);
    QCOMPARE(actual, lines);
}

// No window is needed, so a QCoreApplication without a display will do.
QTEST_GUILESS_MAIN(TextTest)
#include "tst_text.moc"
