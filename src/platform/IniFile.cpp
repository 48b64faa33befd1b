/*
 * Reads INI text into a lookup by section and key, and beside it into lists that keep pairs,
 * section lines and strays in file order with their line numbers. Parse goes line by line and
 * carries the current section along, while valueOf takes quotes and comments off what follows the
 * "=". Value and Section then answer from the lookup, folding the section's name to lower case
 * just as Parse did when it stored it.
 */
#include "platform/IniFile.h"

#include "common/ByteText.h"
#include "common/Errors.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

#include <algorithm>

namespace vandrel {

namespace {

std::string trimmedBlanks(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::string lowerCase(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The value after "=": quoted, its text; otherwise up to a comment after a blank, trimmed.
std::string valueOf(std::string_view value)
{
    // A value of nothing but blanks finds npos, which min turns into the size, so substr yields an
    // empty view instead of throwing.
    value = value.substr(std::min(value.size(), value.find_first_not_of(" \t")));
    if (value.size() >= 2 && value.front() == '"') {
        std::string text;
        for (std::size_t i = 1; i < value.size(); ++i) {
            if (value[i] == '"') {
                // The closing quote: what may follow it is blanks and a comment.
                const std::string rest = trimmedBlanks(value.substr(i + 1));
                if (rest.empty() || rest.front() == ';' || rest.front() == '#')
                    return text;
                // Other text follows the closing quote, so the value is not a quoted one: it is
                // read again below as plain text, its quotes kept. A quote that is never closed
                // ends up there too.
                break;
            }
            if (value[i] == '\\' && i + 2 < value.size())
                ++i;
            text += value[i];
        }
    }
    for (std::size_t at = value.find_first_of(";#"); at != std::string_view::npos;
         at = value.find_first_of(";#", at + 1)) {
        // A mark inside a word belongs to the value: "a;b ;c" gives "a;b".
        if (at > 0 && (value[at - 1] == ' ' || value[at - 1] == '\t'))
            return trimmedBlanks(value.substr(0, at));
    }
    return trimmedBlanks(value);
}

} // namespace

IniFile IniFile::Parse(std::string_view text)
{
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());
    IniFile file;
    // Empty until the first section line, which is how a pair that comes too early is told apart
    // and becomes a stray.
    std::optional<std::string> section;
    std::size_t number = 0;
    for (const std::string& raw : SplitTextLines(text)) {
        // Counted before blank lines and comments are skipped, so the numbers match the file's
        // own.
        ++number;
        const std::string line = trimmedBlanks(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string name =
                trimmedBlanks(std::string_view(line).substr(1, line.size() - 2));
            section = lowerCase(name);
            file.sections_[*section];
            file.sectionLines_.push_back({number, name});
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!section || equals == std::string::npos) {
            file.strays_.push_back({number, line});
            continue;
        }
        Pair pair{number, *section, trimmedBlanks(std::string_view(line).substr(0, equals)),
                  valueOf(std::string_view(line).substr(equals + 1)), line};
        // Must come before the move below, which empties the pair. A repeated key is overwritten
        // here, yet both of its lines stay in pairs_.
        file.sections_[*section][pair.key] = pair.value;
        file.pairs_.push_back(std::move(pair));
    }
    return file;
}

IniFile IniFile::Load(const std::string& path)
{
    // Only a file that is not there is no map: one that is there but cannot be read is an error
    // (ReadTextFile's), since whatever it maps would otherwise quietly lead elsewhere.
    if (!PathExists(path))
        return {};
    return Parse(ReadTextFile(path));
}

std::optional<std::string> IniFile::Value(const std::string& section, const std::string& key) const
{
    const auto& pairs = Section(section);
    const auto it = pairs.find(key);
    if (it == pairs.end())
        return std::nullopt;
    return it->second;
}

// An unknown section gives a shared empty map, so the reference is valid either way; one to a
// known section lives only as long as this IniFile.
const std::map<std::string, std::string>& IniFile::Section(const std::string& section) const
{
    static const std::map<std::string, std::string> none;
    const auto it = sections_.find(lowerCase(section));
    return it == sections_.end() ? none : it->second;
}

} // namespace vandrel
