#pragma once

// Fakes for driving the upload engine without a window or a port: a clock that only moves when
// the engine idles, a line that plays what a Pod sends back, a scripted Pod, and a view that
// records what it is told. The line's Idle works like a blocking event loop: it jumps the
// clock to the next thing that would wake it (a reply chunk becoming due, the link's 25 ms
// poll tick, or the deadline the engine asked for with WakeAt) and delivers what is due.
//
// The engine tests use all of it; the fuzz target drives the engine with the clock, the line
// and the view and answers for the Pod from its input; the end-to-end test keeps the view.

#include "TempFolder.h"
#include "session/OutcomeReport.h"
#include "upload/UploadEngine.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vandrel::test {

using Lines = std::vector<std::string>;

// Texts with ESC, CR and LF named, for messages and event lists.
std::string Printable(std::string_view text);

// Writes HEX fixtures, one file per call (each line ended by CR LF), into a temporary folder
// that lives as long as it.
class HexFiles
{
public:
    // In `folder` (a path inside the temporary folder) when one is given.
    std::string Write(const Lines& lines, const std::string& folder = {});
    const std::string& Folder() const { return dir_.Path(); }

private:
    TempFolder dir_;
    int files_ = 0;
};

// The engine's clock: a time line in milliseconds from 0 that only the line's Idle moves, read
// by the engine as a 32-bit tick counter that stands at `base` when the time line starts (a
// base just short of 2^32 makes the counter wrap during the upload). Every wait the engine arms
// is recorded with its limit.
class FakeClock : public UploadClock
{
public:
    struct Wait
    {
        std::uint64_t start;
        std::uint32_t limit;
    };

    std::uint32_t TickCount() override { return static_cast<std::uint32_t>(base + now); }
    void WakeAt(std::uint32_t tick) override
    {
        // The engine asks to be woken at start + limit + 1.
        const std::uint32_t ahead = tick - TickCount();
        deadline = now + ahead;
        waits.push_back({now, ahead - 1});
    }

    std::vector<std::uint32_t> Limits() const;

    std::uint32_t base = 1000;
    std::uint64_t now = 0;
    std::optional<std::uint64_t> deadline;
    std::vector<Wait> waits;
};

// The main window's side of an upload without the window: a view that records what it is
// told, and the real transcript, whose two columns it keeps as the window's panes would.
class FakeView : public UploadView, public OutcomeDisplay, public TranscriptSink
{
public:
    // The main window starts both panes with one empty line.
    FakeView();
    ~FakeView() override;

    FakeView(const FakeView&) = delete;
    FakeView& operator=(const FakeView&) = delete;

    bool DetailsShown() const override
    {
        ++detailsReads;
        return detailsShown;
    }
    void SetUploadBar(int position) override { uploadBar.push_back(position); }
    void SetBurnBar(int position) override { burnBar.push_back(position); }
    // As the window does (ShowOutcome): guidance, flash, and a box through the platform, which
    // the tests' fake records.
    void ReportOutcome(const UploadOutcome& outcome, const std::string& fileName) override;
    void SetGuidance(Guidance step) override;
    void FlashStatus(Colour colour) override;

    void RowAppended(const TranscriptRow& row) override { column(row.side).push_back(row.text); }
    void LastRowReplaced(const TranscriptRow& row) override { column(row.side).back() = row.text; }
    void LastRowExtended(const TranscriptRow& row, const std::string&) override
    {
        column(row.side).back() = row.text;
    }

    Transcript transcript;
    bool detailsShown = false;
    mutable int detailsReads = 0;
    Lines sent;
    Lines received;
    std::vector<int> uploadBar;
    std::vector<int> burnBar;
    std::vector<int> guidance;
    std::vector<Colour> flashes;
    std::vector<UploadOutcome> outcomes;
    // Guidance and flashes in the order they came; the line adds its sends and a test its
    // message boxes, so the order of a report can be checked as a whole.
    Lines events;

private:
    Lines& column(TranscriptSide side) { return side == TranscriptSide::Sent ? sent : received; }
};

// The serial line as the engine and the main window see it: what the engine sends is
// recorded (and shown to whoever answers for the Pod), chunks from the Pod reach the lent reply
// text at their due time, and complete lines (up to CR) go to the transcript as the window's
// link hands them on, which clears awaitingReply.
class ScriptedLink : public UploadLink
{
public:
    struct Sent
    {
        std::string text;
        std::uint64_t at;
        bool captureSet;
        // Characters sent before it that had not yet reached the Pod.
        std::size_t onTheWire;
    };

    ScriptedLink(FakeClock& clock, Transcript& transcript) : clock_(clock), transcript_(transcript)
    {}

    void Send(const std::string& text) override;
    void SetCapture(std::string* text) override
    {
        capture = text;
        captures.push_back(text);
    }
    std::int32_t BaudRate() const override { return baud; }

    // Queues a chunk from the Pod, due `delayMs` after now (after the chunks already queued for
    // the same moment).
    void Reply(std::uint64_t delayMs, const std::string& chunk)
    {
        pending_.emplace(clock_.now + delayMs, chunk);
    }
    std::uint64_t Now() const { return clock_.now; }

    // The idle callback: one pass of a blocking event loop.
    void Idle();

    Lines SentTexts() const;
    int Count(const std::string& text) const;
    // Time of the first send of `text`, if any.
    std::optional<std::uint64_t> TimeOf(const std::string& text) const;

    static constexpr std::uint64_t kPollMs = 25;

    // 0: what the engine sends reaches the Pod at once. Otherwise the line carries characters
    // at this rate, 10 bits each, one after the other, and a text reaches the Pod once its last
    // character has arrived: a Pod that reads at the speed of the wire.
    std::int32_t baud = 0;
    // Sees every text the engine sends, after it was recorded (at this rate: once it has
    // reached the Pod).
    std::function<void(const std::string&)> onSend;
    // Sees every chunk as it arrives, and whether the engine had lent its reply text.
    std::function<void(const std::string& chunk, bool captured)> onChunk;
    // Where each send is also noted, as "send " and its printable text (the view's events).
    Lines* eventLog = nullptr;
    // Off: only due replies and the engine's own deadline wake the loop, which shows that
    // every wait asks to be woken at its limit.
    bool pollTicks = true;
    // The reply text lent now, and every SetCapture in order.
    std::string* capture = nullptr;
    std::vector<std::string*> captures;
    std::vector<Sent> sent;
    // Passes that nothing would have woken: the engine forgot to ask for its deadline.
    int idleWithoutWake = 0;
    // Everything the window has been handed as a line.
    Lines lines;

private:
    void deliverDue();

    FakeClock& clock_;
    Transcript& transcript_;
    // Texts on their way to the Pod, by the millisecond their last character arrives; and when
    // (in microseconds) the line will have carried everything sent.
    std::multimap<std::uint64_t, std::string> toPod_;
    std::uint64_t wireFreeUs_ = 0;
    std::multimap<std::uint64_t, std::string> pending_;
    std::string rxText_;
};

// A Pod that follows the protocol, with knobs for every way of going wrong. It reads what the
// engine sends the way the engine sends it: one Send per text, byte or CR.
class ScriptedPod
{
public:
    explicit ScriptedPod(ScriptedLink& link);

    ScriptedPod(const ScriptedPod&) = delete;
    ScriptedPod& operator=(const ScriptedPod&) = delete;

    // Sees every text before the Pod answers it (to press Abort at a given moment, say).
    std::function<void(const std::string&)> onText;

    // Answers to the probes "|" in order (missing: the last one given; "" stays silent).
    Lines prompts = {">"};
    // What follows "PROGRAM=" CR, and the reply to a CR sent on its own during the wake-up.
    std::string programReply;
    std::string bareCrReply;
    // Answers to "V" by try; tries past the end are not answered.
    Lines versions = {"2F"};
    // Per-byte echo for the data byte at `address` (the k-th of the file, from 1).
    std::function<std::string(std::uint16_t address, int k)> echo;
    // Replies right after a record's head (per-byte) or line (whole-line), or its closing CR,
    // by data record number from 1.
    std::map<int, std::string> afterHead;
    std::map<int, std::string> afterCr;
    std::uint32_t errorDelay = 10;
    // The reply to the end record; unset: "(" + the data sum + CR LF.
    std::optional<std::string> finalReply;
    // The burn, started by the CR after the start command: chunks with the gap before each.
    std::vector<std::pair<std::uint32_t, std::string>> burn = {
        {40, "PROGRAMMING"}, {30, "."}, {30, "."}, {30, "."}, {30, "DONE\r\n"}};
    std::uint32_t replyDelay = 30;
    // 0: each reply arrives as one chunk. Otherwise the Pod talks over a slow line: its replies
    // go out one after the other, a character every `charMs`, each character a chunk of its
    // own (at 300 baud a character takes 33 ms, far longer than a read's 5 ms of quiet).
    std::uint32_t charMs = 0;

    std::uint16_t dataSum = 0;
    std::string startCommand;
    int dataBytes = 0;
    int dataRecords = 0;

private:
    void take(const std::string& text);
    void takeCr();
    void takeRecordStart(const std::string& text);
    void takeByte(const std::string& text);
    void reply(const std::string& text);

    ScriptedLink& link_;
    std::size_t probes_ = 0;
    std::size_t versionTries_ = 0;
    bool afterProgram_ = false;
    bool inRecord_ = false;
    bool burning_ = false;
    std::uint16_t address_ = 0;
    int bytesLeft_ = 0;
    std::uint64_t lineFree_ = 0;
};

// Everything one engine test needs, wired together as the main window wires it.
struct UploadRig
{
    UploadRig();

    int Upload(const std::string& fileName, bool highBoot = false);
    std::uint64_t Elapsed() const { return clock.now - startedAt; }

    FakeClock clock;
    FakeView view;
    SessionFlags flags;
    ScriptedLink link{clock, view.transcript};
    ScriptedPod pod{link};
    UploadEngine engine;
    std::uint64_t startedAt = 0;
};

} // namespace vandrel::test
