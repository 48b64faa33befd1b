#pragma once

#include <functional>

namespace vandrel {

class MainWindow;
class TerminalWindow;

// The desktop program from start to end: application set-up, the two windows, the handling of
// requests to end from outside, the event loop. `started` runs once the main window is shown,
// for a test that drives the real program as a process.
int RunProgram(int argc, char** argv,
               const std::function<void(MainWindow&, TerminalWindow&)>& started = {});

} // namespace vandrel
