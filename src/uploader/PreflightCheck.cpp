#include "uploader/PreflightCheck.h"

#include "common/ByteText.h"
#include "common/Errors.h"
#include "platform/PlatformServices.h"
#include "platform/TextFile.h"
#include "upload/HexImage.h"
#include "upload/PodProtocol.h"
#include "upload/Transcript.h"
#include "uploader/ExitStatus.h"
#include "uploader/HexConversion.h"

#include <algorithm>
#include <cstdio>

namespace vandrel::uploader {

namespace {

constexpr std::size_t kShortestRecord = 11; // ":", count, address, type, checksum
constexpr std::size_t kMostRangesShown = 16;

bool isHexDigit(char c)
{
    return HexDigitValue(c) >= 0;
}

std::string hex2(std::uint32_t value)
{
    return HexDigits(value, 2);
}

std::string hex4(std::uint32_t value)
{
    return HexDigits(value, 4);
}

std::string recordTypeName(std::uint32_t type)
{
    switch (type) {
    case 1:
        return " (end of file)";
    case 2:
        return " (extended segment address)";
    case 3:
        return " (start segment address)";
    case 4:
        return " (extended linear address)";
    case 5:
        return " (start linear address)";
    default:
        return "";
    }
}

// What the upload makes of one record line, reading its fields as it does.
struct EngineReading
{
    enum Kind
    {
        Data,
        Other,
        Unreadable,
    };
    Kind kind = Unreadable;
    std::uint32_t type = 0;
    std::uint16_t address = 0;
    std::vector<std::uint8_t> data;
};

EngineReading readAsUpload(std::string_view line)
{
    EngineReading reading;
    try {
        const std::uint32_t n = HexRecord::ByteCount(line);
        reading.type = HexRecord::Type(line);
        if (reading.type != 0) {
            reading.kind = EngineReading::Other;
            return reading;
        }
        // Per-byte mode reads the address too.
        reading.address = static_cast<std::uint16_t>(HexRecord::Address(line));
        reading.data.reserve(n);
        for (std::uint32_t k = 1; k <= n; ++k)
            reading.data.push_back(static_cast<std::uint8_t>(HexRecord::DataByte(line, k)));
        HexRecord::Checksum(line, n);
        reading.kind = EngineReading::Data;
    } catch (const ConversionError&) {
        reading.kind = EngineReading::Unreadable;
    }
    return reading;
}

struct Segment
{
    std::uint32_t first;
    std::uint32_t last;
    std::size_t line;
};

class Checker
{
public:
    CheckReport Run(std::string_view text)
    {
        // Where the text ends for the upload, which reads lines as text: at the first NUL.
        std::size_t lastNumber = 0;
        std::string_view lastLine;
        ForEachHexFileLine(text, [&](std::size_t number, std::string_view line) {
            lastNumber = number;
            lastLine = line;
            checkLine(number, line);
        });
        flushSkipped();
        checkNul(text, lastNumber, lastLine);
        if (!recordLineSeen_) {
            error(0, "no line begins with ':': the upload ends with error 0 (No Commands)");
        } else if (!stopped_) {
            error(0, "no end record " + std::string(kEndRecord) +
                         ": the upload fails after the last record");
        }
        // Both go through the segments by address.
        std::stable_sort(segments_.begin(), segments_.end(),
                         [](const Segment& a, const Segment& b) { return a.first < b.first; });
        checkOverlaps();
        mergeRanges();
        // Line by line; what concerns the whole file comes last.
        keepFirstFindings();
        for (CheckFinding& finding : wholeFile_)
            report_.findings.push_back(std::move(finding));
        return std::move(report_);
    }

private:
    enum class Skipped
    {
        None,
        Blank,
        NoColon,
    };

    void add(CheckFinding finding)
    {
        ++report_.counts[static_cast<int>(finding.severity)];
        if (finding.malformed)
            ++report_.malformedCount;
        if (finding.line == 0) {
            wholeFile_.push_back(std::move(finding));
            return;
        }
        report_.findings.push_back(std::move(finding));
        // Only the first are shown: a file of a million faulty lines must not cost a million
        // findings.
        if (report_.findings.size() >= 2 * kMostFindingsKept)
            keepFirstFindings();
    }
    void keepFirstFindings()
    {
        std::stable_sort(
            report_.findings.begin(), report_.findings.end(),
            [](const CheckFinding& a, const CheckFinding& b) { return a.line < b.line; });
        if (report_.findings.size() > kMostFindingsKept)
            report_.findings.resize(kMostFindingsKept);
    }
    void error(std::size_t line, std::string text, bool malformed = false)
    {
        add({line, 0, CheckFinding::Severity::Error, std::move(text), malformed});
    }
    void malformed(std::size_t line, std::string text) { error(line, std::move(text), true); }
    void warning(std::size_t line, std::string text)
    {
        add({line, 0, CheckFinding::Severity::Warning, std::move(text)});
    }
    void note(std::size_t line, std::string text)
    {
        add({line, 0, CheckFinding::Severity::Note, std::move(text)});
    }

    // Lines skipped alike one after the other make one note.
    void skipped(std::size_t number, Skipped kind)
    {
        if (kind == skipped_ && number == skippedLast_ + 1) {
            skippedLast_ = number;
            return;
        }
        flushSkipped();
        skipped_ = kind;
        skippedFirst_ = skippedLast_ = number;
    }
    void flushSkipped()
    {
        if (skipped_ == Skipped::None)
            return;
        const std::size_t count = skippedLast_ - skippedFirst_ + 1;
        const std::string what = skipped_ == Skipped::Blank ? "blank" : "no ':' at the start";
        add({skippedFirst_, count == 1 ? 0 : skippedLast_, CheckFinding::Severity::Note,
             what + (count == 1 ? ": the upload skips this line"
                                : ": the upload skips these " + std::to_string(count) + " lines")});
        skipped_ = Skipped::None;
    }

    // A NUL ends the text: what follows it is never read, so a file cut short that way would
    // otherwise show only as a short line or a missing end record, with nothing to say why.
    void checkNul(std::string_view text, std::size_t lastNumber, std::string_view lastLine)
    {
        if (text.starts_with(kByteOrderMark))
            text.remove_prefix(kByteOrderMark.size());
        const std::size_t nul = text.find('\0');
        if (nul == std::string_view::npos)
            return;
        // The NUL continues the last line read, unless a line break ended that line.
        std::size_t line = lastNumber + 1;
        std::size_t column = 1;
        if (lastNumber != 0 && lastLine.data() + lastLine.size() == text.data() + nul) {
            line = lastNumber;
            column = lastLine.size() + 1;
        }
        const std::string where = "a NUL byte at character " + std::to_string(column);
        if (report_.endLine) {
            note(line, where + ": the upload reads nothing from there on");
            return;
        }
        // Before the end record the file cannot be uploaded, and --convert would drop all
        // that follows the NUL.
        malformed(line, where + " ends the text: the upload reads nothing from there on");
    }

    void checkLine(std::size_t number, std::string_view line)
    {
        switch (ClassifyHexLine(line)) {
        case HexLineKind::Record:
            break;
        case HexLineKind::IndentedRecord:
            ++report_.indentedCount;
            malformed(number, "a record that does not begin the line (blanks, tabs or a "
                              "byte-order mark before ':'): the upload refuses the file, since "
                              "whether it is meant to be sent cannot be known");
            return;
        case HexLineKind::Other:
            skipped(number, std::all_of(line.begin(), line.end(),
                                        [](char c) { return static_cast<unsigned char>(c) <= 32; })
                                ? Skipped::Blank
                                : Skipped::NoColon);
            return;
        }
        recordLineSeen_ = true;
        checkSyntax(number, line);

        if (endSeen_) {
            ++report_.linesAfterEnd;
            warning(number, "line after the end record: the Pod burns the image, but the "
                            "upload ends with warning 1 (Extra Commands)");
            return;
        }
        if (stopped_)
            return; // the upload never gets here
        followUpload(number, line);
    }

    void checkSyntax(std::size_t number, std::string_view line)
    {
        const auto bad =
            std::find_if(line.begin() + 1, line.end(), [](char c) { return !isHexDigit(c); });
        if (bad != line.end()) {
            const auto position = static_cast<std::size_t>(bad - line.begin()) + 1;
            malformed(number, "character " + std::to_string(position) + " ('" +
                                  VisibleText(std::string(1, *bad)) +
                                  "') is not a hexadecimal digit");
        }
        if (line.size() < kShortestRecord) {
            malformed(number, "too short: " + std::to_string(line.size()) +
                                  " characters, a record has at least " +
                                  std::to_string(kShortestRecord));
            return;
        }
        if (!isHexDigit(line[1]) || !isHexDigit(line[2]))
            return;
        const std::uint32_t count = HexRecord::ByteCount(line);
        const std::size_t expected = kShortestRecord + 2 * static_cast<std::size_t>(count);
        if (line.size() != expected) {
            malformed(number, "byte count " + hex2(count) + " (" + std::to_string(count) +
                                  " bytes) makes a record of " + std::to_string(expected) +
                                  " characters, the line has " + std::to_string(line.size()));
            return;
        }
        if (bad != line.end())
            return;
        std::uint32_t sum = 0;
        for (std::size_t k = 1; k + 1 < line.size(); k += 2)
            sum += HexRecord::Field(line, k + 1, 2);
        if ((sum & 0xFF) != 0) {
            const std::uint32_t stated = HexRecord::Field(line, line.size() - 1, 2);
            const std::uint32_t right = (stated - sum) & 0xFF;
            malformed(number,
                      "record checksum " + hex2(stated) + " is wrong: it should be " + hex2(right));
        }
    }

    void followUpload(std::size_t number, std::string_view line)
    {
        const EngineReading reading = readAsUpload(line);
        switch (reading.kind) {
        case EngineReading::Unreadable:
            stopped_ = true;
            error(number, "a field that the upload reads is not hexadecimal: the upload stops "
                          "here with a conversion error");
            return;
        case EngineReading::Other:
            stopped_ = true;
            if (HexRecord::IsEndRecord(line)) {
                endSeen_ = true;
                report_.endLine = number;
            } else if (reading.type == 1) {
                error(number, "the end record must read exactly " + std::string(kEndRecord) +
                                  ": the upload ends here with error 4 (Bad Final Line)");
            } else {
                error(number, "record type " + hex2(reading.type) + recordTypeName(reading.type) +
                                  " is not accepted: the upload ends here with error 4 (Bad "
                                  "Final Line)");
            }
            return;
        case EngineReading::Data:
            break;
        }

        const auto n = static_cast<std::uint32_t>(reading.data.size());
        report_.dataBytes += n;
        for (const std::uint8_t byte : reading.data)
            report_.dataSum = static_cast<std::uint16_t>(report_.dataSum + byte);
        report_.recordShapes.emplace_back(line.size(), n);
        if (n == 0)
            return;
        // The Pod's addresses are 16 bits and wrap from FFFF to 0000, as the echoes do.
        const std::uint32_t first = reading.address;
        const std::uint32_t last = first + n - 1;
        if (last <= 0xFFFF) {
            segments_.push_back({first, last, number});
        } else {
            segments_.push_back({first, 0xFFFF, number});
            segments_.push_back({0, last - 0x10000, number});
        }
    }

    void checkOverlaps()
    {
        const Segment* reach = nullptr; // of those seen, the one that reaches furthest
        for (const Segment& segment : segments_) {
            if (reach != nullptr && segment.first <= reach->last) {
                // Reported on the later line of the two: that is the one that overwrites.
                const Segment& earlier = reach->line < segment.line ? *reach : segment;
                const Segment& later = reach->line < segment.line ? segment : *reach;
                note(later.line, "addresses " + hex4(later.first) + "-" + hex4(later.last) +
                                     " overlap those of line " + std::to_string(earlier.line) +
                                     " (" + hex4(earlier.first) + "-" + hex4(earlier.last) +
                                     "): both go out, and both count in the sum");
            }
            if (reach == nullptr || segment.last > reach->last)
                reach = &segment;
        }
    }

    void mergeRanges()
    {
        for (const Segment& segment : segments_) {
            if (!report_.ranges.empty() && segment.first <= report_.ranges.back().last + 1) {
                report_.ranges.back().last = std::max(report_.ranges.back().last, segment.last);
                continue;
            }
            report_.ranges.push_back({segment.first, segment.last});
        }
    }

    CheckReport report_;
    std::vector<CheckFinding> wholeFile_;
    Skipped skipped_ = Skipped::None;
    std::size_t skippedFirst_ = 0;
    std::size_t skippedLast_ = 0;
    // By line until Run sorts them by address.
    std::vector<Segment> segments_;
    // A line that begins with ":", which the upload keeps.
    bool recordLineSeen_ = false;
    bool stopped_ = false;
    bool endSeen_ = false;
};

std::string duration(double ms)
{
    char text[48];
    const double seconds = ms / 1000.0;
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        const int minutes = static_cast<int>(seconds / 60);
        std::snprintf(text, sizeof text, "%d min %04.1f s", minutes, seconds - minutes * 60.0);
    }
    return text;
}

// The time an upload of the checked file takes at `baud` in each transfer mode, up to the
// start of the burn (whose pace is the Pod's), for a Pod that is already in program mode and
// answers at once. With c = 10 bits / baud for each character on the wire (start bit, 7 data
// bits, parity, stop bit):
//
//   common      = c x (1 + 3) + 25      "|" and the prompt ">" CR LF
//               + c x (1 + 2) + 25      "V" and the two-digit version
//               + c x (11 + 7) + 25     the end record and "(" + four digits + CR LF
//               + c x (6 + 11) + 25     "/0000" CR and "PROGRAMMING"
//   whole-line  = common + 334 + sum over data records of max(c x (L + 3), 42)
//   per-byte    = common + 10001 + sum over data records of
//                   max(c x 9, 21) + n x max(c x 8 + 5, 25) + max(c x 3, 21)
//
// in milliseconds, L being a record's line length and n its data bytes. A reply reaches the
// upload at the link's 25 ms poll tick, at the earliest 5 ms after its last character. A
// record's two silence windows end only when more than 20 ms have passed (21 on the
// millisecond clock); the characters the program sends meanwhile are on the wire during the
// windows. In per-byte mode every data byte (two characters) waits for its echo (four digits,
// CR, LF). After the final checksum the upload pauses 333 ms (whole-line) or 10000 ms
// (per-byte), and likewise ends one millisecond after the limit.
struct UploadTimes
{
    double wholeLineMs = 0;
    double perByteMs = 0;
};

UploadTimes estimateUploadTimes(const CheckReport& report, int baud)
{
    using namespace PodProtocol;
    constexpr double kPollMs = kPollIntervalMs;
    constexpr double kQuietMs = kReadQuietMs;
    // A limit of n ms ends at the first test after more than n ms: n + 1 on the 1 ms clock.
    constexpr double kWindowMs = kSilenceWindowMs + 1;
    const double c = 10.0 * 1000.0 / baud;
    const auto chars = [](std::string_view text) { return static_cast<double>(text.size()); };

    const double common = c * (chars(kPrompt) + 3) + kPollMs + c * (chars(kVersionQuery) + 2) +
                          kPollMs + c * (11 + 7) + kPollMs +
                          c * (chars(kStartLow) + 1 + chars(kBurnStarted)) + kPollMs;
    UploadTimes times{common + kWholeLinePauseMs + 1, common + kPerBytePauseMs + 1};
    for (const auto& [length, n] : report.recordShapes) {
        times.wholeLineMs += std::max(c * (static_cast<double>(length) + 3), 2 * kWindowMs);
        times.perByteMs += std::max(c * 9, kWindowMs) + n * std::max(c * 8 + kQuietMs, kPollMs) +
                           std::max(c * 3, kWindowMs);
    }
    return times;
}

const char* severityName(CheckFinding::Severity severity)
{
    switch (severity) {
    case CheckFinding::Severity::Error:
        return "error";
    case CheckFinding::Severity::Warning:
        return "warning";
    case CheckFinding::Severity::Note:
        break;
    }
    return "note";
}

std::string plural(std::size_t count, const char* word)
{
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// The report as --check prints it; `shown` is the file name as the user gave it.
void printCheckReport(std::FILE* out, const std::string& shown, const CheckReport& report, int baud,
                      const HexConversion& conversion)
{
    PrintFindings(out, shown, report);
    std::fprintf(out, "%s: %zu data records, %llu data bytes", shown.c_str(),
                 report.recordShapes.size(), static_cast<unsigned long long>(report.dataBytes));
    if (report.endLine)
        std::fprintf(out, "; end record at line %zu", *report.endLine);
    if (report.linesAfterEnd > 0)
        std::fprintf(out, "; %zu record lines after it", report.linesAfterEnd);
    std::fprintf(out, "\n");

    std::fprintf(out, "  addresses   ");
    if (report.ranges.empty())
        std::fprintf(out, "none");
    for (std::size_t i = 0; i < report.ranges.size() && i < kMostRangesShown; ++i) {
        const AddressRange& range = report.ranges[i];
        std::fprintf(out, "%s%s-%s", i == 0 ? "" : ", ", hex4(range.first).c_str(),
                     hex4(range.last).c_str());
    }
    if (report.ranges.size() > kMostRangesShown)
        std::fprintf(out, ", ... (%zu ranges)", report.ranges.size());
    std::fprintf(out, "\n");
    std::fprintf(out, "  data sum    (%s   the Pod's answer to the end record\n",
                 hex4(report.dataSum).c_str());
    std::fprintf(out, "  modes       per-byte for a Pod whose version is below 30 (hex), "
                      "whole-line for 30 and above\n");
    const UploadTimes times = estimateUploadTimes(report, baud);
    std::fprintf(out,
                 "  time        at %d baud, up to the Pod's burn: whole-line %s, per-byte %s\n",
                 baud, duration(times.wholeLineMs).c_str(), duration(times.perByteMs).c_str());

    // A toolchain's usual records around the data are what the Pod refuses: say what helps.
    if (report.Has(CheckFinding::Severity::Error) && report.malformedCount == 0 &&
        !conversion.Refused() && conversion.dropped > 0) {
        std::fprintf(out,
                     "%s: note: vandrel-upload --convert %s OUT writes the file without the "
                     "%zu records the Pod refuses\n",
                     shown.c_str(), shown.c_str(), conversion.dropped);
    }
    const std::size_t errors = report.Count(CheckFinding::Severity::Error);
    const std::size_t warnings = report.Count(CheckFinding::Severity::Warning);
    const std::size_t notes = report.Count(CheckFinding::Severity::Note);
    if (report.Accepted()) {
        std::fprintf(out,
                     "%s: OK: a Pod that answers as it should takes this file without a "
                     "warning%s\n",
                     shown.c_str(), notes == 0 ? "" : (" (" + plural(notes, "note") + ")").c_str());
    } else {
        std::fprintf(out, "%s: %s, %s, %s\n", shown.c_str(), plural(errors, "error").c_str(),
                     plural(warnings, "warning").c_str(), plural(notes, "note").c_str());
    }
}

} // namespace

CheckReport CheckHexText(std::string_view text)
{
    return Checker().Run(text);
}

void PrintFindings(std::FILE* out, const std::string& shown, const CheckReport& report,
                   bool malformedOnly)
{
    std::size_t printed = 0;
    for (const CheckFinding& finding : report.findings) {
        if (malformedOnly && !finding.malformed)
            continue;
        ++printed;
        std::string where = shown;
        if (finding.line != 0)
            where += ":" + std::to_string(finding.line);
        if (finding.lastLine != 0)
            where += "-" + std::to_string(finding.lastLine);
        std::fprintf(out, "%s: %s: %s\n", where.c_str(), severityName(finding.severity),
                     finding.text.c_str());
    }
    const std::size_t all = malformedOnly ? report.malformedCount
                                          : report.Count(CheckFinding::Severity::Error) +
                                                report.Count(CheckFinding::Severity::Warning) +
                                                report.Count(CheckFinding::Severity::Note);
    if (all > printed)
        std::fprintf(out, "%s: ... and %zu more\n", shown.c_str(), all - printed);
}

int RunCheck(const std::string& file, int baud)
{
    std::string text;
    try {
        text = ReadTextFile(file);
    } catch (const FileError& error) {
        std::fprintf(stderr, "%s\n", DefaultErrorReportText(error.Message()).c_str());
        return ExitStatus::FileProblem;
    }
    const CheckReport report = CheckHexText(text);
    printCheckReport(stdout, file, report, baud, ConvertForPod(text));
    if (report.Has(CheckFinding::Severity::Error))
        return ExitStatus::FileProblem;
    return report.Has(CheckFinding::Severity::Warning) ? ExitStatus::Warning : ExitStatus::Success;
}

} // namespace vandrel::uploader
