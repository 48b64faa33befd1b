#include "uploader/ExitStatus.h"

namespace vandrel::uploader {

int StatusOf(const UploadOutcome& outcome)
{
    if (outcome.IsSuccess())
        return ExitStatus::Success;
    switch (outcome.kind) {
    case UploadOutcome::Warning:
        return ExitStatus::Warning;
    case UploadOutcome::PodError:
        return ExitStatus::PodError;
    default:
        break;
    }
    switch (outcome.code) {
    case UploadError::NoCommands:
    case UploadError::BadFinalLine:
        return ExitStatus::FileProblem;
    case UploadError::Aborted:
        return ExitStatus::Aborted;
    default:
        return ExitStatus::ProgramError;
    }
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
