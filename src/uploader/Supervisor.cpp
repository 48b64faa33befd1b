#include "uploader/Supervisor.h"

#include "uploader/ExitStatus.h"
#include "uploader/UploadPlan.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <csignal>
#include <pthread.h>

namespace vandrel::uploader {

namespace {

// Long enough for a child to put its ESC on the line and report; a child still there after it
// is stuck and is killed.
constexpr int kInterruptGraceMs = 2000;

QJsonObject resultWithout(const PortTarget& port, int status, const std::string& message)
{
    PortResult result;
    result.port = JsonText(port.Label());
    result.device = JsonText(port.Device().value_or(port.Label()));
    result.status = status;
    result.message = JsonText(message);
    return ResultEvent(result);
}

// The signals that stop the uploads.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

Supervisor::Supervisor(std::vector<PortTarget> ports, const WorkerJob& job,
                       std::optional<std::string> logPattern, int jobs, ProgressOutput& output)
    : job_(job), logPattern_(std::move(logPattern)), jobs_(static_cast<std::size_t>(jobs)),
      output_(output), signals_({SIGINT, SIGTERM, SIGHUP})
{
    for (PortTarget& port : ports) {
        auto worker = std::make_unique<Worker>();
        worker->port = std::move(port);
        workers_.push_back(std::move(worker));
    }
    QObject::connect(&signals_, &SignalWatcher::caught, [this](int number) { signalled(number); });
    killTimer_.setSingleShot(true);
    QObject::connect(&killTimer_, &QTimer::timeout, [this] {
        for (const auto& worker : workers_) {
            if (worker->started && !worker->ended)
                worker->process.kill();
        }
    });
}

Supervisor::~Supervisor()
{
    for (const auto& worker : workers_) {
        if (worker->process.state() != QProcess::NotRunning) {
            worker->process.kill();
            worker->process.waitForFinished(kInterruptGraceMs);
        }
    }
}

void Supervisor::Start(std::function<void()> finished)
{
    finished_ = std::move(finished);
    startNext();
    endIfAllEnded();
}

void Supervisor::startNext()
{
    std::size_t running = 0;
    for (const auto& worker : workers_)
        running += worker->started && !worker->ended ? 1 : 0;
    while (!stopping_ && running < jobs_ && nextToStart_ < workers_.size()) {
        startWorker(nextToStart_++);
        ++running;
    }
}

void Supervisor::startWorker(std::size_t i)
{
    Worker& worker = *workers_[i];
    WorkerJob job = job_;
    job.port = worker.port.comNumber ? QString::number(*worker.port.comNumber)
                                     : JsonText(worker.port.path);
    if (logPattern_)
        job.logFile = LogFileFor(*logPattern_, worker.port, workers_.size() > 1);

    QProcess& process = worker.process;
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments({QStringLiteral("--worker")});
    // Until the child has its own dispositions it runs this process's handler, which writes
    // into this process's signal pipe: a Ctrl+C to the group would count twice. So the stop
    // signals stay blocked from before the fork; the child ignores SIGINT from its first
    // instruction on, and unblocks SIGTERM and SIGHUP only once its own handler is in place.
    // One that comes meanwhile waits, and reaches each process once.
    process.setChildProcessModifier([] {
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
    });
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this, i] { readOutput(i); });
    QObject::connect(&process, &QProcess::readyReadStandardError,
                     [this, i] { readErrors(i, false); });
    QObject::connect(
        &process, &QProcess::finished, [this, i](int exitCode, QProcess::ExitStatus exitStatus) {
            // After a crash, Qt gives the number of the signal that ended it.
            if (exitStatus == QProcess::CrashExit)
                workerEnded(i, "was killed by signal " + std::to_string(exitCode), exitCode);
            else
                workerEnded(i, "ended with status " + std::to_string(exitCode) +
                                   " before it reported");
        });
    QObject::connect(&process, &QProcess::errorOccurred, [this, i](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            workerEnded(i, "could not start: " + TextBytes(workers_[i]->process.errorString()));
    });
    worker.started = true;
    worker.clock.start();
    const sigset_t stops = stopSignals();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &stops, &previous);
    process.start();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The job, files and all, is the child's first line of input; commands follow it.
    process.write(EncodeJob(job) + '\n');
}

void Supervisor::skipWaiting(int status, const std::string& why)
{
    stopping_ = true;
    for (; nextToStart_ < workers_.size(); ++nextToStart_) {
        Worker& worker = *workers_[nextToStart_];
        worker.ended = true;
        worker.result = resultWithout(worker.port, status, "Not started: " + why + ".");
        output_.PortFinished(nextToStart_, *worker.result);
    }
}

void Supervisor::readOutput(std::size_t index)
{
    Worker& worker = *workers_[index];
    worker.output += worker.process.readAllStandardOutput();
    for (qsizetype end = worker.output.indexOf('\n'); end >= 0; end = worker.output.indexOf('\n')) {
        const QByteArray line = worker.output.left(end);
        worker.output.remove(0, end + 1);
        const std::optional<QJsonObject> event = ParseEventLine(line);
        if (!event) {
            output_.Relay(index, line.toStdString());
            continue;
        }
        worker.bytesSent = event->value(QStringLiteral("bytesSent")).toInteger(worker.bytesSent);
        if (event->value(QLatin1String(Event::Key)).toString() == QLatin1String(Event::Result)) {
            worker.result = *event;
            output_.PortFinished(index, *event);
        } else {
            output_.PortEvent(index, *event);
        }
    }
}

void Supervisor::readErrors(std::size_t index, bool all)
{
    Worker& worker = *workers_[index];
    worker.errors += worker.process.readAllStandardError();
    for (qsizetype end = worker.errors.indexOf('\n'); end >= 0; end = worker.errors.indexOf('\n')) {
        output_.Relay(index, worker.errors.left(end).toStdString());
        worker.errors.remove(0, end + 1);
    }
    if (all && !worker.errors.isEmpty()) {
        output_.Relay(index, worker.errors.toStdString());
        worker.errors.clear();
    }
}

void Supervisor::workerEnded(std::size_t index, const std::string& why, std::optional<int> signal)
{
    Worker& worker = *workers_[index];
    if (worker.ended)
        return;
    worker.ended = true;
    readOutput(index);
    readErrors(index, true);
    if (!worker.result) {
        PortResult result;
        result.port = JsonText(worker.port.Label());
        result.device = JsonText(worker.port.Device().value_or(worker.port.Label()));
        result.status = interruptStatus_ != 0 ? interruptStatus_ : ExitStatus::ProgramError;
        result.message =
            JsonText("The upload process for " + worker.port.Label() + " " + why + ".");
        result.elapsedMs = worker.clock.elapsed();
        result.bytesSent = worker.bytesSent;
        result.signal = signal;
        worker.result = ResultEvent(result);
        output_.PortFinished(index, *worker.result);
    }
    startNext();
    endIfAllEnded();
}

void Supervisor::endIfAllEnded()
{
    for (const auto& worker : workers_) {
        if (!worker->ended)
            return;
    }
    killTimer_.stop();
    if (finished_) {
        // Once only, whichever way the last port ended.
        auto finished = std::move(finished_);
        finished_ = nullptr;
        finished();
    }
}

void Supervisor::tellWorkers(const char* command)
{
    const QByteArray line = QByteArray(command) + '\n';
    // A child counts as Starting until this loop has handled its start notification; what is
    // written meanwhile waits in its input, which it reads once it runs.
    for (const auto& worker : workers_) {
        if (worker->started && !worker->ended && worker->process.state() != QProcess::NotRunning)
            worker->process.write(line);
    }
}

void Supervisor::signalled(int signalNumber)
{
    if (signalNumber == SIGINT && ++interrupts_ == 1) {
        output_.Note("Ctrl+C: stopping before the next record. Press Ctrl+C again to stop at "
                     "once.");
        tellWorkers(Command::Abort);
        skipWaiting(ExitStatus::Aborted, "stopped by Ctrl+C");
        endIfAllEnded();
        return;
    }
    if (interruptStatus_ != 0)
        return;
    const char* command = Command::Interrupt;
    interruptStatus_ = ExitStatus::Interrupted;
    if (signalNumber == SIGTERM) {
        command = Command::Terminate;
        interruptStatus_ = ExitStatus::Terminated;
    } else if (signalNumber == SIGHUP) {
        command = Command::HangUp;
        interruptStatus_ = ExitStatus::HungUp;
    }
    tellWorkers(command);
    skipWaiting(interruptStatus_, "the command was stopped");
    killTimer_.start(kInterruptGraceMs);
    endIfAllEnded();
}

std::vector<QJsonObject> Supervisor::Results() const
{
    std::vector<QJsonObject> results;
    for (const auto& worker : workers_)
        results.push_back(worker->result.value_or(QJsonObject()));
    return results;
}

int Supervisor::Status() const
{
    if (interruptStatus_ != 0)
        return interruptStatus_;
    int status = ExitStatus::Success;
    for (const auto& worker : workers_) {
        if (worker->result)
            status = std::max(status, worker->result->value(QStringLiteral("status")).toInt());
    }
    return status;
}

int RunUpload(const Options& options)
{
    // A reader that closes standard output early (`| head -1`) must not end the uploads: the
    // output stops, the workers go on, and the exit status still tells how they went.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<PortTarget> ports;
    std::vector<std::string> labels;
    for (const QString& text : options.ports) {
        QString error;
        std::optional<PortTarget> port = ParsePortTarget(text, &error);
        if (!port) {
            std::fprintf(stderr, "vandrel-upload: %s\n", TextBytes(error).c_str());
            return ExitStatus::Usage;
        }
        labels.push_back(port->Label());
        ports.push_back(std::move(*port));
    }
    if (const auto same = SameDevice(ports)) {
        std::fprintf(stderr, "vandrel-upload: %s and %s are the same device\n", same->first.c_str(),
                     same->second.c_str());
        return ExitStatus::Usage;
    }

    const UploadPlan plan = MakeUploadPlan(options);
    if (!plan.error.empty()) {
        // Nothing to upload on any port, so none is opened: the message once, and the result
        // of each port.
        std::fprintf(stderr, "%s\n", plan.error.c_str());
        std::vector<QJsonObject> results;
        for (const PortTarget& port : ports)
            results.push_back(resultWithout(port, ExitStatus::FileProblem, plan.error));
        ProgressOutput(ProgressOutput::Style::Quiet, options.json, labels).PrintResults(results);
        return ExitStatus::FileProblem;
    }

    ProgressOutput output(ProgressOutput::StyleFor(options.quiet, options.json), options.json,
                          labels);

    WorkerJob job;
    job.baud = options.baud;
    job.steps = plan.steps;
    Supervisor supervisor(std::move(ports), job, options.logFile, options.jobs, output);
    QEventLoop loop;
    bool done = false;
    supervisor.Start([&] {
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
    output.PrintResults(supervisor.Results());
    return supervisor.Status();
}

} // namespace vandrel::uploader
