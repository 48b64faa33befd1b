#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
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
//
// A file may be millions of lines long: a run of lines skipped alike is one finding, and the
// report keeps only the findings that are shown (the first by line, and those of the file as a
// whole) with a count of all.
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
    // The last line of a run of lines the finding covers, when it is more than one.
    std::size_t lastLine = 0;
    Severity severity = Severity::Error;
    std::string text;
    // A record line that is not a well-formed record (a character that is not a hexadecimal
    // digit, a length that does not fit its count, a wrong checksum, an indented record):
    // nothing can make such a file right, --convert included.
    bool malformed = false;
};

// A run of addresses, both ends included.
struct AddressRange
{
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

struct CheckReport
{
    // In the order they are printed: by line, those of the file as a whole last; at most
    // kMostFindingsKept of them have a line.
    std::vector<CheckFinding> findings;
    // Of every finding, those left out of `findings` included, by severity.
    std::size_t counts[3] = {};
    std::size_t malformedCount = 0;
    // Records that do not begin their line: the upload refuses such a file, --force or not.
    std::size_t indentedCount = 0;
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

    bool Has(CheckFinding::Severity severity) const { return Count(severity) > 0; }
    std::size_t Count(CheckFinding::Severity severity) const
    {
        return counts[static_cast<int>(severity)];
    }
    // A Pod that answers as it should would take the file without an error or a warning.
    bool Accepted() const
    {
        return !Has(CheckFinding::Severity::Error) && !Has(CheckFinding::Severity::Warning);
    }
};

// The most findings with a line that a report keeps (and --check prints).
inline constexpr std::size_t kMostFindingsKept = 100;

// Checks a firmware file, its whole text, as the upload reads it.
CheckReport CheckHexText(std::string_view text);

// --check: prints the report and gives the command's status: 6 when there are errors (or the
// file cannot be read), 1 when there are warnings, 0 otherwise.
int RunCheck(const std::string& file, int baud);

// The findings alone, as --check prints them, for an upload that refuses a file: `shown` is
// the file name as the user gave it. With `malformedOnly`, only the malformed records.
void PrintFindings(std::FILE* out, const std::string& shown, const CheckReport& report,
                   bool malformedOnly = false);

} // namespace vandrel::uploader
