#pragma once

#include <functional>

namespace vandrel {

class MainWindow;

// The desktop program from start to end: application set-up, the two windows, the handling of
// requests to end from outside, the event loop. `started` runs once the main window is shown,
// for a test that drives the real program as a process. The terminal window is made the first
// time F6 asks for it.
int RunProgram(int argc, char** argv, const std::function<void(MainWindow&)>& started = {});

} // namespace vandrel
