#pragma once

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vandrel::bench {

// The CPU time, user and system, in ms, that getrusage reports for `who`: RUSAGE_SELF for this
// process, RUSAGE_CHILDREN for the children it has waited for (and theirs, that they waited
// for).
inline double CpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// What the protocol alone costs this machine: a process that does nothing but what a whole-line
// upload cannot do without. For each of `records` records it writes the line of `lineChars`
// characters, waits one 21 ms window for a reply, writes the checksum and its CR and waits
// another: 3 writes and 2 waits a record, on a pseudo-terminal. Each wait is a wake-up from an
// idle processor, and on a virtual machine those cost far more than the little work in between:
// the CPU figures of the programs are to be read against this one. The pseudo-terminal's other
// side is drained by this (the parent) process, whose time does not count, so that the floor
// wakes for nothing but its own two waits.
struct WaitFloor
{
    double share = -1; // of one core; negative when it could not be measured
    double cpuUsPerRecord = -1;
};

inline WaitFloor MeasureWaitFloor(int records, int lineChars)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return {};
    const double before = CpuMs(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(master);
        const std::string line(static_cast<std::size_t>(lineChars), 'A');
        pollfd input{slave, POLLIN, 0};
        const timespec window{0, 21'000'000};
        for (int r = 0; r < records; ++r) {
            for (const std::string& text : {line, std::string("6E"), std::string("\r")}) {
                if (::write(slave, text.data(), text.size()) < 0)
                    ::_exit(1);
                if (text != "6E")
                    ::ppoll(&input, 1, &window, nullptr);
            }
        }
        ::_exit(0);
    }
    ::close(slave);
    // Until the child has gone: then its end of the pseudo-terminal is closed and reading fails.
    char drain[4096];
    for (ssize_t got = 1; child > 0 && (got > 0 || (got < 0 && errno == EINTR));)
        got = ::read(master, drain, sizeof drain);
    int status = 0;
    const bool ran = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0;
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ::close(master);
    if (!ran)
        return {};
    const double cpuMs = CpuMs(RUSAGE_CHILDREN) - before;
    return {cpuMs / wallMs, 1000.0 * cpuMs / records};
}

inline double WaitFloorShare(int records, int lineChars)
{
    return MeasureWaitFloor(records, lineChars).share;
}

// Measures the floor for 128 records of `lineChars` characters (five seconds or so) and prints
// it.
inline WaitFloor PrintWaitFloor(int lineChars)
{
    const WaitFloor floor = MeasureWaitFloor(128, lineChars);
    if (floor.share < 0)
        std::printf("this machine's floor: could not be measured\n");
    else
        std::printf("this machine's floor: %.2f %% of a core, %.0f us of CPU a record, for a "
                    "process that only writes a record's line, checksum and CR and waits its two "
                    "21 ms windows\n",
                    100.0 * floor.share, floor.cpuUsPerRecord);
    std::fflush(stdout);
    return floor;
}

} // namespace vandrel::bench
