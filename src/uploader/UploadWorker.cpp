#include "uploader/UploadWorker.h"

#include "common/ByteText.h"
#include "common/Errors.h"
#include "platform/Console.h"
#include "platform/NetworkAddress.h"
#include "platform/PlatformServices.h"
#include "platform/PortError.h"
#include "platform/Signals.h"
#include "platform/TextFile.h"
#include "platform/WaitStop.h"
#include "upload/UploadAdapters.h"
#include "upload/UploadEngine.h"
#include "uploader/ExitStatus.h"
#include "uploader/PortTarget.h"
#include "uploader/PreflightCheck.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

namespace vandrel::uploader {

namespace {

constexpr std::array kPhaseNames = {"wake-up", "version", "records", "checksum", "start", "burn"};
static_assert(kPhaseNames.size() == std::tuple_size_v<PhaseTimes>, "a name for each phase");
const std::string kEscape(1, UploadEngine::kEsc);

std::size_t indexOf(UploadPhase phase)
{
    return static_cast<std::size_t>(phase);
}

PhaseDurations durations(const PhaseTimes& ms, std::optional<std::int64_t> connectMs,
                         std::optional<UploadPhase> reached)
{
    PhaseDurations phases;
    phases.connect = connectMs;
    for (std::size_t i = 0; i < ms.size(); ++i) {
        if (reached && i <= indexOf(*reached))
            phases.phases[i] = ms[i];
    }
    return phases;
}

// The local date and time, as ISO 8601 without zone: for the log's first note.
std::string localTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    ::localtime_s(&local, &now);
#else
    ::localtime_r(&now, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

} // namespace

UploadWorker::UploadWorker(WorkerJob job, EventSink events)
    : job_(std::move(job)), events_(std::move(events))
{
    link_.onLine = [this](const std::string& line) { transcript_.LineReceived(line); };
    link_.SetReceiveLimit(kReceiveLimit);
    link_.SetLineOverrides(job_.line);
}

UploadWorker::~UploadWorker()
{
    link_.SetWireTap(nullptr);
}

void UploadWorker::emitEvent(const char* name, Json fields)
{
    fields[Event::Key] = name;
    // With every event, so that a parent whose child is killed knows how far it got.
    fields["bytesSent"] = link_.BytesWritten();
    events_(fields);
}

void UploadWorker::openLog()
{
    log_.emplace(*job_.logFile);
    if (!log_->Open()) {
        // The log is the line's record, but the Pod must not be left unprogrammed for want of
        // it: the upload goes on, and the port's status tells that the record is missing.
        checkLog();
        return;
    }
    tee_.log = &*log_;
    link_.SetWireTap(&tee_);
    log_->Note("vandrel-upload " VANDREL_VERSION ": " + label_ + " (" + device_ + ") at " +
               std::to_string(job_.baud) + " baud, " + localTimeText());
    log_->Note("milliseconds since connect, TX sent, RX received or EC the line's echo of what "
               "was sent (taken off the input), the bytes (\xE2\x90\x8D CR, "
               "\xE2\x90\x8A LF, \xE2\x90\x9B ESC)");
    checkLog();
}

void UploadWorker::checkLog()
{
    if (!log_ || log_->Problem().empty() || logProblemReported_)
        return;
    logProblemReported_ = true;
    emitEvent(Event::Warning, {{"text", JsonText(log_->Problem())}});
}

void UploadWorker::RequestAbort()
{
    if (log_ && !abortRequested_)
        log_->Note("asked to stop: no record goes out after the current one");
    if (!abortRequested_)
        abortRequestedAt_ = MonotonicMs();
    abortRequested_ = true;
    flags_.abortRequested = true;
}

void UploadWorker::Interrupt(int status)
{
    if (interruptStatus_ != 0)
        return;
    interruptStatus_ = status;
    sendEscape();
}

int UploadWorker::Run()
{
    start_ = MonotonicMs();
    startedAt_ = UtcTimestamp();
    const PortTarget& port = job_.port;
    label_ = port.Label();
    try {
        device_ = port.Device().value_or(label_);
    } catch (const FileError& error) {
        // devices.ini, checked by the parent before, has gone or changed since.
        return finish(ExitStatus::FileProblem, PortEnding::FileProblem, error.Message());
    }
    emitEvent(Event::Device, {{"device", JsonText(device_)}});

    if (job_.logFile)
        openLog();
    if (job_.verbosity > 0) {
        // The parent passes these lines on as the port's, as they come.
        verbose_.emplace("standard error");
        verbose_->OpenStream(stderr);
        tee_.verbose = &*verbose_;
        link_.SetWireTap(&tee_);
    }

    const std::int64_t connecting = MonotonicMs();
    std::string failure;
    bool connected = false;
    {
        // A connect to a network port blocks outside the loop; between its slices the parent's
        // commands are read, and Ctrl+C ends it.
        const WaitStop stop([this] {
            Platform().Loop().ProcessEvents(false);
            return abortRequested_ || interruptStatus_ != 0;
        });
        for (int attempt = 0; !connected && interruptStatus_ == 0; ++attempt) {
            connected = connect(port, failure);
            if (connected || attempt >= job_.retries || abortRequested_ || flooded())
                break;
            retry("connect", attempt + 1);
        }
    }
    connectMs_ = MonotonicMs() - connecting;
    if (!connected && interruptStatus_ != 0)
        return finish(interruptStatus_, PortEnding::Interrupted,
                      "Interrupted while connecting: nothing was sent.");
    if (!connected && abortRequested_) {
        std::string message;
        const int status =
            abortHere(job_.steps.empty() ? std::string() : job_.steps[0].file, message);
        return finish(status, PortEnding::Outcome, message);
    }
    // A server that floods the connection as it is opened (before the Telnet negotiation is
    // through) has been reached: it is the conversation that went wrong, not the connect.
    if (!connected && flooded())
        return finish(ExitStatus::ProgramError, PortEnding::Flooded, link_.ConnectError().Text());
    if (!connected)
        return finish(ExitStatus::NoConnection, PortEnding::NoConnection, failure);
    device_ = link_.DevicePath();
    link_.SetBaud(job_.baud);
    if (!checkServerFrame())
        return finish(ExitStatus::NoConnection, PortEnding::NoConnection,
                      "Failed to connect: " + serverProblem_);
    transcript_.RestartClock();
    if (log_)
        log_->RestartClock();
    if (verbose_)
        verbose_->RestartClock();
    emitEvent(Event::Connected);
    // Told to stop at once before the port was open: the Pod still hears the ESC, as it would
    // have a moment later.
    if (interruptStatus_ != 0)
        sendEscape();

    int status = ExitStatus::Success;
    PortEnding ending = PortEnding::Outcome;
    std::string message;
    if (job_.station != StationMode::None)
        runStation();
    else
        status = runSteps(ending, message);
    if (interruptStatus_ != 0) {
        status = interruptStatus_;
        ending = PortEnding::Interrupted;
        message = "Interrupted: ESC sent to the Pod.";
    }
    deliverLateLines();
    drainOutput();
    link_.Disconnect();
    return finish(status, ending, message);
}

int UploadWorker::runSteps(PortEnding& ending, std::string& message)
{
    int status = ExitStatus::Success;
    if (job_.identify && interruptStatus_ == 0) {
        status = runUpload(std::nullopt);
        ending = uploadEnding_;
        message = uploadMessage_;
    }
    for (std::size_t i = 0; i < job_.steps.size() && interruptStatus_ == 0; ++i) {
        if (abortRequested_) {
            // Asked between two uploads of the bootstrap path: the next one does not begin.
            status = abortHere(job_.steps[i].file, message);
            break;
        }
        status = runUpload(i);
        ending = uploadEnding_;
        message = uploadMessage_;
        if (status == ExitStatus::Warning && i + 1 < job_.steps.size()) {
            // The sequence stops at any outcome but success: what was burned is only a step on
            // the way, and the firmware never went out.
            status = ExitStatus::FileProblem;
            message += "\nThe sequence stopped at step " + std::to_string(i + 1) + " of " +
                       std::to_string(job_.steps.size()) + ", before the firmware was uploaded.";
        }
        if (status != ExitStatus::Success)
            break;
    }
    return status;
}

void UploadWorker::runStation()
{
    for (int pod = 1; !abortRequested_ && interruptStatus_ == 0; ++pod) {
        emitEvent(Event::Waiting);
        if (log_)
            log_->Note("station: waiting for Pod " + std::to_string(pod));
        verboseNote("station: waiting for Pod " + std::to_string(pod));
        if (!waitForPod())
            return;
        // Each Pod is a result of its own, from its first byte.
        const std::int64_t podStart = MonotonicMs();
        const std::string podStartedAt = UtcTimestamp();
        const std::uint64_t bytesBefore = link_.BytesWritten();
        uploads_.clear();
        totalPhaseMs_ = {};
        furthest_.reset();
        lastOutcome_.reset();
        lastDataSum_.reset();
        hint_.clear();
        PortEnding ending = PortEnding::Outcome;
        std::string message;
        int status = runSteps(ending, message);
        if (interruptStatus_ != 0) {
            status = interruptStatus_;
            ending = PortEnding::Interrupted;
            message = "Interrupted: ESC sent to the Pod.";
        }
        PortResult result = resultOf(status, ending, message);
        result.startedAt = podStartedAt;
        result.elapsedMs = MonotonicMs() - podStart;
        result.bytesSent = static_cast<std::int64_t>(link_.BytesWritten() - bytesBefore);
        result.phases.connect.reset();
        if (log_)
            log_->Note("station: Pod " + std::to_string(pod) + ": status " +
                       std::to_string(status) + " (" + ResultName(status) + ")");
        events_(EncodeResult(result, Event::Pod));
        if (abortRequested_ || interruptStatus_ != 0 || link_.DeviceFailed())
            return;
        if (job_.station == StationMode::Probe && !waitUntilGone())
            return;
    }
}

bool UploadWorker::probe()
{
    // The wake-up's first step: "|", and up to kProbeWaitMs for ">".
    std::string reply;
    link_.capture = &reply;
    link_.Send(std::string(PodProtocol::kPrompt));
    // The prompt's line end too, so that it does not reach the upload's own wake-up.
    pauseUntil(MonotonicMs() + kProbeWaitMs, [&reply] {
        const std::size_t prompt = reply.find(PodProtocol::kPromptReply);
        return prompt != std::string::npos && reply.find('\n', prompt) != std::string::npos;
    });
    link_.capture = nullptr;
    return reply.find(PodProtocol::kPromptReply) != std::string::npos;
}

bool UploadWorker::pauseUntil(std::int64_t until, const std::function<bool()>& done)
{
    EventLoop& loop = Platform().Loop();
    const std::unique_ptr<EventTimer> wake = loop.CreateTimer([] {});
    wake->Start(PolledLink::kPollIntervalMs);
    while (MonotonicMs() < until) {
        if (abortRequested_ || interruptStatus_ != 0 || link_.DeviceFailed())
            return false;
        if (done && done())
            return true;
        loop.ProcessEvents(true);
    }
    return done && done();
}

bool UploadWorker::waitForPod()
{
    if (job_.station == StationMode::Enter) {
        nextRequested_ = false;
        return pauseUntil(std::numeric_limits<std::int64_t>::max(),
                          [this] { return nextRequested_; });
    }
    for (;;) {
        const std::int64_t probeStart = MonotonicMs();
        if (probe())
            return true;
        if (abortRequested_ || interruptStatus_ != 0 || link_.DeviceFailed())
            return false;
        pauseUntil(probeStart + kProbeIntervalMs, nullptr);
    }
}

bool UploadWorker::waitUntilGone()
{
    // A Pod left in the fixture still answers: only kGoneProbes unanswered probes in a row
    // mean that it was taken out, so that it is never programmed twice.
    for (int unanswered = 0; unanswered < kGoneProbes;) {
        const std::int64_t probeStart = MonotonicMs();
        unanswered = probe() ? 0 : unanswered + 1;
        if (abortRequested_ || interruptStatus_ != 0 || link_.DeviceFailed())
            return false;
        pauseUntil(probeStart + kProbeIntervalMs, nullptr);
    }
    if (log_)
        log_->Note("station: the Pod is gone");
    return true;
}

void UploadWorker::verboseNote(const std::string& text)
{
    if (verbose_ && job_.verbosity >= 2)
        verbose_->Note(text);
}

void UploadWorker::RequestNext()
{
    nextRequested_ = true;
}

bool UploadWorker::checkServerFrame()
{
    // A server that set another rate gives the Pod a line it cannot read: nothing would get
    // through, and the upload would fail later for a reason nobody could see.
    serverProblem_ = link_.ServerRateMismatch();
    if (!serverProblem_.empty()) {
        link_.Disconnect();
        return false;
    }
    // One that refused to set any: the line may still be right, if the server was set up for
    // it; the upload goes on, and the port's status tells that the frame was not set.
    serverProblem_ = link_.ServerRefusal();
    if (!serverProblem_.empty()) {
        if (log_)
            log_->Note("warning: " + serverProblem_);
        emitEvent(Event::Warning, {{"text", JsonText(serverProblem_)}});
    }
    return true;
}

bool UploadWorker::flooded() const
{
    const PortError& error = link_.DeviceFailed() ? link_.DeviceError() : link_.ConnectError();
    return error.cause == PortError::Cause::Flooded;
}

bool UploadWorker::connect(const PortTarget& port, std::string& failure)
{
    bool connected = false;
    if (port.comNumber) {
        connected = link_.Connect(static_cast<std::uint8_t>(*port.comNumber));
    } else if (port.usb) {
        const std::optional<std::string> device = port.Device();
        if (!device) {
            failure = "Failed to connect: no serial port of the USB adapter " + port.usb->Text() +
                      " is there.";
            return false;
        }
        device_ = *device;
        connected = link_.ConnectDevice(*device);
    } else {
        connected = link_.ConnectDevice(port.path);
    }
    if (!connected)
        failure = link_.ConnectFailureMessage("\n");
    return connected;
}

void UploadWorker::retry(const char* what, int attempt)
{
    emitEvent(Event::Retry, {{"what", what}, {"attempt", attempt}, {"of", job_.retries}});
    const std::string note = std::string("retry ") + std::to_string(attempt) + " of " +
                             std::to_string(job_.retries) + ": " + what + ", after " +
                             std::to_string(kRetryPauseMs) + " ms";
    if (log_)
        log_->Note(note);
    verboseNote(note);
    // A moment for what failed (an adapter still settling, a Pod still starting) to change.
    EventLoop& loop = Platform().Loop();
    const std::unique_ptr<EventTimer> pause = loop.CreateTimer([] {});
    pause->SetSingleShot(true);
    pause->Start(kRetryPauseMs);
    const std::int64_t until = MonotonicMs() + kRetryPauseMs;
    while (MonotonicMs() < until && interruptStatus_ == 0 && !abortRequested_)
        loop.ProcessEvents(true);
}

std::string UploadWorker::fileText(const std::string& path) const
{
    for (const UploadStep& step : job_.steps) {
        if (step.file == path)
            return *step.text;
    }
    // Every file the engine reads is one of the job's; anything else is refused like a file
    // that cannot be read.
    throw FileError("Cannot open file \"" + path + "\". It is not one of the upload's files");
}

std::string UploadWorker::recordPlace(const UploadStep& step,
                                      std::optional<std::size_t> record) const
{
    if (!record)
        return step.file + ": ";
    // The engine counts only the lines that begin with ":"; the user counts every line.
    std::size_t seen = 0;
    std::size_t found = 0;
    ForEachHexFileLine(*step.text, [&](std::size_t number, std::string_view line) {
        if (found == 0 && ClassifyHexLine(line) == HexLineKind::Record && seen++ == *record)
            found = number;
    });
    return found == 0 ? step.file + ": " : step.file + ", line " + std::to_string(found) + ": ";
}

int UploadWorker::runUpload(std::optional<std::size_t> index)
{
    // --identify has no file: the engine stops after the version query.
    static const UploadStep kNoFile{};
    const UploadStep& step = index ? job_.steps[*index] : kNoFile;
    if (index) {
        emitEvent(Event::Step, {{"index", *index + 1},
                                {"count", job_.steps.size()},
                                {"file", JsonText(step.file)},
                                {"highBoot", step.highBoot}});
    }
    if (log_ && index) {
        log_->Note("upload " + std::to_string(*index + 1) + "/" +
                   std::to_string(job_.steps.size()) + ": " + step.file +
                   (step.highBoot ? " (HighBoot, started with /1800)" : ""));
    } else if (log_) {
        log_->Note("identify: the wake-up and the version query, then ESC");
    }

    phaseMs_ = {};
    phase_.reset();
    outcomeMessage_.clear();
    uploadBar_ = {};
    burnBar_ = {};
    const std::uint64_t bytesBefore = link_.BytesWritten();
    const std::int64_t uploadStart = MonotonicMs();

    PodUploadLink link(link_);
    EventLoopClock clock;
    UploadEngine engine(link, clock, *this, transcript_, flags_,
                        [this](const std::string& path) { return fileText(path); });
    const IdleCallback idle = [this] {
        PumpEvents();
        if (log_) {
            log_->Tick();
            checkLog();
        }
        if (verbose_)
            verbose_->Tick();
        if (interruptStatus_ != 0)
            throw Interrupted{};
        if (abortDue())
            throw Aborted{};
        // The link keeps a vanished device connected, and the engine would take its silence
        // for consent to the end: stop here instead.
        if (link_.DeviceFailed())
            throw DeviceLost{};
    };

    int status = ExitStatus::ProgramError;
    PortEnding ending = PortEnding::Outcome;
    std::string message;
    std::optional<UploadOutcome> outcome;
    try {
        for (int attempt = 0;; ++attempt) {
            if (index)
                engine.UploadHexFile(step.file, step.highBoot, idle);
            else
                engine.IdentifyPod(idle);
            outcome = engine.Outcome();
            // Only the wake-up and the version query are tried again: no record has gone out
            // by then, so a second try cannot burn anything twice.
            const bool beforeRecords = outcome->result == UploadResult::NoProgramMode ||
                                       outcome->result == UploadResult::NoVersion;
            if (!beforeRecords || attempt >= job_.retries || abortRequested_)
                break;
            retry(outcome->result == UploadResult::NoProgramMode ? "wake-up" : "version",
                  attempt + 1);
            if (interruptStatus_ != 0)
                throw Interrupted{};
            if (abortRequested_)
                throw Aborted{};
        }
        status = StatusOf(*outcome);
        message = outcomeMessage_;
        hint_ = HintFor(*outcome);
    } catch (const Interrupted&) {
        status = interruptStatus_;
        ending = PortEnding::Interrupted;
        message = "Interrupted: ESC sent to the Pod.";
    } catch (const Aborted&) {
        outcome = UploadOutcome{UploadResult::Aborted, 0, 0};
        status = abortHere(step.file, message);
    } catch (const DeviceLost&) {
        // The system's or the server's own reason, where the device gave one.
        const PortError& error = link_.DeviceError();
        const std::string reason =
            error.IsError() ? error.Text()
                            : PortError::Of(PortError::Cause::InputOutput, device_).Text();
        status = ExitStatus::ProgramError;
        if (flooded()) {
            ending = PortEnding::Flooded;
            message = reason;
        } else if (link_.BytesRead() == 0 && HasNetworkScheme(link_.DevicePath())) {
            // A server that lets go before a byte of the conversation has come never reached
            // the Pod: a failed connect, as when it does so during the Telnet negotiation.
            status = ExitStatus::NoConnection;
            ending = PortEnding::NoConnection;
            message = "Failed to connect: " + reason;
        } else {
            ending = PortEnding::ConnectionLost;
            message = std::string(kConnectionLostText) + reason;
        }
    } catch (const FileError& error) {
        status = ExitStatus::FileProblem;
        ending = PortEnding::FileProblem;
        message = DefaultErrorReportText(error.Message());
    } catch (const RangeError& error) {
        // The file ran out of records before its end record.
        status = ExitStatus::FileProblem;
        ending = PortEnding::FileProblem;
        message = DefaultErrorReportText(error.Message());
    } catch (const RecordFieldError& error) {
        // A record the engine reached is not hexadecimal where it must be: say where, since the
        // message alone quotes only the field. It quotes the file, whose control characters
        // are shown, not sent to the terminal.
        status = ExitStatus::FileProblem;
        ending = PortEnding::FileProblem;
        message = recordPlace(step, engine.RecordIndex()) +
                  VisibleText(DefaultErrorReportText(error.Message()));
    } catch (const ConversionError& error) {
        status = ExitStatus::ProgramError;
        ending = PortEnding::ProgramError;
        // It may quote what the Pod said: control characters are shown, not sent to the
        // terminal.
        message = VisibleText(DefaultErrorReportText(error.Message()));
    } catch (const std::exception& error) {
        status = ExitStatus::ProgramError;
        ending = PortEnding::ProgramError;
        message = DefaultErrorReportText(error.what());
    }
    const std::optional<UploadPhase> reached = phase_;
    finishPhase();
    for (std::size_t i = 0; i < phaseMs_.size(); ++i)
        totalPhaseMs_[i] += phaseMs_[i];
    if (reached && (!furthest_ || indexOf(*reached) > indexOf(*furthest_)))
        furthest_ = reached;

    const bool recordsBegun = reached && indexOf(*reached) >= indexOf(UploadPhase::RecordTransfer);
    UploadSummary upload;
    upload.file = step.file;
    upload.highBoot = step.highBoot;
    upload.status = status;
    // Only which outcome it was crosses to the parent: the details are in the message.
    if (outcome)
        upload.outcome = UploadOutcome{outcome->result, outcome->podCode};
    upload.message = message;
    if (recordsBegun) {
        upload.perByte = engine.PerByteMode();
        upload.podVersion = engine.PodVersion();
        upload.dataSum = engine.DataSum();
    }
    upload.bytesSent = static_cast<std::int64_t>(link_.BytesWritten() - bytesBefore);
    upload.elapsedMs = MonotonicMs() - uploadStart;
    upload.phases = durations(phaseMs_, std::nullopt, reached);
    lastOutcome_ = upload.outcome;
    uploadEnding_ = ending;
    uploadMessage_ = message;
    if (!index) {
        if (outcome && outcome->IsSuccess()) {
            identity_ = PodIdentity{engine.PodVersion(), engine.PerByteMode(),
                                    phaseMs_[indexOf(UploadPhase::WakeUp)] +
                                        phaseMs_[indexOf(UploadPhase::VersionQuery)]};
        }
        return status;
    }
    lastDataSum_ = upload.dataSum;
    uploads_.push_back(std::move(upload));
    return status;
}

void UploadWorker::finishPhase()
{
    flushBars();
    if (phase_ && phaseStart_) {
        phaseMs_[indexOf(*phase_)] += MonotonicMs() - *phaseStart_;
        phaseStart_.reset();
    }
}

void UploadWorker::PhaseStarted(UploadPhase phase)
{
    finishPhase();
    phase_ = phase;
    phaseStart_ = MonotonicMs();
    verboseNote("phase: " + std::string(kPhaseNames[indexOf(phase)]));
    emitEvent(Event::Phase, {{"phase", kPhaseNames[indexOf(phase)]}});
}

void UploadWorker::SetUploadBar(int position)
{
    if (position == uploadBar_.position)
        return;
    uploadBar_.position = position;
    reportBar(uploadBar_, Event::Upload, "percent", UploadDecile, position >= 100);
}

void UploadWorker::SetBurnBar(int position)
{
    if (position == burnBar_.position)
        return;
    burnBar_.position = position;
    reportBar(burnBar_, Event::Burn, "steps", BurnDecile, position >= UploadEngine::kBurnBarMax);
}

void UploadWorker::reportBar(BarReport& bar, const char* event, const char* field,
                             int (*tenth)(int), bool ends)
{
    const std::int64_t now = MonotonicMs();
    const bool due = bar.sent < 0 || ends || tenth(bar.position) != tenth(bar.sent) ||
                     now - bar.sentAt >= kProgressRedrawMs;
    if (!due)
        return;
    bar.sent = bar.position;
    bar.sentAt = now;
    emitEvent(event, {{field, bar.position}});
}

void UploadWorker::flushBars()
{
    if (uploadBar_.position != uploadBar_.sent)
        reportBar(uploadBar_, Event::Upload, "percent", UploadDecile, true);
    if (burnBar_.position != burnBar_.sent)
        reportBar(burnBar_, Event::Burn, "steps", BurnDecile, true);
}

void UploadWorker::sendEscape()
{
    if (!link_.IsConnected() || link_.DeviceFailed())
        return;
    link_.Send(kEscape);
}

int UploadWorker::abortHere(const std::string& file, std::string& message)
{
    const UploadOutcome aborted{UploadResult::Aborted, 0, 0};
    message = OutcomeMessage(aborted, file).text;
    lastOutcome_ = aborted;
    sendEscape();
    sendEscape();
    return StatusOf(aborted);
}

bool UploadWorker::abortDue() const
{
    if (!abortRequested_)
        return false;
    return phase_ != UploadPhase::RecordTransfer ||
           MonotonicMs() - abortRequestedAt_ > kRecordAbortGraceMs;
}

void UploadWorker::ReportOutcome(const UploadOutcome& outcome, const std::string& fileName)
{
    outcomeMessage_ = outcome.IsSuccess() ? std::string() : OutcomeMessage(outcome, fileName).text;
}

void UploadWorker::deliverLateLines()
{
    // The engine is done as soon as the reply text holds what it waits for; the rest of what
    // the Pod sent (its last CR LF, the tail of a flood) is still on its way or waiting in the
    // device. Keep reading until the line has been quiet for a few poll ticks, so that the log
    // holds every byte the Pod sent; a Pod that never stops talking gets a limit.
    if (!log_ || interruptStatus_ != 0 || !link_.IsConnected() || link_.DeviceFailed())
        return;
    constexpr std::int64_t kQuietMs = 3 * PolledLink::kPollIntervalMs + 5;
    constexpr std::int64_t kLongestMs = 2000;
    EventLoop& loop = Platform().Loop();
    const std::int64_t start = MonotonicMs();
    std::int64_t quietSince = start;
    std::uint64_t received = log_->ReceivedBytes();
    // The poll ticks wake the loop while the link is connected; this bounds the last wait.
    const std::unique_ptr<EventTimer> wake = loop.CreateTimer([] {});
    wake->Start(PolledLink::kPollIntervalMs);
    while (MonotonicMs() - start < kLongestMs && MonotonicMs() - quietSince < kQuietMs &&
           !link_.DeviceFailed()) {
        loop.ProcessEvents(true);
        if (log_->ReceivedBytes() != received) {
            received = log_->ReceivedBytes();
            quietSince = MonotonicMs();
        }
    }
}

void UploadWorker::drainOutput()
{
    // A slow line may still hold the last ESC in the link's queue; closing the port now would
    // drop it, and the Pod would not hear that the upload is over. A peer that never drains
    // gets a limit (see DrainOutput).
    if (!link_.IsConnected() || link_.DeviceFailed() || link_.QueuedBytes() == 0)
        return;
    link_.DrainOutput();
}

PortResult UploadWorker::resultOf(int status, PortEnding ending, const std::string& message)
{
    PortResult result;
    result.port = label_.empty() ? job_.port.Label() : label_;
    result.device = device_;
    result.baud = job_.baud;
    result.startedAt = startedAt_;
    result.files = DigestsOf(job_.steps);
    result.status = status;
    result.ending = ending;
    result.outcome = lastOutcome_;
    result.message = message;
    result.elapsedMs = MonotonicMs() - start_;
    result.bytesSent = static_cast<std::int64_t>(link_.BytesWritten());
    result.dataSum = lastDataSum_;
    if (status != ExitStatus::Success)
        result.hint = hint_;
    result.phases = durations(totalPhaseMs_, connectMs_, furthest_);
    result.uploads = uploads_;
    result.identity = identity_;
    if (status != ExitStatus::NoConnection && !serverProblem_.empty()) {
        result.serverWarning = serverProblem_;
        result.status = std::max(result.status, ExitStatus::Warning);
    }
    return result;
}

int UploadWorker::finish(int status, PortEnding ending, const std::string& message)
{
    PortResult result = resultOf(status, ending, message);
    status = result.status;
    if (verbose_) {
        // Its last rows before the result.
        link_.SetWireTap(log_ ? &tee_ : nullptr);
        tee_.verbose = nullptr;
        verbose_->Close();
    }
    if (log_) {
        log_->Note("result: status " + std::to_string(status) + " (" + ResultName(status) + ")" +
                   (message.empty() ? "" : ": " + message));
        link_.SetWireTap(nullptr);
        log_->Close();
        checkLog();
        if (!log_->Problem().empty()) {
            result.logProblem = log_->Problem();
            result.status = std::max(result.status, ExitStatus::Warning);
            status = result.status;
        }
    }
    events_(EncodeResult(result));
    return status;
}

namespace {

// The parent's commands, a line each on standard input, after the job.
class CommandReader
{
public:
    CommandReader(UploadWorker& worker, std::string pending, EventLoop& loop)
        : worker_(worker), pending_(std::move(pending))
    {
        // Commands that came with the job are obeyed at the loop's first pass, as if they had
        // come a moment later.
        loop.Post([this] { obey(); });
        input_ = StandardInput::Watch(loop, [this](std::string_view bytes) { read(bytes); });
    }

private:
    void read(std::string_view bytes)
    {
        if (bytes.empty()) {
            // The parent has gone: stop as after a first Ctrl+C, before the next record.
            worker_.RequestAbort();
            return;
        }
        pending_.append(bytes);
        obey();
    }

    void obey()
    {
        for (std::size_t end = pending_.find('\n'); end != std::string::npos;
             end = pending_.find('\n')) {
            std::string command = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!command.empty() && command.back() == '\r')
                command.pop_back();
            if (command == Command::Abort)
                worker_.RequestAbort();
            else if (command == Command::Interrupt)
                worker_.Interrupt(ExitStatus::Interrupted);
            else if (command == Command::Terminate)
                worker_.Interrupt(ExitStatus::Terminated);
            else if (command == Command::HangUp)
                worker_.Interrupt(ExitStatus::HungUp);
            else if (command == Command::Next)
                worker_.RequestNext();
        }
    }

    UploadWorker& worker_;
    std::string pending_;
    std::unique_ptr<EventWatch> input_;
};

// The job from standard input: its line, then each step's text. `rest` gets what came after
// them (the first commands, if any).
std::optional<WorkerJob> readJob(std::string& rest)
{
    const std::optional<std::string> line = StandardInput::ReadLine(rest);
    std::vector<std::size_t> sizes;
    std::optional<WorkerJob> job = line ? DecodeJob(*line, sizes) : std::nullopt;
    if (!job)
        return std::nullopt;
    for (std::size_t i = 0; i < job->steps.size(); ++i) {
        // What the line's read took in beyond it, then straight into place: the text is made
        // once, at its size.
        std::string text(sizes[i], '\0');
        const std::size_t early = std::min(rest.size(), text.size());
        rest.copy(text.data(), early);
        rest.erase(0, early);
        if (!StandardInput::Read(text.data() + early, text.size() - early))
            return std::nullopt;
        job->steps[i].text = std::make_shared<const std::string>(std::move(text));
    }
    return job;
}

} // namespace

int RunWorker()
{
    // Should the parent go, its end of the pipes with it, finish the upload rather than die on
    // the next progress line.
    IgnoreBrokenPipes();
    UseBinaryOutput();

    std::string commands;
    std::optional<WorkerJob> job = readJob(commands);
    if (!job) {
        std::fprintf(stderr, "vandrel-upload: the worker's job is not valid\n");
        return ExitStatus::Usage;
    }
    EventLoop& loop = Platform().Loop();
    UploadWorker worker(*job, [](const Json& event) {
        const std::string line = EventLine(event);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    });
    CommandReader reader(worker, std::move(commands), loop);
    // Usually the parent passes these on as commands; they come straight here when the
    // terminal hangs up on the whole group, or someone signals this process alone.
    const std::unique_ptr<EventWatch> endRequests =
        WatchEndRequests(loop, [&worker](int signalNumber) {
            worker.Interrupt(signalNumber == EndSignal::Hangup ? ExitStatus::HungUp
                                                               : ExitStatus::Terminated);
        });
    return worker.Run();
}

} // namespace vandrel::uploader
