#pragma once

// Name lookup for the network socket, bounded in time. Private to the platform's files and
// their tests.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace vandrel {

// What looks names up: the system's getaddrinfo, or a test's stand-in with the same contract
// (what it finds is freed with freeaddrinfo).
using AddressLookup = std::function<int(const std::string& host, const std::string& service,
                                        const addrinfo& hints, addrinfo** found)>;
// From now on names are looked up with `lookup`; an empty one brings the system's back.
void SetAddressLookup(AddressLookup lookup);

struct FoundAddresses
{
    struct Free
    {
        void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
    };

    // True when the lookup had not ended by the deadline.
    bool timedOut = false;
    // True when the caller's WaitStop asked to give up before the lookup ended.
    bool stopped = false;
    // getaddrinfo's status, once it has ended.
    int status = 0;
    // errno as the lookup left it, in its own thread (what EAI_SYSTEM refers to).
    int systemError = 0;
    std::unique_ptr<addrinfo, Free> list;
};

// Looks up `host` and `service` as getaddrinfo does, in a thread of its own, and waits for it
// until `deadline` at most: a name server that never answers cannot hold the caller longer
// than its connect may take. A lookup that is late is left to end on its own, and what it
// finds then is freed by its thread.
FoundAddresses LookUpAddresses(const std::string& host, const std::string& service,
                               const addrinfo& hints,
                               std::chrono::steady_clock::time_point deadline);

// "Looking up the name took longer than 5 s", for a lookup that timed out after `timeoutMs`.
std::string LookupTimeoutText(int timeoutMs);

} // namespace vandrel
