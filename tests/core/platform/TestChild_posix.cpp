/*
 * Raises and reads signals with plain POSIX calls, changing no disposition or mask, so the state
 * it reports is the one the process started with.
 */
#include "TestChild.h"

#include <csignal>
#include <cstdio>

namespace vandrel::test {

void UseBinaryStandardStreams() {}

std::vector<int> SendOwnEndRequests(std::string&)
{
    // Handlers must be installed before this, or the default action of SIGTERM ends the process
    // here.
    std::raise(SIGTERM);
    std::raise(SIGHUP);
    return {SIGTERM, SIGHUP};
}

std::string InterruptState()
{
    struct sigaction action
    {};
    // A null new action only queries.
    sigaction(SIGINT, nullptr, &action);
    return action.sa_handler == SIG_IGN ? "ignored" : "caught";
}

bool PrintSignalState()
{
    struct sigaction action
    {};
    sigaction(SIGINT, nullptr, &action);
    const bool intIgnored = action.sa_handler == SIG_IGN;
    sigaction(SIGTERM, nullptr, &action);
    const bool termDefault = action.sa_handler == SIG_DFL;
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    std::printf("SIGINT %s SIGTERM %s SIGUSR1 %s\n", intIgnored ? "ignored" : "not-ignored",
                termDefault ? "default" : "not-default",
                sigismember(&mask, SIGUSR1) ? "blocked" : "unblocked");
    return true;
}

} // namespace vandrel::test
