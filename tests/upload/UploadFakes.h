#pragma once

// Fakes for driving the upload engine without a window or a port: a clock that only moves when
// the engine idles, a link that plays a scripted Pod, and a view that records what it is told.
// The idle callback works like a blocking event loop: it jumps the clock to the next thing that
// would wake it (a reply chunk becoming due, a timed action, the link's 25 ms poll tick, or the
// deadline the engine asked for with WakeAt) and delivers what is due.

#include "common/ByteText.h"
#include "common/IntegerText.h"
#include "platform/PlatformServices.h"
#include "platform/TextFile.h"
#include "upload/UploadEngine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::test {

// Writes HEX fixtures, one file per call, into a temporary folder that lives as long as it.
class HexFiles
{
public:
    std::string Write(const std::vector<std::string>& lines, const QString& folder = QString())
    {
        QString path = dir_.path();
        if (!folder.isEmpty()) {
            path += QLatin1Char('/') + folder;
            QDir().mkpath(path);
        }
        path += QStringLiteral("/image%1.hex").arg(++files_);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        for (const std::string& line : lines)
            file.write((line + "\r\n").c_str());
        return path.toStdString();
    }

    QString Folder() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    int files_ = 0;
};

class FakeClock : public UploadClock
{
public:
    struct Wait
    {
        std::uint32_t start;
        std::uint32_t limit;
    };

    std::uint32_t TickCount() override { return now; }
    void WakeAt(std::uint32_t tick) override
    {
        deadline = tick;
        // The engine asks to be woken at start + limit + 1.
        waits.push_back({now, tick - now - 1});
    }

    std::vector<std::uint32_t> Limits() const
    {
        std::vector<std::uint32_t> limits;
        for (const Wait& wait : waits)
            limits.push_back(wait.limit);
        return limits;
    }

    std::uint32_t now = 1000;
    std::optional<std::uint32_t> deadline;
    std::vector<Wait> waits;
};

// The main window's side of an upload without the window: a view that records what it is
// told, and the real transcript, whose two columns it keeps as the window's panes would.
class FakeView : public UploadView, public TranscriptSink
{
public:
    // The main window starts both panes with one empty line.
    FakeView()
    {
        transcript.AddSink(this);
        transcript.AppendSent("");
        transcript.AppendReceived("");
    }
    ~FakeView() override { transcript.RemoveSink(this); }

    bool DetailsShown() const override
    {
        ++detailsReads;
        return detailsShown;
    }
    void SetUploadBar(int position) override { uploadBar.push_back(position); }
    void SetBurnBar(int position) override { burnBar.push_back(position); }
    void SetGuidance(Guidance step) override
    {
        guidance.push_back(static_cast<int>(step));
        events.push_back("guidance " + std::to_string(static_cast<int>(step)));
    }
    // As the window does: a box through the platform, which the tests' fake records.
    void ShowOutcome(const MessageBoxRequest& message) override { Platform().ShowMessage(message); }

    void RowAppended(const TranscriptRow& row) override { column(row.side).push_back(row.text); }
    void LastRowReplaced(const TranscriptRow& row) override { column(row.side).back() = row.text; }
    void LastRowExtended(const TranscriptRow& row, const std::string&) override
    {
        column(row.side).back() = row.text;
    }
    void FlashStatus(Colour colour) override
    {
        flashes.push_back(colour);
        events.push_back(colour == kLime  ? "flash lime"
                         : colour == kRed ? "flash red"
                                          : "flash other");
    }

    Transcript transcript;
    bool detailsShown = false;
    mutable int detailsReads = 0;
    std::vector<std::string> sent;
    std::vector<std::string> received;
    std::vector<int> uploadBar;
    std::vector<int> burnBar;
    std::vector<int> guidance;
    std::vector<Colour> flashes;
    // Guidance and flashes in the order they came; the link adds its sends and the test its
    // message boxes, so the order of a report can be checked as a whole.
    std::vector<std::string> events;

private:
    std::vector<std::string>& column(TranscriptSide side)
    {
        return side == TranscriptSide::Sent ? sent : received;
    }
};

// The link's side as the engine sees it, plus what the main window does with received lines:
// every chunk goes to the capture text at its due time; complete lines (up to CR) then go
// through the window's pairing rule, which clears AwaitingReply.
class ScriptedLink : public UploadLink
{
public:
    struct Sent
    {
        std::string text;
        std::uint32_t at;
        bool captureSet;
    };

    ScriptedLink(FakeClock& clock, FakeView& view) : clock_(clock), view_(view) {}

    void Send(const std::string& text) override
    {
        sent.push_back({text, clock_.now, capture != nullptr});
        view_.events.push_back("send " + Printable(text));
        if (onSend)
            onSend(text);
    }
    void SetCapture(std::string* text) override
    {
        capture = text;
        ++captureChanges;
    }

    // Queues a chunk from the Pod, due `delayMs` after now (after the previous chunk queued at
    // the same moment, for chunks with the same delay).
    void Reply(std::uint32_t delayMs, const std::string& chunk)
    {
        pending_.emplace(clock_.now + delayMs, chunk);
    }
    std::uint32_t Now() const { return clock_.now; }
    // Runs `action` once the clock has reached `at`.
    void At(std::uint32_t at, std::function<void()> action)
    {
        actions_.emplace(at, std::move(action));
    }

    // The idle callback: one pass of a blocking event loop.
    void Idle()
    {
        ++idleCalls;
        std::optional<std::uint32_t> next;
        auto consider = [&](std::uint32_t t) {
            if (!next || static_cast<std::int32_t>(t - *next) < 0)
                next = t;
        };
        if (!pending_.empty())
            consider(pending_.begin()->first);
        if (!actions_.empty())
            consider(actions_.begin()->first);
        if (clock_.deadline && static_cast<std::int32_t>(*clock_.deadline - clock_.now) > 0)
            consider(*clock_.deadline);
        if (pollTicks) {
            // The link's 25 ms poll timer runs all the time while connected.
            consider((clock_.now / kPollMs + 1) * kPollMs);
        }
        if (!next) {
            // Nothing else would wake a blocked loop: the engine forgot to ask for its deadline.
            ++idleWithoutWake;
            next = clock_.now + kPollMs;
        }
        if (static_cast<std::int32_t>(*next - clock_.now) > 0)
            clock_.now = *next;
        deliverDue();
    }

    std::vector<std::string> SentTexts() const
    {
        std::vector<std::string> texts;
        for (const Sent& s : sent)
            texts.push_back(s.text);
        return texts;
    }
    int Count(const std::string& text) const
    {
        return static_cast<int>(
            std::count_if(sent.begin(), sent.end(), [&](const Sent& s) { return s.text == text; }));
    }
    // Time of the first send of `text`, if any.
    std::optional<std::uint32_t> TimeOf(const std::string& text) const
    {
        for (const Sent& s : sent) {
            if (s.text == text)
                return s.at;
        }
        return std::nullopt;
    }

    static std::string Printable(const std::string& text)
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

    static constexpr std::uint32_t kPollMs = 25;

    std::function<void(const std::string&)> onSend;
    // Off: only due replies, timed actions and the engine's own deadline wake the loop, which
    // shows that every wait asks to be woken at its limit.
    bool pollTicks = true;
    std::string* capture = nullptr;
    int captureChanges = 0;
    std::vector<Sent> sent;
    int idleCalls = 0;
    int idleWithoutWake = 0;
    // Everything the window has been handed as a line.
    std::vector<std::string> lines;

private:
    void deliverDue()
    {
        while (!actions_.empty() &&
               static_cast<std::int32_t>(actions_.begin()->first - clock_.now) <= 0) {
            auto action = std::move(actions_.begin()->second);
            actions_.erase(actions_.begin());
            action();
        }
        while (!pending_.empty() &&
               static_cast<std::int32_t>(pending_.begin()->first - clock_.now) <= 0) {
            const std::string chunk = pending_.begin()->second;
            pending_.erase(pending_.begin());
            if (capture != nullptr)
                capture->append(chunk);
            rxText_ += chunk;
        }
        std::size_t cr;
        while ((cr = rxText_.find('\r')) != std::string::npos) {
            lineReceived(rxText_.substr(0, cr));
            rxText_.erase(0, cr + 1);
        }
    }

    void lineReceived(const std::string& line)
    {
        lines.push_back(line);
        view_.transcript.LineReceived(line);
    }

    FakeClock& clock_;
    FakeView& view_;
    std::multimap<std::uint32_t, std::string> pending_;
    std::multimap<std::uint32_t, std::function<void()>> actions_;
    std::string rxText_;
};

// A Pod that follows the protocol, with knobs for every way of going wrong. It reads what the
// engine sends the way the engine sends it: one Send per text, byte or CR.
struct ScriptedPod
{
    explicit ScriptedPod(ScriptedLink& link) : link_(link)
    {
        link_.onSend = [this](const std::string& text) {
            if (onText)
                onText(text);
            take(text);
        };
    }

    // Sees every text before the Pod answers it (to press Abort at a given moment, say).
    std::function<void(const std::string&)> onText;

    // Answers to the probes "|" in order (missing: the last one given; "" stays silent).
    std::vector<std::string> prompts = {">"};
    // What follows "PROGRAM=" CR, and the reply to a CR sent on its own during the wake-up.
    std::string programReply;
    std::string bareCrReply;
    // Answers to "V" by try; tries past the end are not answered.
    std::vector<std::string> versions = {"2F"};
    // Per-byte echo for the data byte at `address` (the k-th of the file, from 1).
    std::function<std::string(std::uint16_t address, int k)> echo = [](std::uint16_t address, int) {
        return HexDigits(address, 4) + "\r\n";
    };
    // Replies right after a record's head (per-byte) or line (whole-line), or its closing CR,
    // by data record number from 1.
    std::map<int, std::string> afterHead;
    std::map<int, std::string> afterCr;
    std::uint32_t errorDelay = 10;
    // The reply to the end record; unset: "(" + the data sum + CR LF.
    std::optional<std::string> finalReply;
    // The burn, started by the CR after the start command: chunks with the gap before each.
    std::vector<std::pair<std::uint32_t, std::string>> burn = {
        {40, "PROGRAMMING"}, {30, "."}, {30, "."}, {30, "."}, {30, "DONE\r\n"}};
    std::uint32_t replyDelay = 30;
    // 0: each reply arrives as one chunk. Otherwise the Pod talks over a slow line: its replies
    // go out one after the other, a character every `charMs`, each character a chunk of its
    // own (at 300 baud a character takes 33 ms, far longer than a read's 5 ms of quiet).
    std::uint32_t charMs = 0;

    std::uint16_t dataSum = 0;
    std::string startCommand;
    int dataBytes = 0;
    int dataRecords = 0;

private:
    void take(const std::string& text)
    {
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

    void takeCr()
    {
        if (!startCommand.empty() && !burning_) {
            burning_ = true;
            std::uint32_t at = 0;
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
            reply(bareCrReply);
        }
    }

    void takeRecordStart(const std::string& text)
    {
        inRecord_ = true;
        const int record = dataRecords + 1;
        if (const auto it = afterHead.find(record); it != afterHead.end())
            link_.Reply(errorDelay, it->second);
        if (text.size() == 9) {
            address_ = static_cast<std::uint16_t>(ParseInteger("$" + text.substr(3, 4)));
            bytesLeft_ = ParseInteger("$" + text.substr(1, 2));
            return;
        }
        // A whole line: its data bytes count towards the sum, its checksum follows again.
        const int n = ParseInteger("$" + text.substr(1, 2));
        for (int k = 1; k <= n; ++k) {
            dataSum = static_cast<std::uint16_t>(
                dataSum + ParseInteger("$" + text.substr(static_cast<std::size_t>(7 + 2 * k), 2)));
        }
        bytesLeft_ = 0;
    }

    void takeByte(const std::string& text)
    {
        if (bytesLeft_ == 0)
            return; // the checksum
        --bytesLeft_;
        ++dataBytes;
        dataSum = static_cast<std::uint16_t>(dataSum + ParseInteger("$" + text));
        reply(echo(address_, dataBytes));
        ++address_;
    }

    void reply(const std::string& text)
    {
        if (text.empty())
            return;
        if (charMs == 0) {
            link_.Reply(replyDelay, text);
            return;
        }
        const std::uint32_t now = link_.Now();
        std::uint32_t at = std::max(now + replyDelay, lineFree_);
        for (const char c : text) {
            link_.Reply(at - now, std::string(1, c));
            at += charMs;
        }
        lineFree_ = at;
    }

    ScriptedLink& link_;
    std::size_t probes_ = 0;
    std::size_t versionTries_ = 0;
    bool afterProgram_ = false;
    bool inRecord_ = false;
    bool burning_ = false;
    std::uint16_t address_ = 0;
    int bytesLeft_ = 0;
    std::uint32_t lineFree_ = 0;
};

// Everything one engine test needs, wired together.
struct UploadRig
{
    UploadRig()
        : link(clock, view), pod(link),
          engine(link, clock, view, view.transcript, flags, LoadTextFile)
    {}

    int Upload(const std::string& fileName, bool highBoot = false)
    {
        startedAt = clock.now;
        return engine.UploadHexFile(fileName, highBoot, [this] { link.Idle(); });
    }
    std::uint32_t Elapsed() const { return clock.now - startedAt; }

    FakeClock clock;
    FakeView view;
    SessionFlags flags;
    ScriptedLink link;
    ScriptedPod pod;
    UploadEngine engine;
    std::uint32_t startedAt = 0;
};

} // namespace vandrel::test
