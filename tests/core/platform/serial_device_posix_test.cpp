// The POSIX serial device on real pseudo-terminals: exclusive use (in this process and against
// another), any rate, a full line, the 255-byte reads, the wire tap and a device that vanishes,
// and the port errors named from the system's error numbers. The Windows device has its own
// test (serial_device_win32_test.cpp), as it has no pseudo-terminals.

#include "CaseNames.h"
#include "Pty.h"
#include "TempFolder.h"
#include "TestSupport.h"
#include "platform/PollEventLoop.h"
#include "platform/PortError.h"
#include "platform/Process.h"
#include "platform/SerialDevice.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace vandrel {
namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 5000;

// Records every byte the tap is told about, with its direction, in the order it is told.
class TapRecorder : public WireTap
{
public:
    struct Event
    {
        char direction; // 'T' transmitted, 'R' received
        std::string bytes;
    };
    std::vector<Event> events;

    void Transmitted(std::string_view bytes) override
    {
        events.push_back({'T', std::string(bytes)});
    }
    void Received(std::string_view bytes) override { events.push_back({'R', std::string(bytes)}); }

    std::string All(char direction) const
    {
        std::string all;
        for (const Event& event : events) {
            if (event.direction == direction)
                all += event.bytes;
        }
        return all;
    }
};

// Waits until the device's descriptor is ready for `events`, or `timeoutMs` have passed. (The
// quiet time that completes a read is measured by the clock, not signalled: a read waits for
// it a millisecond at a time.)
void awaitDevice(const SerialDevice& device, short events, int timeoutMs = 1)
{
    pollfd watched = {static_cast<int>(device.ReadinessHandle()), events, 0};
    ::poll(&watched, watched.fd >= 0 ? 1 : 0, timeoutMs);
}

std::optional<std::string> nextChunk(SerialDevice& device)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (Clock::now() < deadline) {
        if (std::optional<std::string> chunk = device.TakeCompletedChunk())
            return chunk;
        awaitDevice(device, POLLIN);
    }
    return std::nullopt;
}

// Text in which every position differs from its neighbours: a lost, doubled or reordered
// piece shows in a comparison.
std::string numberedText(std::size_t size)
{
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text += std::to_string(i) + ",";
    text.resize(size);
    return text;
}

// The far side reads until it has `size` bytes, while the device writes what waits.
std::string drainInto(podsim::Pty& pty, SerialDevice& device, std::size_t size)
{
    std::string seen;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (seen.size() < size && Clock::now() < deadline) {
        seen += pty.ReadAvailable();
        device.ServiceIo();
        awaitDevice(device, POLLOUT);
    }
    return seen;
}

// serial-holder, the second program: started with the device, it prints "held" or why not.
class Holder
{
public:
    explicit Holder(const std::string& device) : process_(loop_)
    {
        process_.OnOutput([this](std::string_view bytes) { output_ += bytes; });
        process_.OnFinished([this](const ProcessEnd& end) { end_ = end; });
        std::string error;
        started_ = process_.Start({.program = SERIAL_HOLDER, .arguments = {device}}, error);
    }

    bool Started() const { return started_; }
    // Its first line, once it has written one (empty if it does not in time).
    std::string FirstLine()
    {
        pumpUntil([&] { return output_.find('\n') != std::string::npos || end_; });
        return output_.substr(0, output_.find('\n') + 1);
    }
    std::optional<ProcessEnd> End()
    {
        pumpUntil([&] { return end_.has_value(); });
        return end_;
    }
    void Kill() { process_.Kill(); }

private:
    template <typename Done> void pumpUntil(Done done) { test::RunUntil(loop_, done, kWaitMs); }

    PollEventLoop loop_;
    Process process_;
    bool started_ = false;
    std::string output_;
    std::optional<ProcessEnd> end_;
};

class SerialDevicePosix : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pty_->IsOpen()) << pty_->ErrorText(); }

    std::unique_ptr<podsim::Pty> pty_ = std::make_unique<podsim::Pty>();
};

TEST_F(SerialDevicePosix, ASecondOpenIsRefusedAsBusy)
{
    // The same device under another name (as /dev/serial/by-id gives it) is the same device.
    const test::TempFolder folder;
    const std::string alias = folder.Path() + "/by-id-link";
    ASSERT_EQ(::symlink(pty_->SlavePath().c_str(), alias.c_str()), 0);

    SerialDevice first;
    ASSERT_TRUE(first.Open(pty_->SlavePath()));
    for (const std::string& path : {pty_->SlavePath(), alias}) {
        SerialDevice second;
        EXPECT_FALSE(second.Open(path));
        EXPECT_FALSE(second.IsOpen());
        EXPECT_EQ(second.Error().cause, PortError::Cause::Busy);
        EXPECT_EQ(second.Error().Text(), "Device or resource busy (" + path + ")");
    }

    // Closing hands the device back whole: the next open gets it.
    first.Close();
    SerialDevice third;
    EXPECT_TRUE(third.Open(alias)) << third.Error().Text();
}

TEST_F(SerialDevicePosix, AnotherProcessIsRefusedUntilTheHolderIsKilled)
{
    const std::string device = pty_->SlavePath();
    {
        SerialDevice holder;
        ASSERT_TRUE(holder.Open(device));
        Holder second(device);
        ASSERT_TRUE(second.Started());
        EXPECT_EQ(second.FirstLine(), "Device or resource busy (" + device + ")\n");
        const std::optional<ProcessEnd> end = second.End();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->exitCode, 1);
    }

    // A plain descriptor of our own, kept from before the other process takes the device.
    const int plain = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(plain, 0);
    const std::unique_ptr<const int, void (*)(const int*)> closePlain(
        &plain, [](const int* fd) { ::close(*fd); });

    Holder holder(device);
    ASSERT_TRUE(holder.Started());
    ASSERT_EQ(holder.FirstLine(), "held\n");
    SerialDevice refused;
    EXPECT_FALSE(refused.Open(device));
    EXPECT_EQ(refused.Error().cause, PortError::Cause::Busy);

    // Killed, it has no chance to let go itself; the system does, and no lock file is left.
    holder.Kill();
    const std::optional<ProcessEnd> end = holder.End();
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->crashed);
    if (::geteuid() != 0) {
        // A terminal stays in exclusive use until its last close; here the pseudo-terminal's
        // own far side keeps it open, where a real port would now have been closed. Only a
        // user without root rights is kept out by that: end it as that close would.
        EXPECT_EQ(::ioctl(plain, TIOCNXCL), 0);
    }
    SerialDevice next;
    EXPECT_TRUE(next.Open(device)) << next.Error().Text();
}

struct RateRow
{
    std::string name;
    int rate;
    int stopBits;
};

class AnyRate : public SerialDevicePosix, public ::testing::WithParamInterface<RateRow>
{};

TEST_P(AnyRate, IsSet)
{
    const RateRow& row = GetParam();
    SerialDevice device;
    ASSERT_TRUE(device.Open(pty_->SlavePath()));
    // From a rate of its own that only the extended interface can express.
    ASSERT_TRUE(podsim::SetSpeed(pty_->MasterFd(), 31250));
    const SerialFrame frame{row.rate, 8, SerialFrame::Parity::None, row.stopBits};
    device.ApplyFrame(frame);
    EXPECT_EQ(pty_->SlaveBaud(), long(row.rate));
    EXPECT_EQ((pty_->SlaveSettings().c_cflag & CSTOPB) != 0, row.stopBits == 2);
    EXPECT_EQ(device.Frame(), frame);
}

INSTANTIATE_TEST_SUITE_P(SerialDevicePosix, AnyRate,
                         ::testing::Values(RateRow{"standard", 9600, 1}, RateRow{"14400", 14400, 1},
                                           RateRow{"28800, two stop bits", 28800, 2},
                                           RateRow{"300", 300, 1}, RateRow{"4000000", 4000000, 2},
                                           RateRow{"250000", 250000, 1}),
                         test::RowName());

TEST_F(SerialDevicePosix, AFullLineQueuesInsteadOfFailing)
{
    // Far more than a pseudo-terminal holds, in writes of several sizes, while the far side
    // reads nothing: what the system cannot take waits in the device.
    SerialDevice device;
    ASSERT_TRUE(device.Open(pty_->SlavePath()));
    const std::string text = numberedText(256 * 1024);
    for (std::size_t from = 0, size = 1; from < text.size(); from += size, size = size * 3 + 1)
        device.Write(std::string_view(text).substr(from, size));

    EXPECT_FALSE(device.HasFailed());
    EXPECT_TRUE(device.WantsWritable());
    EXPECT_LT(device.BytesWritten(), text.size());
    // Exactly what the device counts has reached the far side.
    const std::string held = pty_->ReadAvailable();
    EXPECT_EQ(held.size(), std::size_t(device.BytesWritten()));

    const std::string rest = drainInto(*pty_, device, text.size() - held.size());
    EXPECT_EQ(held + rest, text);
    EXPECT_FALSE(device.HasFailed());
    EXPECT_FALSE(device.WantsWritable());
    EXPECT_EQ(device.BytesWritten(), std::uint64_t(text.size()));
}

TEST_F(SerialDevicePosix, WriteAndWaitCountsOnlyWhatLeft)
{
    SerialDevice device;
    ASSERT_TRUE(device.Open(pty_->SlavePath()));
    device.ApplyFrame({4000000, 8, SerialFrame::Parity::None, 1});
    EXPECT_EQ(device.WriteAndWait("AT\r"), 3u);
    EXPECT_EQ(pty_->ReadAvailable(), "AT\r"s);

    // A far side that never reads: the wait gives up, and the count is what the system took.
    const std::string text = numberedText(64 * 1024);
    const std::uint32_t written = device.WriteAndWait(text);
    EXPECT_LT(written, text.size());
    EXPECT_EQ(device.BytesWritten(), std::uint64_t(3 + written));
    EXPECT_EQ(pty_->ReadAvailable(), text.substr(0, written));
    // The rest is not dropped: it goes out as the line drains.
    EXPECT_EQ(drainInto(*pty_, device, text.size() - written), text.substr(written));
}

TEST_F(SerialDevicePosix, ReadsAreAtMost255Bytes)
{
    SerialDevice device;
    ASSERT_TRUE(device.Open(pty_->SlavePath()));
    const std::string text = numberedText(600);
    pty_->Write(text);
    std::vector<std::string> chunks;
    for (std::size_t taken = 0; taken < text.size();) {
        const std::optional<std::string> chunk = nextChunk(device);
        ASSERT_TRUE(chunk);
        chunks.push_back(*chunk);
        taken += chunk->size();
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{text.substr(0, 255), text.substr(255, 255),
                                                text.substr(510)}));
}

TEST_F(SerialDevicePosix, TapSeesEveryByteOnceAsItCrossesTheLine)
{
    SerialDevice device;
    TapRecorder tap;
    device.SetTap(&tap);
    ASSERT_TRUE(device.Open(pty_->SlavePath()));

    device.Write("H\r");
    pty_->Write("hello\r\n");
    EXPECT_EQ(nextChunk(device), std::optional("hello\r\n"s));

    // Bytes that wait in the queue are told when they leave, not when they were given.
    const std::string text = numberedText(64 * 1024);
    device.Write(text);
    EXPECT_EQ(tap.All('T'), "H\r" + text.substr(0, device.BytesWritten() - 2));
    const std::size_t told = tap.events.size();
    const std::string held = pty_->ReadAvailable();
    EXPECT_EQ(held, tap.All('T'));
    EXPECT_EQ(drainInto(*pty_, device, text.size() + 2 - held.size()),
              text.substr(held.size() - 2));
    EXPECT_GT(tap.events.size(), told);
    pty_->Write("OK\r\n");
    EXPECT_EQ(nextChunk(device), std::optional("OK\r\n"s));

    // In wire order, each byte once: what went out before the first reply, the reply, the
    // rest of what went out, the second reply.
    std::vector<std::pair<char, std::string>> merged;
    for (const TapRecorder::Event& event : tap.events) {
        if (merged.empty() || merged.back().first != event.direction)
            merged.emplace_back(event.direction, "");
        merged.back().second += event.bytes;
    }
    EXPECT_EQ(merged, (std::vector<std::pair<char, std::string>>{
                          {'T', "H\r"}, {'R', "hello\r\n"}, {'T', text}, {'R', "OK\r\n"}}));
    EXPECT_EQ(device.BytesWritten(), std::uint64_t(text.size() + 2));

    device.SetTap(nullptr);
    device.Write("unseen");
    EXPECT_EQ(tap.All('T').size(), text.size() + 2);
}

TEST_F(SerialDevicePosix, AVanishedDeviceHandsOverWhatItHad)
{
    SerialDevice device;
    ASSERT_TRUE(device.Open(pty_->SlavePath()));
    pty_->Write("last words");
    awaitDevice(device, POLLIN, kWaitMs);
    device.ServiceIo();
    // Gone before the read was complete: what it had is complete now.
    pty_->Close();
    EXPECT_EQ(device.TakeCompletedChunk(), std::optional("last words"s));
    EXPECT_TRUE(device.HasFailed());
    EXPECT_TRUE(device.IsOpen());
    // Nothing left to watch: a dead descriptor would wake its watcher without end.
    EXPECT_EQ(device.ReadinessHandle(), -1);
    EXPECT_FALSE(device.WantsWritable());
    device.Write("into the void");
    EXPECT_EQ(device.BytesWritten(), std::uint64_t(0));
    EXPECT_EQ(device.WriteAndWait("x"), 0u);
    EXPECT_EQ(device.TakeCompletedChunk(), std::nullopt);

    device.Close();
    EXPECT_FALSE(device.IsOpen());
    EXPECT_FALSE(device.HasFailed());
}

struct ErrorRow
{
    std::string name;
    int error;
    bool deviceIsThere;
    PortError::Cause cause;
    std::string reason;
};

class ErrorNumbers : public ::testing::TestWithParam<ErrorRow>
{};

TEST_P(ErrorNumbers, NameCauseAndDevice)
{
    const ErrorRow& row = GetParam();
    const test::TempFolder folder;
    const std::string device = folder.Path() + "/ttyX";
    if (row.deviceIsThere)
        folder.WriteFile("ttyX", "");
    const PortError port = PortError::FromSystemError(row.error, device);
    EXPECT_EQ(port.cause, row.cause);
    EXPECT_EQ(port.Text(), row.reason + " (" + device + ")");
}

using C = PortError::Cause;
INSTANTIATE_TEST_SUITE_P(
    SerialDevicePosix, ErrorNumbers,
    ::testing::Values(
        ErrorRow{"missing", ENOENT, false, C::Missing, "No such file or directory"},
        ErrorRow{"no such device", ENODEV, true, C::Missing, "No such device"},
        ErrorRow{"locked", EWOULDBLOCK, true, C::Busy, "Device or resource busy"},
        ErrorRow{"exclusive", EBUSY, true, C::Busy, "Device or resource busy"},
        // A device the user could open that refuses all the same is held by someone else.
        ErrorRow{"refused but open to us", EACCES, true, C::Busy, "Device or resource busy"},
        ErrorRow{"not ours", EACCES, false, C::PermissionDenied, "Permission denied"},
        ErrorRow{"other", EIO, true, C::Other, "Input/output error"}),
    test::RowName());

} // namespace
} // namespace vandrel
