#include "common/ByteText.h"
#include "platform/DeviceMap.h"
#include "platform/NetworkAddress.h"

#include <cstdlib>

namespace vandrel::DeviceMap {

std::string ConfigFilePath()
{
    // On Windows the [ports] entries count only where they name a serial port server (COM
    // numbers and drives are otherwise the system's own); the [COMn] sections give the ports'
    // line settings, as on Linux.
    const char* appData = std::getenv("APPDATA");
    return std::string(appData != nullptr ? appData : ".") + "\\vandrel\\devices.ini";
}

std::string UnmappedDevice(unsigned port)
{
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
