// bench_upload: whole firmware uploads through the Pod simulator over a pseudo-terminal, timed
// against the floor that the protocol itself sets, with the process's CPU time.
//
//   bench_upload [--mode whole-line|per-byte] [--baud 9600|57600|...] [--details shown|hidden]
//                [--kib N] [--quick]
//
// Without options it runs every combination of the two modes (32 KiB in whole-line mode,
// 4 KiB in per-byte mode), 9600 and 57600 baud, and the details panes hidden and shown.
// --quick runs 1/8 of those sizes. Each run is printed with its targets and "ok" or "MISSED":
//
//   ratio     wall / floor: <= 1.01 in whole-line mode, <= 1.02 in per-byte mode
//   CPU       the window's CPU time as a share of one core over the wall time; the simulator
//             runs as a process of its own (vandrel-podsim) and is not counted. In whole-line
//             mode it is set against this machine's floor, measured at the same time as the
//             upload (a process of its own that only writes a record's line, checksum and CR and
//             waits its two windows, for about as many records as the upload lasts): <= 1.5 x
//             the floor with the panes hidden, <= 3 x with them shown. A shared machine's load
//             changes from one minute to the next, and so does what a wake-up costs; the floor
//             measured beside each upload pays the same. Per-byte mode has no floor measured:
//             its CPU is printed, not judged
//   paints/s  how often each pane's text area was painted: <= 5 a second, the panes' throttle
//
// and, for every mode and rate run both ways, what showing the panes adds to the ratio:
// <= 0.005.

#include "BenchCpu.h"
#include "BenchFloor.h"
#include "BenchImage.h"
#include "BenchOptions.h"
#include "BenchPlatform.h"
#include "PodSimulator.h"
#include "TestConfig.h"
#include "app/MainWindow.h"
#include "common/ByteText.h"
#include "upload/HexImage.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

using namespace vandrel;
using bench::CpuMs;
using bench::kRecordBytes;
using bench::MakeImage;
using bench::TakeOption;

namespace {

constexpr unsigned kPort = 9;

struct RunConfig
{
    bool perByte = false;
    int baud = 9600;
    bool details = false;
    int kib = 32;
};

struct RunResult
{
    int result = 0;
    double wallMs = 0;
    double floorMs = 0;
    double cpuMs = 0;
    double hostWireMs = 0;
    int records = 0;
    // The floor measured while the upload ran, of one core; negative when not measured.
    double floorShare = -1;
    // The most paint events either pane's text area had.
    int paints = 0;
};

// Counts the paint events of the objects it filters.
class PaintCounter : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++counts[watched];
        return false;
    }
    int Most() const
    {
        int most = 0;
        for (const auto& [object, count] : counts)
            most = std::max(most, count);
        return most;
    }

    std::map<QObject*, int> counts;
};

struct Target
{
    double ratio = 0;
    // Of one core; empty when not judged.
    std::optional<double> cpuShare;
};

constexpr double kHiddenTimesFloor = 1.5;
constexpr double kShownTimesFloor = 3.0;

// `floorShare`: this machine's floor for whole-line records, negative when not measured.
Target TargetFor(const RunConfig& config, double floorShare)
{
    Target target{config.perByte ? 1.02 : 1.01, std::nullopt};
    if (!config.perByte && floorShare >= 0)
        target.cpuShare = (config.details ? kShownTimesFloor : kHiddenTimesFloor) * floorShare;
    return target;
}

// How the benchmark runs the floor beside an upload, and what a floor record takes: its two
// 21 ms windows and a little.
constexpr const char* kFloorOption = "--floor";
constexpr double kFloorRecordMs = 43.0;

constexpr double kMostPaintsPerSecond = 5.0;
constexpr double kShownRatioMargin = 0.005;

const char* Verdict(bool met)
{
    return met ? "ok" : "MISSED";
}

double FloorMs(const RunConfig& config, const podsim::PodOptions& pod,
               const std::vector<std::string>& lines, const std::string& version)
{
    bench::FloorInput in;
    in.perByte = config.perByte;
    in.baud = config.baud;
    in.records = static_cast<int>(lines.size()) - 1;
    in.recordBytes = kRecordBytes;
    in.versionChars = static_cast<int>(version.size());
    in.burnDots = pod.burnDots;
    in.burnIntervalMs = pod.burnIntervalMs;
    return bench::FloorMs(in);
}

// What all the program's own bytes take on the wire, printed beside the floor ("host wire").
// The floor counts only the part that paces the records (see BenchFloor.h): at 9600 baud a
// whole-line record and its checksum and CR, 46 characters, take 48 ms, more than its two
// silence windows.
double HostWireMs(const RunConfig& config, const std::vector<std::string>& lines)
{
    double chars = 2; // "|", "V"
    for (const std::string& line : lines) {
        if (line == kEndRecord)
            break;
        chars += config.perByte ? 9.0 + 2.0 * kRecordBytes + 2.0 + 1.0
                                : static_cast<double>(line.size()) + 2.0 + 1.0;
    }
    chars += 11 + 6; // the end record, the start command and its CR
    return bench::WireMs(chars, config.baud);
}

// --- one run -------------------------------------------------------------------------------

std::optional<RunResult> RunOnce(const RunConfig& config, test::TestConfig& ports,
                                 const QString& folder)
{
    const std::string version = config.perByte ? "2F" : "30";
    podsim::PodOptions options;
    options.versionReply = version;
    options.startInProgramMode = true;
    options.baud = config.baud;
    // The simulator in a process of its own, so that this process's CPU time is the window's.
    QProcess pod;
    pod.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pod.start(QStringLiteral(PODSIM_PROGRAM),
              {QStringLiteral("--pod-version"), QString::fromStdString(version),
               QStringLiteral("--program-mode"), QStringLiteral("--baud"),
               QString::number(config.baud)});
    if (!pod.waitForStarted() || !pod.waitForReadyRead(10'000) || !pod.canReadLine()) {
        std::fprintf(stderr, "the simulator did not start: %s\n", PODSIM_PROGRAM);
        return std::nullopt;
    }
    ports.MapPort(kPort, QString::fromLocal8Bit(pod.readLine()).trimmed().toStdString());
    const struct Stop
    {
        QProcess& process;
        ~Stop()
        {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
        }
    } stop{pod};

    const std::vector<std::string> lines = MakeImage(config.kib);
    const QString path = folder + QStringLiteral("/image-%1.hex").arg(config.kib);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return std::nullopt;
        for (const std::string& line : lines)
            file.write((line + "\r\n").c_str());
    }

    // The real main window, drawn by the offscreen platform: appending to its panes and
    // repainting them cost what they cost in the program.
    MainWindow form;
    form.show();
    QCoreApplication::processEvents();
    PodSession& session = form.Session();
    if (session.DetailsShown() != config.details)
        form.findChild<QPushButton*>(QStringLiteral("BtnDetails"))->click();
    form.findChild<QLineEdit*>(QStringLiteral("PortEdit"))->setText(QString::number(kPort));
    form.findChild<QComboBox*>(QStringLiteral("BaudCombo"))
        ->setEditText(QString::number(config.baud));
    QPushButton* connectButton = form.findChild<QPushButton*>(QStringLiteral("ConnectButton"));
    connectButton->click();
    if (!session.Link().IsConnected()) {
        std::fprintf(stderr, "cannot connect: %s\n", session.Link().ConnectErrorText().c_str());
        return std::nullopt;
    }

    // Let the window settle before the clock starts.
    QCoreApplication::processEvents();
    PaintCounter paints;
    for (const char* name : {"SentMemo", "ReceivedMemo"}) {
        if (auto* pane = form.findChild<QPlainTextEdit*>(QString::fromLatin1(name)))
            pane->viewport()->installEventFilter(&paints);
    }

    RunResult run;
    run.records = static_cast<int>(lines.size()) - 1;
    run.floorMs = FloorMs(config, options, lines, version);
    run.hostWireMs = HostWireMs(config, lines);
    // The floor beside the upload, in a process of its own, for about as long.
    QProcess floor;
    if (!config.perByte) {
        const int records = std::max(16, static_cast<int>(run.floorMs / kFloorRecordMs));
        floor.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(kFloorOption), QString::number(records),
                     QString::number(static_cast<int>(lines.front().size()))});
        floor.waitForStarted();
    }
    const double cpuBefore = CpuMs(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    run.result = session.UploadHexFile(path.toStdString(), false);
    run.wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    run.cpuMs = CpuMs(RUSAGE_SELF) - cpuBefore;
    run.paints = paints.Most();
    // It may have ended already, while the upload pumped the loop.
    if (floor.state() != QProcess::NotRunning)
        floor.waitForFinished(60'000);
    if (!config.perByte && floor.state() == QProcess::NotRunning &&
        floor.exitStatus() == QProcess::NormalExit && floor.exitCode() == 0)
        run.floorShare = floor.readAllStandardOutput().trimmed().toDouble();
    else if (!config.perByte)
        std::fprintf(stderr, "the floor beside the upload could not be measured: the one "
                             "measured first is used\n");
    connectButton->click();
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    // The floor on its own: bench_upload --floor RECORDS LINE_CHARS prints its share of a core.
    if (argc == 4 && std::strcmp(argv[1], kFloorOption) == 0) {
        const bench::WaitFloor floor =
            bench::MeasureWaitFloor(std::atoi(argv[2]), std::atoi(argv[3]));
        std::printf("%.6f\n", floor.share);
        return floor.share < 0 ? 1 : 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bench::QtLoopServices services;

    // The port map lives in a configuration folder of the benchmark's own, beside the images.
    test::TestConfig ports;
    const QString folder = QString::fromStdString(ports.Folder("images"));

    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    QString mode, baud, details, kib;
    const bool haveMode = TakeOption(args, QStringLiteral("--mode"), mode);
    const bool haveBaud = TakeOption(args, QStringLiteral("--baud"), baud);
    const bool haveDetails = TakeOption(args, QStringLiteral("--details"), details);
    const bool haveKib = TakeOption(args, QStringLiteral("--kib"), kib);
    const bool quick = args.removeAll(QStringLiteral("--quick")) > 0;
    if (!args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_upload [--mode whole-line|per-byte] [--baud N] "
                             "[--details shown|hidden] [--kib N] [--quick]\n");
        return 2;
    }

    std::vector<RunConfig> runs;
    for (const bool perByte : {false, true}) {
        if (haveMode && perByte != (mode == QLatin1String("per-byte")))
            continue;
        for (const int rate : {9600, 57600}) {
            if (haveBaud && rate != baud.toInt())
                continue;
            for (const bool shown : {false, true}) {
                if (haveDetails && shown != (details == QLatin1String("shown")))
                    continue;
                RunConfig config;
                config.perByte = perByte;
                config.baud = rate;
                config.details = shown;
                config.kib = haveKib ? kib.toInt() : (perByte ? 4 : 32);
                if (quick && !haveKib)
                    config.kib = std::max(1, config.kib / 8);
                runs.push_back(config);
            }
        }
    }
    if (haveBaud && runs.empty()) {
        // A rate outside the usual pair.
        for (const bool perByte : {false, true}) {
            if (haveMode && perByte != (mode == QLatin1String("per-byte")))
                continue;
            for (const bool shown : {false, true}) {
                if (haveDetails && shown != (details == QLatin1String("shown")))
                    continue;
                runs.push_back(
                    {perByte, baud.toInt(), shown, haveKib ? kib.toInt() : (perByte ? 4 : 32)});
            }
        }
    }

    const double floorShare =
        bench::WaitFloorShare(128, static_cast<int>(MakeImage(1).front().size()));
    if (floorShare < 0)
        std::printf("this machine's floor: could not be measured (no CPU goal judged)\n");
    else
        std::printf("this machine's floor: %.2f %% of a core for a process that only writes a "
                    "record's line, checksum and CR and waits its two 21 ms windows (measured "
                    "again beside each upload: \"floor %%\")\n",
                    100.0 * floorShare);
    std::printf("%-10s %6s %7s %5s %7s %9s %9s %6s %7s %9s %6s %8s %8s\n", "mode", "baud",
                "details", "KiB", "records", "wall ms", "floor ms", "ratio", "CPU ms", "host wire",
                "CPU %", "floor %", "paints/s");
    bool allMet = true;
    // The ratio of each mode and rate with the panes hidden and shown, as far as run.
    std::map<std::pair<bool, int>, std::pair<std::optional<double>, std::optional<double>>> ratios;
    for (const RunConfig& config : runs) {
        const std::optional<RunResult> run = RunOnce(config, ports, folder);
        if (!run)
            return 1;
        // The floor measured beside this upload; the first one when that failed.
        const double floorNow = run->floorShare >= 0 ? run->floorShare : floorShare;
        const Target target = TargetFor(config, floorNow);
        const double ratio = run->wallMs / run->floorMs;
        const double cpuShare = run->cpuMs / run->wallMs;
        const double paintsPerSecond = run->paints * 1000.0 / run->wallMs;
        const bool ratioMet = ratio <= target.ratio;
        const bool cpuMet = !target.cpuShare || cpuShare <= *target.cpuShare;
        const bool paintsMet = paintsPerSecond <= kMostPaintsPerSecond;
        allMet = allMet && run->result == 1 && ratioMet && cpuMet && paintsMet;
        auto& pair = ratios[{config.perByte, config.baud}];
        (config.details ? pair.second : pair.first) = ratio;
        std::printf("%-10s %6d %7s %5d %7d %9.0f %9.0f %6.3f %7.0f %9.0f %6.2f %8s %8.1f",
                    config.perByte ? "per-byte" : "whole-line", config.baud,
                    config.details ? "shown" : "hidden", config.kib, run->records, run->wallMs,
                    run->floorMs, ratio, run->cpuMs, run->hostWireMs, 100.0 * cpuShare,
                    floorNow >= 0 && !config.perByte
                        ? QByteArray::number(100.0 * floorNow, 'f', 2).constData()
                        : "-",
                    paintsPerSecond);
        if (run->result != 1)
            std::printf("  (upload failed)");
        std::printf("  ratio <= %.2f %s, ", target.ratio, Verdict(ratioMet));
        if (target.cpuShare)
            std::printf("CPU <= %g x floor = %.2f %% %s, ",
                        config.details ? kShownTimesFloor : kHiddenTimesFloor,
                        100.0 * *target.cpuShare, Verdict(cpuMet));
        else
            std::printf("CPU not judged (no floor), ");
        std::printf("paints <= %.0f/s %s\n", kMostPaintsPerSecond, Verdict(paintsMet));
        std::fflush(stdout);
    }
    for (const auto& [key, pair] : ratios) {
        if (!pair.first || !pair.second)
            continue;
        const double added = *pair.second - *pair.first;
        const bool met = added <= kShownRatioMargin;
        allMet = allMet && met;
        std::printf("%-10s %6d  the panes shown add %+.3f to the ratio (target <= %.3f) %s\n",
                    key.first ? "per-byte" : "whole-line", key.second, added, kShownRatioMargin,
                    Verdict(met));
    }
    return allMet ? 0 : 1;
}
