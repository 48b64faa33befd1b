#pragma once

// The TCP sockets of PodServer, one file per system (private to the simulator).

#include "platform/EventLoop.h"

#include <functional>
#include <memory>
#include <string>

namespace podsim::server {

constexpr vandrel::NativeHandle kNoSocket = -1;

// A non-blocking socket listening at `host` (an address or a name) and `port` (digits; "0":
// the system chooses). `boundHost` and `boundPort` get where it listens, numerically. kNoSocket
// with the reason when no address of the host could be had.
vandrel::NativeHandle Listen(const std::string& host, const std::string& port,
                             std::string& boundHost, std::string& boundPort, std::string& reason);
// The next waiting connection, non-blocking, every write sent as it is made (no Nagle); kNoSocket
// when none waits.
vandrel::NativeHandle Accept(vandrel::NativeHandle listener);
void Close(vandrel::NativeHandle socket);
// Runs onConnection on the loop whenever connections wait on `listener`.
std::unique_ptr<vandrel::EventWatch> WatchConnections(vandrel::EventLoop& loop,
                                                      vandrel::NativeHandle listener,
                                                      std::function<void()> onConnection);

} // namespace podsim::server
