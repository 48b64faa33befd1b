#pragma once

#include "common/Colour.h"
#include "platform/EventLoop.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace vandrel {

enum class MessageIcon
{
    None,
    Information,
    Warning,
    Error,
};

// Who a message box belongs to. An application-modal box disables every window while it is
// open; an unowned box leaves the windows usable (the upload report wants the main window to
// keep repainting and fading behind it).
enum class BoxOwner
{
    Application,
    None,
};

struct MessageBoxRequest
{
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::None;
    BoxOwner owner = BoxOwner::Application;
    bool topmost = false;
};

struct OpenFileRequest
{
    std::string title;
    // Pairs of display text and pattern separated by "|", as in "Text (*.hex)|*.hex|...".
    std::string filter;
    std::string fileName;
    std::string initialFolder;
};

struct SaveFileRequest
{
    std::string title;
    // As for OpenFileRequest.
    std::string filter;
    // The name offered at first.
    std::string fileName;
};

// Everything the program needs from the system besides the serial port, behind one interface.
// SystemServices is the headless implementation the command-line tools run on; the windows install
// theirs on top of it (WidgetServices with Qt on Linux, Win32Services on Windows), and tests
// install a fake that records calls and answers dialogs.
class PlatformServices
{
public:
    virtual ~PlatformServices() = default;

    // Blocks until the user has closed the box; timers keep running meanwhile.
    virtual void ShowMessage(const MessageBoxRequest& request) = 0;
    // The chosen file's full path, or nothing when the user cancelled.
    virtual std::optional<std::string> OpenFile(const OpenFileRequest& request) = 0;
    // Where to save a file: the chosen path (an existing file only once the user has agreed to
    // replace it), or nothing when the user cancelled.
    virtual std::optional<std::string> SaveFile(const SaveFileRequest& request) = 0;
    virtual void Beep() = 0;
    // The current value of the system's button-face colour.
    virtual Colour ButtonFaceColour() = 0;
    // A millisecond tick counter that wraps at 2^32.
    virtual std::uint32_t TickCount() = 0;
    // True when the path (drive-letter paths go through the drive map) names an existing file;
    // a folder does not count and an empty path never exists.
    virtual bool FileExists(const std::string& path) = 0;
    // The whole file (ReadTextFile). Throws FileError when the file cannot be opened or read.
    virtual std::string LoadText(const std::string& path) = 0;
    // The event loop that everything of the program runs on: the serial links' poll timers,
    // the upload's waits, the windows.
    virtual EventLoop& Loop() = 0;
};

// The services in use. Until something else is installed these are the headless ones
// (SystemServices, which also keeps this default): files and the clock are real, message boxes go
// to standard error, dialogs are cancelled.
PlatformServices& Platform();

// Makes `services` the ones in use and returns the previous ones (never null). The caller keeps
// ownership; pass the previous services back to restore them.
PlatformServices* InstallPlatform(PlatformServices* services);

// The default error report: a box captioned "Vandrel" with an error icon and the error's
// message, with a full stop added when its last character sorts after ".". The message of one
// of the program's own errors (Error) is taken whole, NULs included.
std::string DefaultErrorReportText(const std::string& message);
void ReportError(const std::exception& error);
void ReportCurrentException();

// Runs `action` at an event boundary: whatever it throws goes to the default error report and
// the program goes on with the next event.
template <typename Action> void RunGuarded(Action&& action)
{
    try {
        action();
    } catch (...) {
        ReportCurrentException();
    }
}

} // namespace vandrel
