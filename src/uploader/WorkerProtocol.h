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
// per port with the hidden option --worker JOB, JOB being the job below as JSON. The child
// writes its progress to standard output, one JSON object per line, each with an "event":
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
// and reads commands from standard input, one a line: "abort" (the first Ctrl+C: stop before
// the next record), "interrupt" (the second: ESC now, and end with status 130) and "terminate"
// (SIGTERM: the same with status 143). The end of its input counts as "abort": the parent has
// gone.
struct WorkerJob
{
    // The port as the user gave it.
    QString port;
    int baud = Options::kDefaultBaud;
    std::vector<UploadStep> steps;
    std::optional<std::string> logFile;
};

QString EncodeJob(const WorkerJob& job);
std::optional<WorkerJob> DecodeJob(const QString& text);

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
};

QJsonObject ResultEvent(const PortResult& result);

// One line of the child's output.
QByteArray EventLine(const QJsonObject& event);
// The event of one line, or nothing when the line is not one.
std::optional<QJsonObject> ParseEventLine(const QByteArray& line);

// Text of the program (file names, messages, which are bytes) into JSON and back.
QString JsonText(const std::string& bytes);
std::string TextBytes(const QString& text);

} // namespace vandrel::uploader
