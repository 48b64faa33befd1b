// The terminal's behaviour without a window and without a peer on the line: the lines of the
// history as data, the formats, the focus the window is asked to move, Clear and Save History,
// and the connects that fail. The exchanges over a real port are in
// terminal_session_port_test.cpp.

#include "CaseNames.h"
#include "TerminalSessionFixture.h"

#include <ostream>
#include <string>
#include <vector>

namespace vandrel {
namespace {

using namespace std::string_literals;
using test::TerminalSessionTest;
using Strings = std::vector<std::string>;

struct ReceivedRow
{
    const char* name;
    DisplayFormat format;
    std::string received;
    std::string shown;
};

void PrintTo(const ReceivedRow& row, std::ostream* out)
{
    *out << row.name;
}

class ReceivedLines : public TerminalSessionTest, public ::testing::WithParamInterface<ReceivedRow>
{};

TEST_P(ReceivedLines, AreBlackLinesInTheChosenFormat)
{
    const ReceivedRow& row = GetParam();
    session_.SetFormat(row.format);
    view_.log.clear();

    session_.LineReceived(row.received);

    ASSERT_EQ(view_.entries.size(), 1u);
    const HistoryEntry& entry = view_.entries.front();
    EXPECT_EQ(entry.direction, HistoryEntry::Direction::Received);
    EXPECT_EQ(entry.bytes, row.received);
    EXPECT_EQ(entry.format, row.format);
    EXPECT_EQ(entry.colour, Rgb(0, 0, 0));
    EXPECT_EQ(entry.shown, row.shown);
    // A hidden window is not asked to take the focus.
    EXPECT_EQ(view_.log, Strings{"line"});
    EXPECT_TRUE(services_.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Terminal, ReceivedLines,
                         ::testing::Values(ReceivedRow{"8-bit hex", kHex8, "OK\r", "4F 4B 0D "},
                                           ReceivedRow{"8-bit ascii, CR LF", kAscii8, "AB\r\nCD",
                                                       "AB\r\xBA"
                                                       "CD"},
                                           ReceivedRow{"8-bit ascii, OEM characters", kAscii8,
                                                       "\xBA\xC9\xB0", "\xBA\xC9\xB0"},
                                           ReceivedRow{"7-bit ascii, 141 breaks the line", kAscii7,
                                                       "a\x8D"
                                                       "b",
                                                       "a\rb"},
                                           ReceivedRow{"7-bit ascii, 129 is marked", kAscii7,
                                                       "\x81", "\xBA"},
                                           ReceivedRow{"7-bit hex, 193", kHex7, "\xC1", "41 "},
                                           ReceivedRow{"NUL byte", kAscii8, "a\0b"s,
                                                       "a\xBA"
                                                       "b"},
                                           ReceivedRow{"empty delivery", kHex8, "", ""}),
                         test::RowName());

TEST_F(TerminalSessionTest, StartsInEightBitHexAndAFormatCountsFromThenOn)
{
    EXPECT_EQ(session_.Format(), kHex8);
    session_.LineReceived("A\r");
    session_.SetFormat(kAscii8);
    session_.LineReceived("A");
    session_.SetFormat(kHex7);
    session_.LineReceived("\xC1");
    // The same format again, or none of the four, changes nothing.
    session_.SetFormat(kHex7);
    session_.SetFormat(static_cast<DisplayFormat>(4));
    session_.SetFormat(static_cast<DisplayFormat>(-1));

    EXPECT_EQ(view_.log, (Strings{"line", "format 0", "line", "format 3", "line"}));
    ASSERT_EQ(view_.entries.size(), 3u);
    // Each line keeps the format it was made in.
    EXPECT_EQ(view_.entries[0].shown, "41 0D ");
    EXPECT_EQ(view_.entries[0].format, kHex8);
    EXPECT_EQ(view_.entries[1].shown, "A");
    EXPECT_EQ(view_.entries[1].format, kAscii8);
    EXPECT_EQ(view_.entries[2].shown, "41 ");
    EXPECT_EQ(view_.entries[2].format, kHex7);
    EXPECT_EQ(session_.Format(), kHex7);
}

TEST_F(TerminalSessionTest, ALineSentWhileDisconnectedIsOnlyShownInBlue)
{
    session_.SetFormat(kAscii8);
    view_.log.clear();

    session_.SendLine("hello");

    ASSERT_EQ(view_.entries.size(), 1u);
    const HistoryEntry& entry = view_.entries.front();
    EXPECT_EQ(entry.direction, HistoryEntry::Direction::Sent);
    EXPECT_EQ(entry.bytes, "hello");
    EXPECT_EQ(entry.shown, "hello");
    EXPECT_EQ(entry.colour, Rgb(0, 0, 255));
    // The line stays in the line box, selected, whether it went anywhere or not.
    EXPECT_EQ(view_.log, (Strings{"line", "select"}));
    EXPECT_TRUE(services_.messages.empty());
    EXPECT_FALSE(session_.IsConnected());
    // What the user sent is not what the device said.
    EXPECT_EQ(session_.ReceivedBytes(), "");
}

TEST_F(TerminalSessionTest, EnterInTheLineBoxSendsItsTextAndOtherKeysAreTheBoxs)
{
    session_.SetFormat(kAscii8);
    view_.log.clear();
    for (const char typed : {'a', '\n', '\x1b', '\0'}) {
        char key = typed;
        session_.LineEditKeyPress(key, "AT");
        EXPECT_EQ(key, typed);
    }
    EXPECT_EQ(view_.log, Strings{});

    char key = '\r';
    session_.LineEditKeyPress(key, "AT");
    EXPECT_EQ(key, '\0');
    ASSERT_EQ(view_.entries.size(), 1u);
    EXPECT_EQ(view_.entries[0].shown, "AT");
    EXPECT_EQ(view_.entries[0].direction, HistoryEntry::Direction::Sent);
    EXPECT_EQ(view_.log, (Strings{"line", "select"}));
}

TEST_F(TerminalSessionTest, TheConnectButtonConnectsWhileDisconnected)
{
    // A port that cannot be opened: the click tried to connect, and the caption stays.
    session_.ConnectButtonClick("250", "9600");
    ASSERT_EQ(services_.messages.size(), 1u);
    EXPECT_EQ(services_.messages[0].caption, "Com Error");
    EXPECT_EQ(session_.ConnectCaption(), "Connect");
    // A port text that is no number is thrown, for the window's event boundary to report.
    EXPECT_THROW(session_.ConnectButtonClick("abc", "9600"), std::exception);
    EXPECT_FALSE(session_.IsConnected());
}

TEST_F(TerminalSessionTest, AShownWindowIsAskedForTheLineBoxAfterEveryLine)
{
    session_.LineReceived("hidden");
    EXPECT_EQ(view_.log, Strings{"line"});

    session_.SetShown(true);
    view_.log.clear();
    session_.LineReceived("x");
    session_.SendLine("AT");
    session_.SendLine("");
    EXPECT_EQ(view_.log,
              (Strings{"line", "focus", "line", "focus", "select", "line", "focus", "select"}));

    // Hidden again (closed): the lines go on arriving, the focus stays where it is.
    session_.SetShown(false);
    view_.log.clear();
    session_.LineReceived("y");
    EXPECT_EQ(view_.log, Strings{"line"});
    EXPECT_EQ(view_.entries.size(), 5u);
}

TEST_F(TerminalSessionTest, SaveHistoryWritesTheReceivedBytesAsTheyCame)
{
    const std::string first("\x00\xff\x1bOK\r\n", 7);
    session_.LineReceived(first);
    session_.SendLine("hello");
    session_.LineReceived("\xb0\xba");

    const std::string path = AnswerSaveWithFile("received.bin");
    session_.SaveHistory();
    EXPECT_EQ(test::ReadFileBytes(path), first + "\xb0\xba");
    ASSERT_EQ(services_.saveRequests.size(), 1u);
    EXPECT_EQ(services_.saveRequests[0].title, "Save the received bytes");
    EXPECT_EQ(services_.saveRequests[0].filter, "Binary Files (*.BIN)|*.bin|All Files (*.*)|*.*");
    EXPECT_EQ(services_.saveRequests[0].fileName, "received.bin");

    // Cancelled: nothing is written.
    session_.LineReceived("more");
    services_.saveAnswers.push_back(std::nullopt);
    session_.SaveHistory();
    EXPECT_EQ(services_.saveRequests.size(), 2u);
    EXPECT_EQ(test::ReadFileBytes(path), first + "\xb0\xba");

    // Clear History starts it afresh, and empties the history.
    view_.log.clear();
    session_.ClearHistory();
    EXPECT_EQ(view_.log, Strings{"cleared"});
    EXPECT_EQ(session_.ReceivedBytes(), "");
    const std::string cleared = AnswerSaveWithFile("cleared.bin");
    session_.SaveHistory();
    EXPECT_EQ(test::ReadFileBytes(cleared), "");
    EXPECT_TRUE(services_.messages.empty());
}

TEST_F(TerminalSessionTest, ASaveThatFailsGoesToTheErrorReport)
{
    session_.LineReceived("OK");
    // A folder cannot be written as a file.
    services_.saveAnswers.push_back(folder_.Folder("saved"));
    RunGuarded([&] { session_.SaveHistory(); });
    ASSERT_EQ(services_.messages.size(), 1u);
    EXPECT_EQ(services_.messages[0].caption, "Vandrel");
    EXPECT_EQ(services_.messages[0].icon, MessageIcon::Error);
    EXPECT_NE(services_.messages[0].text.find(folder_.Folder("saved")), std::string::npos)
        << services_.messages[0].text;
}

struct LimitRow
{
    const char* name;
    std::size_t deliveries;
    std::size_t size;
    // 0: the session's own limit.
    std::size_t limit;
};

void PrintTo(const LimitRow& row, std::ostream* out)
{
    *out << row.name;
}

class ReceivedBytesLimit : public TerminalSessionTest,
                           public ::testing::WithParamInterface<LimitRow>
{};

TEST_P(ReceivedBytesLimit, KeepsTheNewest)
{
    const LimitRow& row = GetParam();
    if (row.limit != 0)
        session_.SetReceivedLimit(row.limit);
    const std::size_t limit = session_.ReceivedLimit();
    // No view: only the bytes are kept, as for a window that shows nothing of a flood yet.
    session_.SetView(nullptr);

    std::string all;
    for (std::size_t i = 0; i < row.deliveries; ++i) {
        std::string delivery(row.size, '\0');
        for (std::size_t j = 0; j < row.size; ++j)
            delivery[j] = static_cast<char>((i * 131 + j * 7) & 0xFF);
        all += delivery;
        session_.LineReceived(delivery);
        ASSERT_LE(session_.ReceivedBytes().size(), limit);
    }

    const std::string& kept = session_.ReceivedBytes();
    if (all.size() <= limit) {
        EXPECT_EQ(kept, all);
        return;
    }
    // The newest, and most of the room: what goes, goes an eighth of the limit at a time.
    ASSERT_LE(kept.size(), all.size());
    EXPECT_EQ(kept, all.substr(all.size() - kept.size()));
    EXPECT_GE(kept.size(), limit - limit / 8);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, ReceivedBytesLimit,
    ::testing::Values(LimitRow{"filling the limit exactly: untouched", 64, 64, 4096},
                      LimitRow{"one byte past the limit", 64, 64, 4095},
                      LimitRow{"far past the limit", 300, 40, 4096},
                      LimitRow{"one delivery larger than the limit", 1, 60000, 32 * 1024},
                      LimitRow{"the real limit, passed", 2200, 2000, 0}),
    test::RowName());

class ConnectFailures : public TerminalSessionTest,
                        public ::testing::WithParamInterface<test::ConnectFailureRow>
{};

TEST_P(ConnectFailures, AreToldAndLeaveTheTerminalDisconnected)
{
    const test::ConnectFailureRow& row = GetParam();
    RunGuarded([&] { session_.Connect(row.portText, "9600"); });

    ASSERT_EQ(services_.messages.size(), 1u);
    const MessageBoxRequest& box = services_.messages.front();
    EXPECT_EQ(box.text, row.text);
    EXPECT_EQ(box.caption, row.caption);
    EXPECT_EQ(box.icon, row.icon);
    EXPECT_EQ(box.owner, BoxOwner::Application);
    EXPECT_EQ(view_.log, Strings{"box " + row.caption});
    EXPECT_FALSE(session_.IsConnected());
    EXPECT_FALSE(session_.HoldsPort());
    EXPECT_EQ(session_.ConnectCaption(), "Connect");

    // Still disconnected: connecting again tries again.
    RunGuarded([&] { session_.Connect(row.portText, "9600"); });
    EXPECT_EQ(services_.messages.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Terminal, ConnectFailures, ::testing::ValuesIn(test::ConnectFailureRows()),
                         test::RowName());

} // namespace
} // namespace vandrel
