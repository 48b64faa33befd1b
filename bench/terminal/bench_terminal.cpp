// bench_terminal: a flood into the terminal window, as the user meets it. A device writes
// 1 MiB as fast as a pseudo-terminal takes it, or (--rate) at a steady number of bytes a second;
// the real TerminalWindow (drawn offscreen) receives it through TerminalLink and shows it in its
// history. The benchmark itself waits in the event loop, as the program does, so that its own
// waiting costs nothing beside the window's work. Per display format it prints:
//
//   peak      the largest growth of the resident set while the flood is shown, per byte received
//   retained  the growth that remains once everything is shown, per byte received
//   trimmed   the same after the allocator has handed its free pages back (malloc_trim): what
//             the history really holds, without the heap's slack
//   stall     the longest the event loop went without running a 10 ms timer: how long the
//             window fails to answer
//   shown     how long until the last byte was in the history
//   CPU       the process's CPU time from the first byte until the history had settled, as a
//             share of one core (the device's thread included)
//
//   bench_terminal [--format 0..3] [--payload crlf|lf|binary] [--kib N] [--rate BYTES_PER_S]
//
// Without --format it runs every format with the crlf payload (text lines ending CR LF, as a
// device's log), then the ASCII formats with the lf payload (lines ending LF only: in ASCII the
// whole flood is one endless line). Each run is a process of its own, so that one run's heap
// does not flatter the next. Targets, printed with "ok" or "MISSED" after each run: peak and
// retained at most 20 bytes per byte received in the hexadecimal formats, no stall of 100 ms or
// more.

#include "BenchCpu.h"
#include "BenchOptions.h"
#include "BenchPlatform.h"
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
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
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
// A paced device writes this often.
constexpr int kPaceMs = 10;
// The targets.
constexpr double kMostBytesPerByte = 20.0;
constexpr qint64 kLongestStallMs = 100;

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

// Sleeps in the event loop until `done` holds; nothing is polled. What can make it hold wakes
// the loop: a delivery, a posted word from the device's thread, or the timer set for the moment
// `until` (ms on `clock`) names, when the condition turns true by time alone.
void Await(const std::function<bool()>& done, const QElapsedTimer& clock,
           const std::function<qint64()>& until = {})
{
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!done()) {
        if (until)
            wake.start(static_cast<int>(std::max<qint64>(until() - clock.elapsed(), 0)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Wakes the event loop from another thread.
void WakeLoop()
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

struct Result
{
    long long baseline = 0;
    long long peak = 0;
    long long retained = 0;
    long long trimmed = 0;
    qint64 longestStallMs = 0;
    qint64 shownMs = 0;
    double cpuMs = 0;
    qint64 measuredMs = 0;
    std::size_t deliveries = 0;
    std::size_t largestDelivery = 0;
    int blocks = 0;
    bool peakFromKernel = false;
};

// `rate`: bytes a second, or 0 for as fast as the pseudo-terminal takes them.
std::optional<Result> RunOnce(test::TestConfig& ports, int format, const std::string& payloadKind,
                              std::size_t size, long long rate)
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
        Await([&] { return clock.elapsed() >= until; }, clock, [until] { return until; });
    };

    // Warm up: fonts, layout and the window's first drawing are not the flood's cost.
    pty.Write(MakePayload(payloadKind, 4096));
    Await([&] { return delivered >= 4096; }, clock);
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
    const double cpuBefore = bench::CpuMs(RUSAGE_SELF);
    lastChange = start;
    probe.start();
    std::atomic<bool> written{false};
    std::thread device([&] {
        const std::string_view bytes(payload);
        if (rate <= 0) {
            for (std::size_t at = 0; at < bytes.size(); at += kWriteBlock)
                pty.Write(bytes.substr(at, kWriteBlock));
        } else {
            // Each write is due when the rate allows the bytes up to its end.
            const auto begin = std::chrono::steady_clock::now();
            const std::size_t block =
                std::max<std::size_t>(1, static_cast<std::size_t>(rate * kPaceMs / 1000));
            for (std::size_t at = 0; at < bytes.size(); at += block) {
                pty.Write(bytes.substr(at, block));
                const auto sent = static_cast<long long>(std::min(at + block, bytes.size()));
                std::this_thread::sleep_until(begin +
                                              std::chrono::microseconds(sent * 1'000'000 / rate));
            }
        }
        written = true;
        WakeLoop();
    });
    Await(
        [&] {
            return written && delivered >= payload.size() &&
                   clock.elapsed() - lastChange >= kSettledMs;
        },
        clock, [&] { return lastChange + kSettledMs; });
    probe.stop();
    result.cpuMs = bench::CpuMs(RUSAGE_SELF) - cpuBefore;
    result.measuredMs = clock.elapsed() - start;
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
    std::printf("%-12s %-7s %10s %10s %10s %9s %9s %10s %12s %8s %6s\n", "format", "payload",
                "peak B/B", "kept B/B", "trim B/B", "stall ms", "shown ms", "deliveries", "largest",
                "blocks", "CPU %");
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
    const bench::QtLoopServices services;

    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    QString formatText, payload = QStringLiteral("crlf"), kibText = QStringLiteral("1024"),
                        rateText = QStringLiteral("0");
    const bool one = TakeOption(args, QStringLiteral("--format"), formatText);
    TakeOption(args, QStringLiteral("--payload"), payload);
    TakeOption(args, QStringLiteral("--kib"), kibText);
    TakeOption(args, QStringLiteral("--rate"), rateText);
    const bool noHeader = args.removeAll(QStringLiteral("--no-header")) > 0;
    bool formatOk = true, kibOk = true, rateOk = true;
    const int format = one ? formatText.toInt(&formatOk) : 0;
    const int kib = kibText.toInt(&kibOk);
    const long long rate = rateText.toLongLong(&rateOk);
    if (!args.isEmpty() || !formatOk || format < 0 || format > 3 || !kibOk || kib <= 0 || !rateOk ||
        rate < 0 || !QStringList{"crlf", "lf", "binary"}.contains(payload)) {
        std::fprintf(stderr, "usage: bench_terminal [--format 0..3] [--payload crlf|lf|binary] "
                             "[--kib N] [--rate BYTES_PER_S]\n");
        return 2;
    }

    if (!one) {
        // Every run in a fresh process of its own.
        if (rate > 0)
            std::printf("paced at %lld bytes a second\n", rate);
        PrintHeader();
        std::fflush(stdout);
        bool allMet = true;
        const std::vector<std::pair<int, QString>> runs = {{0, "crlf"}, {1, "crlf"}, {2, "crlf"},
                                                           {3, "crlf"}, {0, "lf"},   {2, "lf"}};
        for (const auto& [runFormat, runPayload] : runs) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--format"), QString::number(runFormat),
                         QStringLiteral("--payload"), runPayload, QStringLiteral("--kib"), kibText,
                         QStringLiteral("--rate"), rateText, QStringLiteral("--no-header")});
            if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit)
                return 1;
            // 1: a target missed; anything else: the run failed.
            if (child.exitCode() == 1)
                allMet = false;
            else if (child.exitCode() != 0)
                return 2;
        }
        return allMet ? 0 : 1;
    }

    // The port map lives in a configuration folder of the benchmark's own.
    test::TestConfig ports;

    const std::size_t size = std::size_t(kib) * 1024;
    const std::optional<Result> result = RunOnce(ports, format, payload.toStdString(), size, rate);
    if (!result)
        return 2;
    if (!noHeader)
        PrintHeader();
    const double bytes = static_cast<double>(size);
    const double peak = double(result->peak) / bytes;
    const double retained = double(result->retained) / bytes;
    const double cpuShare =
        result->measuredMs > 0 ? 100.0 * result->cpuMs / double(result->measuredMs) : 0.0;
    std::printf("%-12s %-7s %10.1f %10.1f %10.1f %9lld %9lld %10zu %12zu %8d %6.1f%s\n",
                kFormatNames[format], qPrintable(payload), peak, retained,
                double(result->trimmed) / bytes, static_cast<long long>(result->longestStallMs),
                static_cast<long long>(result->shownMs), result->deliveries,
                result->largestDelivery, result->blocks, cpuShare,
                result->peakFromKernel ? "" : "  (peak sampled)");
    // The memory targets hold for the hexadecimal formats (1 and 3), the stall for all.
    const bool hex = format % 2 == 1;
    const bool peakMet = !hex || peak <= kMostBytesPerByte;
    const bool retainedMet = !hex || retained <= kMostBytesPerByte;
    const bool stallMet = result->longestStallMs < kLongestStallMs;
    const auto verdict = [](bool met) { return met ? "ok" : "MISSED"; };
    if (hex) {
        std::printf("    peak <= %.0f B/B %s, kept <= %.0f B/B %s,", kMostBytesPerByte,
                    verdict(peakMet), kMostBytesPerByte, verdict(retainedMet));
    } else {
        std::printf("   ");
    }
    std::printf(" stall < %lld ms %s\n", static_cast<long long>(kLongestStallMs),
                verdict(stallMet));
    return peakMet && retainedMet && stallMet ? 0 : 1;
}
