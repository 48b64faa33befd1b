#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// A small INI file as people write it by hand:
//
//   ; comment            # comment too
//   [section]
//   key = value
//
// Section names and keys are taken as written (blanks around them trimmed, case kept); a value
// is what follows the first "=", trimmed, and may be put in double quotes to keep blanks at its
// ends or a "\" escape ("\\" a backslash, "\"" a quote). Lines that are none of these are
// ignored, as is a pair before the first section. A later pair replaces an earlier one.
class IniFile
{
public:
    static IniFile Parse(std::string_view text);
    // The file at `path` (bytes, as the system names it); an empty map when it cannot be read.
    static IniFile Load(const std::string& path);

    std::optional<std::string> Value(const std::string& section, const std::string& key) const;
    // Every pair of a section, by key.
    const std::map<std::string, std::string>& Section(const std::string& section) const;

private:
    std::map<std::string, std::map<std::string, std::string>> sections_;
};

} // namespace vandrel
