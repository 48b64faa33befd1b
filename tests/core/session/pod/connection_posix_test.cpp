// The connection for real: COM numbers lead to pseudo-terminals through the test's own port map,
// the session's PodLink opens them, and the test reads and writes the other side.

#include "CaseNames.h"
#include "PodSessionFixture.h"
#include "Pty.h"
#include "RecordingHolder.h"
#include "TestSupport.h"
#include "platform/DeviceMap.h"
#include "platform/SerialPorts.h"

#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vandrel::test {
namespace {

using namespace std::string_literals;

// Most tests here click Connect without typing a port, so this has to be the number the session
// starts with.
constexpr unsigned kPort = 5;

// Maps COM5 to the slave side of a pseudo-terminal, which the session opens like a serial device,
// while the test plays the Pod on the other side.
class PortSession : public PodSessionTest
{
protected:
    // A fatal failure here keeps the test body from running, so no test goes on without a
    // pseudo-terminal and its mapping.
    void SetUp() override
    {
        ASSERT_TRUE(pty.IsOpen()) << pty.ErrorText();
        MapPort(kPort, pty.SlavePath());
    }

    void MapPort(unsigned port, const std::string& device)
    {
        // Mappings accumulate because the file is written whole each time: after MapPort(9, ...)
        // it still holds the line for COM5. The folder is the one the base fixture sets as
        // XDG_CONFIG_HOME.
        ports += std::to_string(port) + "=" + device + "\n";
        folder.WriteFile("config/vandrel/devices.ini", "[ports]\n" + ports);
    }

    // Everything the session has written to the port, once `count` bytes have arrived.
    std::string ReadFromPort(std::size_t count)
    {
        // Bytes may arrive in several pieces, so they are gathered here. RunUntil's result is not
        // looked at: whatever has come is returned, more or less than `count`, and the caller's
        // comparison shows the difference.
        std::string seen;
        RunUntil(services.Loop(), [&] {
            seen += pty.ReadAvailable();
            return seen.size() >= count;
        });
        return seen;
    }

    // Says only that the wait for a reply is over, not what came; the tests compare the panes'
    // rows after it.
    bool AnswerArrived()
    {
        return RunUntil(services.Loop(), [&] { return !session->Conversation().awaitingReply; });
    }

    podsim::Pty pty;
    // The mapping lines so far, without the section's heading.
    std::string ports;
};

struct PortTextRow
{
    std::string name;
    std::string text;
};

// PortSession is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class PortText : public PortSession, public ::testing::WithParamInterface<PortTextRow>
{};

TEST_P(PortText, ConnectsAndIsShownAsTyped)
{
    PodSession& session = Open();
    session.FirstActivation();
    // Drops the focus moves made up to here, so that the comparison below sees only those of the
    // port text and the connect.
    view.focus.clear();
    session.PortEditChange(GetParam().text);
    session.ConnectButtonClick();

    EXPECT_TRUE(session.Connected());
    EXPECT_TRUE(session.HoldsPort());
    ASSERT_TRUE(session.Link().IsConnected());
    // However the number is written, it must lead to the one device mapped as COM5.
    EXPECT_EQ(session.Link().DevicePath(), pty.SlavePath());
    // The status repeats the typed text, not the number it stands for: "261" gives "Connected on
    // COM261" although COM5 is open.
    EXPECT_EQ(session.PortStatusText(), "Connected on COM" + GetParam().text);
    EXPECT_EQ(session.ConnectButtonText(), "Disconnect");
    EXPECT_EQ(session.NextAction(), PodControl::FileButton);
    EXPECT_EQ(view.focus, std::vector<PodControl>{PodControl::FileButton});
    EXPECT_EQ(session.GuidanceStep(), 4);
    EXPECT_TRUE(services.messages.empty());
    EXPECT_FALSE(session.ConnectBusy());
    // The port runs at the rate the window shows, in the Pod's frame.
    EXPECT_EQ(session.Link().DeviceFrame(), (SerialFrame{9600, 7, SerialFrame::Parity::Even, 1}));
}

// The last row is 256 + 5, whose low 8 bits are 5.
INSTANTIATE_TEST_SUITE_P(Texts, PortText,
                         ::testing::Values(PortTextRow{"plain", "5"},
                                           PortTextRow{"leading blank", " 5"},
                                           PortTextRow{"dollar", "$5"},
                                           PortTextRow{"low 8 bits", "261"}),
                         RowName());

// Connects three times in one session: no file with the details shown gives step 5, a file with
// them shown gives 7, and a file after the details button is clicked gives 6.
TEST_F(PortSession, TheGuidanceAfterAConnectFollowsTheFileAndTheDetails)
{
    PodSession& session = Open();
    // The details are shown until the first activation.
    session.ConnectButtonClick();
    EXPECT_EQ(session.GuidanceStep(), 5);
    // The same button disconnects now, so that the next click is a connect again.
    session.ConnectButtonClick();

    // The answer has to be queued before the click that opens the file dialog.
    services.fileAnswers.push_back(folder.WriteFile("fw.hex", FirmwareText()));
    session.FileButtonClick();
    session.ConnectButtonClick();
    EXPECT_EQ(session.GuidanceStep(), 7);
    // The file's button is the next action again: connecting made it so.
    EXPECT_EQ(session.NextAction(), PodControl::FileButton);
    session.ConnectButtonClick();
    session.BtnDetailsClick();
    session.ConnectButtonClick();
    EXPECT_EQ(session.GuidanceStep(), 6);
}

TEST_F(PortSession, AFailedConnectNamesTheDeviceAndTheButtonStillConnects)
{
    // COM5 stays mapped beside this one; the second half of the test connects to it.
    MapPort(9, "/dev/vandrel-missing");
    PodSession& session = Open();
    session.PortEditChange("9");
    session.ConnectButtonClick();

    ASSERT_EQ(services.messages.size(), 1u);
    const std::string& text = services.messages[0].text;
    // Only the first line is compared, since the help below it depends on the ports of the
    // machine.
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Failed to connect: No such file or directory (/dev/vandrel-missing)");
    EXPECT_FALSE(session.Connected());

    // The handler was not swapped.
    session.PortEditChange("5");
    session.ConnectButtonClick();
    EXPECT_TRUE(session.Connected());
}

// The lines of `text`.
Lines splitLines(const std::string& text)
{
    // The text after the last line feed is a line too, even when empty: "a\n\nb" gives "a", "" and
    // "b", and an empty text gives one empty line. The result therefore has at least one element,
    // and back() may be called on it.
    Lines lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

struct HelpRow
{
    std::string name;
    // True for a path that does not exist, false for a file that exists but may not be opened.
    bool missing;
};

class FailedConnect : public PortSession, public ::testing::WithParamInterface<HelpRow>
{};

TEST_P(FailedConnect, SaysWhatHelps)
{
    const bool missing = GetParam().missing;
    std::string device = "/dev/vandrel-missing";
    if (!missing) {
        if (::geteuid() == 0)
            GTEST_SKIP() << "Running as root: every device may be opened, so none is refused.";
        // An ordinary file is enough: with no permission bits, opening it is refused before it
        // matters that it is no serial device.
        device = folder.WriteFile("dev/ttyLocked", "");
        std::filesystem::permissions(FileSystemPath(device), std::filesystem::perms::none);
    }
    MapPort(9, device);
    PodSession& session = Open();
    session.PortEditChange("9");
    session.ConnectButtonClick();

    ASSERT_EQ(services.messages.size(), 1u);
    const Lines lines = splitLines(services.messages[0].text);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "Failed to connect: " +
                  std::string(missing ? "No such file or directory" : "Permission denied") + " (" +
                  device + ")");
    EXPECT_EQ(lines[1], "");
    // The ports that do exist, each on a line of its own, or that there are none.
    const std::vector<SerialPortInfo> existing = ListSerialPorts();
    for (const SerialPortInfo& port : existing) {
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    return line.find("  " + port.device) != std::string::npos;
                                }),
                  1)
            << port.device;
    }
    // The sentence must appear exactly once when the list is empty and not at all otherwise.
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "No serial ports were found on this computer."),
        existing.empty() ? 1 : 0);
    // Where COM numbers are mapped.
    EXPECT_NE(lines.back().find(DeviceMap::ConfigFilePath()), std::string::npos) << lines.back();
    if (!missing) {
        struct stat info
        {};
        // Reading a file's status needs no permission on the file itself, so this works although
        // every bit was taken away.
        ASSERT_EQ(::stat(device.c_str(), &info), 0);
        // The group is looked up from the file because it differs between users and machines. A
        // group id without an entry gives null, which the next line catches.
        const group* owner = ::getgrgid(info.st_gid);
        ASSERT_NE(owner, nullptr);
        EXPECT_NE(lines[2].find("belongs to the group \""s + owner->gr_name + "\""),
                  std::string::npos)
            << lines[2];
    }
}

INSTANTIATE_TEST_SUITE_P(Causes, FailedConnect,
                         ::testing::Values(HelpRow{"NoSuchDevice", true},
                                           HelpRow{"DeviceTheUserMayNotOpen", false}),
                         RowName());

TEST_F(PortSession, DisconnectKeepsTheNextActionAndConnectsAgain)
{
    PodSession& session = Open();
    session.ConnectButtonClick();
    ASSERT_TRUE(session.Connected());
    // Cleared after the connect, which moves the focus itself; the check below then shows that
    // disconnecting moves it nowhere.
    view.focus.clear();
    session.ConnectButtonClick();

    EXPECT_FALSE(session.Connected());
    EXPECT_FALSE(session.Link().IsConnected());
    EXPECT_EQ(session.ConnectButtonText(), "Connect");
    EXPECT_EQ(session.PortStatusText(), "Not Connected");
    EXPECT_EQ(session.GuidanceStep(), 3);
    EXPECT_EQ(session.NextAction(), PodControl::FileButton);
    EXPECT_TRUE(view.focus.empty());

    session.ConnectButtonClick();
    EXPECT_TRUE(session.Connected());
}

TEST_F(PortSession, EveryBaudTextThatIsANumberReachesThePortAtOnce)
{
    PodSession& session = Open();
    session.ConnectButtonClick();
    ASSERT_TRUE(session.Connected());

    std::vector<long> applied;
    // The texts the box passes through while 19200 is typed. The rate is read back right after
    // each change, without running the loop, so it has to be set within the call.
    for (const std::string text : {"1", "19", "192", "1920", "19200"}) {
        session.BaudComboChange(text);
        applied.push_back(session.Link().DeviceFrame().baudRate);
        EXPECT_EQ(session.BaudText(), text);
    }
    EXPECT_EQ(applied, (std::vector<long>{1, 19, 192, 1920, 19200}));
    EXPECT_EQ(pty.SlaveBaud(), 19200L);

    // The last text is no number and is refused, so both the shown text and the port's rate stay
    // at the 96 entered just before it.
    for (const std::string text : {"", "9", "96", "96x"})
        session.BaudComboChange(text);
    EXPECT_EQ(session.BaudText(), "96");
    EXPECT_EQ(session.Link().DeviceFrame().baudRate, 96);
}

TEST_F(PortSession, ARateChosenWhileDisconnectedIsAppliedAfterTheConnect)
{
    PodSession& session = Open();
    // No device is open yet, so the session has to keep the rate itself and apply it on
    // connecting. It is checked in the link's frame and on the pseudo-terminal.
    session.BaudComboChange("57600");
    session.ConnectButtonClick();
    EXPECT_EQ(session.Link().DeviceFrame().baudRate, 57600);
    EXPECT_EQ(pty.SlaveBaud(), 57600L);
}

TEST_F(PortSession, WhatIsSentGoesOnTheLineAndTheAnswersFillThePanes)
{
    PodSession& session = Open();
    session.ConnectButtonClick();
    ASSERT_TRUE(session.Connected());

    session.GreetButtonClick();
    EXPECT_EQ(ReadFromPort(2), "H\r");
    pty.Write("Hello\r\n");
    ASSERT_TRUE(AnswerArrived());
    // Both panes begin with an empty row, and the CR that went out after "H" is not part of its
    // row.
    EXPECT_EQ(view.sent, (Lines{"", "H"}));
    EXPECT_EQ(view.received, (Lines{"", "Hello"}));

    // "Send Text" sends the box's text alone; Enter adds a CR.
    session.SendEditChange("PROGRAM=");
    session.SendButtonClick();
    EXPECT_EQ(ReadFromPort(8), "PROGRAM=");
    session.SendEditChange("PROGRAM=");
    char enter = '\r';
    session.SendEditKeyPress(enter);
    EXPECT_EQ(ReadFromPort(9), "PROGRAM=\r");
    pty.Write("answer\r");
    ASSERT_TRUE(AnswerArrived());
    // Lines end at CR: the LF after "Hello" begins the next one (the panes do not show it).
    EXPECT_EQ(view.received, (Lines{"", "Hello", "...", "\nanswer"}));

    // Nobody asked for these three lines. They bring the received rows from 4 to 7, and each puts
    // "..." in the Sent pane, whose first 4 rows are skipped in the comparison.
    pty.Write("one\rtwo\rthree\r");
    ASSERT_TRUE(RunUntil(services.Loop(), [&] { return view.received.size() == 7; }));
    EXPECT_EQ(Lines(view.sent.begin() + 4, view.sent.end()), (Lines{"...", "...", "..."}));

    enter = '\r';
    session.SendEditKeyPress(enter);
    // One CR and no "PROGRAM=": the Enter before has emptied the text to send.
    EXPECT_EQ(ReadFromPort(1), "\r");
    session.FirmButtonClick();
    EXPECT_EQ(ReadFromPort(2), "V\r");
    // Any command line: the Pod also knows "N" (resend) and "?" (help).
    session.SendCommandLine("N");
    session.SendCommandLine("?");
    // Neither command waits for the other's answer; both go out in order, two bytes each.
    EXPECT_EQ(ReadFromPort(4), "N\r?\r");
}

TEST_F(PortSession, ASendWhileDisconnectedWaitsForTheFirstLineAfterAConnect)
{
    PodSession& session = Open();
    // Nothing reaches the line, yet the conversation waits for a reply from here on; the line
    // "late" ends that wait after the connect.
    session.GreetButtonClick();
    EXPECT_EQ(pty.ReadAvailable(), "");

    session.ConnectButtonClick();
    pty.Write("late\r");
    ASSERT_TRUE(AnswerArrived());
    EXPECT_EQ(view.received, (Lines{"", "late"}));
    // Nothing of the earlier send went out.
    EXPECT_EQ(pty.ReadAvailable(), "");
}

TEST_F(PortSession, OnePortAtATime)
{
    PodSession& session = Open();
    RecordingHolder terminal;
    // Session and terminal must share one arbiter, as it is through it that each makes the other
    // let go.
    arbiter.Join(terminal);
    session.SetPortArbiter(arbiter);

    // Connecting here releases the terminal's port first.
    terminal.holds = true;
    session.ConnectButtonClick();
    EXPECT_EQ(terminal.releases, 1);
    EXPECT_TRUE(session.Connected());

    // The terminal's connect releases this one, as a click on Disconnect would.
    terminal.holds = true;
    // Plays the terminal's connect directly. The session has to end up as after a disconnect,
    // without a message box.
    arbiter.MakeWayFor(terminal);
    EXPECT_FALSE(session.Connected());
    EXPECT_FALSE(session.Link().IsConnected());
    EXPECT_EQ(session.ConnectButtonText(), "Connect");
    EXPECT_EQ(session.PortStatusText(), "Not Connected");
    EXPECT_EQ(session.GuidanceStep(), 3);
    EXPECT_TRUE(services.messages.empty());
}

TEST_F(PortSession, StopForExitReleasesThePort)
{
    PodSession& session = Open();
    session.ConnectButtonClick();
    ASSERT_TRUE(session.Connected());
    // Called with the port open and no upload running, so closing the port is all that may happen.
    session.StopForExit();
    EXPECT_FALSE(session.Link().IsConnected());
    // Not programming: the Pod hears nothing.
    EXPECT_EQ(pty.ReadAvailable(), "");
}

} // namespace
} // namespace vandrel::test
