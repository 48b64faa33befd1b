/*
 * Turns a toolchain's HEX text into the subset a Pod reads, and runs this as a command. RunConvert
 * reads the input, stops on malformed records, hands the text to ConvertForPod and writes the
 * output file only when nothing was refused. The conversion is one pass over the lines by a
 * Converter, which copies data records as it goes and collects the end records, the address spans
 * and the current base. What depends on the whole file, a missing end record or images that
 * overlap, is settled after the last line.
 */
#include "uploader/HexConversion.h"

#include "common/ByteText.h"
#include "common/Errors.h"
#include "platform/PlatformServices.h"
#include "platform/TextFile.h"
#include "upload/HexImage.h"
#include "uploader/ExitStatus.h"
#include "uploader/PreflightCheck.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

namespace vandrel::uploader {

namespace {

// Unscoped, so that the values compare directly with the number that HexRecord::Type returns.
enum RecordType : std::uint32_t
{
    Data = 0,
    End = 1,
    ExtendedSegmentAddress = 2,
    StartSegmentAddress = 3,
    ExtendedLinearAddress = 4,
    StartLinearAddress = 5,
};

// A run of addresses of one image, both ends included, and the line that fills it.
struct Span
{
    // first <= last holds in each span: a record that runs past FFFF is stored as two.
    std::uint32_t first;
    std::uint32_t last;
    // The number of end records before the line: 0 for the first image, 1 for data after the first
    // end record.
    std::size_t image;
    std::size_t line;
};

// The state of one conversion. Run moves the result out, so an object serves for a single text.
class Converter
{
public:
    HexConversion Run(std::string_view text)
    {
        ForEachHexFileLine(text, [this](std::size_t number, std::string_view line) {
            // After a refusal the remaining lines are passed over, so the line and reason reported
            // are those of the first problem found.
            if (!result_.Refused())
                take(number, line);
        });
        if (!result_.Refused())
            finish();
        // Records copied before the refusal are thrown away, so that no caller can write half a
        // file; dropped keeps its count.
        if (result_.Refused()) {
            result_.text.clear();
            result_.written = 0;
        }
        return std::move(result_);
    }

private:
    // Setting refusedLine, even to 0, is what makes Refused() true and ends the work in Run.
    void refuse(std::size_t line, std::string reason)
    {
        result_.refusedLine = line;
        result_.reason = std::move(reason);
    }

    void take(std::size_t number, std::string_view line)
    {
        switch (ClassifyHexLine(line)) {
        case HexLineKind::Record:
            break;
        case HexLineKind::IndentedRecord:
            return refuse(number, IndentedRecordReason(number));
        case HexLineKind::Other:
            return;
        }
        // The try covers data() as well: a field that cannot be read there refuses the file with
        // this line's number.
        try {
            const std::uint32_t type = HexRecord::Type(line);
            switch (type) {
            case Data:
                return data(number, line);
            case End:
                if (HexRecord::ByteCount(line) != 0)
                    return refuse(number, "an end record that carries data: which of it the Pod "
                                          "should get cannot be known");
                // The size of endLines_ is also the index of the current image, so this moves the
                // data that follows to the next one. The record itself is neither copied nor
                // counted as dropped.
                endLines_.push_back(number);
                // What follows is another image, which sets its own base.
                base_ = 0;
                return;
            case ExtendedSegmentAddress:
            case ExtendedLinearAddress: {
                // The data field starts at the tenth character, the colon being the first: in
                // ":020000040000FA" the four digits are 0000.
                const std::uint32_t value = HexRecord::Field(line, 10, 4);
                // A linear base gives the upper 16 bits of an address, a segment base counts units
                // of 16 bytes: 0001 becomes 10000 hex or 10 hex.
                base_ = type == ExtendedLinearAddress ? value << 16 : value << 4;
                baseLine_ = number;
                // A base other than 0 is no refusal yet: data() decides, when a data record
                // follows under it.
                ++result_.dropped;
                return;
            }
            case StartSegmentAddress:
            case StartLinearAddress:
                // Where a CPU starts: the Pod is told that by the start command instead.
                ++result_.dropped;
                return;
            default:
                return refuse(number, "record type " + HexDigits(type, 2) +
                                          " is not one the Pod or this conversion knows");
            }
        } catch (const ConversionError& error) {
            return refuse(number, "a field is not hexadecimal: " + error.Message());
        }
    }

    void data(std::size_t number, std::string_view line)
    {
        if (base_ != 0)
            return refuse(
                number, "data at address " + HexDigits(base_ + HexRecord::Address(line), 8) +
                            ", at or above 64 KiB (by the base that line " +
                            std::to_string(baseLine_) + " sets): the Pod's addresses have 16 bits");
        // The checksum can stay as it is, because neither the address nor the data changes.
        result_.text += line;
        result_.text += "\r\n";
        ++result_.written;
        lastDataLine_ = number;
        const std::uint32_t n = HexRecord::ByteCount(line);
        // A second end record without data between does not set this: finish() then skips the
        // overlap search and leaves joinedEnds empty.
        if (!endLines_.empty())
            dataAfterEnd_ = true;
        // A record of no bytes fills no address, and first + n - 1 would wrap below zero for
        // address 0000.
        if (n == 0)
            return;
        // The Pod's addresses wrap from FFFF to 0000.
        const std::uint32_t first = HexRecord::Address(line);
        // 16 bytes at FFF8 give last = 10007 hex, so the record fills FFF8-FFFF and 0000-0007.
        const std::uint32_t last = first + n - 1;
        const std::size_t image = endLines_.size();
        if (last <= 0xFFFF) {
            spans_.push_back({first, last, image, number});
        } else {
            spans_.push_back({first, 0xFFFF, image, number});
            spans_.push_back({0, last - 0x10000, image, number});
        }
    }

    void finish()
    {
        if (endLines_.empty())
            return refuse(0, "no end record");
        // The test for an empty list has to come first: back() needs an element.
        if (lastDataLine_ > endLines_.back())
            return refuse(lastDataLine_, "data after the last end record, with no end record of "
                                         "its own: the file may have been cut short");
        if (dataAfterEnd_) {
            if (const auto clash = overlapBetweenImages())
                return refuse(clash->first.line,
                              "data after an end record, at addresses " +
                                  HexDigits(clash->first.first, 4) + "-" +
                                  HexDigits(clash->first.last, 4) + " that line " +
                                  std::to_string(clash->second.line) +
                                  " of an image before it fills too: which bytes the Pod should "
                                  "keep cannot be known");
            result_.joinedEnds = endLines_;
        }
        result_.text += kEndRecord;
        result_.text += "\r\n";
        ++result_.written;
    }

    // The first span (by address) that shares addresses with a span of another image, and that
    // span; of the two, the first is the later line.
    std::optional<std::pair<Span, Span>> overlapBetweenImages()
    {
        // In order of first address, a span shares addresses with an earlier one exactly when the
        // earlier one's last address reaches its first. The order of the lines is lost here, which
        // is why each span carries its line.
        std::sort(spans_.begin(), spans_.end(),
                  [](const Span& a, const Span& b) { return a.first < b.first; });
        // Of the spans seen so far, the one that reaches furthest, and the one that reaches
        // furthest among those of other images than its own.
        const Span* reach = nullptr;
        const Span* otherReach = nullptr;
        // reach and otherReach point into spans_, so the loop must not add or move elements.
        for (const Span& span : spans_) {
            const Span* clash = nullptr;
            if (reach != nullptr && reach->image != span.image && reach->last >= span.first)
                clash = reach;
            else if (otherReach != nullptr && otherReach->image != span.image &&
                     otherReach->last >= span.first)
                clash = otherReach;
            // finish() refuses the file at the first of the pair, so the later line goes there,
            // whichever has the lower address.
            if (clash != nullptr)
                return clash->line < span.line ? std::pair{span, *clash} : std::pair{*clash, span};
            if (reach == nullptr || span.last > reach->last) {
                if (reach != nullptr && reach->image != span.image)
                    otherReach = reach;
                reach = &span;
            } else if (span.image != reach->image &&
                       (otherReach == nullptr || span.last > otherReach->last)) {
                otherReach = &span;
            }
        }
        return std::nullopt;
    }

    HexConversion result_;
    // The address the data records' 16 bits are added to, as the last extended address record
    // set it.
    std::uint32_t base_ = 0;
    // Used only to name the line in data()'s refusal.
    std::size_t baseLine_ = 0;
    std::vector<std::size_t> endLines_;
    std::size_t lastDataLine_ = 0;
    bool dataAfterEnd_ = false;
    std::vector<Span> spans_;
};

} // namespace

HexConversion ConvertForPod(std::string_view text)
{
    return Converter().Run(text);
}

// OUT is not touched before reading, check and conversion have all passed, so a failure in any of
// them leaves an existing file as it was.
int RunConvert(const std::string& in, const std::string& out)
{
    std::string text;
    try {
        text = ReadTextFile(in);
    } catch (const FileError& error) {
        std::fprintf(stderr, "%s\n", DefaultErrorReportText(error.Message()).c_str());
        return ExitStatus::FileProblem;
    }
    // A record that is not well formed would be copied as it stands, or dropped when its type
    // is one the Pod refuses: either way the output would not be what the toolchain meant.
    const CheckReport check = CheckHexText(text);
    if (check.malformedCount > 0) {
        PrintFindings(stderr, in, check, true);
        std::fprintf(stderr, "%s: cannot convert: %zu record line%s not well formed\n", in.c_str(),
                     check.malformedCount, check.malformedCount == 1 ? " is" : "s are");
        return ExitStatus::FileProblem;
    }
    HexConversion conversion = ConvertForPod(text);
    text = {};
    if (conversion.Refused()) {
        const std::string where =
            *conversion.refusedLine == 0 ? in : in + ":" + std::to_string(*conversion.refusedLine);
        std::fprintf(stderr, "%s: cannot convert: %s\n", where.c_str(),
                     VisibleText(conversion.reason).c_str());
        return ExitStatus::FileProblem;
    }
    try {
        ReplaceFileBytes(out, conversion.text);
    } catch (const FileError& error) {
        std::fprintf(stderr, "%s\n", DefaultErrorReportText(error.Message()).c_str());
        return ExitStatus::FileProblem;
    }
    if (!conversion.joinedEnds.empty()) {
        std::string lines;
        for (const std::size_t line : conversion.joinedEnds)
            lines += (lines.empty() ? "" : ", ") + std::to_string(line);
        std::printf("%s: %zu images joined into one, with one end record (their end records were "
                    "at lines %s of %s)\n",
                    out.c_str(), conversion.joinedEnds.size(), lines.c_str(), in.c_str());
    }
    std::printf("%s: %zu records written, %zu left out\n", out.c_str(), conversion.written,
                conversion.dropped);
    return ExitStatus::Success;
}

} // namespace vandrel::uploader
