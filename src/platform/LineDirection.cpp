#include "platform/LineDirection.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vandrel {

namespace {

class SteadyClock : public DirectionClock
{
public:
    std::int64_t NowUs() override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void SleepUntilUs(std::int64_t timeUs) override
    {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::microseconds(timeUs))));
    }
};

// How long the transmitter is watched after the bytes' own time on the wire before the line
// is released anyway: a driver that says "busy" for ever must not keep the bus.
constexpr std::int64_t kLongestDrainUs = 2'000'000;

} // namespace

DirectionClock& SystemDirectionClock()
{
    static SteadyClock clock;
    return clock;
}

LineDirection::LineDirection(const DirectionControl& direction, DirectionPort& port,
                             DirectionClock& clock)
    : direction_(direction), port_(port), clock_(clock)
{}

std::int64_t LineDirection::WireTimeUs(std::size_t bytes, const SerialFrame& frame)
{
    const int bits =
        1 + frame.dataBits + (frame.parity == SerialFrame::Parity::None ? 0 : 1) + frame.stopBits;
    const std::int64_t rate = std::max<std::int32_t>(frame.baudRate, 1);
    // Rounded up: releasing a microsecond late costs nothing, early cuts the last stop bit.
    return (static_cast<std::int64_t>(bytes) * bits * 1'000'000 + rate - 1) / rate;
}

bool LineDirection::Start(std::string* reason)
{
    bySoftware_ = false;
    if (direction_.line == DirectionControl::Line::None)
        return true;
    std::string why;
    switch (port_.SwitchBySystem(direction_, &why)) {
    case DirectionPort::Switching::BySystem:
        return true;
    case DirectionPort::Switching::Refused:
        *reason = why;
        return false;
    case DirectionPort::Switching::NotOffered:
        break;
    }
    if (direction_.line == DirectionControl::Line::Kernel) {
        *reason = why.empty() ? "this system has no RS-485 mode for its ports" : why;
        return false;
    }
    if (!port_.SetLine(direction_.line, level(false), reason))
        return false;
    bySoftware_ = true;
    return true;
}

std::uint32_t LineDirection::Send(const SerialFrame& frame,
                                  const std::function<std::uint32_t()>& write)
{
    if (!bySoftware_)
        return write();
    std::string ignored;
    // A line that could be set at Start can be set now; a device that vanished meanwhile
    // fails in the write, which says so.
    port_.SetLine(direction_.line, level(true), &ignored);
    if (direction_.beforeMs > 0)
        clock_.SleepUntilUs(clock_.NowUs() + direction_.beforeMs * std::int64_t{1000});
    const std::int64_t firstHandedUs = clock_.NowUs();
    const std::uint32_t written = write();
    // The last byte cannot leave before all of them have had their time on the wire, nor
    // before a character's time after the system took it.
    const std::int64_t earliestUs = std::max(firstHandedUs + WireTimeUs(written, frame),
                                             clock_.NowUs() + WireTimeUs(written ? 1 : 0, frame));
    clock_.SleepUntilUs(earliestUs);
    const std::int64_t pollUs = std::max<std::int64_t>(WireTimeUs(1, frame), 100);
    const std::int64_t giveUpUs = earliestUs + WireTimeUs(written, frame) + kLongestDrainUs;
    while (port_.TransmitterState() == DirectionPort::Transmitter::Busy &&
           clock_.NowUs() < giveUpUs)
        clock_.SleepUntilUs(clock_.NowUs() + pollUs);
    if (direction_.afterMs > 0)
        clock_.SleepUntilUs(clock_.NowUs() + direction_.afterMs * std::int64_t{1000});
    port_.SetLine(direction_.line, level(false), &ignored);
    return written;
}

} // namespace vandrel
