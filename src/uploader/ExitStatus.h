#pragma once

#include "upload/UploadReport.h"

#include <optional>
#include <string>
#include <string_view>

namespace vandrel::uploader {

// What the command tells the shell. With several ports the command ends with the highest of
// the ports' statuses: a higher number is the worse news, from a warning to a Pod that never
// answered to a file that no Pod would take.
namespace ExitStatus {
inline constexpr int Success = 0;
// The Pod burned the image, but the file has lines after the end record.
inline constexpr int Warning = 1;
// The program found the conversation wrong (the engine's errors, a reply it cannot read).
inline constexpr int ProgramError = 2;
// The Pod reported an error of its own.
inline constexpr int PodError = 3;
// Ctrl+C: the upload stopped before a record.
inline constexpr int Aborted = 4;
// The port could not be opened.
inline constexpr int NoConnection = 5;
// The firmware or the bootstrap configuration: missing, unreadable or refused by the upload.
inline constexpr int FileProblem = 6;
inline constexpr int Usage = 64;
// A second Ctrl+C, SIGTERM or SIGHUP (the terminal hung up): ESC went out and the command
// stopped at once. 128 + the signal's number, as a shell reports a program the signal ended.
inline constexpr int HungUp = 129;
inline constexpr int Interrupted = 130;
inline constexpr int Terminated = 143;
} // namespace ExitStatus

// How the message of an upload whose device failed under it begins (status ProgramError).
inline constexpr std::string_view kConnectionLostText = "Lost the connection: ";

// The status of an upload that ended with a report.
int StatusOf(const UploadOutcome& outcome);

// A word for each status, as --json gives it ("success", "pod-error", ...).
std::string ResultName(int status);

// The outcome in a few words, for the table of results ("checksum error", "no program mode",
// "Pod error 7F"): the names the message boxes' captions give them, where those say what
// happened.
std::string OutcomeWords(const UploadOutcome& outcome);

// The outcome that a result's kind and code stand for (UploadOutcome::Kind and Code); none for
// numbers that no outcome has.
std::optional<UploadOutcome> OutcomeOf(int kind, int code);

// What to try after an unsuccessful outcome, in one line (power and program mode, baud rate,
// wiring, the Pod's version, the file); empty when there is nothing to try (success, abort).
std::string HintFor(const UploadOutcome& outcome);

} // namespace vandrel::uploader
