#include "uploader/ProgressOutput.h"

#include "common/ByteText.h"
#include "platform/Console.h"
#include "upload/UploadEngine.h"
#include "uploader/ExitStatus.h"
#include "uploader/WorkerProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vandrel::uploader {

namespace {

constexpr std::size_t kBarWidth = 20;
// The burn bar's steps, as the child reports them (which it may not keep within).
constexpr int kBurnSteps = UploadEngine::kBurnBarMax;
constexpr int kRedrawMs = kProgressRedrawMs;

// Minutes are not folded into hours: 65432 ms gives "1:05" and 3600000 ms gives "60:00".
std::string clockText(std::int64_t ms)
{
    char text[32];
    const std::int64_t seconds = ms / 1000;
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

// Keeps tenths of a second: 65432 ms gives "1:05.4". The width of 4 in the format counts the point
// and the decimal, so seconds below ten get a leading zero.
std::string preciseClockText(std::int64_t ms)
{
    char text[32];
    const double seconds = static_cast<double>(ms) / 1000.0;
    const int minutes = static_cast<int>(seconds / 60);
    std::snprintf(text, sizeof text, "%d:%04.1f", minutes, seconds - minutes * 60.0);
    return text;
}

// Falls back to 80 columns when the console gives no width.
std::size_t terminalWidth()
{
    return static_cast<std::size_t>(TerminalColumns(ConsoleStream::Output).value_or(80));
}

// Set once the reader of standard output has gone: nothing written there reaches anybody.
bool outputClosed = false;

void writeOut(const std::string& text)
{
    if (outputClosed)
        return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Flushing after each write shows progress at once and brings a broken pipe to light here.
    // Other write errors leave the flag alone, so later output is still tried.
    if (std::fflush(stdout) != 0 && errno == EPIPE)
        outputClosed = true;
}

std::string string(const Json& object, const char* key)
{
    return StringField(object, key);
}

// A missing or non-numeric field reads as 0. Where 0 is also a real value, as with "kind" and
// "code", the caller has to test for the number itself.
int integer(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<int>() : 0;
}

} // namespace

std::string ResultWords(const PortResult& result)
{
    if (result.signal)
        return "killed by signal " + std::to_string(*result.signal);
    switch (result.ending) {
    case PortEnding::NoConnection:
        return "no connection";
    case PortEnding::ConnectionLost:
        return "connection lost";
    case PortEnding::Flooded:
        return "flooded";
    default:
        break;
    }
    const std::optional<UploadOutcome>& outcome = result.outcome;
    switch (result.status) {
    case ExitStatus::Success:
        return "ok";
    case ExitStatus::Warning:
        // The Pod burned the image; only the log is missing.
        if (!result.logProblem.empty() && outcome && outcome->IsSuccess())
            return "ok, log not written";
        if (!result.serverWarning.empty() && outcome && outcome->IsSuccess())
            return "ok, frame not set";
        return outcome ? OutcomeWords(*outcome) : "warning";
    case ExitStatus::PodError:
    case ExitStatus::Aborted:
        return outcome ? OutcomeWords(*outcome) : ResultName(result.status);
    case ExitStatus::NoConnection:
        return "no connection";
    case ExitStatus::ProgramError:
        return outcome ? OutcomeWords(*outcome) : "unreadable reply";
    case ExitStatus::FileProblem:
        if (!outcome)
            return "file problem";
        // A warning on a step of the bootstrap path that was not the last ends the sequence.
        return (outcome->result == UploadResult::ExtraCommands ? "stopped: " : "") +
               OutcomeWords(*outcome);
    default:
        return ResultName(result.status);
    }
}

// Console redrawing is switched on only when progress will be shown; where that fails, progress
// falls back to plain lines.
ProgressOutput::Style ProgressOutput::StyleFor(bool quiet, bool json)
{
    if (quiet || json)
        return Style::Quiet;
    return EnableInPlaceRedraw(ConsoleStream::Output) ? Style::Terminal : Style::Lines;
}

ProgressOutput::ProgressOutput(Style style, bool json, std::vector<std::string> labels,
                               EventLoop& loop)
    : style_(style), json_(json)
{
    // The order of the labels fixes the port index that the other methods take. The length is read
    // before the label is moved from.
    for (std::string& label : labels) {
        labelWidth_ = std::max(labelWidth_, label.size());
        PortState& port = ports_.emplace_back();
        port.label = std::move(label);
    }
    errorsToTerminal_ = IsTerminal(ConsoleStream::Error);
    if (style_ == Style::Terminal) {
        // Events only change the stored state; this timer brings them to the screen. Its callback
        // holds this object's address, so the object must stay where it is while the timer runs.
        // In the other styles redraw_ stays empty.
        redraw_ = loop.CreateTimer([this] { draw(); });
        redraw_->Start(kRedrawMs);
        draw();
    }
}

ProgressOutput::~ProgressOutput() = default;

// With a single port the messages need no label to tell them apart.
std::string ProgressOutput::prefix(std::size_t port) const
{
    return ports_.size() > 1 ? ports_[port].label + ": " : std::string();
}

void ProgressOutput::line(std::size_t port, const std::string& text)
{
    if (style_ == Style::Lines)
        writeOut(ports_[port].label + ": " + text + "\n");
}

void ProgressOutput::PortEvent(std::size_t index, const Json& event)
{
    PortState& port = ports_[index];
    const std::string name = string(event, Event::Key);
    if (name == Event::Device) {
        port.device = string(event, "device");
    } else if (name == Event::Connected) {
        port.phase = "connected";
        line(index, port.device == port.label ? "connected" : "connected (" + port.device + ")");
    } else if (name == Event::Step) {
        port.step = integer(event, "index");
        port.steps = integer(event, "count");
        port.percent = 0;
        port.burn = 0;
        if (port.steps > 1) {
            line(index, "upload " + std::to_string(port.step) + "/" + std::to_string(port.steps) +
                            ": " + string(event, "file") +
                            (event.value("highBoot", false) ? " (HighBoot)" : ""));
        }
    } else if (name == Event::Phase) {
        port.phase = string(event, "phase");
        line(index, port.phase);
    } else if (name == Event::Upload) {
        // Each bar only grows within an upload: a line when it passes the next tenth.
        const int before = UploadDecile(port.percent);
        port.percent = integer(event, "percent");
        if (const int decile = UploadDecile(port.percent); decile > before)
            line(index, "upload " + std::to_string(decile * 10) + " %");
    } else if (name == Event::Retry) {
        port.phase = "retry " + string(event, "what");
        line(index, "retry " + std::to_string(integer(event, "attempt")) + "/" +
                        std::to_string(integer(event, "of")) + ": " + string(event, "what"));
    } else if (name == Event::Waiting) {
        port.phase = "waiting for a Pod";
        port.percent = 0;
        port.burn = 0;
        if (station_ == StationMode::Enter)
            toStandardError(port.label + ": put the next Pod in and press Enter");
        else
            line(index, port.phase);
    } else if (name == Event::Warning) {
        toStandardError(prefix(index) + string(event, "text"));
    } else if (name == Event::Burn) {
        const int before = BurnDecile(port.burn);
        port.burn = integer(event, "steps");
        if (const int decile = BurnDecile(port.burn); decile > before)
            line(index, "burn " + std::to_string(decile * 10) + " %");
    }
}

void ProgressOutput::PortFinished(std::size_t index, const PortResult& result)
{
    PortState& port = ports_[index];
    const int status = result.status;
    port.endedMs = MonotonicMs() - start_;
    port.phase = ResultWords(result);
    line(index, ResultName(status) + " (status " + std::to_string(status) + ") after " +
                    preciseClockText(*port.endedMs));
    if (!result.message.empty())
        toStandardError(prefix(index) + result.message);
    if (!result.hint.empty())
        toStandardError(prefix(index) + "hint: " + result.hint);
    if (style_ == Style::Terminal)
        draw();
}

void ProgressOutput::ShowStation(StationMode mode)
{
    station_ = mode;
    colour_ = mode != StationMode::None && !json_ && EnableInPlaceRedraw(ConsoleStream::Output);
}

void ProgressOutput::PodFinished(std::size_t index, const PortResult& result, int number)
{
    PortState& port = ports_[index];
    port.phase = ResultWords(result);
    if (json_) {
        Json shown = ForDisplay(EncodeResult(result));
        shown.erase(Event::Key);
        shown["pod"] = number;
        writeOut(shown.dump() + "\n");
        return;
    }
    // Seen from a step away: the verdict first, the port, the Pod's number at this port, and
    // what went wrong.
    const bool passed =
        result.status == ExitStatus::Success || result.status == ExitStatus::Warning;
    std::string verdict = passed ? "PASS" : "FAIL";
    if (colour_)
        verdict = (passed ? "\x1b[1;97;42m " : "\x1b[1;97;41m ") + verdict + " \x1b[0m";
    std::string text = verdict + "  " + port.label + "  Pod " + std::to_string(number) + "  " +
                       ResultWords(result) + "  " + preciseClockText(result.elapsedMs);
    if (!result.message.empty())
        text += "  " + PrintableText(result.message.substr(0, result.message.find('\n')));
    writeOut(text + "\n");
    if (!result.hint.empty())
        toStandardError(prefix(index) + "hint: " + result.hint);
}

void ProgressOutput::PrintCounts(const std::vector<StationCounts>& counts)
{
    if (json_) {
        for (const StationCounts& port : counts) {
            const Json shown = {{"port", JsonText(port.port)},
                                {"programmed", port.programmed},
                                {"failed", port.failed},
                                {"failures", port.failures}};
            writeOut(ForDisplay(shown).dump() + "\n");
        }
        return;
    }
    std::vector<std::vector<std::string>> rows = {{"PORT", "PROGRAMMED", "FAILED", "FAILURES"}};
    for (const StationCounts& port : counts) {
        std::string failures;
        for (const auto& [words, count] : port.failures)
            failures += (failures.empty() ? "" : ", ") + words + " " + std::to_string(count);
        rows.push_back({port.port, std::to_string(port.programmed), std::to_string(port.failed),
                        failures.empty() ? "-" : failures});
    }
    writeOut(TableText(rows, {1, 2}));
}

void ProgressOutput::Note(const std::string& text)
{
    toStandardError("vandrel-upload: " + text);
}

void ProgressOutput::Relay(std::size_t port, const std::string& text)
{
    toStandardError(prefix(port) + text);
}

void ProgressOutput::toStandardError(const std::string& text)
{
    // Lines redrawn in place would be drawn over the message, or the message into them.
    const bool sharesTerminal = style_ == Style::Terminal && errorsToTerminal_;
    // The block is removed, the message takes its place, and draw puts the block back below it, so
    // messages scroll up above the progress.
    if (sharesTerminal)
        erase();
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (sharesTerminal)
        draw();
}

std::string ProgressOutput::terminalLine(const PortState& port, std::size_t width) const
{
    ProgressLineParts parts;
    parts.label = port.label;
    parts.labelWidth = labelWidth_;
    if (port.steps > 1)
        parts.step = std::to_string(port.step) + "/" + std::to_string(port.steps);
    parts.percent = port.percent;
    // The child's count may exceed the bar, so the figure is capped at the full number of steps.
    parts.burn = std::min(port.burn, kBurnSteps);
    parts.phase = port.phase;
    parts.time = clockText(port.endedMs.value_or(MonotonicMs() - start_));
    return ProgressLine(parts, width);
}

std::string ProgressLine(const ProgressLineParts& parts, std::size_t width)
{
    // A line that wraps would take two rows, and redrawing in place would go wrong: it must fit
    // in width - 1 columns. What gives way, in this order: the bar (down to a few characters),
    // then the label (its middle, since long device names differ at their ends). The
    // percentage, the burn and the phase stay.
    constexpr std::size_t kShortestBar = 5;
    constexpr std::size_t kShortestLabel = 8;
    // One column stays free. A width of 0 or 1 leaves no room, which is taken as no limit: the
    // line is returned uncut.
    const std::size_t room = width > 1 ? width - 1 : 0;
    const auto compose = [&](const std::string& label, std::size_t labelWidth,
                             std::size_t barWidth) {
        // Rounds down, so 47 % of 20 characters fills 9 and the bar is full only at 100 %. The
        // clamp also keeps a negative percentage from becoming a huge string length.
        const int filled =
            static_cast<int>(std::clamp(parts.percent, 0, 100) * static_cast<int>(barWidth) / 100);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(barWidth, '.');
        char text[512];
        std::snprintf(text, sizeof text, "%-*s %s%s[%s] %3d%%  burn %3d/%d  %-16s %s",
                      static_cast<int>(labelWidth), label.c_str(), parts.step.c_str(),
                      parts.step.empty() ? "" : " ", bar.c_str(), parts.percent, parts.burn,
                      kBurnSteps, parts.phase.c_str(), parts.time.c_str());
        return std::string(text);
    };
    std::size_t barWidth = kBarWidth;
    std::string line = compose(parts.label, parts.labelWidth, barWidth);
    if (room == 0 || line.size() <= room)
        return line;
    const std::size_t over = line.size() - room;
    // At width 80 the room is 79. A line of 87 is 8 over, so the bar shrinks from 20 to 12; a line
    // of 100 is 21 over, but the bar can give only 15 and the label must yield the other 6.
    barWidth -= std::min(over, kBarWidth - kShortestBar);
    line = compose(parts.label, parts.labelWidth, barWidth);
    if (line.size() <= room)
        return line;
    const std::size_t overLabel = line.size() - room;
    // The comparison guards the unsigned subtraction, which would otherwise wrap round to a huge
    // width.
    const std::size_t labelWidth =
        std::max(kShortestLabel, parts.labelWidth > overLabel ? parts.labelWidth - overLabel : 0);
    std::string label = parts.label;
    if (label.size() > labelWidth) {
        // The width is at least 8 here, so taking off the three dots cannot wrap. A width of 12
        // keeps 9 characters: the first 4 and the last 5.
        const std::size_t keep = labelWidth - 3;
        label = label.substr(0, keep / 2) + "..." + label.substr(label.size() - (keep - keep / 2));
    }
    line = compose(label, labelWidth, barWidth);
    // The last resort cuts from the right, so the time goes first.
    if (line.size() > room)
        line.resize(room);
    return line;
}

void ProgressOutput::draw()
{
    if (style_ != Style::Terminal)
        return;
    const std::size_t width = terminalWidth();
    std::string frame;
    for (const PortState& port : ports_)
        frame += terminalLine(port, width) + "\n";
    if (drawnLines_ > 0 && frame == lastFrame_)
        return;
    if (drawnLines_ > 0)
        EraseRowsAbove(ConsoleStream::Output, drawnLines_);
    writeOut(frame);
    lastFrame_ = std::move(frame);
    drawnLines_ = static_cast<int>(ports_.size());
}

void ProgressOutput::erase()
{
    if (drawnLines_ == 0)
        return;
    EraseRowsAbove(ConsoleStream::Output, drawnLines_);
    // Out before the message goes to standard error.
    writeOut({});
    drawnLines_ = 0;
}

void ProgressOutput::PrintResults(const std::vector<PortResult>& results)
{
    if (redraw_)
        redraw_->Stop();
    if (style_ == Style::Terminal)
        draw();
    if (json_) {
        for (const PortResult& result : results) {
            Json shown = ForDisplay(EncodeResult(result));
            shown.erase(Event::Key);
            writeOut(shown.dump() + "\n");
        }
        return;
    }

    // Columns padded to their widest cell; the last one is not padded.
    std::vector<std::vector<std::string>> rows;
    if (identities_)
        rows.push_back({"PORT", "DEVICE", "STATUS", "RESULT", "VERSION", "MODE", "ANSWER"});
    else
        rows.push_back({"PORT", "DEVICE", "STATUS", "RESULT", "TIME"});
    for (const PortResult& result : results) {
        std::vector<std::string> row = {result.port, result.device, std::to_string(result.status),
                                        ResultWords(result)};
        if (!identities_) {
            row.push_back(preciseClockText(result.elapsedMs));
        } else if (result.identity) {
            row.push_back(HexDigits(result.identity->version, 2));
            row.push_back(result.identity->perByte ? "per-byte" : "whole-line");
            row.push_back(std::to_string(result.identity->answerMs) + " ms");
        } else {
            row.insert(row.end(), {"-", "-", "-"});
        }
        rows.push_back(std::move(row));
    }
    writeOut(TableText(rows, {2}));
}

std::string TableText(const std::vector<std::vector<std::string>>& rows,
                      const std::vector<std::size_t>& rightAligned)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    std::string table;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            std::string cell = row[i];
            const bool last = i + 1 == row.size();
            if (std::find(rightAligned.begin(), rightAligned.end(), i) != rightAligned.end())
                cell.insert(0, widths[i] - cell.size(), ' ');
            else if (!last)
                cell.resize(widths[i], ' ');
            table += cell + (last ? "\n" : "  ");
        }
    }
    return table;
}

} // namespace vandrel::uploader
