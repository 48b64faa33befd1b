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
//                  [--apart] [--no-probe] [--hidden]
//   bench_terminal --peers [--kib N] [--paced-kib N]
//
// --apart: the flood comes from a process of its own (this benchmark again, --flood-child), so
// that the CPU figure is the window's alone; --no-probe leaves out the stall timer and the
// sampling of the resident set, which cost wake-ups of their own; --hidden leaves the window
// hidden, so that it draws nothing. --peers sets the terminal window
// beside picocom and tio, each receiving the same crlf lines from such a process through a
// pseudo-terminal: paced at 115200 baud (--paced-kib, 90 KiB: eight seconds) for CPU, unpaced
// (--kib) for the rate. A peer that is not installed is named missing and has no figure. It prints
// the goals, judged from this run's figures: paced CPU at most 2 x picocom's in ASCII and 3 x in
// hex, the unpaced rate at least picocom's in ASCII and 5 MB/s in hex; and the floor under the
// paced goals, the window's CPU when hidden (the link, the session and its history, nothing
// drawn).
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
#include "Pty.h"
#include "TerminalPeers.h"
#include "TestConfig.h"
#include "terminal/HistoryView.h"
#include "terminal/TerminalWindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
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

// Writes `bytes` to `pty`'s master side: as fast as it takes them, or at `rate` bytes a second
// (each write due when the rate allows the bytes up to its end).
void WriteFlood(podsim::Pty& pty, std::string_view bytes, long long rate)
{
    if (rate <= 0) {
        for (std::size_t at = 0; at < bytes.size(); at += kWriteBlock)
            pty.Write(bytes.substr(at, kWriteBlock));
        return;
    }
    const auto begin = std::chrono::steady_clock::now();
    const std::size_t block =
        std::max<std::size_t>(1, static_cast<std::size_t>(rate * kPaceMs / 1000));
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        pty.Write(bytes.substr(at, block));
        const auto sent = static_cast<long long>(std::min(at + block, bytes.size()));
        std::this_thread::sleep_until(begin + std::chrono::microseconds(sent * 1'000'000 / rate));
    }
}

// Where a flood comes from: a pseudo-terminal whose slave is the port, and something writing
// into its master.
class FloodSource
{
public:
    virtual ~FloodSource() = default;
    // The port's device; empty when there is none.
    virtual std::string SlavePath() const = 0;
    // Begins writing `size` bytes of the payload `kind` at `rate` bytes a second (0: as fast as
    // taken); Written turns true, and the event loop is woken, once all are written.
    virtual void Start(const std::string& kind, std::size_t size, long long rate) = 0;
    virtual bool Written() = 0;
};

// A thread of this process: its writing counts as this process's CPU.
class ThreadFlood final : public FloodSource
{
public:
    ~ThreadFlood() override { Join(); }
    std::string SlavePath() const override { return pty_.IsOpen() ? pty_.SlavePath() : ""; }
    void Start(const std::string& kind, std::size_t size, long long rate) override
    {
        Join();
        written_ = false;
        payload_ = MakePayload(kind, size);
        thread_ = std::thread([this, rate] {
            WriteFlood(pty_, payload_, rate);
            written_ = true;
            WakeLoop();
        });
    }
    bool Written() override { return written_; }

private:
    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    podsim::Pty pty_;
    std::string payload_;
    std::thread thread_;
    std::atomic<bool> written_{false};
};

// This benchmark again, as a process of its own (--flood-child): what the receiver is charged
// is then only its own receiving. It opens the pseudo-terminal, names its slave on the first
// line, and for each line "KIND SIZE RATE" on its input writes that flood and answers "done".
class ProcessFlood final : public FloodSource
{
public:
    ProcessFlood()
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { ReadAnswers(); });
        process_.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--flood-child")});
        if (process_.waitForStarted()) {
            while (path_.empty() && process_.waitForReadyRead(10'000))
                ReadAnswers();
        }
    }
    ~ProcessFlood() override
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000))
            process_.kill();
    }
    std::string SlavePath() const override { return path_; }
    void Start(const std::string& kind, std::size_t size, long long rate) override
    {
        written_ = false;
        process_.write(QStringLiteral("%1 %2 %3\n")
                           .arg(QString::fromStdString(kind))
                           .arg(size)
                           .arg(rate)
                           .toLatin1());
        process_.waitForBytesWritten();
    }
    // Where an event loop runs, the answer arrives through it (readyReadStandardOutput): a look
    // at the pipe at every turn of the loop would charge the window a system call each time.
    bool Written() override
    {
        if (!written_ && !eventDriven_)
            process_.waitForReadyRead(0);
        ReadAnswers();
        return written_;
    }
    // Whether Written may rely on the event loop.
    void SetEventDriven(bool eventDriven) { eventDriven_ = eventDriven; }

private:
    void ReadAnswers()
    {
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (path_.empty())
                path_ = QString::fromLocal8Bit(line).toStdString();
            else if (line == "done")
                written_ = true;
        }
    }
    QProcess process_;
    std::string path_;
    bool written_ = false;
    bool eventDriven_ = false;
};

// --flood-child: the other end of ProcessFlood.
int FloodChild()
{
    podsim::Pty pty;
    if (!pty.IsOpen()) {
        std::fprintf(stderr, "no pseudo-terminal: %s\n", pty.ErrorText().c_str());
        return 2;
    }
    std::printf("%s\n", pty.SlavePath().c_str());
    std::fflush(stdout);
    std::string kind;
    std::size_t size = 0;
    long long rate = 0;
    while (std::cin >> kind >> size >> rate) {
        WriteFlood(pty, MakePayload(kind, size), rate);
        std::printf("done\n");
        std::fflush(stdout);
    }
    return 0;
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
    int rows = 0;
    bool peakFromKernel = false;
};

// `rate`: bytes a second, or 0 for as fast as the pseudo-terminal takes them.
// `apart`: the flood comes from a process of its own, not from a thread of this one. Without
// `probing`, nothing else runs beside the window (no stall timer, no sampling of the resident
// set, whose reads of /proc and wake-ups a hundred times a second would be charged to the
// window's CPU): its stall and sampled peak are then not measured.
std::optional<Result> RunOnce(test::TestConfig& ports, int format, const std::string& payloadKind,
                              std::size_t size, long long rate, bool apart, bool probing,
                              bool showWindow)
{
    std::unique_ptr<FloodSource> flood;
    if (apart) {
        auto process = std::make_unique<ProcessFlood>();
        process->SetEventDriven(true);
        flood = std::move(process);
    } else
        flood = std::make_unique<ThreadFlood>();
    if (flood->SlavePath().empty()) {
        std::fprintf(stderr, "no pseudo-terminal for the flood\n");
        return std::nullopt;
    }
    ports.MapPort(kPort, flood->SlavePath());

    TerminalWindow form;
    auto* portEdit = form.findChild<QLineEdit*>(QStringLiteral("PortEdit"));
    auto* connectButton = form.findChild<QPushButton*>(QStringLiteral("ConnectButton"));
    auto* clearButton = form.findChild<QPushButton*>(QStringLiteral("Button1"));
    auto* mainRich = form.findChild<HistoryView*>(QStringLiteral("MainRich"));
    if (portEdit == nullptr || connectButton == nullptr || clearButton == nullptr ||
        mainRich == nullptr) {
        std::fprintf(stderr, "the terminal window lacks a control\n");
        return std::nullopt;
    }
    TerminalSession& session = form.Session();
    if (showWindow)
        form.show();
    session.SetFormat(static_cast<DisplayFormat>(format));
    portEdit->setText(QString::number(kPort));
    connectButton->click();
    if (!session.IsConnected()) {
        std::fprintf(stderr, "cannot connect: %s\n", session.Link().ConnectErrorText().c_str());
        return std::nullopt;
    }

    Result result;
    QElapsedTimer clock;
    clock.start();
    qint64 lastChange = 0;
    std::size_t delivered = 0;
    const auto shown = session.Link().onLine;
    session.Link().onLine = [&](const std::string& text) {
        // The view shows a delivery at once: it changes when the history does.
        lastChange = clock.elapsed();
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
    flood->Start(payloadKind, 4096, 0);
    Await([&] { return flood->Written() && delivered >= 4096; }, clock);
    settle(kSettledMs);
    clearButton->click();
    settle(kSettledMs);
    TrimHeap();
    delivered = 0;
    result.deliveries = 0;
    result.largestDelivery = 0;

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
    if (probing)
        probe.start();
    flood->Start(payloadKind, size, rate);
    Await(
        [&] {
            return flood->Written() && delivered >= size &&
                   clock.elapsed() - lastChange >= kSettledMs;
        },
        clock, [&] { return lastChange + kSettledMs; });
    probe.stop();
    result.cpuMs = bench::CpuMs(RUSAGE_SELF) - cpuBefore;
    result.measuredMs = clock.elapsed() - start;

    result.shownMs = lastChange - start;
    result.peak = (result.peakFromKernel ? StatusBytes("VmHWM") : sampledPeak) - result.baseline;
    result.retained = StatusBytes("VmRSS") - result.baseline;
    TrimHeap();
    result.trimmed = StatusBytes("VmRSS") - result.baseline;
    result.rows = mainRich->RowCount();
    connectButton->click();
    return result;
}

void PrintHeader()
{
    std::printf("%-12s %-7s %10s %10s %10s %9s %9s %10s %12s %8s %6s\n", "format", "payload",
                "peak B/B", "kept B/B", "trim B/B", "stall ms", "shown ms", "deliveries", "largest",
                "rows", "CPU %");
}

// --- side by side with other terminal programs (--peers) -------------------------------------

// 115200 baud, 8 data bits, no parity, one stop bit: ten bits a byte.
constexpr long long kPacedRate = 11'520;
// The goals: paced CPU against picocom's, unpaced rates against picocom's and a fixed one.
constexpr double kAsciiCpuTimesPicocom = 2.0;
constexpr double kHexCpuTimesPicocom = 3.0;
constexpr double kHexLeastMBps = 5.0;

struct Figures
{
    double cpuPercent = 0;
    double mbps = 0;
};

// The Qt terminal in a fresh process, the flood in another. Hidden, the window draws nothing:
// what it costs then is the floor of its drawing, the link, the session and its history alone.
std::optional<Figures> QtFigures(int format, std::size_t kib, long long rate, bool hidden = false)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{
        QStringLiteral("--format"), QString::number(format),     QStringLiteral("--kib"),
        QString::number(kib),       QStringLiteral("--rate"),    QString::number(rate),
        QStringLiteral("--apart"),  QStringLiteral("--figures"), QStringLiteral("--no-probe")};
    if (hidden)
        arguments << QStringLiteral("--hidden");
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() > 1)
        return std::nullopt;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 3 && words[0] == "figures")
            return Figures{words[1].toDouble(), words[2].toDouble()};
    }
    return std::nullopt;
}

// A peer on the flood's port; empty when it is missing or did not run.
std::optional<Figures> PeerFigures(const std::vector<std::string>& command, std::size_t kib,
                                   long long rate)
{
    ProcessFlood flood;
    if (flood.SlavePath().empty())
        return std::nullopt;
    std::vector<std::string> argv = command;
    argv.push_back(flood.SlavePath());
    const std::size_t size = kib * 1024;
    const auto figures = bench::RunPeer(
        argv, size, kSettledMs, [&] { flood.Start("crlf", size, rate); },
        [&] { return flood.Written(); });
    if (!figures)
        return std::nullopt;
    if (figures->bytesOut < size)
        std::fprintf(stderr, "%s showed %llu of %zu bytes\n", command[0].c_str(),
                     static_cast<unsigned long long>(figures->bytesOut), size);
    return Figures{100.0 * figures->cpuShare, figures->bytesPerSecond / 1e6};
}

std::string Shown(const std::optional<Figures>& figures, double Figures::*field, const char* form)
{
    if (!figures)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, form, (*figures).*field);
    return text;
}

// Prints a goal "what <= / >= bound" with ok or MISSED; without a figure on either side, says
// so and judges nothing. False when missed.
bool Goal(const char* what, const std::optional<double>& figure, const char* relation,
          const std::optional<double>& bound, const char* boundText, const char* unit)
{
    if (!figure || !bound) {
        std::printf("  %-34s %s: no figure, not judged\n", what, boundText);
        return true;
    }
    const bool met = relation[0] == '<' ? *figure <= *bound : *figure >= *bound;
    std::printf("  %-34s %.2f %s %s %.2f %s (%s): %s\n", what, *figure, unit, relation, *bound,
                unit, boundText, met ? "ok" : "MISSED");
    return met;
}

int RunPeers(std::size_t pacedKib, std::size_t floodKib)
{
    std::printf("crlf lines from a flood process of its own through a pseudo-terminal: paced at "
                "115200 baud (%lld bytes a second, %zu KiB), and unpaced (%zu KiB)\n",
                kPacedRate, pacedKib, floodKib);
    std::printf("CPU: the receiver's own processes from the flood's start until its output had "
                "settled (%d ms), as a share of one core\n",
                kSettledMs);
    struct Peer
    {
        const char* name;
        std::vector<std::string> command;
    };
    const Peer peers[] = {
        {"picocom", {"picocom", "--quiet", "--nolock", "--baud", "115200"}},
        {"tio", {"tio", "--mute", "--baudrate", "115200"}},
    };
    std::printf("%-16s %12s %14s\n", "receiver", "paced CPU %", "unpaced MB/s");
    std::fflush(stdout);
    std::optional<Figures> picocomPaced, picocomFlood;
    for (const Peer& peer : peers) {
        if (!bench::OnPath(peer.command[0])) {
            std::printf("%-16s missing (not on the PATH): no figure\n", peer.name);
            continue;
        }
        const auto paced = PeerFigures(peer.command, pacedKib, kPacedRate);
        const auto flood = PeerFigures(peer.command, floodKib, 0);
        std::printf("%-16s %12s %14s\n", peer.name,
                    Shown(paced, &Figures::cpuPercent, "%.2f").c_str(),
                    Shown(flood, &Figures::mbps, "%.1f").c_str());
        std::fflush(stdout);
        if (peer.command[0] == "picocom") {
            picocomPaced = paced;
            picocomFlood = flood;
        }
    }
    std::optional<Figures> qtPaced[2], qtFlood[2], qtHidden[2];
    for (int hex = 0; hex < 2; ++hex) {
        qtPaced[hex] = QtFigures(hex, pacedKib, kPacedRate);
        qtFlood[hex] = QtFigures(hex, floodKib, 0);
        std::printf("%-16s %12s %14s\n", hex ? "Qt terminal hex" : "Qt terminal",
                    Shown(qtPaced[hex], &Figures::cpuPercent, "%.2f").c_str(),
                    Shown(qtFlood[hex], &Figures::mbps, "%.1f").c_str());
        std::fflush(stdout);
    }
    for (int hex = 0; hex < 2; ++hex) {
        qtHidden[hex] = QtFigures(hex, pacedKib, kPacedRate, true);
        std::printf("%-16s %12s %14s\n", hex ? "  hidden, hex" : "  hidden",
                    Shown(qtHidden[hex], &Figures::cpuPercent, "%.2f").c_str(), "");
        std::fflush(stdout);
    }

    const auto field = [](const std::optional<Figures>& figures,
                          double Figures::*which) -> std::optional<double> {
        if (!figures)
            return std::nullopt;
        return (*figures).*which;
    };
    const auto times = [&](double factor) -> std::optional<double> {
        const auto cpu = field(picocomPaced, &Figures::cpuPercent);
        return cpu ? std::optional<double>(factor * *cpu) : std::nullopt;
    };
    std::printf("goals:\n");
    bool met = true;
    met &= Goal("Qt terminal paced CPU, ASCII", field(qtPaced[0], &Figures::cpuPercent),
                "<=", times(kAsciiCpuTimesPicocom), "2 x picocom", "%");
    met &= Goal("Qt terminal paced CPU, hex", field(qtPaced[1], &Figures::cpuPercent),
                "<=", times(kHexCpuTimesPicocom), "3 x picocom", "%");
    met &= Goal("Qt terminal unpaced rate, ASCII", field(qtFlood[0], &Figures::mbps),
                ">=", field(picocomFlood, &Figures::mbps), "picocom's rate", "MB/s");
    met &= Goal("Qt terminal unpaced rate, hex", field(qtFlood[1], &Figures::mbps),
                ">=", kHexLeastMBps, "fixed", "MB/s");
    // The floor under the paced goals: the window hidden, nothing drawn, the rest as shown.
    const auto picocomCpu = field(picocomPaced, &Figures::cpuPercent);
    for (int hex = 0; hex < 2; ++hex) {
        const auto floor = field(qtHidden[hex], &Figures::cpuPercent);
        const auto shownCpu = field(qtPaced[hex], &Figures::cpuPercent);
        if (floor && picocomCpu && shownCpu && *picocomCpu > 0) {
            std::printf("  floor, %-5s nothing drawn: %.2f %% = %.2f x picocom; drawing %.2f %%\n",
                        hex ? "hex," : "ASCII,", *floor, *floor / *picocomCpu, *shownCpu - *floor);
        }
    }
    std::fflush(stdout);
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--flood-child")
        return FloodChild();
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
    QString pacedKibText = QStringLiteral("90");
    TakeOption(args, QStringLiteral("--paced-kib"), pacedKibText);
    const bool noHeader = args.removeAll(QStringLiteral("--no-header")) > 0;
    const bool apart = args.removeAll(QStringLiteral("--apart")) > 0;
    const bool figures = args.removeAll(QStringLiteral("--figures")) > 0;
    const bool probing = args.removeAll(QStringLiteral("--no-probe")) == 0;
    const bool peers = args.removeAll(QStringLiteral("--peers")) > 0;
    const bool hidden = args.removeAll(QStringLiteral("--hidden")) > 0;
    bool formatOk = true, kibOk = true, rateOk = true;
    const int format = one ? formatText.toInt(&formatOk) : 0;
    const int kib = kibText.toInt(&kibOk);
    const long long rate = rateText.toLongLong(&rateOk);
    const int pacedKib = pacedKibText.toInt();
    if (!args.isEmpty() || pacedKib <= 0 || !formatOk || format < 0 || format > 3 || !kibOk ||
        kib <= 0 || !rateOk || rate < 0 || !QStringList{"crlf", "lf", "binary"}.contains(payload)) {
        std::fprintf(stderr, "usage: bench_terminal [--format 0..3] [--payload crlf|lf|binary] "
                             "[--kib N] [--rate BYTES_PER_S] [--apart] [--no-probe] [--hidden]\n"
                             "       bench_terminal --peers [--kib N] [--paced-kib N]\n");
        return 2;
    }
    if (peers)
        return RunPeers(std::size_t(pacedKib), std::size_t(kib));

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
    const std::optional<Result> result =
        RunOnce(ports, format, payload.toStdString(), size, rate, apart, probing, !hidden);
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
                result->largestDelivery, result->rows, cpuShare,
                result->peakFromKernel ? "" : "  (peak sampled)");
    // The memory targets hold for the hexadecimal formats (1 and 3), the stall for all.
    const bool hex = format % 2 == 1;
    const bool peakMet = !hex || peak <= kMostBytesPerByte;
    const bool retainedMet = !hex || retained <= kMostBytesPerByte;
    const bool stallMet = !probing || result->longestStallMs < kLongestStallMs;
    const auto verdict = [](bool met) { return met ? "ok" : "MISSED"; };
    if (hex) {
        std::printf("    peak <= %.0f B/B %s, kept <= %.0f B/B %s,", kMostBytesPerByte,
                    verdict(peakMet), kMostBytesPerByte, verdict(retainedMet));
    } else {
        std::printf("   ");
    }
    std::printf(" stall < %lld ms %s\n", static_cast<long long>(kLongestStallMs),
                verdict(stallMet));
    if (figures) {
        const double mbps = result->shownMs > 0 ? bytes / double(result->shownMs) / 1000.0 : 0.0;
        std::printf("figures %.3f %.3f\n", cpuShare, mbps);
    }
    return peakMet && retainedMet && stallMet ? 0 : 1;
}
