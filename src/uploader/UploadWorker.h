#pragma once

#include "link/PodLink.h"
#include "upload/Transcript.h"
#include "upload/UploadInterfaces.h"
#include "uploader/PortTarget.h"
#include "uploader/WireLog.h"
#include "uploader/WorkerProtocol.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vandrel::uploader {

// Milliseconds spent in each phase of an upload, by UploadPhase.
using PhaseTimes = std::array<std::int64_t, static_cast<std::size_t>(UploadPhase::Burn) + 1>;

// The uploads of one port, run with the same engine, link and transcript as the window's: the
// command's view of the engine. It connects, runs the job's uploads in order (the next only
// after a success), disconnects, and tells its progress and result as events (see
// WorkerProtocol.h).
//
// Its result is a PortResult (see WorkerProtocol.h): the port as given, its device and rate,
// the exit status, how the port's uploads ended (PortEnding) and the last upload's outcome,
// what the user was told, the time and bytes for the whole port, the last data sum, the time
// of each phase, and the same for each upload.
class UploadWorker : public UploadView
{
public:
    // Between two tries of --retries.
    static constexpr int kRetryPauseMs = 1000;
    // How long after Ctrl+C the records may still run to reach the next record, where they stop
    // by themselves (a slow line, a Pod slow to echo); after it they are cut short.
    static constexpr int kRecordAbortGraceMs = 500;
    // What the port may send between two sends of the upload. A Pod says a few hundred bytes
    // at most (its burn progress is the longest); more than this is a flood, which ends the
    // upload before it fills the memory.
    static constexpr std::size_t kReceiveLimit = 64 * 1024;

    using EventSink = std::function<void(const Json&)>;

    UploadWorker(WorkerJob job, EventSink events);
    ~UploadWorker() override;

    UploadWorker(const UploadWorker&) = delete;
    UploadWorker& operator=(const UploadWorker&) = delete;

    // Runs the job; returns the port's status, after the result event.
    int Run();

    // The first Ctrl+C: the running upload stops before its next record, and no further upload
    // of the job begins.
    void RequestAbort();
    // The second: ESC goes out now and the job ends at once with `status`.
    void Interrupt(int status);
    // At a station with --station=enter: the next Pod is in.
    void RequestNext();

    // A station's probe for a Pod: the wake-up's first step, "|" and this long for ">", once
    // every kProbeIntervalMs; kGoneProbes unanswered in a row mean the Pod is gone.
    static constexpr int kProbeWaitMs = 1000;
    static constexpr int kProbeIntervalMs = 2000;
    static constexpr int kGoneProbes = 3;

    // The log takes its bytes from the wire, not from the transcript.
    bool DetailsShown() const override { return false; }
    void SetUploadBar(int position) override;
    void SetBurnBar(int position) override;
    void ReportOutcome(const UploadOutcome& outcome, const std::string& fileName) override;
    void PhaseStarted(UploadPhase phase) override;

private:
    struct Interrupted
    {};
    // Ctrl+C in a wait of the upload that no record follows: it ends there, not when the wait
    // runs out.
    struct Aborted
    {};
    struct DeviceLost
    {};

    // The job's upload `index`, or without one (--identify) the wake-up and version query.
    int runUpload(std::optional<std::size_t> index);
    // The job's uploads in order (or --identify's questions); the status of the last.
    int runSteps(PortEnding& ending, std::string& message);
    // Pod after Pod, each told as an Event::Pod result, until Ctrl+C or the device fails.
    void runStation();
    bool waitForPod();
    bool waitUntilGone();
    // True when the Pod answered the probe.
    bool probe();
    // Runs the loop until `until` (MonotonicMs) or `done`; false at once on Ctrl+C or when the
    // device fails, otherwise whether `done` came true.
    bool pauseUntil(std::int64_t until, const std::function<bool()>& done);
    PortResult resultOf(int status, PortEnding ending, const std::string& message);
    // -vv: a note of the engine's phases and the waits, on standard error.
    void verboseNote(const std::string& text);
    // Connects to the port; false with `failure` set to what the user is told.
    bool connect(const PortTarget& port, std::string& failure);
    // What a port over RFC 2217 made of the frame, in serverProblem_: false (disconnected) when
    // the server set another rate, true when it set the one asked, or refused to set any (a
    // warning, told on standard error and in the log).
    bool checkServerFrame();
    // True when the port was let go for flooding (while connecting, or since).
    bool flooded() const;
    // Tells of retry `attempt` of `what` and waits kRetryPauseMs.
    void retry(const char* what, int attempt);
    // A file of the job, as the parent read it.
    std::string fileText(const std::string& path) const;
    // "FILE, line N: " for the record the engine had reached, when it had reached one.
    std::string recordPlace(const UploadStep& step, std::optional<std::size_t> record) const;
    void openLog();
    // Tells the user, once, that the log could not be written.
    void checkLog();
    void finishPhase();
    void deliverLateLines();
    // Waits, within reason, until what was queued for the device has left.
    void drainOutput();
    // ESC to the Pod outside the engine, as the engine would send it.
    void sendEscape();
    // Ends the upload as the engine's own abort before a record does: the outcome "Programming
    // aborted." is set in `last_`, and the Pod hears the abort's ESC and the report's. Returns
    // the status.
    int abortHere(const std::string& file, std::string& message);
    // Ctrl+C: the waits of the records end by themselves before the next record; every other
    // wait, and one of the records that has not ended this long after, ends at once.
    bool abortDue() const;
    int finish(int status, PortEnding ending, const std::string& message);
    void emitEvent(const char* name, Json fields = Json::object());

    WorkerJob job_;
    EventSink events_;
    PodLink link_;
    Transcript transcript_;
    std::optional<WireLog> log_;
    // -v: the same rows on standard error.
    std::optional<WireLog> verbose_;
    // Every byte of the wire to both.
    struct WireTee : WireTap
    {
        WireLog* log = nullptr;
        WireLog* verbose = nullptr;
        void Transmitted(std::string_view bytes) override
        {
            if (log)
                log->Transmitted(bytes);
            if (verbose)
                verbose->Transmitted(bytes);
        }
        void Received(std::string_view bytes) override
        {
            if (log)
                log->Received(bytes);
            if (verbose)
                verbose->Received(bytes);
        }
        // The line's echo of our own bytes keeps its own rows, in the log and on standard error.
        void Echoed(std::string_view bytes) override
        {
            if (log)
                log->Echoed(bytes);
            if (verbose)
                verbose->Echoed(bytes);
        }
    } tee_;
    bool logProblemReported_ = false;
    SessionFlags flags_;
    bool abortRequested_ = false;
    std::int64_t abortRequestedAt_ = 0;
    int interruptStatus_ = 0;
    bool nextRequested_ = false;

    std::int64_t start_ = MonotonicMs();
    std::string startedAt_;
    std::string label_;
    std::string device_;
    std::uint64_t bytesSent_ = 0;
    // A bar's position, and what of it the supervisor has been sent and when: a position goes
    // to it when it passes a tenth or ends the bar, and otherwise at most every
    // kProgressRedrawMs, so that an upload wakes the supervisor a few times a second rather
    // than once a record.
    struct BarReport
    {
        int position = -1;
        int sent = -1;
        std::int64_t sentAt = 0;
    };
    void reportBar(BarReport& bar, const char* event, const char* field, int (*tenth)(int),
                   bool ends);
    // Sends what the bars hold beyond what was sent, as a phase ends.
    void flushBars();
    BarReport uploadBar_;
    BarReport burnBar_;
    std::string outcomeMessage_;
    // Why the server's port may not have the frame asked for (see checkServerFrame).
    std::string serverProblem_;
    // What to try after the last upload's outcome.
    std::string hint_;

    std::optional<UploadPhase> phase_;
    // When the phase began (MonotonicMs), while it runs.
    std::optional<std::int64_t> phaseStart_;
    PhaseTimes phaseMs_{};
    PhaseTimes totalPhaseMs_{};
    // The furthest phase any upload reached, and how long connecting took, once it was tried.
    std::optional<UploadPhase> furthest_;
    std::optional<std::int64_t> connectMs_;

    std::vector<UploadSummary> uploads_;
    // How the last upload ended; the result repeats its outcome and data sum (an abort between
    // uploads sets the outcome too).
    PortEnding uploadEnding_ = PortEnding::Outcome;
    std::string uploadMessage_;
    std::optional<PodIdentity> identity_;
    std::optional<UploadOutcome> lastOutcome_;
    std::optional<std::uint16_t> lastDataSum_;
};

// The child process's side (--worker): reads its job from the first line of standard input,
// runs it, reading commands from the lines that follow and writing events to standard output.
// Returns the exit status.
int RunWorker();

} // namespace vandrel::uploader
