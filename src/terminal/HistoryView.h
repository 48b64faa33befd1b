#pragma once

#include "session/TerminalHistory.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <vector>

class QMenu;

namespace vandrel {

// The terminal's history on screen: the lines of the session's TerminalHistory, read from it
// whenever they are drawn, each CR a line break, each line wrapped at the box's width and drawn
// in its colour. It keeps no copy of the text, only how many rows each line takes at the present
// width, so a delivery costs the counting of its own rows and a paint draws only the rows in
// sight: a busy port no longer pays for laying out text nobody sees.
//
// Rows wrap as a word-wrapping text box wraps a fixed-pitch font: after a run of blanks where a
// row would overflow (a row's trailing blanks may hang past its edge), anywhere inside a word
// longer than a row. Below the last line an empty row stands where the next one will go.
//
// While the user has not scrolled up, the view follows the newest line. Scrolled up, it keeps
// the rows in sight where they are, also when the bounds drop lines above them. The user selects
// with the mouse (Shift extends), Ctrl+A selects everything; Ctrl+C and the context menu copy
// the selection as the lines came: "\n" for each CR and after each line. A selection whose lines
// were dropped by the bounds shrinks to what is left.
class HistoryView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit HistoryView(const TerminalHistory& history, QWidget* parent = nullptr);

    // The history has changed (lines appended, dropped by its bounds, or cleared): the view
    // counts the new lines' rows and draws them at the next paint.
    void HistoryChanged();

    // A text of FormatForHistory as this view shows it: HistoryDisplayText, each CR a "\n".
    static QString DisplayText(std::string_view shown);

    // The history's text with a "\n" after each line, and its length.
    QString HistoryText() const;
    std::size_t Characters() const;

    // One row as drawn: its text and colour.
    struct Row
    {
        QString text;
        QColor colour;

        friend bool operator==(const Row&, const Row&) = default;
    };
    // The rows of the whole history at the present width, top to bottom, the empty row at the
    // end included; and the rows in sight, as the last paint drew them.
    QList<Row> Rows();
    QList<Row> VisibleRows();
    int RowCount();
    // The characters a row holds at the present width (0 while the view has no width: lines
    // are then not wrapped), and the width of that row in pixels.
    int Columns() const { return columns_; }
    qreal RowWidth() const;
    // True while the view follows the newest line.
    bool FollowsBottom() const { return followBottom_; }

    QString SelectedText();
    bool HasSelection() const;
    void selectAll();
    void copy();
    // Qt's usual entries for a read-only text view: Copy and Select All.
    QMenu* createStandardContextMenu();
    // Gives the view a context menu of its usual entries followed by a separator and one of the
    // program's, `text`, whose choice runs `onTriggered`.
    void AddContextEntry(const QString& text, std::function<void()> onTriggered);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A place in the history: line `number`, before character `offset` of its text. Offset
    // size()+1 stands after the line's end.
    struct Position
    {
        std::uint64_t number = 0;
        std::size_t offset = 0;

        friend auto operator<=>(const Position&, const Position&) = default;
    };
    // What the view knows of a line: where its rows start among all rows counted since the
    // last clear, and how many it has.
    struct Laid
    {
        std::uint64_t number = 0;
        std::uint64_t firstRow = 0;
        std::size_t rows = 1;
    };
    // One row of a line: characters [start, end) of its text.
    struct Span
    {
        std::size_t start = 0;
        std::size_t end = 0;
    };

    // Brings the rows up to date with the history and the width, and the scroll bar with them.
    void sync();
    void relayout();
    void updateScrollBar();
    std::size_t rowsOf(std::uint64_t number) const;
    // Where the text of line `number` starts in the history (past a front the bounds cut).
    std::size_t visibleStart(std::uint64_t number) const;
    // The rows of the text from `start` on, at the present width, handed to `row` until it
    // returns false.
    template <typename RowFn>
    void forEachRow(std::string_view text, std::size_t start, RowFn&& row) const;
    // The line that holds row `row` (counted since the last clear); nullptr past the end.
    const Laid* lineAtRow(std::uint64_t row) const;
    Span spanOf(const Laid& line, std::uint64_t row) const;
    std::uint64_t totalRows() const;
    int visibleRowCount() const;
    // Where the first row in sight starts.
    int topMargin() const;
    Position positionAt(const QPoint& point);
    void clampSelection();
    void setCursorFromMouse(const QPoint& point, bool extend);
    // Fills a row's selection and adds its glyphs to the batches of their colours.
    void drawRow(QPainter& painter, const Laid& line, const Span& span, qreal y);
    // Draws the glyphs of the rows, a run for each colour: a call for each row cost more than
    // drawing its glyphs.
    void drawBatches(QPainter& painter);
    QString textBetween(Position from, Position to) const;
    void updateFonts();

    const TerminalHistory& history_;
    std::deque<Laid> lines_;
    // The history as last followed: its clears, the next line's number, the line that starts it
    // and how much of that line's front is cut.
    std::uint64_t clears_ = 0;
    std::uint64_t next_ = 0;
    std::uint64_t frontNumber_ = 0;
    std::size_t frontCut_ = 0;
    // Rows counted since the last clear, and the first row in sight.
    std::uint64_t endRow_ = 0;
    std::uint64_t topRow_ = 0;
    bool followBottom_ = true;
    bool dirty_ = true;
    int columns_ = 0;
    qreal advance_ = 1;
    int lineHeight_ = 1;
    qreal ascent_ = 0;
    QRawFont rawFont_;
    // The font's glyph for the character of each byte of a line's text, 0 where it has none.
    std::array<quint32, 256> glyphOf_{};
    struct GlyphBatch
    {
        QColor colour;
        QList<quint32> glyphs;
        QList<QPointF> positions;
    };
    std::vector<GlyphBatch> batches_;
    Position anchor_;
    Position cursor_;
    bool selecting_ = false;
};

} // namespace vandrel
