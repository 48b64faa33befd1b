#include "platform/DeviceMap.h"

#include "platform/IniFile.h"

namespace vandrel::DeviceMap {

std::string FolderPart(const std::string& path)
{
    const std::size_t last = path.find_last_of("\\/:");
    if (last == std::string::npos)
        return {};
    return path.substr(0, last + 1);
}

std::map<unsigned, std::string> MapFilePorts()
{
    std::map<unsigned, std::string> ports;
    const IniFile map = IniFile::Load(ConfigFilePath());
    for (const auto& [key, device] : map.Section("ports")) {
        // A connect looks a number up by its plain decimal form, and takes numbers up to 255.
        if (key.empty() || key.size() > 3 || key.front() == '0' || device.empty() ||
            key.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto number = static_cast<unsigned>(std::stoul(key));
        if (number <= kHighestComNumber)
            ports[number] = device;
    }
    return ports;
}

} // namespace vandrel::DeviceMap
