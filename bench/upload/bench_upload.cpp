// bench_upload: whole firmware uploads through the Pod simulator over a pseudo-terminal, timed
// against the floor that the protocol itself sets, with the process's CPU time.
//
//   bench_upload [--mode whole-line|per-byte] [--baud 9600|57600|...] [--details shown|hidden]
//                [--kib N] [--quick]
//
// Without options it runs every combination of the two modes (32 KiB in whole-line mode,
// 4 KiB in per-byte mode), 9600 and 57600 baud, and the details panes hidden and shown.
// --quick runs 1/8 of those sizes. The figures to watch: wall / floor <= 1.10 and
// CPU / wall <= 0.05.

#include "BenchCpu.h"
#include "BenchFloor.h"
#include "BenchImage.h"
#include "BenchOptions.h"
#include "BenchPort.h"
#include "PodSimulator.h"
#include "Pty.h"
#include "app/MainWindow.h"
#include "common/ByteText.h"
#include "upload/HexImage.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <cstring>
#include <optional>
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
};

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

// What the program's own bytes would take on a real wire, printed beside the floor ("host
// wire") but not counted (see BenchFloor.h). At 9600 baud a whole-line record of 47 characters
// takes 49 ms on a real wire, more than its two silence windows.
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
    podsim::Pty pty;
    if (!bench::MapPty(ports, kPort, pty))
        return std::nullopt;

    const std::string version = config.perByte ? "2F" : "30";
    podsim::PodOptions options;
    options.versionReply = version;
    options.startInProgramMode = true;
    options.baud = config.baud;
    podsim::PodSimulator pod(pty, options);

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

    RunResult run;
    run.records = static_cast<int>(lines.size()) - 1;
    run.floorMs = FloorMs(config, options, lines, version);
    run.hostWireMs = HostWireMs(config, lines);
    const double cpuBefore = CpuMs(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    run.result = session.UploadHexFile(path.toStdString(), false);
    run.wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    run.cpuMs = CpuMs(RUSAGE_SELF) - cpuBefore;
    connectButton->click();
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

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

    std::printf("%-10s %6s %7s %5s %7s %10s %10s %6s %9s %10s %6s\n", "mode", "baud", "details",
                "KiB", "records", "wall ms", "floor ms", "ratio", "CPU ms", "host wire",
                "CPU/wall");
    bool allMet = true;
    for (const RunConfig& config : runs) {
        const std::optional<RunResult> run = RunOnce(config, ports, folder);
        if (!run)
            return 1;
        const double ratio = run->wallMs / run->floorMs;
        const double cpuShare = run->cpuMs / run->wallMs;
        const bool met = run->result == 1 && ratio <= 1.10 && cpuShare <= 0.05;
        allMet = allMet && met;
        std::printf("%-10s %6d %7s %5d %7d %10.0f %10.0f %6.3f %9.0f %10.0f %6.3f%s\n",
                    config.perByte ? "per-byte" : "whole-line", config.baud,
                    config.details ? "shown" : "hidden", config.kib, run->records, run->wallMs,
                    run->floorMs, ratio, run->cpuMs, run->hostWireMs, cpuShare,
                    run->result == 1 ? (met ? "" : "  (target missed)") : "  (upload failed)");
        std::fflush(stdout);
    }
    return allMet ? 0 : 1;
}
