#pragma once

#include "platform/PlatformServices.h"
#include "upload/UploadReport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vandrel {

// What the front end and the upload engine share on the one thread that runs them.
struct SessionFlags
{
    // Set by Abort Programming (or Ctrl+C); cleared and acted upon by the upload before each
    // record.
    bool abortRequested = false;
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
    // The rate the line carries characters at, in baud, 10 bits a character; 0 when nothing
    // holds the characters back (the engine then never waits for the line).
    virtual std::int32_t BaudRate() const = 0;
    // Whether the link knows the device is gone (it failed, or the server closed or reset the
    // connection): then no reply can come, and waiting out a time limit would only end in a
    // message that blames the Pod.
    virtual bool Lost() const { return false; }
    // How it was lost, "reason (device)"; read once Lost().
    virtual std::string LossReason() const { return {}; }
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
    // Said after WakeAt when the wait's condition does not hold yet, so that only an event can
    // make it hold: the pump's first pass may then sleep at once instead of only handling what
    // is pending (a look that costs a system call and, for a reply still on its way, finds
    // nothing).
    virtual void NothingHoldsYet() {}
};

// The six parts of the conversation with the Pod, always in this order; an upload that fails
// ends in the part where it failed.
enum class UploadPhase
{
    WakeUp,
    VersionQuery,
    RecordTransfer,
    FinalChecksum,
    StartCommand,
    Burn,
};

// What the engine shows the user: the main window, or the uploader's terminal.
class UploadView
{
public:
    virtual ~UploadView() = default;
    // Whether the upload writes its sends to the transcript (the window: the details are
    // shown), read once at the start.
    virtual bool DetailsShown() const = 0;
    // Positions already within the bars' ranges: 0 to 100 and 0 to 122.
    virtual void SetUploadBar(int position) = 0;
    virtual void SetBurnBar(int position) = 0;
    // How the upload of `fileName` ended; returns once the user has been told (the window: once
    // its box has been closed). The engine sends ESC after an unsuccessful one.
    virtual void ReportOutcome(const UploadOutcome& outcome, const std::string& fileName) = 0;
    // A part of the conversation begins. The window does not show the parts; the command-line
    // uploader shows them and times them.
    virtual void PhaseStarted(UploadPhase /*phase*/) {}
};

} // namespace vandrel
