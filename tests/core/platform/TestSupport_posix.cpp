/*
 * Builds the POSIX side of the test helpers from pipes and the /proc link to the running program.
 * A byte in Trigger's first pipe keeps its read end ready until Clear drains it.
 */
#include "TestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace vandrel::test {

const int kKilledSignal = SIGKILL;
const bool kHasWritableWatches = true;

std::string ExecutableDirectory()
{
    char path[PATH_MAX] = {};
    // readlink adds no terminator and returns -1 on failure, which ends in an empty string here.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string executable(path, length > 0 ? static_cast<std::size_t>(length) : 0);
    return executable.substr(0, executable.rfind('/'));
}

std::string TestChildPath()
{
    return ExecutableDirectory() + "/vandrel_test_child";
}

struct Trigger::Native
{
    int fds[2] = {-1, -1};
    int spare[2] = {-1, -1}; // a pipe nobody fills: its write end is always writable
};

Trigger::Trigger() : native_(std::make_unique<Native>())
{
    if (::pipe2(native_->fds, O_NONBLOCK | O_CLOEXEC) != 0 ||
        ::pipe2(native_->spare, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
}

Trigger::~Trigger()
{
    for (const int fd : {native_->fds[0], native_->fds[1], native_->spare[0], native_->spare[1]})
        ::close(fd);
}

NativeHandle Trigger::Handle() const
{
    return native_->fds[0];
}

void Trigger::Fire()
{
    const char byte = 1;
    // If the pipe is full this fails at once, and the read end is ready already.
    [[maybe_unused]] const ssize_t written = ::write(native_->fds[1], &byte, 1);
}

void Trigger::Clear()
{
    char bytes[64];
    // O_NONBLOCK makes read return -1 on an empty pipe, which ends the loop instead of blocking.
    while (::read(native_->fds[0], bytes, sizeof bytes) > 0) {
    }
}

NativeHandle Trigger::WritableHandle() const
{
    return native_->spare[1];
}

} // namespace vandrel::test
