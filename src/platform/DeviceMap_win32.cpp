#include "common/ByteText.h"
#include "platform/DeviceMap.h"
#include "platform/NetworkAddress.h"

#include <cstdlib>

namespace vandrel::DeviceMap {

std::string ConfigFilePath()
{
    // Nothing is read from it on Windows, where COM numbers and drives are the system's own;
    // it is named in messages all the same, as the place the Linux build would look.
    const char* appData = std::getenv("APPDATA");
    return std::string(appData != nullptr ? appData : ".") + "\\vandrel\\devices.ini";
}

std::optional<std::string> DeviceForPort(unsigned port)
{
    if (port == 0)
        return std::nullopt;
    const std::map<unsigned, std::string> servers = MappedPorts();
    if (const auto it = servers.find(port); it != servers.end())
        return it->second;
    return "COM" + std::to_string(port);
}

std::map<unsigned, std::string> MappedPorts()
{
    std::map<unsigned, std::string> servers = MapFilePorts();
    std::erase_if(servers, [](const auto& entry) { return !HasNetworkScheme(entry.second); });
    return servers;
}

std::optional<std::string> TranslatePath(const std::string& path)
{
    return path;
}

std::string DescribePort(unsigned port)
{
    const std::map<unsigned, std::string> servers = MappedPorts();
    if (const auto it = servers.find(port); it != servers.end())
        return "COM" + std::to_string(port) + " is " + PrintableText(it->second) + ", from " +
               ConfigFilePath();
    return {};
}

} // namespace vandrel::DeviceMap
