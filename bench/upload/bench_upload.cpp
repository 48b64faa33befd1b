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
#include "BenchImage.h"
#include "BenchOptions.h"
#include "BenchPort.h"
#include "PodSimulator.h"
#include "Pty.h"
#include "app/MainUnit.h"
#include "common/ByteText.h"
#include "upload/HexImage.h"
#include "upload/UploadAdapters.h"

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

// --- the floor -----------------------------------------------------------------------------
//
// What no implementation of this protocol can beat on this line, in ms:
//
//   floor = read(3) + read(2)                     the Pod's ">" CR LF and its version reply
//         + records x 2 x 21                      two silence windows per data record; each
//                                                 ends only when more than 20 ms have passed,
//                                                 21 ms on the 1 ms clock the waits run on
//         + [per-byte] records x (read(6) + (n - 1) x 25)
//                                                 the echoes: the first one of a record needs
//                                                 only its wire time and the 5 ms read-interval
//                                                 timeout (a poll tick may fall right then),
//                                                 every further one a whole 25 ms poll tick:
//                                                 an echo reaches the engine only at a tick,
//                                                 the next byte goes out only then, and the
//                                                 poll timer restarts with every chunk
//         + read(7)                               the final checksum reply "(" + 4 + CR LF
//         + 10001 (per-byte) or 334 (whole-line)  the pause after it (limit + 1 ms)
//         + burn + 5                              the Pod's own pacing: "PROGRAMMING", the
//                                                 progress dots one interval apart and "DONE"
//                                                 CR LF, or their wire time if that is longer
//
//   read(n) = wire(n) + 5 ms: a read completes 5 ms after the last byte of a burst.
//   wire(n) = n characters x 10 bits (start, 7 data, parity, stop) / baud.
//
// Only the Pod's side of a pseudo-terminal is paced at the baud rate (the simulator does that);
// what the program writes arrives at once. On a real line the program's own bytes would take
// their wire time too: that figure is printed beside the floor ("host wire") but not counted,
// since this setup cannot show it. (At 9600 baud a whole-line record of 47 characters takes
// 49 ms on a real wire, more than its two silence windows.)
double WireMs(double chars, int baud)
{
    return chars * 10.0 * 1000.0 / baud;
}
double ReadMs(double chars, int baud)
{
    return WireMs(chars, baud) + 5.0;
}

double FloorMs(const RunConfig& config, const podsim::PodOptions& pod,
               const std::vector<std::string>& lines, const std::string& version)
{
    const auto records = static_cast<double>(lines.size() - 1);
    double floor =
        ReadMs(3, config.baud) + ReadMs(static_cast<double>(version.size()), config.baud);
    floor += records * 2 * 21.0;
    if (config.perByte)
        floor += records * (ReadMs(6, config.baud) + (kRecordBytes - 1) * 25.0);
    floor += ReadMs(7, config.baud);
    floor += config.perByte ? 10001.0 : 334.0;
    const double burnChars = 11.0 + pod.burnDots + 6.0;
    floor += std::max(static_cast<double>(pod.burnDots) * pod.burnIntervalMs,
                      WireMs(burnChars, config.baud)) +
             5.0;
    return floor;
}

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
    return WireMs(chars, config.baud);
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
    TMainForm form;
    form.show();
    QCoreApplication::processEvents();
    if (form.DetailsShown() != config.details)
        form.BtnDetails->click();
    form.PortEdit->setText(QString::number(kPort));
    form.BaudCombo->setEditText(QString::number(config.baud));
    form.ConnectButton->click();
    if (!form.PodLink->IsConnected()) {
        std::fprintf(stderr, "cannot connect: %s\n", form.PodLink->ConnectErrorText().c_str());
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
    run.result = form.UploadHexFile(path.toStdString(), false, PumpEvents);
    run.wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    run.cpuMs = CpuMs(RUSAGE_SELF) - cpuBefore;
    form.ConnectButton->click();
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
