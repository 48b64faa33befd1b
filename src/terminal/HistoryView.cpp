/*
 * Draws a TerminalHistory straight from its text, wrapped to the viewport, without a document of
 * its own. HistoryChanged only marks the view dirty; sync() later brings lines_, which holds each
 * line's first row and row count, up to the history, then the selection and the scroll bar.
 * Painting, clicks and listings call sync() first. Dropping old lines renumbers nothing, so rows
 * in sight keep their numbers, and the bar shows them relative to the first row held. Wrapping is
 * decided in forEachRow alone, so counting, painting and hit testing agree on the rows.
 */
#include "terminal/HistoryView.h"

#include "session/TerminalText.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRawFont>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace vandrel {

namespace {

// Inside a line's text this byte ends a paragraph: forEachRow starts a new row after it, and it
// takes no column.
constexpr char kCr = '\r';
// The blank space around the text, as a plain text box leaves it.
constexpr int kMargin = 4;

QColor toQColor(Colour colour)
{
    return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour));
}

// Only a space counts, for wrapping as for the word a double click takes; a tab, for instance,
// breaks neither.
bool isBlank(char c)
{
    return c == ' ';
}

// The rows a fill may cover at most. Qt's raster engine hands a fill of more rows than about a
// hundred to its thread pool in pieces and waits for them: several threads woken and a dozen
// futex calls for every paint, more than the drawing itself costs here.
constexpr int kFillBand = 64;

// A scroll bar that repaints only when it would look different. Each delivery moves the range
// while the view follows the newest line, but the handle moves by a pixel only now and then.
class QuietScrollBar final : public QScrollBar
{
public:
    explicit QuietScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

    // Sets all three at once, and repaints once if the bar looks different then.
    void Set(int maximum, int pageStep, int value)
    {
        // Each setter below calls sliderChange, which would ask for a repaint of its own. The
        // range goes first because setValue clamps to the range in force: with a maximum of 80
        // still set, a value of 100 would end as 80.
        quiet_ = true;
        setRange(0, maximum);
        setPageStep(pageStep);
        setValue(value);
        quiet_ = false;
        // Compared with what the last paint drew, not with the last call, so that small moves
        // which add up to a pixel still lead to a repaint.
        if (looks() != shown_)
            QScrollBar::sliderChange(SliderValueChange);
    }

protected:
    void sliderChange(SliderChange change) override
    {
        if (quiet_)
            return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override
    {
        shown_ = looks();
        QScrollBar::paintEvent(event);
    }

private:
    // What the bar shows: where the handle is, and whether there is anywhere to scroll.
    std::pair<QRect, bool> looks() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                maximum() > minimum()};
    }

    bool quiet_ = false;
    std::pair<QRect, bool> shown_;
};

} // namespace

HistoryView::HistoryView(const TerminalHistory& history, QWidget* parent)
    : QAbstractScrollArea(parent), history_(history)
{
    setFocusPolicy(Qt::StrongFocus);
    // updateScrollBar casts the bar back to QuietScrollBar, so no other kind of bar may be
    // installed here.
    setVerticalScrollBar(new QuietScrollBar(this));
    // paintEvent fills the background itself, in bands.
    viewport()->setAutoFillBackground(false);
    // Qt then does not clear the viewport before a paint, so paintEvent has to cover the whole
    // exposed area or old pixels stay.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(1);
    updateFonts();
}

QString HistoryView::DisplayText(std::string_view shown)
{
    return QString::fromStdU16String(HistoryDisplayText(shown));
}

void HistoryView::HistoryChanged()
{
    // Nothing is counted here, so several deliveries between two paints cost one sync().
    dirty_ = true;
    // A hidden view counts nothing: it catches up when it is next drawn or asked.
    if (isVisible())
        viewport()->update();
}

// Only the oldest line can have lost its front to the bounds. For that line this is the first
// offset still shown.
std::size_t HistoryView::visibleStart(std::uint64_t number) const
{
    return number == history_.FirstNumber() ? history_.FrontCut() : 0;
}

// Calls `row` with the span of each row of `text` from `start` on, in order, until it returns
// false. A paragraph wraps after the last blank that fits, or at the edge if a word is longer than
// a row: with 10 columns, "hello world foo" gives [0, 6) and [6, 15). An empty paragraph is one
// empty row, also after a final CR. With 0 columns nothing wraps.
template <typename RowFn>
void HistoryView::forEachRow(std::string_view text, std::size_t start, RowFn&& row) const
{
    // While updateFonts has columns_ at -1, the cast gives the largest value and nothing wraps;
    // relayout counts again afterwards.
    const auto columns = static_cast<std::size_t>(columns_);
    // A line that lost its front to the bounds keeps the rows it had: its paragraph is wrapped
    // from where it began, and the first row shows what is left of it.
    std::size_t at = start;
    if (start > 0 && text[start - 1] != kCr) {
        const std::size_t cr = text.rfind(kCr, start - 1);
        at = cr == std::string_view::npos ? 0 : cr + 1;
    }
    const auto emit = [&](Span span) {
        // Rows wholly in the lost front are skipped, and the row that holds the cut is shortened:
        // for unbroken text with 10 columns and a start of 25, the first row passed on is [25,
        // 30).
        if (span.end <= start && span.start < start)
            return true;
        span.start = std::max(span.start, start);
        return row(span);
    };
    for (;;) {
        const std::size_t cr = text.find(kCr, at);
        const std::size_t end = cr == std::string_view::npos ? text.size() : cr;
        // The loop below does not run for an empty paragraph or without columns, so the one row is
        // passed on here.
        if (at == end || columns == 0) {
            if (!emit(Span{at, end}))
                return;
        }
        while (at < end && columns > 0) {
            std::size_t rowEnd = end;
            if (end - at > columns) {
                const std::size_t edge = at + columns;
                if (isBlank(text[edge])) {
                    // Blanks hang past the edge: the row takes them all.
                    rowEnd = edge;
                    while (rowEnd < end && isBlank(text[rowEnd]))
                        ++rowEnd;
                } else {
                    // Kept if no blank is found, which cuts a long word at the edge. Either way
                    // rowEnd lies beyond `at`, so the loop always moves on.
                    rowEnd = edge;
                    for (std::size_t i = edge; i > at; --i) {
                        if (isBlank(text[i - 1])) {
                            rowEnd = i;
                            break;
                        }
                    }
                }
            }
            if (!emit(Span{at, rowEnd}))
                return;
            at = rowEnd;
        }
        if (cr == std::string_view::npos)
            return;
        at = cr + 1;
    }
}

// The cost grows with the line's length, which is why the counts are kept in lines_.
std::size_t HistoryView::rowsOf(std::uint64_t number) const
{
    std::size_t rows = 0;
    forEachRow(history_.Line(number).shown, visibleStart(number), [&rows](Span) {
        ++rows;
        return true;
    });
    return rows;
}

std::uint64_t HistoryView::totalRows() const
{
    // endRow_ is one past the last row, so with rows 100 to 149 held the result is 51.
    const std::uint64_t base = lines_.empty() ? endRow_ : lines_.front().firstRow;
    // The empty row where the next line will go.
    return endRow_ - base + 1;
}

// At least 1, so that the bar's page is never 0, even in a viewport lower than a row.
int HistoryView::visibleRowCount() const
{
    // Rows that fit whole between the margins.
    return std::max(1, (viewport()->height() - 2 * kMargin) / lineHeight_);
}

// Forgets dropped lines, counts new ones and shortens the oldest, in that order; the selection and
// the scroll range come last because they depend on the result.
void HistoryView::sync()
{
    if (!dirty_)
        return;
    dirty_ = false;
    // A clear is told by its count, since new lines may have come after it. next_ is not reset: it
    // only grows, which relies on line numbers going on after a clear.
    if (history_.Clears() != clears_) {
        clears_ = history_.Clears();
        lines_.clear();
        endRow_ = topRow_ = 0;
        anchor_ = cursor_ = {};
        followBottom_ = true;
    }
    while (!lines_.empty() && lines_.front().number < history_.FirstNumber())
        lines_.pop_front();
    if (lines_.empty())
        topRow_ = std::max(topRow_, endRow_);
    // Lines that were appended and dropped again since the last call are jumped over.
    for (next_ = std::max(next_, history_.FirstNumber()); next_ < history_.EndNumber(); ++next_) {
        const Laid line{next_, endRow_, rowsOf(next_)};
        endRow_ += line.rows;
        lines_.push_back(line);
    }
    // The oldest line lost its front to the bounds: it has fewer rows now, which end where
    // they did.
    if (!lines_.empty() &&
        (lines_.front().number != frontNumber_ || history_.FrontCut() != frontCut_)) {
        Laid& front = lines_.front();
        const std::size_t rows = rowsOf(front.number);
        // The rows go from the top: a line at rows 100 to 109 that now has 7 starts at 103 and
        // still ends at 109, so the lines after it need no change.
        front.firstRow += front.rows - rows;
        front.rows = rows;
    }
    // Remembered so that the next call recounts the oldest line only if another took its place or
    // it was cut further.
    frontNumber_ = history_.FirstNumber();
    frontCut_ = history_.FrontCut();
    clampSelection();
    updateScrollBar();
}

void HistoryView::updateScrollBar()
{
    const std::uint64_t base = lines_.empty() ? endRow_ : lines_.front().firstRow;
    const auto visible = static_cast<std::uint64_t>(visibleRowCount());
    const std::uint64_t total = totalRows();
    // How far the top row can be from base: 101 rows with 20 in sight give 81, and 0 means that
    // all of them fit.
    const std::uint64_t last = total > visible ? total - visible : 0;
    // Scrolled up, the rows in sight stay where they are; only what the bounds dropped above
    // them moves them up.
    if (followBottom_)
        topRow_ = base + last;
    else
        topRow_ = std::clamp(topRow_, base, base + last);
    auto& bar = static_cast<QuietScrollBar&>(*verticalScrollBar());
    // With signals on, the bar would call scrollContentsBy while Set is halfway, and that takes
    // topRow_ and followBottom_ from the bar.
    const QSignalBlocker blocker(bar);
    bar.Set(static_cast<int>(last), static_cast<int>(visible), static_cast<int>(topRow_ - base));
}

// Counts all lines again, so it does so only when the number of columns changed; a change of
// height alone is left to sync().
void HistoryView::relayout()
{
    const qreal width = viewport()->width() - 2 * kMargin;
    // A viewport 648 pixels wide with columns of 8 gives (648 - 8) / 8 = 80. 0 stands for a
    // viewport that has no width yet.
    const int columns =
        viewport()->width() > 0 ? std::max(1, static_cast<int>(std::floor(width / advance_))) : 0;
    if (columns == columns_)
        return;
    // Has to come before columns_ changes: topRow_ still counts rows of the old width, and lines_
    // must be complete to find the line there.
    sync();
    // Keep the line at the top of the view at the top.
    const Laid* top = followBottom_ ? nullptr : lineAtRow(topRow_);
    const std::uint64_t topNumber = top != nullptr ? top->number : 0;
    columns_ = columns;
    // Rows are numbered from 0 again, since any line's count may differ now.
    endRow_ = 0;
    for (Laid& line : lines_) {
        line.firstRow = endRow_;
        line.rows = rowsOf(line.number);
        endRow_ += line.rows;
        if (top != nullptr && line.number == topNumber)
            topRow_ = line.firstRow;
    }
    updateScrollBar();
}

// The last line that starts at or before `row` holds it, if it reaches that far. Null for a row
// above the first line and for the empty last row. The pointer goes into lines_, so use it before
// the next sync().
const HistoryView::Laid* HistoryView::lineAtRow(std::uint64_t row) const
{
    const auto after =
        std::upper_bound(lines_.begin(), lines_.end(), row,
                         [](std::uint64_t r, const Laid& l) { return r < l.firstRow; });
    if (after == lines_.begin())
        return nullptr;
    const Laid& line = *(after - 1);
    return row < line.firstRow + line.rows ? &line : nullptr;
}

// Walks the line from its first row and stops at `row`: for firstRow + 2 that is the third span.
// `row` must belong to this line; a later one would give the line's last span.
HistoryView::Span HistoryView::spanOf(const Laid& line, std::uint64_t row) const
{
    Span found;
    std::uint64_t index = line.firstRow;
    forEachRow(history_.Line(line.number).shown, visibleStart(line.number), [&](Span span) {
        found = span;
        return index++ < row;
    });
    return found;
}

void HistoryView::updateFonts()
{
    const QFontMetricsF metrics(font());
    // A column is as wide as a zero, and at least 1, because mouse positions and the viewport's
    // width are divided by it.
    advance_ = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('0')));
    // The glyph of each byte's character, found once: a row is then drawn without shaping. A
    // character the font lacks (glyph 0) leaves its rows to drawText, which finds another font.
    rawFont_ = QRawFont::fromFont(font());
    // One string with the character of byte i at index i, so that the glyphs come back in byte
    // order. This counts on one UTF-16 unit for each byte.
    std::u16string all(256, u' ');
    for (int byte = 0; byte < 256; ++byte)
        all[static_cast<std::size_t>(byte)] = HistoryDisplayText(std::string(1, char(byte)))[0];
    const QList<quint32> glyphs =
        rawFont_.isValid() ? rawFont_.glyphIndexesForString(QString::fromStdU16String(all))
                           : QList<quint32>();
    // Without a valid raw font all entries stay 0, and drawRow uses drawText for everything.
    glyphOf_.fill(0);
    for (qsizetype i = 0; i < glyphs.size() && i < 256; ++i)
        glyphOf_[static_cast<std::size_t>(i)] = glyphs[i];
    lineHeight_ = std::max(1, static_cast<int>(std::ceil(metrics.height())));
    ascent_ = metrics.ascent();
    // No real count is -1, so relayout goes through even if the new font gives as many columns;
    // the row height may have changed all the same.
    columns_ = -1;
    relayout();
}

int HistoryView::topMargin() const
{
    // The margin is the text's own: scrolled down, the rows start at the top edge.
    return topRow_ == (lines_.empty() ? endRow_ : lines_.front().firstRow) ? kMargin : 0;
}

qreal HistoryView::RowWidth() const
{
    return columns_ > 0 ? columns_ * advance_ : 0;
}

void HistoryView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateFonts();
}

void HistoryView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
    // relayout returns early if the column count stays. sync() is made to run even so, because a
    // new height changes the bar's page and range.
    dirty_ = true;
    sync();
}

void HistoryView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    relayout();
    sync();
}

// Runs when the bar's value changes, except for changes by updateScrollBar, which blocks the
// signal. The position is read from the bar, so the distances are not needed.
void HistoryView::scrollContentsBy(int /*dx*/, int /*dy*/)
{
    const std::uint64_t base = lines_.empty() ? endRow_ : lines_.front().firstRow;
    const QScrollBar& bar = *verticalScrollBar();
    topRow_ = base + static_cast<std::uint64_t>(std::max(0, bar.value()));
    // Reaching the bottom turns following on, and leaving it turns it off. With nothing to scroll,
    // 0 >= 0 keeps it on.
    followBottom_ = bar.value() >= bar.maximum();
    viewport()->update();
}

// Paints the highlight at once but collects the glyphs in batches_, which drawBatches draws after
// the rows. So text lies over its highlight, and a paint needs one glyph run per colour.
void HistoryView::drawRow(QPainter& painter, const Laid& line, const Span& span, qreal y)
{
    const HistoryEntry& entry = history_.Line(line.number);
    const std::string_view bytes =
        std::string_view(entry.shown).substr(span.start, span.end - span.start);
    const auto length = static_cast<qsizetype>(bytes.size());
    const QColor colour = toQColor(entry.colour);
    // The selected part of the row, in characters of it.
    const Position rowStart{line.number, span.start};
    const Position rowEnd{line.number, span.end};
    const Position from = std::min(anchor_, cursor_);
    const Position to = std::max(anchor_, cursor_);
    qsizetype selectedFrom = 0;
    qsizetype selectedTo = 0;
    // In a row [80, 160), a selection from 100 to 120 of the same line gives 20 and 40. One that
    // began earlier starts at 0, and one that goes on ends at the row's length. This relies on
    // positions being ordered by line first, then by offset.
    if (from != to && from < rowEnd && to > rowStart) {
        selectedFrom = from > rowStart ? static_cast<qsizetype>(from.offset - span.start) : 0;
        selectedTo = to < rowEnd ? static_cast<qsizetype>(to.offset - span.start) : length;
    }
    const qreal baseline = y + ascent_;
    const auto draw = [&](qsizetype start, qsizetype end, const QColor& pen) {
        if (start >= end)
            return;
        const std::string_view part =
            bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        if (std::any_of(part.begin(), part.end(),
                        [this](char c) { return glyphOf_[static_cast<unsigned char>(c)] == 0; })) {
            painter.setPen(pen);
            painter.drawText(QPointF(kMargin + start * advance_, baseline), DisplayText(part));
            return;
        }
        auto batch = std::find_if(batches_.begin(), batches_.end(),
                                  [&pen](const GlyphBatch& b) { return b.colour == pen; });
        if (batch == batches_.end()) {
            batches_.push_back(GlyphBatch{pen, {}, {}});
            batch = batches_.end() - 1;
        }
        // Each glyph is put at its column's own position, the grid by which positionAt finds the
        // character under the mouse.
        for (qsizetype i = start; i < end; ++i) {
            batch->glyphs
                << glyphOf_[static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)])];
            batch->positions << QPointF(kMargin + i * advance_, baseline);
        }
    };
    if (selectedFrom < selectedTo) {
        painter.fillRect(QRectF(kMargin + selectedFrom * advance_, y,
                                (selectedTo - selectedFrom) * advance_, lineHeight_),
                         palette().brush(QPalette::Highlight));
    }
    // Up to three parts: before, in and after the selection. Without a selection the first call
    // draws the whole row and the second has nothing to draw.
    draw(0, selectedFrom < selectedTo ? selectedFrom : length, colour);
    draw(selectedFrom, selectedTo, palette().color(QPalette::HighlightedText));
    if (selectedFrom < selectedTo)
        draw(selectedTo, length, colour);
}

void HistoryView::drawBatches(QPainter& painter)
{
    for (GlyphBatch& batch : batches_) {
        // A batch outlives the paint that made it, so its colour may not occur in this one.
        if (batch.glyphs.isEmpty())
            continue;
        painter.setPen(batch.colour);
        QGlyphRun run;
        run.setRawFont(rawFont_);
        run.setGlyphIndexes(batch.glyphs);
        run.setPositions(batch.positions);
        painter.drawGlyphRun(QPointF(0, 0), run);
        // Kept with their room for the next paint.
        batch.glyphs.clear();
        // Left in place, the old text would be drawn again by the next paint.
        batch.positions.clear();
    }
}

void HistoryView::paintEvent(QPaintEvent* event)
{
    sync();
    QPainter painter(viewport());
    // For the drawText calls in drawRow; the glyph runs bring rawFont_ themselves.
    painter.setFont(font());
    const QRect area = event->rect();
    const QBrush background = palette().brush(QPalette::Base);
    // QRect::bottom() is the last pixel row inside, hence the + 1: an area of 150 pixel rows is
    // filled in bands of 64, 64 and 22.
    for (int top = area.top(); top <= area.bottom(); top += kFillBand)
        painter.fillRect(
            QRect(area.left(), top, area.width(), std::min(kFillBand, area.bottom() + 1 - top)),
            background);
    std::uint64_t row = topRow_;
    // y and row advance in two places: the walk below moves them from row to row within a line but
    // not past its last row, and this loop then steps on to the next line.
    for (qreal y = topMargin(); y < area.bottom() + 1; y += lineHeight_, ++row) {
        const Laid* line = lineAtRow(row);
        if (line == nullptr)
            break;
        if (y + lineHeight_ <= area.top())
            continue;
        // Row after row of one line: walk its rows once from where this one starts.
        std::uint64_t index = line->firstRow;
        const HistoryEntry& entry = history_.Line(line->number);
        bool done = false;
        forEachRow(entry.shown, visibleStart(line->number), [&](Span span) {
            // The first line in sight may begin above the area; its earlier rows are counted but
            // not drawn.
            if (index < row) {
                ++index;
                return true;
            }
            drawRow(painter, *line, span, y);
            ++index;
            if (index >= line->firstRow + line->rows)
                return false;
            y += lineHeight_;
            ++row;
            if (y >= area.bottom() + 1) {
                done = true;
                return false;
            }
            return true;
        });
        if (done)
            break;
    }
    drawBatches(painter);
}

QList<HistoryView::Row> HistoryView::Rows()
{
    sync();
    QList<Row> rows;
    for (const Laid& line : lines_) {
        const HistoryEntry& entry = history_.Line(line.number);
        const QColor colour = toQColor(entry.colour);
        forEachRow(entry.shown, visibleStart(line.number), [&](Span span) {
            rows << Row{
                DisplayText(
                    std::string_view(entry.shown).substr(span.start, span.end - span.start)),
                colour};
            return true;
        });
    }
    // The empty last row, which totalRows() counts too.
    rows << Row{QString(), QColor()};
    return rows;
}

QList<HistoryView::Row> HistoryView::VisibleRows()
{
    // Rows() calls sync(), so lines_ and topRow_ are read only after it.
    const QList<Row> all = Rows();
    const std::uint64_t base = lines_.empty() ? endRow_ : lines_.front().firstRow;
    const auto first = static_cast<qsizetype>(topRow_ - base);
    // As paintEvent draws them: every row that starts inside the viewport.
    const int shown = (viewport()->height() - topMargin() + lineHeight_ - 1) / lineHeight_;
    // The count is rounded up, so a row cut off at the bottom is included: a height of 100 with a
    // margin of 4 and rows of 20 gives (96 + 19) / 20 = 5. mid() gives fewer if the list ends
    // sooner.
    return all.mid(first, shown);
}

int HistoryView::RowCount()
{
    sync();
    return static_cast<int>(totalRows());
}

QString HistoryView::HistoryText() const
{
    if (history_.EndNumber() == history_.FirstNumber())
        return {};
    // An offset of size() + 1 stands after the line's end, so the last line gets its "\n" as well.
    // This reads the history and not lines_, so it needs no sync().
    return textBetween(Position{history_.FirstNumber(), history_.FrontCut()},
                       Position{history_.EndNumber() - 1,
                                history_.Line(history_.EndNumber() - 1).shown.size() + 1});
}

// Each line counts one more for its end, as in HistoryText(): "abc" and "de" make 4 + 3 = 7.
std::size_t HistoryView::Characters() const
{
    std::size_t size = 0;
    for (std::uint64_t n = history_.FirstNumber(); n < history_.EndNumber(); ++n)
        size += history_.Line(n).shown.size() + 1 - visibleStart(n);
    return size;
}

// Gives the text from `from` up to, but not including, `to`: from offset 2 of "abc" to offset 1 of
// the next line "de" it is "c", a line end and "d". Lines dropped by now are left out.
QString HistoryView::textBetween(Position from, Position to) const
{
    QString text;
    for (std::uint64_t n = std::max(from.number, history_.FirstNumber());
         n <= to.number && n < history_.EndNumber(); ++n) {
        const std::string& shown = history_.Line(n).shown;
        const std::size_t start = std::max(n == from.number ? from.offset : 0, visibleStart(n));
        const std::size_t end = n == to.number ? to.offset : shown.size() + 1;
        if (start < std::min(end, shown.size()))
            text += DisplayText(
                std::string_view(shown).substr(start, std::min(end, shown.size()) - start));
        // A range that starts at size() + 1 begins after the line end and must not take it again.
        if (end > shown.size() && start <= shown.size())
            text += QLatin1Char('\n');
    }
    return text;
}

void HistoryView::clampSelection()
{
    // Dropped text leaves the selection. If all of it is gone, both ends meet at the first
    // character held and nothing is selected.
    const Position first{history_.FirstNumber(), history_.FrontCut()};
    anchor_ = std::max(anchor_, first);
    cursor_ = std::max(cursor_, first);
}

bool HistoryView::HasSelection() const
{
    return anchor_ != cursor_;
}

QString HistoryView::SelectedText()
{
    sync();
    return textBetween(std::min(anchor_, cursor_), std::max(anchor_, cursor_));
}

void HistoryView::selectAll()
{
    // A clear not seen yet would otherwise make a later sync() reset the selection made here.
    sync();
    if (history_.EndNumber() == history_.FirstNumber())
        return;
    anchor_ = Position{history_.FirstNumber(), history_.FrontCut()};
    cursor_ = Position{history_.EndNumber() - 1,
                       history_.Line(history_.EndNumber() - 1).shown.size() + 1};
    viewport()->update();
}

void HistoryView::copy()
{
    if (HasSelection())
        QGuiApplication::clipboard()->setText(SelectedText());
}

// Also takes points outside the viewport, as a drag gives them. Above the first row held the
// result is the start of the history, below the last line the place after its end.
HistoryView::Position HistoryView::positionAt(const QPoint& point)
{
    sync();
    const int y = point.y() - topMargin();
    // -1 for a point above the rows, because -5 / 20 would be 0, the top row itself. The sum is
    // signed since topRow_ may be 0.
    std::int64_t row = static_cast<std::int64_t>(topRow_) + (y < 0 ? -1 : y / lineHeight_);
    const std::uint64_t base = lines_.empty() ? endRow_ : lines_.front().firstRow;
    if (lines_.empty() || row < static_cast<std::int64_t>(base))
        return Position{history_.FirstNumber(), history_.FrontCut()};
    const Laid* line = lineAtRow(static_cast<std::uint64_t>(row));
    if (line == nullptr) {
        // Below the last line: after its end.
        const Laid& last = lines_.back();
        return Position{last.number, history_.Line(last.number).shown.size() + 1};
    }
    const Span span = spanOf(*line, static_cast<std::uint64_t>(row));
    // Rounded to the nearest gap between characters: with columns of 8, x = 17 gives (17 - 4) / 8
    // = 1.6, so 2 characters into the row. Right of the text it is the row's end.
    const qreal column = std::max<qreal>(0, (point.x() - kMargin) / advance_);
    const auto at = std::min(span.end, span.start + static_cast<std::size_t>(std::lround(column)));
    return Position{line->number, at};
}

void HistoryView::setCursorFromMouse(const QPoint& point, bool extend)
{
    cursor_ = positionAt(point);
    if (!extend)
        anchor_ = cursor_;
    viewport()->update();
}

void HistoryView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    selecting_ = true;
    // Shift keeps the anchor where it was, so the click extends the selection.
    setCursorFromMouse(event->position().toPoint(), (event->modifiers() & Qt::ShiftModifier) != 0);
}

void HistoryView::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_ || (event->buttons() & Qt::LeftButton) == 0)
        return;
    const QPoint point = event->position().toPoint();
    // Dragged past the top or the bottom: the view scrolls along, a row a move.
    QScrollBar& bar = *verticalScrollBar();
    if (point.y() < 0)
        bar.setValue(bar.value() - 1);
    else if (point.y() > viewport()->height())
        bar.setValue(bar.value() + 1);
    // Comes after the scrolling, which has already moved topRow_ through scrollContentsBy, so the
    // selection reaches the row now at that edge.
    setCursorFromMouse(point, true);
}

void HistoryView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !selecting_) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    selecting_ = false;
    // As text boxes do under X11: the selection is the one a middle click pastes.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (HasSelection() && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
}

void HistoryView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    // The word under the mouse: the characters between blanks and line breaks.
    const Position at = positionAt(event->position().toPoint());
    // In an empty history positionAt still returns FirstNumber(), but there is no line to read.
    if (at.number < history_.FirstNumber() || at.number >= history_.EndNumber())
        return;
    const std::string& shown = history_.Line(at.number).shown;
    const auto inWord = [&shown](std::size_t i) { return !isBlank(shown[i]) && shown[i] != kCr; };
    // A click below the last line comes as size() + 1, one beyond the text.
    std::size_t start = std::min(at.offset, shown.size());
    std::size_t end = start;
    // Stops at the cut, before which nothing is shown. In "ab cde f", offset 4 grows to [3, 6).
    while (start > visibleStart(at.number) && inWord(start - 1))
        --start;
    while (end < shown.size() && inWord(end))
        ++end;
    anchor_ = Position{at.number, start};
    cursor_ = Position{at.number, end};
    viewport()->update();
}

void HistoryView::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    QScrollBar& bar = *verticalScrollBar();
    if (event == QKeySequence::MoveToStartOfDocument) {
        bar.setValue(bar.minimum());
        return;
    }
    if (event == QKeySequence::MoveToEndOfDocument) {
        // Arriving at the maximum makes scrollContentsBy turn following on, so new lines scroll
        // into view again.
        bar.setValue(bar.maximum());
        return;
    }
    // The arrows and the page keys scroll; anything else (Esc, Tab) is the window's.
    QAbstractScrollArea::keyPressEvent(event);
}

// The caller deletes the menu. Its entries are enabled by the state at this moment, so a new one
// is made each time it opens.
QMenu* HistoryView::createStandardContextMenu()
{
    auto* menu = new QMenu(this);
    QAction* copyAction =
        menu->addAction(tr("&Copy"), QKeySequence::Copy, this, [this] { copy(); });
    copyAction->setEnabled(HasSelection());
    menu->addSeparator();
    QAction* all =
        menu->addAction(tr("Select All"), QKeySequence::SelectAll, this, [this] { selectAll(); });
    all->setEnabled(history_.EndNumber() != history_.FirstNumber());
    return menu;
}

// Call it once per view: each call connects a handler that opens a menu of its own.
void HistoryView::AddContextEntry(const QString& text, std::function<void()> onTriggered)
{
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this, text, onTriggered = std::move(onTriggered)](const QPoint& pos) {
                // exec() returns when the menu has closed, so the menu lives until then and is
                // deleted at the end of the handler.
                const std::unique_ptr<QMenu> menu(createStandardContextMenu());
                menu->addSeparator();
                connect(menu->addAction(text), &QAction::triggered, this, onTriggered);
                // The position comes in the viewport's coordinates.
                menu->exec(viewport()->mapToGlobal(pos));
            });
}

} // namespace vandrel
