#pragma once

#include <cstdint>

namespace vandrel {

// The guidance line's steps: what the user should do next, or how programming went. The main
// window's session holds the texts; its report of an upload (OutcomeReport.h) sets the last two.
enum class Guidance : std::uint8_t
{
    SelectBaudAndPort = 0,
    SelectPort = 1, // the baud rate has been chosen
    SelectBaud = 2, // the port has been typed
    Connect = 3,
    SelectFile = 4,
    SelectFileDetailsShown = 5,
    StartProgramming = 6,
    StartProgrammingDetailsShown = 7,
    Programming = 8,
    Aborted = 9,
    Failed = 10,
    Succeeded = 11,
};

// The last step is the highest.
inline constexpr int kGuidanceSteps = static_cast<int>(Guidance::Succeeded) + 1;

// Steps 4 to 7 come in pairs that differ only in whether the details are shown (the text then
// no longer suggests showing them). Gives the step of the pair that fits `detailsShown`; other
// steps are their own.
constexpr Guidance WithDetails(Guidance step, bool detailsShown)
{
    const auto value = static_cast<std::uint8_t>(step);
    if (value < 4 || value > 7)
        return step;
    return static_cast<Guidance>((value & 0xFE) | (detailsShown ? 1 : 0));
}

} // namespace vandrel
