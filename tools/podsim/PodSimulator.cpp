/*
 * Received bytes drive a state machine that acts as the Pod, and its answers go back through a
 * timed output queue. readAvailable() reads, queues the echo if one is wanted, then hands each
 * byte to take(), which passes it to the handler for the current state. The handlers only queue
 * output with send(); release() moves what is due into backlog_, and flush() writes that to the
 * descriptor. Replies that matter to the owner carry a Milestone, reported once their last byte is
 * released. Faults are checked with failAt against counters that beginUpload() resets. After
 * hangUp() nothing is read, queued or written.
 */
#include "PodSimulator.h"

#include "LineIo.h"
#include "upload/PodProtocol.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace podsim {

namespace {

constexpr char kEsc = 27;
constexpr char kCr = 13;
constexpr char kLf = 10;
// A command longer than this is nonsense anyway; keeping all of it would only let a stuck
// sender grow memory.
constexpr std::size_t kMaxCommand = 80;
constexpr std::string_view kGreeting = "Pod simulator ready\r\n";

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Expects digits that isHex() has accepted; other characters would give a meaningless value.
// Setting bit 0x20 folds upper case into lower, so "2F" and "2f" both give 2 * 16 + 15 = 47.
unsigned hexValue(std::string_view digits)
{
    unsigned value = 0;
    for (const char c : digits) {
        const unsigned digit = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
        value = value * 16 + digit;
    }
    return value;
}

// Fills from the right and pads with zeros; bits that do not fit are dropped. With two digits,
// 0x7F gives "7F" and 1 gives "01".
std::string hexDigits(unsigned value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(std::size_t(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4)
        text[std::size_t(i)] = kDigits[value & 15];
    return text;
}

// Blanks and control characters go at both ends only, so "pro gram=" keeps its inner blank and is
// not recognised. The cast keeps bytes above 127 from counting as negative and being stripped.
std::string commandText(std::string_view line)
{
    while (!line.empty() && static_cast<unsigned char>(line.front()) <= 32)
        line.remove_prefix(1);
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= 32)
        line.remove_suffix(1);
    std::string text(line);
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return text;
}

// The version as a normal-mode line shows it: the reply without its control characters.
std::string visibleText(std::string_view text)
{
    std::string visible;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 32)
            visible += c;
    }
    return visible;
}

// ParseFailure() searches this table by name, so a name must be unique. The flag decides whether
// ":N" may follow it, and must be true for each fault whose code reads failAt.
constexpr std::array kFailures{
    FailureInfo{Failure::None, "none", false, "a Pod without faults"},
    FailureInfo{Failure::Silent, "silent", false, "answers nothing at all"},
    FailureInfo{Failure::NoPrompt, "no-prompt", false, "never answers \"|\" with \">\""},
    FailureInfo{Failure::NoVersion, "no-version", false, "never answers \"V\""},
    FailureInfo{Failure::WrongEcho, "wrong-echo", true,
                "at data byte N echoes the address after the expected one"},
    FailureInfo{Failure::EchoError, "echo-error", true,
                "at data byte N sends an error report instead of the echo"},
    FailureInfo{Failure::BareEcho, "bare-echo", true,
                "at data byte N echoes the address without a line end"},
    FailureInfo{Failure::RecordError, "record-error", true,
                "error report right after the head or line of data record N"},
    FailureInfo{Failure::LineEndError, "line-end-error", true,
                "error report right after the closing CR of data record N"},
    FailureInfo{Failure::WrongChecksum, "wrong-checksum", false,
                "final checksum one more than the data sum"},
    FailureInfo{Failure::GarbledChecksum, "garbled-checksum", false,
                "a line end in front of the final checksum"},
    FailureInfo{Failure::NoChecksum, "no-checksum", false, "no reply to the end record"},
    FailureInfo{Failure::BurnFailed, "burn-failed", false,
                "\"BURN FAILED!\" instead of \"PROGRAMMING\""},
    FailureInfo{Failure::NoBurn, "no-burn", false, "no reply to the start command"},
    FailureInfo{Failure::BurnStall, "burn-stall", true,
                "stops after N progress characters, never \"DONE\""},
    FailureInfo{Failure::BurnGarbage, "burn-garbage", true,
                "a stray character after N progress characters"},
};

} // namespace

TransferMode ModeForVersionReply(std::string_view reply)
{
    if (reply.size() < 2 || !isHex(reply[0]) || !isHex(reply[1]))
        return TransferMode::PerByte;
    // Two hex digits are at most 255, so the cast loses nothing. "30" followed by CR LF passes
    // 0x30 with the flag set, while a bare "30" passes it clear.
    const auto version = static_cast<std::uint8_t>(hexValue(reply.substr(0, 2)));
    return vandrel::PodProtocol::WholeLineForVersion(version, reply.size() > 2)
               ? TransferMode::WholeLine
               : TransferMode::PerByte;
}

std::span<const FailureInfo> Failures()
{
    return kFailures;
}

// The options are written only after every check has passed, so a rejected text leaves them as
// they were. "wrong-echo:12" sets failAt to 12, and plain "wrong-echo" sets it to 1.
bool ParseFailure(std::string_view text, PodOptions& options)
{
    // Without a colon this is npos, and substr() then yields the whole text as the name.
    const std::size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    const auto info = std::find_if(kFailures.begin(), kFailures.end(),
                                   [&](const FailureInfo& entry) { return entry.name == name; });
    if (info == kFailures.end())
        return false;
    int position = 1;
    if (colon != std::string_view::npos) {
        const std::string_view number = text.substr(colon + 1);
        const char* end = number.data() + number.size();
        // from_chars() takes a minus sign, hence the test for negative values below. Comparing
        // stop with end rejects trailing text such as "12x".
        const auto [stop, error] = std::from_chars(number.data(), end, position);
        if (!info->hasPosition || number.empty() || error != std::errc() || stop != end ||
            position < 0)
            return false;
    }
    options.failure = info->failure;
    options.failAt = position;
    return true;
}

std::string PodSimulator::ErrorReport(std::uint8_t code)
{
    return "Pod ERR " + hexDigits(code, 2) + "  \r\n";
}

PodSimulator::PodSimulator(vandrel::EventLoop& loop, vandrel::NativeHandle line, PodOptions options)
    : options_(std::move(options))
{
    // Both timers are single-shot: release() and readWhenNextByteHasArrived() work out a new delay
    // each time, as the next due moment varies.
    releaseTimer_ = loop.CreateTimer([this] { release(); });
    releaseTimer_->SetSingleShot(true);
    inputTimer_ = loop.CreateTimer([this] { readAvailable(); });
    inputTimer_->SetSingleShot(true);
    if (options_.startInProgramMode)
        state_ = State::Idle;

    // Without a line, line_ stays null. hungUp_ is what keeps the other methods from using it, so
    // it has to be set here.
    if (line < 0) {
        hungUp_ = true;
        return;
    }
    line_ = std::make_unique<LineIo>(
        loop, line, [this] { readAvailable(); }, [this] { flush(); });
}

PodSimulator::~PodSimulator() = default;

void PodSimulator::SetOptions(const PodOptions& options)
{
    options_ = options;
    // Pacing switches off the watch on the descriptor while it waits for its timer. When pacing
    // ends, the timer is stopped and the watch restored, or input would never be noticed again.
    if (!pacesInput()) {
        inputArriving_ = false;
        inputTimer_->Stop();
        if (line_ && !hungUp_)
            line_->WatchReading(true);
    }
}

TransferMode PodSimulator::Mode() const
{
    return options_.mode.value_or(ModeForVersionReply(options_.versionReply));
}

void PodSimulator::ClearLog()
{
    received_.clear();
    sent_.clear();
    writes_.clear();
}

// --- input ---------------------------------------------------------------------------------

void PodSimulator::readAvailable()
{
    // One read per notification: a peer that never stops sending must not keep the event loop
    // (and with it the paced output) from running. The notifier comes again for the rest.
    if (hungUp_)
        return;
    char buffer[4096];
    const std::int64_t now = nowNs();
    // 0 means that the next byte is still on its way; the timer that calls this method again has
    // then already been started.
    const std::size_t allowed = pacesInput() ? inputAllowance(now) : sizeof buffer;
    if (allowed == 0)
        return;
    std::size_t n = 0;
    const LineIo::Result result = line_->Read(buffer, allowed, n);
    if (result == LineIo::Result::WouldBlock) {
        if (pacesInput())
            inputTaken(now, allowed, 0);
        return;
    }
    if (result == LineIo::Result::Closed) {
        hangUp();
        return;
    }
    if (pacesInput())
        inputTaken(now, allowed, n);
    received_.append(buffer, n);
    // The echo is queued before the bytes are interpreted, so it stands ahead of the answers they
    // cause.
    if (options_.busEcho)
        echo(std::string_view(buffer, n));
    for (std::size_t i = 0; i < n && !hungUp_; ++i)
        take(buffer[i]);
    // The handlers have only queued their answers. Releasing after the whole batch lets everything
    // due now leave in one write.
    release();
    notify(events_.bytesReceived);
}

// inputNs_ is the moment up to which line time has been used by bytes already taken. At 9600 baud
// a character lasts 1,041,666 ns, so 5 ms after inputNs_ four bytes may be read. The cap of 4096
// matches the buffer in readAvailable() and must not exceed it.
std::size_t PodSimulator::inputAllowance(std::int64_t now)
{
    if (!inputArriving_) {
        // The line was quiet: the first byte of what is there now began to arrive when it
        // was seen.
        inputArriving_ = true;
        inputNs_ = std::max(inputNs_, now);
    }
    const std::int64_t arrived = (now - inputNs_) / charNs();
    if (arrived > 0)
        return std::size_t(std::min<std::int64_t>(arrived, 4096));
    readWhenNextByteHasArrived(now);
    return 0;
}

void PodSimulator::readWhenNextByteHasArrived(std::int64_t now)
{
    // Until then the descriptor is not watched: it would signal without end.
    line_->WatchReading(false);
    const std::int64_t dueNs = inputNs_ + charNs() - now;
    // Rounded up to whole milliseconds, and at least one: 1,041,666 ns becomes 2 ms, so the byte
    // has had its full time when the timer fires.
    inputTimer_->Start(int(std::max<std::int64_t>(1, (dueNs + 999'999) / 1'000'000)));
}

// The clock advances by the bytes taken, not to the present, so a started character keeps its
// share of time. If 5 ms have passed at 9600 baud and four bytes are taken, 833,336 ns already
// count towards the fifth.
void PodSimulator::inputTaken(std::int64_t now, std::size_t allowed, std::size_t taken)
{
    inputNs_ += std::int64_t(taken) * charNs();
    if (taken < allowed) {
        // The descriptor is empty: the line is quiet until the sender writes again.
        inputArriving_ = false;
        line_->WatchReading(true);
        return;
    }
    // More may be waiting.
    readWhenNextByteHasArrived(now);
}

// May be reached from reading or from writing; the first call does the work and later ones return,
// so the owner is told once. Bytes still in backlog_ are dropped although Sent() already lists
// them. The state is left alone, so InProgramMode() keeps its last value.
void PodSimulator::hangUp()
{
    if (hungUp_)
        return;
    hungUp_ = true;
    if (line_) {
        line_->WatchReading(false);
        line_->WatchWriting(false);
    }
    releaseTimer_->Stop();
    inputTimer_->Stop();
    queue_.clear();
    backlog_.clear();
    notify(events_.hungUp);
}

void PodSimulator::take(char c)
{
    // ESC is tested before the state, so it works inside a record, a start command or a burn.
    // During a burn it is the only byte with an effect.
    if (c == kEsc) {
        escape();
        return;
    }
    switch (state_) {
    case State::Command:
        takeCommandChar(c);
        break;
    case State::Idle:
        takeIdleChar(c);
        break;
    case State::Record:
        takeRecordChar(c);
        break;
    case State::RecordTail:
        takeRecordTailChar(c);
        break;
    case State::StartCommand:
        takeStartCommandChar(c);
        break;
    case State::Burning:
        break;
    }
}

// Dropped output takes its milestone with it, so an abandoned burn never reports burnFinished.
// Bytes that release() has already moved to backlog_ still go out.
void PodSimulator::escape()
{
    command_.clear();
    record_.clear();
    lastWasVersion_ = false;
    // Whatever the Pod had not yet said is abandoned with the rest (a burn in progress too);
    // what the line echoes is not the Pod's to drop.
    std::erase_if(queue_, [](const Output& output) { return !output.echo; });
    if (queue_.empty())
        releaseTimer_->Stop();
    if (state_ != State::Command)
        setState(options_.stayInProgramMode ? State::Idle : State::Command);
}

// The owner hears only of a change between normal and program mode, not of each step within
// program mode. The state is stored before the call, so the handler already sees the new one.
void PodSimulator::setState(State state)
{
    const bool wasInProgramMode = InProgramMode();
    state_ = state;
    if (InProgramMode() != wasInProgramMode)
        if (events_.programModeChanged)
            events_.programModeChanged(InProgramMode());
}

void PodSimulator::takeCommandChar(char c)
{
    if (c == kCr) {
        std::string line;
        // Swapping leaves command_ empty for the next line before this one is run.
        line.swap(command_);
        runCommand(line);
        return;
    }
    // The wake-up probe and the LF of a CR LF are no part of a command.
    if (c == '|' || c == kLf)
        return;
    // Excess characters are dropped without an error; at the CR the first 80 are judged.
    if (command_.size() < kMaxCommand)
        command_ += c;
}

void PodSimulator::runCommand(const std::string& line)
{
    const std::string command = commandText(line);
    if (command.empty()) {
        send("\r\n");
    } else if (command == "H") {
        send(std::string(kGreeting));
    } else if (command == "V") {
        send("Pod version " + visibleText(options_.versionReply) + "\r\n");
    } else if (command == "PROGRAM=") {
        // The mode changes before the reply is queued, so programModeChanged is made before any of
        // the reply has gone out.
        setState(State::Idle);
        beginUpload();
        send(options_.programModeReply);
    } else {
        send("?\r\n");
    }
}

void PodSimulator::takeIdleChar(char c)
{
    const bool afterVersion = lastWasVersion_;
    // Any other character, even a CR, ends a run of "V". With answerVersionOnce, "VVV" gets one
    // answer, but "V|V" gets two.
    lastWasVersion_ = c == 'V';
    switch (c) {
    case '|':
        if (options_.failure != Failure::NoPrompt)
            send(">\r\n");
        break;
    case 'V':
        ++versionQueries_;
        // The counters restart even when the query goes unanswered, and before the owner is told,
        // so its handler sees a fresh upload.
        beginUpload();
        notify(events_.versionQueried);
        if (options_.failure != Failure::NoVersion && !(options_.answerVersionOnce && afterVersion))
            send(options_.versionReply);
        break;
    case ':':
        // The colon is kept, which fixes the offsets that takeRecordChar() uses.
        record_ = ":";
        setState(State::Record);
        break;
    case '/':
        command_ = "/";
        setState(State::StartCommand);
        break;
    default:
        break;
    }
}

// versionQueries_ is left out because it counts since construction.
void PodSimulator::beginUpload()
{
    dataSum_ = 0;
    dataBytes_ = 0;
    dataRecords_ = 0;
    recordsSeen_ = 0;
    endRecordSeen_ = false;
    startCommand_.clear();
}

// Works by the length reached so far: colon at 0, count at 1, address at 3, type at 7, data from
// 9. For ":02100000AABB89" the head is complete at length 9, the bytes AA and BB at 11 and 13, and
// the record at 15. The data sum is then 0x0165, and per-byte mode has echoed 1000 and 1001.
void PodSimulator::takeRecordChar(char c)
{
    // The count tells where the record ends: a CR, a blank or any other character before
    // that is a broken record.
    if (!isHex(c)) {
        badRecord();
        return;
    }
    record_ += c;
    const std::size_t length = record_.size();
    const std::string_view text = record_;
    const bool perByte = Mode() == TransferMode::PerByte;

    if (length == 9) {
        recordCount_ = int(hexValue(text.substr(1, 2)));
        expectedAddress_ = std::uint16_t(hexValue(text.substr(3, 4)));
        recordType_ = int(hexValue(text.substr(7, 2)));
        if (recordType_ == 0) {
            ++dataRecords_;
            if (perByte && failsAt(Failure::RecordError, dataRecords_)) {
                sendErrorReport(options_.errorCode);
                // The sender may still deliver the rest of the record. In Idle its hex digits and
                // CR have no effect, so they cause no second error.
                setState(State::Idle);
            }
        }
        return;
    }
    if (length < 9)
        return;

    // Two digits for each data byte; a count of 0 gives 9, so the checksum follows the head
    // directly.
    const std::size_t dataEnd = 9 + 2 * std::size_t(recordCount_);
    if (length <= dataEnd) {
        // An odd distance from the head means that only the first digit of a byte is here. Records
        // of a type other than 0 add nothing to the sum and get no echoes.
        if ((length - 9) % 2 != 0 || recordType_ != 0)
            return;
        // The sum wraps at 16 bits, the width of the four digits in the final reply.
        dataSum_ = std::uint16_t(dataSum_ + hexValue(text.substr(length - 2)));
        ++dataBytes_;
        if (!perByte)
            return;
        if (failsAt(Failure::EchoError, dataBytes_)) {
            sendErrorReport(options_.errorCode);
            setState(State::Idle);
            return;
        }
        const bool wrong = failsAt(Failure::WrongEcho, dataBytes_);
        sendEcho(std::uint16_t(expectedAddress_ + (wrong ? 1 : 0)));
        ++expectedAddress_;
        return;
    }
    if (length < dataEnd + 2)
        return;

    // The checksum is complete. The end record gets no CR after it: its answer is due now.
    if (recordType_ != 0) {
        endRecordSeen_ = true;
        setState(State::Idle);
        sendFinalChecksum();
        return;
    }
    if (!perByte && failsAt(Failure::RecordError, dataRecords_)) {
        sendErrorReport(options_.errorCode);
        setState(State::Idle);
        return;
    }
    setState(State::RecordTail);
}

void PodSimulator::takeRecordTailChar(char c)
{
    // Whole-line mode sends the checksum a second time here; anything up to the CR is taken.
    if (c != kCr)
        return;
    // dataRecords_ was raised at the head, this counter only at the CR. A record that was broken
    // off or refused therefore leaves recordsSeen_ behind, and record faults go by dataRecords_.
    ++recordsSeen_;
    setState(State::Idle);
    if (failsAt(Failure::LineEndError, dataRecords_))
        sendErrorReport(options_.errorCode);
    if (events_.recordReceived)
        events_.recordReceived(recordsSeen_);
}

void PodSimulator::takeStartCommandChar(char c)
{
    if (c != kCr) {
        if (command_.size() < kMaxCommand)
            command_ += c;
        return;
    }
    // The text keeps its slash. The swap puts the previous start command into command_, which is
    // why that is cleared next.
    startCommand_.swap(command_);
    command_.clear();
    startBurn();
    notify(events_.startCommandReceived);
}

// The character that broke the record is used up here: a ":" in the middle of a record gives the
// error report but starts no new record. The code is fixed, unlike that of the simulated faults,
// which use errorCode.
void PodSimulator::badRecord()
{
    record_.clear();
    setState(State::Idle);
    sendErrorReport(kBadRecordCode);
}

void PodSimulator::sendErrorReport(std::uint8_t code)
{
    send(ErrorReport(code), 0, Milestone::ErrorReport);
}

// BareEcho is tested first and so overrides splitEcho. The gap of 1 ms on the LF makes release()
// put it in a later write.
void PodSimulator::sendEcho(std::uint16_t address)
{
    std::string digits = hexDigits(address, 4);
    if (failsAt(Failure::BareEcho, dataBytes_)) {
        send(std::move(digits));
    } else if (options_.splitEcho) {
        send(digits + "\r");
        send("\n", 1);
    } else {
        send(digits + "\r\n");
    }
}

void PodSimulator::sendFinalChecksum()
{
    if (options_.failure == Failure::NoChecksum)
        return;
    const bool wrong = options_.failure == Failure::WrongChecksum;
    // A sum of 0x0165 is sent as "(0165", or "(0166" with the fault. The cast makes 0xFFFF plus
    // one wrap to "0000", keeping four digits.
    std::string reply = "(" + hexDigits(std::uint16_t(dataSum_ + (wrong ? 1 : 0)), 4) + "\r\n";
    if (options_.failure == Failure::GarbledChecksum)
        reply.insert(0, "\r\n");
    send(std::move(reply), 0, Milestone::FinalChecksum);
}

// Queues the whole burn at once and leaves the timing to the gaps. With 20 dots at 4 ms, "DONE"
// comes at least 80 ms after the first dot. The state stays Burning until release() reports
// BurnDone; if that never comes, as with BurnStall or a silent Pod, only ESC leads out.
void PodSimulator::startBurn()
{
    switch (options_.failure) {
    case Failure::BurnFailed:
        setState(State::Idle);
        send("BURN FAILED!\r\n");
        return;
    case Failure::NoBurn:
        setState(State::Idle);
        return;
    default:
        break;
    }
    setState(State::Burning);
    const int dots = std::max(0, options_.burnDots);
    const int interval = std::max(0, options_.burnIntervalMs);
    // A position beyond the last dot is pulled back to it, so the fault still happens: BurnStall
    // then sends every dot but no "DONE".
    const int faultAt = std::clamp(options_.failAt, 0, dots);
    send("PROGRAMMING");
    // The first progress character follows "PROGRAMMING" at once, the others one interval
    // after the previous one.
    int gap = 0;
    // The fault is checked before the dot is sent, so sent is the number of dots already queued.
    // With three dots and BurnGarbage at 2, the order is two dots, the garbage, one dot, "DONE".
    for (int sent = 0;; ++sent) {
        if (sent == faultAt && options_.failure == Failure::BurnStall)
            return;
        if (sent == faultAt && options_.failure == Failure::BurnGarbage) {
            send(options_.burnGarbage, gap);
            gap = interval;
        }
        if (sent == dots)
            break;
        send(".", gap);
        gap = interval;
    }
    send("DONE\r\n", gap, Milestone::BurnDone);
}

// The counters passed in are raised before they are compared, so a failAt of 0 matches no data
// byte or record.
bool PodSimulator::failsAt(Failure failure, int position) const
{
    return options_.failure == failure && options_.failAt == position;
}

// --- output --------------------------------------------------------------------------------
//
// Output waits in queue_ until it is due. Each queued piece starts when the line is free (and
// not before it was queued), plus its gap; with a baud rate every character then takes 10 bit
// times. Characters are released by elapsed time, so a late timer makes up for lost time, and
// released characters go to the descriptor in one write. A gap is counted from the moment the
// previous piece was really written: a piece that is meant to arrive apart (the LF of a split
// echo) never joins the write before it, however late the timer was.

void PodSimulator::send(std::string bytes, int gapMs, Milestone milestone)
{
    // A silent Pod drops the milestone along with the bytes. An empty reply, such as the default
    // programModeReply, queues nothing.
    if (hungUp_ || options_.failure == Failure::Silent || bytes.empty())
        return;
    Output output;
    output.bytes = std::move(bytes);
    output.gapNs = std::int64_t(gapMs) * 1'000'000;
    output.queuedNs = nowNs();
    output.milestone = milestone;
    queue_.push_back(std::move(output));
}

// Bypasses send(), so a silent Pod's line is still heard back. An answer that has begun is not
// split: the echo goes in behind it, before the first answer that has not begun.
void PodSimulator::echo(std::string_view bytes)
{
    if (hungUp_ || bytes.empty())
        return;
    Output output;
    output.bytes = std::string(bytes);
    output.queuedNs = nowNs();
    output.echo = true;
    // The host's bytes are on the line now: an answer that has not begun waits for them.
    const auto waiting = std::find_if(queue_.begin(), queue_.end(), [](const Output& queued) {
        return !queued.echo && queued.released == 0;
    });
    // Its start may already be fixed from when it stood at the front. Clearing it makes release()
    // work it out again after the echo.
    if (waiting != queue_.end())
        waiting->startNs = -1;
    queue_.insert(waiting, std::move(output));
}

// Called after each read and by its own timer. At 9600 baud, a call 3 ms after a piece's start
// releases the three characters due at 0, 1.04 and 2.08 ms.
void PodSimulator::release()
{
    if (hungUp_)
        return;
    const std::int64_t now = nowNs();
    const std::int64_t charNs = this->charNs();
    std::string out;
    std::vector<Milestone> reachedNow;
    while (!queue_.empty()) {
        Output& output = queue_.front();
        // The start can be fixed only at the front of the queue, since it depends on when the
        // previous piece really ended. With a gap it lies after the last write, so the piece
        // cannot join the current one.
        if (output.startNs < 0) {
            std::int64_t start = std::max(lineFreeNs_, output.queuedNs);
            if (output.gapNs > 0)
                start = std::max(start, lastWriteNs_) + output.gapNs;
            output.startNs = start;
        }
        while (output.released < output.bytes.size()) {
            const std::int64_t due = output.startNs + std::int64_t(output.released) * charNs;
            if (due > now)
                break;
            out += output.bytes[output.released++];
            // Counted from the due time, not from now, so a late timer does not slow the
            // characters that follow.
            lineFreeNs_ = due + charNs;
            lastWriteNs_ = now;
        }
        if (output.released < output.bytes.size())
            break;
        reachedNow.push_back(output.milestone);
        queue_.pop_front();
    }

    if (queue_.empty()) {
        releaseTimer_->Stop();
    } else {
        // The loop leaves the queue non-empty only after fixing the start of its front piece, so
        // startNs is valid here.
        const Output& next = queue_.front();
        const std::int64_t due = next.startNs + std::int64_t(next.released) * charNs;
        // Rounded up: waking before the character is due would only wake again.
        releaseTimer_->Start(int(std::max<std::int64_t>(1, (due - now + 999'999) / 1'000'000)));
    }

    if (!out.empty()) {
        sent_ += out;
        writes_.push_back(out);
        backlog_ += out;
        flush();
    }
    // Reported last, when the queue, the timer and the logs are settled, because a handler may
    // call back into the simulator.
    for (const Milestone milestone : reachedNow)
        reached(milestone);
}

// Also runs when the line becomes writable again. A write may take only part of backlog_; the rest
// keeps its order and is tried again.
void PodSimulator::flush()
{
    while (!backlog_.empty() && !hungUp_) {
        std::size_t n = 0;
        const LineIo::Result result = line_->Write(backlog_.data(), backlog_.size(), n);
        if (result == LineIo::Result::Done) {
            backlog_.erase(0, n);
            continue;
        }
        if (result == LineIo::Result::WouldBlock)
            break;
        hangUp();
        return;
    }
    if (line_)
        line_->WatchWriting(!backlog_.empty() && !hungUp_);
}

void PodSimulator::reached(Milestone milestone)
{
    switch (milestone) {
    case Milestone::None:
        break;
    case Milestone::ErrorReport:
        notify(events_.errorReportSent);
        break;
    case Milestone::FinalChecksum:
        notify(events_.finalChecksumSent);
        break;
    case Milestone::BurnDone:
        // The mode changes first, so programModeChanged comes before burnFinished and the handler
        // of the latter sees the final state.
        if (state_ == State::Burning)
            setState(options_.stayInProgramMode ? State::Idle : State::Command);
        notify(events_.burnFinished);
        break;
    }
}

void PodSimulator::notify(const std::function<void()>& event)
{
    if (event)
        event();
}

// Counted from construction on a clock that never runs backwards. Times are thus never negative,
// which leaves -1 free to mark a start that is not fixed yet.
std::int64_t PodSimulator::nowNs() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                start_)
        .count();
}

} // namespace podsim
