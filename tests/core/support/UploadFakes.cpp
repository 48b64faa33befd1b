/*
 * Plays a whole upload in simulated time. What the engine sends goes through ScriptedLink to
 * ScriptedPod, at once or after the wire time of a set baud rate, and the Pod's answers are queued
 * as timed chunks. No answer arrives until the engine idles: Idle moves the shared clock to the
 * next event, then hands due texts to the Pod and due chunks to the lent reply text and the
 * transcript. UploadRig wires these to the engine and gives the line and the view one event list.
 */
#include "UploadFakes.h"

#include "common/ByteText.h"
#include "common/IntegerText.h"
#include "platform/PlatformServices.h"
#include "platform/TextFile.h"

#include <algorithm>

namespace vandrel::test {

std::string Printable(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == 27)
            out += "<ESC>";
        else if (c == 13)
            out += "<CR>";
        else if (c == 10)
            out += "<LF>";
        else
            out += c;
    }
    return out;
}

// ---- HexFiles ---------------------------------------------------------------------------------

std::string HexFiles::Write(const Lines& lines, const std::string& folder)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    // The counter runs on across folders, so the files are image1.hex, image2.hex and so on, and
    // no call overwrites an earlier fixture.
    const std::string name = "image" + std::to_string(++files_) + ".hex";
    return dir_.WriteFile(folder.empty() ? name : folder + "/" + name, text);
}

// ---- FakeClock --------------------------------------------------------------------------------

std::vector<std::uint32_t> FakeClock::Limits() const
{
    std::vector<std::uint32_t> limits;
    for (const Wait& wait : waits)
        limits.push_back(wait.limit);
    return limits;
}

// ---- FakeView ---------------------------------------------------------------------------------

FakeView::FakeView()
{
    // Registered before the two empty rows, so that they reach this view's columns too; replacing
    // or extending a last row calls back(), which needs a column that is not empty.
    transcript.AddSink(this);
    transcript.AppendSent("");
    transcript.AppendReceived("");
}

FakeView::~FakeView()
{
    transcript.RemoveSink(this);
}

void FakeView::SetGuidance(Guidance step)
{
    guidance.push_back(static_cast<int>(step));
    events.push_back("guidance " + std::to_string(static_cast<int>(step)));
}

void FakeView::ReportOutcome(const UploadOutcome& outcome, const std::string& fileName)
{
    outcomes.push_back(outcome);
    ShowOutcome(outcome, fileName, *this);
}

void FakeView::FlashStatus(Colour colour)
{
    flashes.push_back(colour);
    events.push_back(colour == kLime ? "flash lime" : colour == kRed ? "flash red" : "flash other");
}

// ---- ScriptedLink -----------------------------------------------------------------------------

void ScriptedLink::Send(const std::string& text)
{
    // Summed before this text is queued, so it counts only earlier sends still travelling.
    std::size_t onTheWire = 0;
    for (const auto& [at, travelling] : toPod_)
        onTheWire += travelling.size();
    sent.push_back({text, clock_.now, capture != nullptr, onTheWire});
    if (eventLog != nullptr)
        eventLog->push_back("send " + Printable(text));
    if (baud > 0) {
        const auto rate = static_cast<std::uint64_t>(baud);
        // Kept in microseconds so that rounding does not add up over many short texts; a text sent
        // while the line is busy starts when the line is free. At 9600 baud a character sent at 0
        // takes 1041 us and is due, rounded up, at 2 ms; a second one sent at the same moment ends
        // at 2082 us and is due at 3 ms.
        wireFreeUs_ = std::max(wireFreeUs_, clock_.now * 1000) + text.size() * 10'000'000 / rate;
        toPod_.emplace((wireFreeUs_ + 999) / 1000, text);
        return;
    }
    if (onSend)
        onSend(text);
}

void ScriptedLink::Idle()
{
    std::optional<std::uint64_t> next;
    const auto consider = [&next](std::uint64_t t) {
        if (!next || t < *next)
            next = t;
    };
    if (!pending_.empty())
        consider(pending_.begin()->first);
    if (!toPod_.empty())
        consider(toPod_.begin()->first);
    // A passed deadline stays set, so it must be skipped here: as the earliest time it would be
    // chosen on each pass and hold the clock still.
    if (clock_.deadline && *clock_.deadline > clock_.now)
        consider(*clock_.deadline);
    // The next tick lies strictly after now: from 25 as from 30 it is 50.
    if (pollTicks) {
        // The link's 25 ms poll timer runs all the time while connected.
        consider((clock_.now / kPollMs + 1) * kPollMs);
    }
    if (!next) {
        // Nothing else would wake a blocked loop: the engine forgot to ask for its deadline.
        ++idleWithoutWake;
        next = clock_.now + kPollMs;
    }
    clock_.now = std::max(clock_.now, *next);
    deliverDue();
}

void ScriptedLink::deliverDue()
{
    // The Pod gets its texts before the chunks are looked at, so an answer without delay still
    // arrives in this pass. Entries are erased before their callback runs, because it may queue
    // more.
    while (!toPod_.empty() && toPod_.begin()->first <= clock_.now) {
        const std::string text = toPod_.begin()->second;
        toPod_.erase(toPod_.begin());
        if (onSend)
            onSend(text);
    }
    while (!pending_.empty() && pending_.begin()->first <= clock_.now) {
        const std::string chunk = pending_.begin()->second;
        pending_.erase(pending_.begin());
        if (onChunk)
            onChunk(chunk, capture != nullptr);
        if (capture != nullptr)
            capture->append(chunk);
        rxText_ += chunk;
    }
    // A line can span several chunks, so text without a CR waits here for a later pass. Only the
    // CR is cut off: the LF of a CR LF becomes the first character of the next line.
    for (std::size_t cr; (cr = rxText_.find('\r')) != std::string::npos;) {
        const std::string line = rxText_.substr(0, cr);
        rxText_.erase(0, cr + 1);
        lines.push_back(line);
        transcript_.LineReceived(line);
    }
}

Lines ScriptedLink::SentTexts() const
{
    Lines texts;
    for (const Sent& s : sent)
        texts.push_back(s.text);
    return texts;
}

int ScriptedLink::Count(const std::string& text) const
{
    return static_cast<int>(
        std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.text == text; }));
}

std::optional<std::uint64_t> ScriptedLink::TimeOf(const std::string& text) const
{
    for (const Sent& s : sent) {
        if (s.text == text)
            return s.at;
    }
    return std::nullopt;
}

// ---- ScriptedPod ------------------------------------------------------------------------------

ScriptedPod::ScriptedPod(ScriptedLink& link)
    : echo([](std::uint16_t address, int) { return HexDigits(address, 4) + "\r\n"; }), link_(link)
{
    // The link now points at this Pod, which must outlive any further sends. Replacing onSend
    // would cut the Pod off; onText is the hook for watching.
    link_.onSend = [this](const std::string& text) {
        if (onText)
            onText(text);
        take(text);
    };
}

void ScriptedPod::take(const std::string& text)
{
    // The end record also starts with ":", so it must be matched before the general record case.
    // Texts that fit no case are ignored.
    if (text == "|") {
        const std::string& prompt =
            prompts.empty() ? std::string()
                            : prompts[std::min<std::size_t>(probes_, prompts.size() - 1)];
        ++probes_;
        reply(prompt);
    } else if (text == "PROGRAM=") {
        afterProgram_ = true;
    } else if (text == "V") {
        if (versionTries_ < versions.size())
            reply(versions[versionTries_]);
        ++versionTries_;
    } else if (text == "\r") {
        takeCr();
    } else if (text == ":00000001FF") {
        reply(finalReply ? *finalReply : "(" + HexDigits(dataSum, 4) + "\r\n");
    } else if (!text.empty() && text.front() == ':') {
        takeRecordStart(text);
    } else if (text == "/1800" || text == "/0000") {
        startCommand = text;
    } else if (text.size() == 2 && inRecord_) {
        takeByte(text);
    }
}

void ScriptedPod::takeCr()
{
    // What a CR means depends on what came before it. burning_ lets the burn start only once.
    if (!startCommand.empty() && !burning_) {
        burning_ = true;
        // Every Reply is timed from this same moment, so the gaps are added up: the default chunks
        // arrive 40, 70, 100, 130 and 160 ms after the CR.
        std::uint64_t at = 0;
        for (const auto& [gap, chunk] : burn) {
            at += gap;
            link_.Reply(at, chunk);
        }
    } else if (afterProgram_) {
        afterProgram_ = false;
        reply(programReply);
    } else if (inRecord_) {
        inRecord_ = false;
        ++dataRecords;
        if (const auto it = afterCr.find(dataRecords); it != afterCr.end())
            link_.Reply(errorDelay, it->second);
    } else if (versionTries_ == 0) {
        // A lone CR is answered only until the first "V" has come.
        reply(bareCrReply);
    }
}

void ScriptedPod::takeRecordStart(const std::string& text)
{
    inRecord_ = true;
    // dataRecords goes up at the closing CR, so the record now starting is one further.
    const int record = dataRecords + 1;
    if (const auto it = afterHead.find(record); it != afterHead.end())
        link_.Reply(errorDelay, it->second);
    // Nine characters are a head alone: ":10001000" announces 16 bytes from address 0010, which
    // then come one by one.
    if (text.size() == 9) {
        address_ = static_cast<std::uint16_t>(ParseInteger("$" + text.substr(3, 4)));
        bytesLeft_ = ParseInteger("$" + text.substr(1, 2));
        return;
    }
    // A whole line: its data bytes count towards the sum, its checksum follows again.
    const int n = ParseInteger("$" + text.substr(1, 2));
    // The first data byte stands at index 9, just after the head. The sum wraps at 16 bits, and
    // dataBytes is not raised for whole lines.
    for (int k = 1; k <= n; ++k) {
        dataSum = static_cast<std::uint16_t>(
            dataSum + ParseInteger("$" + text.substr(static_cast<std::size_t>(7 + 2 * k), 2)));
    }
    bytesLeft_ = 0;
}

void ScriptedPod::takeByte(const std::string& text)
{
    if (bytesLeft_ == 0)
        return; // the checksum
    --bytesLeft_;
    ++dataBytes;
    dataSum = static_cast<std::uint16_t>(dataSum + ParseInteger("$" + text));
    // The echo gets this byte's own address, so address_ moves on afterwards; dataBytes counts
    // through the whole file, not per record.
    reply(echo(address_, dataBytes));
    ++address_;
}

void ScriptedPod::reply(const std::string& text)
{
    if (text.empty())
        return;
    if (charMs == 0) {
        link_.Reply(replyDelay, text);
        return;
    }
    const std::uint64_t now = link_.Now();
    // A reply waits for the one before it. With charMs 33 and replyDelay 30, "2F" asked for at 0
    // arrives at 30 and 63 and frees the line at 96, so a reply asked for at 40 starts at 96, not
    // 70. Burn chunks and the afterHead and afterCr replies go straight to the link, without this
    // pacing.
    std::uint64_t at = std::max(now + replyDelay, lineFree_);
    for (const char c : text) {
        link_.Reply(at - now, std::string(1, c));
        at += charMs;
    }
    lineFree_ = at;
}

// ---- UploadRig --------------------------------------------------------------------------------

UploadRig::UploadRig() : engine(link, clock, view, view.transcript, flags, ReadTextFile)
{
    link.eventLog = &view.events;
}

int UploadRig::Upload(const std::string& fileName, bool highBoot)
{
    // The clock is not reset between uploads, so Elapsed needs the start of the latest one.
    startedAt = clock.now;
    return engine.UploadHexFile(fileName, highBoot, [this] { link.Idle(); });
}

} // namespace vandrel::test
