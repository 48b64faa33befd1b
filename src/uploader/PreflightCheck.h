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
    // Lines that begin with ":", which the upload keeps.
    std::size_t recordLines = 0;
    // The data records the upload sends: those before the first record of another type.
    std::size_t dataRecords = 0;
    std::uint64_t dataBytes = 0;
    // The sum of their data bytes, as the Pod must report it after the end record.
    std::uint16_t dataSum = 0;
    // The line of the end record, when the upload gets that far.
    std::optional<std::size_t> endLine;
    std::size_t linesAfterEnd = 0;
    // The first record whose fields the upload cannot read as hexadecimal: the upload ends
    // there with a conversion error.
    std::optional<std::size_t> unreadableLine;
    // The addresses the data records fill, adjoining runs merged.
    std::vector<AddressRange> ranges;
    // The line length and data byte count of each data record sent, for the upload time.
    std::vector<std::pair<std::size_t, std::uint32_t>> recordShapes;

    // A Pod that answers as it should would take the file without a warning.
    bool Accepted() const { return findings.empty(); }
};

// Checks the lines of a firmware file as the upload reads them (LoadTextFile).
CheckReport CheckHexLines(const std::vector<std::string>& lines);

// The time an upload of the checked file takes at `baud` in each transfer mode, up to the
// start of the burn (whose pace is the Pod's), for a Pod that is already in program mode and
// answers at once. With c = 10 bits / baud for each character on the wire (start bit, 7 data
// bits, parity, stop bit):
//
//   common      = c x (1 + 3) + 25      "|" and the prompt ">" CR LF
//               + c x (1 + 2) + 25      "V" and the two-digit version
//               + c x (11 + 7) + 25     the end record and "(" + four digits + CR LF
//               + c x (6 + 11) + 25     "/0000" CR and "PROGRAMMING"
//   whole-line  = common + 334 + sum over data records of max(c x (L + 3), 42)
//   per-byte    = common + 10001 + sum over data records of
//                   max(c x 9, 21) + n x max(c x 8 + 5, 25) + max(c x 3, 21)
//
// in milliseconds, L being a record's line length and n its data bytes. A reply reaches the
// upload at the link's 25 ms poll tick, at the earliest 5 ms after its last character. A
// record's two silence windows end only when more than 20 ms have passed (21 on the
// millisecond clock); the characters the program sends meanwhile are on the wire during the
// windows. In per-byte mode every data byte (two characters) waits for its echo (four digits,
// CR, LF). After the final checksum the upload pauses 333 ms (whole-line) or 10000 ms
// (per-byte), and likewise ends one millisecond after the limit.
struct UploadTimes
{
    double wholeLineMs = 0;
    double perByteMs = 0;
};
UploadTimes EstimateUploadTimes(const CheckReport& report, int baud);

// The report as --check prints it; `shown` is the file name as the user gave it.
void PrintCheckReport(std::FILE* out, const std::string& shown, const CheckReport& report,
                      int baud);

// --check: prints the report and gives the command's status: 0 when the file is accepted,
// 6 otherwise (also when it cannot be read).
int RunCheck(const std::string& file, int baud);

} // namespace vandrel::uploader
