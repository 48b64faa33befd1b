// What the links do with a POSIX serial device that only a pseudo-terminal of the test's own
// shows: the device's settings, a far end that reads slowly or vanishes, several ports at once,
// the simulator on the line.

#include "CaseNames.h"
#include "LinkFixture.h"
#include "PodSimulator.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace vandrel {
namespace {

using namespace std::string_literals;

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
    b.capture = &bCapture;

    int depth = 0;
    int deepest = 0;
    std::vector<std::string> aLines;
    std::vector<std::string> bLines;
    std::vector<std::string> terminalLines;
    a.onLine = [&](const std::string& line) {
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
    b.onLine = [&](const std::string& line) { bLines.push_back(line); };
    terminal.onLine = [&](const std::string& line) { terminalLines.push_back(line); };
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

TEST_F(LinkTest, VanishedPortStaysConnectedButSilent)
{
    PodLink link;
    std::vector<std::string> lines;
    link.onLine = [&](const std::string& line) { lines.push_back(line); };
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

TEST_F(LinkTest, InputReadWhileASendWaitsIsDelivered)
{
    // A send that waits for a slow line reads what arrives meanwhile, so no watch fires for it
    // afterwards: a link whose ticks rest must take it up all the same.
    TerminalLink link;
    std::string received;
    link.onLine = [&](const std::string& text) { received += text; };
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
