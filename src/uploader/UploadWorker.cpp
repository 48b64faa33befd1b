#include "uploader/UploadWorker.h"

#include "common/ByteText.h"
#include "common/Errors.h"
#include "platform/PlatformServices.h"
#include "platform/PortError.h"
#include "platform/SignalWatcher.h"
#include "platform/TextFile.h"
#include "upload/UploadAdapters.h"
#include "upload/UploadEngine.h"
#include "uploader/ExitStatus.h"
#include "uploader/PortTarget.h"
#include "uploader/PreflightCheck.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace vandrel::uploader {

namespace {

constexpr std::array kPhaseNames = {"wake-up", "version", "records", "checksum", "start", "burn"};
static_assert(kPhaseNames.size() == std::tuple_size_v<PhaseTimes>, "a name for each phase");
const std::string kEscape(1, UploadEngine::kEsc);

std::size_t indexOf(UploadPhase phase)
{
    return static_cast<std::size_t>(phase);
}

QJsonObject phasesObject(const PhaseTimes& ms, std::optional<qint64> connectMs,
                         std::optional<UploadPhase> reached)
{
    QJsonObject phases;
    if (connectMs)
        phases.insert(QStringLiteral("connect"), *connectMs);
    for (std::size_t i = 0; i < kPhaseNames.size(); ++i) {
        if (reached && i <= indexOf(*reached))
            phases.insert(QLatin1String(kPhaseNames[i]), ms[i]);
    }
    return phases;
}

} // namespace

UploadWorker::UploadWorker(WorkerJob job, EventSink events)
    : job_(std::move(job)), events_(std::move(events))
{
    link_.OnLine = [this](const std::string& line) { transcript_.LineReceived(line); };
}

UploadWorker::~UploadWorker()
{
    link_.SetWireTap(nullptr);
}

void UploadWorker::emitEvent(const char* name, QJsonObject fields)
{
    fields.insert(QLatin1String(Event::Key), QLatin1String(name));
    // With every event, so that a parent whose child is killed knows how far it got.
    fields.insert(QStringLiteral("bytesSent"), static_cast<qint64>(link_.BytesWritten()));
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
    link_.SetWireTap(&*log_);
    log_->Note("vandrel-upload " VANDREL_VERSION ": " + label_ + " (" + device_ + ") at " +
               std::to_string(job_.baud) + " baud, " +
               QDateTime::currentDateTime().toString(Qt::ISODate).toStdString());
    log_->Note("milliseconds since connect, TX sent or RX received, the bytes (\xE2\x90\x8D CR, "
               "\xE2\x90\x8A LF, \xE2\x90\x9B ESC)");
    checkLog();
}

void UploadWorker::checkLog()
{
    if (!log_ || log_->Problem().empty() || logProblemReported_)
        return;
    logProblemReported_ = true;
    std::fprintf(stderr, "%s\n", log_->Problem().c_str());
    std::fflush(stderr);
}

void UploadWorker::RequestAbort()
{
    if (log_ && !abortRequested_)
        log_->Note("asked to stop: no record goes out after the current one");
    abortRequested_ = true;
    flags_.AbortRequested = true;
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
    clock_.start();
    QString error;
    const std::optional<PortTarget> port = ParsePortTarget(job_.port, &error);
    if (!port)
        return finish(ExitStatus::Usage, TextBytes(error));
    label_ = port->Label();
    device_ = port->Device().value_or(label_);
    emitEvent(Event::Device, {{QStringLiteral("device"), JsonText(device_)}});

    if (job_.logFile)
        openLog();

    QElapsedTimer connecting;
    connecting.start();
    const bool connected = port->comNumber
                               ? link_.Connect(static_cast<std::uint8_t>(*port->comNumber))
                               : link_.ConnectDevice(port->path);
    connectMs_ = connecting.elapsed();
    if (!connected) {
        return finish(ExitStatus::NoConnection, link_.ConnectFailureMessage("\n"));
    }
    device_ = link_.DevicePath();
    link_.SetBaud(job_.baud);
    transcript_.RestartClock();
    if (log_)
        log_->RestartClock();
    emitEvent(Event::Connected);
    // Told to stop at once before the port was open: the Pod still hears the ESC, as it would
    // have a moment later.
    if (interruptStatus_ != 0)
        sendEscape();

    int status = ExitStatus::Success;
    std::string message;
    for (std::size_t i = 0; i < job_.steps.size() && interruptStatus_ == 0; ++i) {
        if (abortRequested_) {
            // Asked between two uploads of the bootstrap path: the next one does not begin. The
            // Pod hears what the engine's own abort before a record sends: ESC where the record
            // was due, then the report's ESC.
            const UploadOutcome aborted{UploadOutcome::Error, UploadError::Aborted};
            status = StatusOf(aborted);
            message = OutcomeMessage(aborted, job_.steps[i].file, 0).text;
            last_.insert(QStringLiteral("kind"), aborted.kind);
            last_.insert(QStringLiteral("code"), aborted.code);
            sendEscape();
            sendEscape();
            break;
        }
        status = runUpload(i);
        message = TextBytes(last_.value(QStringLiteral("message")).toString());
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
    if (interruptStatus_ != 0) {
        status = interruptStatus_;
        message = "Interrupted: ESC sent to the Pod.";
    }
    deliverLateLines();
    drainOutput();
    link_.Disconnect();
    return finish(status, message);
}

std::vector<std::string> UploadWorker::fileLines(const std::string& path) const
{
    for (const UploadStep& step : job_.steps) {
        if (step.file == path)
            return SplitTextLines(step.text);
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
    const std::vector<std::string> lines = SplitTextLines(step.text);
    std::size_t seen = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].empty() && lines[i].front() == ':' && seen++ == *record)
            return step.file + ", line " + std::to_string(i + 1) + ": ";
    }
    return step.file + ": ";
}

int UploadWorker::runUpload(std::size_t index)
{
    const UploadStep& step = job_.steps[index];
    emitEvent(Event::Step, {{QStringLiteral("index"), static_cast<int>(index + 1)},
                            {QStringLiteral("count"), static_cast<int>(job_.steps.size())},
                            {QStringLiteral("file"), JsonText(step.file)},
                            {QStringLiteral("highBoot"), step.highBoot}});
    if (log_) {
        log_->Note("upload " + std::to_string(index + 1) + "/" + std::to_string(job_.steps.size()) +
                   ": " + step.file + (step.highBoot ? " (HighBoot, started with /1800)" : ""));
    }

    phaseMs_ = {};
    phase_.reset();
    outcomeMessage_.clear();
    uploadBar_ = -1;
    burnBar_ = -1;
    const std::uint64_t bytesBefore = link_.BytesWritten();
    QElapsedTimer uploadClock;
    uploadClock.start();

    StringComUploadLink link(link_);
    EventLoopClock clock;
    UploadEngine engine(link, clock, *this, transcript_, flags_,
                        [this](const std::string& path) { return fileLines(path); });
    const IdleCallback idle = [this] {
        PumpEvents();
        if (log_) {
            log_->Tick();
            checkLog();
        }
        if (interruptStatus_ != 0)
            throw Interrupted{};
        // The link keeps a vanished device connected, and the engine would take its silence
        // for consent to the end: stop here instead.
        if (link_.DeviceFailed())
            throw DeviceLost{};
    };

    int status = ExitStatus::ProgramError;
    std::string message;
    std::optional<UploadOutcome> outcome;
    try {
        engine.UploadHexFile(step.file, step.highBoot, idle);
        outcome = engine.Outcome();
        status = StatusOf(*outcome);
        message = outcomeMessage_;
    } catch (const Interrupted&) {
        status = interruptStatus_;
        message = "Interrupted: ESC sent to the Pod.";
    } catch (const DeviceLost&) {
        status = ExitStatus::ProgramError;
        message = std::string(kConnectionLostText) +
                  PortError::Of(PortError::Cause::InputOutput, device_).Text();
    } catch (const FileError& error) {
        status = ExitStatus::FileProblem;
        message = DefaultErrorReportText(error.Message());
    } catch (const RangeError& error) {
        // The file ran out of records before its end record.
        status = ExitStatus::FileProblem;
        message = DefaultErrorReportText(error.Message());
    } catch (const RecordFieldError& error) {
        // A record the engine reached is not hexadecimal where it must be: say where, since the
        // message alone quotes only the field. It quotes the file, whose control characters
        // are shown, not sent to the terminal.
        status = ExitStatus::FileProblem;
        message = recordPlace(step, engine.RecordIndex()) +
                  VisibleText(DefaultErrorReportText(error.Message()));
    } catch (const ConversionError& error) {
        status = ExitStatus::ProgramError;
        // It may quote what the Pod said: control characters are shown, not sent to the
        // terminal.
        message = VisibleText(DefaultErrorReportText(error.Message()));
    } catch (const std::exception& error) {
        status = ExitStatus::ProgramError;
        message = DefaultErrorReportText(error.what());
    }
    const std::optional<UploadPhase> reached = phase_;
    finishPhase();
    for (std::size_t i = 0; i < phaseMs_.size(); ++i)
        totalPhaseMs_[i] += phaseMs_[i];
    if (reached && (!furthest_ || indexOf(*reached) > indexOf(*furthest_)))
        furthest_ = reached;

    const bool recordsBegun = reached && indexOf(*reached) >= indexOf(UploadPhase::RecordTransfer);
    QJsonObject upload{
        {QStringLiteral("file"), JsonText(step.file)},
        {QStringLiteral("highBoot"), step.highBoot},
        {QStringLiteral("status"), status},
        {QStringLiteral("result"), QString::fromStdString(ResultName(status))},
        {QStringLiteral("kind"), outcome ? QJsonValue(outcome->kind) : QJsonValue()},
        {QStringLiteral("code"), outcome ? QJsonValue(outcome->code) : QJsonValue()},
        {QStringLiteral("message"), JsonText(message)},
        {QStringLiteral("mode"),
         recordsBegun ? QJsonValue(engine.PerByteMode() ? QStringLiteral("per-byte")
                                                        : QStringLiteral("whole-line"))
                      : QJsonValue()},
        {QStringLiteral("podVersion"),
         recordsBegun ? QJsonValue(QString::fromStdString(HexDigits(engine.PodVersion(), 2)))
                      : QJsonValue()},
        {QStringLiteral("dataSum"),
         recordsBegun ? QJsonValue(QString::fromStdString(HexDigits(engine.DataSum(), 4)))
                      : QJsonValue()},
        {QStringLiteral("bytesSent"), static_cast<qint64>(link_.BytesWritten() - bytesBefore)},
        {QStringLiteral("elapsedMs"), uploadClock.elapsed()},
        {QStringLiteral("phases"), phasesObject(phaseMs_, std::nullopt, reached)},
    };
    uploads_.append(upload);
    last_ = upload;
    return status;
}

void UploadWorker::finishPhase()
{
    if (phase_ && phaseClock_.isValid()) {
        phaseMs_[indexOf(*phase_)] += phaseClock_.elapsed();
        phaseClock_.invalidate();
    }
}

void UploadWorker::PhaseStarted(UploadPhase phase)
{
    finishPhase();
    phase_ = phase;
    phaseClock_.start();
    emitEvent(Event::Phase,
              {{QStringLiteral("phase"), QLatin1String(kPhaseNames[indexOf(phase)])}});
}

void UploadWorker::SetUploadBar(int position)
{
    if (position == uploadBar_)
        return;
    uploadBar_ = position;
    emitEvent(Event::Upload, {{QStringLiteral("percent"), position}});
}

void UploadWorker::SetBurnBar(int position)
{
    if (position == burnBar_)
        return;
    burnBar_ = position;
    emitEvent(Event::Burn, {{QStringLiteral("steps"), position}});
}

void UploadWorker::sendEscape()
{
    if (!link_.IsConnected() || link_.DeviceFailed())
        return;
    link_.Send(kEscape);
}

void UploadWorker::ShowOutcome(const MessageBoxRequest& message)
{
    outcomeMessage_ = message.text;
}

void UploadWorker::deliverLateLines()
{
    // The engine is done as soon as the reply text holds what it waits for; the rest of what
    // the Pod sent (its last CR LF, the tail of a flood) is still on its way or waiting in the
    // device. Keep reading until the line has been quiet for a few poll ticks, so that the log
    // holds every byte the Pod sent; a Pod that never stops talking gets a limit.
    if (!log_ || interruptStatus_ != 0 || !link_.IsConnected() || link_.DeviceFailed())
        return;
    constexpr qint64 kQuietMs = 3 * PolledLink::kPollIntervalMs + 5;
    constexpr qint64 kLongestMs = 2000;
    QElapsedTimer waited;
    waited.start();
    std::uint64_t received = log_->ReceivedBytes();
    qint64 quietSince = 0;
    while (waited.elapsed() < kLongestMs && waited.elapsed() - quietSince < kQuietMs &&
           !link_.DeviceFailed()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, PolledLink::kPollIntervalMs);
        if (log_->ReceivedBytes() != received) {
            received = log_->ReceivedBytes();
            quietSince = waited.elapsed();
        }
    }
}

void UploadWorker::drainOutput()
{
    // A slow line may still hold the last ESC in the link's queue; closing the port now would
    // drop it, and the Pod would not hear that the upload is over. A peer that never drains
    // gets a limit: twice the wire time of what waits, and two seconds more.
    if (!link_.IsConnected() || link_.DeviceFailed() || link_.QueuedBytes() == 0)
        return;
    const std::int64_t wireMs =
        static_cast<std::int64_t>(link_.QueuedBytes()) * 10 * 1000 / std::max(job_.baud, 1);
    QElapsedTimer waited;
    waited.start();
    while (link_.QueuedBytes() > 0 && !link_.DeviceFailed() && waited.elapsed() < 2000 + 2 * wireMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 25);
}

int UploadWorker::finish(int status, const std::string& message)
{
    PortResult result;
    result.port = label_.empty() ? job_.port : JsonText(label_);
    result.device = JsonText(device_);
    result.baud = job_.baud;
    result.status = status;
    result.kind = last_.value(QStringLiteral("kind"));
    result.code = last_.value(QStringLiteral("code"));
    result.message = JsonText(message);
    result.elapsedMs = clock_.elapsed();
    result.bytesSent = static_cast<qint64>(link_.BytesWritten());
    result.dataSum = last_.value(QStringLiteral("dataSum"));
    result.phases = phasesObject(totalPhaseMs_, connectMs_, furthest_);
    result.uploads = uploads_;
    if (log_) {
        log_->Note("result: status " + std::to_string(status) + " (" + ResultName(status) + ")" +
                   (message.empty() ? "" : ": " + message));
        link_.SetWireTap(nullptr);
        log_->Close();
        checkLog();
        if (!log_->Problem().empty()) {
            result.logProblem = JsonText(log_->Problem());
            result.status = std::max(result.status, ExitStatus::Warning);
            status = result.status;
        }
    }
    events_(ResultEvent(result));
    return status;
}

namespace {

// The parent's commands, a line each on standard input, after the job.
class CommandReader
{
public:
    CommandReader(UploadWorker& worker, std::string pending)
        : worker_(worker), notifier_(STDIN_FILENO, QSocketNotifier::Read),
          pending_(std::move(pending))
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { read(); });
        obey();
    }

private:
    void read()
    {
        char bytes[256];
        const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (n == 0) {
            // The parent has gone: stop as after a first Ctrl+C, before the next record.
            notifier_.setEnabled(false);
            worker_.RequestAbort();
            return;
        }
        if (n < 0)
            return;
        pending_.append(bytes, static_cast<std::size_t>(n));
        obey();
    }

    void obey()
    {
        for (std::size_t end = pending_.find('\n'); end != std::string::npos;
             end = pending_.find('\n')) {
            const std::string command = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (command == Command::Abort)
                worker_.RequestAbort();
            else if (command == Command::Interrupt)
                worker_.Interrupt(ExitStatus::Interrupted);
            else if (command == Command::Terminate)
                worker_.Interrupt(ExitStatus::Terminated);
            else if (command == Command::HangUp)
                worker_.Interrupt(ExitStatus::HungUp);
        }
    }

    UploadWorker& worker_;
    QSocketNotifier notifier_;
    std::string pending_;
};

// The job: the first line of standard input. What follows it in the same read is kept in
// `rest` for the command reader. Nothing when the input ends first.
std::optional<std::string> readJobLine(std::string& rest)
{
    std::string text;
    char bytes[65536];
    for (;;) {
        if (const std::size_t end = text.find('\n'); end != std::string::npos) {
            rest = text.substr(end + 1);
            text.resize(end);
            return text;
        }
        const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (n > 0)
            text.append(bytes, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            return std::nullopt;
    }
}

} // namespace

int RunWorker()
{
    // Should the parent go, its end of the pipes with it, finish the upload rather than die on
    // the next progress line.
    std::signal(SIGPIPE, SIG_IGN);

    std::string commands;
    const std::optional<std::string> jobLine = readJobLine(commands);
    const std::optional<WorkerJob> job =
        jobLine ? DecodeJob(QByteArray::fromStdString(*jobLine)) : std::nullopt;
    if (!job) {
        std::fprintf(stderr, "vandrel-upload: the worker's job is not valid\n");
        return ExitStatus::Usage;
    }
    UploadWorker worker(*job, [](const QJsonObject& event) {
        const QByteArray line = EventLine(event);
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
        std::fflush(stdout);
    });
    CommandReader reader(worker, std::move(commands));
    // Usually the parent passes these on as commands; they come straight here when the
    // terminal hangs up on the whole group, or someone signals this process alone.
    SignalWatcher termination({SIGTERM, SIGHUP});
    QObject::connect(&termination, &SignalWatcher::caught, [&worker](int signalNumber) {
        worker.Interrupt(signalNumber == SIGHUP ? ExitStatus::HungUp : ExitStatus::Terminated);
    });
    return worker.Run();
}

} // namespace vandrel::uploader
