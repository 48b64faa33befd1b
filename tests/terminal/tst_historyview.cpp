#include "session/TerminalHistory.h"
#include "session/TerminalText.h"
#include "terminal/HistoryView.h"
#include "widgets/Fonts.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QMenu>
#include <QScrollBar>
#include <QtTest>
#include <memory>

using namespace vandrel;

namespace {

// The columns the views of these tests are made to hold.
constexpr int kColumns = 10;

HistoryEntry entry(const std::string& bytes, Colour colour = kBlack)
{
    HistoryEntry line;
    line.bytes = bytes;
    line.format = kAscii8;
    line.colour = colour;
    line.shown = FormatForHistory(bytes, kAscii8);
    return line;
}

QStringList texts(const QList<HistoryView::Row>& rows)
{
    QStringList result;
    for (const HistoryView::Row& row : rows)
        result << row.text;
    return result;
}

// Appends the lines `prefix`N for N from `from` to `to` (not included), and tells the view.
void appendLines(TerminalHistory& history, HistoryView& view, const std::string& prefix, int from,
                 int to)
{
    for (int i = from; i < to; ++i)
        history.Append(entry(prefix + std::to_string(i)));
    view.HistoryChanged();
}

// The last `count` rows in sight.
QStringList lastShown(HistoryView& view, int count)
{
    const QStringList shown = texts(view.VisibleRows());
    return shown.mid(shown.size() - count);
}

// A shown view over `history`, kColumns wide and `rows` rows high, in the terminal's font.
std::unique_ptr<HistoryView> shownView(const TerminalHistory& history, int rows)
{
    auto view = std::make_unique<HistoryView>(history);
    view->setFont(TerminalFont(12));
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return nullptr;
    const QFontMetricsF metrics(view->font());
    const int lineHeight = int(std::ceil(metrics.height()));
    // The frame and the scroll bar around the rows, as they are.
    const QSize around = view->size() - view->viewport()->size();
    view->resize(around.width() + 8 + int(std::ceil(kColumns * metrics.horizontalAdvance('0'))),
                 around.height() + 8 + rows * lineHeight);
    if (!QTest::qWaitFor([&] { return view->Columns() == kColumns; }))
        return nullptr;
    return view;
}

} // namespace

class HistoryViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rowsBreakAtCrsAndWrap_data();
    void rowsBreakAtCrsAndWrap();
    void followsTheNewestLineUntilScrolledUp();
    void keepsItsRowsWhenTheBoundsDropLinesAbove();
    void clearEmptiesViewAndSelection();
    void mouseSelectionIsCopiedAsTheLinesCame();
    void selectionShrinksWithTheBounds();
    void linesArePaintedInTheirColours();
};

void HistoryViewTest::rowsBreakAtCrsAndWrap_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QStringList>("rows");

    // Each history ends in the empty row where the next line goes.
    QTest::newRow("a CR breaks the row") << QByteArrayList{"AB\rCD"} << QStringList{"AB", "CD", ""};
    QTest::newRow("an empty line, a lone CR")
        << QByteArrayList{"", "\r"} << QStringList{"", "", "", ""};
    QTest::newRow("a word longer than a row breaks anywhere")
        << QByteArrayList{"0123456789ABC"} << QStringList{"0123456789", "ABC", ""};
    QTest::newRow("wraps after the last blank that fits")
        << QByteArrayList{"aaaa bbbb cccc"} << QStringList{"aaaa bbbb ", "cccc", ""};
    QTest::newRow("blanks at the edge hang past it")
        << QByteArrayList{"aaaa bbbbb   cc"} << QStringList{"aaaa bbbbb   ", "cc", ""};
    QTest::newRow("a row exactly full")
        << QByteArrayList{"0123456789", "x"} << QStringList{"0123456789", "x", ""};
    QTest::newRow("each CR paragraph wraps on its own")
        << QByteArrayList{"0123456789AB\rCD"} << QStringList{"0123456789", "AB", "CD", ""};
    QTest::newRow("control characters marked, one column each")
        << QByteArrayList{"a\nb\tc"} << QStringList{"a\u2551b\u2551c", ""};
}

void HistoryViewTest::rowsBreakAtCrsAndWrap()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QStringList, rows);

    TerminalHistory history({1 << 20, 1000});
    const auto view = shownView(history, 10);
    QVERIFY(view);
    for (const QByteArray& line : lines)
        history.Append(entry(line.toStdString()));
    view->HistoryChanged();
    QCOMPARE(texts(view->Rows()), rows);
    QCOMPARE(view->RowCount(), rows.size());

    // A hidden view counts nothing meanwhile, and the same rows once shown again.
    view->hide();
    history.Clear();
    for (const QByteArray& line : lines)
        history.Append(entry(line.toStdString()));
    view->HistoryChanged();
    view->show();
    QCOMPARE(texts(view->Rows()), rows);
}

void HistoryViewTest::followsTheNewestLineUntilScrolledUp()
{
    TerminalHistory history({1 << 20, 1000});
    const auto view = shownView(history, 5);
    QVERIFY(view);
    const auto append = [&](int from, int to) {
        appendLines(history, *view, "line ", from, to);
        QCoreApplication::processEvents();
    };
    append(0, 20);
    QVERIFY(view->FollowsBottom());
    QCOMPARE(texts(view->VisibleRows()).size(), 5);
    QCOMPARE(lastShown(*view, 3), (QStringList{"line 18", "line 19", ""}));

    // The user scrolls up a page: what is in sight stays there while lines come in.
    QTest::keyClick(view.get(), Qt::Key_PageUp);
    QVERIFY(!view->FollowsBottom());
    const QStringList seen = texts(view->VisibleRows());
    QVERIFY(!seen.contains("line 19"));
    append(20, 40);
    QCOMPARE(texts(view->VisibleRows()), seen);
    QVERIFY(!view->FollowsBottom());

    // Back at the bottom, it follows again.
    QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
    QVERIFY(view->FollowsBottom());
    append(40, 41);
    QCOMPARE(lastShown(*view, 3), (QStringList{"line 39", "line 40", ""}));
    QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
}

void HistoryViewTest::keepsItsRowsWhenTheBoundsDropLinesAbove()
{
    // At most 40 lines: past them, an eighth more goes.
    TerminalHistory history({1 << 20, 40});
    const auto view = shownView(history, 4);
    QVERIFY(view);
    appendLines(history, *view, "L", 0, 40);
    QCoreApplication::processEvents();
    // Scrolled to show lines 20 to 23.
    view->verticalScrollBar()->setValue(20);
    QVERIFY(!view->FollowsBottom());
    // (Four whole rows, and the top of a fifth.)
    const QStringList seen{"L20", "L21", "L22", "L23", "L24"};
    QCOMPARE(texts(view->VisibleRows()), seen);

    // Lines above them go: the same lines stay in sight, higher up in the history now.
    appendLines(history, *view, "L", 40, 45);
    QVERIFY(history.FirstNumber() > 0);
    QCOMPARE(texts(view->VisibleRows()), seen);
    QCOMPARE(view->verticalScrollBar()->value(), 20 - int(history.FirstNumber()));

    // Once they go too, the view shows the oldest lines left.
    appendLines(history, *view, "L", 45, 70);
    QVERIFY(history.FirstNumber() > 23);
    const QString oldest = QStringLiteral("L%1").arg(history.FirstNumber());
    QCOMPARE(texts(view->VisibleRows()).first(), oldest);
    QCOMPARE(view->verticalScrollBar()->value(), 0);
}

void HistoryViewTest::clearEmptiesViewAndSelection()
{
    TerminalHistory history({1 << 20, 1000});
    const auto view = shownView(history, 3);
    QVERIFY(view);
    appendLines(history, *view, "text ", 0, 30);
    QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
    view->selectAll();
    QVERIFY(view->HasSelection());

    history.Clear();
    view->HistoryChanged();
    QCOMPARE(texts(view->Rows()), QStringList{QString()});
    QVERIFY(!view->HasSelection());
    QVERIFY(view->FollowsBottom());
    QCOMPARE(view->verticalScrollBar()->maximum(), 0);
    QCOMPARE(view->HistoryText(), QString());

    // What comes next is shown from the top.
    history.Append(entry("new"));
    view->HistoryChanged();
    QCOMPARE(texts(view->VisibleRows()), (QStringList{"new", ""}));
}

void HistoryViewTest::mouseSelectionIsCopiedAsTheLinesCame()
{
    TerminalHistory history({1 << 20, 1000});
    const auto view = shownView(history, 8);
    QVERIFY(view);
    // Rows: "first line", "two" | "AB", "CD" (one line with a CR) | "0123456789", "xyz".
    history.Append(entry("first line"));
    history.Append(entry("two"));
    history.Append(entry("AB\rCD"));
    history.Append(entry("0123456789xyz"));
    view->HistoryChanged();
    QCoreApplication::processEvents();

    const QFontMetricsF metrics(view->font());
    const qreal advance = metrics.horizontalAdvance('0');
    const int lineHeight = int(std::ceil(metrics.height()));
    const auto at = [&](int column, int row) {
        return QPoint(4 + int(column * advance + advance / 4),
                      4 + row * lineHeight + lineHeight / 2);
    };
    QWidget* viewport = view->viewport();
    // From "line" in the first row to the middle of "CD": across line ends and a CR.
    QTest::mousePress(viewport, Qt::LeftButton, {}, at(6, 0));
    QTest::mouseMove(viewport, at(1, 3));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at(1, 3));
    QCOMPARE(view->SelectedText(), QStringLiteral("line\ntwo\nAB\nC"));
    QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line\ntwo\nAB\nC"));

    // Shift extends it over a wrapped line, which copies as one.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, at(2, 5));
    QCOMPARE(view->SelectedText(), QStringLiteral("line\ntwo\nAB\nCD\n0123456789xy"));

    // A double click takes the word; Ctrl+A all of it, as HistoryText has it.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at(1, 0));
    QCOMPARE(view->SelectedText(), QStringLiteral("first"));
    QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(view->SelectedText(), view->HistoryText());
    QCOMPARE(view->HistoryText(), QStringLiteral("first line\ntwo\nAB\nCD\n0123456789xyz\n"));

    // The context menu offers the same.
    const std::unique_ptr<QMenu> menu(view->createStandardContextMenu());
    QStringList entries;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            entries << action->text() + (action->isEnabled() ? "" : " (off)");
    }
    QCOMPARE(entries, (QStringList{"&Copy", "Select All"}));
}

void HistoryViewTest::selectionShrinksWithTheBounds()
{
    TerminalHistory history({1 << 20, 20});
    const auto view = shownView(history, 4);
    QVERIFY(view);
    appendLines(history, *view, "S", 0, 20);
    view->selectAll();
    appendLines(history, *view, "S", 20, 25);
    QVERIFY(history.FirstNumber() > 0);

    // What is left of the selection: from the oldest line kept to where it ended.
    QString expected;
    for (auto n = history.FirstNumber(); n < 20; ++n)
        expected += QStringLiteral("S%1\n").arg(n);
    QCOMPARE(view->SelectedText(), expected);
}

void HistoryViewTest::linesArePaintedInTheirColours()
{
    TerminalHistory history({1 << 20, 1000});
    const auto view = shownView(history, 4);
    QVERIFY(view);
    history.Append(entry("AT", kBlue));
    history.Append(entry("OK", kBlack));
    view->HistoryChanged();
    QCoreApplication::processEvents();

    const QImage image = view->viewport()->grab().toImage();
    const int lineHeight = int(std::ceil(QFontMetricsF(view->font()).height()));
    // The inked pixels of row `row`: how many are blue, how many dark grey to black.
    const auto inked = [&](int row) {
        std::pair<int, int> counts;
        for (int y = 4 + row * lineHeight; y < 4 + (row + 1) * lineHeight; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.blue() > 150 && pixel.red() < 100 && pixel.green() < 100)
                    ++counts.first;
                else if (pixel.red() < 100 && pixel.green() < 100 && pixel.blue() < 100)
                    ++counts.second;
            }
        }
        return counts;
    };
    const auto sent = inked(0);
    const auto received = inked(1);
    QVERIFY2(sent.first > 10 && sent.second == 0, "the sent line is not blue");
    QVERIFY2(received.second > 10 && received.first == 0, "the received line is not black");
    QCOMPARE(inked(2), (std::pair<int, int>{0, 0}));
}

QTEST_MAIN(HistoryViewTest)
#include "tst_historyview.moc"
