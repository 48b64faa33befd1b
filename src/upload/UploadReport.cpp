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

MessageBoxRequest OutcomeMessage(const UploadOutcome& outcome, const std::string& fileName,
                                 std::uint16_t expectedAddress)
{
    if (outcome.kind == UploadOutcome::PodError)
        return warningBox("Error - Pod reported error " + HexDigits(outcome.code, 2) + ".",
                          "Pod Reported Error");

    if (outcome.kind == UploadOutcome::Warning && outcome.code == UploadWarning::ExtraCommands)
        return warningBox("Warning - File " + quoted(fileName) +
                              " contains commands after final command.",
                          "Extra Commands");

    if (outcome.kind == UploadOutcome::Error) {
        switch (outcome.code) {
        case UploadError::NoCommands:
            return warningBox("Error - File " + quoted(fileName) + " contains no commands.",
                              "No Commands");
        case UploadError::BadAddress:
            return warningBox("Error - Pod reported bad address; should be " +
                                  HexDigits(expectedAddress, 4) + ".",
                              "Address Error");
        case UploadError::BadChecksum:
            return warningBox("Error - Pod returned bad checksum.", "Checksum Error");
        case UploadError::NoProgramMode:
            return warningBox("Error - Could not get program-mode response from pod.",
                              "Fail To Program");
        case UploadError::BadFinalLine:
            return warningBox("Error - File " + quoted(fileName) + " has a bad final line.",
                              "Bad Final Line");
        case UploadError::NoVersion:
            return warningBox("Error - Pod did not return version number.", "Error");
        case UploadError::BurnStopped:
            return warningBox("Error - Burning was stopped.", "Burning Stopped");
        case UploadError::BurnNotStarted:
            return warningBox("Error - Burning failed to begin.", "Burning Failed");
        case UploadError::NoFinalChecksum:
            return warningBox("Error - Did not receive final checksum.", "Error");
        case UploadError::NotInterpretable:
            return warningBox("Error - Received information not interprable.", "Error");
        case UploadError::Aborted:
            return {"Programming aborted.", "Abort", MessageIcon::Information, BoxOwner::None,
                    false};
        default:
            break;
        }
    }

    // The engine sets no other outcome; should one ever appear, still tell the user that the
    // upload did not succeed rather than show nothing.
    return warningBox("Error - Programming failed (outcome " + std::to_string(outcome.kind) + "/" +
                          std::to_string(outcome.code) + ").",
                      "Error");
}

} // namespace vandrel
