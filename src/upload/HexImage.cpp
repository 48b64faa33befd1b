#include "upload/HexImage.h"

#include "common/ByteText.h"
#include "common/Errors.h"
#include "common/IntegerText.h"

#include <algorithm>
#include <utility>

namespace vandrel {

HexLineKind ClassifyHexLine(std::string_view line)
{
    if (line.starts_with(':'))
        return HexLineKind::Record;
    for (;;) {
        if (line.starts_with(' ') || line.starts_with('\t'))
            line.remove_prefix(1);
        else if (line.starts_with(kByteOrderMark))
            line.remove_prefix(kByteOrderMark.size());
        else
            break;
    }
    return line.starts_with(':') ? HexLineKind::IndentedRecord : HexLineKind::Other;
}

std::string IndentedRecordReason(std::size_t line)
{
    return "line " + std::to_string(line) +
           " holds a record that does not begin the line (blanks, tabs or a byte-order mark "
           "before ':'): whether it is meant to be sent or left out cannot be known, so nothing "
           "is sent. Remove what stands before ':', or the line";
}

namespace HexRecord {

std::uint32_t Field(std::string_view line, std::size_t position, std::size_t length)
{
    const std::size_t begin = std::min(position - 1, line.size());
    const std::string_view digits = line.substr(begin, length);
    // Every byte of an upload is read here, so a field of good digits is converted on the
    // spot. Anything else takes the general parser, which words the error.
    if (!digits.empty() && digits.size() <= 8) {
        std::uint32_t value = 0;
        bool good = true;
        for (const char c : digits) {
            const int digit = HexDigitValue(c);
            good = good && digit >= 0;
            value = value << 4 | static_cast<std::uint32_t>(digit & 0xF);
        }
        if (good)
            return value;
    }
    std::string text = "$";
    text += digits;
    try {
        return static_cast<std::uint32_t>(ParseInteger(text));
    } catch (const ConversionError& error) {
        throw RecordFieldError(error.Message());
    }
}

std::string DataLine(std::uint16_t address, const std::vector<std::uint8_t>& data)
{
    std::string line =
        ":" + HexDigits(static_cast<std::uint32_t>(data.size()), 2) + HexDigits(address, 4) + "00";
    auto sum = static_cast<std::uint8_t>(data.size() + (address >> 8) + (address & 0xFF));
    for (const std::uint8_t b : data) {
        line += HexDigits(b, 2);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    return line + HexDigits(static_cast<std::uint8_t>(-sum), 2);
}

} // namespace HexRecord

HexImage HexImage::Load(const std::string& fileName, const TextFileReader& read)
{
    return HexImage(fileName, read(fileName));
}

HexImage::HexImage(std::string fileName, std::string_view text) : fileName_(std::move(fileName))
{
    ForEachHexFileLine(text, [this](std::size_t number, std::string_view line) {
        switch (ClassifyHexLine(line)) {
        case HexLineKind::Record:
            lines_.emplace_back(line);
            charsTotal_ += static_cast<std::uint32_t>(line.size()) + 1;
            break;
        case HexLineKind::IndentedRecord:
            throw FileError("File \"" + fileName_ + "\": " + IndentedRecordReason(number) + ".");
        case HexLineKind::Other:
            break;
        }
    });
}

const std::string& HexImage::Line(std::size_t index) const
{
    if (index >= lines_.size()) {
        // The engine only walks past the last line when no end record stopped it first; a
        // bare "index out of range" would leave the technician guessing what is wrong.
        throw RangeError("File \"" + fileName_ + "\" has no end record \"" +
                         std::string(kEndRecord) + "\": it ends after " +
                         std::to_string(lines_.size()) + " record line" +
                         (lines_.size() == 1 ? "" : "s") + " without one.");
    }
    return lines_[index];
}

} // namespace vandrel
