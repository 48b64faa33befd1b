// bench_check: what `vandrel-upload --check` costs for a 1 MiB HEX file, against srecord's
// srec_info reading the same file (a program that parses Intel HEX and nothing more):
//
//   bench_check [--runs N]
//
// Each program runs N times (default 21) with its output thrown away; the figures are the
// medians of the CPU time (user and system, from wait4) and of the wall time of one run, start-up
// included. The goal is set against srec_info's CPU, which other work on the machine disturbs
// less than the wall time. The file: 16-byte records at consecutive addresses, as a toolchain
// writes them, 1 MiB in all; its addresses wrap past FFFF, which --check notes.

#include "BenchImage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr double kGoal = 1.2;

struct Figures
{
    double cpuMs = 0;
    double wallMs = 0;
};

// One run of `argv` with its output to /dev/null; nothing when it could not run or failed to
// end by itself (an exit status is no failure: --check tells findings by it).
std::optional<Figures> runOnce(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 127)
        return std::nullopt;
    Figures figures;
    figures.wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    figures.cpuMs = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    return figures;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The medians of `runs` runs, the runs of the two programs taken in turns so that a busy moment
// of the machine falls on both alike.
std::optional<std::pair<Figures, Figures>> measure(const std::vector<std::string>& first,
                                                   const std::vector<std::string>& second, int runs)
{
    std::vector<double> cpu[2];
    std::vector<double> wall[2];
    for (int r = 0; r < runs; ++r) {
        for (int which = 0; which < 2; ++which) {
            const std::optional<Figures> figures = runOnce(which == 0 ? first : second);
            if (!figures)
                return std::nullopt;
            cpu[which].push_back(figures->cpuMs);
            wall[which].push_back(figures->wallMs);
        }
    }
    return std::pair{Figures{median(cpu[0]), median(wall[0])},
                     Figures{median(cpu[1]), median(wall[1])}};
}

double loadAverage()
{
    std::ifstream loadavg("/proc/loadavg");
    double load = 0;
    loadavg >> load;
    return load;
}

} // namespace

int main(int argc, char* argv[])
{
    int runs = 21;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0 && std::atoi(argv[2]) > 0) {
        runs = std::atoi(argv[2]);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: bench_check [--runs N]\n");
        return 2;
    }
    char folder[] = "/tmp/bench_check.XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 1;
    const std::string path = std::string(folder) + "/image.hex";
    std::size_t bytes = 0;
    {
        // Lines of 43 characters and CR LF: 1 MiB in whole records.
        const std::vector<std::string> lines = vandrel::bench::MakeImage(364);
        std::ofstream file(path, std::ios::binary);
        for (const std::string& line : lines) {
            file << line << "\r\n";
            bytes += line.size() + 2;
        }
        if (!file)
            return 1;
    }
    std::printf("--check of %zu bytes (%.2f MiB), %d runs each; load %.2f\n", bytes,
                static_cast<double>(bytes) / (1024.0 * 1024.0), runs, loadAverage());
    const auto figures =
        measure({UPLOADER_PROGRAM, "--check", path}, {"srec_info", path, "-intel"}, runs);
    std::remove(path.c_str());
    ::rmdir(folder);
    if (!figures) {
        // Without the peer there is nothing to set the figure against.
        std::printf("srec_info (srecord) or vandrel-upload could not run: not measured\n");
        return 1;
    }
    const auto& [check, peer] = *figures;
    const double times = check.cpuMs / peer.cpuMs;
    std::printf("vandrel-upload --check: CPU %.1f ms, wall %.1f ms\n", check.cpuMs, check.wallMs);
    std::printf("srec_info:              CPU %.1f ms, wall %.1f ms\n", peer.cpuMs, peer.wallMs);
    std::printf("--check against srec_info: CPU %.2f x (goal <= %.1f x) %s; wall %.2f x\n", times,
                kGoal, times <= kGoal ? "ok" : "MISSED", check.wallMs / peer.wallMs);
    return 0;
}
