// The history's text as the Qt history holds it: the core's display text (code page 437, a
// line break for each CR) made a QString without losing or changing a character. The text
// functions themselves are tested with the core (tests/core/session/terminal).

#include "session/CodePage437.h"
#include "terminal/HistoryView.h"

#include <QtTest>
#include <string>

using namespace vandrel;

class TerminalTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void crBreaksTheDisplayedLine();
    void everyByteKeepsItsCharacter();
};

void TerminalTextTest::crBreaksTheDisplayedLine()
{
    QCOMPARE(HistoryView::DisplayText("AB\r\xBA"
                                      "CD"),
             QStringLiteral("AB\n\u2551CD"));
    QCOMPARE(HistoryView::DisplayText(""), QString());
}

void TerminalTextTest::everyByteKeepsItsCharacter()
{
    // One character per byte, the upper half and byte 0 included: a conversion through a
    // byte encoding (UTF-8, Latin-1) or a C string would drop or change some of them.
    std::string bytes;
    for (int byte = 0; byte < 256; ++byte)
        bytes += static_cast<char>(byte);
    const QString text = HistoryView::DisplayText(bytes);
    QCOMPARE(text.size(), 256);
    for (int byte = 0; byte < 256; ++byte) {
        const char16_t expected =
            byte == 13 ? u'\n' : Cp437ToUnicode(static_cast<unsigned char>(byte));
        QCOMPARE(text.at(byte).unicode(), expected);
    }
}

QTEST_APPLESS_MAIN(TerminalTextTest)
#include "tst_terminal_text.moc"
