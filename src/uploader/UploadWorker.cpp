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

// The engine's link, counting what goes out.
class CountingLink : public UploadLink
{
public:
    CountingLink(TStringCom& link, std::uint64_t& count) : link_(link), count_(count) {}

    void Send(const std::string& text) override
    {
        // A failed device still counts as connected, but nothing reaches the line any more.
        if (link_.IsConnected() && !link_.DeviceFailed())
            count_ += text.size();
        link_.Send(text);
    }
    void SetCapture(std::string* text) override { link_.Capture = text; }

private:
    TStringCom& link_;
    std::uint64_t& count_;
};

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
    if (log_)
        transcript_.RemoveSink(&*log_);
}

void UploadWorker::emitEvent(const char* name, QJsonObject fields)
{
    fields.insert(QLatin1String(Event::Key), QLatin1String(name));
    events_(fields);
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

    if (job_.logFile) {
        log_.emplace(transcript_);
        std::string logError;
        if (!log_->Open(*job_.logFile, logError)) {
            log_.reset();
            return finish(ExitStatus::FileProblem, logError);
        }
        transcript_.AddSink(&*log_);
        log_->Note("vandrel-upload " VANDREL_VERSION ": " + label_ + " (" + device_ + ") at " +
                   std::to_string(job_.baud) + " baud, " +
                   QDateTime::currentDateTime().toString(Qt::ISODate).toStdString());
        log_->Note("milliseconds since connect, TX sent or RX received, text (\xE2\x90\x8D CR, "
                   "\xE2\x90\x9B ESC)");
    }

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
    emitEvent(Event::Connected);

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
    link_.Disconnect();
    return finish(status, message);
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
    const std::uint64_t bytesBefore = bytesSent_;
    QElapsedTimer uploadClock;
    uploadClock.start();

    CountingLink link(link_, bytesSent_);
    EventLoopClock clock;
    UploadEngine engine(link, clock, *this, transcript_, flags_, LoadTextFile);
    const IdleCallback idle = [this] {
        PumpEvents();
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
        // A record the engine reached is not hexadecimal where it must be. The message quotes
        // the file, whose control characters are shown, not sent to the terminal.
        status = ExitStatus::FileProblem;
        message = VisibleText(DefaultErrorReportText(error.Message()));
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
        {QStringLiteral("bytesSent"), static_cast<qint64>(bytesSent_ - bytesBefore)},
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
    if (DetailsShown())
        transcript_.AppendToLastSent(kEscape);
    bytesSent_ += kEscape.size();
    link_.Send(kEscape);
}

void UploadWorker::ShowOutcome(const MessageBoxRequest& message)
{
    outcomeMessage_ = message.text;
}

void UploadWorker::deliverLateLines()
{
    // The engine is done as soon as the reply text holds what it waits for; the link hands the
    // same text to the transcript as lines a poll tick or two later. Give those ticks time, so
    // that the log ends with the Pod's last line.
    if (!log_ || interruptStatus_ != 0 || !link_.IsConnected() || link_.DeviceFailed())
        return;
    QEventLoop loop;
    QTimer::singleShot(3 * PolledLink::kPollIntervalMs + 5, &loop, &QEventLoop::quit);
    loop.exec();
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
    result.bytesSent = static_cast<qint64>(bytesSent_);
    result.dataSum = last_.value(QStringLiteral("dataSum"));
    result.phases = phasesObject(totalPhaseMs_, connectMs_, furthest_);
    result.uploads = uploads_;
    if (log_) {
        log_->Note("result: status " + std::to_string(status) + " (" + ResultName(status) + ")" +
                   (message.empty() ? "" : ": " + message));
        transcript_.RemoveSink(&*log_);
        log_->Close();
    }
    events_(ResultEvent(result));
    return status;
}

namespace {

// The parent's commands, a line each on standard input.
class CommandReader
{
public:
    CommandReader(UploadWorker& worker)
        : worker_(worker), notifier_(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { read(); });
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
        }
    }

    UploadWorker& worker_;
    QSocketNotifier notifier_;
    std::string pending_;
};

} // namespace

int RunWorker(const QString& jobText)
{
    // A terminal's Ctrl+C reaches the whole foreground group, this process too; the parent
    // counts it and passes on what it means, so the child must not act on it a second time.
    std::signal(SIGINT, SIG_IGN);
    // Should the parent go, its end of the pipes with it, finish the upload rather than die on
    // the next progress line.
    std::signal(SIGPIPE, SIG_IGN);

    const std::optional<WorkerJob> job = DecodeJob(jobText);
    if (!job) {
        std::fprintf(stderr, "vandrel-upload: the worker's job is not valid\n");
        return ExitStatus::Usage;
    }
    UploadWorker worker(*job, [](const QJsonObject& event) {
        const QByteArray line = EventLine(event);
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
        std::fflush(stdout);
    });
    CommandReader commands(worker);
    SignalWatcher termination({SIGTERM});
    QObject::connect(&termination, &SignalWatcher::caught,
                     [&worker](int) { worker.Interrupt(ExitStatus::Terminated); });
    return worker.Run();
}

} // namespace vandrel::uploader
