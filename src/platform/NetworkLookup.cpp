/*
 * Runs getaddrinfo, or the function installed in its place, on a detached thread and waits for it
 * no longer than the caller's deadline. The two sides share one Pending, kept alive by a
 * shared_ptr in each, and its mutex decides who gets the result: the caller if the lookup ends
 * first, the thread if the caller has given up. A separate mutex guards the installed lookup.
 */
#include "platform/NetworkLookup.h"

#include "platform/WaitStop.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vandrel {

namespace {

std::mutex lookupMutex;
AddressLookup lookupInUse;

// Returns a copy, so the lookup runs without lookupMutex held and a later SetAddressLookup does
// not affect it.
AddressLookup currentLookup()
{
    const std::lock_guard lock(lookupMutex);
    if (lookupInUse)
        return lookupInUse;
    return [](const std::string& host, const std::string& service, const addrinfo& hints,
              addrinfo** found) {
        return ::getaddrinfo(host.c_str(), service.c_str(), &hints, found);
    };
}

// Between the caller and the lookup's thread, which may outlive the caller's wait.
struct Pending
{
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool abandoned = false;
    int status = 0;
    int systemError = 0;
    addrinfo* found = nullptr;
};

} // namespace

void SetAddressLookup(AddressLookup lookup)
{
    const std::lock_guard lock(lookupMutex);
    lookupInUse = std::move(lookup);
}

FoundAddresses LookUpAddresses(const std::string& host, const std::string& service,
                               const addrinfo& hints,
                               std::chrono::steady_clock::time_point deadline)
{
    auto pending = std::make_shared<Pending>();
    std::thread([pending, lookup = currentLookup(), host, service, hints] {
        addrinfo* found = nullptr;
        const int status = lookup(host, service, hints, &found);
        // errno belongs to this thread, so it is saved here before another call can change it.
        const int systemError = errno;
        const std::lock_guard lock(pending->mutex);
        // Exactly one side frees the list: abandoned and done are both set under this mutex, so
        // neither can miss the other's decision.
        if (pending->abandoned) {
            if (found != nullptr)
                ::freeaddrinfo(found);
            return;
        }
        pending->done = true;
        pending->status = status;
        pending->systemError = systemError;
        pending->found = found;
        pending->ended.notify_one();
    }).detach();

    FoundAddresses result;
    std::unique_lock lock(pending->mutex);
    // In slices, so that a request to stop (Ctrl+C) need not wait for a silent name server.
    while (!pending->done) {
        const auto now = std::chrono::steady_clock::now();
        result.timedOut = now >= deadline;
        // The deadline is tested first, so timedOut and stopped are never both true.
        result.stopped = !result.timedOut && WaitStop::Requested();
        if (result.timedOut || result.stopped) {
            pending->abandoned = true;
            return result;
        }
        pending->ended.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(
                                                                      kWaitSliceMs)));
    }
    result.status = pending->status;
    result.systemError = pending->systemError;
    result.list.reset(pending->found);
    return result;
}

std::string LookupTimeoutText(int timeoutMs)
{
    // Whole seconds are shortened: 5000 gives "5 s", 1500 gives "1500 ms".
    const std::string limit = timeoutMs % 1000 == 0 ? std::to_string(timeoutMs / 1000) + " s"
                                                    : std::to_string(timeoutMs) + " ms";
    return "Looking up the name took longer than " + limit;
}

} // namespace vandrel
