#pragma once

#include "common/ByteText.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// The only non-data record the Pod accepts, compared exactly: any other address, type,
// checksum, letter case or trailing character makes a line something else.
inline constexpr std::string_view kEndRecord = ":00000001FF";

// The UTF-8 byte-order mark that many Windows editors write at the top of a text file. It marks
// the encoding and is no part of the first line.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What the upload makes of one line of a HEX file.
enum class HexLineKind
{
    // Begins with ":": sent.
    Record,
    // ":" after blanks, tabs or byte-order marks at the start: the file is refused, since
    // whether the line was meant to be sent or left out cannot be known, and either guess
    // burns firmware other than what someone meant while the Pod's sum still matches.
    IndentedRecord,
    // Anything else (blank lines, comments): skipped.
    Other,
};
HexLineKind ClassifyHexLine(std::string_view line);

// The lines of a HEX file's text as ForEachTextLine gives them, without a byte-order mark at
// the start of the text.
template <typename Visit> void ForEachHexFileLine(std::string_view text, Visit&& visit)
{
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    ForEachTextLine(text, visit);
}

// Why a file with an indented record at `line` (from 1) is refused, for the user.
std::string IndentedRecordReason(std::size_t line);

// The fields of one record line, read by character position (1-based) when asked for, so that
// a bad field fails at the moment it is needed and not before. Every field goes through
// ParseInteger with "$" in front: upper- and lower-case digits pass, anything else (or a field
// the line does not reach at all) throws RecordFieldError, a ConversionError. A field the end of
// the line cuts short is read from the characters that are there.
namespace HexRecord {

// The value of each byte as a hexadecimal digit, 0xFF for the bytes that are none.
extern const std::array<std::uint8_t, 256> kDigitValues;

std::uint32_t FieldOfAnyLength(std::string_view line, std::size_t position, std::size_t length);

// Every byte of an upload and of a check is read here, as a field of two digits: those are
// converted on the spot, where the call costs more than the conversion.
inline std::uint32_t Field(std::string_view line, std::size_t position, std::size_t length)
{
    if (length == 2 && position >= 1 && position + 1 <= line.size()) {
        const std::uint8_t high = kDigitValues[static_cast<unsigned char>(line[position - 1])];
        const std::uint8_t low = kDigitValues[static_cast<unsigned char>(line[position])];
        // Only 0xFF, the mark of a byte that is no digit, has a bit above the lowest four.
        if (((high | low) & 0xF0) == 0)
            return static_cast<std::uint32_t>(high << 4 | low);
    }
    return FieldOfAnyLength(line, position, length);
}

inline std::uint32_t ByteCount(std::string_view line)
{
    return Field(line, 2, 2);
}
inline std::uint32_t Address(std::string_view line)
{
    return Field(line, 4, 4);
}
inline std::uint32_t Type(std::string_view line)
{
    return Field(line, 8, 2);
}
// Data byte k, counted from 1.
inline std::uint32_t DataByte(std::string_view line, std::uint32_t k)
{
    return Field(line, 8 + 2 * static_cast<std::size_t>(k), 2);
}
// The checksum of a record of n data bytes.
inline std::uint32_t Checksum(std::string_view line, std::uint32_t n)
{
    return Field(line, 10 + 2 * static_cast<std::size_t>(n), 2);
}
// The line of a data record at `address` holding `data`, with its proper checksum, in
// upper-case digits: for tools and tests that make firmware images.
std::string DataLine(std::uint16_t address, const std::vector<std::uint8_t>& data);

inline bool IsEndRecord(std::string_view line)
{
    return line == kEndRecord;
}

} // namespace HexRecord

// Reads a whole file; throws FileError when it cannot.
using TextFileReader = std::function<std::string(const std::string& path)>;

// The record lines of one firmware file, owned by one upload.
class HexImage
{
public:
    // Loads the file through `read` and keeps its records.
    static HexImage Load(const std::string& fileName, const TextFileReader& read);

    // The record lines of `text`, the file's contents, in their order. Throws FileError, naming
    // the line, when the text holds an indented record.
    HexImage(std::string fileName, std::string_view text);

    const std::string& FileName() const { return fileName_; }
    // The sum over the record lines of their length + 1: the upload's measure.
    std::uint32_t CharsTotal() const { return charsTotal_; }
    std::size_t LineCount() const { return lines_.size(); }
    const std::vector<std::string>& Lines() const { return lines_; }

    // The record line at `index` (from 0). Reading past the last line means the file ran out
    // of records before its end record: throws RangeError saying so.
    const std::string& Line(std::size_t index) const;
    bool HasLineAfter(std::size_t index) const { return index + 1 < lines_.size(); }

private:
    std::string fileName_;
    std::vector<std::string> lines_;
    std::uint32_t charsTotal_ = 0;
};

} // namespace vandrel
