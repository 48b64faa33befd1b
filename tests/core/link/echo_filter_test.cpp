// An adapter that hears itself: what it echoes of our sends is taken off the input, in order,
// and shown to the tap as echo; a byte that differs is the Pod's and is kept.

#include "link/EchoFilter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vandrel {
namespace {

// 9600 baud, 10 bits a character.
constexpr std::int64_t kCharUs = 1042;

class RowTap : public WireTap
{
public:
    void Transmitted(std::string_view bytes) override
    {
        rows.push_back("TX " + std::string(bytes));
    }
    void Received(std::string_view bytes) override { rows.push_back("RX " + std::string(bytes)); }
    void Echoed(std::string_view bytes) override { rows.push_back("EC " + std::string(bytes)); }
    std::vector<std::string> rows;
};

class EchoFilterTest : public ::testing::Test
{
protected:
    void send(const std::string& bytes)
    {
        filter_.Sent(bytes.size());
        filter_.Transmitted(bytes, nowMs_, kCharUs);
    }
    std::string receive(const std::string& bytes) { return filter_.Strip(bytes, nowMs_, &tap_); }

    EchoFilter filter_;
    RowTap tap_;
    std::int64_t nowMs_ = 1000;
};

TEST_F(EchoFilterTest, TheEchoBeforeAReplyIsTakenOffAndShownApart)
{
    send(":10010000214601360121470136007EFE09D2190140E3\r");
    // The echo and the Pod's answer in one chunk, and an echo cut over two chunks.
    EXPECT_EQ(receive(":10010000214601360121470136007EFE09D2190140E3\r0100\r\n"), "0100\r\n");
    send("V");
    EXPECT_EQ(receive(""), "");
    send("W");
    EXPECT_EQ(receive("V"), "");
    EXPECT_EQ(receive("W2F"), "2F");
    EXPECT_EQ(tap_.rows,
              (std::vector<std::string>{"EC :10010000214601360121470136007EFE09D2190140E3\r",
                                        "RX 0100\r\n", "EC V", "EC W", "RX 2F"}));
    EXPECT_EQ(filter_.Expected(), 0U);
}

TEST_F(EchoFilterTest, ADifferingByteEndsThatSendsEchoAndIsKept)
{
    send("PROGRAM=");
    // The adapter lost "RAM=": the Pod's ">" ends what is looked for of that send, and the
    // rest of the reply is the Pod's; the next send is expected afresh.
    EXPECT_EQ(receive("PROG>\r\n"), ">\r\n");
    EXPECT_EQ(filter_.Expected(), 0U);
    send("V");
    EXPECT_EQ(receive("V2F"), "2F");
    EXPECT_EQ(tap_.rows, (std::vector<std::string>{"EC PROG", "RX >\r\n", "EC V", "RX 2F"}));
}

TEST_F(EchoFilterTest, TheRestOfAGivenUpSendIsNotExpectedWhenItLeavesLater)
{
    // A send the system takes in two parts; its echo breaks off after the first.
    filter_.Sent(6);
    filter_.Transmitted("ABC", nowMs_, kCharUs);
    EXPECT_EQ(receive("AB!"), "!");
    filter_.Transmitted("DEF", nowMs_, kCharUs);
    // "DEF" was the given-up send's: a Pod that says "DEF" is heard.
    EXPECT_EQ(receive("DEF"), "DEF");
}

TEST_F(EchoFilterTest, AnEchoThatNeverComesIsNotLookedForInLaterReplies)
{
    // Suppression on, but the adapter does not echo: the sends' bytes are expected only for a
    // while, so a later reply that starts like them is not taken for their echo.
    send("\r");
    send("\r");
    nowMs_ += EchoFilter::kEchoLatencyMs + 10;
    EXPECT_EQ(receive("\r\n>"), "\r\n>");
    EXPECT_EQ(filter_.Expected(), 0U);
}

TEST_F(EchoFilterTest, BytesQueuedBehindOthersAreExpectedAfterTheirTimeOnTheWire)
{
    // 300 characters at 9600 baud take over 300 ms to leave: their echo is not overdue yet.
    send(std::string(300, 'U'));
    nowMs_ += 300;
    EXPECT_EQ(receive(std::string(300, 'U') + "ok"), "ok");
}

} // namespace
} // namespace vandrel
