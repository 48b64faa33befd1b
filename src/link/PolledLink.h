#pragma once

#include "link/EchoFilter.h"
#include "platform/EventLoop.h"
#include "platform/LineDirection.h"
#include "platform/LineSettings.h"
#include "platform/SerialDevice.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// What the two serial links have in common: a port read by a 25 ms poll timer on the
// user-interface thread, whose received chunks pile up in received_ and are handed to onLine in
// the ticks between reads.
//
// A tick that finds nothing to collect, to deliver or to write stops the timer until the device
// receives something again; the ticks then resume on the beat they had, so a quiet line costs
// no wake-ups and a busy one sees its chunks collected at the same moments as before.
//
// A tick that collects a chunk normally delivers nothing, so that a reply's lines reach onLine
// only once the line has gone quiet. A device that streams without pause would then show
// nothing until it stopped, with everything piling up meanwhile; so text that would otherwise
// wait longer than kLongestWaitMs is delivered by a collecting tick too. Such a tick delivers
// only what earlier ticks collected: the chunk it has just collected waits for a later pass.
//
// Between ticks the device is watched on the same loop, so that bytes are taken from the system
// (and stamped with their arrival time) as they come, and queued output is written as soon as
// the device can take it; the ticks alone would do too, only less exactly. The loop is the
// platform's (Platform().Loop() when the link is made): Qt's in the windows, the core's own in
// the command-line uploader.
//
// Each link class has its own InDelivery flag, shared by all its objects: a tick that arrives
// while a delivery pass of the same class runs (an onLine handler that pumps events) still
// collects what was read, but delivers nothing.
class PolledLink
{
public:
    static constexpr int kPollIntervalMs = 25;
    static constexpr int kLongestWaitMs = 100;
    static constexpr std::int32_t kConnectBaud = 9600;
    // A line that has gone on this long without a CR is delivered as it stands, and what
    // follows begins the next line: a device that never ends its line (a stream of binary
    // data, a line left at 7 bits that should be 8) would otherwise be kept in full, for ever,
    // waiting for a line end. The Pod's lines are some tens of characters.
    static constexpr std::size_t kLongestLine = 4096;
    // Whole-text mode hands over at most this much in one delivery (unless SetWholeTextPass
    // says otherwise); the rest goes in the next ticks. A window that draws what it is given at
    // once (the Win32 terminal) then answers between deliveries even when the line is far faster
    // than it draws.
    static constexpr std::size_t kWholeTextPass = 64 * 1024;
    // The most read ahead of the deliveries, whatever InputHeld says: a line faster than the
    // deliveries (a network port on a fast link) waits in the system, not here.
    static constexpr std::size_t kReadAhead = 1024 * 1024;

    virtual ~PolledLink();

    PolledLink(const PolledLink&) = delete;
    PolledLink& operator=(const PolledLink&) = delete;

    // Receives the received text: line by line without the CR (a line longer than kLongestLine
    // in pieces of kLongestLine), or (whole-text mode) all of it.
    std::function<void(const std::string&)> onLine;
    // While set and true, nothing more is read from the device: what the system holds stays
    // there, and once its buffer is full the sender waits (a pseudo-terminal's writer blocks, a
    // network server is held back by the connection's window). What was read already is still
    // delivered, and the ticks look again every kPollIntervalMs. A window whose drawing falls
    // behind a fast line thus paces the line instead of piling it up in memory.
    std::function<bool()> InputHeld;
    // The most one whole-text delivery hands over, for a receiver that spreads its drawing over
    // passes of the event loop itself and would otherwise be held to kWholeTextPass a tick (a
    // fast line then waits in the link, tick after tick, while the window is idle).
    void SetWholeTextPass(std::size_t bytes) { wholeTextPass_ = std::max<std::size_t>(bytes, 1); }
    // The most read ahead of the deliveries instead of kReadAhead, for a receiver that takes a
    // delivery of several megabytes in its stride: with a delivery every kLongestWaitMs, the
    // read-ahead bounds the rate at which a fast line is taken.
    void SetReadAhead(std::size_t bytes) { readAhead_ = std::max<std::size_t>(bytes, 1); }
    // The bytes read from the device that no delivery has handed over yet.
    std::size_t UndeliveredBytes() const { return received_.size() + device_.HeldInputBytes(); }

    // Opens COM port `port` at 9600 baud, 7 data bits, even parity, 1 stop bit and starts
    // reading. False when already connected (nothing changes then), when the port cannot be
    // opened or when its first read cannot be started; ConnectErrorText() then says why.
    bool Connect(std::uint8_t port);
    // The same for a device named by its path (a symbolic link such as /dev/serial/by-id/...
    // included), for callers that are given a device rather than a COM number.
    bool ConnectDevice(const std::string& path);
    // Connect in three steps, for a caller whose thread must not wait while a port over the
    // network is looked up and connected (up to 5 s) and its server answers the first rate.
    // PrepareConnect finds where COM `port` leads, as Connect does: nothing (ConnectError says
    // why) when it leads nowhere. OpenPrepared may then run on another thread: it opens the
    // device, sets the connect frame and then `rate` with this class's frame, and waits for a
    // server's answer to that rate (for ServerRateMismatch); that thread's WaitStop ends its
    // waits. Until it has returned, the link may be neither destroyed nor used but for
    // IsConnected. FinishConnect, back on the loop's thread, starts reading (false as from
    // Connect, ConnectError saying why), or with `keep` false closes what was opened.
    std::optional<std::string> PrepareConnect(std::uint8_t port);
    void OpenPrepared(const std::string& path, std::int32_t rate);
    bool FinishConnect(bool keep);
    // While connected: stops polling and closes the port. Undelivered text stays in received_ and
    // is delivered after the next Connect.
    void Disconnect();
    // While connected: the new rate with this class's frame. Not remembered for a later Connect.
    void SetBaud(std::int32_t rate);

    // The cause and device of the last failed Connect, e.g.
    // "No such file or directory (/dev/ttyS4)"; empty when Connect refused because it was
    // connected already.
    const PortError& ConnectError() const { return connectError_; }
    std::string ConnectErrorText() const { return connectError_.Text(); }
    // What tells the user about it: "Failed to connect: " with the cause and device, then
    // after `separator` what may help: where the COM number led (on Linux), the ports there
    // are, the group to join.
    std::string ConnectFailureMessage(std::string_view separator) const;
    // The lines of devices.ini that the last Connect by COM number could not use, each naming
    // the file, the line and why.
    const std::vector<std::string>& MapWarnings() const { return mapWarnings_; }

    // True once the device has failed while connected (it vanished, or reading or writing
    // failed). The link still counts as connected until Disconnect(); it just receives and
    // sends nothing more, so a caller that must know whether its words still reach anybody
    // asks here.
    bool DeviceFailed() const { return device_.HasFailed(); }
    // Why the device failed; of cause Flooded when the receive limit ended it.
    const PortError& DeviceError() const { return device_.Error(); }
    // At most `bytes` may arrive between two sends, from the next Connect on: more, and the
    // device fails (or the Connect does) as flooded. 0, the default: no bound.
    void SetReceiveLimit(std::size_t bytes) { device_.SetReceiveLimit(bytes); }

    // Every byte on the line from now on, once, in the order of the wire, a suppressed echo as
    // Echoed; nullptr for none. The tap must outlive its use here.
    void SetWireTap(WireTap* tap) { userTap_ = tap; }

    // Line settings that replace those devices.ini gives a COM number (each on its own), and
    // are the settings of a device connected by its path; from the next Connect on.
    void SetLineOverrides(const LineOverrides& overrides) { lineOverrides_ = overrides; }
    // The settings of the current (or last) connection.
    const LineSettings& ActiveLineSettings() const { return line_; }
    // The bytes the device has taken since it was opened: what a slow line still holds back
    // does not count until it has left.
    std::uint64_t BytesWritten() const { return device_.BytesWritten(); }
    std::uint64_t BytesRead() const { return device_.BytesRead(); }
    // Sent bytes that the device has not taken yet (a slow line holds them back).
    std::uint64_t QueuedBytes() const { return device_.QueuedBytes(); }
    // While connected: waits until the queued bytes have been handed to the device, at most
    // 2000 ms plus twice their time on the wire, so that a Disconnect right after a Send does
    // not drop them.
    void DrainOutput();

    // A port over rfc2217://: waits (at most 2000 ms; after OpenPrepared not again) for the
    // server's answer to the rates asked so far, and when it set another rate than the last one
    // asked for, a sentence that names both and the server, e.g. "The server set its port to 300
    // baud where 57600 baud was asked (rfc2217://pods:7005)". Empty when it set that rate, or does
    // not say.
    std::string ServerRateMismatch();
    // A port over rfc2217:// whose server refused the com-port option: a sentence saying so,
    // naming the server (the frame is then the server's own). Empty otherwise.
    std::string ServerRefusal() const { return device_.ServerRefusal(); }

    // The frame as last given to the device.
    const SerialFrame& DeviceFrame() const { return device_.Frame(); }
    const std::string& DevicePath() const { return device_.Path(); }

protected:
    PolledLink(bool& inDelivery, SerialFrame::Parity setBaudParity, int setBaudDataBits);

    bool connected() const { return connected_; }
    // Writes without waiting: what the device cannot take now goes out, in order, as it drains.
    void send(std::string_view bytes);
    // Writes and waits until the bytes have been handed to the device; the count handed over.
    std::uint32_t sendAndWait(std::string_view bytes);

    // Called for every collected chunk, in the tick that collects it or, for a read that
    // completes at once, while the next read is being started.
    virtual void chunkCollected(const std::string&) {}
    // Whole-text delivery: all of received_ in one call instead of line by line.
    virtual bool deliversWholeText() const { return false; }

private:
    // Tells the echo filter what left and the caller's tap every byte; a received chunk is told
    // by takeChunk once the filter has sorted it.
    struct TapRelay : WireTap
    {
        explicit TapRelay(PolledLink& link) : link(link) {}
        void Transmitted(std::string_view bytes) override;
        void Received(std::string_view bytes) override;
        PolledLink& link;
    };

    bool connectDevice(const std::string& path, const LineSettings& line);
    // Hands the bytes to the device, through the direction control and the echo filter when
    // they are set; with `wait`, as sendAndWait. The count handed over (all, without `wait`).
    std::uint32_t transmit(std::string_view bytes, bool wait);
    // Direction control and echo suppression as `line_` asks, once the device is open; false
    // with connectError_ set when the device cannot be driven that way.
    bool startLine();
    void stopLine();
    bool startNextRead();
    void tick();
    // Stops the ticks while they would find nothing to do; resumes them, on their beat, once
    // they would.
    void restIfIdle();
    void resumeIfNeeded();
    bool ticksNeeded() const;
    void collect(const std::string& chunk);
    // One delivery pass over the first `limit` characters of received_, unless a pass of this
    // class is already running.
    void deliver(std::size_t limit);
    void deliveryPass(std::size_t limit);
    void deliverLines(std::size_t limit);
    void deliverWholeText(std::size_t limit);
    // Watches the device's descriptor as the device now needs it: for reading while it is
    // open and has not failed, for writing only while output waits. A closed or failed
    // device is not watched at all (a dead descriptor would signal without end).
    void followDevice();
    // What a watch does when the device is ready: moves the bytes and follows the device.
    void serviceDevice();
    void stopWatching();
    // The rest of a connect once the device is open: the first read and the watches. False when
    // reading cannot start; the device is closed then.
    bool startReading(const std::string& path);
    // For the failure message of a connect by COM number (`port`, 0 for none): where it led.
    void describeFailedPort(std::uint8_t port);
    // Past kReadAhead undelivered bytes, or while InputHeld says so.
    std::optional<std::string> takeChunk();
    bool inputHeld() const { return UndeliveredBytes() > readAhead_ || (InputHeld && InputHeld()); }

    EventLoop& loop_;
    SerialDevice device_;
    TapRelay relay_{*this};
    WireTap* userTap_ = nullptr;
    LineOverrides lineOverrides_;
    LineSettings line_;
    std::unique_ptr<DirectionPort> directionPort_;
    std::unique_ptr<LineDirection> direction_;
    // Set while the echo is suppressed.
    std::unique_ptr<EchoFilter> echo_;
    // The handle the watches are for; -1 when there are none.
    NativeHandle watched_ = -1;
    std::unique_ptr<EventWatch> readWatch_;
    std::unique_ptr<EventWatch> writeWatch_;
    std::unique_ptr<EventTimer> timer_;
    bool connected_ = false;
    // The ticks are stopped for a quiet line (connected_ stays true).
    bool resting_ = false;
    // When (MonotonicMs) the ticks were last started: they fall on this plus multiples of
    // kPollIntervalMs.
    std::int64_t beatOrigin_ = 0;
    std::string received_;
    // Since when (MonotonicMs) the oldest text that no delivery pass has been offered yet has
    // waited; nothing when there is none.
    std::optional<std::int64_t> waitingSince_;
    PortError connectError_;
    // Where the COM number of the last Connect led, for its failure message.
    std::string route_;
    // The COM number of the connect in steps under way (0 for none, or a device by path).
    std::uint8_t preparedPort_ = 0;
    // Its line settings (devices.ini's section for the COM number, under the overrides), taken
    // up once the device is open.
    LineSettings preparedLine_;
    // OpenPrepared's outcome: whether the device opened, and the server's answer to its rate,
    // which ServerRateMismatch then takes instead of waiting once more.
    bool preparedOpen_ = false;
    bool rateAnswerHeld_ = false;
    std::optional<std::int32_t> rateAnswer_;
    std::vector<std::string> mapWarnings_;
    std::size_t wholeTextPass_ = kWholeTextPass;
    std::size_t readAhead_ = kReadAhead;
    bool& inDelivery_;
    const SerialFrame::Parity setBaudParity_;
    const int setBaudDataBits_;
};

} // namespace vandrel
