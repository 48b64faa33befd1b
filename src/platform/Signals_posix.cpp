#include "platform/Signals.h"
#include "platform/SignalsParts.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace vandrel {

static_assert(EndSignal::Hangup == SIGHUP && EndSignal::Interrupt == SIGINT &&
                  EndSignal::Terminate == SIGTERM,
              "the end requests are told by their POSIX signal numbers");

namespace {

// The self-pipe, for the life of the process: a handler may run until its very last
// instruction, so it is never closed.
int requestPipe[2] = {-1, -1};

void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe (hundreds of requests nobody read) loses this one; the loop still wakes.
    [[maybe_unused]] const ssize_t written = ::write(requestPipe[1], &byte, 1);
    errno = savedErrno;
}

bool ensurePipe()
{
    return requestPipe[0] >= 0 || ::pipe2(requestPipe, O_NONBLOCK | O_CLOEXEC) == 0;
}

} // namespace

void InstallEndRequestCapture(std::initializer_list<int> endSignals)
{
    if (!ensurePipe())
        return;
    struct sigaction action
    {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigset_t caught;
    sigemptyset(&caught);
    for (const int number : endSignals) {
        if (::sigaction(number, &action, nullptr) == 0)
            sigaddset(&caught, number);
    }
    // Unblocked, a signal that has been waiting since before this process started reaches the
    // handler now, and the loop at its first pass.
    ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
}

NativeHandle EndRequestHandle()
{
    ensurePipe();
    return requestPipe[0];
}

int TakeEndRequest()
{
    // One byte at a time: the rest stays in the pipe should the watch go meanwhile.
    unsigned char byte = 0;
    return ::read(requestPipe[0], &byte, 1) == 1 ? byte : 0;
}

void IgnoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void IgnoreFileSizeLimit()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace vandrel
