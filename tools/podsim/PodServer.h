#pragma once

#include "PodSimulator.h"

#include <functional>
#include <memory>
#include <string>

namespace podsim {

// The Pod served over TCP, as a serial port server would serve its line: one client at a time,
// each meeting a Pod just switched on (as the options make it). A client that connects while
// another is served is closed at once, so it fails quickly instead of waiting unanswered.
class PodServer
{
public:
    PodServer(vandrel::EventLoop& loop, PodOptions options);
    ~PodServer();

    PodServer(const PodServer&) = delete;
    PodServer& operator=(const PodServer&) = delete;

    // Listens at "HOST:PORT" (an address or a name; "[::1]:PORT" for IPv6); port 0 lets the
    // system choose. False, with the reason, when that cannot be had.
    bool Listen(const std::string& address, std::string& reason);
    // Where clients connect, as a port is written for Vandrel: "tcp://127.0.0.1:4001".
    std::string Url() const { return url_; }

    // Called with each new client's simulator, before it has read a byte: the events to give it.
    // The server adds its own to hungUp.
    std::function<PodEvents(PodSimulator&)> eventsFor;
    // A client has come or gone (for what the program tells).
    std::function<void(bool connected)> clientChanged;

private:
    void accept();
    void clientLeft();

    vandrel::EventLoop& loop_;
    PodOptions options_;
    vandrel::NativeHandle listener_ = -1;
    std::unique_ptr<vandrel::EventWatch> listenWatch_;
    vandrel::NativeHandle client_ = -1;
    std::unique_ptr<PodSimulator> pod_;
    std::string url_;
};

} // namespace podsim
