/*
 * Starts the Windows program and returns its result as exit code.
 */
#include "win32/Win32Program.h"

int main()
{
    return vandrel::win32::RunWin32Program();
}
