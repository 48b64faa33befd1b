// The Sent and Received panes on their own: the rows they report at once, and the text they
// show once drawn, for every way a row is made. The window's own tests check the panes as the
// conversation fills them.

#include "app/LinePane.h"

#include <QApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <functional>
#include <string>
#include <vector>

using namespace vandrel;
using namespace std::string_literals;

namespace {

using Step = std::function<void(LinePane&)>;

Step Append(std::string text)
{
    return [text](LinePane& pane) { pane.AppendLine(text); };
}
Step Replace(std::string text)
{
    return [text](LinePane& pane) { pane.ReplaceLastLine(text); };
}
Step Extend(std::string text)
{
    return [text](LinePane& pane) { pane.AppendToLastLine(text); };
}

QStringList Rows(const LinePane& pane)
{
    QStringList rows;
    for (int i = 0; i < pane.LineCount(); ++i)
        rows << QString::fromLatin1(pane.Line(i).c_str());
    return rows;
}

// What the document holds, block by block.
QStringList Shown(const LinePane& pane)
{
    QStringList blocks;
    for (QTextBlock block = pane.document()->begin(); block.isValid(); block = block.next())
        blocks << block.text();
    return blocks;
}

Step Drop(int count)
{
    return [count](LinePane& pane) { pane.DropFirstLines(count); };
}
// Waits until the pane has drawn: the rows so far are in its document.
Step Drawn()
{
    return [](LinePane& pane) {
        const QStringList rows = Rows(pane);
        QVERIFY(QTest::qWaitFor([&] { return Shown(pane) == rows; }, 5000));
    };
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Step>)
Q_DECLARE_METATYPE(std::vector<std::vector<Step>>)

class LinePaneTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsAreReportedAtOnceAndShownOnceDrawn_data();
    void rowsAreReportedAtOnceAndShownOnceDrawn();
    void whatTheUserTouchesHoldsEveryRow();
    void controlCharactersShowAsPictures();
    void theScreenShowsWhatThePaneDraws_data();
    void theScreenShowsWhatThePaneDraws();
    void thePaneLooksAsAPlainTextBox_data();
    void thePaneLooksAsAPlainTextBox();
};

void LinePaneTest::rowsAreReportedAtOnceAndShownOnceDrawn_data()
{
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("nothing") << std::vector<Step>{} << QStringList{};
    QTest::newRow("the first line goes into the empty box")
        << std::vector<Step>{Append("a")} << QStringList{"a"};
    QTest::newRow("an empty first line counts") << std::vector<Step>{Append("")} << QStringList{""};
    QTest::newRow("replacing in the empty box")
        << std::vector<Step>{Replace("x")} << QStringList{"x"};
    QTest::newRow("extending the empty box") << std::vector<Step>{Extend("x")} << QStringList{"x"};
    QTest::newRow("a placeholder answered, then extended")
        << std::vector<Step>{Append("a"), Append("..."), Replace("b"), Extend("c")}
        << QStringList{"a", "bc"};
    QTest::newRow("line breaks are not shown")
        << std::vector<Step>{Append("one\r\n"), Extend("\rtwo")} << QStringList{"onetwo"};

    // The transcript's limits drop the oldest rows, whether drawn already or still collected.
    QTest::newRow("dropping collected rows")
        << std::vector<Step>{Append("a"), Append("b"), Append("c"), Append("d"), Drop(2)}
        << QStringList{"c", "d"};
    QTest::newRow("dropping drawn rows")
        << std::vector<Step>{Append("a"), Append("b"), Append("c"), Drawn(), Append("d"), Drop(2)}
        << QStringList{"c", "d"};
    QTest::newRow("dropping drawn rows while the last is replaced")
        << std::vector<Step>{Append("a"), Append("b"), Drawn(), Replace("B"), Drop(1)}
        << QStringList{"B"};
    QTest::newRow("dropping drawn and collected rows")
        << std::vector<Step>{Append("a"), Append("b"), Drawn(),      Append("c"),
                             Append("d"), Append("e"), Replace("E"), Drop(3)}
        << QStringList{"d", "E"};
    QTest::newRow("the row left by a drop goes on")
        << std::vector<Step>{Append("a"), Drawn(),     Append("b"), Append("c"),
                             Drop(2),     Extend("x"), Append("y")}
        << QStringList{"cx", "y"};

    // An upload's worth of rows, each record's row growing as its bytes go out.
    std::vector<Step> upload;
    QStringList rows;
    for (int record = 0; record < 500; ++record) {
        const std::string head = ":10" + std::to_string(1000 + record);
        upload.push_back(Append(head));
        upload.push_back(Extend("AB"));
        upload.push_back(Extend("CD"));
        rows << QString::fromStdString(head + "ABCD");
    }
    upload.push_back(Replace("end"));
    rows.last() = "end";
    QTest::newRow("an upload") << upload << rows;
}

void LinePaneTest::rowsAreReportedAtOnceAndShownOnceDrawn()
{
    QFETCH(std::vector<Step>, steps);
    QFETCH(QStringList, rows);
    LinePane pane;
    pane.resize(300, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    for (const Step& step : steps) {
        step(pane);
        // Every change counts at once, before anything is drawn.
        QCOMPARE(pane.LineCount(), Rows(pane).size());
    }
    QCOMPARE(Rows(pane), rows);

    // Drawn: the document holds the rows (an empty box one empty block) and the box shows its
    // end.
    const QStringList shown = rows.isEmpty() ? QStringList{""} : rows;
    QVERIFY(QTest::qWaitFor([&] { return Shown(pane) == shown; }, 5000));
    QCOMPARE(Rows(pane), rows);
    QCOMPARE(pane.verticalScrollBar()->value(), pane.verticalScrollBar()->maximum());
}

// A key or a click reaches a document that already holds every row, even within the time the
// pane waits before it draws again.
void LinePaneTest::whatTheUserTouchesHoldsEveryRow()
{
    LinePane pane;
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.AppendLine("first");
    pane.AppendLine("second");
    QTest::keyClick(&pane, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(Shown(pane), (QStringList{"first", "second"}));
    QCOMPARE(pane.textCursor().block().text(), QString("second"));

    pane.ReplaceLastLine("2nd");
    pane.AppendLine("third");
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(Shown(pane), (QStringList{"first", "2nd", "third"}));
}

void LinePaneTest::controlCharactersShowAsPictures()
{
    LinePane pane;
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    pane.AppendLine("\x1b|\x07");
    QTest::keyClick(&pane, Qt::Key_End);
    QCOMPARE(Shown(pane), QStringList{QString::fromUtf8("␛|␇")});
}

// The pane repaints only what has changed: after every batch of changes, what has reached the
// screen is what the pane draws when asked to draw everything afresh (its text, its scroll bars'
// sliders and arrows).
void LinePaneTest::theScreenShowsWhatThePaneDraws_data()
{
    QTest::addColumn<std::vector<std::vector<Step>>>("batches");

    const auto rows = [](int from, int count, const std::string& text = "") {
        std::vector<Step> steps;
        for (int i = from; i < from + count; ++i)
            steps.push_back(Append(text + std::to_string(i)));
        return steps;
    };
    // The slider shrinks with every batch, reaches its shortest and then stays at the end.
    std::vector<std::vector<Step>> growing;
    for (int batch = 0; batch < 30; ++batch)
        growing.push_back(rows(batch * 20, 20));
    QTest::newRow("rows added in batches") << growing;

    // The range stays as it is while as many rows go at the top as come at the end.
    std::vector<std::vector<Step>> sliding{rows(0, 200)};
    for (int batch = 1; batch < 10; ++batch) {
        std::vector<Step> steps = rows(batch * 200, 20);
        steps.push_back(Drop(20));
        sliding.push_back(steps);
    }
    QTest::newRow("as many rows dropped as added") << sliding;

    // The horizontal slider shrinks as the rows grow wider than the pane.
    std::vector<std::vector<Step>> widening;
    for (int batch = 0; batch < 10; ++batch)
        widening.push_back(
            rows(batch * 5, 5, std::string(static_cast<std::size_t>(batch) * 20, 'W')));
    QTest::newRow("rows wider than the pane") << widening;

    // Back to a few rows: the slider grows again.
    QTest::newRow("most rows dropped")
        << std::vector<std::vector<Step>>{rows(0, 300), {Drop(295)}, rows(300, 3)};
}

void LinePaneTest::theScreenShowsWhatThePaneDraws()
{
    QFETCH(std::vector<std::vector<Step>>, batches);
    LinePane pane;
    pane.resize(185, 218);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    const auto asShown = [&pane] {
        return pane.screen()
            ->grabWindow(pane.winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const auto drawnAfresh = [&pane] {
        return pane.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    for (std::size_t batch = 0; batch < batches.size(); ++batch) {
        for (const Step& step : batches[batch])
            step(pane);
        Drawn()(pane);
        // The repaints that the drawing asked for.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (asShown() != drawnAfresh())
            QFAIL(qPrintable(QStringLiteral("after batch %1 the screen shows something else than "
                                            "the pane draws")
                                 .arg(batch)));
    }
}

// However it draws, the pane shows the same pixels as a plain text box with its settings and
// its rows, scrolled to the end: the text, the frame and both scroll bars.
void LinePaneTest::thePaneLooksAsAPlainTextBox_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("width");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("empty") << 0 << 1 << QSize(185, 218) << true;
    QTest::newRow("a few rows") << 5 << 10 << QSize(185, 218) << true;
    QTest::newRow("many rows") << 400 << 10 << QSize(185, 218) << true;
    QTest::newRow("wide rows") << 50 << 80 << QSize(375, 220) << true;
    QTest::newRow("tall") << 1000 << 20 << QSize(300, 700) << true;
    QTest::newRow("disabled") << 100 << 20 << QSize(185, 218) << false;
}

void LinePaneTest::thePaneLooksAsAPlainTextBox()
{
    QFETCH(int, rows);
    QFETCH(int, width);
    QFETCH(QSize, size);
    QFETCH(bool, enabled);

    LinePane pane;
    QPlainTextEdit plain;
    plain.setLineWrapMode(QPlainTextEdit::NoWrap);
    plain.setUndoRedoEnabled(false);
    plain.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QStringList texts;
    for (int row = 0; row < rows; ++row) {
        const std::string text =
            std::to_string(row) + std::string(static_cast<std::size_t>(width), 'x');
        pane.AppendLine(text);
        texts << QString::fromStdString(text);
    }
    plain.setPlainText(texts.join(QLatin1Char('\n')));
    for (QPlainTextEdit* box : {static_cast<QPlainTextEdit*>(&pane), &plain}) {
        box->resize(size);
        box->setEnabled(enabled);
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
    }
    if (rows > 0)
        Drawn()(pane);
    plain.verticalScrollBar()->setValue(plain.verticalScrollBar()->maximum());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    const auto onScreen = [](QWidget& box) {
        return box.screen()
            ->grabWindow(box.winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    QCOMPARE(onScreen(pane), onScreen(plain));
}

QTEST_MAIN(LinePaneTest)
#include "tst_linepane.moc"
