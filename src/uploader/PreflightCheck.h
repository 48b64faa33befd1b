#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vandrel::uploader {

// What the pre-flight check finds in a firmware file, line by line, without a port: what the
// upload would do with each line, and what a Pod would object to.
//
// Errors are what ends the upload with an error or corrupts what the Pod gets: a wrong record
// checksum (both sides add up the same wrong bytes, so the Pod's sum cannot catch it), a record
// type the Pod refuses, a field that is not hexadecimal, a record whose length does not fit its
// count, no end record. Warnings are what the Pod answers with a warning: lines after the end
// record. Notes are what does no harm but may surprise: lines the upload drops (comments, blank
// lines) and overlapping addresses, whose bytes all go out and all count in the sum.
struct CheckFinding
{
    enum class Severity
    {
        Error,
        Warning,
        Note,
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

    bool Has(CheckFinding::Severity severity) const;
    // A Pod that answers as it should would take the file without an error or a warning.
    bool Accepted() const
    {
        return !Has(CheckFinding::Severity::Error) && !Has(CheckFinding::Severity::Warning);
    }
};

// Checks the lines of a firmware file as the upload reads them (LoadTextFile).
CheckReport CheckHexLines(const std::vector<std::string>& lines);

// --check: prints the report and gives the command's status: 6 when there are errors (or the
// file cannot be read), 1 when there are warnings, 0 otherwise.
int RunCheck(const std::string& file, int baud);

// The findings alone, as --check prints them, for an upload that refuses a file: `shown` is
// the file name as the user gave it.
void PrintFindings(std::FILE* out, const std::string& shown, const CheckReport& report);

} // namespace vandrel::uploader
