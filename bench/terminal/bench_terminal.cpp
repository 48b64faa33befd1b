// bench_terminal: a flood into the terminal window, as the user meets it. A device writes
// 1 MiB as fast as a pseudo-terminal takes it; the real TerminalWindow (drawn offscreen) receives
// it through TerminalLink and shows it in its history. Per display format it prints:
//
//   peak      the largest growth of the resident set while the flood is shown, per byte received
//   retained  the growth that remains once everything is shown, per byte received
//   trimmed   the same after the allocator has handed its free pages back (malloc_trim): what
//             the history really holds, without the heap's slack
//   stall     the longest the event loop went without running a 10 ms timer: how long the
//             window fails to answer
//   shown     how long until the last byte was in the history
//
//   bench_terminal [--format 0..3] [--payload crlf|lf|binary] [--kib N]
//
// Without --format it runs every format with the crlf payload (text lines ending CR LF, as a
// device's log), then the ASCII formats with the lf payload (lines ending LF only: in ASCII the
// whole flood is one endless line). Each run is a process of its own, so that one run's heap
// does not flatter the next. Targets: peak and retained at most 20 bytes per byte received in
// the hexadecimal formats, no stall of 100 ms or more.

#include "BenchOptions.h"
#include "BenchPort.h"
#include "Pty.h"
#include "terminal/HistoryEdit.h"
#include "terminal/TerminalWindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace vandrel;
using bench::TakeOption;

namespace {

constexpr unsigned kPort = 9;
constexpr int kProbeMs = 10;
// The history counts as complete once everything was delivered and it has not changed for
// this long.
constexpr int kSettledMs = 500;
constexpr int kWriteBlock = 4096;

const char* const kFormatNames[] = {"8-Bit ASCII", "8-Bit Hex", "7-Bit ASCII", "7-Bit Hex"};

// --- the process's memory ------------------------------------------------------------------

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when unknown.
long long StatusBytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stoll(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

// Starts the peak (VmHWM) afresh from the current resident set; false when the kernel refuses.
bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

void TrimHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// --- the flood -----------------------------------------------------------------------------

std::string MakePayload(const std::string& kind, std::size_t size)
{
    std::string bytes;
    bytes.reserve(size);
    if (kind == "binary") {
        std::mt19937 random(20260115);
        while (bytes.size() < size)
            bytes += static_cast<char>(random() & 0xFF);
        return bytes;
    }
    const std::string end = kind == "lf" ? "\n" : "\r\n";
    for (unsigned line = 0; bytes.size() < size; ++line) {
        char text[96];
        std::snprintf(text, sizeof text, "%07u The quick brown fox jumps over the lazy dog %s",
                      line, end.c_str());
        bytes += text;
    }
    bytes.resize(size);
    return bytes;
}

struct Result
{
    long long baseline = 0;
    long long peak = 0;
    long long retained = 0;
    long long trimmed = 0;
    qint64 longestStallMs = 0;
    qint64 shownMs = 0;
    std::size_t deliveries = 0;
    std::size_t largestDelivery = 0;
    int blocks = 0;
    bool peakFromKernel = false;
};

std::optional<Result> RunOnce(test::TestConfig& ports, int format, const std::string& payloadKind,
                              std::size_t size)
{
    podsim::Pty pty;
    if (!bench::MapPty(ports, kPort, pty))
        return std::nullopt;

    TerminalWindow form;
    auto* portEdit = form.findChild<QLineEdit*>(QStringLiteral("PortEdit"));
    auto* connectButton = form.findChild<QPushButton*>(QStringLiteral("ConnectButton"));
    auto* clearButton = form.findChild<QPushButton*>(QStringLiteral("Button1"));
    auto* mainRich = form.findChild<HistoryEdit*>(QStringLiteral("MainRich"));
    if (portEdit == nullptr || connectButton == nullptr || clearButton == nullptr ||
        mainRich == nullptr) {
        std::fprintf(stderr, "the terminal window lacks a control\n");
        return std::nullopt;
    }
    TerminalSession& session = form.Session();
    form.show();
    session.SetFormat(static_cast<DisplayFormat>(format));
    portEdit->setText(QString::number(kPort));
    connectButton->click();
    if (!session.IsConnected()) {
        std::fprintf(stderr, "cannot connect: %s\n", session.Link().ConnectErrorText().c_str());
        return std::nullopt;
    }

    Result result;
    QTextDocument& history = *mainRich->document();
    QElapsedTimer clock;
    clock.start();
    qint64 lastChange = 0;
    QObject::connect(&history, &QTextDocument::contentsChanged,
                     [&] { lastChange = clock.elapsed(); });
    std::size_t delivered = 0;
    const auto shown = session.Link().OnLine;
    session.Link().OnLine = [&](const std::string& text) {
        delivered += text.size();
        ++result.deliveries;
        result.largestDelivery = std::max(result.largestDelivery, text.size());
        shown(text);
    };
    auto settle = [&](qint64 ms) {
        const qint64 until = clock.elapsed() + ms;
        while (clock.elapsed() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };

    // Warm up: fonts, layout and the window's first drawing are not the flood's cost.
    pty.Write(MakePayload(payloadKind, 4096));
    while (delivered < 4096)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    settle(kSettledMs);
    clearButton->click();
    settle(kSettledMs);
    TrimHeap();
    delivered = 0;
    result.deliveries = 0;
    result.largestDelivery = 0;

    const std::string payload = MakePayload(payloadKind, size);
    result.baseline = StatusBytes("VmRSS");
    result.peakFromKernel = ResetPeak();
    long long sampledPeak = result.baseline;

    qint64 lastProbe = clock.elapsed();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        result.longestStallMs = std::max(result.longestStallMs, now - lastProbe);
        lastProbe = now;
        sampledPeak = std::max(sampledPeak, StatusBytes("VmRSS"));
    });

    const qint64 start = clock.elapsed();
    lastChange = start;
    probe.start();
    std::atomic<bool> written{false};
    std::thread device([&] {
        for (std::size_t at = 0; at < payload.size(); at += kWriteBlock)
            pty.Write(std::string_view(payload).substr(at, kWriteBlock));
        written = true;
    });
    while (!written || delivered < payload.size() || clock.elapsed() - lastChange < kSettledMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    probe.stop();
    device.join();

    result.shownMs = lastChange - start;
    result.peak = (result.peakFromKernel ? StatusBytes("VmHWM") : sampledPeak) - result.baseline;
    result.retained = StatusBytes("VmRSS") - result.baseline;
    TrimHeap();
    result.trimmed = StatusBytes("VmRSS") - result.baseline;
    result.blocks = history.blockCount();
    connectButton->click();
    return result;
}

void PrintHeader()
{
    std::printf("%-12s %-7s %10s %10s %10s %9s %9s %10s %12s %8s\n", "format", "payload",
                "peak B/B", "kept B/B", "trim B/B", "stall ms", "shown ms", "deliveries", "largest",
                "blocks");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a runtime folder of the user's own; a session without one gets a scratch one.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QApplication app(argc, argv);

    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    QString formatText, payload = QStringLiteral("crlf"), kibText = QStringLiteral("1024");
    const bool one = TakeOption(args, QStringLiteral("--format"), formatText);
    TakeOption(args, QStringLiteral("--payload"), payload);
    TakeOption(args, QStringLiteral("--kib"), kibText);
    const bool noHeader = args.removeAll(QStringLiteral("--no-header")) > 0;
    bool formatOk = true, kibOk = true;
    const int format = one ? formatText.toInt(&formatOk) : 0;
    const int kib = kibText.toInt(&kibOk);
    if (!args.isEmpty() || !formatOk || format < 0 || format > 3 || !kibOk || kib <= 0 ||
        !QStringList{"crlf", "lf", "binary"}.contains(payload)) {
        std::fprintf(stderr, "usage: bench_terminal [--format 0..3] [--payload crlf|lf|binary] "
                             "[--kib N]\n");
        return 2;
    }

    if (!one) {
        // Every run in a fresh process of its own.
        PrintHeader();
        std::fflush(stdout);
        const std::vector<std::pair<int, QString>> runs = {{0, "crlf"}, {1, "crlf"}, {2, "crlf"},
                                                           {3, "crlf"}, {0, "lf"},   {2, "lf"}};
        for (const auto& [runFormat, runPayload] : runs) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--format"), QString::number(runFormat),
                         QStringLiteral("--payload"), runPayload, QStringLiteral("--kib"), kibText,
                         QStringLiteral("--no-header")});
            if (!child.waitForFinished(-1) || child.exitCode() != 0)
                return 1;
        }
        return 0;
    }

    // The port map lives in a configuration folder of the benchmark's own.
    test::TestConfig ports;

    const std::size_t size = std::size_t(kib) * 1024;
    const std::optional<Result> result = RunOnce(ports, format, payload.toStdString(), size);
    if (!result)
        return 1;
    if (!noHeader)
        PrintHeader();
    const double bytes = static_cast<double>(size);
    std::printf(
        "%-12s %-7s %10.1f %10.1f %10.1f %9lld %9lld %10zu %12zu %8d%s\n", kFormatNames[format],
        qPrintable(payload), double(result->peak) / bytes, double(result->retained) / bytes,
        double(result->trimmed) / bytes, static_cast<long long>(result->longestStallMs),
        static_cast<long long>(result->shownMs), result->deliveries, result->largestDelivery,
        result->blocks, result->peakFromKernel ? "" : "  (peak sampled)");
    return 0;
}
