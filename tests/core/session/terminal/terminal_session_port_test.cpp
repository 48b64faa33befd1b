// The terminal session over real pseudo-terminals: connecting at the chosen rate, the one-port
// rule against the main window's kind of link on the same device, and what goes over the line
// both ways.

#include "CaseNames.h"
#include "Pty.h"
#include "TerminalSessionFixture.h"
#include "TestSupport.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vandrel {
namespace {

using Strings = std::vector<std::string>;

constexpr unsigned kPort = 5;
constexpr unsigned kMissingPort = 7;

class TerminalPortTest : public test::TerminalSessionTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty_.IsOpen()) << pty_.ErrorText();
        MapPort(kPort, pty_.SlavePath());
        MapPort(kMissingPort, folder_.Folder("dev") + "/ttyMissing");
    }

    void ConnectAtFirstRate()
    {
        session_.Connect("5", "9600");
        ASSERT_TRUE(session_.IsConnected());
    }
    // Runs the loop until the lines received, one after the other, read `expected`.
    bool ReceiveUntil(const std::string& expected)
    {
        return test::RunUntil(Loop(), [&] { return receivedText() == expected; });
    }
    // Runs the loop until the port has written `count` bytes, and returns them.
    std::string SentBytes(std::size_t count)
    {
        std::string sent;
        test::RunUntil(Loop(), [&] {
            sent += pty_.ReadAvailable();
            return sent.size() >= count;
        });
        return sent;
    }

    podsim::Pty pty_;

private:
    std::string receivedText() const
    {
        std::string text;
        for (const HistoryEntry& entry : view_.entries) {
            if (entry.direction == HistoryEntry::Direction::Received)
                text += entry.shown;
        }
        return text;
    }
};

struct RateRow
{
    const char* name;
    std::string portText;
    std::optional<std::string> baud;
    SerialFrame frame;
};

void PrintTo(const RateRow& row, std::ostream* out)
{
    *out << row.name;
}

class ConnectRates : public TerminalPortTest, public ::testing::WithParamInterface<RateRow>
{};

TEST_P(ConnectRates, OpenThePortAtTheChosenRateWithEightDataBits)
{
    const RateRow& row = GetParam();
    session_.Connect(row.portText, row.baud);

    ASSERT_TRUE(session_.IsConnected());
    EXPECT_TRUE(session_.HoldsPort());
    EXPECT_EQ(session_.ConnectCaption(), "Disconnect");
    EXPECT_EQ(view_.log, Strings{"connected Disconnect"});
    EXPECT_EQ(session_.Link().DeviceFrame(), row.frame);
    EXPECT_EQ(session_.Link().DevicePath(), pty_.SlavePath());
    EXPECT_EQ(pty_.SlaveBaud(), row.frame.baudRate);
    EXPECT_TRUE(services_.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, ConnectRates,
    ::testing::Values(
        RateRow{"first rate", "5", "9600", {9600, 8, SerialFrame::Parity::None, 1}},
        RateRow{"chosen rate", "5", "57600", {57600, 8, SerialFrame::Parity::None, 1}},
        RateRow{
            "low 8 bits of the port", "261", "115200", {115200, 8, SerialFrame::Parity::None, 1}},
        RateRow{"hexadecimal port", "$5", "256000", {256000, 8, SerialFrame::Parity::None, 1}},
        // Nothing chosen (the window's list always has a choice): the link's own frame.
        RateRow{"no rate chosen", "5", std::nullopt, {9600, 7, SerialFrame::Parity::Even, 1}}),
    test::RowName());

TEST_F(TerminalPortTest, DisconnectReleasesThePortForGood)
{
    test::OtherWindow other(view_.log);
    arbiter_.Join(other);
    session_.SetPortArbiter(arbiter_);
    ConnectAtFirstRate();
    // The other window held nothing, so it was left alone.
    EXPECT_EQ(other.releases, 0);

    session_.Disconnect();
    EXPECT_FALSE(session_.IsConnected());
    EXPECT_FALSE(session_.HoldsPort());
    EXPECT_EQ(view_.log, (Strings{"connected Disconnect", "disconnected Connect"}));
    // Another link can open it, and the terminal can connect again.
    EXPECT_TRUE(other.link.Connect(kPort));
    other.link.Disconnect();
    ConnectAtFirstRate();
    EXPECT_EQ(session_.ConnectCaption(), "Disconnect");
}

TEST_F(TerminalPortTest, ConnectReleasesTheOtherWindowFirst)
{
    // The main window holds the very port the terminal wants; ports are exclusive, so the
    // terminal's connect can only succeed if the main window let go first.
    test::OtherWindow other(view_.log);
    ASSERT_TRUE(other.link.Connect(kPort));
    arbiter_.Join(other);
    session_.SetPortArbiter(arbiter_);

    session_.Connect("5", "19200");
    EXPECT_EQ(view_.log, (Strings{"other released", "connected Disconnect"}));
    EXPECT_EQ(other.releases, 1);
    EXPECT_FALSE(other.HoldsPort());
    EXPECT_TRUE(session_.IsConnected());
    EXPECT_TRUE(services_.messages.empty());
    EXPECT_EQ(session_.Link().DeviceFrame(), (SerialFrame{19200, 8, SerialFrame::Parity::None, 1}));
    EXPECT_EQ(pty_.SlaveBaud(), 19200);
}

TEST_F(TerminalPortTest, TheOtherWindowsConnectReleasesThisOne)
{
    test::OtherWindow other(view_.log);
    arbiter_.Join(other);
    session_.SetPortArbiter(arbiter_);
    ConnectAtFirstRate();

    arbiter_.MakeWayFor(other);
    EXPECT_FALSE(session_.IsConnected());
    EXPECT_EQ(view_.log.back(), "disconnected Connect");
    EXPECT_TRUE(other.link.Connect(kPort));

    // Gone: a session that went is asked nothing.
    other.link.Disconnect();
    ConnectAtFirstRate();
    {
        TerminalSession leaving;
        leaving.SetPortArbiter(arbiter_);
    }
    arbiter_.MakeWayFor(other);
    EXPECT_FALSE(session_.IsConnected());
}

class ConnectFailuresWithTheOtherWindow
    : public TerminalPortTest,
      public ::testing::WithParamInterface<test::ConnectFailureRow>
{};

TEST_P(ConnectFailuresWithTheOtherWindow, ReleaseItBeforeAnythingElse)
{
    const test::ConnectFailureRow& row = GetParam();
    test::OtherWindow other(view_.log);
    ASSERT_TRUE(other.link.Connect(kPort));
    arbiter_.Join(other);
    session_.SetPortArbiter(arbiter_);

    RunGuarded([&] { session_.Connect(row.portText, "9600"); });

    // The main window was released before anything else happened, whatever the outcome.
    EXPECT_EQ(view_.log, (Strings{"other released", "box " + row.caption}));
    EXPECT_FALSE(other.HoldsPort());
    ASSERT_EQ(services_.messages.size(), 1u);
    EXPECT_EQ(services_.messages[0].text, row.text);
    EXPECT_FALSE(session_.IsConnected());
    // Connecting again tries again; the other window has nothing left to release.
    RunGuarded([&] { session_.Connect(row.portText, "9600"); });
    EXPECT_EQ(services_.messages.size(), 2u);
    EXPECT_EQ(other.releases, 1);
}

std::vector<test::ConnectFailureRow> FailureRowsWithAMissingDevice()
{
    std::vector<test::ConnectFailureRow> rows = test::ConnectFailureRows();
    rows.push_back({"mapped device missing", std::to_string(kMissingPort),
                    "Could not connect. Please check your Com port settings.", "Com Error",
                    MessageIcon::None});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Terminal, ConnectFailuresWithTheOtherWindow,
                         ::testing::ValuesIn(FailureRowsWithAMissingDevice()), test::RowName());

struct LineRow
{
    const char* name;
    DisplayFormat format;
    std::string received;
    std::string shown;
};

void PrintTo(const LineRow& row, std::ostream* out)
{
    *out << row.name;
}

class LinesFromThePort : public TerminalPortTest, public ::testing::WithParamInterface<LineRow>
{};

TEST_P(LinesFromThePort, AreShownInBlackAsTheyCame)
{
    const LineRow& row = GetParam();
    session_.SetFormat(row.format);
    ConnectAtFirstRate();
    pty_.Write(row.received);
    ASSERT_TRUE(ReceiveUntil(row.shown));
    for (const HistoryEntry& entry : view_.entries)
        EXPECT_EQ(entry.colour, Rgb(0, 0, 0));
    EXPECT_EQ(session_.ReceivedBytes(), row.received);
}

INSTANTIATE_TEST_SUITE_P(Terminal, LinesFromThePort,
                         ::testing::Values(LineRow{"8-bit hex", kHex8, "OK\r", "4F 4B 0D "},
                                           LineRow{"8-bit ascii, CR LF", kAscii8, "AB\r\nCD",
                                                   "AB\r\xBA"
                                                   "CD"}),
                         test::RowName());

TEST_F(TerminalPortTest, SavedHistoryHoldsTheBytesFromThePortRaw)
{
    ConnectAtFirstRate();
    const std::string first("\x00\xff\x1bOK\r\n", 7);
    pty_.Write(first);
    ASSERT_TRUE(ReceiveUntil("00 FF 1B 4F 4B 0D 0A "));
    // A sent line is in the history but is not what the device said.
    session_.SendLine("hello");
    pty_.Write("\xb0\xba");
    ASSERT_TRUE(ReceiveUntil("00 FF 1B 4F 4B 0D 0A B0 BA "));

    const std::string path = AnswerSaveWithFile("received.bin");
    session_.SaveHistory();
    EXPECT_EQ(test::ReadFileBytes(path), first + "\xb0\xba");
    EXPECT_TRUE(services_.messages.empty());
}

TEST_F(TerminalPortTest, AnEmptyLineSendsALoneCr)
{
    ConnectAtFirstRate();
    view_.log.clear();
    session_.SendLine("");
    EXPECT_EQ(SentBytes(1), "\r");
    ASSERT_EQ(view_.entries.size(), 1u);
    EXPECT_EQ(view_.entries[0].shown, "");
    EXPECT_EQ(view_.entries[0].colour, Rgb(0, 0, 255));
    EXPECT_EQ(view_.log, (Strings{"line", "select"}));
}

TEST_F(TerminalPortTest, ALineSentTwiceGoesTwiceAndTheReplyFollowsInBlack)
{
    ConnectAtFirstRate();
    session_.SendLine("AT");
    session_.SendLine("AT");
    EXPECT_EQ(SentBytes(6), "AT\rAT\r");
    ASSERT_EQ(view_.entries.size(), 2u);
    for (const HistoryEntry& entry : view_.entries) {
        EXPECT_EQ(entry.shown, "41 54 ");
        EXPECT_EQ(entry.colour, Rgb(0, 0, 255));
    }

    pty_.Write("OK");
    ASSERT_TRUE(ReceiveUntil("4F 4B "));
    EXPECT_EQ(view_.entries.back().colour, Rgb(0, 0, 0));
}

TEST_F(TerminalPortTest, TheConnectButtonAlternatesAndEnterSendsTheLine)
{
    session_.ConnectButtonClick("5", "9600");
    ASSERT_TRUE(session_.IsConnected());
    char key = '\r';
    session_.LineEditKeyPress(key, "AT");
    EXPECT_EQ(key, '\0');
    EXPECT_EQ(SentBytes(3), "AT\r");

    session_.ConnectButtonClick("5", "9600");
    EXPECT_FALSE(session_.IsConnected());
    session_.ConnectButtonClick("5", "9600");
    EXPECT_TRUE(session_.IsConnected());
    // While connected the click disconnects and reads neither text.
    session_.ConnectButtonClick("abc", std::nullopt);
    EXPECT_FALSE(session_.IsConnected());
    EXPECT_EQ(view_.log, (Strings{"connected Disconnect", "line", "select", "disconnected Connect",
                                  "connected Disconnect", "disconnected Connect"}));
    EXPECT_TRUE(services_.messages.empty());
}

TEST_F(TerminalPortTest, SendingWhileDisconnectedWritesNothing)
{
    ConnectAtFirstRate();
    session_.Disconnect();
    // SendLine returns once its line is written, so a line written would be there by now.
    session_.SendLine("hello");
    EXPECT_EQ(pty_.ReadAvailable(), "");
    EXPECT_EQ(view_.entries.size(), 1u);
}

} // namespace
} // namespace vandrel
