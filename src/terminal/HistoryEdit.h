#pragma once

#include "session/TerminalHistory.h"
#include "session/TerminalText.h"

#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QTimer>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

class QMimeData;

namespace vandrel {

// The terminal's history: received and sent text, each delivery a line of its own, drawn in
// its colour and wrapped at the box's width.
//
// A busy port can deliver a megabyte at once. Shown in one edit, that is one paragraph of
// millions of characters, which the text layout measures whole at every change: it held the
// event loop for seconds and took over a hundred bytes of memory per byte received while it
// did. So a line is shown in pieces of at most kPassChars characters, one pass of the event
// loop each, and a line that grows beyond kLongestBlock characters goes on in a new paragraph
// that starts where the box wraps the line at that moment: at that width it looks as one
// paragraph would. (A window that has never been shown has no width yet; its long lines are
// split at the pieces' ends. After a resize, a split shows as an early line end.) Such a
// paragraph is marked as continuing the one before: HistoryText() and copying join them again,
// so the user gets the line as it came.
//
// Lines are shown in the order they were appended: while pieces of a line wait, a later line
// waits behind them.
//
// The box keeps within the history's bounds (HistoryBounds, the session's), counting the
// characters of toPlainText() (paragraph ends included) and its paragraphs. Past one, the
// oldest text goes by the bounds' rule (CutForBounds), once the piece that went past it is
// shown: whole lines from the top, and a line too long to be kept whole loses its front at a
// paragraph boundary of its split, so that its newest text stays. A drop removes only the
// paragraphs above the cut and leaves the layout of the rest as it was. The document's
// maximumBlockCount would not do: it counts paragraphs, which here hold anything from no
// character to twice kLongestBlock, it would cut a split line apart, and its removal lays out
// every paragraph it drops.
class HistoryEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    // Characters shown per pass of the event loop, and the longest paragraph that is laid out
    // in one piece.
    static constexpr std::size_t kPassChars = 8 * 1024;
    static constexpr int kLongestBlock = 8 * 1024;
    explicit HistoryEdit(QWidget* parent = nullptr);

    // Shows `shown`, a text of FormatForHistory in display `format`, as a new line at the end of
    // the history, in `colour`, and moves the caret there. The format only says how many
    // characters a byte became: a piece never ends inside one byte's characters.
    void AppendLine(std::string_view shown, DisplayFormat format, const QColor& colour);
    // Empties the history, lines still waiting to be shown included.
    void ClearHistory();
    // True while part of an appended line waits for a later pass of the event loop.
    bool HasPendingText() const { return !pending_.empty(); }
    // The characters of appended lines not shown yet.
    std::size_t PendingChars() const { return pendingChars_; }
    // The history's text with a "\n" after each appended line, as it would read with every line
    // in one paragraph.
    QString HistoryText() const;
    // A text of FormatForHistory as this box holds it: HistoryDisplayText, each CR a line break.
    static QString DisplayText(std::string_view shown);

    const HistoryBounds& Bounds() const { return bounds_; }
    // The session's bounds, from the next piece shown on. A characters' bound below a few
    // kLongestBlock may be exceeded: the newest paragraph always stays whole.
    void SetBounds(const HistoryBounds& bounds) { bounds_ = bounds; }

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    struct Pending
    {
        // FormatForHistory's text, and how much of it is shown already.
        std::string text;
        std::size_t shown = 0;
        std::size_t charsPerByte = 1;
        QTextCharFormat charFormat;
    };

    // Shows waiting text until `budget` characters have been shown or nothing waits.
    void showPending(std::size_t budget);
    // Shows the next piece of the first waiting line, at most `budget` characters of it (at least
    // one byte's worth); returns the characters shown, at least 1.
    std::size_t showPiece(std::size_t budget);
    void splitLongBlock(const QTextBlock& block, bool complete);
    // `text` holds one character for each position of the document from `start` on, paragraph
    // breaks included: returns it without the breaks that only split a long line, so that it
    // reads as the lines came.
    QString joinSplitLines(const QString& text, int start) const;
    // Drops the oldest text once the box holds more than its bounds.
    void dropOldest();

    std::deque<Pending> pending_;
    std::size_t pendingChars_ = 0;
    QTimer feeder_;
    HistoryBounds bounds_;
};

} // namespace vandrel
