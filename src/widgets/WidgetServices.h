#pragma once

#include "platform/SystemServices.h"
#include "widgets/QtEventLoop.h"

#include <QString>
#include <QTemporaryDir>
#include <string>

class QLabel;

namespace vandrel {

// The desktop program's services: real message boxes, the file dialog, the system beep and the
// style's button-face colour, on top of the system's clock and files.
//
// The program stores nothing between runs. Qt's file dialog would remember its history, last
// folder and view in the user's configuration folder; from the creation of these services to
// their destruction, Qt's own settings go to a scratch folder, which is removed with them. The
// folder's name holds the process id ("vandrel-1234-XXXXXX" in the temporary folder): one left
// behind by a process that was killed outright is removed by the next start.
class WidgetServices : public SystemServices
{
public:
    WidgetServices();
    ~WidgetServices() override;

    // True while a message box or a file dialog waits for the user.
    static bool ModalOpen();
    // Removes the scratch folder now, for a program that must end without unwinding.
    void RemoveScratchFolder();

    WidgetServices(const WidgetServices&) = delete;
    WidgetServices& operator=(const WidgetServices&) = delete;

    void ShowMessage(const MessageBoxRequest& request) override;
    std::optional<std::string> OpenFile(const OpenFileRequest& request) override;
    std::optional<std::string> SaveFile(const SaveFileRequest& request) override;
    void Beep() override;
    Colour ButtonFaceColour() override;
    // Qt's own: the windows and the core's links share the application's one loop.
    EventLoop& Loop() override { return loop_; }

private:
    QTemporaryDir qtSettings_;
    QtEventLoop loop_;
};

// Messages and paths are bytes in the local encoding; text that is not valid UTF-8 (a byte
// typed as Latin-1) is shown one byte per character instead of being lost.
QString DisplayText(const std::string& bytes);

// A message as its box shows it: the bytes as DisplayText reads them, with every control
// character but LF (NUL, CR, TAB, ESC, ...) drawn as its control picture (U+2400 + its code),
// as the Sent/Received panes draw them. Messages quote received and typed text: a NUL must show
// as something rather than as nothing. LF stays the break between a message's lines.
QString MessageBoxText(const std::string& bytes);

// A label that holds a path or a value read from a file: it shows the bytes as DisplayText
// does, and gives back the very bytes it was given, whatever they are. A caption set as text
// by other means reads back as UTF-8.
void SetByteCaption(QLabel* label, const std::string& bytes);
std::string ByteCaption(const QLabel* label);

// The filter text of the file dialog, "Text (*.HEX)|*.hex|...", as Qt's name filters. Patterns
// are offered in both cases, since Linux file names are case-sensitive.
QStringList NameFilters(const std::string& filter);

} // namespace vandrel
