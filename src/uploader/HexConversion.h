#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::uploader {

// --convert: the subset of a toolchain's HEX file that the Pod reads. Most toolchains write an
// extended linear address record (type 04) with base 0000 first and a start address record
// (03 or 05) last, which the Pod refuses; they carry nothing a Pod with a 16-bit address space
// needs. So: data records are copied unchanged, the end record is written exactly as the Pod
// wants it, extended address records whose base is 0 and start address records are dropped,
// and lines that are no records (comments) are left out. Anything that would need more than
// 16 bits of address, or another record type, is refused with its line, and so is a file
// without an end record: the result must be what the Pod takes, or nothing.
struct HexConversion
{
    std::vector<std::string> lines;
    // The records left out, for the user's information.
    std::size_t dropped = 0;
    // Set when the file cannot be converted: its line (from 1; 0 for the file as a whole) and
    // why.
    std::optional<std::size_t> refusedLine;
    std::string reason;

    bool Refused() const { return refusedLine.has_value(); }
};

HexConversion ConvertForPod(const std::vector<std::string>& lines);

// vandrel-upload --convert IN OUT; returns the exit status (0, or 6 with the reason on
// standard error).
int RunConvert(const std::string& in, const std::string& out);

} // namespace vandrel::uploader
