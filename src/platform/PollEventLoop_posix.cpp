// The POSIX wait: ppoll(2) (poll(2) with a timeout to the nanosecond) on the watched descriptors
// and a self-pipe that other threads write to wake it.

#include "platform/PollEventLoopParts.h"
#include "platform/UniqueFd_posix.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace vandrel {

namespace {

class PollWaiter final : public LoopWaiter
{
public:
    PollWaiter()
    {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "event loop wake-up pipe");
        wakeRead_.Reset(fds[0]);
        wakeWrite_.Reset(fds[1]);
    }

    Result Wait(const std::vector<WaitItem>& items, std::int64_t timeoutNs) override
    {
        pollFds_.clear();
        pollFds_.push_back({wakeRead_.Get(), POLLIN, 0});
        for (const WaitItem& item : items)
            pollFds_.push_back({static_cast<int>(item.handle),
                                static_cast<short>(item.writable ? POLLOUT : POLLIN), 0});

        Result result;
        timespec timeout{};
        timeout.tv_sec = static_cast<time_t>(timeoutNs / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(timeoutNs % 1'000'000'000);
        const timespec* limit = timeoutNs < 0 ? nullptr : &timeout;
        if (::ppoll(pollFds_.data(), pollFds_.size(), limit, nullptr) < 0) {
            if (errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "ppoll");
            result.interrupted = true;
            return result;
        }
        if (pollFds_[0].revents != 0) {
            drainWakeups();
            result.woken = true;
        }
        // End of file, a hang-up and an error count as ready too: the callback's read or write
        // is what tells which it was.
        constexpr short kReadReady = POLLIN | POLLHUP | POLLERR | POLLNVAL;
        constexpr short kWriteReady = POLLOUT | POLLHUP | POLLERR | POLLNVAL;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const short revents = pollFds_[i + 1].revents;
            if ((revents & (items[i].writable ? kWriteReady : kReadReady)) != 0)
                result.ready.push_back(i);
        }
        return result;
    }

    void Wake() override
    {
        // One byte in the pipe is enough to wake the wait; more would only have to be drained.
        if (wakePending_.exchange(true))
            return;
        const char byte = 0;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t written = ::write(wakeWrite_.Get(), &byte, 1);
    }

    bool DispatchMessages(const std::function<bool(void*)>&, bool&) override { return false; }
    bool SupportsWritable() const override { return true; }
    std::size_t MaxWatches() const override { return std::numeric_limits<std::size_t>::max(); }

private:
    void drainWakeups()
    {
        // Cleared before the pipe is read: a Wake that comes meanwhile writes again, so none is
        // lost. The scheduler looks at its queue anyway before the next wait.
        wakePending_ = false;
        char bytes[64];
        while (::read(wakeRead_.Get(), bytes, sizeof bytes) > 0) {
        }
    }

    UniqueFd wakeRead_;
    UniqueFd wakeWrite_;
    std::atomic<bool> wakePending_ = false;
    std::vector<pollfd> pollFds_;
};

} // namespace

std::unique_ptr<LoopWaiter> MakeLoopWaiter()
{
    return std::make_unique<PollWaiter>();
}

} // namespace vandrel
