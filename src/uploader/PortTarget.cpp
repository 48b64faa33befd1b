#include "uploader/PortTarget.h"

#include "platform/DeviceMap.h"
#include "uploader/WorkerProtocol.h"

#include <cstdlib>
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

std::string CanonicalPath(const std::string& path)
{
    // The bytes go to the system as they are: a name need not be valid UTF-8.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::string canonical = resolved;
    std::free(resolved);
    return canonical;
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

std::optional<PortTarget> ParsePortTarget(const QString& text, QString* error)
{
    PortTarget port;
    if (text.contains(QLatin1Char('/'))) {
        port.path = TextBytes(text);
        return port;
    }
    QString digits = text;
    if (digits.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        digits = digits.mid(3);
    bool ok = false;
    const uint number = digits.toUInt(&ok, 10);
    if (!ok || digits.isEmpty() || !digits.front().isDigit()) {
        *error = QStringLiteral("port \"%1\" is neither a COM number nor a device path").arg(text);
        return std::nullopt;
    }
    if (number > PortTarget::kHighestComNumber) {
        *error = QStringLiteral("COM number %1 is above %2")
                     .arg(number)
                     .arg(PortTarget::kHighestComNumber);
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
