#pragma once

#include <cstdint>
#include <string_view>

namespace vandrel::PodProtocol {

// The facts of the conversation with the Pod, in one place: the upload engine follows them, the
// pre-flight check's time estimate and the benchmarks' floor are computed from them, and the
// simulator plays the Pod's side by them. (The fuzz target's oracle keeps its own statement of
// the rules on purpose: it checks these.)

// --- what is sent -------------------------------------------------------------------------------
inline constexpr std::string_view kPrompt = "|";             // "are you there, in program mode?"
inline constexpr std::string_view kProgramMode = "PROGRAM="; // then CR: enter program mode
inline constexpr std::string_view kVersionQuery = "V";
inline constexpr std::string_view kStartLow = "/0000";  // start command for ordinary firmware
inline constexpr std::string_view kStartHigh = "/1800"; // and for HighBoot firmware
inline constexpr char kEscape = 27;                     // leave whatever is under way

// --- what the Pod answers -----------------------------------------------------------------------
inline constexpr std::string_view kPromptReply = ">"; // to kPrompt in program mode (+ CR LF)
inline constexpr std::string_view kBurnStarted = "PROGRAMMING";
inline constexpr std::string_view kBurnDone = "DONE";
// An error report is 14 characters, its code at characters 9 and 10 ("Pod ERR 7F  " CR LF).
inline constexpr std::size_t kErrorReportLength = 14;
inline constexpr std::size_t kErrorCodeAt = 8; // from 0
// The final checksum reply: "(" and four hex digits of the data sum.
inline constexpr char kChecksumLead = '(';

// --- waits and limits (ms) ----------------------------------------------------------------------
// A wait ends at the first test after more than its limit has passed: on the 1 ms clock the
// waits run on, a limit of n ms lasts n + 1 ms at the least.
inline constexpr std::uint32_t kPromptWaitMs = 1000;
inline constexpr std::uint32_t kEscPauseMs = 1000;
inline constexpr std::uint32_t kLineWaitMs = 5000;
inline constexpr std::uint32_t kProgramPauseMs = 200;
inline constexpr std::uint32_t kVersionTries = 5;
// The version query's n-th try waits (n + 2) s.
inline constexpr std::uint32_t VersionWaitMs(std::uint32_t attempt)
{
    return (attempt + 2) * 1000;
}
inline constexpr std::uint32_t kSilenceWindowMs = 20;
inline constexpr std::uint32_t kPodErrorPauseMs = 100;
inline constexpr std::uint32_t kEchoWaitMs = 250;
inline constexpr std::uint32_t kFinalChecksumWaitMs = 20000;
// After the final checksum, before the start command: the Pod writes its image.
inline constexpr std::uint32_t kPerBytePauseMs = 10000;
inline constexpr std::uint32_t kWholeLinePauseMs = 333;
inline constexpr std::uint32_t kBurnStartWaitMs = 10000;
inline constexpr std::uint32_t kBurnStepWaitMs = 10000;
// The burn's progress: one "." or "," per step.
inline constexpr int kBurnSteps = 122;

// --- the link ------------------------------------------------------------------------------------
// Replies reach the upload at the link's poll ticks; a read completes 5 ms after its last byte.
inline constexpr int kPollIntervalMs = 25;
inline constexpr int kReadQuietMs = 5;

// --- the version decides the transfer mode -----------------------------------------------------
// The version reply is two hex digits. Exactly two characters: 30 or more means whole-line.
// With more after them (a line end), taken from the second query on: above 30 means whole-line
// (30 itself stays per-byte there). Anything else: per-byte.
inline constexpr bool WholeLineForVersion(std::uint8_t version, bool replyHadMore)
{
    return replyHadMore ? version > 0x30 : version >= 0x30;
}

} // namespace vandrel::PodProtocol
