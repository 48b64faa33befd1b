#pragma once

#include "platform/EventLoop.h"

#include <functional>
#include <initializer_list>
#include <memory>

namespace vandrel {

// The requests to end that a program can be sent, by the numbers POSIX gives their signals.
// Windows has no such signals; its console events are told by the same numbers:
//   Ctrl+C, and Ctrl+Break too                -> Interrupt
//   the console window closed                 -> Hangup (the terminal went away)
//   the user logs off, the system shuts down  -> Terminate
struct EndSignal
{
    enum : int
    {
        Hangup = 1,
        Interrupt = 2,
        Terminate = 15,
    };
};

// Catches the given end requests from now on instead of letting them end the program. Meant as
// the very first statement of main(): a request that comes while the program is still starting
// then waits, instead of ending it half-way, and is delivered at the first pass of the loop
// that watches for it. May be called again to catch more.
//
// POSIX: a sigaction handler (SA_RESTART) that only writes the signal's number into a pipe;
// the signals are unblocked, since a process inherits its parent's mask.
// Windows: a console control handler that queues the request and sets an event. Windows ends
// the process as soon as the handler returns from a close, log-off or shut-down event, so for
// those it holds on for a few seconds, the time the loop needs to handle the request and the
// program to end by itself.
void InstallEndRequestCapture(std::initializer_list<int> endSignals);

// Delivers each caught request to onRequest on the loop, in the order they came; all that wait
// at a pass, so those caught before the loop existed arrive at its first pass. One watch at a
// time.
std::unique_ptr<EventWatch> WatchEndRequests(EventLoop& loop, std::function<void(int)> onRequest);

// Writing to a pipe whose reader has gone fails with an error instead of ending the program
// (POSIX: SIGPIPE ignored; Windows has no such signal).
void IgnoreBrokenPipes();

// Writing beyond the file size limit (RLIMIT_FSIZE) fails with an error (EFBIG) instead of
// ending the program, so that a half-written file can still be removed (POSIX: SIGXFSZ ignored;
// Windows has no such signal).
void IgnoreFileSizeLimit();

} // namespace vandrel
