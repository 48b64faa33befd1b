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

#include "FakeServices.h"
#include "FuzzCheck.h"
#include "UploadFakes.h"
#include "common/ByteText.h"
#include "common/Errors.h"
#include "upload/UploadEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// The unit tests' fakes (tests/core/support) drive the engine here too: the clock that only the
// line's idle passes move, the line that delivers chunks at their times and hands complete
// lines to the transcript, and the window's side that records what it is told. What the Pod
// answers comes from the script: each text the engine sends takes the next answer, whose
// pieces arrive at their times.
struct Rig
{
    explicit Rig(const Script& script)
        : engine(link, clock, view, view.transcript, flags,
                 [&script](const std::string&) { return script.file; }),
          script_(script)
    {
        view.detailsShown = script.detailsShown;
        if (script.wrapsDuringUpload)
            clock.base = 0xFFFFFFFFu - 15000;
        link.onSend = [this](const std::string& text) { answer(text); };
        if (kTrace) {
            link.onChunk = [this](const std::string& chunk, bool captured) {
                std::fprintf(stderr, "%8llu  reply  %s%s\n",
                             static_cast<unsigned long long>(clock.now), printable(chunk).c_str(),
                             captured ? "" : "  (not captured)");
            };
        }
    }

    test::FakeClock clock;
    test::FakeView view;
    SessionFlags flags;
    test::ScriptedLink link{clock, view.transcript};
    UploadEngine engine;

private:
    void answer(const std::string& text)
    {
        if (kTrace)
            std::fprintf(stderr, "%8llu  send   %s\n", static_cast<unsigned long long>(clock.now),
                         printable(text).c_str());
        if (link.sent.size() == script_.abortAtSend)
            flags.abortRequested = true;
        if (nextAnswer_ < script_.answers.size()) {
            std::uint64_t at = 0;
            for (const Piece& piece : script_.answers[nextAnswer_]) {
                at += piece.gapMs;
                link.Reply(at, piece.bytes);
            }
        }
        ++nextAnswer_;
    }

    const Script& script_;
    std::size_t nextAnswer_ = 0;
};

// Positions a bar was set to: within its range, and never going back.
bool risesWithin(const std::vector<int>& positions, int highest)
{
    return std::is_sorted(positions.begin(), positions.end()) &&
           (positions.empty() || (positions.front() >= 0 && positions.back() <= highest));
}

enum class End
{
    Result0,
    Result1,
    PassedOn,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The report's message boxes are recorded, not written out.
    static test::FakeServices platform;
    platform.messages.clear();

    const Script script = parseScript(std::string_view(reinterpret_cast<const char*>(data), size));
    Rig rig(script);
    const std::uint64_t bound = longestUpload(script);
    const std::uint64_t startedAt = rig.clock.now;

    End end = End::PassedOn;
    try {
        const int result = rig.engine.UploadHexFile("image.hex", script.highBoot, [&] {
            rig.link.Idle();
            FUZZ_CHECK(rig.clock.now - startedAt <= bound);
        });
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
                     static_cast<int>(end), rig.engine.Outcome().Kind(), rig.engine.Outcome().Code(),
                     static_cast<unsigned long long>(rig.clock.now - startedAt),
                     static_cast<unsigned long long>(bound));
    }

    FUZZ_CHECK(rig.clock.now - startedAt <= bound);
    for (const std::uint32_t limit : rig.clock.Limits())
        FUZZ_CHECK(kWaitLimits.count(limit) == 1);
    FUZZ_CHECK(risesWithin(rig.view.uploadBar, 100));
    FUZZ_CHECK(risesWithin(rig.view.burnBar, 122));
    for (const MessageBoxRequest& message : platform.messages)
        FUZZ_CHECK(!message.text.empty());

    // Lent for the call and taken back on every way out.
    const std::vector<std::string*>& captures = rig.link.captures;
    FUZZ_CHECK(captures.size() <= 2);
    if (!captures.empty()) {
        FUZZ_CHECK(captures.front() != nullptr);
        FUZZ_CHECK(captures.back() == nullptr);
    }

    const std::vector<int> succeeded = {static_cast<int>(Guidance::Succeeded)};
    const std::vector<int> failed = {static_cast<int>(Guidance::Failed)};
    switch (end) {
    case End::Result1:
        FUZZ_CHECK(rig.engine.Outcome().IsSuccess());
        FUZZ_CHECK(platform.messages.empty());
        FUZZ_CHECK(rig.view.flashes == std::vector<Colour>{kLime});
        FUZZ_CHECK(rig.view.guidance == succeeded);
        FUZZ_CHECK(!rig.view.burnBar.empty() && rig.view.burnBar.back() == 122);
        break;
    case End::Result0:
        FUZZ_CHECK(!rig.engine.Outcome().IsSuccess());
        FUZZ_CHECK(platform.messages.size() == 1);
        FUZZ_CHECK(rig.view.flashes == std::vector<Colour>{kRed});
        FUZZ_CHECK(rig.view.guidance == failed);
        FUZZ_CHECK(!rig.link.sent.empty() && rig.link.sent.back().text == "\x1b");
        break;
    case End::PassedOn:
        FUZZ_CHECK(platform.messages.empty());
        FUZZ_CHECK(rig.view.flashes.empty());
        FUZZ_CHECK(rig.view.guidance.empty());
        break;
    }
    return 0;
}
