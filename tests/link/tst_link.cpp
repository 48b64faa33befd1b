#include "FakePlatform.h"
#include "QtPodSimulator.h"
#include "Pty.h"
#include "TestConfig.h"
#include "link/PodLink.h"
#include "link/TerminalLink.h"

#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace vandrel;
using namespace std::string_literals;

namespace {

constexpr unsigned kPort = 5;

// A PodLink that also keeps each collected chunk on its own, so tests can see where reads
// ended.
class ChunkRecordingLink : public PodLink
{
public:
    std::vector<std::string> chunks;

protected:
    void chunkCollected(const std::string& chunk) override
    {
        chunks.push_back(chunk);
        PodLink::chunkCollected(chunk);
    }
};

// Records what the wire tap is told, merging consecutive reports of one direction: the result
// is the conversation as the line carried it, 'T' for what went out and 'R' for what came in.
class ConversationTap : public WireTap
{
public:
    std::vector<std::pair<char, std::string>> turns;

    void Transmitted(std::string_view bytes) override { add('T', bytes); }
    void Received(std::string_view bytes) override { add('R', bytes); }

    std::string All(char direction) const
    {
        std::string all;
        for (const auto& [turn, bytes] : turns) {
            if (turn == direction)
                all += bytes;
        }
        return all;
    }

private:
    void add(char direction, std::string_view bytes)
    {
        if (turns.empty() || turns.back().first != direction)
            turns.emplace_back(direction, std::string());
        turns.back().second += bytes;
    }
};

// One read of at most `size` bytes from the far side; empty when there is nothing.
std::string readAtMost(int fd, std::size_t size)
{
    std::string bytes(size, '\0');
    const ssize_t count = ::read(fd, bytes.data(), size);
    bytes.resize(count > 0 ? std::size_t(count) : 0);
    return bytes;
}

// Runs the event loop one batch at a time until `done` holds, or for at most timeoutMs: unlike a
// sleeping wait, this returns right after the event that made it true. A quiet link lets the
// loop sleep, so whatever the predicate waits for must wake it: the link's own events, the
// deadline, and `peerFd`, a descriptor the predicate reads, when there is one.
template <typename Predicate> bool stepUntil(Predicate done, int timeoutMs = 3000, int peerFd = -1)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer wakeAtDeadline;
    wakeAtDeadline.setSingleShot(true);
    wakeAtDeadline.start(timeoutMs);
    std::optional<QSocketNotifier> peer;
    if (peerFd >= 0)
        peer.emplace(peerFd, QSocketNotifier::Read);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Qt's loop, as the program runs it, with a record of what the links do with their timers.
class RecordingLoop final : public EventLoop
{
public:
    struct TimerStart
    {
        std::int64_t atMs;
        int firstMs;
        int intervalMs;
    };

    std::unique_ptr<EventTimer> CreateTimer(std::function<void()> onTimeout) override
    {
        return std::make_unique<RecordingTimer>(
            *this, inner_.CreateTimer([this, onTimeout = std::move(onTimeout)] {
                ++timerRuns;
                onTimeout();
            }));
    }
    std::unique_ptr<EventWatch> WatchReadable(NativeHandle handle,
                                              std::function<void()> onReady) override
    {
        return inner_.WatchReadable(handle, std::move(onReady));
    }
    std::unique_ptr<EventWatch> WatchWritable(NativeHandle handle,
                                              std::function<void()> onReady) override
    {
        return inner_.WatchWritable(handle, std::move(onReady));
    }
    void Post(std::function<void()> call) override { inner_.Post(std::move(call)); }
    void ProcessEvents(bool mayBlock) override { inner_.ProcessEvents(mayBlock); }
    void Run() override { inner_.Run(); }
    void Quit() override { inner_.Quit(); }

    int timerRuns = 0;
    std::vector<TimerStart> starts;

private:
    class RecordingTimer final : public EventTimer
    {
    public:
        RecordingTimer(RecordingLoop& loop, std::unique_ptr<EventTimer> inner)
            : loop_(loop), inner_(std::move(inner))
        {}
        void StartAfter(int firstMs, int intervalMs) override
        {
            loop_.starts.push_back({MonotonicMs(), firstMs, intervalMs});
            inner_->StartAfter(firstMs, intervalMs);
        }
        void SetSingleShot(bool singleShot) override { inner_->SetSingleShot(singleShot); }
        void Stop() override { inner_->Stop(); }
        bool IsActive() const override { return inner_->IsActive(); }

    private:
        RecordingLoop& loop_;
        std::unique_ptr<EventTimer> inner_;
    };

    QtEventLoop inner_;
};

class RecordingPlatform final : public test::FakeServices
{
public:
    EventLoop& Loop() override { return loop_; }
    RecordingLoop loop_;
};

// What is wrong with a connected port's settings: any of the device's own flow control, parity
// checking, special characters or hang-up on close that changed, and anything that keeps the
// line from being read raw (line editing, echo, CR/LF translation, receiver off) or that is not
// one stop bit. A pseudo-terminal always reports 8 data bits without parity, so those cannot be
// seen here.
QStringList spoiltSettings(const ::termios& device, const ::termios& now)
{
    struct Flag
    {
        const char* name;
        tcflag_t ::termios::*member;
        tcflag_t bit;
    };
    static const Flag kKept[] = {
        {"CRTSCTS", &::termios::c_cflag, CRTSCTS}, {"HUPCL", &::termios::c_cflag, HUPCL},
        {"IXON", &::termios::c_iflag, IXON},       {"IXOFF", &::termios::c_iflag, IXOFF},
        {"IXANY", &::termios::c_iflag, IXANY},     {"INPCK", &::termios::c_iflag, INPCK},
        {"IGNPAR", &::termios::c_iflag, IGNPAR},   {"PARMRK", &::termios::c_iflag, PARMRK},
    };
    static const Flag kOff[] = {
        {"ICANON", &::termios::c_lflag, ICANON}, {"ECHO", &::termios::c_lflag, ECHO},
        {"ISIG", &::termios::c_lflag, ISIG},     {"ICRNL", &::termios::c_iflag, ICRNL},
        {"INLCR", &::termios::c_iflag, INLCR},   {"IGNCR", &::termios::c_iflag, IGNCR},
        {"ISTRIP", &::termios::c_iflag, ISTRIP}, {"OPOST", &::termios::c_oflag, OPOST},
        {"CSTOPB", &::termios::c_cflag, CSTOPB},
    };
    QStringList spoilt;
    for (const Flag& flag : kKept) {
        if ((now.*flag.member & flag.bit) != (device.*flag.member & flag.bit))
            spoilt << QStringLiteral("%1 changed").arg(QLatin1String(flag.name));
    }
    for (const Flag& flag : kOff) {
        if ((now.*flag.member & flag.bit) != 0)
            spoilt << QStringLiteral("%1 on").arg(QLatin1String(flag.name));
    }
    if ((now.c_cflag & CREAD) == 0)
        spoilt << QStringLiteral("CREAD off");
    for (const int c : {VSTART, VSTOP}) {
        if (now.c_cc[c] != device.c_cc[c])
            spoilt << QStringLiteral("special character %1 changed").arg(c);
    }
    return spoilt;
}

} // namespace

class LinkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void linesAreSplitAtCarriageReturns_data();
    void linesAreSplitAtCarriageReturns();
    void captureGetsTextBeforeItsLinesAreDelivered();
    void aFloodFillsTheCaptureOnlyToItsLimit();
    void aReadIsNotCutWithinFiveMilliseconds();
    void undeliveredTextSurvivesDisconnect();
    void connectWhileConnectedIsRefused();
    void failedConnectNamesCauseAndDevice();
    void setBaudChangesSpeedAndFrame();
    void connectKeepsTheDevicesOtherSettings_data();
    void connectKeepsTheDevicesOtherSettings();
    void writesGoOutInOrder();
    void aSlowPeerGetsEverythingInOrder_data();
    void aSlowPeerGetsEverythingInOrder();
    void drainingBeforeDisconnectLosesNothing();
    void wireTapSeesTheConversationOnceInWireOrder();
    void throwingHandlerGetsTheSameLineAgain();
    void deliveryIsOneAtATimePerClass();
    void wholeTextModeDeliversEverythingAtOnce();
    void continuousStreamIsDeliveredWhileItFlows();
    void vanishedPortStaysConnectedButSilent();
    void aQuietLineCostsNoTicks();
    void inputReadWhileASendWaitsIsDelivered();

private:
    std::unique_ptr<RecordingPlatform> platform_;
    std::unique_ptr<test::TestConfig> config_;
    std::unique_ptr<podsim::Pty> pty_;
};

void LinkTest::init()
{
    platform_ = std::make_unique<RecordingPlatform>();
    config_ = std::make_unique<test::TestConfig>();
    pty_ = std::make_unique<podsim::Pty>();
    QVERIFY2(pty_->IsOpen(), pty_->ErrorText().c_str());
    config_->MapPort(kPort, pty_->SlavePath());
}

void LinkTest::cleanup()
{
    pty_.reset();
    config_.reset();
    platform_.reset();
}

void LinkTest::linesAreSplitAtCarriageReturns_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QByteArray>("left");

    using L = QList<QByteArray>;
    QTest::newRow("one chunk") << L{"PROGRAMMING\r"} << L{"PROGRAMMING"} << QByteArray();
    QTest::newRow("across chunks")
        << L{"PROG", "RAM", "MING\r"} << L{"PROGRAMMING"} << QByteArray();
    QTest::newRow("CR LF leaves the LF in front of the next line")
        << L{"one\r\ntwo\r\n"} << L{"one", "\ntwo"} << QByteArray("\n");
    QTest::newRow("empty lines") << L{"\r\rx\r"} << L{"", "", "x"} << QByteArray();
    QTest::newRow("NUL passes through")
        << L{QByteArray("a\0b\r", 4)} << L{QByteArray("a\0b", 3)} << QByteArray();
    QTest::newRow("text without CR waits") << L{"abc\rdef"} << L{"abc"} << QByteArray("def");
    const auto longest = qsizetype(PolledLink::kLongestLine);
    QTest::newRow("the longest line still ends at its CR")
        << L{QByteArray(longest, 'a') + "\r"} << L{QByteArray(longest, 'a')} << QByteArray();
    QTest::newRow("a longer line is cut into pieces of the longest")
        << L{QByteArray(longest, 'a') + QByteArray(longest, 'b'), QByteArray(100, 'c')}
        << L{QByteArray(longest, 'a'), QByteArray(longest, 'b')} << QByteArray(100, 'c');
}

void LinkTest::linesAreSplitAtCarriageReturns()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, left);

    PodLink link;
    std::string capture;
    link.Capture = &capture;
    QList<QByteArray> received;
    link.OnLine = [&](const std::string& line) {
        received << QByteArray(line.data(), qsizetype(line.size()));
    };
    QVERIFY(link.Connect(kPort));

    std::string all;
    for (const QByteArray& piece : pieces) {
        all += piece.toStdString();
        pty_->Write(piece.toStdString());
        // Each piece becomes a chunk of its own: wait until it has been read.
        QVERIFY(QTest::qWaitFor([&] { return capture.size() == all.size(); }, 2000));
    }
    QVERIFY(QTest::qWaitFor([&] { return received.size() >= lines.size(); }, 2000));
    QTest::qWait(80);
    QCOMPARE(received, lines);
    QCOMPARE(capture, all);
    // What is left over comes first in the next line.
    pty_->Write("\r");
    QVERIFY(QTest::qWaitFor([&] { return received.size() == lines.size() + 1; }, 2000));
    QCOMPARE(received.last(), left);
}

void LinkTest::captureGetsTextBeforeItsLinesAreDelivered()
{
    PodLink link;
    std::string capture;
    link.Capture = &capture;
    std::vector<std::string> lines;
    std::string captureAtDelivery;
    link.OnLine = [&](const std::string& line) {
        lines.push_back(line);
        captureAtDelivery = capture;
    };
    QVERIFY(link.Connect(kPort));

    pty_->Write("no line end here");
    QVERIFY(QTest::qWaitFor([&] { return capture == "no line end here"; }, 2000));
    QTest::qWait(150);
    QVERIFY(lines.empty());

    // The tick that collects a chunk delivers nothing; its lines come a tick later, by which
    // time the capture holds the whole chunk.
    pty_->Write("\rmore");
    QVERIFY(stepUntil([&] { return capture.size() > 16; }));
    QVERIFY(lines.empty());
    QVERIFY(QTest::qWaitFor([&] { return !lines.empty(); }, 2000));
    QCOMPARE(lines.front(), "no line end here"s);
    QCOMPARE(captureAtDelivery, "no line end here\rmore"s);
}

void LinkTest::aFloodFillsTheCaptureOnlyToItsLimit()
{
    // An upload's capture during a flood: 1 MiB written as fast as the line takes it.
    std::string flood;
    for (int i = 0; flood.size() < 1024 * 1024; ++i)
        flood += "flood " + std::to_string(i) + "\r";
    flood += "end\r";
    PodLink link;
    std::string capture;
    link.Capture = &capture;
    bool ended = false;
    link.OnLine = [&](const std::string& line) { ended = ended || line == "end"; };
    QVERIFY(link.Connect(kPort));
    std::thread writer([&] { pty_->Write(flood); });
    const bool allDelivered = stepUntil([&] { return ended; }, 30000);
    writer.join();
    QVERIFY(allDelivered);

    // The reply's front is kept, up to the limit; the rest of the flood is not captured.
    QCOMPARE(capture.size(), PodLink::kCaptureLimit);
    QVERIFY(capture == flood.substr(0, PodLink::kCaptureLimit));
    // Once the engine has emptied it, the capture takes the next reply.
    capture.clear();
    pty_->Write("(1234)");
    QVERIFY(QTest::qWaitFor([&] { return capture == "(1234)"; }, 2000));
}

void LinkTest::aReadIsNotCutWithinFiveMilliseconds()
{
    // A Pod echo written in two parts a few milliseconds apart, as a real line can deliver it:
    // the read must wait for the quiet 5 ms and keep "0012" CR LF in one chunk.
    ChunkRecordingLink link;
    std::string capture;
    link.Capture = &capture;
    QVERIFY(link.Connect(kPort));

    // The poll timer restarts when it collects a chunk. Each round starts its echo at a
    // different delay after the previous collection, so that some of the echoes straddle a tick.
    pty_->Write("sync");
    QVERIFY(stepUntil([&] { return capture.size() == 4; }));
    int checked = 0;
    for (int round = 0; round < 40; ++round) {
        link.chunks.clear();
        capture.clear();
        std::chrono::steady_clock::duration gap{};
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + round % 8));
            pty_->Write("0012\r");
            const auto first = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pty_->Write("\n");
            gap = std::chrono::steady_clock::now() - first;
        });
        const bool complete = stepUntil([&] { return capture.size() == 6; });
        writer.join();
        QVERIFY(complete);
        // On a loaded machine the writer may oversleep past the quiet time; a split is then
        // correct, so only rounds with a short gap count.
        if (gap < std::chrono::microseconds(4000)) {
            ++checked;
            QCOMPARE(link.chunks, std::vector<std::string>{"0012\r\n"});
        }
    }
    if (checked == 0)
        QSKIP("The machine was too busy to write the two parts close enough together");
}

void LinkTest::undeliveredTextSurvivesDisconnect()
{
    PodLink link;
    std::string capture;
    link.Capture = &capture;
    std::vector<std::string> lines;
    link.OnLine = [&](const std::string& line) { lines.push_back(line); };
    QVERIFY(link.Connect(kPort));

    // Disconnect right after the chunk is collected, before a later tick can deliver it.
    pty_->Write("first\rpart");
    QVERIFY(stepUntil([&] { return !capture.empty(); }));
    link.Disconnect();
    QVERIFY(!link.IsConnected());
    QVERIFY(lines.empty());

    QTest::qWait(100);
    QVERIFY(lines.empty());

    QVERIFY(link.Connect(kPort));
    pty_->Write("ial\rnew\r");
    QVERIFY(QTest::qWaitFor([&] { return lines.size() == 3; }, 2000));
    QCOMPARE(lines, (std::vector<std::string>{"first", "partial", "new"}));
}

void LinkTest::connectWhileConnectedIsRefused()
{
    PodLink link;
    std::vector<std::string> lines;
    link.OnLine = [&](const std::string& line) { lines.push_back(line); };
    QVERIFY(link.Connect(kPort));
    QVERIFY(!link.Connect(kPort));
    QVERIFY(link.ConnectErrorText().empty());
    QVERIFY(link.IsConnected());

    pty_->Write("still here\r");
    QVERIFY(QTest::qWaitFor([&] { return lines.size() == 1; }, 2000));
    QCOMPARE(lines.front(), "still here"s);
}

void LinkTest::failedConnectNamesCauseAndDevice()
{
    config_->MapPort(7, "/dev/vandrel-no-such-device");
    PodLink missing;
    QVERIFY(!missing.Connect(7));
    QVERIFY(!missing.IsConnected());
    QCOMPARE(missing.ConnectErrorText(),
             "No such file or directory (/dev/vandrel-no-such-device)"s);

    PodLink zero;
    QVERIFY(!zero.Connect(0));
    QVERIFY(!zero.ConnectErrorText().empty());

    // A port held by the other link class is held all the same.
    TerminalLink holder;
    QVERIFY(holder.Connect(kPort));
    PodLink second;
    QVERIFY(!second.Connect(kPort));
    QCOMPARE(second.ConnectErrorText(), "Device or resource busy (" + pty_->SlavePath() + ")");

    // Port numbers are 8 bits: a caller's 261 arrives as 5.
    holder.Disconnect();
    QVERIFY(second.Connect(static_cast<std::uint8_t>(261)));
    QCOMPARE(second.DevicePath(), pty_->SlavePath());
}

void LinkTest::setBaudChangesSpeedAndFrame()
{
    using Parity = SerialFrame::Parity;
    PodLink pod;
    pod.SetBaud(57600); // not connected: forgotten
    QVERIFY(pod.Connect(kPort));
    QCOMPARE(pty_->SlaveBaud(), 9600L);
    QCOMPARE(pod.DeviceFrame(), (SerialFrame{9600, 7, Parity::Even, 1}));
    pod.SetBaud(57600);
    QCOMPARE(pty_->SlaveBaud(), 57600L);
    QCOMPARE(pod.DeviceFrame(), (SerialFrame{57600, 7, Parity::Even, 1}));
    pod.Disconnect();

    TerminalLink terminal;
    QVERIFY(terminal.Connect(kPort));
    QCOMPARE(terminal.DeviceFrame(), (SerialFrame{9600, 7, Parity::Even, 1}));
    terminal.SetBaud(14400);
    QCOMPARE(pty_->SlaveBaud(), 14400L);
    QCOMPARE(terminal.DeviceFrame(), (SerialFrame{14400, 8, Parity::None, 1}));
}

void LinkTest::connectKeepsTheDevicesOtherSettings_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::newRow("pod link") << false;
    QTest::newRow("terminal link") << true;
}

void LinkTest::connectKeepsTheDevicesOtherSettings()
{
    QFETCH(bool, terminal);

    // The device as an RS-485 adapter's setup might leave it: hardware and software flow
    // control, parity checking with marks, its own start and stop characters, no hang-up on
    // close; and a frame of its own at 38400 baud with two stop bits. Line editing, echo and
    // CR translation are switched on too: the link must still read the line raw.
    ::termios device = pty_->SlaveSettings();
    device.c_cflag |= CRTSCTS | CSTOPB;
    device.c_cflag &= ~HUPCL;
    device.c_iflag |= IXON | IXOFF | IXANY | INPCK | PARMRK | ICRNL;
    device.c_iflag &= ~IGNPAR;
    device.c_lflag |= ICANON | ECHO;
    device.c_oflag |= OPOST | ONLCR;
    device.c_cc[VSTART] = 0x01;
    device.c_cc[VSTOP] = 0x02;
    ::cfsetspeed(&device, B38400);
    // The master side stands for the device: its settings are the slave's.
    QCOMPARE(::tcsetattr(pty_->MasterFd(), TCSANOW, &device), 0);

    PodLink pod;
    TerminalLink term;
    PolledLink& link = terminal ? static_cast<PolledLink&>(term) : pod;
    QVERIFY(link.Connect(kPort));

    QStringList spoilt = spoiltSettings(device, pty_->SlaveSettings());
    QVERIFY2(spoilt.isEmpty(), qPrintable(spoilt.join(QStringLiteral(", "))));
    QCOMPARE(pty_->SlaveBaud(), 9600L);
    QCOMPARE(link.DeviceFrame(), (SerialFrame{9600, 7, SerialFrame::Parity::Even, 1}));

    // Setting the parity again must not reset parity checking either.
    link.SetBaud(19200);
    spoilt = spoiltSettings(device, pty_->SlaveSettings());
    QVERIFY2(spoilt.isEmpty(), qPrintable(spoilt.join(QStringLiteral(", "))));
    QCOMPARE(pty_->SlaveBaud(), 19200L);
    QCOMPARE(link.DeviceFrame().baudRate, 19200);
    QCOMPARE(link.DeviceFrame().dataBits, terminal ? 8 : 7);
}

void LinkTest::writesGoOutInOrder()
{
    PodLink link;
    link.Send("lost"); // not connected: nothing goes out
    QVERIFY(link.Connect(kPort));
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string piece = std::to_string(i) + ",";
        link.Send(piece);
        expected += piece;
    }
    link.SendLine("end");
    expected += "end\r";

    std::string seen;
    QVERIFY(QTest::qWaitFor(
        [&] {
            seen += pty_->ReadAvailable();
            return seen.size() >= expected.size();
        },
        2000));
    QCOMPARE(seen, expected);

    TerminalLink terminal;
    QCOMPARE(terminal.SendLine("x"), 0u);
    link.Disconnect();
    QVERIFY(terminal.Connect(kPort));
    QCOMPARE(terminal.SendLine(""), 1u);
    QCOMPARE(terminal.SendLine("AT"), 3u);
    QCOMPARE(pty_->ReadAvailable(), "\rAT\r"s);
}

void LinkTest::aSlowPeerGetsEverythingInOrder_data()
{
    QTest::addColumn<int>("pieceSize");
    QTest::newRow("many short sends") << 100;
    QTest::newRow("one long line") << 0;
}

void LinkTest::aSlowPeerGetsEverythingInOrder()
{
    QFETCH(int, pieceSize);

    // Far more than the pseudo-terminal holds, while the far side reads nothing; numbered, so
    // that a lost, doubled or reordered piece shows.
    std::string expected;
    for (int i = 0; expected.size() < 256 * 1024; ++i)
        expected += std::to_string(i) + ",";
    PodLink link;
    QVERIFY(link.Connect(kPort));
    if (pieceSize == 0) {
        link.SendLine(expected);
        expected += '\r';
    } else {
        for (std::size_t from = 0; from < expected.size(); from += std::size_t(pieceSize))
            link.Send(expected.substr(from, std::size_t(pieceSize)));
    }
    // Every call has returned although most of it has not left yet.
    QVERIFY(link.BytesWritten() < expected.size());

    // The far side stays away for a while, as a slow line or a busy peer would: the link polls
    // on meanwhile and must not take the full line for a lost device.
    QTest::qWait(200);
    QVERIFY(link.IsConnected());
    QVERIFY(!link.DeviceFailed());
    // What the link counts as written is exactly what has reached the far side.
    std::string seen = pty_->ReadAvailable();
    QCOMPARE(std::uint64_t(seen.size()), link.BytesWritten());

    // Then it reads a little at each turn of the event loop.
    QVERIFY(stepUntil(
        [&] {
            seen += readAtMost(pty_->MasterFd(), 4096);
            return seen.size() >= expected.size();
        },
        20000, pty_->MasterFd()));
    QCOMPARE(seen, expected);
    QCOMPARE(link.BytesWritten(), std::uint64_t(expected.size()));
    QVERIFY(!link.DeviceFailed());
}

void LinkTest::drainingBeforeDisconnectLosesNothing()
{
    // What a window does when it closes during an upload: the last words go out before the
    // port is let go, although the line is slow to take them.
    std::string expected;
    for (int i = 0; expected.size() < 64 * 1024; ++i)
        expected += std::to_string(i) + ",";
    expected += '\x1b';
    PodLink link;
    QVERIFY(link.Connect(kPort));
    link.DrainOutput(); // nothing waits: returns at once
    link.Send(expected);
    QVERIFY(link.QueuedBytes() > 0);
    QCOMPARE(link.BytesWritten() + link.QueuedBytes(), std::uint64_t(expected.size()));

    // The far side reads at its own pace while the link waits.
    std::string seen;
    std::thread peer([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen.size() < expected.size() && std::chrono::steady_clock::now() < giveUp) {
            pollfd ready = {pty_->MasterFd(), POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0)
                seen += readAtMost(pty_->MasterFd(), 1024);
        }
    });
    link.DrainOutput();
    const std::uint64_t queuedAfterDrain = link.QueuedBytes();
    link.Disconnect();
    peer.join();
    QCOMPARE(queuedAfterDrain, std::uint64_t(0));
    QCOMPARE(seen, expected);
}

void LinkTest::wireTapSeesTheConversationOnceInWireOrder()
{
    podsim::QtPodSimulator pod(*pty_);
    PodLink link;
    ConversationTap tap;
    link.SetWireTap(&tap);
    QVERIFY(link.Connect(kPort));

    // Each command once its reply is complete, so that the turns alternate on the line.
    for (const std::string command : {"H", "V", "X"}) {
        link.SendLine(command);
        const std::size_t sentBefore = pod.Sent().size();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return pod.Sent().size() > sentBefore && pod.Sent().ends_with("\r\n") &&
                       tap.All('R') == pod.Sent();
            },
            3000));
    }
    QCOMPARE(tap.turns, (std::vector<std::pair<char, std::string>>{
                            {'T', "H\r"},
                            {'R', "Pod simulator ready\r\n"},
                            {'T', "V\r"},
                            {'R', "Pod version 2F\r\n"},
                            {'T', "X\r"},
                            {'R', "?\r\n"},
                        }));
    // Each byte once: the tap's record is the Pod's, both ways.
    QCOMPARE(tap.All('T'), pod.Received());
    QCOMPARE(tap.All('R'), pod.Sent());
    QCOMPARE(link.BytesWritten(), std::uint64_t(pod.Received().size()));
}

void LinkTest::throwingHandlerGetsTheSameLineAgain()
{
    PodLink link;
    std::vector<std::string> offered;
    link.OnLine = [&](const std::string& line) {
        offered.push_back(line);
        if (offered.size() == 1)
            throw std::runtime_error("handler failed");
    };
    // While the error box is open the link goes on: its timer keeps ticking.
    bool deliveredWhileOpen = false;
    platform_->onMessage = [&](const MessageBoxRequest&) {
        deliveredWhileOpen = QTest::qWaitFor([&] { return offered.size() == 3; }, 2000);
    };
    QVERIFY(link.Connect(kPort));
    pty_->Write("again\rnext\r");
    QVERIFY(QTest::qWaitFor([&] { return offered.size() == 3; }, 3000));
    QVERIFY(deliveredWhileOpen);
    QCOMPARE(offered, (std::vector<std::string>{"again", "again", "next"}));
    // The error went to the default error report, and the link went on.
    QCOMPARE(platform_->messages.size(), std::size_t(1));
    QCOMPARE(platform_->messages[0].caption, "Vandrel"s);
    QCOMPARE(platform_->messages[0].text, "handler failed."s);
    QCOMPARE(platform_->messages[0].icon, MessageIcon::Error);
    QVERIFY(link.IsConnected());
}

void LinkTest::deliveryIsOneAtATimePerClass()
{
    // Two links of one class and one of the other. While A's handler pumps events, B's line
    // waits for a later pass (one delivery at a time per class), although B goes on reading;
    // the terminal link, of the other class, goes on delivering.
    podsim::Pty ptyB;
    podsim::Pty ptyTerminal;
    config_->MapPort(6, ptyB.SlavePath());
    config_->MapPort(7, ptyTerminal.SlavePath());
    PodLink a;
    PodLink b;
    TerminalLink terminal;
    std::string bCapture;
    b.Capture = &bCapture;

    int depth = 0;
    int deepest = 0;
    std::vector<std::string> aLines;
    std::vector<std::string> bLines;
    std::vector<std::string> terminalLines;
    a.OnLine = [&](const std::string& line) {
        ++depth;
        deepest = std::max(deepest, depth);
        aLines.push_back(line);
        if (aLines.size() == 1) {
            ptyB.Write("from b\r");
            ptyTerminal.Write("other\r");
            pty_->Write("second\r");
            QVERIFY(QTest::qWaitFor(
                [&] { return !terminalLines.empty() && bCapture == "from b\r"; }, 3000));
            // Time enough for B's next ticks: none of them may deliver yet.
            QTest::qWait(80);
            QVERIFY(bLines.empty());
            QCOMPARE(aLines.size(), std::size_t(1));
        }
        --depth;
    };
    b.OnLine = [&](const std::string& line) { bLines.push_back(line); };
    terminal.OnLine = [&](const std::string& line) { terminalLines.push_back(line); };
    QVERIFY(a.Connect(kPort));
    QVERIFY(b.Connect(6));
    QVERIFY(terminal.Connect(7));

    pty_->Write("first\r");
    QVERIFY(QTest::qWaitFor([&] { return aLines.size() == 2 && bLines.size() == 1; }, 3000));
    QCOMPARE(aLines, (std::vector<std::string>{"first", "second"}));
    QCOMPARE(bLines, std::vector<std::string>{"from b"});
    QCOMPARE(terminalLines, std::vector<std::string>{"other"});
    QCOMPARE(deepest, 1);
}

void LinkTest::wholeTextModeDeliversEverythingAtOnce()
{
    TerminalLink terminal;
    terminal.LineMode = false;
    std::vector<std::string> texts;
    terminal.OnLine = [&](const std::string& text) { texts.push_back(text); };
    QVERIFY(terminal.Connect(kPort));
    pty_->Write("ab\rcd\r\nno end");
    QVERIFY(QTest::qWaitFor([&] { return !texts.empty(); }, 2000));
    QTest::qWait(80);
    QCOMPARE(texts, std::vector<std::string>{"ab\rcd\r\nno end"});

    // A handler that throws is offered the same text again, with what came meanwhile.
    texts.clear();
    bool thrown = false;
    terminal.OnLine = [&](const std::string& text) {
        texts.push_back(text);
        if (!std::exchange(thrown, true))
            throw std::runtime_error("not now");
    };
    pty_->Write("again");
    QVERIFY(QTest::qWaitFor([&] { return texts.size() == 2; }, 2000));
    QCOMPARE(texts, (std::vector<std::string>{"again", "again"}));
    QVERIFY(QTest::qWaitFor([&] { return platform_->messages.size() == 1; }, 2000));
}

void LinkTest::continuousStreamIsDeliveredWhileItFlows()
{
    // Lines paced at 11,520 characters a second: more than a 255-byte read per 25 ms tick, so
    // every tick collects a chunk. Text that has waited long enough is delivered all the same,
    // line by line, each line once; the unfinished line at the end still waits for its CR.
    constexpr int kBytesPerSecond = 11520;
    constexpr int kStreamMs = 600;
    std::string stream;
    for (int i = 0; stream.size() < std::size_t(kBytesPerSecond * kStreamMs / 1000); ++i)
        stream += "line " + std::to_string(i) + "\r";
    stream += "unfinished";

    PodLink link;
    std::string capture;
    link.Capture = &capture;
    std::vector<std::string> lines;
    std::atomic<bool> writing{true};
    bool deliveredDuringStream = false;
    link.OnLine = [&](const std::string& line) {
        if (lines.empty())
            deliveredDuringStream = writing;
        lines.push_back(line);
    };
    QVERIFY(link.Connect(kPort));

    std::thread writer([&] {
        const auto start = std::chrono::steady_clock::now();
        std::size_t written = 0;
        while (written < stream.size()) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            const std::size_t due = std::min<std::size_t>(
                stream.size(), std::size_t(elapsed.count()) * kBytesPerSecond / 1000);
            pty_->Write(std::string_view(stream).substr(written, due - written));
            written = due;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        writing = false;
    });
    const bool allCaptured = stepUntil([&] { return capture.size() == stream.size(); }, 10000);
    writer.join();
    QVERIFY(allCaptured);
    QCOMPARE(capture, stream);
    QVERIFY(deliveredDuringStream);

    std::vector<std::string> expected;
    for (std::size_t from = 0, cr; (cr = stream.find('\r', from)) != std::string::npos;
         from = cr + 1)
        expected.push_back(stream.substr(from, cr - from));
    QVERIFY(QTest::qWaitFor([&] { return lines.size() >= expected.size(); }, 2000));
    QTest::qWait(80);
    QCOMPARE(lines, expected);
}

void LinkTest::vanishedPortStaysConnectedButSilent()
{
    PodLink link;
    std::vector<std::string> lines;
    link.OnLine = [&](const std::string& line) { lines.push_back(line); };
    QVERIFY(link.Connect(kPort));
    pty_->Write("last words\r");
    QVERIFY(QTest::qWaitFor([&] { return lines.size() == 1; }, 2000));

    pty_->Close();
    QTest::qWait(200);
    QVERIFY(link.IsConnected());
    link.Send("into the void");
    QTest::qWait(100);
    QCOMPARE(lines.size(), std::size_t(1));

    // The user can still disconnect. (Whether a new connect finds a device there depends on
    // whether the system has handed the pseudo-terminal's number to someone else meanwhile.)
    link.Disconnect();
    QVERIFY(!link.IsConnected());
}

void LinkTest::aQuietLineCostsNoTicks()
{
    RecordingLoop& loop = platform_->loop_;
    PodLink link;
    std::vector<std::string> lines;
    link.OnLine = [&](const std::string& line) { lines.push_back(line); };
    QVERIFY(link.Connect(kPort));
    pty_->Write("first\r");
    QVERIFY(QTest::qWaitFor([&] { return lines.size() == 1; }, 2000));

    // The tick that delivered the line found nothing more to do: the ticks stop until the line
    // speaks again (at 25 ms there would be a dozen of them here).
    const int runsBefore = loop.timerRuns;
    QTest::qWait(300);
    QVERIFY2(loop.timerRuns - runsBefore <= 1, qPrintable(QString::number(loop.timerRuns)));
    QVERIFY(link.IsConnected());

    // Input brings them back, on the beat of the tick that last collected a chunk.
    const std::size_t startsBefore = loop.starts.size();
    pty_->Write("second\r");
    QVERIFY(QTest::qWaitFor([&] { return lines.size() == 2; }, 2000));
    QCOMPARE(lines.back(), "second"s);
    QVERIFY(loop.starts.size() > startsBefore);
    const auto& origin = *std::find_if(
        loop.starts.rbegin() + static_cast<std::ptrdiff_t>(loop.starts.size() - startsBefore),
        loop.starts.rend(), [](const auto& start) { return start.firstMs == start.intervalMs; });
    const auto& resumed = loop.starts[startsBefore];
    QCOMPARE(resumed.intervalMs, PolledLink::kPollIntervalMs);
    QVERIFY(resumed.firstMs < PolledLink::kPollIntervalMs);
    // The two clock readings (the link's and this record's) may straddle a millisecond.
    const auto phase = (resumed.atMs + resumed.firstMs - origin.atMs) % PolledLink::kPollIntervalMs;
    QVERIFY2(phase <= 1 || phase == PolledLink::kPollIntervalMs - 1,
             qPrintable(QString::number(phase)));

    // A disconnect while resting, and a connect after it, work as ever.
    QTest::qWait(100);
    link.Disconnect();
    QVERIFY(!link.IsConnected());
    QVERIFY(link.Connect(kPort));
    pty_->Write("third\r");
    QVERIFY(QTest::qWaitFor([&] { return lines.size() == 3; }, 2000));
}

void LinkTest::inputReadWhileASendWaitsIsDelivered()
{
    // A send that waits for a slow line reads what arrives meanwhile, so no watch fires for it
    // afterwards: a link whose ticks rest must take it up all the same.
    TerminalLink link;
    std::string received;
    link.OnLine = [&](const std::string& text) { received += text; };
    QVERIFY(link.Connect(kPort));
    QVERIFY(QTest::qWaitFor([&] { return platform_->loop_.timerRuns > 0; }, 2000));
    QTest::qWait(50); // the ticks have found the line quiet

    const std::string text(64 * 1024, 'x');
    std::thread peer([&] {
        pty_->Write("reply\r");
        // Reads nothing for a while, so that the send has to wait, then everything.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::size_t seen = 0;
        for (int idle = 0; seen < text.size() + 1 && idle < 20;) {
            pollfd master{pty_->MasterFd(), POLLIN, 0};
            if (::poll(&master, 1, 100) <= 0) {
                ++idle;
                continue;
            }
            seen += readAtMost(pty_->MasterFd(), 4096).size();
        }
    });
    QCOMPARE(link.SendLine(text), std::uint32_t(text.size() + 1));
    peer.join();
    QVERIFY2(QTest::qWaitFor([&] { return received.find("reply") != std::string::npos; }, 2000),
             received.c_str());
}

QTEST_GUILESS_MAIN(LinkTest)
#include "tst_link.moc"
