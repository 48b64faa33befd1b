#include "uploader/Supervisor.h"

#include "common/ByteText.h"
#include "common/Errors.h"
#include "platform/Console.h"
#include "platform/PlatformServices.h"
#include "platform/Signals.h"
#include "uploader/ExitStatus.h"
#include "uploader/PortList.h"
#include "uploader/PreflightCheck.h"
#include "uploader/ProductionRecord.h"
#include "uploader/UploadPlan.h"

#include <algorithm>
#include <cstdio>

namespace vandrel::uploader {

namespace {

// Long enough for a child to put its ESC on the line and report; a child still there after it
// is stuck and is killed.
constexpr int kInterruptGraceMs = 2000;

// The device a result names: where the port leads, or its label when it leads nowhere that
// can be named (no such USB adapter, a devices.ini that cannot be read).
std::string deviceOrLabel(const PortTarget& port)
{
    try {
        return port.Device().value_or(port.Label());
    } catch (const FileError&) {
        return port.Label();
    }
}

PortResult resultWithout(const PortTarget& port, int status, PortEnding ending,
                         const std::string& message, const std::vector<UploadStep>& steps = {})
{
    PortResult result;
    result.startedAt = UtcTimestamp();
    result.files = DigestsOf(steps);
    result.port = port.Label();
    result.device = deviceOrLabel(port);
    result.status = status;
    result.ending = ending;
    result.message = message;
    return result;
}

} // namespace

Supervisor::Supervisor(EventLoop& loop, std::vector<PortTarget> ports, const WorkerJob& job,
                       std::optional<std::string> logPattern, int jobs, ProgressOutput& output)
    : loop_(loop), job_(job), logPattern_(std::move(logPattern)),
      jobs_(static_cast<std::size_t>(jobs)), output_(output)
{
    for (PortTarget& port : ports) {
        auto worker = std::make_unique<Worker>();
        worker->port = std::move(port);
        workers_.push_back(std::move(worker));
    }
    killTimer_ = loop_.CreateTimer([this] {
        for (const auto& worker : workers_) {
            if (worker->started && !worker->ended) {
                worker->killed = true;
                worker->process->Kill();
            }
        }
    });
    killTimer_->SetSingleShot(true);
}

Supervisor::~Supervisor() = default;

void Supervisor::Start(std::function<void()> finished)
{
    // Stored before any child starts: a start that fails ends its port inside startNext, and the
    // last such end already needs the callback.
    finished_ = std::move(finished);
    startNext();
    // With an empty list of ports no worker ever ends, and this call reports the finish.
    endIfAllEnded();
}

// Called at the start and after a port ends. With 2 jobs and five ports, ports 0 and 1 start
// first; when port 0 ends, one is left running and port 2 starts.
void Supervisor::startNext()
{
    std::size_t running = 0;
    for (const auto& worker : workers_)
        running += worker->started && !worker->ended ? 1 : 0;
    while (!stopping_ && running < jobs_ && nextToStart_ < workers_.size()) {
        // The index moves on before startWorker runs, because a failed start comes back into
        // startNext through workerEnded and would otherwise start the same port again.
        startWorker(nextToStart_++);
        ++running;
    }
}

void Supervisor::startWorker(std::size_t i)
{
    Worker& worker = *workers_[i];
    WorkerJob job = job_;
    job.port = worker.port;
    if (logPattern_)
        job.logFile = LogFileFor(*logPattern_, worker.port, workers_.size() > 1);
    worker.logFile = job.logFile;

    worker.process = std::make_unique<Process>(loop_);
    worker.process->OnOutput([this, i](std::string_view bytes) { readOutput(i, bytes); });
    worker.process->OnErrorOutput(
        [this, i](std::string_view bytes) { readErrors(i, bytes, false); });
    worker.process->OnFinished([this, i](const ProcessEnd& end) {
        if (workers_[i]->killed)
            workerEnded(i,
                        "was stopped by " + interruptCause_ + ": it had not ended " +
                            std::to_string(kInterruptGraceMs / 1000) + " s after it",
                        end.signal != 0 ? std::optional<int>(end.signal) : std::nullopt);
        else if (end.signal != 0)
            workerEnded(i, "was killed by signal " + std::to_string(end.signal), end.signal);
        else if (end.crashed)
            workerEnded(i, "was killed (code " + std::to_string(end.exitCode) + ")");
        else
            workerEnded(i, "ended with status " + std::to_string(end.exitCode) +
                               " before it reported");
    });

    Process::Options options;
    options.program = ProgramPath();
    options.arguments = {"--worker"};
    // Ctrl+C is counted here once for all ports, so the child ignores it. Until the child has
    // its own handlers it would run this process's, which write into this process's pipe:
    // the stop signals stay blocked from before the fork, and the child unblocks SIGTERM and
    // SIGHUP once its handler is in place. One that comes meanwhile waits, and reaches each
    // process once.
    options.ignoredSignals = {EndSignal::Interrupt};
    options.blockedDuringStart = {EndSignal::Interrupt, EndSignal::Terminate, EndSignal::Hangup};
    options.unblockAllSignals = false;

    worker.started = true;
    worker.startedAt = MonotonicMs();
    worker.startedAtUtc = UtcTimestamp();
    std::string error;
    if (!worker.process->Start(options, error)) {
        workerEnded(i, "could not start: " + error);
        return;
    }
    // The job's line comes first, then its files (held once here for every child), then the
    // commands.
    worker.process->Write(EncodeJob(job) + '\n');
    for (const UploadStep& step : job.steps)
        worker.process->Write(step.text);
}

void Supervisor::skipWaiting(int status, const std::string& why)
{
    stopping_ = true;
    for (; nextToStart_ < workers_.size(); ++nextToStart_) {
        Worker& worker = *workers_[nextToStart_];
        worker.ended = true;
        finishPort(nextToStart_, resultWithout(worker.port, status, PortEnding::NotStarted,
                                               "Not started: " + why + ".", job_.steps));
    }
}

void Supervisor::readOutput(std::size_t index, std::string_view bytes)
{
    Worker& worker = *workers_[index];
    worker.output += bytes;
    for (std::size_t end = worker.output.find('\n'); end != std::string::npos;
         end = worker.output.find('\n')) {
        const std::string line = worker.output.substr(0, end);
        worker.output.erase(0, end + 1);
        const std::optional<Json> event = ParseEventLine(line);
        if (!event) {
            output_.Relay(index, line);
            continue;
        }
        worker.bytesSent = event->value("bytesSent", worker.bytesSent);
        if (event->value(Event::Key, std::string()) == Event::Pod) {
            if (std::optional<PortResult> result = DecodeResult(*event, Event::Pod))
                podFinished(index, std::move(*result));
        } else if (event->value(Event::Key, std::string()) == Event::Result) {
            // One that cannot be read counts as none: the port ends as a child that never
            // reported.
            if (std::optional<PortResult> result = DecodeResult(*event))
                finishPort(index, std::move(*result));
        } else {
            output_.PortEvent(index, *event);
        }
    }
}

void Supervisor::readErrors(std::size_t index, std::string_view bytes, bool all)
{
    Worker& worker = *workers_[index];
    worker.errors += bytes;
    for (std::size_t end = worker.errors.find('\n'); end != std::string::npos;
         end = worker.errors.find('\n')) {
        output_.Relay(index, worker.errors.substr(0, end));
        worker.errors.erase(0, end + 1);
    }
    // With `all`, at the end of the process, a last line without a newline is passed on too; no
    // later bytes will complete it.
    if (all && !worker.errors.empty()) {
        output_.Relay(index, worker.errors);
        worker.errors.clear();
    }
}

void Supervisor::workerEnded(std::size_t index, const std::string& why, std::optional<int> signal)
{
    Worker& worker = *workers_[index];
    if (worker.ended)
        return;
    worker.ended = true;
    readOutput(index, {});
    readErrors(index, {}, true);
    if (!worker.result) {
        PortResult result;
        result.port = worker.port.Label();
        result.device = deviceOrLabel(worker.port);
        result.status = interruptStatus_ != 0 ? interruptStatus_ : ExitStatus::ProgramError;
        result.ending = PortEnding::ProcessLost;
        result.startedAt = worker.startedAtUtc;
        result.files = DigestsOf(job_.steps);
        result.message = "The upload process for " + worker.port.Label() + " " + why + ".";
        result.elapsedMs = MonotonicMs() - worker.startedAt;
        result.bytesSent = worker.bytesSent;
        result.signal = signal;
        finishPort(index, std::move(result));
    }
    startNext();
    endIfAllEnded();
}

void Supervisor::podFinished(std::size_t index, PortResult result)
{
    Worker& worker = *workers_[index];
    if (portFinished_)
        portFinished_(result, worker.logFile);
    StationCounts& counts = worker.counts;
    // A warning burned the image all the same.
    if (result.status == ExitStatus::Success || result.status == ExitStatus::Warning)
        ++counts.programmed;
    else
        ++counts.failed, ++counts.failures[ResultWords(result)];
    counts.worstStatus = std::max(counts.worstStatus, result.status);
    output_.PodFinished(index, result, ++worker.pods);
}

void Supervisor::NextPod()
{
    tellWorkers(Command::Next);
}

void Supervisor::InputEnded()
{
    if (interrupts_ > 0)
        return;
    ++interrupts_;
    output_.Note("the input has ended: stopping after the Pod under way.");
    tellWorkers(Command::Abort);
    skipWaiting(ExitStatus::Aborted, "the input has ended");
    endIfAllEnded();
}

std::vector<StationCounts> Supervisor::Counts() const
{
    std::vector<StationCounts> counts;
    for (const auto& worker : workers_) {
        StationCounts port = worker->counts;
        port.port = worker->port.Label();
        counts.push_back(std::move(port));
    }
    return counts;
}

void Supervisor::finishPort(std::size_t index, PortResult result)
{
    Worker& worker = *workers_[index];
    // A station's Pods are each a result of their own; how the station ended is none.
    if (portFinished_ && job_.station == StationMode::None)
        portFinished_(result, worker.logFile);
    worker.result = std::move(result);
    output_.PortFinished(index, *worker.result);
}

void Supervisor::endIfAllEnded()
{
    for (const auto& worker : workers_) {
        if (!worker->ended)
            return;
    }
    killTimer_->Stop();
    if (finished_) {
        // Once only, whichever way the last port ended.
        auto finished = std::move(finished_);
        finished_ = nullptr;
        finished();
    }
}

void Supervisor::tellWorkers(const char* command)
{
    const std::string line = std::string(command) + '\n';
    for (const auto& worker : workers_) {
        // Ports that wait have no process to write to, hence the test of `started` first.
        if (worker->started && !worker->ended && worker->process->IsRunning())
            worker->process->Write(line);
    }
}

void Supervisor::EndRequested(int signalNumber)
{
    if (signalNumber == EndSignal::Interrupt && ++interrupts_ == 1) {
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
    interruptCause_ = "a second Ctrl+C";
    if (signalNumber == EndSignal::Terminate) {
        command = Command::Terminate;
        interruptStatus_ = ExitStatus::Terminated;
        interruptCause_ = "a request to terminate";
    } else if (signalNumber == EndSignal::Hangup) {
        command = Command::HangUp;
        interruptStatus_ = ExitStatus::HungUp;
        interruptCause_ = "the terminal's hang-up";
    }
    tellWorkers(command);
    skipWaiting(interruptStatus_, "the command was stopped");
    killTimer_->Start(kInterruptGraceMs);
    endIfAllEnded();
}

std::vector<PortResult> Supervisor::Results() const
{
    std::vector<PortResult> results;
    for (const auto& worker : workers_)
        results.push_back(worker->result.value_or(PortResult{}));
    return results;
}

int Supervisor::Status() const
{
    if (interruptStatus_ != 0)
        return interruptStatus_;
    int status = ExitStatus::Success;
    for (const auto& worker : workers_) {
        if (worker->result)
            status = std::max(status, worker->result->status);
        status = std::max(status, worker->counts.worstStatus);
    }
    return status;
}

int RunUpload(const Options& options)
{
    // A reader that closes standard output early (`| head -1`) must not end the uploads: the
    // output stops, the workers go on, and the exit status still tells how they went.
    IgnoreBrokenPipes();

    std::vector<PortTarget> ports;
    std::vector<std::string> labels;
    for (const std::string& text : options.ports) {
        std::string error;
        std::optional<PortTarget> port = ParsePortTarget(text, &error);
        if (!port) {
            std::fprintf(stderr, "vandrel-upload: %s\n", error.c_str());
            return ExitStatus::Usage;
        }
        labels.push_back(port->Label());
        ports.push_back(std::move(*port));
    }
    // A USB identity must name one adapter: of several, which one would be a guess.
    for (const PortTarget& port : ports) {
        if (!port.usb)
            continue;
        const std::vector<SerialPortInfo> matching = PortsOf(*port.usb, ListSerialPorts());
        if (matching.size() > 1) {
            std::string list;
            for (const SerialPortInfo& info : matching)
                list += "\n  " + info.device + " (serial number " +
                        (info.serialNumber.empty() ? std::string("none") : info.serialNumber) + ")";
            std::fprintf(stderr,
                         "vandrel-upload: %s matches %zu serial ports: add the serial number "
                         "(usb:VID:PID:SERIAL)%s\n",
                         port.Label().c_str(), matching.size(), list.c_str());
            return ExitStatus::Usage;
        }
    }
    // A COM number leads where devices.ini says: a map that cannot be read is a file problem,
    // reported before anything is opened, as any port could be the wrong one.
    if (std::any_of(ports.begin(), ports.end(), [](const PortTarget& p) { return p.comNumber; })) {
        if (std::string error; !CheckDeviceMap(error)) {
            std::fprintf(stderr, "vandrel-upload: %s\n", PrintableText(error).c_str());
            std::vector<PortResult> results;
            for (const PortTarget& port : ports)
                results.push_back(
                    resultWithout(port, ExitStatus::FileProblem, PortEnding::FileProblem, error));
            ProgressOutput(ProgressOutput::Style::Quiet, options.json, labels, Platform().Loop())
                .PrintResults(results);
            return ExitStatus::FileProblem;
        }
    }
    if (const auto same = SameDevice(ports)) {
        std::fprintf(stderr, "vandrel-upload: %s and %s are the same device\n", same->first.c_str(),
                     same->second.c_str());
        return ExitStatus::Usage;
    }

    EventLoop& loop = Platform().Loop();
    const bool identify = options.mode == Options::Mode::Identify;
    const UploadPlan plan = identify ? UploadPlan{} : MakeUploadPlan(options);
    if (!plan.error.empty()) {
        // Nothing to upload on any port, so none is opened: the message once (after what the
        // check found), and the result of each port.
        if (plan.check)
            PrintFindings(stderr, plan.checkedFile, *plan.check);
        std::fprintf(stderr, "%s\n", plan.error.c_str());
        std::vector<PortResult> results;
        for (const PortTarget& port : ports)
            results.push_back(
                resultWithout(port, ExitStatus::FileProblem, PortEnding::FileProblem, plan.error));
        ProgressOutput(ProgressOutput::Style::Quiet, options.json, labels, loop)
            .PrintResults(results);
        return ExitStatus::FileProblem;
    }

    const bool station = options.station != StationMode::None;
    // A station's PASS and FAIL lines go between the progress lines, not under lines redrawn
    // in place.
    ProgressOutput::Style style = ProgressOutput::StyleFor(options.quiet, options.json);
    if (station && style == ProgressOutput::Style::Terminal)
        style = ProgressOutput::Style::Lines;
    ProgressOutput output(style, options.json, labels, loop);
    output.ShowStation(options.station);
    output.ShowIdentities(identify);

    WorkerJob job;
    job.baud = options.baud;
    job.steps = plan.steps;
    job.retries = options.retries;
    job.line = options.line;
    job.identify = identify;
    job.station = options.station;
    // Quiet and JSON output stay as they are.
    job.verbosity = options.quiet || options.json ? 0 : options.verbosity;
    Supervisor supervisor(loop, std::move(ports), job, options.logFile, options.jobs, output);
    if (options.recordFile) {
        supervisor.OnPortFinished([&](PortResult& result, const std::optional<std::string>& log) {
            std::string error;
            if (!AppendRecordLine(*options.recordFile, RecordLine(result, UtcTimestamp(), log),
                                  error)) {
                // The Pod is as the result says; only its line in the record is missing.
                output.Note("the record " + PrintableText(*options.recordFile) +
                            " could not be written: " + error);
                result.status = std::max(result.status, ExitStatus::Warning);
            }
        });
    }
    const std::unique_ptr<EventWatch> endRequests = WatchEndRequests(
        loop, [&supervisor](int signalNumber) { supervisor.EndRequested(signalNumber); });
    // The operator's Enter, a line on standard input, for --station=enter.
    std::unique_ptr<EventWatch> enter;
    std::string typed;
    if (options.station == StationMode::Enter) {
        enter = StandardInput::Watch(loop, [&](std::string_view bytes) {
            if (bytes.empty()) {
                supervisor.InputEnded();
                return;
            }
            typed.append(bytes);
            for (std::size_t end = typed.find('\n'); end != std::string::npos;
                 end = typed.find('\n')) {
                typed.erase(0, end + 1);
                supervisor.NextPod();
            }
        });
    }
    bool done = false;
    supervisor.Start([&] {
        done = true;
        loop.Quit();
    });
    if (!done)
        loop.Run();
    if (station) {
        output.PrintCounts(supervisor.Counts());
    } else {
        output.PrintResults(supervisor.Results());
    }
    return supervisor.Status();
}

} // namespace vandrel::uploader
