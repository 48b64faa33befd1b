// The two links (polling, chunks, lines, capture, the wire tap, sending and draining) against
// real pseudo-terminals, on the core's own event loop.

#include "CaseNames.h"
#include "FakeServices.h"
#include "PodSimulator.h"
#include "Pty.h"
#include "ScopedVariable.h"
#include "TempFolder.h"
#include "TestSupport.h"
#include "link/PodLink.h"
#include "link/TerminalLink.h"
#include "platform/PollEventLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace vandrel {
namespace {

using namespace std::string_literals;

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

// The core's loop, as vandrel-upload runs it, with a record of what the links do with their
// timers.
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

    // The loop itself, for the test's own waits: their timers are not the links'.
    EventLoop& Unrecorded() { return inner_; }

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

    PollEventLoop inner_;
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
std::string spoiltSettings(const ::termios& device, const ::termios& now)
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
    std::string spoilt;
    for (const Flag& flag : kKept) {
        if ((now.*flag.member & flag.bit) != (device.*flag.member & flag.bit))
            spoilt += std::string(flag.name) + " changed; ";
    }
    for (const Flag& flag : kOff) {
        if ((now.*flag.member & flag.bit) != 0)
            spoilt += std::string(flag.name) + " on; ";
    }
    if ((now.c_cflag & CREAD) == 0)
        spoilt += "CREAD off; ";
    for (const int c : {VSTART, VSTOP}) {
        if (now.c_cc[c] != device.c_cc[c])
            spoilt += "special character " + std::to_string(c) + " changed; ";
    }
    return spoilt;
}

} // namespace

class LinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty_->IsOpen()) << pty_->ErrorText();
        MapPort(kPort, pty_->SlavePath());
    }

    // COM `port` leads to `device` in the test's own port map.
    void MapPort(unsigned port, const std::string& device)
    {
        ports_ += std::to_string(port) + "=" + device + "\n";
        folder_.WriteFile("config/vandrel/devices.ini", "[ports]\n" + ports_);
    }

    // Runs the loop, sleeping in it between events, until `done` holds or `timeoutMs` have
    // passed; returns done(). `peerFd`, a descriptor the predicate reads, wakes it too.
    template <typename Done> bool waitFor(Done done, int timeoutMs = 3000, int peerFd = -1)
    {
        std::unique_ptr<EventWatch> peer;
        if (peerFd >= 0)
            peer = platform_->loop_.Unrecorded().WatchReadable(peerFd, [] {});
        return test::RunUntil(platform_->loop_.Unrecorded(), done, timeoutMs);
    }
    // Lets the loop run for `ms`, as the program would meanwhile.
    void idle(int ms)
    {
        bool over = false;
        EventLoop& loop = platform_->loop_.Unrecorded();
        const auto timer = loop.CreateTimer([&over] { over = true; });
        timer->SetSingleShot(true);
        timer->Start(ms);
        test::RunUntil(loop, [&over] { return over; });
    }

    test::TempFolder folder_;
    test::ScopedVariable configHome_{"XDG_CONFIG_HOME", folder_.Path() + "/config"};
    std::string ports_;
    std::unique_ptr<RecordingPlatform> platform_ = std::make_unique<RecordingPlatform>();
    std::unique_ptr<podsim::Pty> pty_ = std::make_unique<podsim::Pty>();
};

struct LineRow
{
    std::string name;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::string left;
};

class LineSplitting : public LinkTest, public ::testing::WithParamInterface<LineRow>
{};

const std::size_t kLongest = PolledLink::kLongestLine;

INSTANTIATE_TEST_SUITE_P(
    Link, LineSplitting,
    ::testing::Values(LineRow{"one chunk", {"PROGRAMMING\r"}, {"PROGRAMMING"}, ""},
                      LineRow{"across chunks", {"PROG", "RAM", "MING\r"}, {"PROGRAMMING"}, ""},
                      LineRow{"CR LF leaves the LF in front of the next line",
                              {"one\r\ntwo\r\n"},
                              {"one", "\ntwo"},
                              "\n"},
                      LineRow{"empty lines", {"\r\rx\r"}, {"", "", "x"}, ""},
                      LineRow{"NUL passes through", {"a\0b\r"s}, {"a\0b"s}, ""},
                      LineRow{"text without CR waits", {"abc\rdef"}, {"abc"}, "def"},
                      LineRow{"the longest line still ends at its CR",
                              {std::string(kLongest, 'a') + "\r"},
                              {std::string(kLongest, 'a')},
                              ""},
                      LineRow{"a longer line is cut into pieces of the longest",
                              {std::string(kLongest, 'a') + std::string(kLongest, 'b'),
                               std::string(100, 'c')},
                              {std::string(kLongest, 'a'), std::string(kLongest, 'b')},
                              std::string(100, 'c')}),
    test::RowName());

TEST_P(LineSplitting, AtCarriageReturns)
{
    const std::vector<std::string>& pieces = GetParam().pieces;
    const std::vector<std::string>& lines = GetParam().lines;
    const std::string& left = GetParam().left;

    PodLink link;
    std::string capture;
    link.Capture = &capture;
    std::vector<std::string> received;
    link.OnLine = [&](const std::string& line) { received.push_back(line); };
    EXPECT_TRUE(link.Connect(kPort));

    std::string all;
    for (const std::string& piece : pieces) {
        all += piece;
        pty_->Write(piece);
        // Each piece becomes a chunk of its own: wait until it has been read.
        EXPECT_TRUE(waitFor([&] { return capture.size() == all.size(); }, 2000));
    }
    EXPECT_TRUE(waitFor([&] { return received.size() >= lines.size(); }, 2000));
    idle(80);
    EXPECT_EQ(received, lines);
    EXPECT_EQ(capture, all);
    // What is left over comes first in the next line.
    pty_->Write("\r");
    EXPECT_TRUE(waitFor([&] { return received.size() == lines.size() + 1; }, 2000));
    EXPECT_EQ(received.back(), left);
}

TEST_F(LinkTest, CaptureGetsTextBeforeItsLinesAreDelivered)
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
    EXPECT_TRUE(link.Connect(kPort));

    pty_->Write("no line end here");
    EXPECT_TRUE(waitFor([&] { return capture == "no line end here"; }, 2000));
    idle(150);
    EXPECT_TRUE(lines.empty());

    // The tick that collects a chunk delivers nothing; its lines come a tick later, by which
    // time the capture holds the whole chunk.
    pty_->Write("\rmore");
    EXPECT_TRUE(waitFor([&] { return capture.size() > 16; }));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(waitFor([&] { return !lines.empty(); }, 2000));
    EXPECT_EQ(lines.front(), "no line end here"s);
    EXPECT_EQ(captureAtDelivery, "no line end here\rmore"s);
}

TEST_F(LinkTest, AFloodFillsTheCaptureOnlyToItsLimit)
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
    EXPECT_TRUE(link.Connect(kPort));
    std::thread writer([&] { pty_->Write(flood); });
    const bool allDelivered = waitFor([&] { return ended; }, 30000);
    writer.join();
    EXPECT_TRUE(allDelivered);

    // The reply's front is kept, up to the limit; the rest of the flood is not captured.
    EXPECT_EQ(capture.size(), PodLink::kCaptureLimit);
    EXPECT_TRUE(capture == flood.substr(0, PodLink::kCaptureLimit));
    // Once the engine has emptied it, the capture takes the next reply.
    capture.clear();
    pty_->Write("(1234)");
    EXPECT_TRUE(waitFor([&] { return capture == "(1234)"; }, 2000));
}

TEST_F(LinkTest, AReadIsNotCutWithinFiveMilliseconds)
{
    // A Pod echo written in two parts a few milliseconds apart, as a real line can deliver it:
    // the read must wait for the quiet 5 ms and keep "0012" CR LF in one chunk.
    ChunkRecordingLink link;
    std::string capture;
    link.Capture = &capture;
    EXPECT_TRUE(link.Connect(kPort));

    // The poll timer restarts when it collects a chunk. Each round starts its echo at a
    // different delay after the previous collection, so that some of the echoes straddle a tick.
    pty_->Write("sync");
    EXPECT_TRUE(waitFor([&] { return capture.size() == 4; }));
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
        const bool complete = waitFor([&] { return capture.size() == 6; });
        writer.join();
        EXPECT_TRUE(complete);
        // On a loaded machine the writer may oversleep past the quiet time; a split is then
        // correct, so only rounds with a short gap count.
        if (gap < std::chrono::microseconds(4000)) {
            ++checked;
            EXPECT_EQ(link.chunks, std::vector<std::string>{"0012\r\n"});
        }
    }
    if (checked == 0)
        GTEST_SKIP() << "The machine was too busy to write the two parts close enough together";
}

TEST_F(LinkTest, UndeliveredTextSurvivesDisconnect)
{
    PodLink link;
    std::string capture;
    link.Capture = &capture;
    std::vector<std::string> lines;
    link.OnLine = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_TRUE(link.Connect(kPort));

    // Disconnect right after the chunk is collected, before a later tick can deliver it.
    pty_->Write("first\rpart");
    EXPECT_TRUE(waitFor([&] { return !capture.empty(); }));
    link.Disconnect();
    EXPECT_TRUE(!link.IsConnected());
    EXPECT_TRUE(lines.empty());

    idle(100);
    EXPECT_TRUE(lines.empty());

    EXPECT_TRUE(link.Connect(kPort));
    pty_->Write("ial\rnew\r");
    EXPECT_TRUE(waitFor([&] { return lines.size() == 3; }, 2000));
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "partial", "new"}));
}

TEST_F(LinkTest, ConnectWhileConnectedIsRefused)
{
    PodLink link;
    std::vector<std::string> lines;
    link.OnLine = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_TRUE(link.Connect(kPort));
    EXPECT_TRUE(!link.Connect(kPort));
    EXPECT_TRUE(link.ConnectErrorText().empty());
    EXPECT_TRUE(link.IsConnected());

    pty_->Write("still here\r");
    EXPECT_TRUE(waitFor([&] { return lines.size() == 1; }, 2000));
    EXPECT_EQ(lines.front(), "still here"s);
}

TEST_F(LinkTest, FailedConnectNamesCauseAndDevice)
{
    MapPort(7, "/dev/vandrel-no-such-device");
    PodLink missing;
    EXPECT_TRUE(!missing.Connect(7));
    EXPECT_TRUE(!missing.IsConnected());
    EXPECT_EQ(missing.ConnectErrorText(),
              "No such file or directory (/dev/vandrel-no-such-device)"s);

    PodLink zero;
    EXPECT_TRUE(!zero.Connect(0));
    EXPECT_TRUE(!zero.ConnectErrorText().empty());

    // A port held by the other link class is held all the same.
    TerminalLink holder;
    EXPECT_TRUE(holder.Connect(kPort));
    PodLink second;
    EXPECT_TRUE(!second.Connect(kPort));
    EXPECT_EQ(second.ConnectErrorText(), "Device or resource busy (" + pty_->SlavePath() + ")");

    // Port numbers are 8 bits: a caller's 261 arrives as 5.
    holder.Disconnect();
    EXPECT_TRUE(second.Connect(static_cast<std::uint8_t>(261)));
    EXPECT_EQ(second.DevicePath(), pty_->SlavePath());
}

TEST_F(LinkTest, SetBaudChangesSpeedAndFrame)
{
    using Parity = SerialFrame::Parity;
    PodLink pod;
    pod.SetBaud(57600); // not connected: forgotten
    EXPECT_TRUE(pod.Connect(kPort));
    EXPECT_EQ(pty_->SlaveBaud(), 9600L);
    EXPECT_EQ(pod.DeviceFrame(), (SerialFrame{9600, 7, Parity::Even, 1}));
    pod.SetBaud(57600);
    EXPECT_EQ(pty_->SlaveBaud(), 57600L);
    EXPECT_EQ(pod.DeviceFrame(), (SerialFrame{57600, 7, Parity::Even, 1}));
    pod.Disconnect();

    TerminalLink terminal;
    EXPECT_TRUE(terminal.Connect(kPort));
    EXPECT_EQ(terminal.DeviceFrame(), (SerialFrame{9600, 7, Parity::Even, 1}));
    terminal.SetBaud(14400);
    EXPECT_EQ(pty_->SlaveBaud(), 14400L);
    EXPECT_EQ(terminal.DeviceFrame(), (SerialFrame{14400, 8, Parity::None, 1}));
}

class DeviceSettings : public LinkTest, public ::testing::WithParamInterface<bool>
{};

INSTANTIATE_TEST_SUITE_P(Link, DeviceSettings, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "terminal_link" : "pod_link");
                         });

TEST_P(DeviceSettings, AreKeptByConnect)
{
    const bool terminal = GetParam();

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
    EXPECT_EQ(::tcsetattr(pty_->MasterFd(), TCSANOW, &device), 0);

    PodLink pod;
    TerminalLink term;
    PolledLink& link = terminal ? static_cast<PolledLink&>(term) : pod;
    EXPECT_TRUE(link.Connect(kPort));

    std::string spoilt = spoiltSettings(device, pty_->SlaveSettings());
    EXPECT_EQ(spoilt, "");
    EXPECT_EQ(pty_->SlaveBaud(), 9600L);
    EXPECT_EQ(link.DeviceFrame(), (SerialFrame{9600, 7, SerialFrame::Parity::Even, 1}));

    // Setting the parity again must not reset parity checking either.
    link.SetBaud(19200);
    spoilt = spoiltSettings(device, pty_->SlaveSettings());
    EXPECT_EQ(spoilt, "");
    EXPECT_EQ(pty_->SlaveBaud(), 19200L);
    EXPECT_EQ(link.DeviceFrame().baudRate, 19200);
    EXPECT_EQ(link.DeviceFrame().dataBits, terminal ? 8 : 7);
}

TEST_F(LinkTest, WritesGoOutInOrder)
{
    PodLink link;
    link.Send("lost"); // not connected: nothing goes out
    EXPECT_TRUE(link.Connect(kPort));
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string piece = std::to_string(i) + ",";
        link.Send(piece);
        expected += piece;
    }
    link.SendLine("end");
    expected += "end\r";

    std::string seen;
    EXPECT_TRUE(waitFor(
        [&] {
            seen += pty_->ReadAvailable();
            return seen.size() >= expected.size();
        },
        2000));
    EXPECT_EQ(seen, expected);

    TerminalLink terminal;
    EXPECT_EQ(terminal.SendLine("x"), 0u);
    link.Disconnect();
    EXPECT_TRUE(terminal.Connect(kPort));
    EXPECT_EQ(terminal.SendLine(""), 1u);
    EXPECT_EQ(terminal.SendLine("AT"), 3u);
    EXPECT_EQ(pty_->ReadAvailable(), "\rAT\r"s);
}

class SlowPeer : public LinkTest, public ::testing::WithParamInterface<int>
{};

INSTANTIATE_TEST_SUITE_P(Link, SlowPeer, ::testing::Values(100, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param ? "many_short_sends" : "one_long_line");
                         });

TEST_P(SlowPeer, GetsEverythingInOrder)
{
    const int pieceSize = GetParam();

    // Far more than the pseudo-terminal holds, while the far side reads nothing; numbered, so
    // that a lost, doubled or reordered piece shows.
    std::string expected;
    for (int i = 0; expected.size() < 256 * 1024; ++i)
        expected += std::to_string(i) + ",";
    PodLink link;
    EXPECT_TRUE(link.Connect(kPort));
    if (pieceSize == 0) {
        link.SendLine(expected);
        expected += '\r';
    } else {
        for (std::size_t from = 0; from < expected.size(); from += std::size_t(pieceSize))
            link.Send(expected.substr(from, std::size_t(pieceSize)));
    }
    // Every call has returned although most of it has not left yet.
    EXPECT_TRUE(link.BytesWritten() < expected.size());

    // The far side stays away for a while, as a slow line or a busy peer would: the link polls
    // on meanwhile and must not take the full line for a lost device.
    idle(200);
    EXPECT_TRUE(link.IsConnected());
    EXPECT_TRUE(!link.DeviceFailed());
    // What the link counts as written is exactly what has reached the far side.
    std::string seen = pty_->ReadAvailable();
    EXPECT_EQ(std::uint64_t(seen.size()), link.BytesWritten());

    // Then it reads a little at each turn of the event loop.
    EXPECT_TRUE(waitFor(
        [&] {
            seen += readAtMost(pty_->MasterFd(), 4096);
            return seen.size() >= expected.size();
        },
        20000, pty_->MasterFd()));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(link.BytesWritten(), std::uint64_t(expected.size()));
    EXPECT_TRUE(!link.DeviceFailed());
}

TEST_F(LinkTest, DrainingBeforeDisconnectLosesNothing)
{
    // What a window does when it closes during an upload: the last words go out before the
    // port is let go, although the line is slow to take them.
    std::string expected;
    for (int i = 0; expected.size() < 64 * 1024; ++i)
        expected += std::to_string(i) + ",";
    expected += '\x1b';
    PodLink link;
    EXPECT_TRUE(link.Connect(kPort));
    link.DrainOutput(); // nothing waits: returns at once
    link.Send(expected);
    EXPECT_TRUE(link.QueuedBytes() > 0);
    EXPECT_EQ(link.BytesWritten() + link.QueuedBytes(), std::uint64_t(expected.size()));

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
    EXPECT_EQ(queuedAfterDrain, std::uint64_t(0));
    EXPECT_EQ(seen, expected);
}

TEST_F(LinkTest, WireTapSeesTheConversationOnceInWireOrder)
{
    podsim::PodSimulator pod(platform_->Loop(), *pty_);
    PodLink link;
    ConversationTap tap;
    link.SetWireTap(&tap);
    EXPECT_TRUE(link.Connect(kPort));

    // Each command once its reply is complete, so that the turns alternate on the line.
    for (const std::string command : {"H", "V", "X"}) {
        link.SendLine(command);
        const std::size_t sentBefore = pod.Sent().size();
        EXPECT_TRUE(waitFor(
            [&] {
                return pod.Sent().size() > sentBefore && pod.Sent().ends_with("\r\n") &&
                       tap.All('R') == pod.Sent();
            },
            3000));
    }
    EXPECT_EQ(tap.turns, (std::vector<std::pair<char, std::string>>{
                             {'T', "H\r"},
                             {'R', "Pod simulator ready\r\n"},
                             {'T', "V\r"},
                             {'R', "Pod version 2F\r\n"},
                             {'T', "X\r"},
                             {'R', "?\r\n"},
                         }));
    // Each byte once: the tap's record is the Pod's, both ways.
    EXPECT_EQ(tap.All('T'), pod.Received());
    EXPECT_EQ(tap.All('R'), pod.Sent());
    EXPECT_EQ(link.BytesWritten(), std::uint64_t(pod.Received().size()));
}

TEST_F(LinkTest, ThrowingHandlerGetsTheSameLineAgain)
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
        deliveredWhileOpen = waitFor([&] { return offered.size() == 3; }, 2000);
    };
    EXPECT_TRUE(link.Connect(kPort));
    pty_->Write("again\rnext\r");
    EXPECT_TRUE(waitFor([&] { return offered.size() == 3; }, 3000));
    EXPECT_TRUE(deliveredWhileOpen);
    EXPECT_EQ(offered, (std::vector<std::string>{"again", "again", "next"}));
    // The error went to the default error report, and the link went on.
    EXPECT_EQ(platform_->messages.size(), std::size_t(1));
    EXPECT_EQ(platform_->messages[0].caption, "Vandrel"s);
    EXPECT_EQ(platform_->messages[0].text, "handler failed."s);
    EXPECT_EQ(platform_->messages[0].icon, MessageIcon::Error);
    EXPECT_TRUE(link.IsConnected());
}

TEST_F(LinkTest, DeliveryIsOneAtATimePerClass)
{
    // Two links of one class and one of the other. While A's handler pumps events, B's line
    // waits for a later pass (one delivery at a time per class), although B goes on reading;
    // the terminal link, of the other class, goes on delivering.
    podsim::Pty ptyB;
    podsim::Pty ptyTerminal;
    MapPort(6, ptyB.SlavePath());
    MapPort(7, ptyTerminal.SlavePath());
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
            EXPECT_TRUE(
                waitFor([&] { return !terminalLines.empty() && bCapture == "from b\r"; }, 3000));
            // Time enough for B's next ticks: none of them may deliver yet.
            idle(80);
            EXPECT_TRUE(bLines.empty());
            EXPECT_EQ(aLines.size(), std::size_t(1));
        }
        --depth;
    };
    b.OnLine = [&](const std::string& line) { bLines.push_back(line); };
    terminal.OnLine = [&](const std::string& line) { terminalLines.push_back(line); };
    EXPECT_TRUE(a.Connect(kPort));
    EXPECT_TRUE(b.Connect(6));
    EXPECT_TRUE(terminal.Connect(7));

    pty_->Write("first\r");
    EXPECT_TRUE(waitFor([&] { return aLines.size() == 2 && bLines.size() == 1; }, 3000));
    EXPECT_EQ(aLines, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(bLines, std::vector<std::string>{"from b"});
    EXPECT_EQ(terminalLines, std::vector<std::string>{"other"});
    EXPECT_EQ(deepest, 1);
}

TEST_F(LinkTest, WholeTextModeDeliversEverythingAtOnce)
{
    TerminalLink terminal;
    terminal.LineMode = false;
    std::vector<std::string> texts;
    terminal.OnLine = [&](const std::string& text) { texts.push_back(text); };
    EXPECT_TRUE(terminal.Connect(kPort));
    pty_->Write("ab\rcd\r\nno end");
    EXPECT_TRUE(waitFor([&] { return !texts.empty(); }, 2000));
    idle(80);
    EXPECT_EQ(texts, std::vector<std::string>{"ab\rcd\r\nno end"});

    // A handler that throws is offered the same text again, with what came meanwhile.
    texts.clear();
    bool thrown = false;
    terminal.OnLine = [&](const std::string& text) {
        texts.push_back(text);
        if (!std::exchange(thrown, true))
            throw std::runtime_error("not now");
    };
    pty_->Write("again");
    EXPECT_TRUE(waitFor([&] { return texts.size() == 2; }, 2000));
    EXPECT_EQ(texts, (std::vector<std::string>{"again", "again"}));
    EXPECT_TRUE(waitFor([&] { return platform_->messages.size() == 1; }, 2000));
}

TEST_F(LinkTest, ContinuousStreamIsDeliveredWhileItFlows)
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
    EXPECT_TRUE(link.Connect(kPort));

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
    const bool allCaptured = waitFor([&] { return capture.size() == stream.size(); }, 10000);
    writer.join();
    EXPECT_TRUE(allCaptured);
    EXPECT_EQ(capture, stream);
    EXPECT_TRUE(deliveredDuringStream);

    std::vector<std::string> expected;
    for (std::size_t from = 0, cr; (cr = stream.find('\r', from)) != std::string::npos;
         from = cr + 1)
        expected.push_back(stream.substr(from, cr - from));
    EXPECT_TRUE(waitFor([&] { return lines.size() >= expected.size(); }, 2000));
    idle(80);
    EXPECT_EQ(lines, expected);
}

TEST_F(LinkTest, VanishedPortStaysConnectedButSilent)
{
    PodLink link;
    std::vector<std::string> lines;
    link.OnLine = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_TRUE(link.Connect(kPort));
    pty_->Write("last words\r");
    EXPECT_TRUE(waitFor([&] { return lines.size() == 1; }, 2000));

    pty_->Close();
    idle(200);
    EXPECT_TRUE(link.IsConnected());
    link.Send("into the void");
    idle(100);
    EXPECT_EQ(lines.size(), std::size_t(1));

    // The user can still disconnect. (Whether a new connect finds a device there depends on
    // whether the system has handed the pseudo-terminal's number to someone else meanwhile.)
    link.Disconnect();
    EXPECT_TRUE(!link.IsConnected());
}

TEST_F(LinkTest, AQuietLineCostsNoTicks)
{
    RecordingLoop& loop = platform_->loop_;
    PodLink link;
    std::vector<std::string> lines;
    link.OnLine = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_TRUE(link.Connect(kPort));
    pty_->Write("first\r");
    EXPECT_TRUE(waitFor([&] { return lines.size() == 1; }, 2000));

    // The tick that delivered the line found nothing more to do: the ticks stop until the line
    // speaks again (at 25 ms there would be a dozen of them here).
    const int runsBefore = loop.timerRuns;
    idle(300);
    EXPECT_LE(loop.timerRuns - runsBefore, 1) << loop.timerRuns;
    EXPECT_TRUE(link.IsConnected());

    // Input brings them back, on the beat of the tick that last collected a chunk.
    const std::size_t startsBefore = loop.starts.size();
    pty_->Write("second\r");
    EXPECT_TRUE(waitFor([&] { return lines.size() == 2; }, 2000));
    EXPECT_EQ(lines.back(), "second"s);
    EXPECT_TRUE(loop.starts.size() > startsBefore);
    const auto& origin = *std::find_if(
        loop.starts.rbegin() + static_cast<std::ptrdiff_t>(loop.starts.size() - startsBefore),
        loop.starts.rend(), [](const auto& start) { return start.firstMs == start.intervalMs; });
    const auto& resumed = loop.starts[startsBefore];
    EXPECT_EQ(resumed.intervalMs, PolledLink::kPollIntervalMs);
    EXPECT_TRUE(resumed.firstMs < PolledLink::kPollIntervalMs);
    // The two clock readings (the link's and this record's) may straddle a millisecond.
    const auto phase = (resumed.atMs + resumed.firstMs - origin.atMs) % PolledLink::kPollIntervalMs;
    EXPECT_TRUE(phase <= 1 || phase == PolledLink::kPollIntervalMs - 1) << phase;

    // A disconnect while resting, and a connect after it, work as ever.
    idle(100);
    link.Disconnect();
    EXPECT_TRUE(!link.IsConnected());
    EXPECT_TRUE(link.Connect(kPort));
    pty_->Write("third\r");
    EXPECT_TRUE(waitFor([&] { return lines.size() == 3; }, 2000));
}

TEST_F(LinkTest, InputReadWhileASendWaitsIsDelivered)
{
    // A send that waits for a slow line reads what arrives meanwhile, so no watch fires for it
    // afterwards: a link whose ticks rest must take it up all the same.
    TerminalLink link;
    std::string received;
    link.OnLine = [&](const std::string& text) { received += text; };
    EXPECT_TRUE(link.Connect(kPort));
    EXPECT_TRUE(waitFor([&] { return platform_->loop_.timerRuns > 0; }, 2000));
    idle(50); // the ticks have found the line quiet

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
    EXPECT_EQ(link.SendLine(text), std::uint32_t(text.size() + 1));
    peer.join();
    EXPECT_TRUE(waitFor([&] { return received.find("reply") != std::string::npos; }, 2000))
        << received;
}

} // namespace vandrel
