#pragma once

#include <optional>

namespace vandrel {

// The program's own standard output and error, as a console front end sees them.
enum class ConsoleStream
{
    Output,
    Error,
};

// Whether the stream is a terminal (a console on Windows), not a file or a pipe.
bool IsTerminal(ConsoleStream stream);

// The terminal's width in columns, when the stream is a terminal that tells it.
std::optional<int> TerminalColumns(ConsoleStream stream);

// Makes the terminal take the ANSI sequences that redraw a line in place (carriage return,
// erase line, cursor up) and tells whether it does. When it does not, the caller writes plain
// lines instead.
// POSIX: a terminal whose TERM is not "dumb". Windows: a console that accepts virtual terminal
// processing (Windows 10 and later); older consoles, and anything that is not a console, do not.
bool EnableInPlaceRedraw(ConsoleStream stream);

} // namespace vandrel
