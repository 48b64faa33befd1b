#include "win32/Win32Services.h"

#include "platform/DeviceMap.h"
#include "win32/Win32Controls.h"
#include "win32/Win32Text.h"

#include <commdlg.h>
#include <windows.h>

namespace vandrel::win32 {

namespace {

UINT iconStyle(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return MB_ICONINFORMATION;
    case MessageIcon::Warning:
        return MB_ICONWARNING;
    case MessageIcon::Error:
        return MB_ICONERROR;
    case MessageIcon::None:
        break;
    }
    return 0;
}

// A box's text: control characters other than line breaks as their pictures, so that an ESC in
// a reply is seen rather than swallowed.
std::wstring boxText(const std::string& bytes)
{
    std::wstring text = PathToWide(bytes);
    for (wchar_t& c : text) {
        if (c < 32 && c != L'\n' && c != L'\r')
            c = static_cast<wchar_t>(0x2400 + c);
    }
    return text;
}

constexpr DWORD kPathChars = 32768;

} // namespace

std::wstring DialogFilter(const std::string& filter)
{
    std::wstring wide = PathToWide(filter);
    for (wchar_t& c : wide) {
        if (c == L'|')
            c = L'\0';
    }
    wide.push_back(L'\0');
    wide.push_back(L'\0');
    return wide;
}

void Win32Services::ShowMessage(const MessageBoxRequest& request)
{
    const ModalPump pump;
    UINT style = MB_OK | iconStyle(request.icon);
    if (request.topmost)
        style |= MB_TOPMOST;
    // An application box disables every window of the program while it is open (task modal);
    // a box without an owner leaves them working.
    HWND owner = nullptr;
    if (request.owner == BoxOwner::Application)
        style |= MB_TASKMODAL;
    ::MessageBoxW(owner, boxText(request.text).c_str(), boxText(request.caption).c_str(), style);
}

namespace {

// What the open and the save dialog share: the filter, the title, the buffer the dialog writes
// the chosen name into, and the owner (the active window, so the dialog is modal to it).
class FileDialog
{
public:
    FileDialog(const std::string& filter, const std::string& title, const std::wstring& name,
               DWORD flags)
        : filter_(DialogFilter(filter)), title_(PathToWide(title)), file_(kPathChars, L'\0')
    {
        name.copy(file_.data(), std::min<std::size_t>(name.size(), kPathChars - 1));
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = ::GetActiveWindow();
        dialog.lpstrFilter = filter_.c_str();
        dialog.nFilterIndex = 1;
        dialog.lpstrFile = file_.data();
        dialog.nMaxFile = kPathChars;
        dialog.lpstrTitle = title_.c_str();
        dialog.Flags =
            flags | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER | OFN_NOCHANGEDIR;
    }

    FileDialog(const FileDialog&) = delete;
    FileDialog& operator=(const FileDialog&) = delete;

    std::string Chosen() const { return WideToPath(file_.c_str()); }

    OPENFILENAMEW dialog{};

private:
    std::wstring filter_;
    std::wstring title_;
    std::wstring file_;
};

} // namespace

std::optional<std::string> Win32Services::OpenFile(const OpenFileRequest& request)
{
    const ModalPump pump;
    FileDialog file(
        request.filter, request.title,
        PathToWide(request.fileName.substr(DeviceMap::FolderPart(request.fileName).size())),
        OFN_FILEMUSTEXIST);
    std::wstring folder;
    if (!request.initialFolder.empty()) {
        if (auto translated = DeviceMap::TranslatePath(request.initialFolder))
            folder = PathToWide(*translated);
    }
    file.dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    if (!::GetOpenFileNameW(&file.dialog))
        return std::nullopt;
    return file.Chosen();
}

std::optional<std::string> Win32Services::SaveFile(const SaveFileRequest& request)
{
    const ModalPump pump;
    FileDialog file(request.filter, request.title, PathToWide(request.fileName),
                    OFN_OVERWRITEPROMPT);
    if (!::GetSaveFileNameW(&file.dialog))
        return std::nullopt;
    return file.Chosen();
}

void Win32Services::Beep()
{
    ::MessageBeep(MB_OK);
}

Colour Win32Services::ButtonFaceColour()
{
    // A COLORREF is laid out as the program's Colour: red in the lowest byte.
    return static_cast<Colour>(::GetSysColor(COLOR_BTNFACE));
}

} // namespace vandrel::win32
