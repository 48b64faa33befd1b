// bench_uploader: vandrel-upload run as a process, as on a production line, with each Pod
// simulated on a pseudo-terminal of its own and paced at the baud rate:
//
// - one Pod: the wall time against the floor the protocol sets (BenchFloor.h), and the CPU the
//   upload took as a share of one core;
// - several Pods at once: their wall time against one Pod's (the ports must not slow each
//   other down), and the CPU per Pod;
// - with --windows EXE, the same one-Pod upload with vandrel-upload.exe under Wine, in the same
//   run: the Windows program against the same floor, and its CPU. VANDREL_WINE and WINEPREFIX
//   name the Wine and its prefix (scripts/wine-env.sh sets both); the Pod is COM20 there.
//
//   bench_uploader [--kib N] [--baud N] [--pods N] [--windows EXE]
//
// Defaults: a 32 KiB image in 16-byte records, whole-line mode, 57600 baud, 4 Pods.
//
// CPU is what the uploader's process and the workers it waited for spent (getrusage of the
// children), so that other work on the machine does not count; under Wine the time of the
// prefix's own wineserver during the run is added, since it does part of every system call of a
// Windows program (other prefixes' servers are left out; without a server of its own the CPU is
// not given). The load average before the run is printed with the figures, and so is this
// machine's floor (BenchCpu.h: MeasureWaitFloor), the CPU a process takes that does nothing but
// the protocol's writes and waits: the uploader's CPU a record is set against it.
//
// First of all, before any other process has run: the memory --check takes for the longest
// file it reads (16 MiB of blank lines), as its maximum resident set size against the file's
// size. Then the same file with one record, uploaded to one Pod: the peak resident size (VmHWM)
// of the uploader and of its worker, each against the file's size (the worker gets the file
// from the uploader).

#include "BenchCpu.h"
#include "BenchFloor.h"
#include "BenchImage.h"
#include "BenchOptions.h"
#include "QtPodSimulator.h"
#include "Pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <vector>

using namespace vandrel;
using bench::CpuMs;
using bench::MakeImage;
using bench::PrintWaitFloor;
using bench::TakeOption;

namespace {

constexpr int kWindowsPort = 20;
// What a whole-line upload may take against the floor.
constexpr double kWholeLineRatio = 1.01;
// The CPU a record may take against the floor's (a process that only writes and waits).
constexpr double kCpuToFloor = 1.25;

struct Config
{
    int kib = 32;
    int baud = 57600;
    int pods = 4;
    QString windowsProgram;
};

struct RunResult
{
    double wallMs = 0;
    // Empty under Wine when the prefix's own wineserver could not be measured.
    std::optional<double> cpuMs;
};

// The wineserver that serves `prefix`, if one runs: it works in a folder named after the
// prefix's device and inode ("server-fe00-a9e09f"). Other prefixes' servers (other users of Wine
// on this machine) are no part of this run.
std::optional<long> PrefixWineServer(const std::string& prefix)
{
    struct stat info
    {};
    if (prefix.empty() || ::stat(prefix.c_str(), &info) != 0)
        return std::nullopt;
    char folder[64];
    std::snprintf(folder, sizeof folder, "server-%llx-%llx",
                  static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    std::optional<long> found;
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
        if (found)
            return std::nullopt; // two for one prefix: which did the work cannot be told
        found = std::stol(entry.path().filename().string());
    }
    return found;
}

// The CPU time, in ms, that process `pid` has used so far, if it is still there to ask.
std::optional<double> ProcessCpuMs(long pid)
{
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(statFile)),
                           std::istreambuf_iterator<char>());
    if (stat.empty())
        return std::nullopt;
    // Fields 14 and 15 (user and system time) counted from the state, field 3, which follows
    // the name in parentheses.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int index = 3; index < 14 && fields >> field; ++index) {
    }
    double user = 0;
    double system = 0;
    if (!(fields >> user >> system))
        return std::nullopt;
    return (user + system) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double LoadAverage()
{
    std::ifstream loadavg("/proc/loadavg");
    double load = 0;
    loadavg >> load;
    return load;
}

// The peak resident size (VmHWM, in KiB) of a process, if it is still there to ask.
std::optional<long> PeakKib(long pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return std::nullopt;
}

// The process and its children, the most each has been resident so far (KiB), by process id.
void NotePeaks(long pid, std::map<long, long>& peaks)
{
    if (const std::optional<long> kib = PeakKib(pid))
        peaks[pid] = std::max(peaks[pid], *kib);
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    for (long child = 0; children >> child;)
        NotePeaks(child, peaks);
}

// `peaks`, when given, gets the peak resident size of the uploader and of each worker, sampled
// while they run (VmHWM keeps the peak, so a sample after it still sees it).
std::optional<RunResult> Run(const Config& config, int pods, const QString& image, int records,
                             bool windows, std::map<long, long>* peaks = nullptr)
{
    std::vector<std::unique_ptr<podsim::Pty>> ptys;
    std::vector<std::unique_ptr<podsim::QtPodSimulator>> sims;
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-b"), QString::number(config.baud)};
    const std::filesystem::path dosdevices =
        std::filesystem::path(qEnvironmentVariable("WINEPREFIX").toStdString()) / "dosdevices";
    for (int i = 0; i < pods; ++i) {
        auto pty = std::make_unique<podsim::Pty>();
        if (!pty->IsOpen()) {
            std::fprintf(stderr, "no pseudo-terminal: %s\n", pty->ErrorText().c_str());
            return std::nullopt;
        }
        podsim::PodOptions options;
        options.versionReply = "30";
        options.startInProgramMode = true;
        options.baud = config.baud;
        sims.push_back(std::make_unique<podsim::QtPodSimulator>(*pty, options));
        if (windows) {
            // Under Wine a COM port is a link in the prefix.
            const int port = kWindowsPort + i;
            const std::filesystem::path link = dosdevices / ("com" + std::to_string(port));
            std::error_code ignored;
            std::filesystem::remove(link, ignored);
            std::filesystem::create_symlink(pty->SlavePath(), link);
            arguments << QStringLiteral("-p") << QStringLiteral("COM%1").arg(port);
        } else {
            arguments << QStringLiteral("-p") << QString::fromStdString(pty->SlavePath());
        }
        ptys.push_back(std::move(pty));
    }
    arguments << (windows ? QStringLiteral("Z:") +
                                QString(image).replace(QLatin1Char('/'), QLatin1Char('\\'))
                          : image);

    QProcess uploader;
    uploader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&uploader, &QProcess::finished, &loop, &QEventLoop::quit);
    // Under Wine part of every system call of a Windows program is the server's work, and the
    // server is nobody's child here: its time is counted apart, that of this prefix's only.
    const std::string prefix = qEnvironmentVariable("WINEPREFIX").toStdString();
    const long server = windows ? PrefixWineServer(prefix).value_or(-1) : -1;
    const std::optional<double> serverBefore =
        server > 0 ? ProcessCpuMs(server) : std::optional<double>();
    const double childrenBefore = CpuMs(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    if (windows)
        uploader.start(qEnvironmentVariable("VANDREL_WINE"),
                       QStringList{config.windowsProgram} + arguments);
    else
        uploader.start(QStringLiteral(UPLOADER_PROGRAM), arguments);
    if (!uploader.waitForStarted()) {
        std::fprintf(stderr, "cannot start the uploader\n");
        return std::nullopt;
    }
    QTimer sampler;
    if (peaks) {
        const long pid = static_cast<long>(uploader.processId());
        QObject::connect(&sampler, &QTimer::timeout, [pid, peaks] { NotePeaks(pid, *peaks); });
        sampler.start(2);
    }
    loop.exec();
    sampler.stop();
    RunResult result;
    result.wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    // The uploader has been waited for once it has finished: its time is the children's now.
    result.cpuMs = CpuMs(RUSAGE_CHILDREN) - childrenBefore;
    if (windows) {
        // The same server before and after, or the figure means nothing.
        const std::optional<double> serverAfter =
            server > 0 && PrefixWineServer(prefix).value_or(-1) == server ? ProcessCpuMs(server)
                                                                          : std::nullopt;
        if (serverBefore && serverAfter)
            *result.cpuMs += *serverAfter - *serverBefore;
        else
            result.cpuMs.reset();
    }

    const QByteArray output = uploader.readAllStandardOutput();
    if (uploader.exitStatus() != QProcess::NormalExit || uploader.exitCode() != 0) {
        std::fprintf(stderr, "vandrel-upload ended with status %d:\n%s", uploader.exitCode(),
                     output.constData());
        return std::nullopt;
    }
    for (const auto& sim : sims) {
        if (sim->RecordsSeen() != records || !sim->EndRecordSeen()) {
            std::fprintf(stderr, "a Pod saw %d records of %d\n", sim->RecordsSeen(), records);
            return std::nullopt;
        }
    }
    return result;
}

// A positive number given as `name`, if given; false when it is there but not one.
bool TakeNumber(QStringList& args, const char* name, int& target)
{
    QString text;
    if (!TakeOption(args, QString::fromLatin1(name), text))
        return !args.contains(QString::fromLatin1(name));
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number <= 0)
        return false;
    target = number;
    return true;
}

const char* verdict(bool met)
{
    return met ? "ok" : "MISSED";
}

// What a file costs to read: the most memory --check takes for 16 MiB of blank lines. Run before
// any other child, since the children's maximum resident set size is that of the largest.
bool printCheckMemory(const QTemporaryDir& folder)
{
    constexpr std::size_t kFileBytes = 16 * 1024 * 1024;
    const QString path = folder.filePath(QStringLiteral("blank.hex"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QByteArray(static_cast<qsizetype>(kFileBytes), '\n')) !=
                static_cast<qint64>(kFileBytes))
            return false;
    }
    QProcess check;
    check.start(QStringLiteral(UPLOADER_PROGRAM), {QStringLiteral("--check"), path});
    if (!check.waitForFinished(120000))
        return false;
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const double mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const double times = mib / (static_cast<double>(kFileBytes) / (1024.0 * 1024.0));
    std::printf("--check of 16 MiB of blank lines: %.0f MiB at most resident = %.1f x the file "
                "(target <= 4) %s\n",
                mib, times, verdict(times <= 4.0));
    std::fflush(stdout);
    QFile::remove(path);
    return true;
}

// What the upload of that file costs, with one record after its blank lines: the peak of the
// uploader and of the worker that uploads to the one Pod.
bool printUploadMemory(const Config& config, const QTemporaryDir& folder)
{
    const QString path = folder.filePath(QStringLiteral("blank-record.hex"));
    const std::vector<std::string> lines = MakeImage(1);
    const std::string records = lines.front() + "\n" + lines.back() + "\n";
    // 16 MiB in all, the most a firmware file may be.
    const std::size_t kBlankBytes = 16 * 1024 * 1024 - records.size();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QByteArray(static_cast<qsizetype>(kBlankBytes), '\n')) !=
                static_cast<qint64>(kBlankBytes))
            return false;
        file.write(records.c_str());
    }
    const double fileMib = static_cast<double>(QFileInfo(path).size()) / (1024.0 * 1024.0);
    std::map<long, long> peaks;
    if (!Run(config, 1, path, 1, false, &peaks))
        return false;
    QFile::remove(path);
    std::vector<double> mibs;
    for (const auto& [pid, kib] : peaks)
        mibs.push_back(static_cast<double>(kib) / 1024.0);
    const double largest = mibs.empty() ? 0 : *std::max_element(mibs.begin(), mibs.end());
    std::printf("upload of 16 MiB of blank lines and a record: %zu processes, at most resident",
                mibs.size());
    for (const double mib : mibs)
        std::printf(" %.0f", mib);
    std::printf(" MiB; the largest = %.1f x the file (target <= 3) %s\n", largest / fileMib,
                verdict(largest / fileMib <= 3.0));
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    Config config;
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const bool numbersOk = TakeNumber(args, "--kib", config.kib) &&
                           TakeNumber(args, "--baud", config.baud) &&
                           TakeNumber(args, "--pods", config.pods);
    TakeOption(args, QStringLiteral("--windows"), config.windowsProgram);
    if (!numbersOk || !args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_uploader [--kib N] [--baud N] [--pods N] "
                             "[--windows EXE]\n");
        return 2;
    }
    if (!config.windowsProgram.isEmpty() && (qEnvironmentVariableIsEmpty("VANDREL_WINE") ||
                                             qEnvironmentVariableIsEmpty("WINEPREFIX"))) {
        std::fprintf(stderr, "--windows needs VANDREL_WINE and WINEPREFIX (scripts/wine-env.sh)\n");
        return 2;
    }

    QTemporaryDir folder;
    if (!printCheckMemory(folder) || !printUploadMemory(config, folder))
        return 1;
    const std::vector<std::string> lines = MakeImage(config.kib);
    const QString image = folder.filePath(QStringLiteral("image.hex"));
    {
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (const std::string& line : lines)
            file.write((line + "\r\n").c_str());
    }
    const int records = static_cast<int>(lines.size()) - 1;
    bench::FloorInput floorInput;
    floorInput.baud = config.baud;
    floorInput.records = records;
    floorInput.recordBytes = bench::kRecordBytes;
    const double floor = bench::FloorMs(floorInput);

    std::printf("%d KiB in %d whole-line records at %d baud; floor %.0f ms; load %.2f\n",
                config.kib, records, config.baud, floor, LoadAverage());
    const bench::WaitFloor waitFloor = PrintWaitFloor(static_cast<int>(lines.front().size()));
    // The CPU of a record against the floor's: what the program adds to the protocol's own
    // writes and waits.
    const auto cpuAgainstFloor = [&](double cpuMs, int pods) {
        const double usPerRecord = 1000.0 * cpuMs / records / pods;
        char text[160];
        if (waitFloor.cpuUsPerRecord <= 0) {
            std::snprintf(text, sizeof text, "%.0f us a record (floor not measured)", usPerRecord);
        } else {
            const double times = usPerRecord / waitFloor.cpuUsPerRecord;
            std::snprintf(text, sizeof text,
                          "%.0f us a record = %.2f x the floor (goal <= %.2f) %s", usPerRecord,
                          times, kCpuToFloor, verdict(times <= kCpuToFloor));
        }
        return std::string(text);
    };
    const std::optional<RunResult> one = Run(config, 1, image, records, false);
    if (!one)
        return 1;
    const double oneRatio = one->wallMs / floor;
    std::printf("Linux, 1 Pod:    wall %8.0f ms  ratio to floor %.3f (goal <= %.2f) %s  CPU %6.0f "
                "ms = %.2f %% of a core, %s\n",
                one->wallMs, oneRatio, kWholeLineRatio, verdict(oneRatio <= kWholeLineRatio),
                *one->cpuMs, 100.0 * *one->cpuMs / one->wallMs,
                cpuAgainstFloor(*one->cpuMs, 1).c_str());
    std::fflush(stdout);

    const std::optional<RunResult> many = Run(config, config.pods, image, records, false);
    if (!many)
        return 1;
    const double ratio = many->wallMs / one->wallMs;
    std::printf("Linux, %d Pods:   wall %8.0f ms  against 1 Pod %.3f (goal <= 1.10) %s  CPU per "
                "Pod %.2f %% of a core, %s\n",
                config.pods, many->wallMs, ratio, verdict(ratio <= 1.10),
                100.0 * *many->cpuMs / many->wallMs / config.pods,
                cpuAgainstFloor(*many->cpuMs, config.pods).c_str());
    std::fflush(stdout);

    if (config.windowsProgram.isEmpty())
        return 0;
    const std::optional<RunResult> windows = Run(config, 1, image, records, true);
    if (!windows)
        return 1;
    const double windowsRatio = windows->wallMs / floor;
    std::printf("Windows (Wine), 1 Pod: wall %8.0f ms  ratio to floor %.3f (goal <= 1.10) %s  ",
                windows->wallMs, windowsRatio, verdict(windowsRatio <= 1.10));
    if (!windows->cpuMs) {
        // Without it only the program's own processes would count: a figure that looks good and
        // is not.
        std::printf("CPU not measured: no single wineserver of WINEPREFIX's own ran from start to "
                    "end (scripts/wine-env.sh starts one)\n");
        return 0;
    }
    // Wine's floor for the same waits needs a Windows program of its own; this run does not
    // measure it, so the share is given without a verdict against it.
    std::printf("CPU %.0f ms = %.2f %% of a core (its processes and its prefix's wineserver; "
                "goal: <= 1.2 x Wine's floor, not measured here)\n",
                *windows->cpuMs, 100.0 * *windows->cpuMs / windows->wallMs);
    return 0;
}
