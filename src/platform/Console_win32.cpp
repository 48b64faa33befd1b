#include "platform/Console.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <memory>
#include <mutex>
#include <thread>
#include <windows.h>

namespace vandrel {

namespace {

HANDLE handleOf(ConsoleStream stream)
{
    return ::GetStdHandle(stream == ConsoleStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

} // namespace

bool IsTerminal(ConsoleStream stream)
{
    // Only a console handle has a console mode: files and pipes fail here.
    DWORD mode = 0;
    return ::GetConsoleMode(handleOf(stream), &mode) != FALSE;
}

std::optional<int> TerminalColumns(ConsoleStream stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(handleOf(stream), &info))
        return std::nullopt;
    // The visible window, not the buffer, which is often far wider.
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns <= 0)
        return std::nullopt;
    return columns;
}

bool EnableInPlaceRedraw(ConsoleStream stream)
{
    // Virtual terminal processing is not asked for: Wine's console takes the mode and still
    // prints the sequences as text, and consoles before Windows 10 refuse it. The console's
    // own functions take rows back on all of them.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    return ::GetConsoleScreenBufferInfo(handleOf(stream), &info) != FALSE;
}

void EraseRowsAbove(ConsoleStream stream, int rows)
{
    std::fflush(stream == ConsoleStream::Output ? stdout : stderr);
    const HANDLE handle = handleOf(stream);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(handle, &info))
        return;
    // Rows that have scrolled out of the buffer are gone: what is left of them is cleared.
    const SHORT top = static_cast<SHORT>(std::max(0, info.dwCursorPosition.Y - std::max(rows, 0)));
    const COORD start{0, top};
    const DWORD cells =
        static_cast<DWORD>(info.dwCursorPosition.Y - top + 1) * static_cast<DWORD>(info.dwSize.X);
    DWORD written = 0;
    ::FillConsoleOutputCharacterW(handle, L' ', cells, start, &written);
    ::FillConsoleOutputAttribute(handle, info.wAttributes, cells, start, &written);
    ::SetConsoleCursorPosition(handle, start);
}

namespace StandardInput {

namespace {

// A read of standard input; false at its end (or when it fails).
bool readSome(std::string& into)
{
    char bytes[4096];
    DWORD n = 0;
    if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), bytes, sizeof bytes, &n, nullptr) || n == 0)
        return false;
    into.append(bytes, n);
    return true;
}

// What the reading thread and the watch share. The thread may outlive the watch (it waits in a
// read that only the other side or the program's end can finish): once the watch has gone it
// posts nothing more, so the loop may go too.
struct Shared
{
    std::mutex mutex;
    bool open = true;
};

class InputWatch : public EventWatch
{
public:
    InputWatch(EventLoop& loop, std::function<void(std::string_view)> onBytes)
        : onBytes_(std::make_shared<std::function<void(std::string_view)>>(std::move(onBytes)))
    {
        auto shared = shared_;
        auto handler = onBytes_;
        std::thread([&loop, shared, handler] {
            for (;;) {
                std::string bytes;
                const bool more = readSome(bytes);
                const std::lock_guard<std::mutex> lock(shared->mutex);
                if (!shared->open)
                    return;
                loop.Post([shared, handler, bytes = std::move(bytes)] {
                    if (shared->open)
                        (*handler)(bytes);
                });
                if (!more)
                    return;
            }
        }).detach();
    }

    ~InputWatch() override
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->open = false;
    }

    InputWatch(const InputWatch&) = delete;
    InputWatch& operator=(const InputWatch&) = delete;

    void SetEnabled(bool) override {}

private:
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::shared_ptr<std::function<void(std::string_view)>> onBytes_;
};

} // namespace

std::optional<std::string> ReadLine(std::string& rest)
{
    std::string text;
    for (;;) {
        if (const std::size_t end = text.find('\n'); end != std::string::npos) {
            rest = text.substr(end + 1);
            text.resize(end);
            return text;
        }
        if (!readSome(text))
            return std::nullopt;
    }
}

bool Read(char* into, std::size_t count)
{
    while (count > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(count, 1 << 20));
        DWORD n = 0;
        if (!::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), into, piece, &n, nullptr) || n == 0)
            return false;
        into += n;
        count -= n;
    }
    return true;
}

std::unique_ptr<EventWatch> Watch(EventLoop& loop, std::function<void(std::string_view)> onBytes)
{
    return std::make_unique<InputWatch>(loop, std::move(onBytes));
}

} // namespace StandardInput

void UseBinaryOutput()
{
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

} // namespace vandrel
