/*
 * Drives an RS-485 transmitter on Windows through the serial port's handle. A plain rts is handed
 * to the driver by setting its RTS toggle in the port's DCB, and Restore later puts the old RTS
 * mode back. What the toggle cannot do is answered with NotOffered, after which LineDirection
 * switches the line with SetLine and watches TransmitterState.
 */
#include "platform/LineDirection.h"
#include "platform/WideText_win32.h"

#include <windows.h>

namespace vandrel {

namespace {

class Win32DirectionPort : public DirectionPort
{
public:
    explicit Win32DirectionPort(HANDLE port) : port_(port) {}

    bool SetLine(DirectionControl::Line line, bool high, std::string* reason) override
    {
        const bool dtr = line == DirectionControl::Line::Dtr;
        const DWORD function = dtr ? (high ? SETDTR : CLRDTR) : (high ? SETRTS : CLRRTS);
        if (::EscapeCommFunction(port_, function))
            return true;
        *reason = std::string("the device has no ") + (dtr ? "DTR" : "RTS") + " line to switch (" +
                  SystemErrorText(::GetLastError()) + ")";
        return false;
    }

    Transmitter TransmitterState() override
    {
        // The driver's output queue; Windows says nothing of the UART's shift register.
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(port_, &errors, &status))
            return Transmitter::Unknown;
        // Empty means only that the queue has run out, while the last character may still be
        // leaving the UART. LineDirection::Send therefore waits out the bytes' wire time before it
        // first asks.
        return status.cbOutQue == 0 ? Transmitter::Empty : Transmitter::Busy;
    }

    Switching SwitchBySystem(const DirectionControl& direction, std::string* reason) override
    {
        // Refused, not NotOffered: LineDirection::Start then fails with this reason.
        if (direction.line == DirectionControl::Line::Kernel) {
            *reason = "the kernel's RS-485 mode is Linux's; on Windows use rts (the driver's "
                      "RTS toggle) or dtr";
            return Switching::Refused;
        }
        // The driver's toggle raises RTS for exactly the bytes it sends, with no delays and no
        // inverted level: anything else is switched by the program.
        if (direction.line != DirectionControl::Line::Rts || direction.invert ||
            direction.beforeMs != 0 || direction.afterMs != 0)
            return Switching::NotOffered;
        DCB settings{};
        settings.DCBlength = sizeof settings;
        // No failure from here on is an error to the caller: NotOffered makes LineDirection::Start
        // fall back to raising and lowering RTS itself, so `reason` stays unset.
        if (!::GetCommState(port_, &settings))
            return Switching::NotOffered;
        previousRts_ = settings.fRtsControl;
        settings.fRtsControl = RTS_CONTROL_TOGGLE;
        if (!::SetCommState(port_, &settings)) {
            // Not every driver takes the toggle (many USB adapters refuse it).
            return Switching::NotOffered;
        }
        // Set only once the driver has taken the toggle, so Restore never writes back a mode that
        // was not replaced.
        applied_ = true;
        return Switching::BySystem;
    }

    void Restore() override
    {
        if (!applied_)
            return;
        applied_ = false;
        DCB settings{};
        settings.DCBlength = sizeof settings;
        // The settings are read afresh and only the RTS mode is put back, so a baud rate or parity
        // changed since the toggle was set is kept.
        if (::GetCommState(port_, &settings)) {
            settings.fRtsControl = previousRts_;
            ::SetCommState(port_, &settings);
        }
    }

private:
    HANDLE port_;
    DWORD previousRts_ = RTS_CONTROL_ENABLE;
    bool applied_ = false;
};

} // namespace

std::unique_ptr<DirectionPort> NativeDirectionPort(const SerialDevice& device)
{
    const std::intptr_t handle = device.SystemHandle();
    // -1 is INVALID_HANDLE_VALUE as an integer.
    if (handle == -1)
        return nullptr;
    return std::make_unique<Win32DirectionPort>(reinterpret_cast<HANDLE>(handle));
}

} // namespace vandrel
