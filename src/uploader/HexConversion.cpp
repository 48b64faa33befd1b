/*
 * Reduces a toolchain's HEX file to the records the Pod reads, or refuses it with a line and a
 * reason. ConvertForPod() makes one pass over the lines, carrying the base address from the last
 * extended address record, and stops at the first end record or the first refusal. RunConvert()
 * wraps it with the file access: it loads the input, reports a refusal on standard error, and
 * writes the output after the whole conversion has succeeded.
 */
#include "uploader/HexConversion.h"

#include "common/ByteText.h"
#include "common/Errors.h"
#include "platform/PlatformServices.h"
#include "platform/TextFile.h"
#include "upload/HexImage.h"
#include "uploader/ExitStatus.h"

#include <cstdio>

namespace vandrel::uploader {

namespace {

// Unscoped with a 32-bit base, so that the values compare directly with the number
// HexRecord::Type() returns.
enum RecordType : std::uint32_t
{
    Data = 0,
    End = 1,
    ExtendedSegmentAddress = 2,
    StartSegmentAddress = 3,
    ExtendedLinearAddress = 4,
    StartLinearAddress = 5,
};

} // namespace

HexConversion ConvertForPod(const std::vector<std::string>& lines)
{
    HexConversion result;
    const auto refuse = [&result](std::size_t line, std::string reason) {
        result.lines.clear();
        result.refusedLine = line;
        result.reason = std::move(reason);
        return result;
    };
    // The address the data records' 16 bits are added to, as the last extended address record
    // set it.
    std::uint32_t base = 0;
    std::size_t baseLine = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t number = i + 1;
        // Lines that are no records are skipped without being counted in `dropped`.
        if (line.empty() || line.front() != ':')
            continue;
        try {
            const std::uint32_t type = HexRecord::Type(line);
            switch (type) {
            case Data:
                if (base != 0)
                    return refuse(number, "data at address " +
                                              HexDigits(base + HexRecord::Address(line), 8) +
                                              ", at or above 64 KiB (by the base that line " +
                                              std::to_string(baseLine) +
                                              " sets): the Pod's addresses have 16 bits");
                result.lines.push_back(line);
                break;
            case End:
                // The file's own end record is replaced by the fixed text, and returning here
                // leaves out whatever follows it, so the result cannot end in an ExtraCommands
                // warning.
                result.lines.emplace_back(kEndRecord);
                return result;
            case ExtendedSegmentAddress:
            case ExtendedLinearAddress: {
                // Position 10, counted from 1, is where the data field of an Intel HEX record
                // begins, after the colon, two length, four address and two type digits.
                const std::uint32_t value = HexRecord::Field(line, 10, 4);
                // A linear base gives the upper 16 bits, a segment base counts in units of 16
                // bytes: 0001 becomes 0x10000 or 0x10.
                base = type == ExtendedLinearAddress ? value << 16 : value << 4;
                baseLine = number;
                ++result.dropped;
                break;
            }
            case StartSegmentAddress:
            case StartLinearAddress:
                // Where a CPU starts: the Pod is told that by the start command instead.
                ++result.dropped;
                break;
            default:
                return refuse(number, "record type " + HexDigits(type, 2) +
                                          " is not one the Pod "
                                          "or this conversion knows");
            }
        } catch (const ConversionError& error) {
            return refuse(number, "a field is not hexadecimal: " + error.Message());
        }
    }
    // An empty file, or one without records, ends here as well.
    return refuse(0, "no end record");
}

int RunConvert(const std::string& in, const std::string& out)
{
    HexConversion conversion;
    try {
        conversion = ConvertForPod(LoadTextFile(in));
    } catch (const FileError& error) {
        std::fprintf(stderr, "%s\n", DefaultErrorReportText(error.Message()).c_str());
        return ExitStatus::FileProblem;
    }
    if (conversion.Refused()) {
        // A refusal with a line is reported as "in.hex:12", the form many editors can jump to; one
        // for the whole file names just the file.
        const std::string where =
            *conversion.refusedLine == 0 ? in : in + ":" + std::to_string(*conversion.refusedLine);
        std::fprintf(stderr, "%s: cannot convert: %s\n", where.c_str(),
                     VisibleText(conversion.reason).c_str());
        return ExitStatus::FileProblem;
    }
    std::string text;
    // CR LF is put after each record, the last one included. The text is complete before the
    // output is touched, so a refused input leaves an existing output file as it was.
    for (const std::string& line : conversion.lines)
        text += line + "\r\n";
    try {
        SaveFileBytes(out, text);
    } catch (const FileError& error) {
        std::fprintf(stderr, "%s\n", DefaultErrorReportText(error.Message()).c_str());
        return ExitStatus::FileProblem;
    }
    // The first number includes the end record: three data records make 4 written. The second
    // counts address and start records, not comment lines.
    std::printf("%s: %zu records written, %zu left out\n", out.c_str(), conversion.lines.size(),
                conversion.dropped);
    return ExitStatus::Success;
}

} // namespace vandrel::uploader
