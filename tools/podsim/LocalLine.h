#pragma once

#include "platform/EventLoop.h"

#include <memory>
#include <string>

namespace podsim {

// The line the program plays the Pod on when it does not serve it over TCP: a new
// pseudo-terminal, or a serial device. POSIX only: Windows has no pseudo-terminals, and there
// the Pod is served with --listen.
class LocalLine
{
public:
    virtual ~LocalLine() = default;

    virtual vandrel::NativeHandle Handle() const = 0;
    // The device to connect to, which the program prints.
    virtual const std::string& Path() const = 0;
};

// The first sentence of the program's help: where it plays the Pod, and until when.
extern const char* const kProgramSummary;

// `device` empty: a new pseudo-terminal. Otherwise that serial device in the Pod's frame at
// `baud`. Null, with the whole message, when it cannot be had.
std::unique_ptr<LocalLine> OpenLocalLine(const std::string& device, int baud, std::string& reason);

} // namespace podsim
