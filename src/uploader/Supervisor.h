#pragma once

#include "platform/EventLoop.h"
#include "platform/Process.h"
#include "uploader/Options.h"
#include "uploader/PortTarget.h"
#include "uploader/ProgressOutput.h"
#include "uploader/WorkerProtocol.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::uploader {

// Programs several Pods at once: one child process per port, this program again with the
// hidden --worker option. The upload engine waits by pumping its thread's event loop, so two
// uploads cannot share a thread; in processes of their own, a port that fails, stalls or
// crashes leaves the others as they were. The parent only reads their progress, draws it and
// passes Ctrl+C on. At most `jobs` children run at once; the other ports wait their turn, in
// the order given.
//
// Ctrl+C reaches every process of the terminal's foreground group, the children too: they
// ignore it, and the parent counts it once. The first asks each child to stop: at once in any
// wait but the records', which stop before their next record; the second to send ESC and end
// at once, with status 130. SIGTERM does the same as
// the second, with status 143, and SIGHUP (the terminal hung up) with status 129. Ports still
// waiting their turn then do not begin.
class Supervisor
{
public:
    Supervisor(EventLoop& loop, std::vector<PortTarget> ports, const WorkerJob& job,
               std::optional<std::string> logPattern, int jobs, ProgressOutput& output);
    ~Supervisor();

    Supervisor(const Supervisor&) = delete;
    Supervisor& operator=(const Supervisor&) = delete;

    // Runs as each port's result has come, before it is shown: it may raise the status (a
    // record that could not be written).
    using ResultHook =
        std::function<void(PortResult& result, const std::optional<std::string>& log)>;
    void OnPortFinished(ResultHook hook) { portFinished_ = std::move(hook); }

    // Starts the workers; `finished` runs once all of them have ended.
    void Start(std::function<void()> finished);
    // A request to end from outside (Ctrl+C, SIGTERM, SIGHUP; on Windows the console's events
    // by the same numbers).
    void EndRequested(int signalNumber);
    // At a station with --station=enter: the operator's Enter, for every port waiting for its
    // next Pod; the end of the input stops the station as the first Ctrl+C does.
    void NextPod();
    void InputEnded();

    // At a station: what each port's Pods came to.
    std::vector<StationCounts> Counts() const;

    // One result per port, in the order of the ports.
    std::vector<PortResult> Results() const;
    // The highest of the ports' statuses, or the interruption's.
    int Status() const;

private:
    struct Worker
    {
        PortTarget port;
        std::unique_ptr<Process> process;
        std::string output;
        std::string errors;
        std::optional<PortResult> result;
        bool started = false;
        bool ended = false;
        // Killed here, for not having ended within the grace after the request to stop at once.
        bool killed = false;
        // Since the start, and the bytes sent as of the last event: what is known of a child
        // that dies without its result.
        std::int64_t startedAt = 0;
        std::string startedAtUtc;
        std::optional<std::string> logFile;
        StationCounts counts;
        int pods = 0;
        std::int64_t bytesSent = 0;
    };

    void startNext();
    void startWorker(std::size_t index);
    // Ports that have not begun when the run is stopped end here, without a process.
    void skipWaiting(int status, const std::string& why);
    void readOutput(std::size_t index, std::string_view bytes);
    void readErrors(std::size_t index, std::string_view bytes, bool all);
    void workerEnded(std::size_t index, const std::string& why, std::optional<int> signal = {});
    void endIfAllEnded();
    void finishPort(std::size_t index, PortResult result);
    void podFinished(std::size_t index, PortResult result);
    void tellWorkers(const char* command);

    EventLoop& loop_;
    std::vector<std::unique_ptr<Worker>> workers_;
    WorkerJob job_;
    std::optional<std::string> logPattern_;
    std::size_t jobs_;
    std::size_t nextToStart_ = 0;
    bool stopping_ = false;
    ProgressOutput& output_;
    std::function<void()> finished_;
    ResultHook portFinished_;
    int interrupts_ = 0;
    int interruptStatus_ = 0;
    // What asked to stop at once, for the report of a worker killed for not stopping.
    std::string interruptCause_;
    std::unique_ptr<EventTimer> killTimer_;
};

// The uploads of the command line: the ports, the plan, the workers, the output. Returns the
// exit status.
int RunUpload(const Options& options);

} // namespace vandrel::uploader
