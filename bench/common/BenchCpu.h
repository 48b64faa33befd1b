#pragma once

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

// What the protocol alone costs this machine, as a share of one core: a process that does
// nothing but what a whole-line upload cannot do without (for each of `records` records, the
// line of `lineChars` characters, one wait of 21 ms for a reply, the checksum and its CR, and
// another wait) on a pseudo-terminal. Each wait is a wake-up from an idle processor, and on a
// virtual machine those cost far more than the little work in between: the CPU figures of the
// programs are to be read against this one. Negative when it could not be measured.
inline double WaitFloorShare(int records, int lineChars)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return -1;
    const double before = CpuMs(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string line(static_cast<std::size_t>(lineChars), 'A');
        char drain[4096];
        pollfd input{slave, POLLIN, 0};
        const timespec window{0, 21'000'000};
        for (int r = 0; r < records; ++r) {
            for (const std::string& text : {line, std::string("6E"), std::string("\r")}) {
                if (::write(slave, text.data(), text.size()) < 0)
                    ::_exit(1);
                if (text != "6E")
                    ::ppoll(&input, 1, &window, nullptr);
                // Keeps the pseudo-terminal from filling up, as the Pod's side would.
                if (::read(master, drain, sizeof drain) < 0)
                    ::_exit(1);
            }
        }
        ::_exit(0);
    }
    int status = 0;
    const bool ran = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0;
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ::close(master);
    ::close(slave);
    return ran ? (CpuMs(RUSAGE_CHILDREN) - before) / wallMs : -1;
}

// Prints WaitFloorShare for 128 records of `lineChars` characters (five seconds or so).
inline void PrintWaitFloor(int lineChars)
{
    const double share = WaitFloorShare(128, lineChars);
    if (share < 0)
        std::printf("this machine's floor: could not be measured\n");
    else
        std::printf("this machine's floor: %.2f %% of a core for a process that only writes a "
                    "record's line, checksum and CR and waits its two 21 ms windows\n",
                    100.0 * share);
    std::fflush(stdout);
}

} // namespace vandrel::bench
