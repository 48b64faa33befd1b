#include "platform/DeviceMap.h"

#include "platform/IniFile.h"

#include <algorithm>
#include <utility>

namespace vandrel::DeviceMap {

std::string FolderPart(const std::string& path)
{
    const std::size_t last = path.find_last_of("\\/:");
    if (last == std::string::npos)
        return {};
    return path.substr(0, last + 1);
}

namespace {

bool isDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Why a [ports] key names no COM number; empty when it names one. A connect looks a number up
// by its plain decimal form, and takes numbers up to kHighestComNumber.
std::string portKeyProblem(const std::string& key)
{
    if (key.size() > 3 && (key[0] == 'C' || key[0] == 'c') && (key[1] == 'O' || key[1] == 'o') &&
        (key[2] == 'M' || key[2] == 'm') && isDigits(key.substr(3)))
        return "a port's key is its number alone (" + key.substr(3) + "=)";
    if (!isDigits(key))
        return "a port's key is a COM number in decimal, such as 5";
    if (key == "0")
        return "COM0 names no device";
    if (key.front() == '0')
        return "a port's key is written without leading zeros";
    if (key.size() > 3 || std::stoul(key) > kHighestComNumber)
        return "COM numbers go up to " + std::to_string(kHighestComNumber);
    return {};
}

std::string driveKeyProblem(const std::string& key)
{
    if (key.size() != 1 || !((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= 'a' && key[0] <= 'z')))
        return "a drive's key is one letter, such as P";
    return {};
}

} // namespace

MapFile ReadMapFile()
{
    const std::string path = ConfigFilePath();
    const IniFile file = IniFile::Load(path);
    MapFile map;
    std::vector<std::pair<std::size_t, std::string>> warnings; // by line
    const auto warn = [&](std::size_t line, const std::string& text, const std::string& why) {
        warnings.emplace_back(line, path + ", line " + std::to_string(line) + ": \"" + text +
                                        "\" is ignored: " + why);
    };
    for (const IniFile::SectionLine& section : file.Sections()) {
        std::string name = section.name;
        for (char& c : name)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (name != "ports" && name != "drives")
            warn(section.line, "[" + section.name + "]", "the sections are [ports] and [drives]");
    }
    for (const IniFile::Stray& stray : file.Strays())
        warn(stray.line, stray.text, "an entry is key=value, within [ports] or [drives]");
    for (const IniFile::Pair& pair : file.Pairs()) {
        if (pair.section == "ports") {
            if (const std::string problem = portKeyProblem(pair.key); !problem.empty())
                warn(pair.line, pair.text, problem);
            else if (pair.value.empty())
                warn(pair.line, pair.text, "it names no device");
            else
                map.ports[static_cast<unsigned>(std::stoul(pair.key))] = pair.value;
        } else if (pair.section == "drives") {
            if (const std::string problem = driveKeyProblem(pair.key); !problem.empty())
                warn(pair.line, pair.text, problem);
            else if (pair.value.empty())
                warn(pair.line, pair.text, "it names no folder");
            else if (const char letter = static_cast<char>(pair.key[0] & ~0x20);
                     pair.key[0] == letter || map.drives.count(letter) == 0)
                map.drives[letter] = pair.value; // "P" before "p"
        }
    }
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [line, text] : warnings)
        map.warnings.push_back(std::move(text));
    return map;
}

std::optional<std::string> DeviceForPort(unsigned port)
{
    if (port == 0)
        return std::nullopt;
    const std::map<unsigned, std::string> mapped = MappedPorts();
    if (const auto it = mapped.find(port); it != mapped.end())
        return it->second;
    return UnmappedDevice(port);
}

std::map<unsigned, std::string> MapFilePorts()
{
    return ReadMapFile().ports;
}

} // namespace vandrel::DeviceMap
