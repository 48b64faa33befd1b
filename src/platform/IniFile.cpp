/*
 * Turns INI text into a map of sections, each a map of keys to values, and looks values up in it.
 * Load reads a file and passes its text to Parse, which walks the lines once and remembers the
 * section it is in; Value builds on Section. A file that cannot be read, a missing section and a
 * missing key all end as an empty result, not as an exception.
 */
#include "platform/IniFile.h"

#include "common/ByteText.h"
#include "common/Errors.h"
#include "platform/TextFile.h"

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

std::string unquoted(const std::string& value)
{
    // The size check keeps a lone quote, which is both first and last character, from being taken
    // for a quoted pair.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return value;
    std::string text;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size())
            ++i;
        text += value[i];
    }
    return text;
}

} // namespace

IniFile IniFile::Parse(std::string_view text)
{
    IniFile file;
    // Points into file.sections_; map nodes do not move, so it stays valid while further sections
    // are added.
    std::map<std::string, std::string>* section = nullptr;
    for (const std::string& raw : SplitTextLines(text)) {
        const std::string line = trimmedBlanks(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        // A lone "[" fails the second test, so a match has at least two characters and size() - 2
        // cannot wrap.
        if (line.front() == '[' && line.back() == ']') {
            // A heading that comes again continues the section it opened before.
            section =
                &file.sections_[trimmedBlanks(std::string_view(line).substr(1, line.size() - 2))];
            continue;
        }
        const std::size_t equals = line.find('=');
        if (section == nullptr || equals == std::string::npos)
            continue;
        (*section)[trimmedBlanks(std::string_view(line).substr(0, equals))] =
            unquoted(trimmedBlanks(std::string_view(line).substr(equals + 1)));
    }
    return file;
}

IniFile IniFile::Load(const std::string& path)
{
    try {
        return Parse(ReadTextFile(path));
    } catch (const FileError&) {
        return {};
    }
}

std::optional<std::string> IniFile::Value(const std::string& section, const std::string& key) const
{
    const auto& pairs = Section(section);
    const auto it = pairs.find(key);
    if (it == pairs.end())
        return std::nullopt;
    return it->second;
}

const std::map<std::string, std::string>& IniFile::Section(const std::string& section) const
{
    // Static because the caller gets a reference, which must outlive this call.
    static const std::map<std::string, std::string> none;
    const auto it = sections_.find(section);
    return it == sections_.end() ? none : it->second;
}

} // namespace vandrel
