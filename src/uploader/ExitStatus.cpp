/*
 * Translates an upload's outcome for the command line: into an exit status, a name for that
 * status, a few words and a hint on what to try next. StatusOf narrows fifteen results to six
 * statuses, and ResultName also names statuses that no outcome leads to; OutcomeWords keeps apart
 * the results that share a status. OutcomeOf goes the other way, from kind and code back to an
 * outcome, by asking Kind() and Code() themselves, so the numbering is not repeated here.
 */
#include "uploader/ExitStatus.h"

#include "common/ByteText.h"

namespace vandrel::uploader {

int StatusOf(const UploadOutcome& outcome)
{
    switch (outcome.result) {
    case UploadResult::Success:
        return ExitStatus::Success;
    case UploadResult::ExtraCommands:
        return ExitStatus::Warning;
    case UploadResult::PodError:
        return ExitStatus::PodError;
    case UploadResult::Aborted:
        return ExitStatus::Aborted;
    // What no Pod would take: the file's fault.
    case UploadResult::NoCommands:
    case UploadResult::BadFinalLine:
        return ExitStatus::FileProblem;
    case UploadResult::BadAddress:
    case UploadResult::BadChecksum:
    case UploadResult::NoProgramMode:
    case UploadResult::NoVersion:
    case UploadResult::BurnStopped:
    case UploadResult::BurnNotStarted:
    case UploadResult::NoFinalChecksum:
    case UploadResult::NotInterpretable:
    // A link lost during the conversation counts as a program error, not as NoConnection, which
    // this function never returns.
    case UploadResult::LinkLost:
        return ExitStatus::ProgramError;
    }
    return ExitStatus::ProgramError;
}

std::string ResultName(int status)
{
    switch (status) {
    case ExitStatus::Success:
        return "success";
    case ExitStatus::Warning:
        return "warning";
    case ExitStatus::ProgramError:
        return "error";
    case ExitStatus::PodError:
        return "pod-error";
    case ExitStatus::Aborted:
        return "aborted";
    case ExitStatus::NoConnection:
        return "no-connection";
    case ExitStatus::FileProblem:
        return "file-problem";
    case ExitStatus::Usage:
        return "usage";
    // Three statuses share this name, so a name cannot always be turned back into its status.
    case ExitStatus::HungUp:
    case ExitStatus::Interrupted:
    case ExitStatus::Terminated:
        return "interrupted";
    default:
        return "status " + std::to_string(status);
    }
}

// The Pod's code is the only detail included; the expected address and the reason for a lost link
// must be taken from the outcome itself.
std::string OutcomeWords(const UploadOutcome& outcome)
{
    switch (outcome.result) {
    case UploadResult::Success:
        return "ok";
    case UploadResult::ExtraCommands:
        return "extra commands";
    case UploadResult::NoCommands:
        return "no commands";
    case UploadResult::BadAddress:
        return "address error";
    case UploadResult::BadChecksum:
        return "checksum error";
    case UploadResult::NoProgramMode:
        return "no program mode";
    case UploadResult::BadFinalLine:
        return "bad final line";
    case UploadResult::NoVersion:
        return "no version";
    case UploadResult::BurnStopped:
        return "burn stopped";
    case UploadResult::BurnNotStarted:
        return "burn not started";
    case UploadResult::NoFinalChecksum:
        return "no final checksum";
    case UploadResult::NotInterpretable:
        return "unreadable reply";
    case UploadResult::Aborted:
        return "aborted";
    case UploadResult::PodError:
        return "Pod error " + HexDigits(outcome.podCode, 2);
    case UploadResult::LinkLost:
        return "connection lost";
    }
    return "unknown outcome";
}

// Gives nothing for a pair that no outcome has, such as kind 1 with code 12. The numbers carry no
// details, so a BadAddress read back has expectedAddress 0 and a LinkLost an empty lostReason.
std::optional<UploadOutcome> OutcomeOf(int kind, int code)
{
    UploadOutcome outcome;
    // The range is tested before the code is narrowed to a byte: 256 would otherwise become 0 and
    // pass for the Pod's error 0.
    if (kind == 2 && code >= 0 && code <= 0xFF) {
        outcome.result = UploadResult::PodError;
        outcome.podCode = static_cast<std::uint8_t>(code);
        return outcome;
    }
    // The outcome whose own kind and code these are, so that every outcome reads back as
    // itself (the lost link's code 11 comes after the Pod's numbered errors).
    for (int result = 0; result <= static_cast<int>(UploadResult::LinkLost); ++result) {
        // Relies on the enumerators running from 0 without gaps and on LinkLost being the last;
        // one added after it is not found until the loop's bound moves. Kind 1 with code 3 stops
        // at enumerator 5, NoProgramMode, whose code is 5 - 2 = 3.
        outcome.result = static_cast<UploadResult>(result);
        if (outcome.result != UploadResult::PodError && outcome.Kind() == kind &&
            outcome.Code() == code)
            return outcome;
    }
    return std::nullopt;
}

std::string HintFor(const UploadOutcome& outcome)
{
    switch (outcome.result) {
    case UploadResult::Success:
    case UploadResult::Aborted:
    case UploadResult::LinkLost:
        // An empty string is how the caller learns that there is no hint.
        return {};
    case UploadResult::NoProgramMode:
        return "Is the Pod powered and on this line? Check the baud rate (-b), the wiring and the "
               "RS-485 A/B polarity; --retries tries the wake-up again.";
    case UploadResult::NoVersion:
        return "The Pod answered the wake-up but not \"V\": check the baud rate (-b) and that "
               "nothing else talks on the line; --retries tries again.";
    case UploadResult::BadAddress:
    case UploadResult::NotInterpretable:
    case UploadResult::NoFinalChecksum:
        return "Replies were lost or garbled: check the wiring, the A/B polarity and the "
               "termination, or try a lower baud rate.";
    case UploadResult::BadChecksum:
        return "The Pod summed other bytes than were sent: bytes were lost on the line; check "
               "the wiring or try a lower baud rate.";
    case UploadResult::BurnNotStarted:
    case UploadResult::BurnStopped:
        return "The burn did not go through: keep the Pod powered, and check that the file is "
               "for this Pod (the start address: --highboot for HighBoot firmware).";
    case UploadResult::PodError:
        return "The Pod refused a record: check that the file is for this Pod and its version "
               "(vandrel-upload --check FILE).";
    case UploadResult::NoCommands:
    case UploadResult::BadFinalLine:
    // A hint does not imply a failure: ExtraCommands gets one although its status is only a
    // warning.
    case UploadResult::ExtraCommands:
        return "vandrel-upload --check FILE shows what the Pod objects to in the file; --convert "
               "makes a toolchain's file one the Pod takes.";
    }
    return {};
}

} // namespace vandrel::uploader
