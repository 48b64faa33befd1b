#pragma once

#include "uploader/Options.h"
#include "uploader/UploadPlan.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::uploader {

// How the command talks to the process that uploads to one port. The parent starts one child
// per port with the hidden option --worker and writes the job below as JSON, one line, to its
// standard input: the firmware files go with it, read once by the parent, so every port uploads
// the very bytes that were checked. The child writes its progress to standard output, one JSON
// object per line, each with an "event" and the bytes sent so far ("bytesSent"):
//
//   {"event":"device","device":"/dev/ttyUSB0"}      the port's device, before connecting
//   {"event":"connected"}
//   {"event":"step","index":1,"count":3,"file":"...","highBoot":true}
//   {"event":"phase","phase":"records"}             wake-up, version, records, checksum,
//                                                   start, burn
//   {"event":"upload","percent":42}                 the upload bar, when it moves
//   {"event":"burn","steps":61}                     the burn bar (of 122), when it moves
//   {"event":"result", ...}                         the port's result (see UploadWorker),
//                                                   always the last line
//
// After the job, the child reads commands from standard input, one a line: "abort" (the first
// Ctrl+C: stop before the next record), "interrupt" (the second: ESC now, and end with status
// 130), "terminate" (SIGTERM: the same with status 143) and "hangup" (SIGHUP: the same with
// status 129). The end of its input counts as "abort": the parent has gone.
//
// Texts of the program are bytes (file names need not be UTF-8): between parent and child each
// byte travels as the one character of that code (see JsonText), so nothing is lost on the way.
struct WorkerJob
{
    // The port as the user gave it.
    QString port;
    int baud = Options::kDefaultBaud;
    std::vector<UploadStep> steps;
    std::optional<std::string> logFile;
};

// One line of JSON, without the line end.
QByteArray EncodeJob(const WorkerJob& job);
std::optional<WorkerJob> DecodeJob(const QByteArray& text);

namespace Event {
inline constexpr const char* Key = "event";
inline constexpr const char* Device = "device";
inline constexpr const char* Connected = "connected";
inline constexpr const char* Step = "step";
inline constexpr const char* Phase = "phase";
inline constexpr const char* Upload = "upload";
inline constexpr const char* Burn = "burn";
inline constexpr const char* Result = "result";
} // namespace Event

namespace Command {
inline constexpr const char* Abort = "abort";
inline constexpr const char* Interrupt = "interrupt";
inline constexpr const char* Terminate = "terminate";
inline constexpr const char* HangUp = "hangup";
} // namespace Command

// The fields of a port's result event (see UploadWorker.h). The parent makes one itself for a
// port whose child never reported or never began; that one has no baud.
struct PortResult
{
    QString port;
    QString device;
    std::optional<int> baud;
    int status = 0;
    QJsonValue kind;
    QJsonValue code;
    QString message;
    qint64 elapsedMs = 0;
    qint64 bytesSent = 0;
    QJsonValue dataSum;
    QJsonObject phases;
    QJsonArray uploads;
    // Why the log could not be written, if it could not.
    QString logProblem;
    // The signal that killed the port's process, if one did.
    std::optional<int> signal;
};

QJsonObject ResultEvent(const PortResult& result);

// One line of the child's output.
QByteArray EventLine(const QJsonObject& event);
// The event of one line, or nothing when the line is not one.
std::optional<QJsonObject> ParseEventLine(const QByteArray& line);

// Text of the program (file names, messages, which are bytes) into JSON and back, losslessly:
// byte n is the character of code n.
QString JsonText(const std::string& bytes);
std::string TextBytes(const QString& text);
// A result as the user gets it with --json: its texts as UTF-8, where a byte sequence that is
// not UTF-8 shows as U+FFFD.
QJsonObject ForDisplay(const QJsonObject& result);

} // namespace vandrel::uploader
