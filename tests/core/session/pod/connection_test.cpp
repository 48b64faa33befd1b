// The connection and the conversation by hand, as far as they need no port: connects that do
// not happen, the one-port rule, and the pairing of what is sent and received in the panes.
// connection_posix_test.cpp connects for real, over pseudo-terminals.

#include "CaseNames.h"
#include "PodSessionFixture.h"
#include "RecordingHolder.h"
#include "platform/TextFile.h"

namespace vandrel::test {
namespace {

using namespace std::string_literals;

using Connection = PodSessionTest;
using Conversation = PodSessionTest;

struct PortTextRow
{
    std::string name;
    std::string text;
};

class PortTextThatIsNoNumber : public PodSessionTest,
                               public ::testing::WithParamInterface<PortTextRow>
{};

TEST_P(PortTextThatIsNoNumber, ConnectsNothingAndSaysNothing)
{
    PodSession& session = Open();
    RecordingHolder terminal;
    arbiter.Join(terminal);
    session.SetPortArbiter(arbiter);
    terminal.holds = true;

    session.PortEditChange(GetParam().text);
    session.ConnectButtonClick();

    EXPECT_FALSE(session.Connected());
    EXPECT_FALSE(session.Link().IsConnected());
    EXPECT_EQ(session.PortStatusText(), "Not Connected");
    EXPECT_EQ(session.ConnectButtonText(), "Connect");
    EXPECT_TRUE(services.messages.empty());
    EXPECT_FALSE(session.ConnectBusy());
    // The terminal let go all the same: that comes before the port text is looked at.
    EXPECT_EQ(terminal.releases, 1);
}

INSTANTIATE_TEST_SUITE_P(Texts, PortTextThatIsNoNumber,
                         ::testing::Values(PortTextRow{"name", "COM5"}, PortTextRow{"empty", ""},
                                           PortTextRow{"trailing blank", "5 "}),
                         RowName());

TEST_F(Connection, AFailedConnectExplainsAndChangesNothing)
{
    PodSession& session = Open();
    // Port 0 names no device, on every system.
    session.PortEditChange("0");
    const std::uint8_t step = session.GuidanceStep();
    view.changes.clear();
    session.ConnectButtonClick();

    ASSERT_EQ(services.messages.size(), 1u);
    const MessageBoxRequest& box = services.messages[0];
    EXPECT_EQ(box.caption, "Can't Connect");
    EXPECT_EQ(box.text.rfind("Failed to connect: ", 0), 0u) << box.text;
    EXPECT_NE(box.text.find("COM0"), std::string::npos) << box.text;
    EXPECT_EQ(box.icon, MessageIcon::Warning);
    EXPECT_EQ(box.owner, BoxOwner::Application);
    EXPECT_TRUE(box.topmost);
    EXPECT_FALSE(session.Connected());
    EXPECT_EQ(session.ConnectButtonText(), "Connect");
    EXPECT_EQ(session.PortStatusText(), "Not Connected");
    EXPECT_EQ(session.NextAction(), PodControl::ConnectButton);
    EXPECT_EQ(session.GuidanceStep(), step);
    EXPECT_FALSE(session.ConnectBusy());
    EXPECT_TRUE(view.changes.empty());
    EXPECT_TRUE(view.focus.empty());
}

TEST_F(Connection, AFailedConnectLeavesNothingForTheOtherWindowToRelease)
{
    PodSession& session = Open();
    RecordingHolder terminal;
    arbiter.Join(terminal);
    session.SetPortArbiter(arbiter);
    session.PortEditChange("0");
    session.ConnectButtonClick();
    EXPECT_FALSE(session.HoldsPort());

    // The terminal's connect finds nothing to release here.
    arbiter.MakeWayFor(terminal);
    EXPECT_EQ(services.messages.size(), 1u);
    EXPECT_EQ(session.ConnectButtonText(), "Connect");
}

TEST_F(Connection, ASessionThatGoesLeavesTheArbiter)
{
    RecordingHolder terminal;
    arbiter.Join(terminal);
    Open().SetPortArbiter(arbiter);
    session.reset();
    // Nothing of the session is asked any more.
    terminal.holds = true;
    arbiter.MakeWayFor(terminal);
    EXPECT_TRUE(terminal.holds);
}

TEST_F(Connection, WhileDisconnectedABaudRateOnlyChangesWhatIsShown)
{
    PodSession& session = Open();
    session.BaudComboChange("57600");
    EXPECT_EQ(session.BaudText(), "57600");
    EXPECT_FALSE(session.Link().IsConnected());
}

TEST_F(Conversation, SendsPairWithTheLinesThatAnswerThem)
{
    PodSession& session = Open();

    // A command answered by one line: both stand in one row.
    session.GreetButtonClick();
    EXPECT_TRUE(session.Conversation().awaitingReply);
    session.LineReceived("Hello");
    EXPECT_FALSE(session.Conversation().awaitingReply);
    EXPECT_EQ(view.sent, (Lines{"", "H"}));
    EXPECT_EQ(view.received, (Lines{"", "Hello"}));

    // Two sends without answers, then one line: the latest placeholder takes it.
    session.SendEditChange("PROGRAM=");
    session.SendButtonClick();
    session.FirmButtonClick();
    session.LineReceived("answer");
    EXPECT_EQ(view.sent, (Lines{"", "H", "PROGRAM=", "V"}));
    EXPECT_EQ(view.received, (Lines{"", "Hello", "...", "answer"}));

    // Lines nobody asked for get rows of their own.
    session.LineReceived("one");
    session.LineReceived("two");
    session.LineReceived("three");
    EXPECT_EQ(Lines(view.sent.begin() + 4, view.sent.end()), (Lines{"...", "...", "..."}));
    EXPECT_EQ(Lines(view.received.begin() + 4, view.received.end()),
              (Lines{"one", "two", "three"}));
    // The session's own rows are what the view was told.
    ASSERT_EQ(session.Conversation().Rows(TranscriptSide::Sent).size(), view.sent.size());
    EXPECT_EQ(session.Conversation().Rows(TranscriptSide::Sent).back().text, "...");
}

TEST_F(Conversation, SendTextAndEnterEmptyTheBox)
{
    PodSession& session = Open();
    session.SendEditChange("PROGRAM=");
    session.SendButtonClick();
    EXPECT_EQ(session.SendText(), "");
    EXPECT_EQ(view.Count(PodAspect::SendText), 1);
    EXPECT_EQ(view.focus, std::vector<PodControl>{PodControl::SendEdit});

    // Any key but Enter is left to the box.
    char key = 'a';
    session.SendEditKeyPress(key);
    EXPECT_EQ(key, 'a');
    EXPECT_EQ(view.sent.size(), 2u);

    session.SendEditChange("PROGRAM=");
    key = '\r';
    session.SendEditKeyPress(key);
    EXPECT_EQ(key, '\0');
    EXPECT_EQ(session.SendText(), "");
    EXPECT_EQ(view.Count(PodAspect::SendText), 2);
    // Enter does not move the focus.
    EXPECT_EQ(view.focus.size(), 1u);

    // Enter in an empty box sends CR alone and logs an empty row.
    key = '\r';
    session.SendEditKeyPress(key);
    EXPECT_EQ(view.sent, (Lines{"", "PROGRAM=", "PROGRAM=", ""}));
    EXPECT_EQ(view.received, (Lines{"", "...", "...", "..."}));
}

TEST_F(Conversation, SendingWhileDisconnectedOnlyLogs)
{
    PodSession& session = Open();
    session.GreetButtonClick();
    EXPECT_TRUE(session.Conversation().awaitingReply);
    EXPECT_EQ(view.sent, (Lines{"", "H"}));
    EXPECT_EQ(view.received, (Lines{"", "..."}));
    EXPECT_TRUE(services.messages.empty());
    EXPECT_FALSE(session.Link().IsConnected());
}

TEST_F(Conversation, TheTranscriptIsSavedWhereTheUserSays)
{
    PodSession& session = Open();
    session.GreetButtonClick();
    session.LineReceived("Hello");

    session.SaveTranscript();
    ASSERT_EQ(services.saveRequests.size(), 1u);
    EXPECT_EQ(services.saveRequests[0].fileName, "transcript.txt");

    const std::string path = folder.Path() + "/saved.txt";
    services.saveAnswers.push_back(path);
    session.SaveTranscript();
    EXPECT_EQ(ReadTextFile(path), session.Conversation().AsText());
}

} // namespace
} // namespace vandrel::test
