#pragma once

#include "platform/LineSettings.h"
#include "platform/SerialDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vandrel {

// What switching an RS-485 transmitter needs of a serial device; one implementation per
// system (LineDirection_posix.cpp, LineDirection_win32.cpp) over the device's system handle.
class DirectionPort
{
public:
    enum class Transmitter
    {
        Empty,
        Busy,
        // The system cannot tell (a USB adapter's driver, a pseudo-terminal).
        Unknown,
    };
    enum class Switching
    {
        // The system now switches the transmitter itself.
        BySystem,
        // It offers nothing for these settings: the program switches the line.
        NotOffered,
        // It was asked and refused; `reason` says why.
        Refused,
    };

    virtual ~DirectionPort() = default;
    // RTS or DTR high (asserted) or low. False, with `reason`, when the device has no such line.
    virtual bool SetLine(DirectionControl::Line line, bool high, std::string* reason) = 0;
    // Whether everything handed to the system has left the line, where the system tells it
    // (the UART's line status, or a queue count that includes its transmitter).
    virtual Transmitter TransmitterState() = 0;
    // Lets the system switch the transmitter for `direction`, where it can: Linux's RS-485
    // mode for kernel, the Windows driver's RTS toggle for a plain rts.
    virtual Switching SwitchBySystem(const DirectionControl& direction, std::string* reason) = 0;
    // Undoes SwitchBySystem's change of the port's settings.
    virtual void Restore() = 0;
};

// The time as direction control sees it, in microseconds; tests give a fake one.
class DirectionClock
{
public:
    virtual ~DirectionClock() = default;
    virtual std::int64_t NowUs() = 0;
    virtual void SleepUntilUs(std::int64_t timeUs) = 0;
};

// The steady clock and real sleeps.
DirectionClock& SystemDirectionClock();

// The device's direction port, over SerialDevice::SystemHandle(); nullptr when the device has
// none (a network port).
std::unique_ptr<DirectionPort> NativeDirectionPort(const SerialDevice& device);

// Switches an RS-485 transmitter around each send, by a handshake line or by letting the
// system do it. The line is raised (or, inverted, lowered) before the first byte, then after
// the delay before the bytes are handed over; it is released only once they can have left the
// line: when the system says its transmitter is empty, and never before their time on the
// wire at the frame's rate (10 or 11 bit times a character) from the moment the first was
// handed over; then the delay after. A send thus returns when its bytes are on the wire: half
// duplex leaves nothing else to do meanwhile, and the Pod's answer comes only after it.
class LineDirection
{
public:
    LineDirection(const DirectionControl& direction, DirectionPort& port, DirectionClock& clock);

    // Once the device is open: the system's switching where it does it (kernel mode must be
    // taken), otherwise the line released, since opening a port raises RTS and DTR. False, with
    // `reason`, when the device cannot be driven that way.
    bool Start(std::string* reason);
    // True when the program switches the line around each send (Send must then be used).
    bool SwitchesSends() const { return bySoftware_; }

    // One send in `frame`: `write` hands them to the system and returns the
    // count it took.
    std::uint32_t Send(const SerialFrame& frame, const std::function<std::uint32_t()>& write);
    // Before the device closes: what the system was given back as it was (a kernel's RS-485
    // mode stays set on the port otherwise).
    void Stop() { port_.Restore(); }

    // The microseconds `bytes` characters take on the wire in `frame`.
    static std::int64_t WireTimeUs(std::size_t bytes, const SerialFrame& frame);

private:
    // The level of the line while sending (`on`) or not.
    bool level(bool on) const { return on != direction_.invert; }

    DirectionControl direction_;
    DirectionPort& port_;
    DirectionClock& clock_;
    bool bySoftware_ = false;
};

} // namespace vandrel
