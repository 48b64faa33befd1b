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

// Whether rows written to the stream can be taken back and written anew (EraseRowsAbove), for
// a progress line redrawn in place. When they cannot, the caller writes plain lines instead.
// POSIX: a terminal whose TERM is not "dumb". Windows: a console (any version: the rows are
// taken back through the console's own functions, not through ANSI sequences, which a console
// may accept as a mode and still print as text).
bool EnableInPlaceRedraw(ConsoleStream stream);

// Takes back the last `rows` whole rows written to the stream (each ended by a newline, none
// wider than the terminal) and whatever stands on the row of the cursor: they are cleared and
// the cursor is put at the start of the first of them, for what is written next. What the
// stream's buffer still holds goes out first. Only where EnableInPlaceRedraw said yes.
void EraseRowsAbove(ConsoleStream stream, int rows);

// The program's standard input as bytes, unchanged (no text-mode translation on Windows).
namespace StandardInput {

// Blocks until a whole line has come: the line without its LF, and in `rest` what came after
// it in the same read. Nothing when the input ends first.
std::optional<std::string> ReadLine(std::string& rest);

// Blocks until exactly `count` bytes have come and are in `into`; false when the input ends
// first. Reads no further than that, so what follows stays for the next reader.
bool Read(char* into, std::size_t count);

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
