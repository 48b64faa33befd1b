#include "platform/DeviceMap.h"

namespace vandrel::DeviceMap {

std::string FolderPart(const std::string& path)
{
    const std::size_t last = path.find_last_of("\\/:");
    if (last == std::string::npos)
        return {};
    return path.substr(0, last + 1);
}

} // namespace vandrel::DeviceMap
