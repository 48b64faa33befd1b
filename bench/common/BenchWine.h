#pragma once

#include "BenchCpu.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace vandrel::bench {

// The ids of the processes running now, as /proc lists them.
inline std::vector<long> ProcessIds()
{
    std::vector<long> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            ids.push_back(std::stol(name));
    }
    return ids;
}

// The CPU a Windows program takes under Wine, counted from outside: its own processes, every
// process of its prefix and the prefix's own wineserver, from Start to Finish.
//
// Wine starts a program's child processes detached (it forks twice), so that they are nobody's
// children: the CPU of a worker process never reaches RUSAGE_CHILDREN, and a count of the
// program's processes and the server alone leaves out the process that did the work. This
// process is therefore made their subreaper: what Wine detaches while the program runs comes
// here when its parent has gone, and is waited for, so that its CPU is known however briefly it
// lived. The prefix's processes that were there before (services.exe, winedevice.exe and so on)
// count with what they took meanwhile; one of them that ends during the run, unwaited, makes the
// figure unknowable, and Finish says so rather than give one.
class WineCpuAccount
{
public:
    struct Figures
    {
        double programMs = 0;  // the program's processes, those Wine detached included
        double detachedMs = 0; // of which: those Wine detached, waited for here
        double othersMs = 0;   // the prefix's other processes
        double serverMs = 0;   // its wineserver
        double TotalMs() const { return programMs + othersMs + serverMs; }
    };

    explicit WineCpuAccount(std::string prefix) : prefix_(std::move(prefix))
    {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        server_ = FindServer();
        if (server_ > 0)
            serverBefore_ = ProcessCpu(server_).value_or(Sample{}).cpuMs;
        before_ = prefixProcesses();
        childrenBefore_ = CpuMs(RUSAGE_CHILDREN);
    }

    // Once the program (a child of this process) has been waited for.
    std::optional<Figures> Finish()
    {
        Figures figures;
        figures.detachedMs = reapDetached();
        if (!problem_.empty())
            return std::nullopt;
        figures.programMs = CpuMs(RUSAGE_CHILDREN) - childrenBefore_;
        const std::map<long, Sample> after = prefixProcesses();
        for (const auto& [pid, sample] : after) {
            const auto was = before_.find(pid);
            const bool same = was != before_.end() && was->second.started == sample.started;
            figures.othersMs += sample.cpuMs - (same ? was->second.cpuMs : 0.0);
        }
        for (const auto& [pid, sample] : before_) {
            const auto now = after.find(pid);
            if (now == after.end() || now->second.started != sample.started) {
                problem_ = "process " + std::to_string(pid) + " (" + sample.name +
                           ") of the prefix ended during the run: its CPU cannot be known";
                return std::nullopt;
            }
        }
        const long serverAfter = FindServer();
        if (server_ <= 0 || serverAfter != server_) {
            problem_ = "no single wineserver of WINEPREFIX's own ran from start to end "
                       "(scripts/wine-env.sh starts one)";
            return std::nullopt;
        }
        const std::optional<Sample> server = ProcessCpu(server_);
        if (!server) {
            problem_ = "the prefix's wineserver could not be read";
            return std::nullopt;
        }
        figures.serverMs = server->cpuMs - serverBefore_;
        return figures;
    }

    // Why Finish gave no figures.
    const std::string& Problem() const { return problem_; }

    // The wineserver that serves the prefix, if exactly one runs: it works in a folder named
    // after the prefix's device and inode ("server-fe00-a9e09f"). Other prefixes' servers (other
    // users of Wine on this machine) are no part of the run.
    long FindServer() const
    {
        struct stat info
        {};
        if (prefix_.empty() || ::stat(prefix_.c_str(), &info) != 0)
            return -1;
        char folder[64];
        std::snprintf(folder, sizeof folder, "server-%llx-%llx",
                      static_cast<unsigned long long>(info.st_dev),
                      static_cast<unsigned long long>(info.st_ino));
        long found = -1;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            if (!(comm >> name) || name.rfind("wineserver", 0) != 0)
                continue;
            std::error_code unreadable;
            const auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", unreadable);
            if (unreadable || cwd.filename() != folder)
                continue;
            if (found > 0)
                return -1; // two for one prefix: which did the work cannot be told
            found = std::stol(entry.path().filename().string());
        }
        return found;
    }

private:
    struct Sample
    {
        double cpuMs = 0;
        unsigned long long started = 0; // in clock ticks since boot: tells a reused pid apart
        std::string name;
        long parent = 0;
        char state = '?';
    };

    // A process's CPU so far (user and system, ms), start time, name, parent and state.
    static std::optional<Sample> ProcessCpu(long pid)
    {
        std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(statFile)),
                               std::istreambuf_iterator<char>());
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            return std::nullopt;
        Sample sample;
        sample.name = stat.substr(open + 1, close - open - 1);
        // From field 3, the state, which follows the name.
        std::istringstream fields(stat.substr(close + 2));
        std::vector<std::string> field(20);
        for (std::string& value : field)
            fields >> value;
        if (!fields)
            return std::nullopt;
        const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
        sample.state = field[0].empty() ? '?' : field[0][0];
        sample.parent = std::stol(field[1]);
        sample.cpuMs = (std::stod(field[11]) + std::stod(field[12])) * 1000.0 / tick;
        sample.started = std::stoull(field[19]);
        // The same time to the nanosecond (the time on a processor, first of each thread's
        // schedstat): stat's is in clock ticks of 10 ms. Threads that have ended count in stat
        // only, so where stat holds more than a tick beyond the threads that are left, stat's
        // figure stands.
        double threadsNs = 0;
        std::error_code error;
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream schedstat(task.path() / "schedstat");
            if (double ns = 0; schedstat >> ns)
                threadsNs += ns;
        }
        const double tickMs = 1000.0 / tick;
        if (!error && threadsNs / 1e6 + tickMs >= sample.cpuMs)
            sample.cpuMs = threadsNs / 1e6;
        return sample;
    }

    bool inPrefix(long pid) const
    {
        std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        const std::string wanted = "WINEPREFIX=" + prefix_;
        std::string entry;
        while (std::getline(environ, entry, '\0')) {
            if (entry == wanted)
                return true;
        }
        return false;
    }

    // Every process but this one that runs in the prefix, with what it has taken so far.
    std::map<long, Sample> prefixProcesses() const
    {
        std::map<long, Sample> found;
        const long self = ::getpid();
        for (const long pid : ProcessIds()) {
            if (pid == self || pid == server_ || !inPrefix(pid))
                continue;
            if (const std::optional<Sample> sample = ProcessCpu(pid))
                found[pid] = *sample;
        }
        return found;
    }

    // The processes Wine detached that have come here: each is waited for once it ends (its CPU
    // then is in RUSAGE_CHILDREN), for a few seconds at most, since the program's own end does
    // not wait for theirs. Returns what they took; one that keeps running stays a process of the
    // prefix and is counted with the others.
    double reapDetached()
    {
        double reapedMs = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (;;) {
            rusage usage{};
            int status = 0;
            const pid_t pid = ::wait4(-1, &status, WNOHANG, &usage);
            if (pid > 0) {
                const double ms =
                    static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
                reapedMs += ms;
                // One that was a process of the prefix before the run took part of this before.
                if (const auto was = before_.find(pid); was != before_.end()) {
                    problem_ = "process " + std::to_string(pid) + " (" + was->second.name +
                               ") of the prefix ended during the run: its CPU cannot be told "
                               "from what it took before";
                }
                continue;
            }
            if (!childrenRunning() || std::chrono::steady_clock::now() >= deadline)
                return reapedMs;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Whether a child of this process, new in the prefix since Start, still runs.
    bool childrenRunning() const
    {
        const long self = ::getpid();
        for (const long pid : ProcessIds()) {
            const std::optional<Sample> sample = ProcessCpu(pid);
            if (sample && sample->parent == self && before_.count(pid) == 0 &&
                (sample->state == 'Z' || inPrefix(pid)))
                return true;
        }
        return false;
    }

    std::string prefix_;
    long server_ = -1;
    double serverBefore_ = 0;
    double childrenBefore_ = 0;
    std::map<long, Sample> before_;
    std::string problem_;
};

} // namespace vandrel::bench
