// bench_uploader: vandrel-upload run as a process, as on a production line, with each Pod
// simulated on a pseudo-terminal of its own and paced at the baud rate:
//
// - one Pod: the wall time against the floor the protocol sets (BenchFloor.h), and the CPU the
//   upload took as a share of one core;
// - several Pods at once: their wall time against one Pod's (the ports must not slow each
//   other down), and the CPU per Pod;
// - with --windows EXE, the same one-Pod upload with vandrel-upload.exe under Wine, in the same
//   run: the Windows program against the same floor, and its CPU against Wine's floor.
//   VANDREL_WINE and WINEPREFIX name the Wine and its prefix (scripts/wine-env.sh sets both);
//   the Pod is COM20 there.
//
//   bench_uploader [--kib N] [--baud N] [--pods N] [--program PATH]
//                  [--windows EXE [--windows-floor EXE]]
//
// Defaults: a 32 KiB image in 16-byte records, whole-line mode, 57600 baud, 4 Pods, the build's
// vandrel-upload (--program: another one, an older build to compare with), and Wine's floor
// program wine_wait_floor.exe of the same Windows build as EXE.
//
// CPU is what the uploader's process and the workers it waited for spent (getrusage of the
// children), so that other work on the machine does not count. It is set against this machine's
// floor (BenchCpu.h: WaitFloorRun), the CPU a process takes that does nothing but the protocol's
// writes and waits, run alongside each upload (a process of it per Pod) so that both see the same
// machine: on a VM the cost of a wake-up changes with the load from one minute to the next.
//
// Under Wine the CPU is that of the program's processes, the worker that Wine detaches from them
// included, of the prefix's other processes and of its own wineserver, which does part of every
// system call of a Windows program (BenchWine.h; other prefixes' servers are left out). Wine's
// floor is wine_wait_floor.exe, a Windows program doing only the records' writes and waits in the
// same prefix, counted the same way; it cannot share the server with the upload, so it runs
// before and after it, and a floor that changed meanwhile gives no verdict. A part that cannot be
// counted gives no figure at all, and the exit status is 1.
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
#include "BenchWine.h"
#include "Pty.h"
#include "QtPodSimulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vandrel;
using bench::CpuMs;
using bench::MakeImage;
using bench::TakeOption;

namespace {

constexpr int kWindowsPort = 20;
constexpr int kWineFloorPort = 30;
// How far Wine's floor before the upload and after it may differ for their mean to be the floor
// of the upload between them.
constexpr double kWineFloorSpread = 1.25;
// The CPU a record may take under Wine against Wine's floor.
constexpr double kWineCpuToFloor = 1.2;
// What a whole-line upload may take against the floor.
constexpr double kWholeLineRatio = 1.01;
// The CPU a record may take against the floor's (a process that only writes and waits).
constexpr double kCpuToFloor = 1.25;

struct Config
{
    int kib = 32;
    int baud = 57600;
    int pods = 4;
    QString program = QStringLiteral(UPLOADER_PROGRAM);
    QString windowsProgram;
    // Wine's floor program; by default wine_wait_floor.exe of the same Windows build.
    QString windowsFloor;
};

struct RunResult
{
    double wallMs = 0;
    // Empty under Wine when the prefix's own wineserver could not be measured.
    std::optional<double> cpuMs;
    // The floor measured alongside, a process of it per Pod, when asked for.
    bench::WaitFloor floor;
    // Under Wine: where the CPU went, or why it is not known.
    std::optional<bench::WineCpuAccount::Figures> wine;
    std::string problem;
};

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
// while they run (VmHWM keeps the peak, so a sample after it still sees it). With `floorLine`
// (its characters) the floor runs alongside the upload, a process for each Pod doing the records'
// writes and waits, and its CPU is not the uploader's.
std::optional<RunResult> Run(const Config& config, int pods, const QString& image, int records,
                             bool windows, std::map<long, long>* peaks = nullptr, int floorLine = 0)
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
    // worker is nobody's child: both are counted apart (BenchWine.h), for this prefix only.
    std::optional<bench::WineCpuAccount> account;
    if (windows)
        account.emplace(qEnvironmentVariable("WINEPREFIX").toStdString());
    const double childrenBefore = CpuMs(RUSAGE_CHILDREN);
    std::optional<bench::WaitFloorRun> floor;
    if (floorLine > 0)
        floor.emplace(pods, records, floorLine);
    QElapsedTimer wall;
    wall.start();
    if (windows)
        uploader.start(qEnvironmentVariable("VANDREL_WINE"),
                       QStringList{config.windowsProgram} + arguments);
    else
        uploader.start(config.program, arguments);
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
    // The uploader has been waited for once it has finished: its time is the children's now, and
    // so is the floor's once it has been waited for.
    if (floor)
        result.floor = floor->Finish();
    result.cpuMs = CpuMs(RUSAGE_CHILDREN) - childrenBefore - (floor ? floor->ReapedCpuMs() : 0);
    if (account) {
        result.wine = account->Finish();
        result.cpuMs.reset();
        if (result.wine)
            result.cpuMs = result.wine->TotalMs();
        else
            result.problem = account->Problem();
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

// Wine's floor: wine_wait_floor, a Windows program that does only a record's 3 writes and 2
// waits, for `records` records on a pseudo-terminal drained here, under the same Wine and in the
// same prefix as the uploader, and counted as the uploader is (BenchWine.h).
struct WineFloor
{
    std::optional<double> usPerRecord;
    bench::WineCpuAccount::Figures figures;
    std::string problem;
};

WineFloor RunWineFloor(const QString& program, int records, int lineChars)
{
    WineFloor floor;
    if (!QFileInfo::exists(program)) {
        floor.problem = "no " + program.toStdString() + " (scripts/build-windows.sh builds it)";
        return floor;
    }
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        floor.problem = "no pseudo-terminal";
        return floor;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    const std::string prefix = qEnvironmentVariable("WINEPREFIX").toStdString();
    const std::filesystem::path link =
        std::filesystem::path(prefix) / "dosdevices" / ("com" + std::to_string(kWineFloorPort));
    std::error_code ignored;
    std::filesystem::remove(link, ignored);
    std::filesystem::create_symlink(::ttyname(slave), link, ignored);
    // This side keeps the slave open, so that the master reads nothing but what is written.
    std::atomic<bool> done{false};
    std::thread drain([&done, master] {
        pollfd input{master, POLLIN, 0};
        char buffer[4096];
        while (!done) {
            if (::poll(&input, 1, 100) > 0 && ::read(master, buffer, sizeof buffer) < 0 &&
                errno != EINTR && errno != EAGAIN)
                return;
        }
    });
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    std::optional<bench::WineCpuAccount::Figures> figures;
    bench::WineCpuAccount account(prefix);
    process.start(qEnvironmentVariable("VANDREL_WINE"),
                  {program, QStringLiteral("COM%1").arg(kWineFloorPort), QString::number(records),
                   QString::number(lineChars)});
    const bool ran = process.waitForStarted() && process.waitForFinished(-1) &&
                     process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    figures = account.Finish();
    done = true;
    drain.join();
    ::close(master);
    ::close(slave);
    std::filesystem::remove(link, ignored);
    if (!ran) {
        floor.problem = "wine_wait_floor did not run to its end (status " +
                        std::to_string(process.exitCode()) + ")";
    } else if (!figures) {
        floor.problem = account.Problem();
    } else {
        floor.figures = *figures;
        floor.usPerRecord = 1000.0 * figures->TotalMs() / records;
    }
    return floor;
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
    TakeOption(args, QStringLiteral("--program"), config.program);
    TakeOption(args, QStringLiteral("--windows"), config.windowsProgram);
    TakeOption(args, QStringLiteral("--windows-floor"), config.windowsFloor);
    if (!numbersOk || !args.isEmpty()) {
        std::fprintf(stderr,
                     "usage: bench_uploader [--kib N] [--baud N] [--pods N] [--program PATH] "
                     "[--windows EXE [--windows-floor EXE]]\n");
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
    const int lineChars = static_cast<int>(lines.front().size());
    // The CPU of a record against the floor's, measured alongside: what the program adds to the
    // protocol's own writes and waits.
    const auto cpuAgainstFloor = [&](double cpuMs, int pods, const bench::WaitFloor& floor) {
        const double usPerRecord = 1000.0 * cpuMs / records / pods;
        char text[200];
        if (floor.cpuUsPerRecord <= 0) {
            std::snprintf(text, sizeof text, "%.0f us a record (floor not measured)", usPerRecord);
        } else {
            const double times = usPerRecord / floor.cpuUsPerRecord;
            std::snprintf(text, sizeof text,
                          "%.0f us a record = %.2f x the floor's %.0f us (goal <= %.2f) %s",
                          usPerRecord, times, floor.cpuUsPerRecord, kCpuToFloor,
                          verdict(times <= kCpuToFloor));
        }
        return std::string(text);
    };
    std::printf("the floor runs alongside each Linux upload: a process for each Pod that only "
                "writes a record's line, checksum and CR and waits its two 21 ms windows\n");
    const std::optional<RunResult> one = Run(config, 1, image, records, false, nullptr, lineChars);
    if (!one)
        return 1;
    const double oneRatio = one->wallMs / floor;
    std::printf("Linux, 1 Pod:    wall %8.0f ms  ratio to floor %.3f (goal <= %.2f) %s  CPU %6.0f "
                "ms = %.2f %% of a core, %s\n",
                one->wallMs, oneRatio, kWholeLineRatio, verdict(oneRatio <= kWholeLineRatio),
                *one->cpuMs, 100.0 * *one->cpuMs / one->wallMs,
                cpuAgainstFloor(*one->cpuMs, 1, one->floor).c_str());
    std::fflush(stdout);

    const std::optional<RunResult> many =
        Run(config, config.pods, image, records, false, nullptr, lineChars);
    if (!many)
        return 1;
    const double ratio = many->wallMs / one->wallMs;
    std::printf("Linux, %d Pods:   wall %8.0f ms  against 1 Pod %.3f (goal <= 1.10) %s  CPU per "
                "Pod %.2f %% of a core, %s\n",
                config.pods, many->wallMs, ratio, verdict(ratio <= 1.10),
                100.0 * *many->cpuMs / many->wallMs / config.pods,
                cpuAgainstFloor(*many->cpuMs, config.pods, many->floor).c_str());
    std::fflush(stdout);

    if (config.windowsProgram.isEmpty())
        return 0;
    const QString floorProgram =
        !config.windowsFloor.isEmpty()
            ? config.windowsFloor
            : QFileInfo(config.windowsProgram).absolutePath() +
                  QStringLiteral("/../../bench/uploader/windows/wine_wait_floor.exe");
    // Wine's floor cannot run alongside: it would share the prefix's server with the uploader.
    // It runs before and after instead, and their mean is the floor of the run between them
    // when the two agree.
    std::printf("load %.2f\n", LoadAverage());
    const WineFloor floorBefore = RunWineFloor(floorProgram, records, lineChars);
    const std::optional<RunResult> windows = Run(config, 1, image, records, true);
    if (!windows)
        return 1;
    const WineFloor floorAfter = RunWineFloor(floorProgram, records, lineChars);
    const double windowsRatio = windows->wallMs / floor;
    std::printf("Windows (Wine), 1 Pod: wall %8.0f ms  ratio to floor %.3f (goal <= 1.10) %s\n",
                windows->wallMs, windowsRatio, verdict(windowsRatio <= 1.10));
    const auto printFloor = [](const char* when, const WineFloor& wineFloor) {
        if (!wineFloor.usPerRecord) {
            std::printf("  Wine's floor %s: not measured: %s\n", when, wineFloor.problem.c_str());
            return;
        }
        const auto& f = wineFloor.figures;
        std::printf("  Wine's floor %s: %.0f us a record (its process %.0f ms, the prefix's other "
                    "processes %.0f ms, its wineserver %.0f ms)\n",
                    when, *wineFloor.usPerRecord, f.programMs, f.othersMs, f.serverMs);
    };
    printFloor("before", floorBefore);
    if (!windows->cpuMs) {
        // Without a part of it, what is left would be a figure that looks good and is not.
        std::printf("  uploader: CPU not measured: %s\n", windows->problem.c_str());
        printFloor("after", floorAfter);
        return 1;
    }
    const auto& w = *windows->wine;
    const double usPerRecord = 1000.0 * *windows->cpuMs / records;
    std::printf("  uploader: CPU %.0f ms = %.2f %% of a core, %.0f us a record (its processes %.0f "
                "ms, %.0f ms of it in the worker Wine detached; the prefix's other processes %.0f "
                "ms; its wineserver %.0f ms)\n",
                *windows->cpuMs, 100.0 * *windows->cpuMs / windows->wallMs, usPerRecord,
                w.programMs, w.detachedMs, w.othersMs, w.serverMs);
    printFloor("after", floorAfter);
    if (!floorBefore.usPerRecord || !floorAfter.usPerRecord) {
        std::printf("Windows (Wine), 1 Pod: CPU against Wine's floor not measured\n");
        return 1;
    }
    const double low = std::min(*floorBefore.usPerRecord, *floorAfter.usPerRecord);
    const double high = std::max(*floorBefore.usPerRecord, *floorAfter.usPerRecord);
    if (high > kWineFloorSpread * low) {
        std::printf("Windows (Wine), 1 Pod: CPU against Wine's floor not measured: the floor "
                    "changed by more than %.2f x during the run\n",
                    kWineFloorSpread);
        return 1;
    }
    const double wineFloor = (low + high) / 2;
    const double times = usPerRecord / wineFloor;
    std::printf("Windows (Wine), 1 Pod: CPU %.0f us a record = %.2f x Wine's floor of %.0f us "
                "(goal <= %.2f) %s\n",
                usPerRecord, times, wineFloor, kWineCpuToFloor, verdict(times <= kWineCpuToFloor));
    return 0;
}
