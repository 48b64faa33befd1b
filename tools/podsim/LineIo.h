#pragma once

#include "platform/EventLoop.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace podsim {

// The simulator's end of its line, read and written without blocking: a descriptor on POSIX
// (a pseudo-terminal's master side, a serial device, a TCP connection), a connected socket on
// Windows. One file per system.
class LineIo
{
public:
    enum class Result
    {
        Done,
        WouldBlock, // nothing to read, or no room to write, for now
        Closed,     // the far side has gone (or the line failed)
    };

    // The handle stays the caller's. onReadable and onWritable run on the loop while reading or
    // writing is watched and the line is ready for it.
    LineIo(vandrel::EventLoop& loop, vandrel::NativeHandle handle, std::function<void()> onReadable,
           std::function<void()> onWritable);
    ~LineIo();

    LineIo(const LineIo&) = delete;
    LineIo& operator=(const LineIo&) = delete;

    Result Read(char* buffer, std::size_t size, std::size_t& count);
    Result Write(const char* bytes, std::size_t size, std::size_t& count);

    void WatchReading(bool on);
    void WatchWriting(bool on);

private:
    struct Native;
    std::unique_ptr<Native> native_;
};

} // namespace podsim
