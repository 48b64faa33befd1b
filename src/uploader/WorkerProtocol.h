#pragma once

#include "upload/UploadEngine.h"
#include "upload/UploadInterfaces.h"
#include "upload/UploadReport.h"
#include "uploader/Options.h"
#include "uploader/PortTarget.h"
#include "uploader/UploadPlan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::uploader {

using Json = nlohmann::json;

// How the command talks to the process that uploads to one port. The parent starts one child
// per port with the hidden option --worker and writes the job below to its standard input: a
// line of JSON with each file's name and size, then each file's bytes as they are, one after
// the other. The files go with the job, read once by the parent, so every port uploads the very
// bytes that were checked; they go unescaped, so that neither side holds the file more than
// once or twice over however it is made (a file of blank lines would take twice its size as
// JSON text, and more again to parse). The child writes its progress to standard output, one JSON
// object per line, each with an "event" and the bytes sent so far ("bytesSent"):
//
//   {"event":"device","device":"/dev/ttyUSB0"}      the port's device, before connecting
//   {"event":"connected"}
//   {"event":"step","index":1,"count":3,"file":"...","highBoot":true}
//   {"event":"phase","phase":"records"}             wake-up, version, records, checksum,
//                                                   start, burn
//   {"event":"upload","percent":42}                 the upload bar, when it moves
//   {"event":"burn","steps":61}                     the burn bar (of 122), when it moves
//   {"event":"retry","what":"wake-up","attempt":1,"of":3}   --retries tries again
//   {"event":"warning","text":"..."}                told on standard error as it happens
//   {"event":"result", ...}                         the port's result (PortResult),
//                                                   always the last line
//
// After the job and its files, the child reads commands from standard input, one a line: "abort"
// (the first Ctrl+C: stop before the next record), "interrupt" (the second: ESC now, and end with
// status 130), "terminate" (SIGTERM: the same with status 143) and "hangup" (SIGHUP: the same with
// status 129). The end of its input counts as "abort": the parent has gone.
//
// Texts of the program are bytes (file names need not be UTF-8): between parent and child each
// byte travels as the one character of that code (see JsonText), so nothing is lost on the way.
struct WorkerJob
{
    // The port, parsed once by the parent: the child opens what it names without reading the
    // user's text again.
    PortTarget port;
    int baud = Options::kDefaultBaud;
    std::vector<UploadStep> steps;
    std::optional<std::string> logFile;
    // How often a failed connect, wake-up or version query is tried again.
    int retries = 0;
    // The port's line settings given on the command line.
    LineOverrides line;
    // Only the wake-up and the version query, then ESC (--identify); the job has no steps.
    bool identify = false;
    // Pod after Pod until Ctrl+C (--station): each found by the wake-up's first probe, or
    // after the parent's "next" (the operator's Enter).
    StationMode station = StationMode::None;
    // -v: the wire on standard error as the log writes it; -vv: also the engine's phases and
    // waits.
    int verbosity = 0;
};

// The job's line of JSON, without the line end; the steps' texts follow it, each `size` bytes.
std::string EncodeJob(const WorkerJob& job);
// The job of that line, its steps without their texts; `sizes` the size of each step's text.
std::optional<WorkerJob> DecodeJob(std::string_view text, std::vector<std::size_t>& sizes);

// The tenths of the two bars, at which the supervisor writes a progress line when its output is
// not a terminal.
inline int UploadDecile(int percent)
{
    return std::clamp(percent, 0, 100) / 10;
}
inline int BurnDecile(int steps)
{
    return std::clamp(steps, 0, UploadEngine::kBurnBarMax) * 10 / UploadEngine::kBurnBarMax;
}
// How often the supervisor redraws a bar on a terminal, and so how often a bar's position is worth
// sending to it between two tenths.
inline constexpr int kProgressRedrawMs = 200;

namespace Event {
inline constexpr const char* Key = "event";
inline constexpr const char* Device = "device";
inline constexpr const char* Connected = "connected";
inline constexpr const char* Step = "step";
inline constexpr const char* Phase = "phase";
inline constexpr const char* Upload = "upload";
inline constexpr const char* Burn = "burn";
inline constexpr const char* Retry = "retry";
// A warning the port's user must see as it happens: the log cannot be written, a server refused
// to set the frame ({"event":"warning","text":"..."}).
inline constexpr const char* Warning = "warning";
inline constexpr const char* Result = "result";
// At a station: waiting for the next Pod ({"event":"waiting"}), and each Pod's result, as a
// result event of that name.
inline constexpr const char* Waiting = "waiting";
inline constexpr const char* Pod = "pod";
} // namespace Event

namespace Command {
inline constexpr const char* Abort = "abort";
inline constexpr const char* Interrupt = "interrupt";
inline constexpr const char* Terminate = "terminate";
inline constexpr const char* HangUp = "hangup";
// At a station with --station=enter: the operator pressed Enter, the next Pod is in.
inline constexpr const char* Next = "next";
} // namespace Command

// How a port's uploads ended, for every ending that the front ends tell apart: the table's
// words come from this (and from the outcome), never from the message's text.
enum class PortEnding
{
    // The outcome says how (PortResult::outcome, success included): the engine's report, or
    // Ctrl+C before a record, which ends an upload as the engine's own abort does.
    Outcome,
    // The port could not be opened, or its server let go before the conversation began.
    NoConnection,
    // The device failed under the conversation.
    ConnectionLost,
    // The port sent more than any Pod says, and was let go.
    Flooded,
    // A file could not be read or taken, before or without an outcome.
    FileProblem,
    // The conversation went wrong in a way that is no outcome of the engine's (a reply that
    // cannot be read, an error of the program).
    ProgramError,
    // The second Ctrl+C, SIGTERM or SIGHUP: ESC went out and the port stopped at once.
    Interrupted,
    // The port's process ended without its result (killed, crashed, never started).
    ProcessLost,
    // The port waited its turn when the run was stopped.
    NotStarted,
};

// The word for an ending, as the result's "ending" gives it; and back.
const char* PortEndingName(PortEnding ending);
std::optional<PortEnding> PortEndingNamed(std::string_view name);

// Milliseconds spent connecting and in each phase an upload reached (the phases it never
// reached have none).
struct PhaseDurations
{
    std::optional<std::int64_t> connect;
    std::array<std::optional<std::int64_t>, static_cast<std::size_t>(UploadPhase::Burn) + 1>
        phases{};

    friend bool operator==(const PhaseDurations&, const PhaseDurations&) = default;
};

// What a Pod said of itself (--identify): its version reply, the transfer mode an upload would
// take, and the milliseconds from the wake-up's first send to the version reply.
struct PodIdentity
{
    std::uint8_t version = 0;
    bool perByte = false;
    std::int64_t answerMs = 0;

    friend bool operator==(const PodIdentity&, const PodIdentity&) = default;
};

// A file of the job, by its bytes.
struct FileDigest
{
    std::string file;
    bool highBoot = false;
    std::uint64_t size = 0;
    std::string sha256;

    friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

// The files of a job's steps.
std::vector<FileDigest> DigestsOf(const std::vector<UploadStep>& steps);

// Now, in UTC as ISO 8601 to the millisecond ("2027-01-02T22:07:43.125Z").
std::string UtcTimestamp();

// What the engine made of one upload of a port's job.
struct UploadSummary
{
    std::string file;
    bool highBoot = false;
    int status = 0;
    // Which outcome the engine reported (its result and the Pod's code), if it reported one.
    std::optional<UploadOutcome> outcome;
    std::string message;
    // Once the records have begun: the transfer mode (per byte or whole lines), the Pod's
    // version reply and the data sum of the records sent.
    std::optional<bool> perByte;
    std::optional<std::uint8_t> podVersion;
    std::optional<std::uint16_t> dataSum;
    std::int64_t bytesSent = 0;
    std::int64_t elapsedMs = 0;
    PhaseDurations phases;

    friend bool operator==(const UploadSummary&, const UploadSummary&) = default;
};

// A port's result: what its child reports as its last event, or what the parent makes itself
// for a port whose child never reported or never began (that one has no baud). Texts are bytes.
// Encoded once (EncodeResult) and decoded once (DecodeResult): the front ends read the fields.
struct PortResult
{
    std::string port;
    std::string device;
    std::optional<int> baud;
    // When the port's work began (UtcTimestamp).
    std::string startedAt;
    // The files it was to upload, whether it came to them or not.
    std::vector<FileDigest> files;
    int status = 0;
    PortEnding ending = PortEnding::Outcome;
    // The last upload's outcome, when the engine set one (or the abort's, before a record).
    std::optional<UploadOutcome> outcome;
    std::string message;
    std::int64_t elapsedMs = 0;
    std::int64_t bytesSent = 0;
    // The last upload's data sum, once its records have gone out.
    std::optional<std::uint16_t> dataSum;
    // Over all uploads of the port.
    PhaseDurations phases;
    std::vector<UploadSummary> uploads;
    // Once the Pod answered the version query of --identify.
    std::optional<PodIdentity> identity;
    // Why the log could not be written, if it could not.
    std::string logProblem;
    // Why a network port's server may not have the frame asked for (it refused the com-port
    // option), if it may not.
    std::string serverWarning;
    // The signal that killed the port's process, if one did.
    std::optional<int> signal;
    // What to try after the outcome (HintFor).
    std::string hint;

    friend bool operator==(const PortResult&, const PortResult&) = default;
};

// The result event (its texts as JsonText); the one that --json shows after ForDisplay. A
// station's Pod goes as an event named Event::Pod.
Json EncodeResult(const PortResult& result, const char* name = Event::Result);
// The result of a result event (or one of that name); nothing when it is not one.
std::optional<PortResult> DecodeResult(const Json& event, const char* name = Event::Result);

// One line of the child's output, with its line end.
std::string EventLine(const Json& event);
// The event of one line, or nothing when the line is not one.
std::optional<Json> ParseEventLine(std::string_view line);

// Text of the program (file names, messages, which are bytes) into JSON and back, losslessly:
// byte n is the character of code n.
std::string JsonText(std::string_view bytes);
std::string TextBytes(std::string_view text);
// The bytes of a string field of `object` (JsonText undone); empty when there is none.
std::string StringField(const Json& object, const char* key);
// A result as the user gets it with --json: its texts as UTF-8, where a byte sequence that is
// not UTF-8 shows as U+FFFD.
Json ForDisplay(const Json& result);

} // namespace vandrel::uploader
