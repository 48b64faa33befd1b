#pragma once

#include "platform/EventLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// The program's standard input as bytes, unchanged (no text-mode translation on Windows).
namespace StandardInput {

// Blocks until a whole line has come: the line without its LF, and in `rest` what came after
// it in the same read. Nothing when the input ends first.
std::optional<std::string> ReadLine(std::string& rest);

// From now on, what comes is handed to onBytes on the loop, as it comes; an empty piece means
// the input has ended (the other side closed it). One watch at a time.
// POSIX: the descriptor is watched by the loop. Windows: a pipe cannot be waited on, so a
// thread of the watch's own reads and posts what it reads to the loop.
std::unique_ptr<EventWatch> Watch(EventLoop& loop, std::function<void(std::string_view)> onBytes);

} // namespace StandardInput

// Standard output and error write their bytes unchanged (Windows would otherwise turn each LF
// into CR LF).
void UseBinaryOutput();

} // namespace vandrel
