#include "app/LinePane.h"

#include "session/PaneText.h"
#include "widgets/SteadyScrollBar.h"

#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

namespace vandrel {

QString PaneText(const std::string& bytes)
{
    const std::u16string text = PaneDisplayText(bytes);
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

LinePane::LinePane(QWidget* parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // The panes keep only the transcript's newest rows; an undo stack would keep the rest.
    setUndoRedoEnabled(false);
    // A log, not a document: Tab moves on to the next control instead of typing into it.
    setTabChangesFocus(true);
    // The rows grow several times a second during an upload: the scroll bars repaint only when
    // that changes how they look.
    setHorizontalScrollBar(new SteadyScrollBar(Qt::Horizontal, this));
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Both are always shown, so a new range never changes the layout; the scroll area would
    // still lay its children out again after each one, and so repaint both scroll bars.
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()})
        disconnect(bar, SIGNAL(rangeChanged(int, int)), this, SLOT(_q_showOrHideScrollBars()));
    repaintTimer_.setSingleShot(true);
    repaintTimer_.setInterval(kRepaintMs);
    connect(&repaintTimer_, &QTimer::timeout, this, [this] {
        const SteadyScrollBar::Holder steady(this);
        flush();
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    });
}

void LinePane::changed()
{
    // A running timer is left alone: restarting it at every change would put off drawing for as
    // long as changes keep coming.
    if (!repaintTimer_.isActive())
        repaintTimer_.start();
}

int LinePane::LineCount() const
{
    return hasLines_ ? document()->blockCount() + static_cast<int>(pendingLines_.size()) : 0;
}

std::string LinePane::Line(int index) const
{
    const int inDocument = document()->blockCount();
    QString text;
    // With 3 blocks in the document and 2 pending lines, index 3 reads the first pending line,
    // index 2 the last block or its pending text, and index 5 gives an empty string.
    if (index >= inDocument) {
        if (index - inDocument < pendingLines_.size())
            text = pendingLines_.at(index - inDocument);
    } else if (index == inDocument - 1 && pendingLast_) {
        text = *pendingLast_;
    } else {
        text = document()->findBlockByNumber(index).text();
    }
    return text.toLatin1().toStdString();
}

// The reference points into the pending text, so callers edit it in place. After a flush, the
// first call copies the document's last block there.
QString& LinePane::lastLine()
{
    if (!pendingLines_.isEmpty())
        return pendingLines_.last();
    if (!pendingLast_)
        pendingLast_ = document()->lastBlock().text();
    return *pendingLast_;
}

void LinePane::AppendLine(const std::string& line)
{
    // An empty box shows one empty block already; the first line goes there.
    if (hasLines_)
        pendingLines_.append(PaneText(line));
    else
        lastLine() += PaneText(line);
    hasLines_ = true;
    changed();
}

void LinePane::ReplaceLastLine(const std::string& line)
{
    lastLine() = PaneText(line);
    hasLines_ = true;
    changed();
}

void LinePane::AppendToLastLine(const std::string& text)
{
    lastLine() += PaneText(text);
    hasLines_ = true;
    changed();
}

void LinePane::DropFirstLines(int count)
{
    count = std::min(count, LineCount());
    if (count <= 0)
        return;
    const SteadyScrollBar::Holder steady(this);
    const int inDocument = document()->blockCount();
    QTextCursor cursor(document());
    if (count < inDocument) {
        // The collected changes still apply to the last block and after it.
        cursor.setPosition(document()->findBlockByNumber(count).position(),
                           QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        return;
    }
    // Every row in the document goes, and some of those collected: the first collected row
    // that stays becomes the text of the document's one block.
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    const qsizetype fromCollected = count - inDocument;
    if (fromCollected >= pendingLines_.size()) {
        pendingLast_.reset();
        pendingLines_.clear();
        hasLines_ = false;
        return;
    }
    pendingLast_ = pendingLines_.at(fromCollected);
    pendingLines_.erase(pendingLines_.begin(), pendingLines_.begin() + fromCollected + 1);
    changed();
}

void LinePane::flush()
{
    if (!pendingLast_ && pendingLines_.isEmpty())
        return;
    const SteadyScrollBar::Holder steady(this);
    QTextCursor cursor(document());
    // One edit: the document tells its layout about the change once, and the layout leaves the
    // new lines alone until they are drawn.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    if (pendingLast_) {
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(*pendingLast_);
    }
    for (const QString& line : std::as_const(pendingLines_)) {
        cursor.insertBlock();
        cursor.insertText(line);
    }
    cursor.endEditBlock();
    pendingLast_.reset();
    pendingLines_.clear();
}

bool LinePane::readsDocument(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

bool LinePane::event(QEvent* event)
{
    if (readsDocument(event))
        flush();
    return QPlainTextEdit::event(event);
}

// Mouse events reach a scroll area through its viewport, so the flush is needed here as well as in
// event().
bool LinePane::viewportEvent(QEvent* event)
{
    if (readsDocument(event))
        flush();
    return QPlainTextEdit::viewportEvent(event);
}

} // namespace vandrel
