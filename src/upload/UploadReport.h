#pragma once

#include "platform/PlatformServices.h"

#include <cstdint>
#include <string>

namespace vandrel {

// How one upload ended: success, or the one outcome that stopped it. The numbers that the Pod's
// technicians know them by (a kind, 0 warning, 1 error, 2 Pod error, and a code) are Kind() and
// Code(). Errors that the upload passes on instead of reporting (a file that cannot be read, a
// record field or reply that is not hexadecimal, a file that ends before its end record) are
// exceptions, not outcomes: they bypass the report.
enum class UploadResult : std::uint8_t
{
    Success,
    ExtraCommands,    // warning 1: burned, but the file has lines after the end record
    NoCommands,       // error 0: the file has no record lines
    BadAddress,       // error 1: the Pod echoed another address
    BadChecksum,      // error 2: the Pod's sum is not the file's
    NoProgramMode,    // error 3: no prompt after the wake-up
    BadFinalLine,     // error 4: the first record that is no data record is not the end record
    NoVersion,        // error 5
    BurnStopped,      // error 6: the burn's progress stopped
    BurnNotStarted,   // error 7
    NoFinalChecksum,  // error 8
    NotInterpretable, // error 9: a reply that is none of those the Pod gives
    Aborted,          // error 10: Abort Programming (or Ctrl+C) before a record
    PodError,         // the Pod's own error report; its code is podCode
    LinkLost,         // the device went away under the link (lostReason says how), not the Pod
};

struct UploadOutcome
{
    UploadResult result = UploadResult::Success;
    // The code of the Pod's error report (PodError).
    std::uint8_t podCode = 0;
    // The address the Pod should have echoed (BadAddress).
    std::uint16_t expectedAddress = 0;
    // How the device was lost, "reason (device)" (LinkLost).
    std::string lostReason = {};

    bool IsSuccess() const { return result == UploadResult::Success; }
    // 0 warning (success is warning 0), 1 error, 2 Pod error.
    std::uint8_t Kind() const;
    std::uint8_t Code() const;

    friend bool operator==(const UploadOutcome&, const UploadOutcome&) = default;
};

// The message box for an unsuccessful outcome: text, caption and icon. The box has no owner
// window, so the main window keeps repainting and fading behind it. `fileName` is shown whole,
// as the caller passed it.
MessageBoxRequest OutcomeMessage(const UploadOutcome& outcome, const std::string& fileName);

} // namespace vandrel
