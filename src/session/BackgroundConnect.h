#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vandrel {

class PolledLink;

// The opening step of a window's connect, kept off the event loop's thread where it may take
// long. A serial device opens at once. A port over the network (tcp://, rfc2217://) may take
// seconds to look its name up, to connect and to have its server answer the rate, and the window
// must go on meanwhile: the device opens on a thread of its own, and the connect ends on the
// loop's thread. One connect at a time; everything but that thread runs on the loop's thread.
class BackgroundConnect
{
public:
    // `link` must outlive this.
    explicit BackgroundConnect(PolledLink& link);
    // Stops a connect under way, without a word to its handler.
    ~BackgroundConnect();

    BackgroundConnect(const BackgroundConnect&) = delete;
    BackgroundConnect& operator=(const BackgroundConnect&) = delete;

    // Opens `path`, as the link's PrepareConnect gave it, at `rate` (PolledLink::OpenPrepared).
    // A serial device opens at once: the answer is whether the link is connected now
    // (FinishConnect). A port over the network opens on a thread: the answer is nothing,
    // Pending() holds until the device has opened or failed to, and then `finished` gets whether
    // the link is connected, on the loop's thread; unless Cancel comes first.
    std::optional<bool> Open(const std::string& path, std::int32_t rate,
                             std::function<void(bool connected)> finished);
    bool Pending() const { return job_ != nullptr; }
    // Stops a connect under way and waits for its thread, which gives up within a wait slice
    // (kWaitSliceMs); what it opened is closed and `finished` is not called. Nothing happens
    // when none is under way.
    void Cancel();

private:
    struct Job;
    void opened(std::uint64_t number);

    PolledLink& link_;
    std::unique_ptr<Job> job_;
    // Numbers the connects, so that the end of one that was stopped is not taken for another's.
    std::uint64_t number_ = 0;
    // What the thread posts to the loop runs only while this lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace vandrel
