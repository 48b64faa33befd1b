#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vandrel::uploader {

// What the pre-flight check finds in a firmware file, line by line, without a port: what the
// upload would do with each line, and what a Pod would object to.
struct CheckFinding
{
    enum class Severity
    {
        Error,
        Warning,
    };
    // From 1; 0 for the file as a whole.
    std::size_t line = 0;
    Severity severity = Severity::Error;
    std::string text;
};

// A run of addresses, both ends included.
struct AddressRange
{
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

struct CheckReport
{
    std::vector<CheckFinding> findings;
    std::uint64_t dataBytes = 0;
    // The sum of their data bytes, as the Pod must report it after the end record.
    std::uint16_t dataSum = 0;
    // The line of the end record, when the upload gets that far.
    std::optional<std::size_t> endLine;
    std::size_t linesAfterEnd = 0;
    // The addresses the data records fill, adjoining runs merged.
    std::vector<AddressRange> ranges;
    // The data records the upload sends (those before the first record of another type): the
    // line length and data byte count of each, for the upload time.
    std::vector<std::pair<std::size_t, std::uint32_t>> recordShapes;

    // A Pod that answers as it should would take the file without a warning.
    bool Accepted() const { return findings.empty(); }
};

// Checks the lines of a firmware file as the upload reads them (LoadTextFile).
CheckReport CheckHexLines(const std::vector<std::string>& lines);

// --check: prints the report and gives the command's status: 0 when the file is accepted,
// 6 otherwise (also when it cannot be read).
int RunCheck(const std::string& file, int baud);

} // namespace vandrel::uploader
