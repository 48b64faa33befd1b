#pragma once

#include "uploader/Options.h"
#include "uploader/UploadPlan.h"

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
//   {"event":"result", ...}                         the port's result (see UploadWorker),
//                                                   always the last line
//
// After the job and its files, the child reads commands from standard input, one a line: "abort" (the first
// Ctrl+C: stop before the next record), "interrupt" (the second: ESC now, and end with status
// 130), "terminate" (SIGTERM: the same with status 143) and "hangup" (SIGHUP: the same with
// status 129). The end of its input counts as "abort": the parent has gone.
//
// Texts of the program are bytes (file names need not be UTF-8): between parent and child each
// byte travels as the one character of that code (see JsonText), so nothing is lost on the way.
struct WorkerJob
{
    // The port as the user gave it.
    std::string port;
    int baud = Options::kDefaultBaud;
    std::vector<UploadStep> steps;
    std::optional<std::string> logFile;
    // How often a failed connect, wake-up or version query is tried again.
    int retries = 0;
    // The port's line settings given on the command line.
    LineOverrides line;
};

// The job's line of JSON, without the line end; the steps' texts follow it, each `size` bytes.
std::string EncodeJob(const WorkerJob& job);
// The job of that line, its steps without their texts; `sizes` the size of each step's text.
std::optional<WorkerJob> DecodeJob(std::string_view text, std::vector<std::size_t>& sizes);

namespace Event {
inline constexpr const char* Key = "event";
inline constexpr const char* Device = "device";
inline constexpr const char* Connected = "connected";
inline constexpr const char* Step = "step";
inline constexpr const char* Phase = "phase";
inline constexpr const char* Upload = "upload";
inline constexpr const char* Burn = "burn";
inline constexpr const char* Retry = "retry";
inline constexpr const char* Result = "result";
} // namespace Event

namespace Command {
inline constexpr const char* Abort = "abort";
inline constexpr const char* Interrupt = "interrupt";
inline constexpr const char* Terminate = "terminate";
inline constexpr const char* HangUp = "hangup";
} // namespace Command

// The fields of a port's result event (see UploadWorker.h). The parent makes one itself for a
// port whose child never reported or never began; that one has no baud. Texts are bytes.
struct PortResult
{
    std::string port;
    std::string device;
    std::optional<int> baud;
    int status = 0;
    Json kind;
    Json code;
    std::string message;
    std::int64_t elapsedMs = 0;
    std::int64_t bytesSent = 0;
    Json dataSum;
    Json phases = Json::object();
    Json uploads = Json::array();
    // Why the log could not be written, if it could not.
    std::string logProblem;
    // Why a network port's server may not have the frame asked for (it refused the com-port
    // option), if it may not.
    std::string serverWarning;
    // The signal that killed the port's process, if one did.
    std::optional<int> signal;
    // What to try after the outcome (HintFor).
    std::string hint;
};

Json ResultEvent(const PortResult& result);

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
