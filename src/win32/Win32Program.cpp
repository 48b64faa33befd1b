#include "win32/Win32Program.h"

#include "session/PortArbiter.h"
#include "win32/Win32MainWindow.h"
#include "win32/Win32Services.h"
#include "win32/Win32TerminalWindow.h"

#include <commctrl.h>
#include <memory>

namespace vandrel::win32 {

void InitControls()
{
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_BAR_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    ::InitCommonControlsEx(&controls);
}

int RunWin32Program()
{
    InitControls();
    Win32Services services;
    PlatformServices* const previous = InstallPlatform(&services);
    int status = 0;
    {
        // One port at a time between the two windows; it outlives both.
        PortArbiter ports;
        // Made when F6 first asks for it, not before the main window shows: most runs never
        // open it, and its rich edit is the dearest control to load.
        std::unique_ptr<Win32TerminalWindow> terminal;
        Win32MainWindow mainWindow(true);
        mainWindow.SetPortArbiter(ports);
        mainWindow.SetTerminalWindow([&terminal, &ports] {
            if (!terminal) {
                terminal = std::make_unique<Win32TerminalWindow>();
                terminal->SetPortArbiter(ports);
            }
            return terminal.get();
        });
        ::ShowWindow(mainWindow.Handle(), SW_SHOWNORMAL);
        ::UpdateWindow(mainWindow.Handle());
        // The main window's end posts WM_QUIT, which ends the loop.
        services.Loop().Run();
    }
    InstallPlatform(previous);
    return status;
}

} // namespace vandrel::win32
