#pragma once

#include "platform/SystemServices.h"

namespace vandrel::win32 {

// The platform services of the native Windows program: message boxes (MessageBoxW), the file
// dialogs of the common dialog library, the system's beep and button-face colour. Files, the
// clock and the event loop are the core's own; the loop dispatches the windows' messages.
// Nothing is stored between runs.
class Win32Services : public SystemServices
{
public:
    void ShowMessage(const MessageBoxRequest& request) override;
    std::optional<std::string> OpenFile(const OpenFileRequest& request) override;
    std::optional<std::string> SaveFile(const SaveFileRequest& request) override;
    void Beep() override;
    Colour ButtonFaceColour() override;
};

// The filter of a request ("Text (*.hex)|*.hex|...") as the file dialogs take it: pairs
// separated by NULs, ending in two.
std::wstring DialogFilter(const std::string& filter);

} // namespace vandrel::win32
