/*
 * Turns the outcome of an upload into two numbers, kind and code, and into the text, caption and
 * icon of a message box. The kind is chosen by groups of results, while most codes come from the
 * position of the result in its enum, so reordering the enumerators changes the numbers. Nothing
 * here keeps state: each function works from the outcome it is given, and OutcomeMessage builds
 * the request without showing it.
 */
#include "upload/UploadReport.h"

#include "common/ByteText.h"

#include <utility>

namespace vandrel {

namespace {

MessageBoxRequest warningBox(std::string text, std::string caption)
{
    return {std::move(text), std::move(caption), MessageIcon::Warning, BoxOwner::None, false};
}

std::string quoted(const std::string& fileName)
{
    return "\"" + fileName + "\"";
}

} // namespace

// Success and ExtraCommands share kind 0, so only the code tells them apart, and a zero kind does
// not imply IsSuccess(). The error results are listed rather than left to a default, so that a
// compiler which checks enum switches can point out a new enumerator.
std::uint8_t UploadOutcome::Kind() const
{
    switch (result) {
    case UploadResult::Success:
    case UploadResult::ExtraCommands:
        return 0;
    case UploadResult::PodError:
        return 2;
    case UploadResult::NoCommands:
    case UploadResult::BadAddress:
    case UploadResult::BadChecksum:
    case UploadResult::NoProgramMode:
    case UploadResult::BadFinalLine:
    case UploadResult::NoVersion:
    case UploadResult::BurnStopped:
    case UploadResult::BurnNotStarted:
    case UploadResult::NoFinalChecksum:
    case UploadResult::NotInterpretable:
    case UploadResult::Aborted:
    case UploadResult::LinkLost:
        break;
    }
    return 1;
}

// A code has a meaning only together with its kind: 1 is ExtraCommands under kind 0, BadAddress
// under kind 1 and the Pod's own error 1 under kind 2.
std::uint8_t UploadOutcome::Code() const
{
    switch (result) {
    case UploadResult::Success:
        return 0;
    case UploadResult::ExtraCommands:
        return 1;
    case UploadResult::PodError:
        return podCode;
    case UploadResult::NoCommands:
    case UploadResult::BadAddress:
    case UploadResult::BadChecksum:
    case UploadResult::NoProgramMode:
    case UploadResult::BadFinalLine:
    case UploadResult::NoVersion:
    case UploadResult::BurnStopped:
    case UploadResult::BurnNotStarted:
    case UploadResult::NoFinalChecksum:
    case UploadResult::NotInterpretable:
    case UploadResult::Aborted:
        // The errors are numbered in their order, from 0.
        break;
    case UploadResult::LinkLost:
        // The program's own, after the Pod's ten: no Pod reports it.
        return 11;
    }
    // Counts from NoCommands, which is enumerator 2: BadAddress gives 3 - 2 = 1 and Aborted 12 - 2
    // = 10. LinkLost would give 12 this way, because PodError stands before it, hence its own case
    // above.
    return static_cast<std::uint8_t>(static_cast<int>(result) -
                                     static_cast<int>(UploadResult::NoCommands));
}

// Each detail of the outcome is read only for the result it belongs to, and fileName appears only
// in the three texts about the file's contents.
MessageBoxRequest OutcomeMessage(const UploadOutcome& outcome, const std::string& fileName)
{
    switch (outcome.result) {
    case UploadResult::PodError:
        return warningBox("Error - Pod reported error " + HexDigits(outcome.podCode, 2) + ".",
                          "Pod Reported Error");
    case UploadResult::ExtraCommands:
        return warningBox("Warning - File " + quoted(fileName) +
                              " contains commands after final command.",
                          "Extra Commands");
    case UploadResult::NoCommands:
        return warningBox("Error - File " + quoted(fileName) + " contains no commands.",
                          "No Commands");
    case UploadResult::BadAddress:
        return warningBox("Error - Pod reported bad address; should be " +
                              HexDigits(outcome.expectedAddress, 4) + ".",
                          "Address Error");
    case UploadResult::BadChecksum:
        return warningBox("Error - Pod returned bad checksum.", "Checksum Error");
    case UploadResult::NoProgramMode:
        return warningBox("Error - Could not get program-mode response from pod.",
                          "Fail To Program");
    case UploadResult::BadFinalLine:
        return warningBox("Error - File " + quoted(fileName) + " has a bad final line.",
                          "Bad Final Line");
    case UploadResult::NoVersion:
        return warningBox("Error - Pod did not return version number.", "Error");
    case UploadResult::BurnStopped:
        return warningBox("Error - Burning was stopped.", "Burning Stopped");
    case UploadResult::BurnNotStarted:
        return warningBox("Error - Burning failed to begin.", "Burning Failed");
    case UploadResult::NoFinalChecksum:
        return warningBox("Error - Did not receive final checksum.", "Error");
    case UploadResult::NotInterpretable:
        return warningBox("Error - Received information not interprable.", "Error");
    case UploadResult::Aborted:
        // Built without warningBox, because an abort gets the information icon.
        return {"Programming aborted.", "Abort", MessageIcon::Information, BoxOwner::None, false};
    case UploadResult::LinkLost:
        return warningBox("Lost the connection: " + outcome.lostReason + ".", "Connection Lost");
    case UploadResult::Success:
        break;
    }
    // A success has no box; should one be asked for, it says so rather than show nothing.
    return {"Programming succeeded.", "Vandrel", MessageIcon::Information, BoxOwner::None, false};
}

} // namespace vandrel
