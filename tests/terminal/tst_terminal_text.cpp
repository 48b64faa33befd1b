#include "terminal/TerminalText.h"

#include <QSet>
#include <QtTest>

using namespace vandrel;
using namespace std::string_literals;

namespace {

QByteArray bytes(const std::string& text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}
std::string text(const QByteArray& bytes)
{
    return std::string(bytes.constData(), bytes.size());
}

enum Function
{
    Strip,
    Hex,
    Mark,
};

} // namespace

Q_DECLARE_METATYPE(Function)

class TerminalTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textFunctions_data();
    void textFunctions();
    void historyFormats_data();
    void historyFormats();
    void cp437Characters_data();
    void cp437Characters();
    void cp437DrawsEveryVisibleByteDifferently();
    void crBreaksTheDisplayedLine();
};

void TerminalTextTest::textFunctions_data()
{
    QTest::addColumn<Function>("function");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    auto row = [](const char* name, Function f, const std::string& in, const std::string& out) {
        QTest::newRow(name) << f << bytes(in) << bytes(out);
    };
    row("strip: empty", Strip, "", "");
    row("strip: bit 7 cleared", Strip, "\x80\xC1\xFF", "\x00\x41\x7F"s);
    row("strip: low bytes kept, NUL included", Strip, "\x00\x7F"s + "A", "\x00\x7F"s + "A");

    row("hex: empty", Hex, "", "");
    row("hex: upper case, blank after every byte", Hex, "\xAB\x0F", "AB 0F ");
    row("hex: NUL and FF", Hex, "\x00\xFF"s, "00 FF ");
    row("hex: CR LF", Hex, "\r\n", "0D 0A ");

    row("mark: empty", Mark, "", "");
    row("mark: CR kept, LF marked", Mark, "a\r\nb",
        "a\r\xBA"
        "b");
    row("mark: every code below 32", Mark, "\x00\x01\x09\x1B\x1F"s, "\xBA\xBA\xBA\xBA\xBA");
    row("mark: blank, DEL and high bytes unchanged", Mark, " \x7F\x80\xBA\xFF",
        " \x7F\x80\xBA\xFF");
}

void TerminalTextTest::textFunctions()
{
    QFETCH(Function, function);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);

    std::string result;
    switch (function) {
    case Strip:
        result = StripTo7Bit(text(input));
        break;
    case Hex:
        result = ToHexDump(text(input));
        break;
    case Mark:
        result = MarkControlChars(text(input));
        break;
    }
    QCOMPARE(bytes(result), expected);
}

void TerminalTextTest::historyFormats_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    auto row = [](const char* name, int format, const std::string& in, const std::string& out) {
        QTest::newRow(name) << format << bytes(in) << bytes(out);
    };
    row("8-bit hex: OK CR", kHex8, "OK\r", "4F 4B 0D ");
    row("8-bit hex: empty", kHex8, "", "");
    row("8-bit hex: high byte kept", kHex8, "\xC1", "C1 ");
    row("8-bit hex: control bytes are digits, not marks", kHex8, "\x00\n"s, "00 0A ");
    row("7-bit hex: 193 shows as 41", kHex7, "\xC1", "41 ");
    row("7-bit hex: 141 shows as 0D", kHex7, "\x8D", "0D ");
    row("8-bit ascii: CR LF", kAscii8, "AB\r\nCD",
        "AB\r\xBA"
        "CD");
    row("8-bit ascii: high bytes kept", kAscii8, "\x80\xBA\xFF", "\x80\xBA\xFF");
    row("8-bit ascii: empty", kAscii8, "", "");
    row("7-bit ascii: 141 becomes CR", kAscii7, "\x8D", "\r");
    row("7-bit ascii: 129 becomes 1, then the mark", kAscii7, "\x81", "\xBA");
    row("7-bit ascii: 193 becomes A", kAscii7, "\xC1", "A");
    row("7-bit ascii: 138 becomes LF, then the mark", kAscii7, "x\x8D\x8Ay", "x\r\xBAy");
}

void TerminalTextTest::historyFormats()
{
    QFETCH(int, format);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);

    QCOMPARE(bytes(FormatForHistory(text(input), format)), expected);
}

void TerminalTextTest::cp437Characters_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("character");

    QTest::newRow("double bar") << 186 << 0x2551;
    QTest::newRow("letter") << 65 << int('A');
    QTest::newRow("blank") << 32 << int(' ');
    QTest::newRow("light shade") << 0xB0 << 0x2591;
    QTest::newRow("medium shade") << 0xB1 << 0x2592;
    QTest::newRow("dark shade") << 0xB2 << 0x2593;
    QTest::newRow("single bar") << 0xB3 << 0x2502;
    QTest::newRow("horizontal line") << 0xC4 << 0x2500;
    QTest::newRow("double corner") << 0xC9 << 0x2554;
    QTest::newRow("full block") << 0xDB << 0x2588;
    QTest::newRow("C cedilla") << 0x80 << 0xC7;
    QTest::newRow("sharp s") << 0xE1 << 0xDF;
    QTest::newRow("house") << 0x7F << 0x2302;
    QTest::newRow("no-break space") << 0xFF << 0xA0;
    QTest::newRow("smiley") << 0x01 << 0x263A;
}

void TerminalTextTest::cp437Characters()
{
    QFETCH(int, byte);
    QFETCH(int, character);

    QCOMPARE(int(Cp437Char(static_cast<unsigned char>(byte)).unicode()), character);
}

void TerminalTextTest::cp437DrawsEveryVisibleByteDifferently()
{
    // A slip in the table (a repeated or shifted entry) shows as two bytes drawn alike.
    QSet<char16_t> seen;
    for (int byte = 1; byte < 256; ++byte) {
        const char16_t c = Cp437Char(static_cast<unsigned char>(byte)).unicode();
        QVERIFY2(!seen.contains(c), qPrintable(QStringLiteral("byte %1").arg(byte)));
        seen.insert(c);
    }
}

void TerminalTextTest::crBreaksTheDisplayedLine()
{
    QCOMPARE(Cp437ToDisplay("AB\r\xBA"
                            "CD"),
             QStringLiteral("AB\n\u2551CD"));
    QCOMPARE(Cp437ToDisplay(""), QString());
}

QTEST_APPLESS_MAIN(TerminalTextTest)
#include "tst_terminal_text.moc"
