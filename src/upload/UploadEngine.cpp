#include "upload/UploadEngine.h"

#include "common/ByteText.h"
#include "common/Errors.h"
#include "common/FlagScope.h"
#include "common/IntegerText.h"

#include <algorithm>
#include <cstdlib>

namespace vandrel {

namespace {

// The link appends to the reply text only while this lives: it is lent at the end of set-up
// and taken back on every way out, exceptions included, before the text goes away.
class CaptureLoan
{
public:
    CaptureLoan(UploadLink& link, std::string& text) : link_(link) { link_.SetCapture(&text); }
    ~CaptureLoan() { link_.SetCapture(nullptr); }
    CaptureLoan(const CaptureLoan&) = delete;
    CaptureLoan& operator=(const CaptureLoan&) = delete;

private:
    UploadLink& link_;
};

// n / total × 100 to the nearest whole number, an exact half going to the even neighbour.
// Done in integers so that 12.5 and 37.5 are exact halves and not a rounding error away.
std::uint64_t percentHalfEven(std::uint32_t n, std::uint32_t total)
{
    const std::uint64_t scaled = static_cast<std::uint64_t>(n) * 100;
    std::uint64_t quotient = scaled / total;
    const std::uint64_t twiceRemainder = 2 * (scaled % total);
    if (twiceRemainder > total || (twiceRemainder == total && quotient % 2 == 1))
        ++quotient;
    return quotient;
}

// Thrown out of a wait once the link knows the device is gone; the upload ends there.
struct LinkLoss
{};

using namespace PodProtocol;

} // namespace

UploadEngine::UploadEngine(UploadLink& link, UploadClock& clock, UploadView& view,
                           Transcript& transcript, SessionFlags& flags, TextFileReader readFile)
    : link_(link), clock_(clock), view_(view), transcript_(transcript), flags_(flags),
      readFile_(std::move(readFile))
{}

void UploadEngine::resetCallState()
{
    replyText_.clear();
    lateLineEnd_ = LateLineEnd::None;
    charsTotal_ = 0;
    charsSent_ = 0;
    burnSteps_ = 0;
    showDetails_ = false;
    perByteMode_ = true;
    podVersion_ = 0;
    expectedAddress_ = 0;
    dataSum_ = 0;
    recordIndex_.reset();
    outcome_ = {};
    baudRate_ = link_.BaudRate();
    lineBusySince_ = 0;
    lineBusyChars_ = 0;
}

int UploadEngine::UploadHexFile(const std::string& fileName, bool highBoot,
                                const IdleCallback& idle)
{
    if (running_) {
        // The caller disables PROGRAM while an upload runs; should a second one get through
        // anyway, refuse it rather than interleave two conversations on one line.
        throw Error("An upload is already running");
    }
    FlagScope running(running_);
    resetCallState();
    idle_ = &idle;

    const HexImage image = HexImage::Load(fileName, readFile_);
    charsTotal_ = image.CharsTotal();
    if (charsTotal_ == 0) {
        // Nothing to send: the report comes before the bars are reset or the details setting
        // is read, so its ESC is neither logged nor counted on the bar.
        fail(UploadResult::NoCommands);
        report(fileName);
        return 0;
    }

    showDetails_ = view_.DetailsShown();
    flags_.abortRequested = false;
    showUploadProgress(0);
    showBurnProgress(0);

    CaptureLoan capture(link_, replyText_);
    try {
        converse(image, highBoot);
    } catch (const LinkLoss&) {
        outcome_ = {UploadResult::LinkLost, 0, 0, link_.LossReason()};
    }
    report(fileName);
    return outcome_.IsSuccess() ? 1 : 0;
}

int UploadEngine::IdentifyPod(const IdleCallback& idle)
{
    if (running_)
        throw Error("An upload is already running");
    FlagScope running(running_);
    resetCallState();
    idle_ = &idle;
    showDetails_ = view_.DetailsShown();
    flags_.abortRequested = false;

    CaptureLoan capture(link_, replyText_);
    try {
        view_.PhaseStarted(UploadPhase::WakeUp);
        if (wakeUp()) {
            view_.PhaseStarted(UploadPhase::VersionQuery);
            // The Pod waits for records after its version: ESC tells it that none come.
            if (queryVersion())
                sendText(std::string(1, kEsc));
        }
    } catch (const LinkLoss&) {
        outcome_ = {UploadResult::LinkLost, 0, 0, link_.LossReason()};
    }
    report({});
    return outcome_.IsSuccess() ? 1 : 0;
}

void UploadEngine::converse(const HexImage& image, bool highBoot)
{
    view_.PhaseStarted(UploadPhase::WakeUp);
    if (!wakeUp())
        return;
    view_.PhaseStarted(UploadPhase::VersionQuery);
    if (!queryVersion())
        return;
    view_.PhaseStarted(UploadPhase::RecordTransfer);
    const std::optional<std::size_t> endIndex = transferRecords(image);
    if (!endIndex)
        return;
    view_.PhaseStarted(UploadPhase::FinalChecksum);
    if (!finalChecksum(image.Line(*endIndex)))
        return;
    view_.PhaseStarted(UploadPhase::StartCommand);
    if (!startBurn(highBoot))
        return;
    view_.PhaseStarted(UploadPhase::Burn);
    if (!burn())
        return;
    if (image.HasLineAfter(*endIndex))
        fail(UploadResult::ExtraCommands);
}

bool UploadEngine::wakeUp()
{
    const auto nonEmpty = [this] { return !replyText_.empty(); };
    const auto twoOrMore = [this] { return replyText_.size() >= 2; };

    sendText(std::string(kPrompt));
    wait(kPromptWaitMs, nonEmpty);
    if (promptSeen())
        return true;

    sendText(std::string(1, kEsc));
    pause(kEscPauseMs);
    clearReply();

    sendText(std::string(kPrompt));
    wait(kPromptWaitMs, twoOrMore);
    if (promptSeen())
        return true;

    sendCr();
    wait(kLineWaitMs, [this] { return !transcript_.awaitingReply; });
    clearReply();

    // What the Pod says to "PROGRAM=" stays in the reply text for the last probe.
    sendText(std::string(kProgramMode));
    sendCr();
    pause(kProgramPauseMs);

    sendText(std::string(kPrompt));
    wait(kPromptWaitMs, twoOrMore);
    if (promptSeen())
        return true;
    fail(UploadResult::NoProgramMode);
    return false;
}

bool UploadEngine::queryVersion()
{
    clearReply();
    podVersion_ = 0;
    for (std::uint32_t versionTry = 1; versionTry <= kVersionTries; ++versionTry) {
        sendText(std::string(kVersionQuery));
        wait(VersionWaitMs(versionTry), [this] { return replyText_.size() >= 2; });

        const std::size_t n = replyText_.size();
        if (n == 2) {
            podVersion_ = static_cast<std::uint8_t>(valueOf(replyText_));
            perByteMode_ = !WholeLineForVersion(podVersion_, false);
            clearReply();
            return true;
        }
        if (n > 2 && versionTry >= 2) {
            // A longer reply (the version and a line end) counts from the second try on; its
            // first two characters are the version, and 30 itself keeps per-byte mode here.
            const IntegerParse version = TryParseInteger("$" + replyText_.substr(0, 2));
            if (version.ok()) {
                podVersion_ = static_cast<std::uint8_t>(version.value);
                perByteMode_ = !WholeLineForVersion(podVersion_, true);
                clearReply();
                return true;
            }
        }
        // No answer: a longer first reply stays in the reply text for the next try.
    }
    fail(UploadResult::NoVersion);
    return false;
}

std::optional<std::size_t> UploadEngine::transferRecords(const HexImage& image)
{
    for (std::size_t recordIndex = 0;; ++recordIndex) {
        recordIndex_ = recordIndex;
        // Before the abort test: Abort pressed while the line drains takes effect at once.
        if (!waitForLineInSilence())
            return std::nullopt;
        if (flags_.abortRequested) {
            sendText(std::string(1, kEsc));
            flags_.abortRequested = false;
            fail(UploadResult::Aborted);
            return std::nullopt;
        }

        const std::string& line = image.Line(recordIndex);
        const std::uint32_t n = HexRecord::ByteCount(line);
        if (HexRecord::Type(line) != 0)
            return recordIndex;

        if (perByteMode_) {
            expectedAddress_ = static_cast<std::uint16_t>(HexRecord::Address(line));
            sendText(line.substr(0, 9));
            if (!checkSilence())
                return std::nullopt;
            for (std::uint32_t k = 1; k <= n; ++k) {
                const auto b = static_cast<std::uint8_t>(HexRecord::DataByte(line, k));
                sendByte(b);
                dataSum_ = static_cast<std::uint16_t>(dataSum_ + b);
                if (!checkEcho())
                    break;
                clearReply();
                ++expectedAddress_;
            }
        } else {
            sendText(line);
            if (!checkSilence())
                return std::nullopt;
            for (std::uint32_t k = 1; k <= n; ++k)
                dataSum_ = static_cast<std::uint16_t>(dataSum_ + HexRecord::DataByte(line, k));
        }
        if (!outcome_.IsSuccess())
            return std::nullopt;

        sendByte(static_cast<std::uint8_t>(HexRecord::Checksum(line, n)));
        sendCr();
        if (!checkSilence())
            return std::nullopt;
        clearReply();
    }
}

bool UploadEngine::finalChecksum(const std::string& line)
{
    if (!HexRecord::IsEndRecord(line)) {
        fail(UploadResult::BadFinalLine);
        return false;
    }
    sendText(line);
    // The end record counts twice towards the characters sent.
    showUploadProgress(static_cast<std::uint32_t>(line.size()));

    // A line end in front of the "(" is the Pod's own and makes the reply uninterpretable.
    // Only the LF of a CR that has already come still belongs to the reply before (the last
    // echo's, on a slow line); a whole CR LF cannot be told apart from the Pod's own, so it is
    // no longer dropped. Nothing is left to drop after this wait: either the reply has begun,
    // which ends the dropping, or there is none and the call fails.
    if (lateLineEnd_ == LateLineEnd::CrLf)
        lateLineEnd_ = LateLineEnd::None;
    wait(kFinalChecksumWaitMs, [this] { return replyText_.size() > 4; });
    if (replyText_.empty()) {
        fail(UploadResult::NoFinalChecksum);
        return false;
    }
    if (replyText_.size() <= 4 || replyText_.front() != '(') {
        fail(UploadResult::NotInterpretable);
        return false;
    }
    if (valueOf(replyText_.substr(1, 4)) != dataSum_) {
        fail(UploadResult::BadChecksum);
        return false;
    }
    pause(perByteMode_ ? kPerBytePauseMs : kWholeLinePauseMs);
    replyText_.clear();
    return true;
}

bool UploadEngine::startBurn(bool highBoot)
{
    // Whatever arrives meanwhile is judged with the burn's first reply, as before.
    waitForLine();
    sendText(std::string(highBoot ? kStartHigh : kStartLow));
    sendCr();
    wait(kBurnStartWaitMs, [this] { return replyText_.size() >= kBurnStarted.size(); });
    if (UpperCased(std::string_view(replyText_).substr(0, kBurnStarted.size())) != kBurnStarted) {
        sendText(std::string(1, kEsc));
        fail(UploadResult::BurnNotStarted);
        return false;
    }
    // Whatever followed "PROGRAMMING" in the same chunk is already burn progress.
    replyText_.erase(0, kBurnStarted.size());
    return true;
}

bool UploadEngine::burn()
{
    for (;;) {
        // A new wait per character: the limit is on the gap between two progress marks.
        wait(kBurnStepWaitMs, [this] { return !replyText_.empty(); });
        if (replyText_.empty()) {
            sendText(std::string(1, kEsc));
            fail(UploadResult::BurnStopped);
            return false;
        }
        const char first = replyText_.front();
        if (first == '.' || first == ',') {
            showBurnProgress(1);
            replyText_.erase(0, 1);
            continue;
        }
        wait(kBurnStepWaitMs, [this] { return replyText_.size() >= kBurnDone.size(); });
        if (UpperCased(std::string_view(replyText_).substr(0, kBurnDone.size())) == kBurnDone) {
            burnSteps_ = kBurnBarMax;
            showBurnProgress(0);
            return true;
        }
        sendText(std::string(1, kEsc));
        fail(UploadResult::NotInterpretable);
        return false;
    }
}

void UploadEngine::report(const std::string& fileName)
{
    if (outcome_.result == UploadResult::BadAddress)
        outcome_.expectedAddress = expectedAddress_;
    view_.ReportOutcome(outcome_, fileName);
    // Only once the user has been told (the window: its box closed) does the Pod hear that the
    // upload is over; a lost device hears nothing.
    if (!outcome_.IsSuccess() && outcome_.result != UploadResult::LinkLost)
        sendText(std::string(1, kEsc));
}

std::uint32_t UploadEngine::lineBusyForMs() const
{
    if (baudRate_ <= 0 || lineBusyChars_ == 0)
        return 0;
    // 10 bits a character: start, 7 data bits, parity and stop.
    const auto rate = static_cast<std::uint64_t>(baudRate_);
    const std::uint64_t busyMs = (lineBusyChars_ * 10'000 + rate - 1) / rate;
    const auto elapsed = static_cast<std::int32_t>(clock_.TickCount() - lineBusySince_);
    if (elapsed < 0 || static_cast<std::uint64_t>(elapsed) >= busyMs)
        return 0;
    return static_cast<std::uint32_t>(busyMs - static_cast<std::uint64_t>(elapsed));
}

void UploadEngine::waitForLine()
{
    const std::uint32_t busyMs = lineBusyForMs();
    // A wait of limit n ends once more than n ms have passed: n + 1 is the first tick at which
    // the line is free.
    if (busyMs > 0)
        wait(busyMs - 1, [this] { return lineBusyForMs() == 0; });
}

bool UploadEngine::waitForLineInSilence()
{
    const std::uint32_t busyMs = lineBusyForMs();
    if (busyMs == 0)
        return true;
    wait(busyMs - 1, [this] { return lineBusyForMs() == 0 || !replyText_.empty(); });
    return silenceKept();
}

void UploadEngine::wait(std::uint32_t limitMs, const Condition& done)
{
    const std::uint32_t start = clock_.TickCount();
    // The first test at which more than limitMs have passed ends the wait; have the pump
    // return by then even if nothing else happens.
    clock_.WakeAt(start + limitMs + 1);
    // The late line end that the loop drops first only shortens the reply: a condition that
    // does not hold now does not hold after that either.
    if (!done || !done())
        clock_.NothingHoldsYet();
    for (;;) {
        (*idle_)();
        if (link_.Lost())
            throw LinkLoss{};
        dropLateLineEnd();
        if (done && done())
            return;
        const auto elapsed = static_cast<std::int32_t>(clock_.TickCount() - start);
        if (std::llabs(static_cast<long long>(elapsed)) > limitMs)
            return;
    }
}

void UploadEngine::clearReply()
{
    if (!replyText_.empty()) {
        const char last = replyText_.back();
        lateLineEnd_ = last == kLf   ? LateLineEnd::None
                       : last == kCr ? LateLineEnd::Lf
                                     : LateLineEnd::CrLf;
    }
    // Cleared while empty: whatever was still to come is still to come.
    replyText_.clear();
}

void UploadEngine::dropLateLineEnd()
{
    while (lateLineEnd_ != LateLineEnd::None && !replyText_.empty()) {
        const char first = replyText_.front();
        if (first == kCr && lateLineEnd_ == LateLineEnd::CrLf) {
            lateLineEnd_ = LateLineEnd::Lf;
        } else if (first == kLf) {
            lateLineEnd_ = LateLineEnd::None;
        } else {
            // The next reply has begun: whatever comes now belongs to it.
            lateLineEnd_ = LateLineEnd::None;
            return;
        }
        replyText_.erase(0, 1);
    }
}

void UploadEngine::showUploadProgress(std::uint32_t n)
{
    charsSent_ += n;
    if (charsTotal_ == 0)
        return;
    const std::uint64_t percent = percentHalfEven(charsSent_, charsTotal_);
    view_.SetUploadBar(static_cast<int>(std::min<std::uint64_t>(percent, kUploadBarMax)));
}

void UploadEngine::showBurnProgress(std::int32_t n)
{
    burnSteps_ += n;
    view_.SetBurnBar(std::clamp(burnSteps_, 0, kBurnBarMax));
}

void UploadEngine::sendText(const std::string& s)
{
    if (showDetails_)
        transcript_.AppendToLastSent(s);
    showUploadProgress(static_cast<std::uint32_t>(s.size()));
    send(s);
}

void UploadEngine::sendByte(std::uint8_t b)
{
    const std::string digits = HexDigits(b, 2);
    if (showDetails_)
        transcript_.AppendToLastSent(digits);
    showUploadProgress(2);
    send(digits);
}

void UploadEngine::sendCr()
{
    if (showDetails_)
        transcript_.Sent("");
    else
        transcript_.awaitingReply = true;
    // Counted, but the bar is not redrawn for it.
    ++charsSent_;
    send(std::string(1, kCr));
}

void UploadEngine::send(const std::string& text)
{
    if (baudRate_ > 0) {
        // Characters follow one another on the line: a send to a free line starts a new
        // stretch, one to a busy line lengthens the stretch under way.
        if (lineBusyForMs() == 0) {
            lineBusySince_ = clock_.TickCount();
            lineBusyChars_ = 0;
        }
        lineBusyChars_ += text.size();
    }
    link_.Send(text);
}

bool UploadEngine::checkSilence()
{
    wait(kSilenceWindowMs, [this] { return !replyText_.empty(); });
    return silenceKept();
}

bool UploadEngine::silenceKept()
{
    if (replyText_.empty())
        return true;
    // Anything the Pod says here is an error report; let the rest of it arrive, then read its
    // code from characters 9 and 10.
    pause(kPodErrorPauseMs);
    failWithPodError(podErrorCode());
    return false;
}

bool UploadEngine::checkEcho()
{
    wait(kEchoWaitMs, [this] { return replyText_.size() > 4; });
    const IntegerParse echo = TryParseInteger("$" + replyText_);
    if (echo.errorPosition == 6) {
        // Four hex digits and then something else: an address echo.
        if ((static_cast<std::uint32_t>(echo.value) & 0xFFFF) == expectedAddress_)
            return true;
        fail(UploadResult::BadAddress);
        return false;
    }
    if (replyText_.size() == 14) {
        failWithPodError(podErrorCode());
        return false;
    }
    fail(UploadResult::NotInterpretable);
    return false;
}

std::uint8_t UploadEngine::podErrorCode() const
{
    // The Pod's error report carries its code at characters 9 and 10; a shorter or garbled
    // report is a conversion error for the caller.
    const std::string code = replyText_.size() > 8 ? replyText_.substr(8, 2) : std::string();
    return static_cast<std::uint8_t>(valueOf(code));
}

bool UploadEngine::promptSeen() const
{
    return Trimmed(replyText_) == ">";
}

std::uint32_t UploadEngine::valueOf(const std::string& text)
{
    return static_cast<std::uint32_t>(ParseInteger("$" + text));
}

} // namespace vandrel
