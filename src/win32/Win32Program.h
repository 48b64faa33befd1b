#pragma once

namespace vandrel::win32 {

// The native Windows program: the main window and the terminal (F6) on the platform's event
// loop, until the main window closes. Returns the exit status.
int RunWin32Program();

// The common controls (status bar, progress bars) registered for this process.
void InitControls();

} // namespace vandrel::win32
