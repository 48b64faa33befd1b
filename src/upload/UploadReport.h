#pragma once

#include "platform/PlatformServices.h"

#include <cstdint>
#include <string>

namespace vandrel {

// How one upload ended, as the engine hands it to its report. Kind and code both 0 is
// success; warning 1 (kind 0) counts as an outcome like every error.
struct UploadOutcome
{
    enum Kind : std::uint8_t
    {
        Warning = 0,
        Error = 1,
        PodError = 2,
    };

    std::uint8_t kind = Warning;
    std::uint8_t code = 0;

    bool IsSuccess() const { return kind == Warning && code == 0; }
    friend bool operator==(const UploadOutcome&, const UploadOutcome&) = default;
};

// The engine's own error numbers.
namespace UploadError {
inline constexpr std::uint8_t NoCommands = 0;
inline constexpr std::uint8_t BadAddress = 1;
inline constexpr std::uint8_t BadChecksum = 2;
inline constexpr std::uint8_t NoProgramMode = 3;
inline constexpr std::uint8_t BadFinalLine = 4;
inline constexpr std::uint8_t NoVersion = 5;
inline constexpr std::uint8_t BurnStopped = 6;
inline constexpr std::uint8_t BurnNotStarted = 7;
inline constexpr std::uint8_t NoFinalChecksum = 8;
inline constexpr std::uint8_t NotInterpretable = 9;
inline constexpr std::uint8_t Aborted = 10;
} // namespace UploadError

namespace UploadWarning {
inline constexpr std::uint8_t ExtraCommands = 1;
} // namespace UploadWarning

// The message box for an unsuccessful outcome: text, caption and icon. The box has no owner
// window and comes to the foreground, so the main window keeps repainting and fading behind it.
// `fileName` is shown whole, as the caller passed it; `expectedAddress` is the address the
// Pod should have echoed (error 1).
MessageBoxRequest OutcomeMessage(const UploadOutcome& outcome, const std::string& fileName,
                                 std::uint16_t expectedAddress);

} // namespace vandrel
