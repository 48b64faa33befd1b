/*
 * Opens a serial path on the spot and a network path on a thread of its own. That thread only
 * opens the device and posts its job's number to the loop, where opened() joins it, finishes the
 * connect and calls the handler. Cancel() is the other way out: it stops and joins the thread,
 * then finishes the connect as failed. Both join before the job is freed, since the thread reads
 * its stop flag.
 */
#include "session/BackgroundConnect.h"

#include "link/PolledLink.h"
#include "platform/NetworkAddress.h"
#include "platform/PlatformServices.h"
#include "platform/WaitStop.h"

#include <atomic>
#include <thread>

namespace vandrel {

struct BackgroundConnect::Job
{
    std::uint64_t number = 0;
    std::atomic<bool> stop = false;
    std::function<void(bool)> finished;
    std::thread thread;
};

BackgroundConnect::BackgroundConnect(PolledLink& link) : link_(link) {}

BackgroundConnect::~BackgroundConnect()
{
    Cancel();
}

std::optional<bool> BackgroundConnect::Open(const std::string& path, std::int32_t rate,
                                            std::function<void(bool connected)> finished)
{
    if (!ParseNetworkAddress(path)) {
        link_.OpenPrepared(path, rate);
        return link_.FinishConnect(true);
    }
    job_ = std::make_unique<Job>();
    Job& job = *job_;
    job.number = ++number_;
    job.finished = std::move(finished);
    EventLoop& loop = Platform().Loop();
    job.thread = std::thread([this, &job, &loop, path, rate, alive = std::weak_ptr<int>(alive_)] {
        {
            const WaitStop stop([&job] { return job.stop.load(); });
            link_.OpenPrepared(path, rate);
        }
        // The job may be gone by the time this runs: only the number travels.
        loop.Post([this, alive, number = job.number] {
            if (!alive.expired())
                opened(number);
        });
    });
    return std::nullopt;
}

void BackgroundConnect::opened(std::uint64_t number)
{
    // If connect 1 was cancelled and 2 begun, the late end of 1 finds number 2 and is dropped.
    if (!job_ || job_->number != number)
        return;
    // The thread has done its work and is ending.
    job_->thread.join();
    const std::function<void(bool)> finished = std::move(job_->finished);
    // Cleared before the handler runs, so Pending() is already false there.
    job_.reset();
    const bool connected = link_.FinishConnect(true);
    if (finished)
        finished(connected);
}

void BackgroundConnect::Cancel()
{
    if (!job_)
        return;
    // Set before the join, which would otherwise last as long as the open does.
    job_->stop = true;
    job_->thread.join();
    job_.reset();
    link_.FinishConnect(false);
}

} // namespace vandrel
