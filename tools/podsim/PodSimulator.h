#pragma once

#include "platform/EventLoop.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace podsim {

class LineIo;
class Pty;

// How the Pod takes data records once it is in program mode.
enum class TransferMode
{
    // Every data byte arrives as two hex digits and is answered with the address it goes to.
    PerByte,
    // A record arrives as one line, followed by its checksum once more and CR; no answers.
    WholeLine,
};

// The faults the simulated Pod can be told to make. Where a fault has a position, it is
// PodOptions::failAt, counted from 1 within the current upload (see PodSimulator).
enum class Failure
{
    None,
    Silent,          // answers nothing at all, ever
    NoPrompt,        // never answers "|" with ">"
    NoVersion,       // never answers "V" in program mode
    WrongEcho,       // at data byte k: echoes the address after the expected one
    EchoError,       // at data byte k: an error report instead of the echo
    BareEcho,        // at data byte k: the four address digits without their line end
    RecordError,     // error report right after the head (per-byte) or line (whole-line) of
                     // data record r
    LineEndError,    // error report right after the closing CR of data record r
    WrongChecksum,   // final checksum one more than the data sum
    GarbledChecksum, // a line end in front of the final checksum reply
    NoChecksum,      // no reply to the end record
    BurnFailed,      // "BURN FAILED!" CR LF instead of "PROGRAMMING"
    NoBurn,          // no reply at all to the start command
    BurnStall,       // stops after k progress characters and never says "DONE"
    BurnGarbage,     // PodOptions::burnGarbage after k progress characters, then goes on
};

struct PodOptions
{
    // Sent raw, byte for byte, in answer to "V" in program mode.
    std::string versionReply = "2F";
    // Sent in answer to "PROGRAM=". The upload side still holds it when its last wake-up probe
    // waits for two characters: a reply of two characters or more ends that wait before ">"
    // can arrive, and the probe fails. So the Pod says nothing here by default.
    std::string programModeReply;
    // Unset: the mode that the upload side chooses from versionReply (ModeForVersionReply).
    std::optional<TransferMode> mode;
    bool startInProgramMode = false;
    // ESC and the end of a burn leave program mode unless this is set.
    bool stayInProgramMode = false;
    // Only the first of several "V" in a row is answered. The upload side takes a reply with a
    // line end ("30" CR LF) only at its second query, from what the first one left; a Pod that
    // answers the second query as well puts that answer in front of the first echo.
    bool answerVersionOnce = false;

    int burnDots = 20;
    int burnIntervalMs = 4;

    // 0: output goes out as soon as it is due. Otherwise every character takes 10 bit times
    // at this rate, the way a UART would send it.
    int baud = 0;
    // With a baud rate: received bytes are taken in no faster than that rate either, 10 bit
    // times a character, as a UART receives them; what has not been taken yet stays in the
    // descriptor (a pseudo-terminal holds it back from its sender). Otherwise, and without a
    // rate, bytes are taken as soon as they are there.
    bool pacedInput = false;
    // Every address echo goes out in two writes about a millisecond apart: the digits and CR,
    // then the LF.
    bool splitEcho = false;
    // The line is heard back, as through an RS-485 adapter whose receiver stays on while it
    // sends: every byte received goes back to the host as it is taken, at the line's pace, ahead
    // of any answer of the Pod that has not begun to go out. A silent Pod is heard this way
    // too, and ESC drops no echo. Sent() and Writes() then hold the echo as well.
    bool busEcho = false;

    Failure failure = Failure::None;
    int failAt = 1;
    // The code in the Pod's error reports ("Pod ERR 7F  " CR LF).
    std::uint8_t errorCode = 0x7F;
    std::string burnGarbage = "?";
};

// The transfer mode that a version reply selects on the upload side: the value of its first
// two hex digits; 30 hex or more selects whole-line mode when the reply is exactly two
// characters long, above 30 hex when more follows (a line end). Anything else: per-byte.
TransferMode ModeForVersionReply(std::string_view reply);

struct FailureInfo
{
    Failure failure;
    std::string_view name;
    bool hasPosition;
    std::string_view help;
};
// Every fault by its command-line name ("wrong-echo", "burn-stall", ...).
std::span<const FailureInfo> Failures();
// Parses "NAME" or "NAME:N" into options.failure and options.failAt; false when the name is
// unknown, the number is not a non-negative integer or the fault takes no position.
bool ParseFailure(std::string_view text, PodOptions& options);

// What the simulator tells its owner, on the loop's thread; a call left empty is not made.
struct PodEvents
{
    std::function<void()> bytesReceived;
    std::function<void(bool inProgramMode)> programModeChanged;
    std::function<void()> versionQueried;
    std::function<void(int recordNumber)> recordReceived;
    std::function<void()> startCommandReceived;
    // These are made once the last byte of the reply has been released to the line.
    std::function<void()> errorReportSent;
    std::function<void()> finalChecksumSent;
    std::function<void()> burnFinished;
    std::function<void()> hungUp;
};

// The Pod on the far side of a serial line, played on the master side of a pseudo-terminal
// (or any descriptor of a character device, or a TCP connection) on the caller's event loop.
//
// Normal mode: a command line ends with CR. An empty line gets a line end back, "H" a
// greeting, "V" a version line, "PROGRAM=" program mode (and PodOptions::programModeReply). "|"
// gets no answer; ESC drops a partial command. Program mode: "|" gets ">" CR LF, "V" the version
// reply, ":" starts a record, "/" a start command that ends with CR and starts the burn:
// "PROGRAMMING", progress dots, "DONE" CR LF, after which the Pod is back in normal mode. ESC
// abandons whatever was in progress, drops output not yet sent and leaves program mode.
//
// An upload starts at a "V" in program mode: the data sum, the records seen and the positions
// of the faults count from there.
//
// The line is set non-blocking and is not closed by the simulator. When the far side
// hangs up, the simulator stops reading and writing and tells PodEvents::hungUp.
class PodSimulator
{
public:
    // The exact error report: "Pod ERR " + two hex digits + two blanks + CR LF, 14 characters;
    // the code stands at characters 9 and 10.
    static std::string ErrorReport(std::uint8_t code);
    // The code reported for a record that is not hex text or ends early.
    static constexpr std::uint8_t kBadRecordCode = 0x01;

    // `line`: a descriptor on POSIX, a connected socket on Windows; negative: none (the
    // simulator has hung up from the start).
    PodSimulator(vandrel::EventLoop& loop, vandrel::NativeHandle line, PodOptions options = {});
    // POSIX: on the master side of a pseudo-terminal.
    PodSimulator(vandrel::EventLoop& loop, Pty& pty, PodOptions options = {});
    ~PodSimulator();

    PodSimulator(const PodSimulator&) = delete;
    PodSimulator& operator=(const PodSimulator&) = delete;

    // Replaces what the simulator tells, from the next event on.
    void SetEvents(PodEvents events) { events_ = std::move(events); }

    const PodOptions& Options() const { return options_; }
    // Takes effect with the next byte received (startInProgramMode only counts when the
    // simulator is made); output already queued keeps its timing.
    void SetOptions(const PodOptions& options);
    TransferMode Mode() const;

    // Every byte received, in order.
    const std::string& Received() const { return received_; }
    // Every byte sent so far, in order; and the same bytes as they were released to the line,
    // one entry for what went out at one moment.
    const std::string& Sent() const { return sent_; }
    const std::vector<std::string>& Writes() const { return writes_; }
    // Forgets what Received(), Sent() and Writes() hold.
    void ClearLog();

    bool InProgramMode() const { return state_ != State::Command; }
    // "V" queries answered or not, in program mode, since construction.
    int VersionQueries() const { return versionQueries_; }
    // Of the current upload: the 16-bit sum of all data bytes, the data records completed by
    // their CR, whether the end record came, and the last start command ("/1800", "/0000";
    // empty until one came).
    std::uint16_t DataSum() const { return dataSum_; }
    int RecordsSeen() const { return recordsSeen_; }
    bool EndRecordSeen() const { return endRecordSeen_; }
    const std::string& StartCommand() const { return startCommand_; }
    // True once the far side has hung up; nothing is read or written after that.
    bool HasHungUp() const { return hungUp_; }

private:
    enum class State
    {
        Command,      // normal mode
        Idle,         // program mode, between commands
        Record,       // inside a record, up to its checksum
        RecordTail,   // after a data record's checksum, until its CR
        StartCommand, // after "/", until CR
        Burning,      // after the start command, until "DONE" has gone out
    };
    enum class Milestone
    {
        None,
        ErrorReport,
        FinalChecksum,
        BurnDone,
    };
    struct Output
    {
        std::string bytes;
        std::int64_t gapNs = 0;    // pause after the previous output has gone out
        std::int64_t queuedNs = 0; // nothing goes out before it was queued
        std::int64_t startNs = -1; // when its first character goes out; fixed at the queue's front
        std::size_t released = 0;
        Milestone milestone = Milestone::None;
        bool echo = false; // the host's own bytes heard back (PodOptions::busEcho)
    };

    void readAvailable();
    // How many bytes a read may take now; 0 when the next one has not had its time yet (the
    // read is then tried again once it has).
    std::size_t inputAllowance(std::int64_t now);
    void inputTaken(std::int64_t now, std::size_t allowed, std::size_t taken);
    void readWhenNextByteHasArrived(std::int64_t now);
    bool pacesInput() const { return options_.pacedInput && options_.baud > 0; }
    std::int64_t charNs() const { return options_.baud > 0 ? 10'000'000'000LL / options_.baud : 0; }
    void hangUp();
    void take(char c);
    void takeCommandChar(char c);
    void runCommand(const std::string& line);
    void takeIdleChar(char c);
    void takeRecordChar(char c);
    void takeRecordTailChar(char c);
    void takeStartCommandChar(char c);
    void escape();
    void setState(State state);
    void beginUpload();
    void badRecord();
    void sendErrorReport(std::uint8_t code);
    void sendEcho(std::uint16_t address);
    void sendFinalChecksum();
    void startBurn();
    bool failsAt(Failure failure, int position) const;

    void send(std::string bytes, int gapMs = 0, Milestone milestone = Milestone::None);
    void echo(std::string_view bytes);
    void release();
    void flush();
    void reached(Milestone milestone);
    static void notify(const std::function<void()>& event);
    std::int64_t nowNs() const;

    PodOptions options_;
    PodEvents events_;
    std::unique_ptr<LineIo> line_;
    std::unique_ptr<vandrel::EventTimer> releaseTimer_;
    std::unique_ptr<vandrel::EventTimer> inputTimer_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

    State state_ = State::Command;
    std::string command_;
    std::string record_;
    int recordCount_ = 0;
    int recordType_ = 0;
    std::uint16_t expectedAddress_ = 0;
    bool lastWasVersion_ = false;

    int versionQueries_ = 0;
    std::uint16_t dataSum_ = 0;
    int dataBytes_ = 0;
    int dataRecords_ = 0;
    int recordsSeen_ = 0;
    bool endRecordSeen_ = false;
    std::string startCommand_;
    bool hungUp_ = false;

    // Paced input: whether bytes are arriving one after the other now, and when the last one
    // taken had arrived in full.
    bool inputArriving_ = false;
    std::int64_t inputNs_ = 0;

    std::deque<Output> queue_;
    std::int64_t lineFreeNs_ = 0;
    std::int64_t lastWriteNs_ = 0;
    std::string backlog_;

    std::string received_;
    std::string sent_;
    std::vector<std::string> writes_;
};

} // namespace podsim
