#include "upload/UploadAdapters.h"

#include "link/StringCom.h"
#include "platform/PlatformServices.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

namespace vandrel {

void StringComUploadLink::Send(const std::string& text)
{
    link_.Send(text);
}

void StringComUploadLink::SetCapture(std::string* text)
{
    link_.Capture = text;
}

EventLoopClock::EventLoopClock()
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    // The event itself is what wakes the pump. Should the timer fire a little before the
    // platform clock has reached the deadline (the two clocks round differently), arm it again
    // for the rest, so the wait still ends on time and not a whole poll tick later.
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (static_cast<std::int32_t>(TickCount() - deadline_) < 0)
            armFor(deadline_);
    });
}

std::uint32_t EventLoopClock::TickCount()
{
    return Platform().TickCount();
}

void EventLoopClock::WakeAt(std::uint32_t tick)
{
    deadline_ = tick;
    armFor(tick);
    // A pending posted event keeps the next processEvents from blocking; the event itself
    // does nothing.
    QCoreApplication::postEvent(&waker_, new QEvent(QEvent::User));
}

void EventLoopClock::armFor(std::uint32_t tick)
{
    const auto remaining = static_cast<std::int32_t>(tick - TickCount());
    timer_.start(std::max(remaining, 0));
}

void PumpEvents()
{
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace vandrel
