#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vandrel {

// The values of the bootstrap configuration file that the bootstrap path uses.
struct BootstrapSettings
{
    std::optional<std::string> version;
    std::optional<std::string> bootstrapPath;
    std::optional<std::string> highBootPath;
};

// Reads the lines of the configuration file: ";" in the first column starts a comment; a line
// that begins with "[" and ends with "]" opens a section (its name upper-cased, not trimmed);
// any other line with "=" is a pair split at its first "=", the key upper-cased and not trimmed,
// the value as it stands. Only pairs in sections named BOOTSTRAPPING count, and of a key given
// more than once the last one wins.
BootstrapSettings ParseBootstrapIni(const std::vector<std::string>& lines);

// Where the configuration lives: the root of drive P.
inline constexpr const char* kBootstrapIniPath = "P:\\Bootstrap.ini";

} // namespace vandrel
