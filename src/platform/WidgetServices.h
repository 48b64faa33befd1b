#pragma once

#include "platform/SystemServices.h"

#include <QString>
#include <string>

namespace vandrel {

// The desktop program's services: real message boxes, the file dialog, the system beep and the
// style's button-face colour, on top of the system's clock and files.
class WidgetServices : public SystemServices
{
public:
    void ShowMessage(const MessageBoxRequest& request) override;
    std::optional<std::string> OpenFile(const OpenFileRequest& request) override;
    void Beep() override;
    Colour ButtonFaceColour() override;
};

// Messages and paths are bytes in the local encoding; text that is not valid UTF-8 (a byte
// typed as Latin-1) is shown one byte per character instead of being lost.
QString DisplayText(const std::string& bytes);

// The filter text of the file dialog, "Text (*.HEX)|*.hex|...", as Qt's name filters. Patterns
// are offered in both cases, since Linux file names are case-sensitive.
QStringList NameFilters(const std::string& filter);

} // namespace vandrel
