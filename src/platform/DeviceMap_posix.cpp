/*
 * Turns COM numbers and drive-letter paths into names a POSIX system can open. Drives and ports
 * are looked up in the map file, and ConfigFilePath() works out its place from the environment. A
 * port without an entry falls back to a ttyS device, while a drive without one gives no path at
 * all.
 */
#include "common/ByteText.h"
#include "platform/DeviceMap.h"

#include <cstdlib>

namespace vandrel::DeviceMap {

namespace {

bool hasDriveLetter(const std::string& path)
{
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return path.size() >= 2 && isLetter(path[0]) && path[1] == ':';
}

std::optional<std::string> driveFolder(char letter)
{
    const std::map<char, std::string> drives = ReadMapFile().drives;
    // The lookup is by capital letter, so "d:" and "D:" find the same entry.
    const auto upper =
        static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter);
    if (const auto it = drives.find(upper); it != drives.end())
        return it->second;
    return std::nullopt;
}

} // namespace

std::map<unsigned, std::string> MappedPorts()
{
    return MapFilePorts();
}

std::string ConfigFilePath()
{
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    // A relative or empty XDG_CONFIG_HOME is passed over, as the XDG rules ask.
    if (configHome != nullptr && configHome[0] == '/') {
        folder = configHome;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home != nullptr ? home : "") + "/.config";
    }
    return folder + "/vandrel/devices.ini";
}

// COM1 is /dev/ttyS0. The port must be at least 1, since 0 - 1 wraps round in an unsigned;
// DescribePort turns 0 away first.
std::string UnmappedDevice(unsigned port)
{
    return "/dev/ttyS" + std::to_string(port - 1);
}

std::optional<std::string> TranslatePath(const std::string& path)
{
    if (!hasDriveLetter(path))
        return path;
    std::optional<std::string> root = driveFolder(path[0]);
    if (!root)
        return std::nullopt;

    std::string rest = path.substr(2);
    for (char& c : rest) {
        if (c == '\\')
            c = '/';
    }
    // The root gives up its own slashes so that the rest supplies the one between them: "/mnt/d/"
    // and "D:\logs" make "/mnt/d/logs". A root of "/" becomes empty and still gives "/logs".
    while (!root->empty() && root->back() == '/')
        root->pop_back();
    if (rest.empty() || rest.front() != '/')
        rest.insert(rest.begin(), '/');
    return *root + rest;
}

std::string DescribePort(unsigned port)
{
    if (port == 0)
        return "COM0 names no device";
    const std::map<unsigned, std::string> mapped = MappedPorts();
    const std::string name = "COM" + std::to_string(port);
    if (const auto it = mapped.find(port); it != mapped.end())
        return name + " is " + PrintableText(it->second) + ", from " + ConfigFilePath();
    return name + " is " + UnmappedDevice(port) + " (" + ConfigFilePath() + " has no entry for " +
           std::to_string(port) + ")";
}

} // namespace vandrel::DeviceMap
