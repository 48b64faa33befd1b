// bench_uploader_flood: what vandrel-upload keeps while the port floods it. Each case runs the
// program as a process against a peer that sends without end and reads nothing (podsim::Flood):
//
// - a server on tcp:// that sends lines as fast as the connection takes them;
// - the same at 1 MB/s;
// - a server on rfc2217:// that sends Telnet requests whose refusals it never reads;
// - a pseudo-terminal that sends lines as fast as it takes them (a Pod that talks without end).
//
// For each: the status and message the upload ended with, how much the peer sent by then, and
// the peak resident memory of the uploader's processes (the largest VmHWM of the program and
// its worker, read from /proc while they run, and wait4's figure at the end). A port that keeps
// what it is sent grows with the flood; a bounded one stays near the size of an idle uploader,
// which the first line shows (an upload to a port that nobody serves). An upload that has not
// ended after 20 s is killed, and shown as status 137.
//
//   bench_uploader_flood

#include "Flood.h"
#include "Pty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kLongestS = 20;

// The largest VmHWM, in KiB, of the processes in process group `group`.
long GroupPeakKib(pid_t group)
{
    long peak = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream statFile(entry.path() / "stat");
        std::string stat;
        if (!std::getline(statFile, stat) || stat.rfind(')') == std::string::npos)
            continue;
        // After the name in parentheses: state, parent, process group.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string state;
        long parent = 0;
        long processGroup = 0;
        if (!(fields >> state >> parent >> processGroup) || processGroup != group)
            continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0)
                peak = std::max(peak, std::strtol(line.c_str() + 6, nullptr, 10));
        }
    }
    return peak;
}

struct Outcome
{
    int status = -1;
    std::string message;
    long peakKib = 0;
    double seconds = 0;
};

// Runs the uploader on `port` with `image` and waits for it; stderr goes to `errFile`.
Outcome RunUploader(const std::string& port, const std::string& image, const std::string& errFile)
{
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::execl(UPLOADER_PROGRAM, UPLOADER_PROGRAM, "-p", port.c_str(), image.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(child, child);
    int status = 0;
    rusage usage{};
    long peak = 0;
    for (;;) {
        const pid_t ended = ::wait4(child, &status, WNOHANG, &usage);
        if (ended == child || (ended < 0 && errno != EINTR))
            break;
        peak = std::max(peak, GroupPeakKib(child));
        outcome.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (outcome.seconds > kLongestS)
            ::kill(-child, SIGKILL);
        ::usleep(20 * 1000);
    }
    // The last of the worker, should it still be there.
    ::kill(-child, SIGKILL);
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The program's usage includes that of the worker it waited for; ru_maxrss is the largest.
    outcome.peakKib = std::max(peak, static_cast<long>(usage.ru_maxrss));
    std::ifstream err(errFile);
    std::getline(err, outcome.message);
    return outcome;
}

void Print(const char* name, const Outcome& outcome, std::uint64_t flooded)
{
    std::printf("%-34s status %3d  peak %7.1f MiB  %6.2f s  flood %8.1f MiB  %s\n", name,
                outcome.status, static_cast<double>(outcome.peakKib) / 1024.0, outcome.seconds,
                static_cast<double>(flooded) / (1024.0 * 1024.0), outcome.message.c_str());
    std::fflush(stdout);
}

} // namespace

int main()
{
    char folder[] = "/tmp/bench_uploader_flood.XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string image = std::string(folder) + "/image.hex";
    const std::string errFile = std::string(folder) + "/stderr";
    std::ofstream(image) << ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n";

    const std::string lines = "0123456789ABCDEF\r\n";
    const std::string requests = "\xFF\xFD\x18\xFF\xFB\x01"; // DO TERMINAL-TYPE, WILL ECHO

    {
        // Port 1 on the loopback: nobody listens there.
        Print("nobody listens (idle size)", RunUploader("tcp://127.0.0.1:1", image, errFile), 0);
    }
    const struct
    {
        const char* name;
        const char* scheme;
        const std::string& pattern;
        std::size_t bytesPerSecond;
    } servers[] = {
        {"tcp://, lines, full speed", "tcp", lines, 0},
        {"tcp://, lines, 1 MB/s", "tcp", lines, 1000000},
        {"rfc2217://, Telnet requests", "rfc2217", requests, 0},
        {"rfc2217://, Telnet requests, 1 MB/s", "rfc2217", requests, 1000000},
    };
    for (const auto& server : servers) {
        podsim::FloodServer flood(server.pattern, server.bytesPerSecond);
        const std::string port =
            std::string(server.scheme) + "://127.0.0.1:" + std::to_string(flood.Port());
        const Outcome outcome = RunUploader(port, image, errFile);
        Print(server.name, outcome, flood.BytesWritten());
    }
    {
        podsim::Pty pty;
        podsim::Flood flood(pty.MasterFd(), lines);
        const Outcome outcome = RunUploader(pty.SlavePath(), image, errFile);
        Print("pseudo-terminal, lines, full speed", outcome, flood.BytesWritten());
    }
    std::remove(image.c_str());
    std::remove(errFile.c_str());
    ::rmdir(folder);
    return 0;
}
