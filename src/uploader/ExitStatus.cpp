#include "uploader/ExitStatus.h"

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
    case ExitStatus::HungUp:
    case ExitStatus::Interrupted:
    case ExitStatus::Terminated:
        return "interrupted";
    default:
        return "status " + std::to_string(status);
    }
}

} // namespace vandrel::uploader
