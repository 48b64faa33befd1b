#include "upload/UploadAdapters.h"

#include "link/PodLink.h"
#include "platform/PlatformServices.h"

#include <algorithm>
#include <utility>

namespace vandrel {

void PodUploadLink::Send(const std::string& text)
{
    link_.Send(text);
}

void PodUploadLink::SetCapture(std::string* text)
{
    link_.capture = text;
}

std::int32_t PodUploadLink::BaudRate() const
{
    return link_.DeviceFrame().baudRate;
}

bool PodUploadLink::Lost() const
{
    return link_.DeviceFailed();
}

std::string PodUploadLink::LossReason() const
{
    // The system's or the server's own words where the device gave them.
    const PortError& error = link_.DeviceError();
    return error.IsError()
               ? error.Text()
               : PortError::Of(PortError::Cause::InputOutput, link_.DevicePath()).Text();
}

EventLoopClock::EventLoopClock() : loop_(Platform().Loop())
{
    // The call itself is what wakes the pump. Should the timer fire a little before the
    // platform clock has reached the deadline (the two clocks round differently), arm it again
    // for the rest, so the wait still ends on time and not a whole poll tick later.
    timer_ = loop_.CreateTimer([this] {
        if (static_cast<std::int32_t>(TickCount() - deadline_) < 0)
            armFor(deadline_);
    });
    timer_->SetSingleShot(true);
}

std::uint32_t EventLoopClock::TickCount()
{
    return Platform().TickCount();
}

namespace {

// Set by WakeAt, taken by the next PumpEvents: the first pass of a wait does not block.
thread_local bool nextPumpReturnsAtOnce = false;

} // namespace

void EventLoopClock::WakeAt(std::uint32_t tick)
{
    deadline_ = tick;
    armFor(tick);
    nextPumpReturnsAtOnce = true;
}

void EventLoopClock::NothingHoldsYet()
{
    nextPumpReturnsAtOnce = false;
}

void EventLoopClock::armFor(std::uint32_t tick)
{
    // The timer counts its interval from the millisecond it is started in; should the clock
    // move on to the next one between reading it and starting the timer, the timer would be
    // due a millisecond after the deadline, so it is started again (twice at most: a clock
    // that moves on every reading is not a millisecond clock).
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::uint32_t now = TickCount();
        timer_->Start(std::max(static_cast<std::int32_t>(tick - now), 0));
        if (TickCount() == now)
            return;
    }
}

void PumpEvents()
{
    Platform().Loop().ProcessEvents(!std::exchange(nextPumpReturnsAtOnce, false));
}

} // namespace vandrel
