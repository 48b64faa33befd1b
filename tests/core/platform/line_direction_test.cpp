// Switching an RS-485 transmitter by RTS or DTR around each send, against a port that records
// every line change and write, on a clock that moves only when the code waits: the line must be
// up before the first byte and stay up until the last one has left the wire.

#include "CaseNames.h"
#include "platform/LineDirection.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vandrel {
namespace {

using Line = DirectionControl::Line;

class FakeClock : public DirectionClock
{
public:
    std::int64_t NowUs() override { return nowUs; }
    void SleepUntilUs(std::int64_t timeUs) override { nowUs = std::max(nowUs, timeUs); }
    std::int64_t nowUs = 1'000'000;
};

// A port that records what is done to it, in the order and at the time it is done.
class RecordingPort : public DirectionPort
{
public:
    struct Event
    {
        std::int64_t timeUs;
        Line line;
        bool high;
    };

    explicit RecordingPort(FakeClock& clock) : clock_(clock) {}

    bool SetLine(Line line, bool high, std::string* reason) override
    {
        if (!lineWorks) {
            *reason = "the device has no RTS line to switch (Inappropriate ioctl for device)";
            return false;
        }
        events.push_back({clock_.NowUs(), line, high});
        return true;
    }
    Transmitter TransmitterState() override
    {
        ++transmitterAsked;
        if (!busyUntilUs)
            return Transmitter::Unknown;
        return clock_.NowUs() < *busyUntilUs ? Transmitter::Busy : Transmitter::Empty;
    }
    Switching SwitchBySystem(const DirectionControl&, std::string* reason) override
    {
        if (switching == Switching::Refused)
            *reason = "the port has no RS-485 mode of the kernel (TIOCSRS485: Inappropriate "
                      "ioctl for device)";
        return switching;
    }
    void Restore() override { ++restored; }

    std::vector<Event> events;
    bool lineWorks = true;
    // Where the system tells when its transmitter is empty: busy until then.
    std::optional<std::int64_t> busyUntilUs;
    int transmitterAsked = 0;
    Switching switching = Switching::NotOffered;
    int restored = 0;

private:
    FakeClock& clock_;
};

struct SendRow
{
    const char* name;
    DirectionControl direction;
    SerialFrame frame;
    std::size_t bytes;
    // Microseconds the bytes take on the wire in that frame, worked out by hand.
    std::int64_t wireUs;
    friend void PrintTo(const SendRow& row, std::ostream* os) { *os << row.name; }
};

class DirectionSends : public ::testing::TestWithParam<SendRow>
{
protected:
    // One send through the direction: the time the bytes were handed over.
    std::int64_t sendOnce(LineDirection& direction, std::int64_t handOverUs = 0)
    {
        std::int64_t writtenAtUs = -1;
        direction.Send(GetParam().frame, [&] {
            writtenAtUs = clock_.NowUs();
            // A system that takes the bytes in parts: the call returns later.
            clock_.nowUs += handOverUs;
            return static_cast<std::uint32_t>(GetParam().bytes);
        });
        return writtenAtUs;
    }

    FakeClock clock_;
    RecordingPort port_{clock_};
};

TEST_P(DirectionSends, HoldTheLineFromBeforeTheFirstByteUntilTheLastHasLeft)
{
    const SendRow& row = GetParam();
    const bool sending = !row.direction.invert;
    LineDirection direction(row.direction, port_, clock_);
    std::string reason;
    ASSERT_TRUE(direction.Start(&reason)) << reason;
    ASSERT_TRUE(direction.SwitchesSends());
    // Opening the port raised the line: it is released at once, before anything is sent.
    ASSERT_EQ(port_.events.size(), 1U);
    EXPECT_EQ(port_.events[0].line, row.direction.line);
    EXPECT_EQ(port_.events[0].high, !sending);

    const std::int64_t startUs = clock_.NowUs();
    const std::int64_t writtenAtUs = sendOnce(direction);
    ASSERT_EQ(port_.events.size(), 3U);
    const RecordingPort::Event on = port_.events[1];
    const RecordingPort::Event off = port_.events[2];
    EXPECT_EQ(on.high, sending);
    EXPECT_EQ(off.high, !sending);
    EXPECT_EQ(on.timeUs, startUs);
    // The delay before, then the bytes; released after their time on the wire and the delay
    // after, and not later (the system did not say its transmitter was busy).
    EXPECT_EQ(writtenAtUs - on.timeUs, row.direction.beforeMs * 1000);
    EXPECT_EQ(LineDirection::WireTimeUs(row.bytes, row.frame), row.wireUs);
    EXPECT_EQ(off.timeUs - writtenAtUs, row.wireUs + row.direction.afterMs * 1000);
}

TEST_P(DirectionSends, WaitForATransmitterThatTheSystemSaysIsStillBusy)
{
    const SendRow& row = GetParam();
    LineDirection direction(row.direction, port_, clock_);
    std::string reason;
    ASSERT_TRUE(direction.Start(&reason)) << reason;
    // The UART lags 3 ms behind the bytes' own time (a FIFO that filled up behind others).
    const std::int64_t lagUs = 3000;
    port_.busyUntilUs = clock_.NowUs() + row.direction.beforeMs * 1000 + row.wireUs + lagUs;
    sendOnce(direction);
    ASSERT_EQ(port_.events.size(), 3U);
    EXPECT_GE(port_.events[2].timeUs, *port_.busyUntilUs + row.direction.afterMs * 1000);
    // Looked at about once a character, not in a busy loop.
    EXPECT_LE(port_.events[2].timeUs,
              *port_.busyUntilUs + row.direction.afterMs * 1000 +
                  std::max<std::int64_t>(LineDirection::WireTimeUs(1, row.frame), 100));
}

TEST_P(DirectionSends, ABytesTimeAfterASlowHandOverStillCounts)
{
    const SendRow& row = GetParam();
    LineDirection direction(row.direction, port_, clock_);
    std::string reason;
    ASSERT_TRUE(direction.Start(&reason)) << reason;
    // The system took the last bytes only well after the first: the last still needs its time.
    const std::int64_t handOverUs = row.wireUs * 2;
    const std::int64_t writtenAtUs = sendOnce(direction, handOverUs);
    ASSERT_EQ(port_.events.size(), 3U);
    EXPECT_GE(port_.events[2].timeUs, writtenAtUs + handOverUs +
                                          LineDirection::WireTimeUs(1, row.frame) +
                                          row.direction.afterMs * 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, DirectionSends,
    ::testing::Values(
        // 7E1: 10 bits a character. 45 characters: a record of 16 data bytes with its CR.
        SendRow{"rts 9600 7E1",
                {Line::Rts, false, 0, 0},
                {9600, 7, SerialFrame::Parity::Even, 1},
                45,
                46875},
        SendRow{"rts 300 with delays",
                {Line::Rts, false, 5, 2},
                {300, 7, SerialFrame::Parity::Even, 1},
                3,
                100000},
        SendRow{"rts 115200 inverted",
                {Line::Rts, true, 0, 1},
                {115200, 7, SerialFrame::Parity::Even, 1},
                45,
                3907},
        // 8E2: 12 bits a character.
        SendRow{"dtr 19200 8E2",
                {Line::Dtr, false, 1, 0},
                {19200, 8, SerialFrame::Parity::Even, 2},
                10,
                6250},
        SendRow{"dtr 57600 8N1 inverted with delays",
                {Line::Dtr, true, 2, 3},
                {57600, 8, SerialFrame::Parity::None, 1},
                1,
                174}),
    test::RowName{});

TEST(LineDirection, APortWithoutTheLineRefusesWithTheReason)
{
    FakeClock clock;
    RecordingPort port(clock);
    port.lineWorks = false;
    LineDirection direction({Line::Rts, false, 0, 0}, port, clock);
    std::string reason;
    EXPECT_FALSE(direction.Start(&reason));
    EXPECT_EQ(reason, "the device has no RTS line to switch (Inappropriate ioctl for device)");
}

TEST(LineDirection, KernelModeIsTheSystemsOrNothing)
{
    FakeClock clock;
    RecordingPort port(clock);
    std::string reason;
    port.switching = DirectionPort::Switching::Refused;
    EXPECT_FALSE(LineDirection({Line::Kernel, false, 0, 0}, port, clock).Start(&reason));
    EXPECT_NE(reason.find("TIOCSRS485"), std::string::npos) << reason;
    // Never switched by the program instead.
    EXPECT_TRUE(port.events.empty());

    port.switching = DirectionPort::Switching::NotOffered;
    reason.clear();
    EXPECT_FALSE(LineDirection({Line::Kernel, false, 0, 0}, port, clock).Start(&reason));
    EXPECT_NE(reason, "");

    port.switching = DirectionPort::Switching::BySystem;
    LineDirection direction({Line::Kernel, false, 0, 0}, port, clock);
    EXPECT_TRUE(direction.Start(&reason));
    EXPECT_FALSE(direction.SwitchesSends());
    direction.Stop();
    EXPECT_EQ(port.restored, 1);
}

TEST(LineDirection, WhereTheDriverTogglesRtsTheProgramLeavesTheLineAlone)
{
    FakeClock clock;
    RecordingPort port(clock);
    port.switching = DirectionPort::Switching::BySystem;
    LineDirection direction({Line::Rts, false, 0, 0}, port, clock);
    std::string reason;
    ASSERT_TRUE(direction.Start(&reason));
    const std::int64_t before = clock.NowUs();
    EXPECT_EQ(direction.Send({9600, 7, SerialFrame::Parity::Even, 1}, [] { return 5U; }), 5U);
    EXPECT_TRUE(port.events.empty());
    // Nothing waited: the driver holds the line for exactly its bytes.
    EXPECT_EQ(clock.NowUs(), before);
}

} // namespace
} // namespace vandrel
