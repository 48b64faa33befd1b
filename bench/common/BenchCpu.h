#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The same floor run alongside what is set against it, in `processes` processes of `records`
// records each: a floor measured a minute earlier or later, on a machine whose load changes by the
// minute, is no floor for it (the wake-ups of an idle processor cost a VM several times what
// they cost one that is busy). Started before what it is measured against and finished after it,
// so that both see the same machine; each process's CPU comes from its own wait4, so that it can
// be taken out of RUSAGE_CHILDREN when the other's children are counted from there.
class WaitFloorRun
{
public:
    WaitFloorRun(int processes, int records, int lineChars)
        : records_(records), line_(static_cast<std::size_t>(lineChars), 'A')
    {
        start_ = std::chrono::steady_clock::now();
        for (int i = 0; i < processes; ++i) {
            int master = -1;
            int slave = -1;
            if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
                failed_ = true;
                break;
            }
            // Nobody else (the program measured alongside) holds these open.
            ::fcntl(master, F_SETFD, FD_CLOEXEC);
            ::fcntl(slave, F_SETFD, FD_CLOEXEC);
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(master);
                runChild(slave); // no return
            }
            ::close(slave);
            if (child < 0) {
                ::close(master);
                failed_ = true;
                break;
            }
            masters_.push_back(master);
            children_.push_back(child);
        }
        drain_ = std::thread([this] { drain(); });
    }

    ~WaitFloorRun()
    {
        for (const pid_t child : children_)
            ::kill(child, SIGKILL);
        Finish();
    }

    WaitFloorRun(const WaitFloorRun&) = delete;
    WaitFloorRun& operator=(const WaitFloorRun&) = delete;

    // Waits until every floor process has ended; what they took, per record of one process.
    WaitFloor Finish()
    {
        if (drain_.joinable())
            drain_.join();
        double cpuMs = 0;
        bool ran = !failed_ && !children_.empty();
        for (const pid_t child : children_) {
            int status = 0;
            rusage usage{};
            if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0)
                ran = false;
            cpuMs += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
        }
        cpuMs_ += cpuMs;
        const double wallMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
                .count();
        const auto processes = static_cast<double>(children_.size());
        children_.clear();
        for (const int master : masters_)
            ::close(master);
        masters_.clear();
        if (ran)
            result_ = {cpuMs / wallMs / processes, 1000.0 * cpuMs / records_ / processes};
        return result_;
    }

    // The CPU, in ms, of the floor processes that Finish has waited for: it is in
    // RUSAGE_CHILDREN too.
    double ReapedCpuMs() const { return cpuMs_; }

private:
    // 3 writes and 2 waits a record, nothing else: the buffers are made before the fork, since a
    // child of a process with threads may not allocate.
    [[noreturn]] void runChild(int slave)
    {
        for (const int master : masters_)
            ::close(master);
        pollfd input{slave, POLLIN, 0};
        const timespec window{0, 21'000'000};
        for (int r = 0; r < records_; ++r) {
            if (::write(slave, line_.data(), line_.size()) < 0)
                ::_exit(1);
            ::ppoll(&input, 1, &window, nullptr);
            if (::write(slave, "6E", 2) < 0 || ::write(slave, "\r", 1) < 0)
                ::_exit(1);
            ::ppoll(&input, 1, &window, nullptr);
        }
        ::_exit(0);
    }

    // Reads what the floor processes write until each has gone (its side closed: reading fails).
    void drain()
    {
        std::vector<pollfd> open;
        for (const int master : masters_)
            open.push_back({master, POLLIN, 0});
        char buffer[4096];
        while (!open.empty()) {
            if (::poll(open.data(), open.size(), -1) < 0 && errno != EINTR)
                return;
            for (std::size_t i = 0; i < open.size();) {
                const ssize_t got =
                    open[i].revents != 0 ? ::read(open[i].fd, buffer, sizeof buffer) : 1;
                if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
                    continue;
                }
                ++i;
            }
        }
    }

    int records_;
    std::string line_;
    std::vector<int> masters_;
    std::vector<pid_t> children_;
    std::thread drain_;
    std::chrono::steady_clock::time_point start_;
    bool failed_ = false;
    double cpuMs_ = 0;
    WaitFloor result_;
};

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
