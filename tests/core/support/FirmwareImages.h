#pragma once

// Firmware for the tests that upload through the real program: images of 16-byte records and
// what a whole-line upload of them puts on the line.

#include "upload/HexImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vandrel::test {

// The end record, as a line of a file.
inline const std::string kEnd(kEndRecord);
using Lines = std::vector<std::string>;

inline std::string Record(std::uint16_t address, const std::vector<std::uint8_t>& data)
{
    return HexRecord::DataLine(address, data);
}

// `count` records of 16 bytes from address 0, with the end record.
inline Lines Image(int count)
{
    Lines lines;
    for (int r = 0; r < count; ++r) {
        std::vector<std::uint8_t> data;
        for (int k = 0; k < 16; ++k)
            data.push_back(static_cast<std::uint8_t>(r * 16 + k));
        lines.push_back(Record(static_cast<std::uint16_t>(r * 16), data));
    }
    lines.push_back(kEnd);
    return lines;
}

// What a whole-line upload of `lines` puts on the line, to a Pod already in program mode.
inline std::string WholeLineBytes(const Lines& lines, bool highBoot)
{
    std::string bytes = "|V";
    for (const std::string& line : lines) {
        if (line == kEnd)
            break;
        bytes += line + line.substr(line.size() - 2) + "\r";
    }
    return bytes + kEnd + (highBoot ? "/1800" : "/0000") + "\r";
}

} // namespace vandrel::test
