#pragma once

#include "upload/HexImage.h"
#include "upload/PodProtocol.h"
#include "upload/Transcript.h"
#include "upload/UploadInterfaces.h"
#include "upload/UploadReport.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vandrel {

// Programs one Intel HEX file into the Pod: wake-up, version query, record transfer (per-byte
// or whole-line), final checksum, start command and burn, then the outcome report: the view is
// told the outcome (the window flashes its status bar, sets the guidance step and shows a box;
// the uploader sets its status), and after an unsuccessful one the Pod hears ESC.
//
// The engine never reads the port: the link appends every received chunk to the reply text
// while the engine waits, and every decision is a test of that text after a wait with a time
// limit. Waiting means calling the idle callback again and again; the clock is asked to wake
// the pump at each wait's deadline, so a production pump may block in the event loop instead
// of spinning.
class UploadEngine
{
public:
    // The sends go to `transcript` when the view's details are shown; every CR sent sets its
    // awaitingReply. The HEX file is read through `readFile`.
    UploadEngine(UploadLink& link, UploadClock& clock, UploadView& view, Transcript& transcript,
                 SessionFlags& flags, TextFileReader readFile);

    UploadEngine(const UploadEngine&) = delete;
    UploadEngine& operator=(const UploadEngine&) = delete;

    // 1 when the Pod reported "DONE" and no line follows the end record; 0 after any error or
    // warning outcome (already reported to the view). Errors it does not handle itself (a file
    // that cannot be read, a field or reply that is not hexadecimal, a file without end
    // record) are thrown to the caller without any report. An upload started while another
    // one runs (from inside its waits) is refused with an Error.
    int UploadHexFile(const std::string& fileName, bool highBoot, const IdleCallback& idle);

    // The wake-up and the version query as an upload does them, then ESC: what the Pod runs
    // and the mode an upload would take, with nothing written. 1 when the Pod answered both;
    // 0 otherwise, with the outcome (no program mode, no version, a lost link) reported as an
    // upload's, and the Pod's ESC.
    int IdentifyPod(const IdleCallback& idle);

    // What the last call left behind, for the caller's and tests' curiosity.
    const UploadOutcome& Outcome() const { return outcome_; }
    bool PerByteMode() const { return perByteMode_; }
    std::uint8_t PodVersion() const { return podVersion_; }
    std::uint16_t DataSum() const { return dataSum_; }
    std::int32_t BurnSteps() const { return burnSteps_; }
    std::uint32_t CharsSent() const { return charsSent_; }
    // The record the transfer had reached when the upload ended (0 for the file's first line
    // that begins with ":"), once the transfer has begun: the record to blame when a field is
    // not hexadecimal.
    std::optional<std::size_t> RecordIndex() const { return recordIndex_; }

    static constexpr char kEsc = PodProtocol::kEscape;
    static constexpr char kCr = 13;
    static constexpr char kLf = 10;
    static constexpr int kUploadBarMax = 100;
    static constexpr int kBurnBarMax = PodProtocol::kBurnSteps;

private:
    using Condition = std::function<bool()>;

    // What may still be under way of the line end (CR LF) of a reply that has been judged and
    // cleared. On a slow line a reply arrives a character or two at a time, so the engine can
    // be done with it before its line end is in; that rest is dropped when it reaches the
    // front of the reply text, so that it is not taken for the next reply.
    enum class LateLineEnd
    {
        None,
        Lf,   // a CR came: its LF may follow
        CrLf, // the reply ended without a line end: CR LF may follow
    };

    void resetCallState();
    void converse(const HexImage& image, bool highBoot);
    bool wakeUp();
    bool queryVersion();
    // Returns the index of the first record that is not a data record, or nothing when the
    // conversation ended during the transfer.
    std::optional<std::size_t> transferRecords(const HexImage& image);
    bool finalChecksum(const std::string& line);
    bool startBurn(bool highBoot);
    bool burn();
    void report(const std::string& fileName);

    // Waits until what has been sent can have left the line at its baud rate, so that the
    // engine never runs more than one record ahead of a slow line: the Pod's time limits
    // count from sends that it can have received. A line that keeps up costs no wait.
    void waitForLine();
    // The same before a record or the end record: the Pod has nothing to say between records,
    // so whatever it said meanwhile is an error report, as in a silence window.
    bool waitForLineInSilence();
    // Milliseconds until the characters sent can have left the line; 0 when they have.
    std::uint32_t lineBusyForMs() const;

    void wait(std::uint32_t limitMs, const Condition& done);
    void pause(std::uint32_t limitMs) { wait(limitMs, nullptr); }
    // Clears the reply text, noting what of the cleared reply's line end is still to come.
    void clearReply();
    // Drops what has come of that line end from the front of the reply text; every wait does
    // this after each call of the idle callback, before it tests its condition.
    void dropLateLineEnd();

    void showUploadProgress(std::uint32_t n);
    void showBurnProgress(std::int32_t n);
    void sendText(const std::string& s);
    void sendByte(std::uint8_t b);
    void sendCr();
    // Every send goes through here, which keeps the account of the line.
    void send(const std::string& text);
    bool checkSilence();
    // The end of a silence window: a reply is the Pod's error report.
    bool silenceKept();
    bool checkEcho();

    void fail(UploadResult result) { outcome_ = {result, 0, 0}; }
    void failWithPodError(std::uint8_t code) { outcome_ = {UploadResult::PodError, code, 0}; }
    bool promptSeen() const;
    std::uint8_t podErrorCode() const;
    // "$" + text through ParseInteger; conversion errors go to the caller.
    static std::uint32_t valueOf(const std::string& text);

    UploadLink& link_;
    UploadClock& clock_;
    UploadView& view_;
    Transcript& transcript_;
    SessionFlags& flags_;
    TextFileReader readFile_;
    const IdleCallback* idle_ = nullptr;
    // One conversation at a time in the whole program, whichever engine object runs it: the
    // caller makes one engine per upload, and a second upload started from inside a wait
    // would talk over the first on the same line.
    static inline bool running_ = false;

    // The line: its rate (0: it holds nothing back), and since when (a tick) it has been busy
    // with how many characters sent one after the other.
    std::int32_t baudRate_ = 0;
    std::uint32_t lineBusySince_ = 0;
    std::uint64_t lineBusyChars_ = 0;

    std::string replyText_;
    LateLineEnd lateLineEnd_ = LateLineEnd::None;
    std::uint32_t charsTotal_ = 0;
    std::uint32_t charsSent_ = 0;
    std::int32_t burnSteps_ = 0;
    bool showDetails_ = false;
    bool perByteMode_ = true;
    std::uint8_t podVersion_ = 0;
    std::uint16_t expectedAddress_ = 0;
    std::uint16_t dataSum_ = 0;
    std::optional<std::size_t> recordIndex_;
    UploadOutcome outcome_;
};

} // namespace vandrel
