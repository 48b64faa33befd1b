// The conversation model that the window's panes and the uploader's log share: the pairing of
// received lines with sends, the upload's line operations, the rows' times and flags, and the
// guidance steps' details bit.

#include "common/ByteText.h"
#include "upload/Guidance.h"
#include "upload/Transcript.h"

#include <QTest>
#include <functional>

using namespace vandrel;

namespace {

using Lines = std::vector<std::string>;

// A sink that keeps the two columns as the panes show them, and every call it got.
struct Columns : TranscriptSink
{
    // Has to come before a replace or extend on the same side, because those use back(), which is
    // undefined on an empty column. The tests therefore attach the sink before the first row is
    // made.
    void RowAppended(const TranscriptRow& row) override
    {
        column(row.side).push_back(row.text);
        calls.push_back("append");
    }
    void LastRowReplaced(const TranscriptRow& row) override
    {
        column(row.side).back() = row.text;
        calls.push_back("replace");
    }
    // Builds the text from the added part alone and compares it with the full row, which proves
    // that the two arguments agree. A failed QCOMPARE returns from this function, so "extend" is
    // then not recorded.
    void LastRowExtended(const TranscriptRow& row, const std::string& added) override
    {
        column(row.side).back() += added;
        QCOMPARE(column(row.side).back(), row.text);
        calls.push_back("extend");
    }
    Lines& column(TranscriptSide side) { return side == TranscriptSide::Sent ? sent : received; }

    Lines sent;
    Lines received;
    // One list for both columns, in the order the calls came.
    Lines calls;
};

Lines texts(const std::vector<TranscriptRow>& rows)
{
    Lines out;
    for (const TranscriptRow& row : rows)
        out.push_back(row.text);
    return out;
}

using Script = std::function<void(Transcript&)>;

} // namespace

// Allows a std::function as a data column, so that each row can bring its own sequence of calls.
Q_DECLARE_METATYPE(Script)

class TranscriptTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pairsRows_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<Lines>("sent");
        QTest::addColumn<Lines>("received");
        QTest::addColumn<bool>("awaiting");

        // The window starts both columns with one empty row.
        QTest::newRow("a reply answers the send") << Script([](Transcript& t) {
            // Sent adds "V" on one side and a "..." on the other and sets AwaitingReply. The line
            // "31" then replaces the "..." and clears the flag, so both columns end with two rows.
            t.Sent("V");
            t.LineReceived("31");
        }) << Lines{"", "V"} << Lines{"", "31"} << false;
        QTest::newRow("an unasked line gets a row of its own")
            << Script([](Transcript& t) { t.LineReceived(">"); }) << Lines{"", "..."}
            << Lines{"", ">"} << false;
        QTest::newRow("the second line after one send is unasked") << Script([](Transcript& t) {
            // "Hello" uses up the wait. "Pod 7" then finds AwaitingReply false, so it gets a new
            // row, with "..." opposite it to keep the columns level.
            t.Sent("H");
            t.LineReceived("Hello");
            t.LineReceived("Pod 7");
        }) << Lines{"", "H", "..."} << Lines{"", "Hello", "Pod 7"} << false;
        QTest::newRow("no reply yet") << Script([](Transcript& t) { t.Sent("?"); })
                                      << Lines{"", "?"} << Lines{"", "..."} << true;
        // The upload builds a record on one Sent row; its CR opens the next row and holds a
        // "..." for the reply, and the reply's line replaces it.
        QTest::newRow("upload's record") << Script([](Transcript& t) {
            // The text goes into the empty row from the start, so Sent ends with two rows and not
            // three. The reply is an empty line, which must still replace the "..." and end the
            // wait.
            t.AppendToLastSent(":0301000012");
            t.AppendToLastSent("34");
            t.AppendSent("");
            t.AppendReceivedPlaceholder();
            t.AwaitingReply = true;
            t.LineReceived("");
        }) << Lines{":030100001234", ""} << Lines{"", ""}
                                         << false;
    }

    void pairsRows()
    {
        QFETCH(Script, script);
        QFETCH(Lines, sent);
        QFETCH(Lines, received);
        QFETCH(bool, awaiting);

        // The sink is attached before the two empty rows are added, so it sees every row from the
        // first on and its columns can be compared whole.
        Transcript transcript;
        Columns panes;
        transcript.AddSink(&panes);
        transcript.AppendSent("");
        transcript.AppendReceived("");
        script(transcript);

        QCOMPARE(panes.sent, sent);
        QCOMPARE(panes.received, received);
        // The same expectation is checked twice, on what the sink was told and on the stored rows,
        // so a change made without notifying the sink, or the reverse, shows up.
        QCOMPARE(texts(transcript.Rows(TranscriptSide::Sent)), sent);
        QCOMPARE(texts(transcript.Rows(TranscriptSide::Received)), received);
        QCOMPARE(transcript.AwaitingReply, awaiting);
    }

    // Unlike the pairing test, this one starts without the two empty rows, so the operations on a
    // last row find none.
    void anEmptyColumnTakesTheFirstTextAsARow()
    {
        Transcript transcript;
        Columns log;
        transcript.AddSink(&log);
        transcript.AppendToLastSent("|");
        transcript.AppendToLastSent("V");
        QCOMPARE(log.sent, Lines{"|V"});
        // The first text has no row to join and is announced as an append; the second extends that
        // row to "|V".
        QCOMPARE(log.calls, (Lines{"append", "extend"}));

        // A reply while one is awaited but no row holds its place gets a row of its own.
        transcript.AwaitingReply = true;
        // There is no "..." to replace here, so the line is appended, and the wait must end all
        // the same.
        transcript.LineReceived(">");
        QCOMPARE(log.received, Lines{">"});
        QVERIFY(!transcript.AwaitingReply);
    }

    void rowsKnowTheirTimeAndWhetherTheyWentOverTheLine()
    {
        Transcript transcript;
        // Comes before the first row, so that all the times compared below count from the same
        // start.
        transcript.RestartClock();
        transcript.Sent("V");
        transcript.LineReceived("31");
        transcript.LineReceived("?");

        // "V" and "31" share the first row. "?" is unasked, so the second Sent row is only a
        // filler and must be flagged as a placeholder.
        const auto& sent = transcript.Rows(TranscriptSide::Sent);
        const auto& received = transcript.Rows(TranscriptSide::Received);
        QCOMPARE(sent.size(), 2u);
        QCOMPARE(received.size(), 2u);
        QVERIFY(!sent[0].placeholder);
        QVERIFY(sent[1].placeholder);
        // The answered placeholder is a real row now, timed when the reply came.
        QVERIFY(!received[0].placeholder);
        // Equality is allowed because the calls can fall within the same millisecond.
        QVERIFY(received[0].timeMs >= sent[0].timeMs);
        QVERIFY(received[1].timeMs >= received[0].timeMs);
    }

    void visibleText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QByteArray(":00000001FF") << ":00000001FF";
        // The length 6 is needed because the text holds a NUL: ESC, bar, CR, LF, NUL and x. Each
        // control character turns into one visible symbol.
        QTest::newRow("ESC, CR, LF, NUL")
            << QByteArray("\x1b|\r\n\0x", 6) << QString::fromUtf8("␛|␍␊␀x");
        // Bytes from 0x80 up are read as Latin-1, so 0xb0 becomes the degree sign.
        QTest::newRow("DEL and Latin-1") << QByteArray("\x7f\xb0\xff") << QString::fromUtf8("␡°ÿ");
    }

    void visibleText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        // fromStdString decodes UTF-8, so VisibleText has to return UTF-8 although its input is
        // single bytes.
        QCOMPARE(QString::fromStdString(VisibleText(bytes.toStdString())), shown);
    }

    // Only the pairs 4/5 and 6/7 use the lowest bit for the details. Other odd steps must keep it:
    // 3 stays 3 even with the details hidden.
    void detailsBitOfTheGuidanceSteps_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("detailsHidden");
        QTest::addColumn<int>("detailsShown");
        for (int step : {0, 1, 2, 3, 8, 9, 10, 11})
            QTest::addRow("step %d is its own", step) << step << step << step;
        QTest::newRow("select file") << 4 << 4 << 5;
        // The step may already carry the bit, so WithDetails must clear it as well as set it: 5
        // with the details hidden gives 4.
        QTest::newRow("select file, details shown") << 5 << 4 << 5;
        QTest::newRow("start") << 6 << 6 << 7;
        QTest::newRow("start, details shown") << 7 << 6 << 7;
    }

    void detailsBitOfTheGuidanceSteps()
    {
        QFETCH(int, step);
        QFETCH(int, detailsHidden);
        QFETCH(int, detailsShown);
        const auto guidance = static_cast<Guidance>(step);
        QCOMPARE(int(WithDetails(guidance, false)), detailsHidden);
        QCOMPARE(int(WithDetails(guidance, true)), detailsShown);
    }
};

QTEST_MAIN(TranscriptTest)
#include "tst_transcript.moc"
