#pragma once

// The per-system half of the test child.

#include <string>
#include <vector>

namespace vandrel::test {

// Windows' C runtime would turn "\n" into "\r\n" on the way out: the tests want the bytes.
void UseBinaryStandardStreams();

// Sends this process end requests of its own, before any event loop exists. Returns the
// requests sent, in order; empty with `why` filled in when this system cannot here.
std::vector<int> SendOwnEndRequests(std::string& why);

// Whether this process started with Ctrl+C / SIGINT ignored: "ignored" or "caught", or
// "skip <why>" when this system cannot tell here. Windows finds out by sending itself a Ctrl+C
// on a console of its own.
std::string InterruptState();

// POSIX: prints how this process started out: "SIGINT ignored|default SIGTERM ..." and whether
// SIGUSR1 is blocked. Windows: prints nothing and returns false.
bool PrintSignalState();

} // namespace vandrel::test
