// bench_flood: a device that sends without end, into the main window or the terminal, as the
// user meets it. A thread writes into a pseudo-terminal as fast as it takes the bytes; the real
// window (drawn offscreen) is connected to it and shows what comes. Every tenth of the flood it
// prints the resident set and what the window holds, so that a memory that grows with the flood
// shows as a rising column, and a bounded one as a flat one:
//
//   MiB       how much the device has written so far
//   RSS       the process's resident set (MB)
//   held      main window: the rows of the Received pane and the bytes of both panes;
//             terminal: the characters of its history and what waits to be shown
//   stall     the longest the event loop went without running a 10 ms timer since the line
//             before: how long a click would wait
//
//   bench_flood [--window main|terminal] [--payload lines|endless] [--mib N]
//
// The defaults: the main window, short lines, 64 MiB.

#include "BenchOptions.h"
#include "BenchPlatform.h"
#include "BenchPort.h"
#include "Pty.h"
#include "app/LinePane.h"
#include "app/MainWindow.h"
#include "terminal/HistoryView.h"
#include "terminal/TerminalWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace vandrel;

namespace {

constexpr unsigned kPort = 9;
constexpr int kProbeMs = 10;
constexpr std::size_t kMiB = 1024 * 1024;

long long RssBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    }
    return 0;
}

// A MiB of the flood: numbered lines ending CR LF, or text that never ends its line.
std::string Block(bool lines)
{
    std::string bytes;
    bytes.reserve(kMiB + 64);
    for (unsigned line = 0; bytes.size() < kMiB; ++line) {
        if (lines)
            bytes += std::to_string(line) + " The quick brown fox\r\n";
        else
            bytes += "The quick brown fox jumps over the lazy dog ";
    }
    bytes.resize(kMiB);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString window = QStringLiteral("main");
    QString payload = QStringLiteral("lines");
    QString mib = QStringLiteral("64");
    bench::TakeOption(args, QStringLiteral("--window"), window);
    bench::TakeOption(args, QStringLiteral("--payload"), payload);
    bench::TakeOption(args, QStringLiteral("--mib"), mib);
    if (!args.isEmpty() || (window != "main" && window != "terminal") ||
        (payload != "lines" && payload != "endless") || mib.toInt() <= 0) {
        std::fprintf(stderr, "usage: bench_flood [--window main|terminal] "
                             "[--payload lines|endless] [--mib N]\n");
        return 2;
    }
    const std::size_t total = std::size_t(mib.toInt());

    const bench::QtLoopServices services;
    test::TestConfig ports;
    podsim::Pty pty;
    if (!bench::MapPty(ports, kPort, pty))
        return 1;

    std::unique_ptr<MainWindow> main;
    std::unique_ptr<TerminalWindow> terminal;
    std::function<std::string()> held;
    if (window == "main") {
        main = std::make_unique<MainWindow>();
        main->show();
        main->Session().PortEditChange(std::to_string(kPort));
        main->Session().ConnectButtonClick();
        if (!main->Session().Connected())
            return 1;
        auto* sent = main->findChild<LinePane*>(QStringLiteral("SentMemo"));
        auto* received = main->findChild<LinePane*>(QStringLiteral("ReceivedMemo"));
        held = [sent, received] {
            return std::to_string(received->LineCount()) + " rows, " +
                   std::to_string((sent->document()->characterCount() +
                                   received->document()->characterCount()) /
                                  1024) +
                   " K characters";
        };
    } else {
        terminal = std::make_unique<TerminalWindow>();
        terminal->show();
        terminal->Session().SetFormat(kAscii8);
        terminal->Session().Connect(std::to_string(kPort), std::string_view("115200"));
        if (!terminal->Session().IsConnected())
            return 1;
        auto* history = terminal->findChild<HistoryView*>(QStringLiteral("MainRich"));
        TerminalSession* session = &terminal->Session();
        held = [history, session] {
            return std::to_string(history->Characters() / 1024) + " K characters, " +
                   std::to_string(session->Backlog() / 1024) + " K waiting";
        };
    }

    const long long baseline = RssBytes();
    std::printf("%s window, %s, %zu MiB; RSS before: %.1f MB\n", qPrintable(window),
                qPrintable(payload), total, baseline / 1e6);
    std::printf("%6s %9s %8s  %s\n", "MiB", "RSS MB", "stall ms", "held");

    std::atomic<std::size_t> written{0};
    std::thread device([&] {
        const std::string block = Block(payload == "lines");
        for (std::size_t i = 0; i < total; ++i) {
            pty.Write(block);
            written = i + 1;
        }
    });

    QElapsedTimer clock;
    clock.start();
    qint64 lastProbe = 0;
    qint64 stall = 0;
    QTimer probe;
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        stall = std::max(stall, now - lastProbe - kProbeMs);
        lastProbe = now;
    });
    probe.start();
    std::size_t reported = 0;
    const std::size_t step = std::max<std::size_t>(1, total / 10);
    QTimer report;
    report.setInterval(50);
    QObject::connect(&report, &QTimer::timeout, [&] {
        const std::size_t now = written;
        if (now >= reported + step || (now == total && reported < total)) {
            reported = now;
            std::printf("%6zu %9.1f %8lld  %s\n", now, RssBytes() / 1e6,
                        static_cast<long long>(stall), held().c_str());
            std::fflush(stdout);
            stall = 0;
        }
        if (reported == total)
            app.quit();
    });
    report.start();
    app.exec();
    device.join();
    return 0;
}
