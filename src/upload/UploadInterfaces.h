#pragma once

#include "platform/PlatformServices.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vandrel {

// The flags that the main window and the upload engine share on the one user-interface thread.
struct SessionFlags
{
    // Set by every logged send and every CR of an upload; cleared by the next received line.
    bool AwaitingReply = false;
    // Set by Abort Programming; cleared and acted upon by the upload before each record.
    bool AbortRequested = false;
    // Keeps the main window's connect and disconnect from running inside one another.
    bool ConnectBusy = false;
};

// The application's message pump: processes waiting events and returns. In the desktop program
// it blocks until at least one event has arrived, so a wait does not spin a core.
using IdleCallback = std::function<void()>;

// The engine's hold on the serial line.
class UploadLink
{
public:
    virtual ~UploadLink() = default;
    // Starts writing the text unchanged; never waits.
    virtual void Send(const std::string& text) = 0;
    // Every chunk received from now on is appended to *text; nullptr stops that.
    virtual void SetCapture(std::string* text) = 0;
};

// The engine's clock for its time limits.
class UploadClock
{
public:
    virtual ~UploadClock() = default;
    // A millisecond tick counter that wraps at 2^32.
    virtual std::uint32_t TickCount() = 0;
    // Asks for the message pump to return no later than `tick`, so that a wait whose reply
    // never comes ends on time without polling.
    virtual void WakeAt(std::uint32_t tick) = 0;
};

// What the engine shows on the main window.
class UploadView
{
public:
    virtual ~UploadView() = default;
    virtual bool DetailsShown() const = 0;
    // Appends text to the last line of the Sent pane (an empty pane gets it as its first line).
    virtual void AppendToLastSentLine(const std::string& text) = 0;
    virtual void AppendSentLine(const std::string& line) = 0;
    virtual void AppendReceivedLine(const std::string& line) = 0;
    // Positions already within the bars' ranges: 0 to 100 and 0 to 122.
    virtual void SetUploadBar(int position) = 0;
    virtual void SetBurnBar(int position) = 0;
    virtual void SetGuidance(std::uint8_t step) = 0;
    virtual void FlashStatus(Colour colour) = 0;
};

} // namespace vandrel
