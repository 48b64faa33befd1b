#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

// A small INI file as people write it by hand:
//
//   ; comment            # comment too
//   [section]
//   key = value          ; and a comment after a blank
//
// A UTF-8 byte-order mark at the start is an encoding mark, not text. Section names compare
// without regard to case, as INI files usually have it ([Ports] is [ports]); keys are taken as
// written (blanks around them trimmed, case kept). A value is what follows the first "=",
// trimmed, up to a ";" or "#" after a blank; it may be put in double quotes to keep blanks,
// ";" or "#", or a "\" escape ("\\" a backslash, "\"" a quote). A later pair replaces an
// earlier one. Lines that are none of these, and pairs before the first section, are kept
// apart as strays, for the reader to name.
class IniFile
{
public:
    // A line that is neither blank, a comment, a section nor a pair within a section.
    struct Stray
    {
        std::size_t line; // from 1
        std::string text; // trimmed
    };
    // A pair as it stands in the file.
    struct Pair
    {
        std::size_t line;
        std::string section; // in lower case
        std::string key;
        std::string value;
        std::string text; // the line, trimmed
    };
    struct SectionLine
    {
        std::size_t line;
        std::string name; // as written
    };

    static IniFile Parse(std::string_view text);
    // The file at `path` (bytes, as the system names it); an empty map when it does not exist.
    // Throws FileError, with the path and the reason, when it exists but cannot be read: a file
    // the user may not read, a folder, a FIFO or a device, one over kLongestTextFile.
    static IniFile Load(const std::string& path);

    std::optional<std::string> Value(const std::string& section, const std::string& key) const;
    // Every pair of a section, by key.
    const std::map<std::string, std::string>& Section(const std::string& section) const;

    // Every pair, in the order of the file.
    const std::vector<Pair>& Pairs() const { return pairs_; }
    const std::vector<Stray>& Strays() const { return strays_; }
    const std::vector<SectionLine>& Sections() const { return sectionLines_; }

private:
    std::map<std::string, std::map<std::string, std::string>> sections_;
    std::vector<Pair> pairs_;
    std::vector<Stray> strays_;
    std::vector<SectionLine> sectionLines_;
};

} // namespace vandrel
