#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::uploader {

// --convert: the subset of a toolchain's HEX file that the Pod reads. Most toolchains write an
// extended linear address record (type 04) with base 0000 first and a start address record
// (03 or 05) last, which the Pod refuses; they carry nothing a Pod with a 16-bit address space
// needs. So: data records are copied unchanged, the end record is written exactly as the Pod
// wants it, extended address records whose base is 0 and start address records are dropped,
// and lines that are no records (comments) are left out. Anything that would need more than
// 16 bits of address, or another record type, is refused with its line, and so is a file
// without an end record, an end record that carries data, and a file that --check finds
// malformed records in: the result must be what the Pod takes, or nothing.
//
// Two images one after the other (`cat boot.hex app.hex`: data, end record, data, end record)
// are joined into one with one end record when no address of a later one is also one of an
// earlier one's; otherwise which bytes the Pod should keep cannot be known, and the file is
// refused. Data after the last end record, with no end record of its own, is refused too: the
// file may have been cut short.
struct HexConversion
{
    // The records written, each followed by CR LF.
    std::string text;
    std::size_t written = 0;
    // The records left out, for the user's information.
    std::size_t dropped = 0;
    // The lines of the end records of the images joined, when there are several.
    std::vector<std::size_t> joinedEnds;
    // Set when the file cannot be converted: its line (from 1; 0 for the file as a whole) and
    // why.
    std::optional<std::size_t> refusedLine;
    std::string reason;

    bool Refused() const { return refusedLine.has_value(); }
};

// Converts the text of a file (ReadTextFile); the records' syntax is --check's concern.
HexConversion ConvertForPod(std::string_view text);

// vandrel-upload --convert IN OUT; returns the exit status (0, or 6 with the reason on
// standard error).
int RunConvert(const std::string& in, const std::string& out);

} // namespace vandrel::uploader
