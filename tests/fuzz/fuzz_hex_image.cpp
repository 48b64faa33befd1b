// The HEX image as the upload builds it from a file: the file's bytes split into lines, the
// lines filtered to records, and every field that the upload reads from a record, each checked
// against a plain reading by character position.
//
// The whole input is the file.

#include "FuzzCheck.h"
#include "common/ByteText.h"
#include "common/Errors.h"
#include "upload/HexImage.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace vandrel;

namespace {

// The lines must be the file's text up to its first NUL, cut at CR LF, LF or a lone CR, with
// nothing lost or added and no empty line made up after a final line break.
void checkSplit(std::string_view file, const std::vector<std::string>& lines)
{
    const std::string_view text = file.substr(0, file.find('\0'));
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        FUZZ_CHECK(text.substr(at, line.size()) == line);
        at += line.size();
        if (at == text.size()) {
            FUZZ_CHECK(i + 1 == lines.size());
            break;
        }
        FUZZ_CHECK(text[at] == '\r' || text[at] == '\n');
        at += text.substr(at, 2) == "\r\n" ? 2 : 1;
    }
    FUZZ_CHECK(at == text.size());
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The field at 1-based `position`, `length` characters or as many as the line has: its value,
// or nothing when it is empty or holds anything but hexadecimal digits.
std::optional<std::uint32_t> expectedField(std::string_view line, std::size_t position,
                                           std::size_t length)
{
    if (position > line.size())
        return std::nullopt;
    const std::string_view field = line.substr(position - 1, length);
    std::uint32_t value = 0;
    for (const char c : field) {
        if (!isHexDigit(c))
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
}

template <typename Read> void checkField(Read read, const std::optional<std::uint32_t>& expected)
{
    std::optional<std::uint32_t> value;
    try {
        value = read();
    } catch (const ConversionError&) {
    }
    FUZZ_CHECK(value == expected);
}

void checkRecord(const std::string& line)
{
    FUZZ_CHECK(HexRecord::IsEndRecord(line) == (line == ":00000001FF"));

    const auto count = expectedField(line, 2, 2);
    checkField([&] { return HexRecord::ByteCount(line); }, count);
    checkField([&] { return HexRecord::Address(line); }, expectedField(line, 4, 4));
    checkField([&] { return HexRecord::Type(line); }, expectedField(line, 8, 2));
    if (!count)
        return;
    // Every data byte and the checksum, wherever the byte count puts them; the line's length is
    // never compared with it.
    for (std::uint32_t k = 1; k <= *count; ++k) {
        checkField([&] { return HexRecord::DataByte(line, k); }, expectedField(line, 8 + 2 * k, 2));
        // The bytes after one that the line does not reach are not there either.
        if (8 + 2 * k > line.size())
            break;
    }
    checkField([&] { return HexRecord::Checksum(line, *count); },
               expectedField(line, 10 + 2 * *count, 2));
}

// A data line made by the tools reads back as what it was made of, and its bytes add up to 0.
void checkDataLine(std::string_view input)
{
    if (input.size() < 2)
        return;
    const auto address = static_cast<std::uint16_t>(static_cast<unsigned char>(input[0]) << 8 |
                                                    static_cast<unsigned char>(input[1]));
    const std::string_view bytes = input.substr(2, 255);
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    const std::string line = HexRecord::DataLine(address, data);
    FUZZ_CHECK(line.size() == 11 + 2 * data.size());
    FUZZ_CHECK(HexRecord::ByteCount(line) == data.size());
    FUZZ_CHECK(HexRecord::Address(line) == address);
    FUZZ_CHECK(HexRecord::Type(line) == 0);
    std::uint32_t sum = static_cast<std::uint32_t>(data.size()) + (address >> 8) + (address & 0xFF);
    for (std::uint32_t k = 1; k <= data.size(); ++k) {
        FUZZ_CHECK(HexRecord::DataByte(line, k) == data[k - 1]);
        sum += data[k - 1];
    }
    sum += HexRecord::Checksum(line, static_cast<std::uint32_t>(data.size()));
    FUZZ_CHECK(sum % 256 == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = SplitTextLines(file);
    checkSplit(file, lines);

    // A byte-order mark at the start is no part of the first line; a record after blanks, tabs
    // or byte-order marks refuses the file, naming its line.
    const bool marked = file.starts_with(kByteOrderMark);
    std::vector<std::string> records;
    std::uint32_t charsTotal = 0;
    std::size_t indented = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (i == 0 && marked)
            line.remove_prefix(kByteOrderMark.size());
        if (line.starts_with(':')) {
            records.emplace_back(line);
            charsTotal += static_cast<std::uint32_t>(line.size()) + 1;
            continue;
        }
        const std::size_t colon = line.find(':');
        std::string_view before = line.substr(0, colon);
        while (!before.empty() && (before.front() == ' ' || before.front() == '\t' ||
                                   before.starts_with(kByteOrderMark)))
            before.remove_prefix(
                before.front() == ' ' || before.front() == '\t' ? 1 : kByteOrderMark.size());
        if (colon != std::string_view::npos && before.empty() && indented == 0)
            indented = i + 1;
    }

    std::optional<HexImage> loaded;
    try {
        loaded.emplace("image.hex", file);
        FUZZ_CHECK(indented == 0);
    } catch (const FileError& error) {
        FUZZ_CHECK(indented != 0);
        FUZZ_CHECK(error.Message().find("line " + std::to_string(indented) + " ") !=
                   std::string::npos);
        checkDataLine(file);
        return 0;
    }
    const HexImage& image = *loaded;
    FUZZ_CHECK(image.CharsTotal() == charsTotal);
    FUZZ_CHECK(image.Lines() == records);
    FUZZ_CHECK(image.LineCount() == records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        FUZZ_CHECK(image.Line(i) == records[i]);
        FUZZ_CHECK(image.HasLineAfter(i) == (i + 1 < records.size()));
        checkRecord(records[i]);
    }
    // Past the last record: the file has no end record where the upload looks for one.
    bool pastTheEnd = false;
    try {
        image.Line(records.size());
    } catch (const RangeError&) {
        pastTheEnd = true;
    }
    FUZZ_CHECK(pastTheEnd);

    checkDataLine(file);
    return 0;
}
