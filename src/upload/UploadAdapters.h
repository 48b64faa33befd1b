#pragma once

#include "platform/EventLoop.h"
#include "upload/UploadInterfaces.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vandrel {

class PodLink;

// The engine's link over the main window's PodLink.
class PodUploadLink : public UploadLink
{
public:
    explicit PodUploadLink(PodLink& link) : link_(link) {}

    void Send(const std::string& text) override;
    void SetCapture(std::string* text) override;
    // The rate the port is set to now.
    std::int32_t BaudRate() const override;
    bool Lost() const override;
    std::string LossReason() const override;

private:
    PodLink& link_;
};

// The platform's millisecond clock, and wake-ups for the event loop. WakeAt is called at the
// start of every wait and does two things:
// - it lets the wait's first pass of the pump (the next PumpEvents) return at once, after
//   handling what is already pending, the way a non-blocking message pump would: a wait whose
//   condition already holds (progress characters that came in one chunk, a reply kept from an
//   earlier try) must not sit out a whole poll tick before its first test;
// - it arms one single-shot precise timer at the deadline, so that a pump blocked in the event
//   loop returns by then even when nothing else happens. Each call replaces the previous
//   deadline (waits come one after the other).
class EventLoopClock : public UploadClock
{
public:
    // On the platform's event loop (Platform().Loop()).
    EventLoopClock();

    std::uint32_t TickCount() override;
    void WakeAt(std::uint32_t tick) override;
    // The first pass of the pump may block after all.
    void NothingHoldsYet() override;

private:
    void armFor(std::uint32_t tick);

    EventLoop& loop_;
    std::unique_ptr<EventTimer> timer_;
    std::uint32_t deadline_ = 0;
};

// The production message pump for UploadHexFile: handles whatever events are waiting and, when
// there are none, sleeps in the event loop until the next one arrives (a poll tick, a received
// byte, a click, the clock's wake-up) on the platform's event loop. Never spins a core.
void PumpEvents();

} // namespace vandrel
