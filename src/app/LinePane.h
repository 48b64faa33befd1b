#pragma once

#include <QPlainTextEdit>
#include <QTimer>
#include <string>

namespace vandrel {

// A multi-line text box used as a list of lines: the Sent and Received panes. Each operation
// adds exactly one line or none, so two panes filled side by side stay paired row by row.
// Line breaks inside a line are not shown (a row is a line); other control characters show
// as their control pictures, so an ESC on the line is visible as "␛".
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

private:
    void changed();

    // During an upload the panes change several times per record. Drawing them at most every
    // kRepaintMs is as readable and keeps the program's share of the CPU small.
    static constexpr int kRepaintMs = 200;
    QTimer repaintTimer_;

    // Whether the box holds a line at all: an empty box and a box holding one empty line look
    // the same, but count differently.
    bool hasLines_ = false;
};

// How a byte string from the line reads in a pane.
QString PaneText(const std::string& bytes);

} // namespace vandrel
