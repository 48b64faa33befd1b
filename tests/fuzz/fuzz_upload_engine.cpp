// The upload engine against a Pod whose every answer comes from the input, on a clock that
// moves only when the engine idles. Whatever the file and the answers, every upload must end,
// either in an outcome that the report shows or in an error passed on to the caller (a field or
// reply that is not hexadecimal, a file without end record), and:
// - it ends within the sum of the time limits of the waits it can make;
// - every wait it arms has one of the protocol's limits;
// - both bars stay within their ranges and never go back;
// - the reply text is lent to the link for the call only: the last SetCapture is nullptr;
// - the report matches the result: a message and ESC after every unsuccessful end, a green
//   flash after success, and nothing at all when an error is passed on.
//
// The input is text, so that seeds can be written and read by hand:
//
//   options line      letters: h HighBoot, d details shown, w the tick counter wraps during
//                     the upload, aN Abort Programming pressed at the N-th send (from 1)
//   the HEX file      every byte up to the line that begins with "~~~"
//   ~~~               (the rest of this line is ignored)
//   answers           one line for each text the engine sends, in order: what the Pod sends
//                     back; an empty line, or no line, is silence
//
// An answer is one or more pieces, each "@MS " followed by its bytes: the piece arrives MS
// milliseconds after the one before it (the first after the send); the blank after the number
// may be left out when no digit or blank follows. Without "@" at its start the first piece
// arrives after 30 ms. Escapes: \r \n \e (ESC) \0 \\ \@ and \xHH.
//
// Set VANDREL_FUZZ_TRACE to see the conversation of each input on standard error.

#include "FuzzCheck.h"
#include "common/ByteText.h"
#include "common/Errors.h"
#include "upload/UploadEngine.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace vandrel;

namespace {

const bool kTrace = std::getenv("VANDREL_FUZZ_TRACE") != nullptr;

constexpr std::uint64_t kDefaultDelayMs = 30;
constexpr std::uint64_t kMaxDelayMs = 100000;
constexpr std::uint64_t kPollMs = 25;

// ---- the input --------------------------------------------------------------------------------

struct Piece
{
    std::uint64_t gapMs;
    std::string bytes;
};
using Answer = std::vector<Piece>;

struct Script
{
    bool highBoot = false;
    bool detailsShown = false;
    bool wrapsDuringUpload = false;
    std::size_t abortAtSend = 0;
    std::string file;
    std::vector<Answer> answers;
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
        return (c | 0x20) - 'a' + 10;
    return -1;
}

std::uint64_t readNumber(std::string_view text, std::size_t& i, std::uint64_t limit)
{
    std::uint64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = std::min(value * 10 + static_cast<std::uint64_t>(text[i] - '0'), limit);
        ++i;
    }
    return value;
}

Answer parseAnswer(std::string_view line)
{
    Answer answer;
    Piece piece{kDefaultDelayMs, {}};
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i++];
        if (c == '@') {
            if (!piece.bytes.empty())
                answer.push_back(piece);
            piece = {readNumber(line, i, kMaxDelayMs), {}};
            if (i < line.size() && line[i] == ' ')
                ++i;
        } else if (c == '\\' && i < line.size()) {
            const char e = line[i++];
            if (e == 'r')
                piece.bytes += '\r';
            else if (e == 'n')
                piece.bytes += '\n';
            else if (e == 'e')
                piece.bytes += '\x1b';
            else if (e == '0')
                piece.bytes += '\0';
            else if (e == 'x' && i + 1 < line.size() && hexValue(line[i]) >= 0 &&
                     hexValue(line[i + 1]) >= 0) {
                piece.bytes += static_cast<char>(hexValue(line[i]) * 16 + hexValue(line[i + 1]));
                i += 2;
            } else {
                piece.bytes += e;
            }
        } else {
            piece.bytes += c;
        }
    }
    if (!piece.bytes.empty())
        answer.push_back(piece);
    return answer;
}

Script parseScript(std::string_view input)
{
    Script script;
    const std::size_t optionsEnd = std::min(input.find('\n'), input.size());
    const std::string_view options = input.substr(0, optionsEnd);
    for (std::size_t i = 0; i < options.size();) {
        const char c = options[i++];
        if (c == 'h')
            script.highBoot = true;
        else if (c == 'd')
            script.detailsShown = true;
        else if (c == 'w')
            script.wrapsDuringUpload = true;
        else if (c == 'a')
            script.abortAtSend = readNumber(options, i, 1000000);
    }
    if (optionsEnd == input.size())
        return script;

    std::string_view rest = input.substr(optionsEnd + 1);
    std::size_t fileEnd = 0;
    if (rest.substr(0, 3) != "~~~") {
        fileEnd = rest.find("\n~~~");
        fileEnd = fileEnd == std::string_view::npos ? rest.size() : fileEnd + 1;
    }
    script.file = rest.substr(0, fileEnd);
    rest = rest.substr(fileEnd);
    const std::size_t answersStart = rest.find('\n');
    if (answersStart == std::string_view::npos)
        return script;
    rest = rest.substr(answersStart + 1);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        script.answers.push_back(parseAnswer(rest.substr(0, end)));
        rest = rest.substr(std::min(end + 1, rest.size()));
    }
    return script;
}

std::string printable(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (byte == 27)
            out += "\\e";
        else if (byte < 32 || byte >= 127)
            out += "\\x" + HexDigits(byte, 2);
        else
            out += c;
    }
    return out;
}

// ---- the bound --------------------------------------------------------------------------------

// The limits of the protocol's waits and pauses, in milliseconds.
const std::set<std::uint32_t> kWaitLimits = {
    // wake-up
    1000, 5000, 200,
    // the five version tries
    3000, 4000, 5000, 6000, 7000,
    // the silence after a record's text, the Pod's error report, an echo
    20, 100, 250,
    // the final checksum and the pauses after it
    20000, 10000, 333,
    // the start command and each step of the burn
    10000};

// A wait ends at the first test at which more than its limit has passed.
constexpr std::uint64_t waitOf(std::uint64_t limitMs)
{
    return limitMs + 1;
}

std::optional<std::uint32_t> field(std::string_view line, std::size_t position, std::size_t length)
{
    if (position > line.size())
        return std::nullopt;
    const std::string_view text = line.substr(position - 1, length);
    std::uint32_t value = 0;
    for (const char c : text) {
        if (hexValue(c) < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(hexValue(c));
    }
    return value;
}

// The longest an upload of this file can take: every wait that it can make, each to its limit.
// The burn waits once per progress character, and no more of them can come than the answers
// hold bytes.
std::uint64_t longestUpload(const Script& script)
{
    std::uint64_t bound = 0;
    // Wake-up: "|", ESC and its pause, "|", the CR's line, "PROGRAM=" and its pause, "|".
    for (const std::uint64_t limit : {1000, 1000, 1000, 5000, 200, 1000})
        bound += waitOf(limit);
    for (std::uint64_t versionTry = 1; versionTry <= 5; ++versionTry)
        bound += waitOf((versionTry + 2) * 1000);
    // Per data record: the silence after its head (or line), an echo per data byte, the
    // silence after its CR. A record whose count or type cannot be read ends the upload.
    for (const std::string& line : SplitTextLines(script.file)) {
        if (line.empty() || line[0] != ':')
            continue;
        const auto count = field(line, 2, 2);
        const auto type = field(line, 8, 2);
        if (!count || !type || *type != 0)
            break;
        bound += waitOf(20) + *count * waitOf(250) + waitOf(20);
    }
    // The pause that lets a Pod's error report arrive ends the upload, so it comes once.
    bound += waitOf(100);
    bound += waitOf(20000) + waitOf(10000); // the final checksum, the longer of its pauses
    bound += waitOf(10000);                 // PROGRAMMING
    std::uint64_t replyBytes = 0;
    for (const Answer& answer : script.answers) {
        for (const Piece& piece : answer)
            replyBytes += piece.bytes.size();
    }
    bound += (replyBytes + 2) * waitOf(10000);
    return bound;
}

// ---- the engine's surroundings ------------------------------------------------------------

// The tick counter runs on a 64-bit time line from 0; the engine sees it offset by `base`, so a
// base just short of 2^32 makes the counter wrap during the upload.
struct Clock : UploadClock
{
    std::uint32_t TickCount() override { return static_cast<std::uint32_t>(base + now); }
    void WakeAt(std::uint32_t tick) override
    {
        const std::uint32_t ahead = tick - TickCount();
        deadline = now + ahead;
        limits.push_back(ahead - 1);
    }

    std::uint32_t base = 1000;
    std::uint64_t now = 0;
    std::uint64_t deadline = 0;
    std::vector<std::uint32_t> limits;
};

struct View : UploadView
{
    bool DetailsShown() const override { return detailsShown; }
    void SetUploadBar(int position) override
    {
        FUZZ_CHECK(position >= 0 && position <= 100);
        FUZZ_CHECK(position >= uploadBar);
        uploadBar = position;
    }
    void SetBurnBar(int position) override
    {
        FUZZ_CHECK(position >= 0 && position <= 122);
        FUZZ_CHECK(position >= burnBar);
        burnBar = position;
    }
    void SetGuidance(Guidance step) override { guidance.push_back(step); }
    void FlashStatus(Colour colour) override { flashes.push_back(colour); }
    void ShowOutcome(const MessageBoxRequest& message) override
    {
        FUZZ_CHECK(!message.text.empty());
        ++outcomesShown;
    }

    bool detailsShown = false;
    int uploadBar = 0;
    int burnBar = 0;
    std::vector<Guidance> guidance;
    std::vector<Colour> flashes;
    int outcomesShown = 0;
};

// The Pod at the other end of the line: each text the engine sends takes the next answer of
// the script, whose pieces arrive at their times. Received text goes to the lent reply text,
// and complete lines (up to CR) to the transcript, as the main window's link does.
struct Link : UploadLink
{
    Link(const Script& script, Clock& clock, Transcript& transcript, SessionFlags& flags)
        : script_(script), clock_(clock), transcript_(transcript), flags_(flags)
    {}

    void Send(const std::string& text) override
    {
        sends.push_back(text);
        if (kTrace)
            std::fprintf(stderr, "%8llu  send   %s\n", static_cast<unsigned long long>(clock_.now),
                         printable(text).c_str());
        if (sends.size() == script_.abortAtSend)
            flags_.AbortRequested = true;
        if (nextAnswer_ < script_.answers.size()) {
            std::uint64_t at = clock_.now;
            for (const Piece& piece : script_.answers[nextAnswer_]) {
                at += piece.gapMs;
                pending_.emplace(at, piece.bytes);
            }
        }
        ++nextAnswer_;
    }

    void SetCapture(std::string* text) override
    {
        captures.push_back(text);
        capture_ = text;
    }

    // One pass of a blocking event loop: on to the next thing that would wake it (a piece
    // coming due, the deadline the engine asked for, or the link's 25 ms poll tick), then
    // deliver what is due.
    void Idle()
    {
        std::uint64_t next = (clock_.now / kPollMs + 1) * kPollMs;
        if (clock_.deadline > clock_.now && clock_.deadline < next)
            next = clock_.deadline;
        if (!pending_.empty() && pending_.begin()->first < next)
            next = std::max(pending_.begin()->first, clock_.now);
        clock_.now = next;
        FUZZ_CHECK(clock_.now - startedAt <= bound);
        while (!pending_.empty() && pending_.begin()->first <= clock_.now) {
            const std::string bytes = pending_.begin()->second;
            pending_.erase(pending_.begin());
            if (kTrace)
                std::fprintf(stderr, "%8llu  reply  %s%s\n",
                             static_cast<unsigned long long>(clock_.now), printable(bytes).c_str(),
                             capture_ == nullptr ? "  (not captured)" : "");
            if (capture_ != nullptr)
                capture_->append(bytes);
            received_ += bytes;
        }
        for (std::size_t cr; (cr = received_.find('\r')) != std::string::npos;) {
            transcript_.LineReceived(received_.substr(0, cr));
            received_.erase(0, cr + 1);
        }
    }

    std::vector<std::string> sends;
    std::vector<std::string*> captures;
    std::uint64_t startedAt = 0;
    std::uint64_t bound = 0;

private:
    const Script& script_;
    Clock& clock_;
    Transcript& transcript_;
    SessionFlags& flags_;
    std::size_t nextAnswer_ = 0;
    std::multimap<std::uint64_t, std::string> pending_;
    std::string received_;
    std::string* capture_ = nullptr;
};

// Everything one upload needs, wired as the main window wires it; the file comes from the
// script instead of the disk.
struct Rig
{
    explicit Rig(const Script& script)
        : link(script, clock, transcript, flags),
          engine(link, clock, view, transcript, flags,
                 [&script](const std::string&) { return SplitTextLines(script.file); })
    {
        view.detailsShown = script.detailsShown;
        if (script.wrapsDuringUpload)
            clock.base = 0xFFFFFFFFu - 15000;
    }

    Clock clock;
    View view;
    Transcript transcript;
    SessionFlags flags;
    Link link;
    UploadEngine engine;
};

enum class End
{
    Result0,
    Result1,
    PassedOn,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Script script = parseScript(std::string_view(reinterpret_cast<const char*>(data), size));
    Rig rig(script);
    rig.link.bound = longestUpload(script);
    rig.link.startedAt = rig.clock.now;

    End end = End::PassedOn;
    try {
        const int result =
            rig.engine.UploadHexFile("image.hex", script.highBoot, [&rig] { rig.link.Idle(); });
        FUZZ_CHECK(result == 0 || result == 1);
        end = result == 1 ? End::Result1 : End::Result0;
    } catch (const ConversionError& error) {
        if (kTrace)
            std::fprintf(stderr, "passed on: %s\n", error.what());
    } catch (const RangeError& error) {
        if (kTrace)
            std::fprintf(stderr, "passed on: %s\n", error.what());
    }
    if (kTrace) {
        std::fprintf(stderr, "end %d, outcome %d/%d after %llu ms (bound %llu)\n",
                     static_cast<int>(end), rig.engine.Outcome().kind, rig.engine.Outcome().code,
                     static_cast<unsigned long long>(rig.clock.now - rig.link.startedAt),
                     static_cast<unsigned long long>(rig.link.bound));
    }

    FUZZ_CHECK(rig.clock.now - rig.link.startedAt <= rig.link.bound);
    for (const std::uint32_t limit : rig.clock.limits)
        FUZZ_CHECK(kWaitLimits.count(limit) == 1);

    // Lent for the call and taken back on every way out.
    FUZZ_CHECK(rig.link.captures.size() <= 2);
    if (!rig.link.captures.empty()) {
        FUZZ_CHECK(rig.link.captures.front() != nullptr);
        FUZZ_CHECK(rig.link.captures.back() == nullptr);
    }

    switch (end) {
    case End::Result1:
        FUZZ_CHECK(rig.engine.Outcome().IsSuccess());
        FUZZ_CHECK(rig.view.outcomesShown == 0);
        FUZZ_CHECK(rig.view.flashes == std::vector<Colour>{kLime});
        FUZZ_CHECK(rig.view.guidance == std::vector<Guidance>{Guidance::Succeeded});
        FUZZ_CHECK(rig.view.burnBar == 122);
        break;
    case End::Result0:
        FUZZ_CHECK(!rig.engine.Outcome().IsSuccess());
        FUZZ_CHECK(rig.view.outcomesShown == 1);
        FUZZ_CHECK(rig.view.flashes == std::vector<Colour>{kRed});
        FUZZ_CHECK(rig.view.guidance == std::vector<Guidance>{Guidance::Failed});
        FUZZ_CHECK(!rig.link.sends.empty() && rig.link.sends.back() == "\x1b");
        break;
    case End::PassedOn:
        FUZZ_CHECK(rig.view.outcomesShown == 0);
        FUZZ_CHECK(rig.view.flashes.empty());
        FUZZ_CHECK(rig.view.guidance.empty());
        break;
    }
    return 0;
}
