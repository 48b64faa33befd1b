// bench_uploader: the same firmware image into one Pod and into four Pods at once, each Pod
// simulated on a pseudo-terminal of its own and paced at the baud rate, through vandrel-upload
// run as a process, as on a production line.
//
//   bench_uploader [--kib N] [--baud N] [--pods N]
//
// Defaults: a 32 KiB image in 16-byte records, whole-line mode, 57600 baud, 4 Pods. Printed:
// the wall time of one Pod and of all of them, their ratio (the target: at most 1.10, since
// the ports must not slow each other down), and the CPU that the uploader and its workers
// took together, as a share of one core over the wall time (the target: under 5 %).

#include "BenchCpu.h"
#include "BenchImage.h"
#include "BenchOptions.h"
#include "PodSimulator.h"
#include "Pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace vandrel;
using bench::CpuMs;
using bench::MakeImage;
using bench::TakeOption;

namespace {

struct Config
{
    int kib = 32;
    int baud = 57600;
    int pods = 4;
};

struct RunResult
{
    double wallMs = 0;
    double cpuMs = 0;
};

std::optional<RunResult> Run(const Config& config, int pods, const QString& image, int records)
{
    std::vector<std::unique_ptr<podsim::Pty>> ptys;
    std::vector<std::unique_ptr<podsim::PodSimulator>> sims;
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-b"), QString::number(config.baud)};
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
        sims.push_back(std::make_unique<podsim::PodSimulator>(*pty, options));
        arguments << QStringLiteral("-p") << QString::fromStdString(pty->SlavePath());
        ptys.push_back(std::move(pty));
    }
    arguments << image;

    QProcess uploader;
    uploader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&uploader, &QProcess::finished, &loop, &QEventLoop::quit);
    // What the processes this one has started and waited for use: the uploader, and through it
    // its workers, which it waits for too.
    const double cpuBefore = CpuMs(RUSAGE_CHILDREN);
    QElapsedTimer wall;
    wall.start();
    uploader.start(QStringLiteral(UPLOADER_PROGRAM), arguments);
    if (!uploader.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", UPLOADER_PROGRAM);
        return std::nullopt;
    }
    loop.exec();
    RunResult result;
    result.wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
    result.cpuMs = CpuMs(RUSAGE_CHILDREN) - cpuBefore;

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
    if (!numbersOk || !args.isEmpty()) {
        std::fprintf(stderr, "usage: bench_uploader [--kib N] [--baud N] [--pods N]\n");
        return 2;
    }

    QTemporaryDir folder;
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

    std::printf("%d KiB in %d whole-line records at %d baud\n", config.kib, records, config.baud);
    const std::optional<RunResult> one = Run(config, 1, image, records);
    if (!one)
        return 1;
    std::printf("1 Pod:   wall %8.0f ms   CPU %6.0f ms (%.2f %% of one core)\n", one->wallMs,
                one->cpuMs, 100.0 * one->cpuMs / one->wallMs);
    std::fflush(stdout);
    const std::optional<RunResult> many = Run(config, config.pods, image, records);
    if (!many)
        return 1;
    std::printf("%d Pods:  wall %8.0f ms   CPU %6.0f ms (%.2f %% of one core)\n", config.pods,
                many->wallMs, many->cpuMs, 100.0 * many->cpuMs / many->wallMs);
    const double ratio = many->wallMs / one->wallMs;
    const double share = 100.0 * many->cpuMs / many->wallMs;
    std::printf("ratio %d Pods / 1 Pod: %.3f (target <= 1.10) %s\n", config.pods, ratio,
                ratio <= 1.10 ? "ok" : "MISSED");
    std::printf("CPU of all workers, %d Pods: %.2f %% of one core (target < 5 %%) %s\n",
                config.pods, share, share < 5.0 ? "ok" : "MISSED");
    return 0;
}
