#include "app/LinePane.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace vandrel {

QString PaneText(const std::string& bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (code == '\r' || code == '\n')
            continue;
        if (code < 32)
            text += QChar(0x2400 + code);
        else
            text += QChar(code);
    }
    return text;
}

LinePane::LinePane(QWidget* parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // A log, not a document: Tab moves on to the next control instead of typing into it.
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    repaintTimer_.setSingleShot(true);
    repaintTimer_.setInterval(kRepaintMs);
    connect(&repaintTimer_, &QTimer::timeout, this, [this] {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        setUpdatesEnabled(true);
    });
}

void LinePane::changed()
{
    if (repaintTimer_.isActive())
        return;
    setUpdatesEnabled(false);
    repaintTimer_.start();
}

int LinePane::LineCount() const
{
    return hasLines_ ? document()->blockCount() : 0;
}

std::string LinePane::Line(int index) const
{
    return document()->findBlockByNumber(index).text().toLatin1().toStdString();
}

void LinePane::AppendLine(const std::string& line)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // An empty box shows one empty block already; the first line goes there.
    if (hasLines_)
        cursor.insertBlock();
    hasLines_ = true;
    cursor.insertText(PaneText(line));
    changed();
}

void LinePane::ReplaceLastLine(const std::string& line)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    hasLines_ = true;
    cursor.insertText(PaneText(line));
    changed();
}

void LinePane::AppendToLastLine(const std::string& text)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    hasLines_ = true;
    cursor.insertText(PaneText(text));
    changed();
}

} // namespace vandrel
