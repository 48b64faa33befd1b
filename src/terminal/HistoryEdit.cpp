#include "terminal/HistoryEdit.h"

#include "session/TerminalText.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <algorithm>

namespace vandrel {

namespace {

// The user state of a paragraph that goes on with the line of the paragraph before it.
constexpr int kContinuesLine = 1;

bool continuesLine(const QTextBlock& block)
{
    return block.userState() == kContinuesLine;
}

} // namespace

HistoryEdit::HistoryEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    // A busy port would otherwise keep a second copy of everything received in the undo stack.
    setUndoRedoEnabled(false);
    // Tab moves through the window's controls; it never types into the history.
    setTabChangesFocus(true);
    // A timeout of 0 comes round once the window system's events have been handled: input and
    // drawing go on between the pieces.
    feeder_.setInterval(0);
    connect(&feeder_, &QTimer::timeout, this, [this] {
        showPending(kPassChars);
        if (pending_.empty())
            feeder_.stop();
    });
}

void HistoryEdit::AppendLine(std::string_view shown, DisplayFormat format, const QColor& colour)
{
    Pending line;
    line.text.assign(shown);
    line.charsPerByte = CharsPerByte(format);
    line.charFormat.setForeground(colour);
    const bool waiting = !pending_.empty();
    pendingChars_ += line.text.size();
    pending_.push_back(std::move(line));
    // A line that fits one pass is shown at once, as if nothing were queued.
    if (!waiting)
        showPending(kPassChars);
    if (!pending_.empty())
        feeder_.start();
}

void HistoryEdit::ClearHistory()
{
    pending_.clear();
    pendingChars_ = 0;
    feeder_.stop();
    clear();
}

QString HistoryEdit::HistoryText() const
{
    QString text;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin())
            text += QLatin1Char('\n');
        text += block.text();
    }
    return joinSplitLines(text, 0);
}

QMimeData* HistoryEdit::createMimeDataFromSelection() const
{
    QMimeData* data = QPlainTextEdit::createMimeDataFromSelection();
    const QString plain = data->text();
    const QString joined = joinSplitLines(plain, textCursor().selectionStart());
    if (joined.size() != plain.size())
        data->setText(joined);
    return data;
}

QString HistoryEdit::joinSplitLines(const QString& text, int start) const
{
    QString joined;
    joined.reserve(text.size());
    qsizetype copied = 0;
    for (QTextBlock block = document()->findBlock(start).next(); block.isValid();
         block = block.next()) {
        const qsizetype separator = block.position() - 1 - start;
        if (separator >= text.size())
            break;
        if (!continuesLine(block))
            continue;
        joined += QStringView(text).mid(copied, separator - copied);
        copied = separator + 1;
    }
    joined += QStringView(text).mid(copied);
    return joined;
}

void HistoryEdit::showPending(std::size_t budget)
{
    while (!pending_.empty() && budget > 0)
        budget -= std::min(budget, showPiece(budget));
}

QString HistoryEdit::DisplayText(std::string_view shown)
{
    return QString::fromStdU16String(HistoryDisplayText(shown));
}

std::size_t HistoryEdit::showPiece(std::size_t budget)
{
    Pending& line = pending_.front();
    // Whole bytes' worth only: a hexadecimal pair split over two pieces would break in two where
    // a hidden window splits its long lines.
    const std::size_t perByte = line.charsPerByte;
    const std::size_t take = std::min(line.text.size() - line.shown,
                                      std::max<std::size_t>(1, budget / perByte) * perByte);
    QString piece = DisplayText(std::string_view(line.text).substr(line.shown, take));
    line.shown += take;
    pendingChars_ -= take;
    const bool complete = line.shown == line.text.size();
    if (complete)
        piece += QLatin1Char('\n');

    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(piece, line.charFormat);
    if (complete)
        pending_.pop_front();
    splitLongBlock(complete ? cursor.block().previous() : cursor.block(), complete);
    dropOldest();
    setTextCursor(cursor);
    return std::max<std::size_t>(1, take);
}

void HistoryEdit::splitLongBlock(const QTextBlock& block, bool complete)
{
    if (!block.isValid() || block.length() - 1 <= kLongestBlock)
        return;
    // Where the box wraps the paragraph now: split there, and the lines look as before.
    document()->documentLayout()->blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    int at = 0;
    if (layout != nullptr && layout->lineCount() > 1)
        at = layout->lineAt(layout->lineCount() - 1).textStart();
    else if (!complete)
        at = block.length() - 1; // not wrapped (no width yet): the next piece starts anew
    if (at <= 0)
        return;

    const int state = block.userState();
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + at);
    cursor.insertBlock();
    cursor.block().previous().setUserState(state);
    cursor.block().setUserState(kContinuesLine);
}

namespace {

// The box's paragraphs as the bounds' rule sees them: a paragraph that continues a split line
// starts no line of its own.
class BoxLines final : public HistoryLines
{
public:
    explicit BoxLines(const QTextDocument& document)
        : document_(document), size_(static_cast<std::size_t>(document.characterCount() -
                                                              1)) // the last end does not count
    {}

    std::size_t Characters() const override { return size_; }
    std::size_t Lines() const override { return static_cast<std::size_t>(document_.blockCount()); }
    std::size_t LineStart(std::size_t line) const override
    {
        return static_cast<std::size_t>(
            document_.findBlockByNumber(static_cast<int>(line)).position());
    }
    std::optional<std::size_t> LineStartFrom(std::size_t position) const override
    {
        QTextBlock cut = boundaryFrom(position);
        while (cut.isValid() && continuesLine(cut))
            cut = cut.next();
        if (!cut.isValid() || static_cast<std::size_t>(cut.position()) >= size_)
            return std::nullopt;
        return static_cast<std::size_t>(cut.position());
    }

    // The first paragraph that starts at `position` or later, else the one that holds it.
    QTextBlock SplitFrom(std::size_t position) const
    {
        const QTextBlock boundary = boundaryFrom(position);
        if (boundary.isValid() && static_cast<std::size_t>(boundary.position()) < size_)
            return boundary;
        return document_.findBlock(static_cast<int>(position));
    }

private:
    QTextBlock boundaryFrom(std::size_t position) const
    {
        const QTextBlock through = document_.findBlock(static_cast<int>(position));
        return static_cast<std::size_t>(through.position()) < position ? through.next() : through;
    }

    const QTextDocument& document_;
    std::size_t size_;
};

} // namespace

void HistoryEdit::dropOldest()
{
    QTextDocument& document = *this->document();
    const BoxLines lines(document);
    const HistoryCut cut = CutForBounds(bounds_, lines);
    if (cut.position == 0)
        return;
    // The line at the end is too long to be kept whole: it loses its front at the first
    // paragraph boundary of its split from there on; failing that (a bound of a paragraph or
    // two), its last paragraph stays whole.
    const int position =
        cut.wholeLines ? static_cast<int>(cut.position) : lines.SplitFrom(cut.position).position();
    if (position <= 0)
        return;

    // With the undo stack off, the document gives the memory of the text removed back, once
    // enough has gone. It counts only the characters between paragraph ends, though: a history
    // of nothing but empty lines (a device sending CRs alone, shown as ASCII) keeps two bytes a
    // line in its text buffer until some text goes with them.
    QTextCursor cursor(&document);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // A line that lost its front starts the history now; it continues nothing.
    document.firstBlock().setUserState(-1);
}

} // namespace vandrel
