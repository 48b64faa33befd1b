#pragma once

#include <QPlainTextEdit>
#include <QStringList>
#include <QTimer>
#include <optional>
#include <string>

namespace vandrel {

// A multi-line text box used as a list of lines: the Sent and Received panes. Each operation
// adds exactly one line or none, so two panes filled side by side stay paired row by row.
// A row reads as the core's PaneDisplayText has it: no line breaks (a row is a line), other
// control characters as their control pictures, so an ESC on the line is visible as "␛".
//
// During an upload the rows change several times per record, thousands of times in all. The
// changes are collected and put into the document together, once per kRepaintMs, just before
// the pane is drawn; the box is then scrolled to its end, and only the lines in view are laid
// out. What the pane shows, and when, is the same as if every change went in at once while
// drawing waited for the throttle. LineCount and Line answer with the collected changes
// included, and anything the user does with the box (a click, a key, its context menu) sees
// them in the document.
class LinePane : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit LinePane(QWidget* parent = nullptr);

    int LineCount() const;
    std::string Line(int index) const;
    void AppendLine(const std::string& line);
    void ReplaceLastLine(const std::string& line);
    void AppendToLastLine(const std::string& text);
    // The first `count` rows go (the transcript's limits); the others move up.
    void DropFirstLines(int count);

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void changed();
    // Puts the collected changes into the document in one edit.
    void flush();
    // The text the last line will have: collected or in the document.
    QString& lastLine();
    static bool readsDocument(const QEvent* event);

    // Drawing the panes at most every kRepaintMs is as readable and keeps the program's share
    // of the CPU small.
    static constexpr int kRepaintMs = 200;
    QTimer repaintTimer_;

    // Whether the box holds a line at all: an empty box and a box holding one empty line look
    // the same, but count differently.
    bool hasLines_ = false;
    // Collected, not yet in the document: the new text of its last block, and the lines that
    // follow that block.
    std::optional<QString> pendingLast_;
    QStringList pendingLines_;
};

// How a byte string from the line reads in a pane (PaneDisplayText).
QString PaneText(const std::string& bytes);

} // namespace vandrel
