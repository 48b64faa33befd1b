#include "platform/Console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
    // The call can succeed and still report 0 columns when the size is not known, which counts as
    // no answer.
    if (::ioctl(fdOf(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return std::nullopt;
}

bool EnableInPlaceRedraw(ConsoleStream stream)
{
    // A terminal needs nothing switched on; "dumb" is how one says it takes no sequences.
    const char* term = std::getenv("TERM");
    // An unset TERM does not count against the terminal.
    return IsTerminal(stream) && !(term && std::strcmp(term, "dumb") == 0);
}

void EraseRowsAbove(ConsoleStream stream, int rows)
{
    // From the start of the cursor's row: the cursor need not be where the rows left it, since
    // the terminal echoes what is typed there (the "^C" of a Ctrl+C), and clearing from its
    // column would leave the head of that row standing.
    std::FILE* file = stream == ConsoleStream::Output ? stdout : stderr;
    std::string sequence = "\r";
    if (rows > 0)
        sequence += "\x1b[" + std::to_string(rows) + "A";
    sequence += "\x1b[J";
    // In the stream's own buffer, so that it stays in order with the text written around it.
    std::fwrite(sequence.data(), 1, sequence.size(), file);
}

namespace StandardInput {

std::optional<std::string> ReadLine(std::string& rest)
{
    std::string text;
    char bytes[65536];
    for (;;) {
        // With "ab\ncd" read so far, the line is "ab" and rest becomes "cd"; rest must be copied
        // before the resize cuts it off.
        if (const std::size_t end = text.find('\n'); end != std::string::npos) {
            rest = text.substr(end + 1);
            text.resize(end);
            return text;
        }
        const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (n > 0)
            text.append(bytes, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            return std::nullopt;
    }
}

bool Read(char* into, std::size_t count)
{
    while (count > 0) {
        const ssize_t n = ::read(STDIN_FILENO, into, count);
        if (n > 0) {
            into += n;
            count -= static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

namespace {

class InputWatch : public EventWatch
{
public:
    InputWatch(EventLoop& loop, std::function<void(std::string_view)> onBytes)
        : onBytes_(std::move(onBytes))
    {
        watch_ = loop.WatchReadable(STDIN_FILENO, [this] { read(); });
    }

    void SetEnabled(bool enabled) override
    {
        if (watch_)
            watch_->SetEnabled(enabled);
    }

private:
    void read()
    {
        char bytes[4096];
        // One read per callback is enough: the watch is level-triggered, so leftover bytes bring
        // the next pass back here.
        const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (n > 0) {
            onBytes_(std::string_view(bytes, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            // The end: not watched any more, or a closed descriptor would stay ready for good.
            watch_->SetEnabled(false);
            // An empty view tells the handler that input has ended; a successful read passes at
            // least one byte.
            onBytes_({});
        }
    }

    std::function<void(std::string_view)> onBytes_;
    std::unique_ptr<EventWatch> watch_;
};

} // namespace

std::unique_ptr<EventWatch> Watch(EventLoop& loop, std::function<void(std::string_view)> onBytes)
{
    return std::make_unique<InputWatch>(loop, std::move(onBytes));
}

} // namespace StandardInput

void UseBinaryOutput() {}

} // namespace vandrel
