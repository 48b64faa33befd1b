#include "platform/Signals.h"

#include "platform/SignalsParts.h"

namespace vandrel {

namespace {

// Wraps the loop's watch so that the delivering callback learns when its own watch was
// destroyed or disabled by the request it just delivered: the requests after it then stay
// queued for the next watch instead of going to a callback that no longer wants them.
class EndRequestWatch final : public EventWatch
{
public:
    EndRequestWatch(EventLoop& loop, std::function<void(int)> onRequest)
    {
        watch_ = loop.WatchReadable(EndRequestHandle(), [wanted = std::weak_ptr<bool>(wanted_),
                                                         onRequest = std::move(onRequest)] {
            // All that waits, in one pass: what came before the loop existed arrives at its
            // first pass.
            for (;;) {
                const std::shared_ptr<bool> still = wanted.lock();
                if (!still || !*still)
                    return;
                const int request = TakeEndRequest();
                if (request == 0)
                    return;
                onRequest(request);
            }
        });
    }

    ~EndRequestWatch() override { *wanted_ = false; }

    EndRequestWatch(const EndRequestWatch&) = delete;
    EndRequestWatch& operator=(const EndRequestWatch&) = delete;

    void SetEnabled(bool enabled) override
    {
        *wanted_ = enabled;
        watch_->SetEnabled(enabled);
    }

private:
    std::shared_ptr<bool> wanted_ = std::make_shared<bool>(true);
    std::unique_ptr<EventWatch> watch_;
};

} // namespace

std::unique_ptr<EventWatch> WatchEndRequests(EventLoop& loop, std::function<void(int)> onRequest)
{
    return std::make_unique<EndRequestWatch>(loop, std::move(onRequest));
}

} // namespace vandrel
