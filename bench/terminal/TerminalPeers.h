#pragma once

// Other terminal programs (picocom, tio) receiving a flood, for bench_terminal --peers: each runs
// on a pseudo-terminal of its own as its console, whose output the benchmark drains, and opens
// the flood's pseudo-terminal as its serial port.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vandrel::bench {

// The time all threads of process `pid` have spent on a processor, in ns, from the scheduler's
// own count (/proc/PID/task/*/schedstat): finer than the clock ticks of /proc/PID/stat, and
// readable while the process runs. Empty when it cannot be read.
inline std::optional<std::uint64_t> RunTimeNs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (folder == nullptr)
        return std::nullopt;
    std::uint64_t total = 0;
    bool any = false;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        std::uint64_t ns = 0;
        if (stat >> ns) {
            total += ns;
            any = true;
        }
    }
    ::closedir(folder);
    return any ? std::optional<std::uint64_t>(total) : std::nullopt;
}

// Whether `program` is on the PATH.
inline bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', from), folders.size());
        const std::string candidate = folders.substr(from, end - from) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        from = end + 1;
    }
    return false;
}

struct PeerFigures
{
    double cpuShare = 0;       // of one core, from the flood's start until output had settled
    double bytesPerSecond = 0; // what came out, over the time until the last of it
    std::uint64_t bytesOut = 0;
};

// Runs `argv` on a console of its own, lets it settle, then has `startFlood` begin the flood of
// `bytes` and drains the console until at least `bytes` came out and nothing more for
// `settledMs` (or until `flooded` says the flood is over and the console has been quiet that
// long: a peer that drops bytes ends too). Empty, with the reason on standard error, when the
// peer did not run.
inline std::optional<PeerFigures> RunPeer(const std::vector<std::string>& argv, std::uint64_t bytes,
                                          int settledMs, const std::function<void()>& startFlood,
                                          const std::function<bool()>& flooded)
{
    using Clock = std::chrono::steady_clock;
    int console = -1;
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    const pid_t child = ::forkpty(&console, nullptr, nullptr, &size);
    if (child < 0) {
        std::perror("forkpty");
        return std::nullopt;
    }
    if (child == 0) {
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    char buffer[65536];
    std::uint64_t out = 0;
    auto drain = [&](int timeoutMs) {
        pollfd readable{console, POLLIN, 0};
        if (::poll(&readable, 1, timeoutMs) <= 0)
            return false;
        const ssize_t got = ::read(console, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        out += static_cast<std::uint64_t>(got);
        return true;
    };
    auto finish = [&] {
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
        ::close(console);
    };
    // Its banner and the opening of the port are not the flood's cost.
    for (const auto until = Clock::now() + std::chrono::milliseconds(1000); Clock::now() < until;)
        drain(50);
    int status = 0;
    const std::optional<std::uint64_t> before = RunTimeNs(child);
    if (::waitpid(child, &status, WNOHANG) != 0 || !before) {
        std::fprintf(stderr, "%s did not start or ended early\n", argv[0].c_str());
        finish();
        return std::nullopt;
    }
    out = 0;
    const auto start = Clock::now();
    auto lastByte = start;
    startFlood();
    for (;;) {
        if (drain(20)) {
            lastByte = Clock::now();
            continue;
        }
        const bool quiet = Clock::now() - lastByte >= std::chrono::milliseconds(settledMs);
        if (quiet && (out >= bytes || flooded()))
            break;
    }
    const std::optional<std::uint64_t> after = RunTimeNs(child);
    const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    const double outNs = std::chrono::duration<double, std::nano>(lastByte - start).count();
    finish();
    if (!after) {
        std::fprintf(stderr, "%s ended during the flood\n", argv[0].c_str());
        return std::nullopt;
    }
    PeerFigures figures;
    figures.cpuShare = double(*after - *before) / wallNs;
    figures.bytesPerSecond = outNs > 0 ? double(out) * 1e9 / outNs : 0;
    figures.bytesOut = out;
    return figures;
}

} // namespace vandrel::bench
