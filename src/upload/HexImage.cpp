#include "upload/HexImage.h"

#include "common/ByteText.h"
#include "common/Errors.h"
#include "common/IntegerText.h"

#include <algorithm>
#include <array>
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

// Made by the compiler: the table is there before any code runs, static constructors too.
constinit const std::array<std::uint8_t, 256> kDigitValues = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(0xFF);
    for (int digit = 0; digit < 16; ++digit) {
        const auto index = [](char c) { return static_cast<std::size_t>(c); };
        values[index("0123456789abcdef"[digit])] = static_cast<std::uint8_t>(digit);
        values[index("0123456789ABCDEF"[digit])] = static_cast<std::uint8_t>(digit);
    }
    return values;
}();

std::uint32_t FieldOfAnyLength(std::string_view line, std::size_t position, std::size_t length)
{
    const std::size_t begin = std::min(position - 1, line.size());
    const std::string_view digits = line.substr(begin, length);
    // A field of good digits is converted on the spot. Anything else takes the general parser,
    // which words the error.
    if (!digits.empty() && digits.size() <= 8) {
        std::uint32_t value = 0;
        std::uint8_t bad = 0;
        for (const char c : digits) {
            const std::uint8_t digit = kDigitValues[static_cast<unsigned char>(c)];
            bad |= digit;
            value = value << 4 | (digit & 0xFU);
        }
        // Only 0xFF, the mark of a byte that is no digit, has a bit above the lowest four.
        if ((bad & 0xF0) == 0)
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
