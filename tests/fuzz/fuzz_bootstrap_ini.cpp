// The bootstrap configuration reader against a line-by-line statement of the file's syntax:
// empty lines and lines with ";" in the first column are skipped; "[" first and "]" last makes
// a section header, its name upper-cased and not trimmed; any other line with "=" is a pair,
// split at its first "=", the key upper-cased and not trimmed, the value as it stands; anything
// else is skipped. Pairs count only in sections named BOOTSTRAPPING, and the last of a key wins.
// Upper-casing turns a to z into A to Z and nothing else.
//
// The whole input is the file. It is read twice: as the program reads a text file (lines end
// at CR LF, LF or a lone CR; a NUL ends the text), and as lines cut at LF alone, so that the
// reader also sees lines holding CR, NUL and any other byte.

#include "FuzzCheck.h"
#include "common/ByteText.h"
#include "upload/BootstrapIni.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace vandrel;

namespace {

std::string upper(std::string_view text)
{
    std::string result;
    for (const char c : text)
        result += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    return result;
}

BootstrapSettings expectedSettings(const std::vector<std::string>& lines)
{
    BootstrapSettings settings;
    // No section before the first header; a header "[]" names the empty section.
    std::optional<std::string> section;
    for (const std::string& line : lines) {
        if (line.empty() || line[0] == ';')
            continue;
        if (line.size() >= 2 && line[0] == '[' && line[line.size() - 1] == ']') {
            section = upper(std::string_view(line).substr(1, line.size() - 2));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || section != "BOOTSTRAPPING")
            continue;
        const std::string key = upper(std::string_view(line).substr(0, equals));
        const std::string value = line.substr(equals + 1);
        if (key == "BOOTSTRAPVER")
            settings.version = value;
        if (key == "BOOTSTRAPPATH")
            settings.bootstrapPath = value;
        if (key == "HIGHBOOTPATH")
            settings.highBootPath = value;
    }
    return settings;
}

void check(const std::vector<std::string>& lines)
{
    const BootstrapSettings expected = expectedSettings(lines);
    const BootstrapSettings read = ParseBootstrapIni(lines);
    FUZZ_CHECK(read.version == expected.version);
    FUZZ_CHECK(read.bootstrapPath == expected.bootstrapPath);
    FUZZ_CHECK(read.highBootPath == expected.highBootPath);
}

std::vector<std::string> splitAtLf(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    check(SplitTextLines(file));
    check(splitAtLf(file));
    return 0;
}
