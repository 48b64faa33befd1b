#include "uploader/PortTarget.h"

#include "platform/DeviceMap.h"
#include "platform/Paths.h"

#include <cctype>
#include <charconv>
#include <utility>

namespace vandrel::uploader {

std::string PortTarget::Label() const
{
    return comNumber ? "COM" + std::to_string(*comNumber) : path;
}

std::optional<std::string> PortTarget::Device() const
{
    if (comNumber)
        return DeviceMap::DeviceForPort(*comNumber);
    return path;
}

std::optional<std::string> PortTarget::CanonicalDevice() const
{
    const std::optional<std::string> device = Device();
    if (!device)
        return std::nullopt;
    return CanonicalPath(*device);
}

std::string PortTarget::FileTag() const
{
    if (comNumber)
        return Label();
    std::string tag = path;
    if (tag.rfind("/dev/", 0) == 0)
        tag.erase(0, 5);
    while (!tag.empty() && tag.front() == '/')
        tag.erase(0, 1);
    for (char& c : tag) {
        if (c == '/' || c == ' ')
            c = '-';
    }
    return tag.empty() ? "port" : tag;
}

std::optional<PortTarget> ParsePortTarget(const std::string& text, std::string* error)
{
    PortTarget port;
    if (text.find('/') != std::string::npos) {
        port.path = text;
        return port;
    }
    std::string_view digits = text;
    const auto upper = [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    };
    if (digits.size() >= 3 && upper(digits[0]) == 'C' && upper(digits[1]) == 'O' &&
        upper(digits[2]) == 'M')
        digits.remove_prefix(3);
    unsigned number = 0;
    const auto [stop, failure] =
        std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || failure != std::errc() || stop != digits.data() + digits.size()) {
        *error = "port \"" + text + "\" is neither a COM number nor a device path";
        return std::nullopt;
    }
    if (number > PortTarget::kHighestComNumber) {
        *error = "COM number " + std::to_string(number) + " is above " +
                 std::to_string(PortTarget::kHighestComNumber);
        return std::nullopt;
    }
    port.comNumber = number;
    return port;
}

std::optional<std::pair<std::string, std::string>> SameDevice(const std::vector<PortTarget>& ports)
{
    std::vector<std::pair<std::string, std::string>> seen; // canonical device, label
    for (const PortTarget& port : ports) {
        const std::optional<std::string> device = port.CanonicalDevice();
        if (!device)
            continue;
        for (const auto& [otherDevice, otherLabel] : seen) {
            if (otherDevice == *device)
                return std::make_pair(otherLabel, port.Label());
        }
        seen.emplace_back(*device, port.Label());
    }
    return std::nullopt;
}

std::string LogFileFor(const std::string& pattern, const PortTarget& port, bool severalPorts)
{
    static constexpr std::string_view kPlaceholder = "{port}";
    std::string file = pattern;
    bool replaced = false;
    for (std::size_t at = file.find(kPlaceholder); at != std::string::npos;
         at = file.find(kPlaceholder, at)) {
        file.replace(at, kPlaceholder.size(), port.FileTag());
        at += port.FileTag().size();
        replaced = true;
    }
    if (replaced || !severalPorts)
        return file;

    // The extension is what follows the last "." of the file name, unless the name begins
    // with it (".log" alone is a name).
    const std::size_t slash = file.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = file.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    const std::size_t insertAt = hasExtension ? dot : file.size();
    file.insert(insertAt, "-" + port.FileTag());
    return file;
}

} // namespace vandrel::uploader
