#include "platform/Console.h"

#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vandrel {

namespace {

int fdOf(ConsoleStream stream)
{
    return stream == ConsoleStream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

} // namespace

bool IsTerminal(ConsoleStream stream)
{
    return ::isatty(fdOf(stream)) != 0;
}

std::optional<int> TerminalColumns(ConsoleStream stream)
{
    winsize size{};
    if (::ioctl(fdOf(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return std::nullopt;
}

bool EnableInPlaceRedraw(ConsoleStream stream)
{
    // A terminal needs nothing switched on; "dumb" is how one says it takes no sequences.
    const char* term = std::getenv("TERM");
    return IsTerminal(stream) && !(term && std::strcmp(term, "dumb") == 0);
}

} // namespace vandrel
